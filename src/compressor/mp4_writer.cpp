/*
 * Muxes the encoded pictures and sound into one MP4 whose index ends up ahead of the media data.
 * Tracks are added first, open writes the header, drain then runs repeatedly on the encoding
 * threads, and finish ends the file once those threads are done. The packet counts gathered in
 * drain let finish compare the index's largest size with the reserved room before it writes the
 * trailer.
 */
#include "compressor/mp4_writer.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>

#include "compressor/protocol.hpp"
#include "compressor/stage.hpp"

namespace ferry {
namespace {

// The words for an output file that cannot be made: the source is not the problem then.
constexpr const char* kCannotWrite = "Couldn't write the compressed video: ";
constexpr const char* kIndexTooLarge =
    "Finish failed: the index does not fit in the room reserved for it";

}  // namespace

std::int64_t indexBound(std::int64_t pictures, std::int64_t soundPackets) {
    // Per picture: size 4, time 8, composition offset 8, key frame 4, chunk offset 8,
    // samples per chunk 12, dependency 1. Per sound packet: size 4, time 8, chunk offset
    // 8, samples per chunk 12.
    constexpr std::int64_t kPerPicture = 45, kPerSoundPacket = 32, kHeaders = 64 * 1024;
    // A minute at 25 fps, with 1500 pictures and 2813 sound packets, gives 65536 + 67500 + 90016 =
    // 223052 bytes.
    return kHeaders + kPerPicture * pictures + kPerSoundPacket * soundPackets;
}

Mp4Writer::Mp4Writer(const std::string& path) : path_(path) {
    AVFormatContext* context = nullptr;
    check(avformat_alloc_output_context2(&context, nullptr, "mp4", path_.c_str()), kCannotWrite);
    output_.reset(context);
    if (const char* pause = std::getenv(kPauseVariable)) {
        const std::string_view text(pause);
        const auto colon = text.find(':');
        std::int64_t bytes = 0;
        // The value has the form "bytes:path", split at the first colon: "4096:go" waits, once
        // past 4096 bytes, for a file named go. Without a colon or a leading number the hook stays
        // off.
        if (colon != std::string_view::npos &&
            std::from_chars(text.data(), text.data() + colon, bytes).ec == std::errc{}) {
            pauseAfter_ = bytes;
            resumeFile_ = std::string(text.substr(colon + 1));
        }
    }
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

void Mp4Writer::open(std::optional<std::int64_t> reserve) {
    reserve_ = reserve;
    // Set before the open, since an open that fails may still have made the file, and compressMain
    // removes a failed output only when this is set.
    touched_ = true;
    check(avio_open(&output_->pb, path_.c_str(), AVIO_FLAG_WRITE), kCannotWrite);
    av::Options options;
    if (reserve_) {
        options.set("moov_size", std::to_string(*reserve_));
    } else {
        options.set("movflags", "+faststart");
    }
    check(avformat_write_header(output_.get(), options.get()), "Writer failed: ");
}

void Mp4Writer::drain(AVCodecContext* encoder, AVStream* track, AVPacket* packet,
                      std::int64_t fallbackDuration) {
    while (true) {
        int rc = avcodec_receive_packet(encoder, packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        check(rc, "Write failed: ");
        // Must come before the rescaling, as the fallback is in the encoder's time base.
        if (packet->duration <= 0 && fallbackDuration > 0) packet->duration = fallbackDuration;
        // Writing the header may change the time base that addTrack asked for, so the track's
        // current one is used.
        av_packet_rescale_ts(packet, encoder->time_base, track->time_base);
        packet->stream_index = track->index;
        std::lock_guard lock(mutex_);
        const bool picture = track->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        rc = av_interleaved_write_frame(output_.get(), packet);
        check(rc, "Write failed: ");
        ++(picture ? pictures_ : soundPackets_);
        if (pauseAfter_) pauseIfAsked();
    }
}

// Runs with mutex_ held, so the other encoding thread cannot write during the wait either. The
// flush puts the bytes so far into the file, and the reset makes the pause happen only once.
void Mp4Writer::pauseIfAsked() {
    if (avio_tell(output_->pb) <= *pauseAfter_) return;
    avio_flush(output_->pb);
    std::error_code ignored;
    while (!std::filesystem::exists(resumeFile_, ignored)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pauseAfter_.reset();
}

void Mp4Writer::finish() {
    // The writer finds a room too small only once it has written the index over the
    // media data after it; the check comes first, so that never happens.
    if (reserve_ && indexBound(pictures_, soundPackets_) > *reserve_)
        throw IndexWouldNotFit(kIndexTooLarge);
    const int rc = av_write_trailer(output_.get());
    if (reserve_ && rc == AVERROR(EINVAL)) throw IndexWouldNotFit(kIndexTooLarge);
    check(rc, "Finish failed: ");
    // Closing here, not in OutputDeleter, lets an error in the last buffered bytes be reported; it
    // also nulls pb, so the deleter does not close it again.
    check(avio_closep(&output_->pb), "Finish failed: ");
}

}  // namespace ferry
