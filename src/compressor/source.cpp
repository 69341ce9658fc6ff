/*
 * Opens a video for FFmpeg through its own read and seek callbacks, picks the tracks to convert
 * and works out what the file states about itself. The constructor does all the probing, so the
 * other methods only read what it stored. Estimates of pictures and sound take the longest length
 * stated, while the check for a cut-off file compares the last picture's end with the video
 * track's own length where it has one.
 */
#include "compressor/source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "compressor/picture_encoder.hpp"
#include "compressor/protocol.hpp"
#include "compressor/stage.hpp"

namespace ferry {

// avio_context_free leaves the buffer alone, so it goes first, and through the context, because
// FFmpeg may have replaced the one allocated in open().
InputFile::~InputFile() {
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

AVIOContext* InputFile::open(const std::string& path) {
    std::string reason;
    auto file = FileHandle::tryOpenForReading(path, &reason);
    if (!file) throw CompressError("Couldn't read the video: " + reason);
    file_ = std::move(*file);
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) throw std::bad_alloc();
    // The context keeps `this` for its callbacks, so the object must stay at the same address
    // while the context is in use.
    io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &InputFile::read, nullptr,
                             &InputFile::seek);
    if (!io_) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    return io_;
}

// Reads at position_ with pread, so the descriptor's own offset plays no part and seek() only has
// to change a number.
int InputFile::read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<InputFile*>(opaque);
    while (true) {
        ssize_t n = ::pread(self->file_.get(), buffer, static_cast<std::size_t>(size),
                            static_cast<off_t>(self->position_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        // FFmpeg expects the end of the file as an error code, not as a count of 0.
        if (n == 0) return AVERROR_EOF;
        self->position_ += n;
        return static_cast<int>(n);
    }
}

std::int64_t InputFile::seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<InputFile*>(opaque);
    auto length = [&] { return static_cast<std::int64_t>(self->file_.length().value_or(0)); };
    // A question about the size, not a move: position_ stays as it is.
    if (whence & AVSEEK_SIZE) return length();
    std::int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = self->position_;
            break;
        case SEEK_END:
            base = length();
            break;
        default:
            return AVERROR(EINVAL);
    }
    // The first test runs before the sum, which could otherwise overflow. A position past the end
    // is accepted; the next read there reports the end of the file.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    self->position_ = base + offset;
    return self->position_;
}

Source::Source(const std::string& path) {
    AVFormatContext* context = avformat_alloc_context();
    if (!context) throw std::bad_alloc();
    // Set before opening, so that FFmpeg reads through these callbacks instead of opening the path
    // itself.
    context->pb = file_.open(path);
    // On failure the context is freed and `context` set to null.
    check(avformat_open_input(&context, path.c_str(), nullptr, nullptr),
          "Couldn't read the video: ");
    input_.reset(context);
    // Reads some packets to fill in what the header may leave out, so it comes before the tracks
    // are chosen and measured.
    check(avformat_find_stream_info(input_.get(), nullptr), "Couldn't read the video: ");
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVStream* stream = input_->streams[i];
        auto type = stream->codecpar->codec_type;
        // A cover picture is not a video track.
        if (type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if (!video_) video_ = stream;
        } else if (type == AVMEDIA_TYPE_AUDIO && !sound_) {
            sound_ = stream;
        }
    }
    if (!video_) fail("No video track");
    // Other tracks (more sound, subtitles, time codes) are never looked at.
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVStream* stream = input_->streams[i];
        if (stream != video_ && stream != sound_) stream->discard = AVDISCARD_ALL;
    }

    if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0) {
        duration_ = static_cast<double>(input_->duration) / AV_TIME_BASE;
    } else if (video_->duration != AV_NOPTS_VALUE) {
        duration_ = static_cast<double>(video_->duration) * av_q2d(video_->time_base);
    }
    if (input_->start_time != AV_NOPTS_VALUE) {
        startSeconds_ = static_cast<double>(input_->start_time) / AV_TIME_BASE;
    }
    size_ = fitSize(video_->codecpar->width, video_->codecpar->height);
    if (size_.width == 0) fail("Couldn't read the video: the video track has no picture size");
    frameRate_ = nominalFrameRate(video_);
    rotation_ = av::displayMatrix(video_);
}

// The larger of the container's own count and length times frame rate, rounded up: 10 s at
// 30000/1001 is 299.7, so 300.
std::int64_t Source::statedPictures() const {
    double seconds = duration_;
    if (video_->duration != AV_NOPTS_VALUE && video_->duration > 0) {
        seconds =
            std::max(seconds, static_cast<double>(video_->duration) * av_q2d(video_->time_base));
    }
    const double byLength = seconds * av_q2d(frameRate_);
    const auto counted = std::max<std::int64_t>(video_->nb_frames, 0);
    // Also keeps the cast below defined, since infinity, NaN or a huge product would not fit the
    // integer.
    if (!std::isfinite(byLength) || byLength >= 1e12) return counted;
    return std::max(counted, static_cast<std::int64_t>(std::ceil(byLength)));
}

double Source::statedSoundSeconds() const {
    if (!sound_) return 0;
    double seconds = duration_;
    if (sound_->duration != AV_NOPTS_VALUE && sound_->duration > 0) {
        seconds =
            std::max(seconds, static_cast<double>(sound_->duration) * av_q2d(sound_->time_base));
    }
    return std::isfinite(seconds) ? seconds : 0;
}

// Throws when the pictures stop well before the stated length; without a `pictureEnd` there is
// nothing to compare.
void Source::checkWhole(std::optional<std::int64_t> pictureEnd) const {
    // A length the demuxer only estimated from the bit rate promises nothing.
    if (!pictureEnd || input_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return;
    const double base = av_q2d(video_->time_base);
    const double start = video_->start_time != AV_NOPTS_VALUE
                             ? static_cast<double>(video_->start_time) * base
                             : startSeconds_;
    // Taken from the track's start, as timestamps need not begin at 0: with a 1/90000 base, an end
    // of 7020000 and a start of 180000 give 78 - 2 = 76 s, which against 230 s is reported as 1:16
    // of 3:50.
    const double endsAt = static_cast<double>(*pictureEnd) * base - start;
    // The track's own length comes first, because the whole file may last longer through its
    // sound.
    const double length = video_->duration != AV_NOPTS_VALUE && video_->duration > 0
                              ? static_cast<double>(video_->duration) * base
                              : duration_;
    if (auto message = incompleteVideo(endsAt, length)) throw CompressError(*message);
}

}  // namespace ferry
