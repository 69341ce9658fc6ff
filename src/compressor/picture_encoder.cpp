/*
 * Derives the H.264 settings from the source stream and its decoder, then opens libx264 with them.
 * The two steps meet only in PictureEncoding, so the opening needs neither the input nor the
 * decoder. The colour values are read from the decoder as it stands, so its pixel format must be
 * known before the settings are taken.
 */
#include "compressor/picture_encoder.hpp"

#include <new>

namespace ferry {
namespace {

// True for the old full-range pixel formats, which the scaler converts to video range.
bool isFullRangeFormat(int format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
           format == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

AVRational nominalFrameRate(const AVStream* video) {
    AVRational rate = video->avg_frame_rate;
    // An unknown rate can be 0/0 or 0/1. After these checks both parts are positive, which the
    // division by the denominator in openPictureEncoder relies on.
    if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    return rate;
}

PictureEncoding pictureEncoding(AVFormatContext* input, AVStream* video,
                                const AVCodecContext* decoder, std::int64_t kbps,
                                bool globalHeader) {
    PictureEncoding e;
    e.size = fitSize(video->codecpar->width, video->codecpar->height);
    e.timeBase = video->time_base;
    e.frameRate = nominalFrameRate(video);
    // The container's pixel shape (an MP4 "pasp" box) wins over the bitstream's.
    e.sampleAspect = av_guess_sample_aspect_ratio(input, video, nullptr);
    e.kbps = kbps;
    // Pictures in those formats leave the scaler in video range, so the stream must be tagged that
    // way or players would show the wrong contrast. Other formats keep the decoder's tag.
    e.range = isFullRangeFormat(decoder->pix_fmt) ? AVCOL_RANGE_MPEG : decoder->color_range;
    e.primaries = decoder->color_primaries;
    e.transfer = decoder->color_trc;
    e.space = decoder->colorspace;
    e.chromaLocation = decoder->chroma_sample_location;
    e.globalHeader = globalHeader;
    return e;
}

int openPictureEncoder(const PictureEncoding& encoding, av::Codec& encoder) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) return AVERROR_ENCODER_NOT_FOUND;
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    AVCodecContext* e = encoder.get();
    e->width = encoding.size.width;
    e->height = encoding.size.height;
    e->pix_fmt = kEncoderPixelFormat;
    e->sample_aspect_ratio = encoding.sampleAspect;
    e->time_base = encoding.timeBase;
    e->framerate = encoding.frameRate;
    // FFmpeg counts in bits per second: 1500 kbit/s becomes 1500000.
    e->bit_rate = encoding.kbps * 1000;
    e->gop_size = keyFrameInterval(av_q2d(encoding.frameRate));
    e->thread_count = 0;  // x264's own choice for every core of the machine
    e->color_range = encoding.range;
    e->color_primaries = encoding.primaries;
    e->color_trc = encoding.transfer;
    e->colorspace = encoding.space;
    e->chroma_sample_location = encoding.chromaLocation;
    // Has to be set before avcodec_open2, which then puts the stream headers into the encoder's
    // extradata, from where Mp4Writer::addTrack copies them into the track.
    if (encoding.globalHeader) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av::Options options;
    options.set("preset", kX264Preset);
    options.set("profile", "high");
    return avcodec_open2(e, codec, options.get());
}

}  // namespace ferry
