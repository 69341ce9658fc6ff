// Sending a file while another process still writes it (Cloud::sendGrowing): what the writer's
// watcher tells the sender, and the resume record of such a send.
//
// The writer (the compressor with its index room reserved) changes nothing it has written
// but what lies in the file's first part, so part n >= 2 is final once the file is longer
// than n parts. While the writer runs, the resume record is marked "growing" and has no
// "size": put() never takes it up. Once the writer has finished, settleGrowingRecord gives
// it the file's size, and put() then sends what is left (part 1, the parts not yet sent) and
// completes the upload. A writer that fails leaves its record to be removed: those parts
// are never completed into an object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>

#include "platform/files.hpp"

namespace ferry {

class GrowingFile {
  public:
    // The writer's side, from any thread: it may have written more; it has ended (for good:
    // the sender then takes what is there as all there will be and sends no more).
    void grew();
    void ended();
    bool hasEnded() const;

    // The sender's side. Waits until a regular file is at `path` (opened without following
    // a link: the writer makes it, the caller removed any earlier one before the writer
    // started), or the writer has ended (nothing then). Throws Cancelled on a stop.
    std::optional<FileHandle> open(const std::filesystem::path& path, std::stop_token stop);
    // Waits until the file open at `file` holds at least `bytes` (true), read as its size on
    // that descriptor, so only bytes the writer has handed to the file count; false when the
    // writer ended first. Looks at every grew() and at least every 100 ms. Throws Cancelled.
    bool waitFor(const FileHandle& file, std::uint64_t bytes, std::stop_token stop);

  private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t generation_ = 0;
    bool ended_ = false;
};

// The resume record of `file` ("<file>.upload.json").
std::filesystem::path resumeRecordOf(const std::filesystem::path& file);

// A growing send's record, once its writer has finished the file at `size` bytes: "size"
// set and the "growing" mark gone, so that put() of that file carries on from it. Nothing
// when there is no growing record (no part was sent while the file grew). Throws FileError.
void settleGrowingRecord(const std::filesystem::path& resume, std::uint64_t size);

}  // namespace ferry
