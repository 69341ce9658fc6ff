// How long a run has left, told only when it means something. Compression and upload are
// timed separately, each at the pace it has kept while it moved (so a side that waits for the
// other, or for the network, keeps its working pace), over the bytes each still has to do: the
// finished steps at their real size, the others at their expected one. As the two work at
// once, the slower side's time is the run's; until the upload has a pace of its own it is
// taken to keep up with the compression. An estimate is shown once it has held for
// kStableFor (each count agreeing with the one before, less the time gone by), and never
// more than twice what the run's whole pace so far would give.
#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include "pipeline/pipeline.hpp"
#include "platform/clock.hpp"

namespace ferry {

// How long an estimate must hold before it is shown.
inline constexpr auto kStableFor = std::chrono::seconds(30);
// How long a side must have moved before its pace counts.
inline constexpr auto kPaceAfter = std::chrono::seconds(10);
// A side's pace is that of its last two minutes of moving, so a burst at its start (a file
// found compressed, the kernel's buffers taking the start of a part) washes out.
inline constexpr auto kPaceWindow = std::chrono::minutes(2);

class TimeLeft {
  public:
    // A count of the run's bytes, taken at `at` (counts come in the order they were taken).
    void add(const RunAmount& amount, Clock::TimePoint at);
    // What to show: absent until an estimate has held for kStableFor, while it does not, and
    // once everything is done.
    std::optional<std::chrono::seconds> left() const { return shown_; }

  private:
    struct Side {
        struct Moved {
            double seconds;
            double bytes;
        };
        std::optional<Clock::TimePoint> last;  // its last move; absent before its first
        double interval = 0;                   // its usual time between moves
        std::deque<Moved> moves;               // within kPaceWindow of moving, oldest first
        double seconds = 0, bytes = 0;         // the sums of `moves`
        void moved(double bytes, Clock::TimePoint at);
        // Bytes a second; absent until it has moved for kPaceAfter.
        std::optional<double> pace() const;
    };
    std::optional<double> estimate(const RunAmount& amount, Clock::TimePoint at) const;

    bool counted_ = false;
    Clock::TimePoint began_{};
    RunAmount last_;
    double worked_ = 0;  // bytes moved by work (not found done) since the first count
    Side compressing_, sending_;
    // The estimate being watched: its value when the watch began, and then.
    std::optional<std::pair<double, Clock::TimePoint>> watched_;
    std::optional<std::chrono::seconds> shown_;
};

}  // namespace ferry
