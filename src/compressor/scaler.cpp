#include "compressor/scaler.hpp"

#include <time.h>

#include <algorithm>
#include <new>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "compressor/picture_encoder.hpp"

namespace ferry {
namespace {

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

PictureScaler::PictureScaler(PictureSize size, int threads)
    : size_(size), threads_(std::max(threads, 1)), decided_(!hasChoice()) {}

bool PictureScaler::hasChoice() {
    int flags = av_get_cpu_flags();
    return (flags & AV_CPU_FLAG_AVX2) && !(flags & AV_CPU_FLAG_SLOW_GATHER);
}

int PictureScaler::makeScaler(av::Scaler& slot, const AVFrame* from, int threads,
                              bool avoidGathers) {
    slot.reset(sws_alloc_context());
    if (!slot) throw std::bad_alloc();
    SwsContext* s = slot.get();
    av_opt_set_int(s, "srcw", from->width, 0);
    av_opt_set_int(s, "srch", from->height, 0);
    av_opt_set_int(s, "src_format", from->format, 0);
    av_opt_set_int(s, "dstw", size_.width, 0);
    av_opt_set_int(s, "dsth", size_.height, 0);
    av_opt_set_int(s, "dst_format", kEncoderPixelFormat, 0);
    av_opt_set_int(s, "sws_flags", SWS_BICUBIC, 0);
    av_opt_set_int(s, "threads", threads, 0);
    // The scaler picks its code at initialisation from the process's CPU flags. Other
    // threads may read the flags meanwhile; the one added bit only turns gathers off for
    // them too, which changes no result.
    int flags = av_get_cpu_flags();
    if (avoidGathers) av_force_cpu_flags(flags | AV_CPU_FLAG_SLOW_GATHER);
    int rc = sws_init_context(s, nullptr, nullptr);
    if (avoidGathers) av_force_cpu_flags(flags);
    if (rc < 0) slot.reset();
    return rc;
}

int PictureScaler::reshape(const AVFrame* from) {
    width_ = from->width;
    height_ = from->height;
    format_ = from->format;
    scaler_.reset();
    trialScalers_[0].reset();
    trialScalers_[1].reset();
    // The choice, once made, holds for every shape: it is about the processor.
    if (decided_) return makeScaler(scaler_, from, threads_, avoidGathers_);
    tried_ = 0;
    for (int path = 0; path < 2; ++path) {
        if (int rc = makeScaler(trialScalers_[path], from, 1, path == 1); rc < 0) return rc;
    }
    return 0;
}

int PictureScaler::trialScale(const AVFrame* from, AVFrame* to) {
    int path = tried_ % 2;
    double start = threadSeconds();
    int rc = sws_scale_frame(trialScalers_[path].get(), to, from);
    if (rc < 0) return rc;
    double spent = threadSeconds() - start;
    best_[path] = tried_ < 2 ? spent : std::min(best_[path], spent);
    if (++tried_ < kTrialPictures) return rc;
    decided_ = true;
    avoidGathers_ = best_[1] < best_[0];
    trialScalers_[0].reset();
    trialScalers_[1].reset();
    rc = makeScaler(scaler_, from, threads_, avoidGathers_);
    if (rc < 0) width_ = 0;  // made again for the next picture
    return rc;
}

int PictureScaler::givePicture(AVFrame* to) {
    // Rows aligned for the widest vector code, and room behind the last one for vector
    // loads that run past its end, as av_frame_get_buffer leaves.
    constexpr int kAlign = 64;
    const int bytes =
        av_image_get_buffer_size(kEncoderPixelFormat, size_.width, size_.height, kAlign);
    if (bytes < 0) return bytes;
    if (!pool_) {
        pool_.reset(av_buffer_pool_init(static_cast<std::size_t>(bytes) + kAlign, nullptr));
        if (!pool_) throw std::bad_alloc();
    }
    to->buf[0] = av_buffer_pool_get(pool_.get());
    if (!to->buf[0]) throw std::bad_alloc();
    to->width = size_.width;
    to->height = size_.height;
    to->format = kEncoderPixelFormat;
    int rc = av_image_fill_arrays(to->data, to->linesize, to->buf[0]->data, kEncoderPixelFormat,
                                  size_.width, size_.height, kAlign);
    to->extended_data = to->data;
    return rc < 0 ? rc : 0;
}

int PictureScaler::scale(const AVFrame* from, AVFrame* to) {
    if (width_ != from->width || height_ != from->height || format_ != from->format) {
        if (int rc = reshape(from); rc < 0) {
            width_ = 0;  // made again for the next picture
            return rc;
        }
    }
    if (int rc = givePicture(to); rc < 0) return rc;
    int rc = decided_ ? sws_scale_frame(scaler_.get(), to, from) : trialScale(from, to);
    if (rc < 0) return rc;
    return av_frame_copy_props(to, from);
}

}  // namespace ferry
