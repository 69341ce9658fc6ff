// The compressor child process on FFmpeg's libraries.
//
// Four threads overlap: the calling thread reads packets and decodes the video; a second
// scales the pictures (the scaler itself works in slices on several threads); a third
// feeds the H.264 encoder; a fourth decodes, resamples and encodes the sound, whose AAC
// encoder alone would otherwise hold up the reading. Short bounded queues between them
// keep memory flat. The encoding threads hand finished packets to the interleaving MP4
// writer under one lock. The first failure on any thread stops all of them. The H.264
// encoder sets the pace, so every thread but its own runs a few nice steps below it.
#include "pipeline/compressor.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#ifdef __linux__
#include <sched.h>
#endif

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include "pipeline/compress_encoder.hpp"
#include "pipeline/compress_ffmpeg.hpp"
#include "pipeline/compress_queue.hpp"
#include "pipeline/compress_scaler.hpp"
#include "pipeline/compress_settings.hpp"
#include "pipeline/video_preparation.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"

namespace ferry {
namespace {

constexpr int kAudioRate = 48000;
constexpr std::int64_t kAudioBitRate = 96000;
constexpr std::int64_t kMaxKbps = 1000000;
// Pictures waiting for the scaler and for the encoder. The encoder takes them unevenly
// (a key frame costs more than a B-frame), so its queue is a little longer: enough that
// it never waits on the scaler, little memory next to x264's own (720p: 1.4 MB each).
constexpr std::size_t kDecodedQueue = 4;
constexpr std::size_t kPictureQueue = 8;
// The nice steps by which reading, decoding, scaling and the sound yield to the video
// encoder. The encoder sets the pace, and on a busy machine its many threads wait for one
// another: each delay to one of them delays the file, while the feeding side has pictures
// queued to spare. The steps never make a thread faster than the process was started.
constexpr int kFeedingYield = 4;
// The words for an output file that cannot be made: the source is not the problem then.
constexpr const char* kCannotWrite = "Couldn't write the compressed video: ";
// How far, in output samples, a sound frame's timestamp may be from where the sound before
// it ended: within the slack it is the rounding of timestamps (10 ms); past the jump (a
// minute) the timestamps are broken rather than sound lost.
constexpr std::int64_t kSoundSlack = kAudioRate / 100;
constexpr std::int64_t kSoundJump = std::int64_t{kAudioRate} * 60;
// Sound packets are small; this many hold a few seconds of sound.
constexpr std::size_t kSoundQueue = 256;

// A failure with the words the parent shows after "Compressing failed: ".
class CompressError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& message) {
    throw CompressError(message);
}

void check(int code, const char* prefix) {
    if (code < 0) fail(prefix + av::errorText(code));
}

// Names the calling thread (at most 15 bytes) for profilers and `top -H`. Threads that a
// library starts take the name of the thread that starts them, so the decoder's and
// x264's threads are named by the threads that open them.
void nameThread(const char* name) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), name);
#else
    (void)name;
#endif
}

// The cores this process may run on: x264 counts them so (a process kept to some cores
// by its affinity gets threads for those alone), and the decoder's and scaler's threads
// are counted against the same.
int cores() {
#ifdef __linux__
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return CPU_COUNT(&allowed);
    }
