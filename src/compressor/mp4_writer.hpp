// The MP4 writer: the output file, its tracks and the interleaving of the encoders'
// packets, which the encoding threads hand over under one lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "compressor/ffmpeg.hpp"

namespace ferry {

// Bytes that the index of a file with `pictures` video samples and `soundPackets` sound
// samples takes at most: each table the writer keeps (sizes, times, composition offsets,
// key frames, chunk offsets, samples per chunk, dependencies) at its largest entry for
// every sample, as if every sample were a chunk of its own, and 64 KiB for the headers.
// Real files take about a third of it (25 fps with 48 kHz sound: 46 KB a minute against
// 157 KB).
std::int64_t indexBound(std::int64_t pictures, std::int64_t soundPackets);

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

    // Makes the file and writes its header; the tracks are all added by then. With
    // `reserve`, that many bytes are kept after the header for the index; without, the
    // index is moved to the front at the end. Throws CompressError "Couldn't write the
    // compressed video: …" or "Writer failed: …".
    void open(std::optional<std::int64_t> reserve);

    // Takes every packet `encoder` has ready and writes it into `track`; a packet without
    // a duration gets `fallbackDuration` (in the encoder's time base) when that is given.
    // Called from the encoding threads at once. Throws CompressError "Write failed: …".
    void drain(AVCodecContext* encoder, AVStream* track, AVPacket* packet,
               std::int64_t fallbackDuration = 0);

    // Writes the index and closes the file. Throws CompressError "Finish failed: …", and
    // IndexWouldNotFit when the reserved room is too small for the index (checked against
    // indexBound before anything is written, so the room is never overrun).
    void finish();

    // Whether a file may have been made at the path.
    bool touched() const { return touched_; }

  private:
    void pauseIfAsked();

    std::string path_;
    av::Output output_;
    bool touched_ = false;
    std::optional<std::int64_t> reserve_;
    std::mutex mutex_;
    std::int64_t pictures_ = 0, soundPackets_ = 0;  // written, under the lock
    // The test hook of protocol.hpp: where to wait, once the file is longer than this.
    std::optional<std::int64_t> pauseAfter_;
    std::filesystem::path resumeFile_;
};

}  // namespace ferry
