#include "compressor/sound_stage.hpp"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "compressor/stage.hpp"

namespace ferry {
namespace {

constexpr int kAudioRate = 48000;
constexpr std::int64_t kAudioBitRate = 96000;
// How far, in output samples, a sound frame's timestamp may be from where the sound before
// it ended: within the slack it is the rounding of timestamps (10 ms); past the jump (a
// minute) the timestamps are broken rather than sound lost.
constexpr std::int64_t kSoundSlack = kAudioRate / 100;
constexpr std::int64_t kSoundJump = std::int64_t{kAudioRate} * 60;

}  // namespace

SoundStage::SoundStage(const Source& source, std::atomic<bool>& stopped)
    : source_(source), stopped_(stopped) {}

void SoundStage::openDecoder() {
    decoder_ = ferry::openDecoder(source_.sound());
}

// The sound thread: packets in, decoded, resampled and encoded, all drained at the end.
void SoundStage::run() {
    av::Frame frame = av::newFrame();
    while (auto packet = packets_.pop()) {
        ferry::decode(decoder_.get(), packet->get(), frame.get(), stopped_,
                      [this](AVFrame* f) { takeSound(f); });
        if (stopped_) return;
    }
    if (stopped_) return;
    ferry::decode(decoder_.get(), nullptr, frame.get(), stopped_,
                  [this](AVFrame* f) { takeSound(f); });
    finishEncoding();
}

void SoundStage::takeSound(AVFrame* frame) {
    // A stream may change its sound's form part way (broadcast recordings do); the
    // resampler is set up for each form, keeping what it holds of the last one.
    if (!resampler_ || frame->format != soundFormat_ || frame->sample_rate != soundRate_ ||
        frame->ch_layout.nb_channels != soundChannels_) {
        if (resampler_) resample(nullptr, 0);
        openResampler(frame);
    }
    if (!nextSoundPts_) {
        std::int64_t pts = frame->best_effort_timestamp;
        nextSoundPts_ = pts == AV_NOPTS_VALUE ? 0
                                              : av_rescale_q(pts, source_.sound()->time_base,
                                                             AVRational{1, kAudioRate});
        // The last AAC packet of a source carries padding that its container trims
        // away; without this end the sound would run up to a frame past the source.
        // Only a duration the container states is trusted; an estimate could cut real sound.
        if (source_.sound()->duration != AV_NOPTS_VALUE && source_.sound()->duration > 0 &&
            source_.input()->duration_estimation_method == AVFMT_DURATION_FROM_STREAM) {
            std::int64_t start =
                source_.sound()->start_time != AV_NOPTS_VALUE ? source_.sound()->start_time : 0;
            soundEnd_ = av_rescale_q(start + source_.sound()->duration, source_.sound()->time_base,
                                     AVRational{1, kAudioRate});
        }
    }
    const int skip = placeSound(frame);
    if (skip >= frame->nb_samples) return;
    if (skip == 0) {
        resample(frame->extended_data, frame->nb_samples);
    } else {
        const auto format = static_cast<AVSampleFormat>(frame->format);
        const bool planar = av_sample_fmt_is_planar(format);
        const int planes = planar ? frame->ch_layout.nb_channels : 1;
        const int step = av_get_bytes_per_sample(format) * (planar ? 1 : soundChannels_);
        std::vector<uint8_t*> data(static_cast<std::size_t>(planes));
        for (int i = 0; i < planes; ++i) {
            data[static_cast<std::size_t>(i)] =
                frame->extended_data[i] + static_cast<std::ptrdiff_t>(skip) * step;
        }
        resample(data.data(), frame->nb_samples - skip);
    }
    encodeWholeFrames(false);
}

// Cameras drop sound packets. Sound appended one frame after another would then run
// ahead of the picture by each lost packet, so every frame is placed where its
// timestamp says: a gap is filled with silence (pushed through the resampler, behind
// what it still holds), and an overlap is trimmed from the frame's start. Returns the
// number of the frame's samples to leave out. Differences within kSoundSlack are the
// rounding of timestamps; beyond kSoundJump they are broken timestamps, not lost
// sound, and the frame goes on where the last one ended.
int SoundStage::placeSound(const AVFrame* frame) {
    const std::int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || frame->sample_rate <= 0) return 0;
    const std::int64_t wanted =
        av_rescale_q(pts, source_.sound()->time_base, AVRational{1, kAudioRate});
    const std::int64_t delay = swr_get_delay(resampler_.get(), kAudioRate);
    const std::int64_t placed = *nextSoundPts_ + av_audio_fifo_size(fifo_.get()) + delay;
    const std::int64_t off = wanted - placed;
    if (off >= -kSoundSlack && off <= kSoundSlack) return 0;
    if (off < -kSoundJump || off > kSoundJump) return 0;
    if (off > 0) {
        addSilence(frame, av_rescale(off, frame->sample_rate, kAudioRate));
        return 0;
    }
    const auto skip = av_rescale(-off, frame->sample_rate, kAudioRate);
    return static_cast<int>(std::min<std::int64_t>(skip, frame->nb_samples));
}

