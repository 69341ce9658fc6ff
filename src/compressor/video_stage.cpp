/*
 * Moves pictures from packets to the encoded track through two bounded queues. decode() turns
 * packets into frames with strictly rising times and fills the first queue, scalePictures()
 * empties it into the second, and encodePictures() empties that into the writer. The decoder must
 * be opened before the encoder, whose settings are read partly from it. Finishing a queue lets its
 * reader use up what is left, while stopping abandons it, and the shared stopped_ flag tells the
 * encoder's side which of the two happened.
 */
#include "compressor/video_stage.hpp"

#include <cstdio>
#include <exception>
#include <thread>

#include "compressor/picture_encoder.hpp"
#include "compressor/protocol.hpp"
#include "compressor/settings.hpp"
#include "compressor/stage.hpp"
#include "platform/process.hpp"

namespace ferry {

VideoStage::VideoStage(const Source& source, std::atomic<bool>& stopped)
    : source_(source),
      stopped_(stopped),
      scaler_(source.size(), scalerThreads(source.video()->codecpar->width,
                                           source.video()->codecpar->height, cores())) {}

// Opens on a short-lived thread, joined before going on, so decoder_ is ready on return. An
// exception leaving a std::thread would end the process, so it is carried over and thrown again
// here.
void VideoStage::openDecoder() {
    std::exception_ptr error;
    std::thread([&] {
        try {
            nameThread("gf-decode");
            yieldThreadPriority(kFeedingYield);
            decoder_ = ferry::openDecoder(source_.video());
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error) std::rethrow_exception(error);
    decodedFrame_ = av::newFrame();
}

void VideoStage::openEncoder(Mp4Writer& writer, std::int64_t kbps) {
    const PictureEncoding encoding = pictureEncoding(source_.input(), source_.video(),
                                                     decoder_.get(), kbps, writer.globalHeader());
    // x264 starts its threads as it opens, so a thread of their name opens it; it has
    // the process's priority, as nothing has yielded yet.
    int rc = 0;
    std::exception_ptr error;
    std::thread([&] {
        try {
            nameThread("gf-x264");
            rc = openPictureEncoder(encoding, encoder_);
        } catch (...) {
            error = std::current_exception();
        }
    }).join();
    if (error) std::rethrow_exception(error);
    // Told apart before check(), which would give only FFmpeg's general text for the code.
    if (rc == AVERROR_ENCODER_NOT_FOUND) fail("Writer failed: this build has no H.264 encoder");
    check(rc, "Writer failed: ");

    track_ = writer.addTrack(encoder_.get());
    track_->avg_frame_rate = source_.frameRate();
    // The picture stays as stored; players turn it by the source's display matrix.
    if (source_.rotation()) {
        check(av::setDisplayMatrix(track_, *source_.rotation()), "Writer failed: ");
    }
}

void VideoStage::decode(const AVPacket* packet) {
    ferry::decode(decoder_.get(), packet, decodedFrame_.get(), stopped_,
                  [this](AVFrame* frame) { takePicture(frame); });
}

// Replaces a time that is missing or not later than the last one by the last plus one step: at 25
// pictures a second in milliseconds, 990 after 1000 becomes 1040. A first picture without a time
// gets 0.
void VideoStage::takePicture(AVFrame* frame) {
    // Carry the source's presentation times; the encoder needs them strictly rising.
    std::int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = frame->pts;
    if (pts == AV_NOPTS_VALUE || (lastPicturePts_ && pts <= *lastPicturePts_)) {
        pts = lastPicturePts_ ? *lastPicturePts_ + pictureStep() : 0;
    }
    lastPicturePts_ = pts;
    frame->pts = pts;
    av::Frame decoded = av::newFrame();
    // Moves the reference out, leaving `frame` blank for the decoder to fill again while the queue
    // owns the picture.
    av_frame_move_ref(decoded.get(), frame);
    if (!decoded_.push(std::move(decoded))) stopped_ = true;
}

void VideoStage::scalePictures() {
    while (auto decoded = decoded_.pop()) {
        // A refused push means the queue was stopped, so there is nobody left to tell that the
        // pictures are finished.
        if (!pictures_.push(fitPicture(decoded->get()))) return;
    }
    pictures_.finish();
}

av::Frame VideoStage::fitPicture(AVFrame* frame) {
    av::Frame picture = av::newFrame();
    const PictureSize size = source_.size();
    if (frame->width == size.width && frame->height == size.height &&
        frame->format == AV_PIX_FMT_YUV420P) {
        // Already the right size and format: shares the decoder's buffer instead of copying it.
        check(av_frame_ref(picture.get(), frame), "Read failed: ");
    } else {
        check(scaler_.scale(frame, picture.get()), "Read failed: ");
    }
    // Clears the source's own I, P or B mark, which the encoder could otherwise take as an order
    // for this picture's type.
    picture->pict_type = AV_PICTURE_TYPE_NONE;
    return picture;
}

// One picture's length in the video track's time base: 3600 at 25 a second in 1/90000. A time base
// too coarse to hold it rounds to 0, and the 1 used then keeps the times rising.
std::int64_t VideoStage::pictureStep() const {
    std::int64_t step = av_rescale_q(1, av_inv_q(source_.frameRate()), source_.video()->time_base);
    return step > 0 ? step : 1;
}

std::optional<std::int64_t> VideoStage::pictureEnd() const {
    if (!lastPicturePts_) return std::nullopt;
    return *lastPicturePts_ + pictureStep();
}

void VideoStage::encodePictures(Mp4Writer& writer) {
    // x264's last packets may come without a duration; the writer needs one.
    const std::int64_t duration =
        av_rescale_q(1, av_inv_q(source_.frameRate()), encoder_->time_base);
    av::Packet packet = av::newPacket();
    while (auto picture = pictures_.pop()) {
        reportProgress((*picture)->pts);
        check(avcodec_send_frame(encoder_.get(), picture->get()), "Write failed: ");
        ++picturesEncoded_;
        picture->reset();
        writer.drain(encoder_.get(), track_, packet.get(), duration);
    }
    // An abandoned conversion skips the draining below; the null frame there makes the encoder
    // give out the pictures it still holds back.
    if (stopped_) return;
    check(avcodec_send_frame(encoder_.get(), nullptr), "Write failed: ");
    writer.drain(encoder_.get(), track_, packet.get(), duration);
}

void VideoStage::reportProgress(std::int64_t pts) {
    double seconds =
        static_cast<double>(pts) * av_q2d(source_.video()->time_base) - source_.startSeconds();
    int percent = progressPercent(seconds, source_.duration());
    // The first call prints 0, which also moves lastPercent_ off -1, so a first percentage of 0 is
    // not printed twice. Later lines only ever rise.
    if (lastPercent_ < 0) printPercent(0);
    if (percent > lastPercent_) printPercent(percent);
}

void VideoStage::printPercent(int percent) {
    lastPercent_ = percent;
    std::fputs(progressLine(percent).c_str(), stdout);
    // Standard output is buffered in blocks when it is a pipe, so without the flush the lines
    // would arrive late.
    std::fflush(stdout);
}

// Leaves stopped_ alone: set that flag first, or encodePictures may see its queue end and drain
// the encoder as after a normal end.
void VideoStage::stop() {
    decoded_.stop();
    pictures_.stop();
}

}  // namespace ferry
