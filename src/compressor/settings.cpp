/*
 * Plain arithmetic for output size, key-frame spacing, progress and thread counts; unusable input
 * gets a fallback value, not an error.
 */
#include "compressor/settings.hpp"

#include <algorithm>
#include <cmath>

namespace ferry {

PictureSize fitSize(int width, int height) {
    if (width < 1 || height < 1) return {};
    // The tighter side sets the scale: 1440 x 1080 takes 720/1080 and becomes 960 x 720.
    double scale = std::min({1280.0 / width, 720.0 / height, 1.0});
    // std::round takes halves away from zero, as the size rule wants.
    auto even = [scale](int side) { return 2 * static_cast<int>(std::round(side * scale / 2.0)); };
    // A thin picture could round to 0: 10000 x 1 scales by 0.128, height 0.
    return {std::max(2, even(width)), std::max(2, even(height))};
}

int keyFrameInterval(double framesPerSecond) {
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0) return 25;
    // Far above any real frame rate; keeps the cast defined.
    double whole = std::floor(std::min(framesPerSecond, 1.0e6));
    return std::max(25, static_cast<int>(whole));
}

int progressPercent(double seconds, double duration) {
    if (!std::isfinite(duration) || duration <= 0) return -1;
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    double percent = std::floor(seconds * 100.0 / duration);
    return static_cast<int>(std::min(percent, 100.0));
}

namespace {

int threadsPerPicture(double perFullHd, int least, int width, int height, int cores) {
    cores = std::max(cores, 1);
    double pictures = std::max(width, 1) * 1.0 * std::max(height, 1) / (1920.0 * 1080.0);
    // The 1e-9 keeps rounding error from adding a thread; 1280 x 720 at 8.0 wants 3.56, so 4.
    double wanted = std::ceil(perFullHd * std::min(pictures, 1.0e3) - 1e-9);
    // On one core `least` must drop too: std::clamp needs low <= high.
    return std::clamp(static_cast<int>(wanted), std::min(least, cores), cores);
}

}  // namespace

int decoderThreads(int width, int height, int cores) {
    return threadsPerPicture(8.0, 2, width, height, cores);
}

int scalerThreads(int width, int height, int cores) {
    return threadsPerPicture(4.0, 2, width, height, cores);
}

}  // namespace ferry
