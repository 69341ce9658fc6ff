// The compressor's picture scaler: decoded pictures to the output size in 4:2:0 video
// range, bicubic, in slices on several threads.
//
// On x86 processors with AVX2, FFmpeg's scaler does its horizontal pass with vector
// gathers. Those are fast on some processors and several times slower than the older SIMD
// path on others (Intel's microcode fix for gather data sampling slowed them on whole
// generations), and FFmpeg only knows to avoid them on a few old models. So the scaler
// times both paths on the first pictures, by the CPU time of its own thread, and keeps the
// faster one. Both give the same pixels; only the speed differs.
#pragma once

#include "compressor/ffmpeg.hpp"
#include "compressor/settings.hpp"

namespace ferry {

class PictureScaler {
  public:
    // `threads` for the slices, once the trial is over; at least 1.
    PictureScaler(PictureSize size, int threads);

    // Scales `from` into the empty frame `to`, giving it a picture from the scaler's pool,
    // and copies the frame's properties. The picture goes back to the pool when the last
    // reference to it is dropped, also after the scaler is gone. Returns 0 or an FFmpeg
    // error code; throws std::bad_alloc.
    int scale(const AVFrame* from, AVFrame* to);

    // Whether the two paths differ on this processor, so that there is a choice to make.
    static bool hasChoice();
    // Whether the trial is over (at once when there is no choice), and its outcome.
    bool decided() const { return decided_; }
    bool avoidsGathers() const { return decided_ && avoidGathers_; }

    // Pictures scaled in the trial, taking turns between the paths; each path counts by
    // its fastest picture, so the cold caches of the first do not decide it.
    static constexpr int kTrialPictures = 4;

  private:
    int makeScaler(av::Scaler& slot, const AVFrame* from, int threads, bool avoidGathers);
    int reshape(const AVFrame* from);
    int trialScale(const AVFrame* from, AVFrame* to);
    int givePicture(AVFrame* to);

    PictureSize size_;
    int threads_;
    int width_ = 0, height_ = 0, format_ = -1;
    av::Scaler scaler_;
    // Pictures of the output size, used again once the encoder has taken them in: a fresh
    // 1.4 MB picture for every frame keeps the allocator handing pages back to the system
    // and taking them again, each page fault zeroing a page that the scaler then overwrites.
    av::BufferPool pool_;
    // The trial: one single-threaded scaler for each path (so that all the work is on the
    // calling thread and its CPU clock sees it), and each path's fastest picture.
    av::Scaler trialScalers_[2];
    double best_[2] = {0, 0};
    int tried_ = 0;
    bool decided_;
    bool avoidGathers_ = false;
};

}  // namespace ferry
