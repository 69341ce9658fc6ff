// The MP4 writer: the output file, its tracks and the interleaving of the encoders'
// packets, which the encoding threads hand over under one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "compressor/ffmpeg.hpp"

namespace ferry {

class Mp4Writer {
  public:
    // Prepares writing `path`; nothing is made on the disk yet. Throws CompressError
    // "Couldn't write the compressed video: …".
    explicit Mp4Writer(const std::string& path);
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Whether encoders must keep their stream headers apart (MP4's do).
    bool globalHeader() const;

    // A new track for what `encoder` makes, its parameters and time base taken from it.
    AVStream* addTrack(const AVCodecContext* encoder);

    // Makes the file and writes its header; the tracks are all added by then. Throws
    // CompressError "Couldn't write the compressed video: …" or "Writer failed: …".
    void open();

    // Takes every packet `encoder` has ready and writes it into `track`; a packet without
    // a duration gets `fallbackDuration` (in the encoder's time base) when that is given.
    // Called from the encoding threads at once. Throws CompressError "Write failed: …".
    void drain(AVCodecContext* encoder, AVStream* track, AVPacket* packet,
               std::int64_t fallbackDuration = 0);

    // Writes the index and closes the file. Throws CompressError "Finish failed: …".
    void finish();

    // Whether a file may have been made at the path.
    bool touched() const { return touched_; }

  private:
    std::string path_;
    av::Output output_;
    bool touched_ = false;
    std::mutex mutex_;
};

}  // namespace ferry
