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

// Threads for decoding a source picture of `width` x `height`, out of `cores`, and for
// scaling it. x264 sets the pace and, fed from memory, keeps only about two thirds of the
// cores busy; decoding and scaling fill the rest. Each decoder frame thread costs CPU of
// its own (a copy of the decoder's state, waits on the rows of the frames before it), so
// the decoder gets only as many as keep it ahead of the encoder: about three per
// 1920 x 1080 picture (at least two, at most every core). Three decoded the benchmark's
// 1080p sources 1.3 times as fast as the encoder encodes them on eight cores, at the CPU
// of one thread, where eight cost 7 to 12 % more. One scaler thread scales a 1080p
// picture in about half the encoder's time for one, so the scaler gets one thread per
// 1080p picture; each slice thread more only costs hand-overs.
int decoderThreads(int width, int height, int cores);
int scalerThreads(int width, int height, int cores);

}  // namespace ferry