// `count` samples of silence in the frame's own form, through the resampler a second
// at a time, so that a long gap never needs its whole length in memory.
void SoundStage::addSilence(const AVFrame* form, std::int64_t count) {
    const int chunk = std::max(1, form->sample_rate);
    av::Frame silence = av::newFrame();
    silence->format = form->format;
    silence->sample_rate = form->sample_rate;
    silence->nb_samples = static_cast<int>(std::min<std::int64_t>(count, chunk));
    check(av_channel_layout_copy(&silence->ch_layout, &form->ch_layout), "Read failed: ");
    check(av_frame_get_buffer(silence.get(), 0), "Read failed: ");
    check(av_samples_set_silence(silence->extended_data, 0, silence->nb_samples,
                                 silence->ch_layout.nb_channels,
                                 static_cast<AVSampleFormat>(silence->format)),
          "Read failed: ");
    for (std::int64_t left = count; left > 0 && !stopped_;) {
        const int n = static_cast<int>(std::min<std::int64_t>(left, silence->nb_samples));
        resample(silence->extended_data, n);
        encodeWholeFrames(false);
        left -= n;
    }
}

void SoundStage::openResampler(const AVFrame* frame) {
    AVChannelLayout inLayout = av::channelLayout(frame->ch_layout);
    SwrContext* context = nullptr;
    int rc = swr_alloc_set_opts2(&context, &encoder_->ch_layout, encoder_->sample_fmt, kAudioRate,
                                 &inLayout, static_cast<AVSampleFormat>(frame->format),
                                 frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    resampler_.reset(context);
    check(rc, "Read failed: ");
    check(swr_init(resampler_.get()), "Read failed: ");
    soundFormat_ = frame->format;
    soundRate_ = frame->sample_rate;
    soundChannels_ = frame->ch_layout.nb_channels;
}

// Converts `count` input samples (none to flush the resampler) into the FIFO, which
// cuts them into the encoder's fixed frame size.
void SoundStage::resample(uint8_t** data, int count) {
    int room = swr_get_out_samples(resampler_.get(), count);
    check(room, "Read failed: ");
    if (room == 0) return;
    if (!soundBuffer_ || soundBuffer_->nb_samples < room) {
        soundBuffer_ = av::newFrame();
        soundBuffer_->nb_samples = room;
        soundBuffer_->format = encoder_->sample_fmt;
        check(av_channel_layout_copy(&soundBuffer_->ch_layout, &encoder_->ch_layout),
              "Read failed: ");
        check(av_frame_get_buffer(soundBuffer_.get(), 0), "Read failed: ");
    }
    int made = swr_convert(resampler_.get(), soundBuffer_->data, room,
                           const_cast<const uint8_t**>(data), count);
    check(made, "Read failed: ");
    if (made == 0) return;
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(soundBuffer_->data), made) <
        made) {
        throw std::bad_alloc();
    }
}

// Sends the FIFO's samples to the encoder in whole frames; at the end (`last`) also
// the shorter remainder, which the AAC encoder accepts as its final frame.
void SoundStage::encodeWholeFrames(bool last) {
    const int frameSize = encoder_->frame_size;
    av::Packet packet = av::newPacket();
    while (av_audio_fifo_size(fifo_.get()) >= frameSize ||
           (last && av_audio_fifo_size(fifo_.get()) > 0)) {
        int count = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
        if (soundEnd_) {
            std::int64_t left = *soundEnd_ - *nextSoundPts_;
            if (left <= 0) {
                av_audio_fifo_reset(fifo_.get());
                return;
            }
            count = static_cast<int>(std::min<std::int64_t>(count, left));
        }
        av::Frame sound = av::newFrame();
        sound->nb_samples = count;
        sound->format = encoder_->sample_fmt;
        sound->sample_rate = kAudioRate;
        check(av_channel_layout_copy(&sound->ch_layout, &encoder_->ch_layout), "Write failed: ");
        check(av_frame_get_buffer(sound.get(), 0), "Write failed: ");
        if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(sound->data), count) < count) {
            fail("Read failed: the sound could not be buffered");
        }
        sound->pts = *nextSoundPts_;
        *nextSoundPts_ += count;
        check(avcodec_send_frame(encoder_.get(), sound.get()), "Write failed: ");
        writer_->drain(encoder_.get(), track_, packet.get());
    }
}

void SoundStage::finishEncoding() {
    if (!encoder_) return;
    if (resampler_) {
        resample(nullptr, 0);  // the resampler's own delay
        encodeWholeFrames(true);
    }
    av::Packet packet = av::newPacket();
    check(avcodec_send_frame(encoder_.get(), nullptr), "Write failed: ");
    writer_->drain(encoder_.get(), track_, packet.get());
}

void SoundStage::openEncoder(Mp4Writer& writer) {
    writer_ = &writer;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec) fail("Writer failed: this build has no AAC encoder");
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    AVCodecContext* e = encoder_.get();
    e->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e->sample_rate = kAudioRate;
    e->bit_rate = kAudioBitRate;
    e->time_base = AVRational{1, kAudioRate};
    av_channel_layout_default(&e->ch_layout, 2);
    if (writer.globalHeader()) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    check(avcodec_open2(e, codec, nullptr), "Writer failed: ");

    track_ = writer.addTrack(e);

    fifo_.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, e->frame_size));
    if (!fifo_) throw std::bad_alloc();
}

}  // namespace ferry
