// One conversion of a source into the compressed MP4, over its stages.
//
// Four threads overlap: the calling thread reads packets and decodes the video; a second
// scales the pictures (the scaler itself works in slices on several threads); a third
// feeds the H.264 encoder; a fourth decodes, resamples and encodes the sound, whose AAC
// encoder alone would otherwise hold up the reading. Short bounded queues between them
// keep memory flat. The encoding threads hand finished packets to the interleaving MP4
// writer under one lock. The first failure on any thread stops all of them. The H.264
// encoder sets the pace, so every thread but its own runs a few nice steps below it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compressor/mp4_writer.hpp"
#include "compressor/sound_stage.hpp"
#include "compressor/source.hpp"
#include "compressor/video_stage.hpp"

namespace ferry {

class Conversion {
  public:
    // `reserveIndex`: the index goes into room kept for it at the start (protocol.hpp).
    Conversion(std::string input, std::string output, std::int64_t kbps, bool reserveIndex)
        : inputPath_(std::move(input)),
          outputPath_(std::move(output)),
          kbps_(kbps),
          reserveIndex_(reserveIndex) {}
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;
    ~Conversion() { stopThreads(); }

    // Converts the whole source and finishes the file. Prints the progress lines. Throws
    // CompressError with the parent's words (IndexWouldNotFit among them), std::bad_alloc,
    // or another exception that the caller words.
    void run();

    // Whether a file may have been made at the output path.
    bool touchedOutput() const { return writer_ && writer_->touched(); }

  private:
    void openOutput();
    std::optional<std::int64_t> indexReserve() const;
    void readAll();
    template <typename Stage>
    void guarded(Stage stage);
    void halt();
    void stopThreads();

    std::string inputPath_, outputPath_;
    std::int64_t kbps_;
    bool reserveIndex_;

    std::optional<Source> source_;
    std::optional<Mp4Writer> writer_;
    std::optional<VideoStage> video_;
    std::optional<SoundStage> sound_;  // when the source has sound

    std::vector<std::thread> threads_;
    std::mutex failureMutex_;
    std::exception_ptr failure_;
    std::atomic<bool> stopped_{false};
};

}  // namespace ferry
