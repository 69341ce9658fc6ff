// A cap on how fast the service reads request bodies, so that a slow line can be played on
// the loopback: a body is read no faster than the cap, each body on its own (one upload at a
// time is what a client's line carries). The cap can change at any time; bodies being read
// then carry on under the new cap at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace gfs {

class ReadRate {
  public:
    // Bytes per second; 0 reads as fast as the client sends.
    void set(std::uint64_t bytesPerSecond);
    std::uint64_t get() const;

    // One body's reading, from its first chunk.
    struct Body {
        std::chrono::steady_clock::time_point start;
        std::uint64_t counted = 0;  // bytes read since `start`
        std::uint64_t generation = ~std::uint64_t{0};
    };
    // Called after `bytes` more of `body` were read: waits until the cap allows them.
    void pace(Body& body, std::uint64_t bytes);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t rate_ = 0;
    std::uint64_t generation_ = 0;  // counts changes, so a waiting body sees one
};

}  // namespace gfs
