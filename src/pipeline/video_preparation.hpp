// Turning one segment's video into the compressed MP4 that is uploaded: unpacking archive
// members, running the compressor child process and reading its progress. The final file
// exists only once the compressor has finished, so a file at that name is always complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "compressor/protocol.hpp"
#include "pipeline/report.hpp"
#include "pipeline/speed.hpp"
#include "platform/errors.hpp"
#include "platform/process.hpp"
#include "sportscode/model.hpp"

namespace ferry {

// The video bit rate given to the compressor, in kbit/s.
inline constexpr std::int64_t pipelineKbps = 2000;

// Makes `out` from `source`: an archive member is first copied to "unpacked-" + its name
// beside `out` (deleted again when this ends), then the compressor writes
// `<out stem>.part.mp4`, which is flushed to the disk and moved to `out` on success (and the
// folder flushed after the move, so a crash never leaves a short file at that name). Reports
// "Unpacking " + label and "Compressing " + label with fractions: the unpacking ones on the copy's
// worker thread, the others on the calling thread. `speed` is asked when the copy starts and again
// when the compressor starts, so a change in between takes effect. The unpacked copy is removed
// however this ends, a stopped or failed copy's included. With `statedLength` (the seconds
// the game's document gives the segment), the compression is measured as a found one is
// (usableCompression) before it takes the final name: one more than kLengthTolerance apart
// from it is removed and throws ImportError "Compressing failed: " + the words of
// incompleteVideo, so a document never places a video of another length. Throws
// ImportError, FileError or Cancelled.
//
// `run`, when given, makes the temporary file from the input instead of runCompressor (with
// the same progress and speed, and the same errors); a streamed compression sends the file
// while it grows this way.
using CompressorRun =
    std::function<void(const std::filesystem::path& input, const std::filesystem::path& temp,
                       const std::function<void(double)>& progress, Speed speed)>;
// Which of its two steps a preparation reports: the run keys its progress on this, never on
// the words.
enum class Preparing { unpacking, compressing };
using PreparationReport = std::function<void(Preparing step, std::optional<double> fraction)>;
void compress(const VideoSource& source, const std::filesystem::path& out,
              std::optional<double> statedLength, const PreparationReport& report,
              const std::function<Speed()>& speed, std::stop_token stop,
              const std::filesystem::path& program = ownExecutable(),
              const CompressorRun& run = {});
// The same, its steps worded for `report` as "Unpacking " + label and "Compressing " + label.
void compress(const VideoSource& source, const std::filesystem::path& out,
              std::optional<double> statedLength, const std::string& label, const Report& report,
              const std::function<Speed()>& speed, std::stop_token stop,
              const std::filesystem::path& program = ownExecutable(),
              const CompressorRun& run = {});
// A preparation's steps in words: "Unpacking " + label, "Compressing " + label.
PreparationReport worded(const std::string& label, const Report& report);

// The compressor found that the index would not fit in the room it may reserve for it
// (kCompressIndexWouldNotFit); it left no file, and compressing without the reserve makes one.
class ReserveTooSmall : public ImportError {
  public:
    using ImportError::ImportError;
};

// Copies `size` bytes at `offset` of `zip` into a new file `dest` in 16 MiB chunks (made
// fresh: whatever was at that name, a link included, is removed first and never written
// through), at the
// speed's priority on a worker thread. Throws ImportError "The .sczip ended early." when the
// archive is shorter, FileError for file problems, Cancelled when stopped between chunks.
// `progress` is called on the worker thread, while the calling thread waits for it.
void copyRange(const std::filesystem::path& zip, std::uint64_t offset, std::uint64_t size,
               const std::filesystem::path& dest, const std::function<void(double)>& progress,
               Speed speed, std::stop_token stop);

// Runs `program` (this program's own executable unless a test names another) with "--compress input
// output 2000" at the speed's priority, turning its "N%" lines into progress. A stop terminates the
// child and throws Cancelled. A child ended by a signal that no stop sent (a crash, a kill from
// elsewhere) throws ImportError "Compressing failed: the compressor ended with signal 11
// (Segmentation fault)." followed by the last line of its standard error when it wrote one;
// another failure throws ImportError "Compressing failed: " + the child's error line (or
// "error " + its exit status).
// `progress` is called on the calling thread, which reads the child's output. The child
// gets compressorEnvironment().
// With `reserveIndex` the child is asked for kReserveIndexArgument, and a child that ends
// with kCompressIndexWouldNotFit throws ReserveTooSmall.
void runCompressor(const std::filesystem::path& input, const std::filesystem::path& output,
                   const std::function<void(double)>& progress, Speed speed, std::stop_token stop,
                   const std::filesystem::path& program = ownExecutable(),
                   bool reserveIndex = false);

// The part of this process's environment the compressor needs: PATH, HOME, TMPDIR, LANG,
// LANGUAGE, LC_*, the library search paths (LD_LIBRARY_PATH; DYLD_LIBRARY_PATH and
// DYLD_FALLBACK_LIBRARY_PATH on macOS), the sanitizers' options and the compressor's test
// hooks (protocol.hpp). Nothing else passes.
std::vector<std::string> compressorEnvironment();

// The words for a video `actual` seconds long (nothing when it couldn't be measured) that
// is to play as `stated` seconds: nothing when the two are within kLengthTolerance, else
// incompleteVideo's words, also for a video that runs longer than it is said to.
std::optional<std::string> lengthMismatch(std::optional<double> actual, double stated);

// Whether the file at `file` is a finished compression of a source `sourceLength` seconds
// long that may be uploaded as it is: a regular file (not a link), not empty, an MP4 whose
// index reads (wholeMp4Length) and whose length is within kLengthTolerance of the
// source's. Anything else, missing or unreadable included, is not.
bool usableCompression(const std::filesystem::path& file, double sourceLength);

}  // namespace ferry
