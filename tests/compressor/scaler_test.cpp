// The picture scaler's trial of its two code paths: whatever it picks, every picture comes
// out as a plain bicubic scaler makes it, and the process's CPU flags are left as found.
#include "compressor/scaler.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixdesc.h>
}

namespace {

ferry::av::Frame noisePicture(int width, int height, int format, unsigned seed) {
    ferry::av::Frame frame = ferry::av::newFrame();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    std::mt19937 random(seed);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    for (int plane = 0; plane < 3; ++plane) {
        int h = plane == 0 ? height : AV_CEIL_RSHIFT(height, d->log2_chroma_h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < frame->linesize[plane]; ++x) {
                frame->data[plane][y * frame->linesize[plane] + x] =
                    static_cast<std::uint8_t>(random());
            }
        }
    }
    frame->pts = seed;
    return frame;
}

// What sws_scale makes of `from` with the default CPU flags.
ferry::av::Frame reference(const AVFrame* from, ferry::PictureSize size) {
    ferry::av::Scaler scaler(sws_getContext(
        from->width, from->height, static_cast<AVPixelFormat>(from->format), size.width,
        size.height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    EXPECT_TRUE(scaler);
    ferry::av::Frame to = ferry::av::newFrame();
    to->width = size.width;
    to->height = size.height;
    to->format = AV_PIX_FMT_YUV420P;
    EXPECT_EQ(av_frame_get_buffer(to.get(), 0), 0);
    EXPECT_GE(sws_scale_frame(scaler.get(), to.get(), from), 0);
    return to;
}

bool samePixels(const AVFrame* a, const AVFrame* b) {
    for (int plane = 0; plane < 3; ++plane) {
        int w = plane == 0 ? a->width : (a->width + 1) / 2;
        int h = plane == 0 ? a->height : (a->height + 1) / 2;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (a->data[plane][y * a->linesize[plane] + x] !=
                    b->data[plane][y * b->linesize[plane] + x]) {
                    return false;
                }
            }
        }
    }
    return true;
}

TEST(PictureScaler, EveryPictureIsTheBicubicOneThroughTheTrialAndAfter) {
    const int flagsBefore = av_get_cpu_flags();
    const ferry::PictureSize size{1280, 720};
    ferry::PictureScaler scaler(size, 4);
    EXPECT_EQ(scaler.decided(), !ferry::PictureScaler::hasChoice());
    // A change of shape part way starts the scaler again on the new pictures.
    struct Shape {
        int width, height, format;
    } shapes[] = {{1920, 1080, AV_PIX_FMT_YUV420P}, {1440, 1080, AV_PIX_FMT_YUVJ422P}};
    unsigned seed = 1;
    for (const auto& shape : shapes) {
        for (int i = 0; i < ferry::PictureScaler::kTrialPictures + 3; ++i, ++seed) {
            ferry::av::Frame from = noisePicture(shape.width, shape.height, shape.format, seed);
            ferry::av::Frame to = ferry::av::newFrame();
            ASSERT_EQ(scaler.scale(from.get(), to.get()), 0);
            ferry::av::Frame expected = reference(from.get(), size);
            EXPECT_EQ(to->width, 1280);
            EXPECT_EQ(to->height, 720);
            EXPECT_EQ(to->pts, from->pts);
            EXPECT_TRUE(samePixels(to.get(), expected.get()))
                << "picture " << i << " of " << shape.width << "x" << shape.height
                << (scaler.avoidsGathers() ? ", gathers avoided" : "");
            EXPECT_EQ(av_get_cpu_flags(), flagsBefore);
        }
        EXPECT_TRUE(scaler.decided());
    }
}

// The encoder's queue holds many pictures at once, and the last ones are still in it when
// the scaler is gone: pictures from the scaler's pool must be one each, of their own
// source, for as long as they are held. Odd sides give rows that are not a multiple of
// any vector width.
TEST(PictureScaler, PicturesHeldTogetherAreEachTheirOwnAndOutliveTheScaler) {
    struct Case {
        int width, height;
        ferry::PictureSize size;
    } cases[] = {{1920, 1080, {1280, 720}}, {641, 361, {642, 362}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        std::vector<ferry::av::Frame> sources, held;
        {
            ferry::PictureScaler scaler(c.size, 2);
            for (unsigned seed = 1; seed <= 20; ++seed) {
                sources.push_back(noisePicture(c.width, c.height, AV_PIX_FMT_YUV420P, seed));
                ferry::av::Frame to = ferry::av::newFrame();
                ASSERT_EQ(scaler.scale(sources.back().get(), to.get()), 0);
                // Every fourth is let go at once, so that the pool has some to give again.
                if (seed % 4 != 0) held.push_back(std::move(to));
            }
        }
        std::size_t k = 0;
        for (unsigned seed = 1; seed <= 20; ++seed) {
            if (seed % 4 == 0) continue;
            const AVFrame* picture = held[k++].get();
            ferry::av::Frame expected = reference(sources[seed - 1].get(), c.size);
            EXPECT_EQ(picture->pts, seed);
            EXPECT_TRUE(samePixels(picture, expected.get())) << "picture " << seed;
        }
    }
}

}  // namespace
