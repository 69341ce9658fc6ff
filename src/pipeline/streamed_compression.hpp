// A compression whose file goes up while it is made: the compressor reserves room for the
// index at the start (so every byte after the first part is final as it is written), and
// the file's parts 2, 3, … are sent as the compressor writes past them. Part 1 and whatever
// is left go with the usual resumable send once the compression has finished.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "cloud/cloud.hpp"
#include "pipeline/report.hpp"
#include "pipeline/speed.hpp"
#include "pipeline/video_preparation.hpp"
#include "sportscode/model.hpp"

namespace ferry {

// Where a streamed compression's parts go.
struct StreamTarget {
    Cloud* cloud = nullptr;
    const Team* team = nullptr;
    std::string key;
    LinePlace line;
    // The number of parts sent so far, after each; called on the sending thread (the one
    // that waits for the file to grow, started for this compression).
    std::function<void(std::uint64_t parts)> sent;
};

// compress() (video_preparation.hpp) with the compressor told to reserve the index's room,
// and parts 2, 3, … of its growing output sent under `target.key` (Cloud::sendGrowing) while
// it runs. Any resume record at `out` is of an earlier compression and goes first. When the
// compression has finished (and taken its final name), the record holds the parts sent and
// the final size, so
// Cloud::put of `out` sends only the rest. A compression that fails or is stopped takes its
// record with it: its parts are never completed into an object. When the compressor finds
// that the index would not fit, the parts sent are abandoned the same way and the file is
// compressed again as compress() does, index moved to the front at the end. Throws what
// compress() throws.
void streamedCompress(const VideoSource& source, const std::filesystem::path& out,
                      std::optional<double> statedLength, const PreparationReport& report,
                      const std::function<Speed()>& speed, std::stop_token stop,
                      const std::filesystem::path& program, const StreamTarget& target);

}  // namespace ferry