#endif
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// The source as FFmpeg reads it: through a descriptor opened the way every reader of the
// program opens a file (without blocking, a regular file checked on the descriptor), so a
// FIFO or device swapped in for the video is refused instead of waited on, and what is
// read is what was checked. Seeks past the end are allowed, as on any file: reading there
// gives the end of the file.
class InputFile {
  public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
    }

    // Opens `path`; throws CompressError "Couldn't read the video: <reason>".
    AVIOContext* open(const std::string& path) {
        std::string reason;
        auto file = FileHandle::tryOpenForReading(path, &reason);
        if (!file) throw CompressError("Couldn't read the video: " + reason);
        file_ = std::move(*file);
        constexpr int kBufferSize = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (!buffer) throw std::bad_alloc();
        io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &InputFile::read, nullptr,
                                 &InputFile::seek);
        if (!io_) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        return io_;
    }

  private:
    static int read(void* opaque, std::uint8_t* buffer, int size) {
        auto* self = static_cast<InputFile*>(opaque);
        while (true) {
            ssize_t n = ::pread(self->file_.get(), buffer, static_cast<std::size_t>(size),
                                static_cast<off_t>(self->position_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(errno);
            if (n == 0) return AVERROR_EOF;
            self->position_ += n;
            return static_cast<int>(n);
        }
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<InputFile*>(opaque);
        auto length = [&] { return static_cast<std::int64_t>(self->file_.length().value_or(0)); };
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
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
        self->position_ = base + offset;
        return self->position_;
    }

    FileHandle file_;
    AVIOContext* io_ = nullptr;
    std::int64_t position_ = 0;
};

class Conversion {
  public:
    Conversion(std::string input, std::string output, std::int64_t kbps)
        : inputPath_(std::move(input)), outputPath_(std::move(output)), kbps_(kbps) {}

    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    ~Conversion() { stopThreads(); }

    void run() {
        openInput();
        // Writing over the source would delete the only copy of the video.
        std::error_code unknown;
        if (std::filesystem::equivalent(inputPath_, outputPath_, unknown) && !unknown) {
            throw CompressError("Couldn't read the video: the output file is the source itself");
        }
        // Nothing is written before the source is known to have a picture to compress.
        std::error_code ignored;
        std::filesystem::remove(outputPath_, ignored);
        openDecoders();
        openOutput();
        // x264's threads, made as the encoder opened, and the thread that feeds it keep
        // the priority the process was given; every other thread yields to them.
        threads_.emplace_back([this] {
            nameThread("gf-encode");
            guarded([this] { encodePictures(); });
        });
        yieldThreadPriority(kFeedingYield);
        threads_.emplace_back([this] {
            nameThread("gf-scale");
            guarded([this] { scalePictures(); });
        });
        if (audioIn_) {
            threads_.emplace_back([this] {
                nameThread("gf-sound");
                guarded([this] { encodeSound(); });
            });
        }
        guarded([this] { readAll(); });
        decoded_.finish();
        soundPackets_.finish();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
        if (failure_) std::rethrow_exception(failure_);
        // A video track whose every packet is damaged would otherwise give an empty file.
        if (picturesEncoded_ == 0) throw CompressError("Read failed: no picture could be decoded");
        checkWholeSource();
        check(av_write_trailer(output_.get()), "Finish failed: ");
        check(avio_closep(&output_->pb), "Finish failed: ");
    }

    // Whether a file may have been made at the output path.
    bool touchedOutput() const { return touchedOutput_; }

  private:
    // ---- reading --------------------------------------------------------------------

    void openInput() {
        AVFormatContext* context = avformat_alloc_context();
        if (!context) throw std::bad_alloc();
        context->pb = inputFile_.open(inputPath_);
        // On failure the context is freed and `context` set to null.
        check(avformat_open_input(&context, inputPath_.c_str(), nullptr, nullptr),
              "Couldn't read the video: ");
        input_.reset(context);
        check(avformat_find_stream_info(input_.get(), nullptr), "Couldn't read the video: ");
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            AVStream* stream = input_->streams[i];
            auto type = stream->codecpar->codec_type;
            // A cover picture is not a video track.
            if (type == AVMEDIA_TYPE_VIDEO &&
                !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                if (!videoIn_) videoIn_ = stream;
            } else if (type == AVMEDIA_TYPE_AUDIO && !audioIn_) {
                audioIn_ = stream;
            }
        }
        if (!videoIn_) fail("No video track");
        // Other tracks (more sound, subtitles, time codes) are never looked at.
        for (unsigned i = 0; i < input_->nb_streams; ++i) {
            AVStream* stream = input_->streams[i];
            if (stream != videoIn_ && stream != audioIn_) stream->discard = AVDISCARD_ALL;
        }

        if (input_->duration != AV_NOPTS_VALUE && input_->duration > 0) {
            duration_ = static_cast<double>(input_->duration) / AV_TIME_BASE;
        } else if (videoIn_->duration != AV_NOPTS_VALUE) {
            duration_ = static_cast<double>(videoIn_->duration) * av_q2d(videoIn_->time_base);
        }
        if (input_->start_time != AV_NOPTS_VALUE) {
            startSeconds_ = static_cast<double>(input_->start_time) / AV_TIME_BASE;
        }
        size_ = fitSize(videoIn_->codecpar->width, videoIn_->codecpar->height);
        if (size_.width == 0) fail("Couldn't read the video: the video track has no picture size");
        scaler_.emplace(
            size_, scalerThreads(videoIn_->codecpar->width, videoIn_->codecpar->height, cores()));
        frameRate_ = nominalFrameRate(videoIn_);
        rotation_ = av::displayMatrix(videoIn_);
    }

    av::Codec openDecoder(AVStream* stream) {
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) {
            fail(std::string("Reader failed: no decoder for ") +
                 avcodec_get_name(stream->codecpar->codec_id));
        }
        av::Codec decoder(avcodec_alloc_context3(codec));
        if (!decoder) throw std::bad_alloc();
        check(avcodec_parameters_to_context(decoder.get(), stream->codecpar), "Reader failed: ");
        decoder->pkt_timebase = stream->time_base;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            decoder->thread_count =
                decoderThreads(stream->codecpar->width, stream->codecpar->height, cores());
        }
        check(avcodec_open2(decoder.get(), codec, nullptr), "Reader failed: ");
        return decoder;
    }

    void openDecoders() {
        // The video decoder's frame threads start as it opens and take the opening
        // thread's priority, so it is opened on a thread that has yielded already.
        std::exception_ptr error;
        std::thread([&] {
            try {
                nameThread("gf-decode");
                yieldThreadPriority(kFeedingYield);
                videoDecoder_ = openDecoder(videoIn_);
            } catch (...) {
                error = std::current_exception();
            }
        }).join();
        if (error) std::rethrow_exception(error);
        if (audioIn_) audioDecoder_ = openDecoder(audioIn_);
    }

    void readAll() {
        av::Packet packet = av::newPacket();
        av::Frame frame = av::newFrame();
        while (true) {
            int rc = av_read_frame(input_.get(), packet.get());
            if (rc == AVERROR_EOF) break;
            check(rc, "Read failed: ");
            if (packet->stream_index == videoIn_->index) {
                decode(videoDecoder_.get(), packet.get(), frame.get(), &Conversion::takePicture);
                av_packet_unref(packet.get());
            } else if (audioIn_ && packet->stream_index == audioIn_->index) {
                if (!soundPackets_.push(std::exchange(packet, av::newPacket()))) return;
            } else {
                av_packet_unref(packet.get());
            }
            if (stopped_) return;
        }
        // Drain the decoder: frame-threaded and reordering decoders still hold the last
        // pictures of the file, and dropping them would cut the end of the video.
        decode(videoDecoder_.get(), nullptr, frame.get(), &Conversion::takePicture);
    }

    // A copy cut short (from a card, a drive, or truncated while it is read) keeps an index
    // that states the whole length, and its data simply ends: the demuxer takes that for
    // the normal end. The last picture's end, against the video track's stated length (the
    // container's when the track states none), tells the two apart. A length the demuxer
    // only estimated from the bit rate promises nothing.
    void checkWholeSource() const {
        if (!lastPicturePts_ || input_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return;
        const double base = av_q2d(videoIn_->time_base);
        const double start = videoIn_->start_time != AV_NOPTS_VALUE
                                 ? static_cast<double>(videoIn_->start_time) * base
                                 : startSeconds_;
        const double endsAt = static_cast<double>(*lastPicturePts_ + pictureStep()) * base - start;
        const double length = videoIn_->duration != AV_NOPTS_VALUE && videoIn_->duration > 0
                                  ? static_cast<double>(videoIn_->duration) * base
                                  : duration_;
        if (auto message = incompleteVideo(endsAt, length)) throw CompressError(*message);
    }

    // Runs one stage; its failure stops every stage, and the first one is reported.
    template <typename Stage>
    void guarded(Stage stage) {
        try {
            stage();
        } catch (...) {
            std::lock_guard lock(failureMutex_);
            if (!failure_) failure_ = std::current_exception();
            stopped_ = true;
            decoded_.stop();
            pictures_.stop();
            soundPackets_.stop();
        }
    }

    void stopThreads() {
        stopped_ = true;
        decoded_.stop();
        pictures_.stop();
        soundPackets_.stop();
        for (auto& thread : threads_) {
            if (thread.joinable()) thread.join();
        }
    }

    void decode(AVCodecContext* decoder, const AVPacket* packet, AVFrame* frame,
                void (Conversion::*take)(AVFrame*)) {
        int rc = avcodec_send_packet(decoder, packet);
        // A damaged packet costs its picture or sound, not the whole file.
        if (rc == AVERROR_INVALIDDATA) return;
        if (rc < 0 && rc != AVERROR_EOF) check(rc, "Read failed: ");
        while (true) {
            rc = avcodec_receive_frame(decoder, frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            if (rc == AVERROR_INVALIDDATA) continue;
            check(rc, "Read failed: ");
            (this->*take)(frame);
            av_frame_unref(frame);
            if (stopped_) return;
        }
    }

    // ---- video ----------------------------------------------------------------------

    void takePicture(AVFrame* frame) {
        // Carry the source's presentation times; the encoder needs them strictly rising.
        std::int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        if (pts == AV_NOPTS_VALUE || (lastPicturePts_ && pts <= *lastPicturePts_)) {
            pts = lastPicturePts_ ? *lastPicturePts_ + pictureStep() : 0;
        }
        lastPicturePts_ = pts;
        frame->pts = pts;
        av::Frame decoded = av::newFrame();
        av_frame_move_ref(decoded.get(), frame);
        if (!decoded_.push(std::move(decoded))) stopped_ = true;
    }

    // The scaler thread: decoded pictures in, pictures of the output size out.
    void scalePictures() {
        while (auto decoded = decoded_.pop()) {
            if (!pictures_.push(fitPicture(decoded->get()))) return;
        }
        pictures_.finish();
    }

    av::Frame fitPicture(AVFrame* frame) {
        av::Frame picture = av::newFrame();
        if (frame->width == size_.width && frame->height == size_.height &&
            frame->format == AV_PIX_FMT_YUV420P) {
            check(av_frame_ref(picture.get(), frame), "Read failed: ");
        } else {
            check(scaler_->scale(frame, picture.get()), "Read failed: ");
        }
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        return picture;
    }

    std::int64_t pictureStep() const {
        std::int64_t step = av_rescale_q(1, av_inv_q(frameRate_), videoIn_->time_base);
        return step > 0 ? step : 1;
    }

    // The encoder thread: pictures in, packets out, then the encoder drained.
    void encodePictures() {
        av::Packet packet = av::newPacket();
        while (auto picture = pictures_.pop()) {
            reportProgress((*picture)->pts);
            check(avcodec_send_frame(videoEncoder_.get(), picture->get()), "Write failed: ");
            ++picturesEncoded_;
            picture->reset();
            receivePackets(videoEncoder_.get(), videoOut_, packet.get());
        }
        if (stopped_) return;
        check(avcodec_send_frame(videoEncoder_.get(), nullptr), "Write failed: ");
        receivePackets(videoEncoder_.get(), videoOut_, packet.get());
    }

    void reportProgress(std::int64_t pts) {
        double seconds = static_cast<double>(pts) * av_q2d(videoIn_->time_base) - startSeconds_;
        int percent = progressPercent(seconds, duration_);
        if (lastPercent_ < 0) printPercent(0);
        if (percent > lastPercent_) printPercent(percent);
    }

    void printPercent(int percent) {
        lastPercent_ = percent;
        std::printf("%d%%\n", percent);
        std::fflush(stdout);
    }

    // ---- audio ----------------------------------------------------------------------

    // The sound thread: packets in, decoded, resampled and encoded, all drained at the end.
    void encodeSound() {
        av::Frame frame = av::newFrame();
        while (auto packet = soundPackets_.pop()) {
            decode(audioDecoder_.get(), packet->get(), frame.get(), &Conversion::takeSound);
            if (stopped_) return;
        }
        if (stopped_) return;
        decode(audioDecoder_.get(), nullptr, frame.get(), &Conversion::takeSound);
        finishAudio();
    }

    void takeSound(AVFrame* frame) {
        // A stream may change its sound's form part way (broadcast recordings do); the
        // resampler is set up for each form, keeping what it holds of the last one.
        if (!resampler_ || frame->format != soundFormat_ || frame->sample_rate != soundRate_ ||
            frame->ch_layout.nb_channels != soundChannels_) {
            if (resampler_) resample(nullptr, 0);
            openResampler(frame);
        }
        if (!nextSoundPts_) {
            std::int64_t pts = frame->best_effort_timestamp;
            nextSoundPts_ = pts == AV_NOPTS_VALUE
                                ? 0
                                : av_rescale_q(pts, audioIn_->time_base, AVRational{1, kAudioRate});
            // The last AAC packet of a source carries padding that its container trims
            // away; without this end the sound would run up to a frame past the source.
            // Only a duration the container states is trusted; an estimate could cut real sound.
            if (audioIn_->duration != AV_NOPTS_VALUE && audioIn_->duration > 0 &&
                input_->duration_estimation_method == AVFMT_DURATION_FROM_STREAM) {
                std::int64_t start =
                    audioIn_->start_time != AV_NOPTS_VALUE ? audioIn_->start_time : 0;
                soundEnd_ = av_rescale_q(start + audioIn_->duration, audioIn_->time_base,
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
    int placeSound(const AVFrame* frame) {
        const std::int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE || frame->sample_rate <= 0) return 0;
        const std::int64_t wanted =
            av_rescale_q(pts, audioIn_->time_base, AVRational{1, kAudioRate});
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
    void addSilence(const AVFrame* form, std::int64_t count) {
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

    void openResampler(const AVFrame* frame) {
        AVChannelLayout inLayout = av::channelLayout(frame->ch_layout);
        SwrContext* context = nullptr;
        int rc = swr_alloc_set_opts2(
            &context, &audioEncoder_->ch_layout, audioEncoder_->sample_fmt, kAudioRate, &inLayout,
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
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
    void resample(uint8_t** data, int count) {
        int room = swr_get_out_samples(resampler_.get(), count);
        check(room, "Read failed: ");
        if (room == 0) return;
        if (!soundBuffer_ || soundBuffer_->nb_samples < room) {
            soundBuffer_ = av::newFrame();
            soundBuffer_->nb_samples = room;
            soundBuffer_->format = audioEncoder_->sample_fmt;
            check(av_channel_layout_copy(&soundBuffer_->ch_layout, &audioEncoder_->ch_layout),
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
    void encodeWholeFrames(bool last) {
        const int frameSize = audioEncoder_->frame_size;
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
            sound->format = audioEncoder_->sample_fmt;
            sound->sample_rate = kAudioRate;
            check(av_channel_layout_copy(&sound->ch_layout, &audioEncoder_->ch_layout),
                  "Write failed: ");
            check(av_frame_get_buffer(sound.get(), 0), "Write failed: ");
            if (av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(sound->data), count) <
                count) {
                fail("Read failed: the sound could not be buffered");
            }
            sound->pts = *nextSoundPts_;
            *nextSoundPts_ += count;
            check(avcodec_send_frame(audioEncoder_.get(), sound.get()), "Write failed: ");
            receivePackets(audioEncoder_.get(), audioOut_, packet.get());
        }
    }

    void finishAudio() {
        if (!audioEncoder_) return;
        if (resampler_) {
            resample(nullptr, 0);  // the resampler's own delay
            encodeWholeFrames(true);
        }
        av::Packet packet = av::newPacket();
        check(avcodec_send_frame(audioEncoder_.get(), nullptr), "Write failed: ");
        receivePackets(audioEncoder_.get(), audioOut_, packet.get());
    }

    // ---- writing --------------------------------------------------------------------

    void openOutput() {
        if (kbps_ < 1 || kbps_ > kMaxKbps) {
            fail("Writer failed: the video bit rate must be from 1 to " + std::to_string(kMaxKbps) +
                 " kbit/s");
        }
        AVFormatContext* context = nullptr;
        check(avformat_alloc_output_context2(&context, nullptr, "mp4", outputPath_.c_str()),
              kCannotWrite);
        output_.reset(context);
        openVideoEncoder();
        if (audioIn_) openAudioEncoder();

        touchedOutput_ = true;
        check(avio_open(&output_->pb, outputPath_.c_str(), AVIO_FLAG_WRITE), kCannotWrite);
        av::Options options;
        options.set("movflags", "+faststart");
        check(avformat_write_header(output_.get(), options.get()), "Writer failed: ");
    }

    void openVideoEncoder() {
        const PictureEncoding encoding =
            pictureEncoding(input_.get(), videoIn_, videoDecoder_.get(), kbps_,
                            (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0);
        // x264 starts its threads as it opens, so a thread of their name opens it; it has
        // the process's priority, as nothing has yielded yet.
        int rc = 0;
        std::exception_ptr error;
        std::thread([&] {
            try {
                nameThread("gf-x264");
                rc = openPictureEncoder(encoding, videoEncoder_);
            } catch (...) {
                error = std::current_exception();
            }
        }).join();
        if (error) std::rethrow_exception(error);
        if (rc == AVERROR_ENCODER_NOT_FOUND) fail("Writer failed: this build has no H.264 encoder");
        check(rc, "Writer failed: ");
        AVCodecContext* e = videoEncoder_.get();

        videoOut_ = avformat_new_stream(output_.get(), nullptr);
        if (!videoOut_) throw std::bad_alloc();
        check(avcodec_parameters_from_context(videoOut_->codecpar, e), "Writer failed: ");
        videoOut_->time_base = e->time_base;
        videoOut_->avg_frame_rate = frameRate_;
        // The picture stays as stored; players turn it by the source's display matrix.
        if (rotation_) check(av::setDisplayMatrix(videoOut_, *rotation_), "Writer failed: ");
    }

    void openAudioEncoder() {
        const AVCodec* codec = avcodec_find_encoder_by_name("aac");
        if (!codec) fail("Writer failed: this build has no AAC encoder");
        audioEncoder_.reset(avcodec_alloc_context3(codec));
        if (!audioEncoder_) throw std::bad_alloc();
        AVCodecContext* e = audioEncoder_.get();
        e->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e->sample_rate = kAudioRate;
        e->bit_rate = kAudioBitRate;
        e->time_base = AVRational{1, kAudioRate};
        av_channel_layout_default(&e->ch_layout, 2);
        if (output_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(e, codec, nullptr), "Writer failed: ");

        audioOut_ = avformat_new_stream(output_.get(), nullptr);
        if (!audioOut_) throw std::bad_alloc();
        check(avcodec_parameters_from_context(audioOut_->codecpar, e), "Writer failed: ");
        audioOut_->time_base = e->time_base;

        fifo_.reset(av_audio_fifo_alloc(e->sample_fmt, e->ch_layout.nb_channels, e->frame_size));
        if (!fifo_) throw std::bad_alloc();
    }

    void receivePackets(AVCodecContext* encoder, AVStream* stream, AVPacket* packet) {
        while (true) {
            int rc = avcodec_receive_packet(encoder, packet);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
            check(rc, "Write failed: ");
            if (packet->duration <= 0 && encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
                packet->duration = av_rescale_q(1, av_inv_q(frameRate_), encoder->time_base);
            }
            av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
            packet->stream_index = stream->index;
            std::lock_guard lock(writerMutex_);
            rc = av_interleaved_write_frame(output_.get(), packet);
            check(rc, "Write failed: ");
        }
    }

    std::string inputPath_, outputPath_;
    std::int64_t kbps_;

    InputFile inputFile_;  // outlives input_, which reads through it
    av::Input input_;
    AVStream* videoIn_ = nullptr;
    AVStream* audioIn_ = nullptr;
    double duration_ = 0;
    double startSeconds_ = 0;
    PictureSize size_;
    AVRational frameRate_{25, 1};
    std::optional<std::vector<std::uint8_t>> rotation_;

    av::Codec videoDecoder_, audioDecoder_;
    std::optional<PictureScaler> scaler_;
    std::optional<std::int64_t> lastPicturePts_;

    av::Resampler resampler_;
    int soundFormat_ = -1, soundRate_ = 0, soundChannels_ = 0;
    av::Fifo fifo_;
    av::Frame soundBuffer_;
    std::optional<std::int64_t> nextSoundPts_;
    long picturesEncoded_ = 0;  // written by the encoder thread, read after it is joined
    std::optional<std::int64_t> soundEnd_;  // in output samples, when the source says

    av::Output output_;
    bool touchedOutput_ = false;
    av::Codec videoEncoder_, audioEncoder_;
    AVStream* videoOut_ = nullptr;
    AVStream* audioOut_ = nullptr;
    std::mutex writerMutex_;

    BoundedQueue<av::Frame> decoded_{kDecodedQueue};
    BoundedQueue<av::Frame> pictures_{kPictureQueue};
    BoundedQueue<av::Packet> soundPackets_{kSoundQueue};
    std::vector<std::thread> threads_;
    std::mutex failureMutex_;
    std::exception_ptr failure_;
    std::atomic<bool> stopped_{false};
    int lastPercent_ = -1;  // the encoder thread's alone
};

[[noreturn]] void failProcess(const std::string& message) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::exit(1);
}

}  // namespace

void compressMain(const std::string& input, const std::string& output, std::int64_t kbps) {
    // FFmpeg's own chatter would break the one-line error protocol on standard error.
    av_log_set_level(AV_LOG_QUIET);
    std::string message;
    auto conversion = std::make_unique<Conversion>(input, output, kbps);
    try {
        conversion->run();
    } catch (const CompressError& e) {
        message = e.what();
    } catch (const std::bad_alloc&) {
        message = "Write failed: out of memory";
    } catch (const std::exception& e) {
        message = std::string("Write failed: ") + e.what();
    }
    bool touched = conversion->touchedOutput();
    conversion.reset();  // joins the encoder thread and closes the file
    if (!message.empty() && touched) {
        // A half-written MP4 is of no use to anyone, and the parent never reads it.
        std::error_code ignored;
        std::filesystem::remove(output, ignored);
    }
    if (!message.empty()) failProcess(message);
    std::exit(0);
}

}  // namespace ferry
