// The compressor's H.264 encoder: its settings taken from the source, and its opening.
// Kept in one place so that the benchmark's encoder-alone floor (bench/) encodes exactly
// the stream the compressor does, from the same pictures.
#pragma once

#include <cstdint>

#include "compressor/ffmpeg.hpp"
#include "compressor/settings.hpp"

namespace ferry {

// The layout in which the scaler makes pictures and the encoder takes them: 4:2:0 in three
// planes. x264 keeps a picture with its two chroma planes interleaved (NV12) and
// interleaves them as it copies a picture in; given NV12 it copies them as they are, into
// the same stream. But x264 copies either way, at the same cost, while FFmpeg's scaler
// takes a quarter longer to write NV12 than three planes, and with other rounding.
inline constexpr AVPixelFormat kEncoderPixelFormat = AV_PIX_FMT_YUV420P;

// What the encoder is opened with; all of it but the bit rate and the container's need
// for a global header comes from the source.
struct PictureEncoding {
    PictureSize size;
    AVRational timeBase{1, 25};
    AVRational frameRate{25, 1};
    AVRational sampleAspect{0, 1};
    std::int64_t kbps = 0;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
    bool globalHeader = false;
};

// The frame rate the key-frame interval and packet durations are taken from: the
// stream's average, else its base rate, else 25.
AVRational nominalFrameRate(const AVStream* video);

// The encoding of `video` (a stream of `input`, decoded by `decoder`) at `kbps`; its size
// is fitSize of the stored picture. `globalHeader` when the container keeps the stream's
// headers apart (MP4 does).
PictureEncoding pictureEncoding(AVFormatContext* input, AVStream* video,
                                const AVCodecContext* decoder, std::int64_t kbps,
                                bool globalHeader);

// Opens libx264 for `encoding` (H.264 High, kX264Preset, x264's own thread count), taking
// pictures in kEncoderPixelFormat. Returns 0 or an FFmpeg error code,
// AVERROR_ENCODER_NOT_FOUND when this build has no libx264; throws std::bad_alloc.
int openPictureEncoder(const PictureEncoding& encoding, av::Codec& encoder);

}  // namespace ferry
