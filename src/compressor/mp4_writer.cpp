#include "compressor/mp4_writer.hpp"

#include <new>

#include "compressor/stage.hpp"

namespace ferry {
namespace {

// The words for an output file that cannot be made: the source is not the problem then.
constexpr const char* kCannotWrite = "Couldn't write the compressed video: ";

}  // namespace

Mp4Writer::Mp4Writer(const std::string& path) : path_(path) {
    AVFormatContext* context = nullptr;
    check(avformat_alloc_output_context2(&context, nullptr, "mp4", path_.c_str()), kCannotWrite);
    output_.reset(context);
}

bool Mp4Writer::globalHeader() const {
    return (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
}

AVStream* Mp4Writer::addTrack(const AVCodecContext* encoder) {
    AVStream* track = avformat_new_stream(output_.get(), nullptr);
    if (!track) throw std::bad_alloc();
    check(avcodec_parameters_from_context(track->codecpar, encoder), "Writer failed: ");
    track->time_base = encoder->time_base;
    return track;
}

void Mp4Writer::open() {
    touched_ = true;
    check(avio_open(&output_->pb, path_.c_str(), AVIO_FLAG_WRITE), kCannotWrite);
    av::Options options;
    options.set("movflags", "+faststart");
    check(avformat_write_header(output_.get(), options.get()), "Writer failed: ");
}

void Mp4Writer::drain(AVCodecContext* encoder, AVStream* track, AVPacket* packet,
                      std::int64_t fallbackDuration) {
    while (true) {
        int rc = avcodec_receive_packet(encoder, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        check(rc, "Write failed: ");
        if (packet->duration <= 0 && fallbackDuration > 0) packet->duration = fallbackDuration;
        av_packet_rescale_ts(packet, encoder->time_base, track->time_base);
        packet->stream_index = track->index;
        std::lock_guard lock(mutex_);
        rc = av_interleaved_write_frame(output_.get(), packet);
        check(rc, "Write failed: ");
    }
}

void Mp4Writer::finish() {
    check(av_write_trailer(output_.get()), "Finish failed: ");
    check(avio_closep(&output_->pb), "Finish failed: ");
}

}  // namespace ferry
