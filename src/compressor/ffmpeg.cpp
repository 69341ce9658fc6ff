/*
 * Wraps the FFmpeg calls whose failures or version differences the callers should not have to
 * handle themselves. Allocation failures become std::bad_alloc, while setting a display matrix
 * returns an FFmpeg code for the caller to check. The matrix travels as raw bytes, through
 * whichever side-data interface the libavcodec version selects at compile time. No state is kept
 * between calls.
 */
#include "compressor/ffmpeg.hpp"

#include <cstring>
#include <new>

namespace ferry::av {

Frame newFrame() {
    Frame frame(av_frame_alloc());
    if (!frame) throw std::bad_alloc();
    return frame;
}

Packet newPacket() {
    Packet packet(av_packet_alloc());
    if (!packet) throw std::bad_alloc();
    return packet;
}

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror returns a negative value for a code it has no text for; the number is then shown
    // instead, as in "error -12345".
    if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
    return text;
}

// FFmpeg 6.1 moved stream side data into the codec parameters (coded_side_data) and
// FFmpeg 7 removed AVStream.side_data with av_stream_get_side_data and
// av_stream_new_side_data.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
#define FERRY_CODED_SIDE_DATA 1
#else
#define FERRY_CODED_SIDE_DATA 0
#endif

constexpr std::size_t kMatrixSize = 9 * sizeof(std::int32_t);

std::optional<std::vector<std::uint8_t>> displayMatrix(const AVStream* stream) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
#if FERRY_CODED_SIDE_DATA
    const AVPacketSideData* side =
        av_packet_side_data_get(stream->codecpar->coded_side_data,
                                stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
    if (side) {
        data = side->data;
        size = side->size;
    }
#else
    data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
    // Side data shorter than 36 bytes (9 values of 4) counts as no matrix, and longer data is cut
    // to 36, so the copy never reads past the end.
    if (!data || size < kMatrixSize) return std::nullopt;
    return std::vector<std::uint8_t>(data, data + kMatrixSize);
}

int setDisplayMatrix(AVStream* stream, const std::vector<std::uint8_t>& matrix) {
#if FERRY_CODED_SIDE_DATA
    AVPacketSideData* side = av_packet_side_data_new(&stream->codecpar->coded_side_data,
                                                     &stream->codecpar->nb_coded_side_data,
                                                     AV_PKT_DATA_DISPLAYMATRIX, matrix.size(), 0);
    if (!side) return AVERROR(ENOMEM);
    std::memcpy(side->data, matrix.data(), matrix.size());
#else
    std::uint8_t* data = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, matrix.size());
    if (!data) return AVERROR(ENOMEM);
    std::memcpy(data, matrix.data(), matrix.size());
#endif
    return 0;
}

AVChannelLayout channelLayout(const AVChannelLayout& given) {
    AVChannelLayout layout{};
    if (given.order != AV_CHANNEL_ORDER_UNSPEC && av_channel_layout_check(&given) &&
        av_channel_layout_copy(&layout, &given) == 0) {
        return layout;
    }
    // Also reached when the copy above fails, so the caller gets a layout either way; one
    // unspecified channel, for example, becomes mono.
    av_channel_layout_default(&layout, given.nb_channels > 0 ? given.nb_channels : 2);
    return layout;
}

}  // namespace ferry::av
