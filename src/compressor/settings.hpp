// The compressor's picture rules, kept apart from FFmpeg so that they can be checked on
// their own: the output size, the key-frame interval and the progress percentage.
#pragma once

#include <cstdint>

namespace ferry {

// The x264 preset, chosen by measurement: the fastest whose quality at 2 Mbit/s 720p on
// moving, detailed footage stays within 0.5 dB PSNR of x264's default, "medium" (the
// figures are in the README, under Compressor). The benchmark runs ffmpeg with it too.
inline constexpr const char* kX264Preset = "faster";

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// Fits a stored picture of `width` x `height` into 1280 x 720 without scaling it up, with
// even sides: each side is scaled by the same factor, halved, rounded to the nearest
// integer (halves away from zero) and doubled, so an odd side may grow by one pixel
// (641 x 361 gives 642 x 362). The size is the stored one, before any display rotation.
// Sides below 1 are not pictures; they give {0, 0}.
PictureSize fitSize(int width, int height);

// The largest key-frame interval in frames: the nominal frame rate cut to an integer, but
// at least 25 (29.97 gives 29, 50 gives 50, 24 gives 25). A rate that is not a positive
// finite number gives 25.
int keyFrameInterval(double framesPerSecond);

// The whole percentage that `seconds` of presentation time is of `duration`, cut to an
// integer and kept within 0 to 100; -1 when the duration is not a positive finite number,
// since then no percentage can be given.
int progressPercent(double seconds, double duration);

// Threads for decoding a source picture of `width` x `height`, out of `cores`. The
// encoder uses every core and sets the pace; the decoder runs beside it and has to keep
// up, also where the source is dearest to decode (a camera's first second, a burst of
// detail can take ten times the usual bits). Its CPU time hardly changes with the
// number of frame threads, but each holds a copy of the decoder's state and pictures,
// so it gets about eight threads per 1920 x 1080 picture (at least two, at most every
// core). Three (with one scaler thread) took 10 % less memory and at most 2 % less CPU,
// but the file came up to 5 % later (docs/performance.md). The scaler, on its own thread
// beside them, gets half as many for its slices, which are cheaper.
int decoderThreads(int width, int height, int cores);
int scalerThreads(int width, int height, int cores);

}  // namespace ferry
