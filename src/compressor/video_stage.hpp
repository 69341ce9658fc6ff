// The picture's way through the conversion: decoded on the reading thread, fitted to the
// output size on the scaler's thread, encoded to H.264 on the encoder's thread, which
// also prints the progress. Short bounded queues between them keep memory flat.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "compressor/ffmpeg.hpp"
#include "compressor/mp4_writer.hpp"
#include "compressor/queue.hpp"
#include "compressor/scaler.hpp"
#include "compressor/source.hpp"

namespace ferry {

class VideoStage {
  public:
    // `stopped` is the conversion's: set, every loop here ends soon; a queue found stopped
    // sets it.
    VideoStage(const Source& source, std::atomic<bool>& stopped);

    // Opens the decoder, on a thread that has yielded already (its frame threads take the
    // opening thread's priority). Throws CompressError "Reader failed: …".
    void openDecoder();
    // Opens the H.264 encoder at `kbps` and adds its track to `writer`. Throws
    // CompressError "Writer failed: …".
    void openEncoder(Mp4Writer& writer, std::int64_t kbps);

    // The reading thread's part: decodes `packet` (null drains the decoder) and queues
    // the pictures for the scaler.
    void decode(const AVPacket* packet);
    // No more pictures will come.
    void finishDecoding() { decoded_.finish(); }

    // The scaler thread: decoded pictures in, pictures of the output size out.
    void scalePictures();
    // The encoder thread: pictures in, packets out to `writer`, then the encoder drained.
    void encodePictures(Mp4Writer& writer);

    // Abandons the queues, so every thread of this stage returns at once.
    void stop();

    // The presentation time after the last decoded picture (video track time base).
    std::optional<std::int64_t> pictureEnd() const;
    // Pictures the encoder took; read once its thread is joined.
    long picturesEncoded() const { return picturesEncoded_; }

  private:
    void takePicture(AVFrame* frame);
    av::Frame fitPicture(AVFrame* frame);
    std::int64_t pictureStep() const;
    void reportProgress(std::int64_t pts);
    void printPercent(int percent);

    const Source& source_;
    std::atomic<bool>& stopped_;
    av::Codec decoder_;
    av::Frame decodedFrame_;
    PictureScaler scaler_;
    std::optional<std::int64_t> lastPicturePts_;
    av::Codec encoder_;
    AVStream* track_ = nullptr;
    long picturesEncoded_ = 0;  // written by the encoder thread
    int lastPercent_ = -1;      // the encoder thread's alone

    // Pictures waiting for the scaler and for the encoder. The encoder takes them unevenly
    // (a key frame costs more than a B-frame), so its queue is a little longer: enough that
    // it never waits on the scaler, little memory next to x264's own (720p: 1.4 MB each).
    static constexpr std::size_t kDecodedQueue = 4;
    static constexpr std::size_t kPictureQueue = 8;
    BoundedQueue<av::Frame> decoded_{kDecodedQueue};
    BoundedQueue<av::Frame> pictures_{kPictureQueue};
};

}  // namespace ferry
