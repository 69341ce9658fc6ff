// Owning handles for the FFmpeg objects the compressor uses, and the few calls whose form
// differs between the FFmpeg releases we build against (5.1 as in Debian 12, and 7.x).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// AVChannelLayout, swr_alloc_set_opts2 and sws_scale_frame arrived in FFmpeg 5.1.
#if LIBAVUTIL_VERSION_INT < AV_VERSION_INT(57, 28, 100) || \
    LIBAVCODEC_VERSION_INT < AV_VERSION_INT(59, 37, 100)
#error "The compressor needs FFmpeg 5.1 or later"
#endif

namespace ferry::av {

struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        if (!c) return;
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
// The pool itself goes when the last of its buffers comes back.
struct BufferPoolDeleter {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

using Input = std::unique_ptr<AVFormatContext, InputDeleter>;
using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;
using Codec = std::unique_ptr<AVCodecContext, CodecDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Scaler = std::unique_ptr<SwsContext, ScalerDeleter>;
using Resampler = std::unique_ptr<SwrContext, ResamplerDeleter>;
using Fifo = std::unique_ptr<AVAudioFifo, FifoDeleter>;
using BufferPool = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

// An options dictionary that frees whatever the library left in it.
class Options {
  public:
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() { av_dict_free(&dict_); }
    void set(const char* key, const std::string& value) {
        av_dict_set(&dict_, key, value.c_str(), 0);
    }
    AVDictionary** get() { return &dict_; }

  private:
    AVDictionary* dict_ = nullptr;
};

// Allocations that fail only when memory is exhausted; they throw std::bad_alloc.
Frame newFrame();
Packet newPacket();

// FFmpeg's description of an error code, such as "Invalid data found when processing input".
std::string errorText(int code);

// The stream's display matrix (nine 32-bit values), when it has one.
std::optional<std::vector<std::uint8_t>> displayMatrix(const AVStream* stream);

// Gives the stream a display matrix; call it after the stream's parameters are final,
// since copying codec parameters over them would drop it. Returns an FFmpeg error code.
int setDisplayMatrix(AVStream* stream, const std::vector<std::uint8_t>& matrix);

// A copy of a decoded frame's channel layout; one that gives only a channel count (or
// nothing) becomes the usual layout for that count (stereo for nothing), which the
// resampler can mix down. Free it with av_channel_layout_uninit.
//
// AVChannelLayout (FFmpeg 5.1) is the one channel interface used here: the older channel
// count and mask fields are deprecated in 5.1 and gone in 7, so no code path needs them.
AVChannelLayout channelLayout(const AVChannelLayout& given);

}  // namespace ferry::av
