// The sound's way through the conversion, on a thread of its own (the AAC encoder alone
// would otherwise hold up the reading): packets from the reading thread are decoded,
// placed where their timestamps say, resampled to 48 kHz stereo and encoded to AAC.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "compressor/ffmpeg.hpp"
#include "compressor/mp4_writer.hpp"
#include "compressor/queue.hpp"
#include "compressor/source.hpp"

namespace ferry {

class SoundStage {
  public:
    // For a source that has sound. `stopped` is the conversion's: set, the stage's thread
    // ends soon.
    SoundStage(const Source& source, std::atomic<bool>& stopped);

    // Throws CompressError "Reader failed: …".
    void openDecoder();
    // Opens the AAC encoder and adds its track to `writer`. Throws CompressError
    // "Writer failed: …".
    void openEncoder(Mp4Writer& writer);

    // The reading thread's part: queues a packet of the sound track; false once the stage
    // was stopped.
    bool push(av::Packet packet) { return packets_.push(std::move(packet)); }
    // No more packets will come.
    void finishReading() { packets_.finish(); }
    // Abandons the queue, so the stage's thread returns at once.
    void stop() { packets_.stop(); }

    // The stage's thread: packets in, decoded, resampled and encoded, all drained at the
    // end.
    void run();

  private:
    void takeSound(AVFrame* frame);
    int placeSound(const AVFrame* frame);
    void addSilence(const AVFrame* form, std::int64_t count);
    void openResampler(const AVFrame* frame);
    void resample(uint8_t** data, int count);
    void encodeWholeFrames(bool last);
    void finishEncoding();

    const Source& source_;
    std::atomic<bool>& stopped_;
    Mp4Writer* writer_ = nullptr;
    av::Codec decoder_, encoder_;
    AVStream* track_ = nullptr;
    av::Resampler resampler_;
    int soundFormat_ = -1, soundRate_ = 0, soundChannels_ = 0;
    av::Fifo fifo_;
    av::Frame soundBuffer_;
    std::optional<std::int64_t> nextSoundPts_;
    std::optional<std::int64_t> soundEnd_;  // in output samples, when the source says

    // Sound packets are small; this many hold a few seconds of sound.
    static constexpr std::size_t kSoundQueue = 256;
    BoundedQueue<av::Packet> packets_{kSoundQueue};
};

}  // namespace ferry
