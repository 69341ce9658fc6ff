// The line that several sends of one run share: one part on it at a time, and when the line
// comes free the earliest waiting place (a file's position in the run) goes first, so a file
// still being compressed never holds back the parts of a file before it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <set>
#include <stop_token>
#include <utility>

#include "platform/errors.hpp"

namespace ferry {

class PartLine {
  public:
    // The line held by one part until it is destroyed.
    class Turn {
      public:
        Turn() = default;
        explicit Turn(PartLine* line) : line_(line) {}
        Turn(Turn&& other) noexcept : line_(std::exchange(other.line_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (line_) line_->release();
        }

      private:
        PartLine* line_ = nullptr;
    };

    // Blocks until the line is free and no place before `place` waits for it. Throws
    // Cancelled when `stop` is requested first. Safe from any thread.
    Turn take(std::size_t place, std::stop_token stop) {
        std::unique_lock guard(mutex_);
        auto waiting = waiting_.insert(place);
        const bool mine =
            free_.wait(guard, stop, [&] { return !busy_ && *waiting_.begin() == place; });
        waiting_.erase(waiting);
        if (!mine) {
            free_.notify_all();  // a later place may be first now
            throw Cancelled();
        }
        busy_ = true;
        return Turn(this);
    }

  private:
    void release() {
        {
            std::lock_guard guard(mutex_);
            busy_ = false;
        }
        free_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable_any free_;
    std::multiset<std::size_t> waiting_;
    bool busy_ = false;
};

// Where a send stands on a shared line; no line: it sends whenever it likes.
struct LinePlace {
    PartLine* line = nullptr;
    std::size_t place = 0;

    PartLine::Turn take(std::stop_token stop) const {
        return line ? line->take(place, stop) : PartLine::Turn();
    }
};

}  // namespace ferry
