// The compressor child process, run as the pipeline runs it ("--compress in out kbps") on
// short clips made with the ffmpeg command line and checked with ffprobe.
#include "compressor/compressor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "compressor/ffmpeg.hpp"
#include "compressor/picture_encoder.hpp"
#include "compressor/settings.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using ferry::test::RunResult;
using ferry::test::TempDir;
using nlohmann::json;

// Runs ffmpeg with `args`, failing the test with its error output when it fails.
void ffmpeg(std::vector<std::string> args) {
    // These go in front of the caller's arguments because they are global options. -y matters
    // most: without it ffmpeg would ask before replacing a clip that a loop has already made under
    // the same name.
    args.insert(args.begin(), {"-hide_banner", "-loglevel", "error", "-y"});
    RunResult r = ferry::test::run("ffmpeg", args);
    // A failed ASSERT returns from this helper only, so the calling test carries on and may fail
    // again on the clip it lacks. The first failure in the log is the one to read.
    ASSERT_EQ(r.status, 0) << r.err;
}

// `extra` adds options such as -count_packets ahead of the file name. The status is checked with
// EXPECT because ASSERT cannot be used in a function that returns a value; if ffprobe printed no
// JSON, the parse then throws and ends the test.
json probe(const fs::path& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"-v", "error", "-of", "json", "-show_format", "-show_streams"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file.string());
    RunResult r = ferry::test::run("ffprobe", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return json::parse(r.out);
}

// Gives the first stream of that type, or a null value when there is none, which the tests check
// with is_null(). Calling value() on that null throws instead of giving the default, so a test
// that reads fields of an absent stream ends with an exception.
json streamOf(const json& info, const std::string& type) {
    for (const auto& s : info["streams"]) {
        if (s.value("codec_type", "") == type) return s;
    }
    return json();
}

// The default of 2000 kbit/s has to stay equal to the rate that referenceEncode passes to
// pictureEncoding, or the packet comparison of the two streams fails.
RunResult compress(const fs::path& in, const fs::path& out, const std::string& kbps = "2000") {
    return ferry::test::run(ferry::test::programPath(),
                            {"--compress", in.string(), out.string(), kbps});
}

// The encoder's settings as x264 writes them into the stream, e.g. "keyint=25".
std::string x264Option(const fs::path& file, const std::string& name) {
    // The settings are plain text inside the video data, so the whole file is searched as bytes
    // and no demuxing is needed.
    std::string data = ferry::test::readFile(file);
    std::smatch m;
    // The space before the name and the "=" after it make the match a whole option name: "keyint"
    // cannot match the start of a longer name, nor the end of one.
    std::regex option(" " + name + "=([^ ]+)");
    // An absent option gives an empty string, which differs from a stated value such as "0";
    // callers that test for inequality have to rule out both.
    if (!std::regex_search(data, m, option)) return "";
    return m[1];
}

// Gives the first track of an MP4 the display matrix a phone writes for a portrait
// recording (a quarter turn), as the track header's matrix; ffmpeg 5.1 cannot set one.
void turnQuarter(const fs::path& file) {
    // The search stops at the first "tkhd" in the file and gives the place of the box's type, not
    // of the size field before it. The offsets below count from there.
    std::string data = ferry::test::readFile(file);
    std::size_t tkhd = data.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    // Version 1 headers hold the two times and the duration in 8 bytes each instead of 4, which
    // would put the matrix 12 bytes further on and make the fixed offset below overwrite other
    // fields.
    ASSERT_EQ(data[tkhd + 4], 0) << "version 0 track header";
    // type, version and flags, two times, track id, reserved, duration, reserved,
    // layer, group, volume, reserved: the matrix follows.
    std::size_t matrix = tkhd + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 8 + 2 + 2 + 2 + 2;
    const unsigned char quarter[36] = {0,    0,    0, 0, 0, 1, 0, 0, 0,    0, 0, 0,
                                       0xff, 0xff, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0,
                                       0,    0,    0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0};
    // Exactly 36 bytes replace 36, so box sizes and the media offsets stored in the index stay
    // right and nothing else in the file needs changing.
    data.replace(matrix, 36, reinterpret_cast<const char*>(quarter), 36);
    ferry::test::writeFile(file, data);
}

TEST(CompressSettings, FitsInto720pWithEvenSidesAndNeverScalesUp) {
    // Both limits hold at once and the sides keep their ratio: 1440x1080 is scaled by 720/1080 to
    // 960x720. 1080x1920 is scaled by 720/1920, which gives a width of 405, and that becomes 406
    // to be even. Evening out is the one way a side may grow, as 641x361 to 642x362 and 1x1 to 2x2
    // show. A zero or negative side gives 0x0.
    struct Case {
        int w, h, outW, outH;
    } cases[] = {
        {1920, 1080, 1280, 720},
        {1440, 1080, 960, 720},
        {640, 360, 640, 360},
        {641, 361, 642, 362},
        {3840, 2160, 1280, 720},
        {1080, 1920, 406, 720},
        {1280, 1024, 900, 720},
        {2, 2, 2, 2},
        {1, 1, 2, 2},
        {0, 720, 0, 0},
        {1280, -4, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ferry::fitSize(c.w, c.h), (ferry::PictureSize{c.outW, c.outH}))
            << c.w << "x" << c.h;
    }
}

TEST(CompressSettings, KeyFramesAtMostTheWholeFrameRateButAtLeast25Apart) {
    // The rate is cut, not rounded: 30000/1001 is 29.97 and gives 29, 59.94 gives 59. 24 is raised
    // to the minimum of 25, and a rate that is zero, negative, infinite or not a number falls back
    // to the same 25.
    struct Case {
        double fps;
        int interval;
    } cases[] = {
        {30000.0 / 1001, 29}, {50, 50}, {24, 25},  {25, 25},  {59.94, 59},
        {120, 120},           {0, 25},  {-30, 25}, {NAN, 25}, {INFINITY, 25},
    };
    for (const auto& c : cases) EXPECT_EQ(ferry::keyFrameInterval(c.fps), c.interval) << c.fps;
}

TEST(CompressSettings, ProgressIsCutAndKeptInRange) {
    EXPECT_EQ(ferry::progressPercent(0, 10), 0);
    EXPECT_EQ(ferry::progressPercent(0.099, 10), 0);
    EXPECT_EQ(ferry::progressPercent(4.2, 10), 42);
    // Cutting instead of rounding keeps 100 from showing early: 9.999 of 10 s is 99.99 percent and
    // reads 99. Times outside the clip are held to 0 and 100.
    EXPECT_EQ(ferry::progressPercent(9.999, 10), 99);
    EXPECT_EQ(ferry::progressPercent(12, 10), 100);
    EXPECT_EQ(ferry::progressPercent(-1, 10), 0);
    // With a length of zero or not a number there is no percentage to give, and -1 says so; it
    // lies outside 0 to 100, so it cannot be mistaken for progress.
    EXPECT_EQ(ferry::progressPercent(1, 0), -1);
    EXPECT_EQ(ferry::progressPercent(1, NAN), -1);
}

TEST(CompressSettings, DecoderAndScalerThreadsGrowWithThePicture) {
    // The core count caps both numbers: 1920x1080 gets 8 and 4 threads on 16 cores, 4 and 4 on
    // four cores, 1 and 1 on one. Small or unknown sizes such as 160x90 and 0x0 still get 2 of
    // each when the cores allow it.
    struct Case {
        int width, height, cores, decoder, scaler;
    } cases[] = {
        {1920, 1080, 16, 8, 4},   {1280, 720, 16, 4, 2}, {3840, 2160, 16, 16, 16},
        {7680, 4320, 16, 16, 16}, {1920, 1080, 4, 4, 4}, {1920, 1080, 2, 2, 2},
        {1920, 1080, 1, 1, 1},    {0, 0, 8, 2, 2},       {160, 90, 16, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " on " +
                     std::to_string(c.cores));
        EXPECT_EQ(ferry::decoderThreads(c.width, c.height, c.cores), c.decoder);
        EXPECT_EQ(ferry::scalerThreads(c.width, c.height, c.cores), c.scaler);
    }
}

TEST(Compressor, PictureIsFittedInHighProfile) {
    struct Case {
        int w, h, outW, outH;
    } cases[] = {{1920, 1080, 1280, 720},
                 {1440, 1080, 960, 720},
                 {640, 360, 640, 360},
                 {641, 361, 642, 362}};
    TempDir dir;
    for (const auto& c : cases) {
        std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        fs::path in = dir / (size + ".mkv"), out = dir / (size + ".mp4");
        // FFV1 in 4:4:4 keeps odd sides, which 4:2:0 pictures cannot have.
        ffmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=0.4", "-c:v",
                "ffv1", "-pix_fmt", "yuv444p", in.string()});
        // The source is checked first: had ffmpeg evened out 641x361 while making the clip, the
        // odd case would pass without testing anything.
        json source = streamOf(probe(in), "video");
        ASSERT_EQ(source.value("width", 0), c.w);
        ASSERT_EQ(source.value("height", 0), c.h);
        RunResult r = compress(in, out);
        ASSERT_EQ(r.status, 0) << size << ": " << r.err;
        // Success has to be silent on standard error, so a stray warning from a library fails the
        // test too.
        EXPECT_EQ(r.err, "");
        json video = streamOf(probe(out), "video");
        EXPECT_EQ(video.value("codec_name", ""), "h264") << size;
        EXPECT_EQ(video.value("profile", ""), "High") << size;
        EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p") << size;
        EXPECT_EQ(video.value("width", 0), c.outW) << size;
        EXPECT_EQ(video.value("height", 0), c.outH) << size;
        // 0.4 s at 25 fps is 10 pictures, so this also catches a picture lost or doubled at either
        // end of so short a clip.
        EXPECT_EQ(video.value("nb_frames", ""), "10") << size;
        EXPECT_TRUE(streamOf(probe(out), "audio").is_null()) << size;
    }
}

// Checks in the encoded stream what the keyFrameInterval table checks on the function alone: that
// the source's rate is read properly and the interval reaches x264. The fraction 30000/1001 has to
// arrive as 29.97, not as 30.
TEST(Compressor, KeyFrameIntervalFollowsTheFrameRate) {
    struct Case {
        std::string rate;
        std::string keyint;
    } cases[] = {{"30000/1001", "29"}, {"50", "50"}, {"24", "25"}};
    TempDir dir;
    for (const auto& c : cases) {
        fs::path in = dir / "in.mp4", out = dir / "out.mp4";
        ferry::test::makeVideo(in, 0.5, 160, 90, {"-r", c.rate}, false);
        RunResult r = compress(in, out);
        ASSERT_EQ(r.status, 0) << c.rate << ": " << r.err;
        EXPECT_EQ(x264Option(out, "keyint"), c.keyint) << c.rate;
    }
}

TEST(Compressor, EncodesAtTheAverageBitRateWithBFrames) {
    TempDir dir;
    fs::path in = dir / "in.mp4", out = dir / "out.mp4";
    ferry::test::makeVideo(in, 0.5, 320, 180, {}, false);
    RunResult r = compress(in, out, "750");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(x264Option(out, "rc"), "abr");
    EXPECT_EQ(x264Option(out, "bitrate"), "750");
    // Both checks are needed: x264Option gives an empty string when it finds no setting, and that
    // alone would pass as "not 0".
    EXPECT_NE(x264Option(out, "bframes"), "0");
    EXPECT_NE(x264Option(out, "bframes"), "");
}

TEST(Compressor, RotatedPhoneVideoKeepsItsRotation) {
    TempDir dir;
    fs::path in = dir / "phone.mp4", out = dir / "out.mp4";
    ferry::test::makeVideo(in, 0.4, 320, 180);
    turnQuarter(in);
    // Gives 0 both for a stream without side data and for one whose side data has no rotation, so
    // 0 means "no turn recorded" and has to be ruled out for the source before the two files are
    // compared.
    auto rotation = [](const json& stream) {
        for (const auto& side : stream.value("side_data_list", json::array())) {
            if (side.contains("rotation")) return side["rotation"].get<int>();
        }
        return 0;
    };
    // The expected value is read from the source, not written down as 90 or -90, so the test does
    // not depend on the sign ffprobe uses for a quarter turn.
    int sourceRotation = rotation(streamOf(probe(in), "video"));
    ASSERT_NE(sourceRotation, 0) << "the source has no display matrix";
    ASSERT_EQ(compress(in, out).status, 0);
    json video = streamOf(probe(out), "video");
    EXPECT_EQ(rotation(video), sourceRotation);
    // Fitted as stored, not as shown.
    EXPECT_EQ(video.value("width", 0), 320);
    // 320x180 already fits, so the sides must come through unchanged. A compressor that turned the
    // pixels itself would give 180x320.
    EXPECT_EQ(video.value("height", 0), 180);
}

// A clip with B-frames in the source (so the decoder holds pictures back) and 44.1 kHz
// mono sound: every picture and all of the sound must reach the output.
TEST(Compressor, KeepsEveryFrameAndTheSoundAndReportsRisingProgress) {
    TempDir dir;
    fs::path in = dir / "game.mp4", out = dir / "game.part.mp4";
    ffmpeg({"-f",       "lavfi",   "-i",       "testsrc2=size=320x240:rate=25:duration=2.2",
            "-f",       "lavfi",   "-i",       "sine=frequency=300:sample_rate=44100:duration=2.3",
            "-c:v",     "libx264", "-preset",  "medium",
            "-bf",      "3",       "-pix_fmt", "yuv420p",
            "-c:a",     "aac",     "-ac",      "1",
            in.string()});
    RunResult r = compress(in, out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // Packets are counted by reading the file through, which does not rely on the picture count
    // that a header may state.
    json source = probe(in, {"-count_packets"});
    json result = probe(out, {"-count_packets"});
    json sourceVideo = streamOf(source, "video"), video = streamOf(result, "video");
    // The two defaults differ on purpose: if ffprobe gave no count for either file, "" and "x"
    // would still compare unequal. The 55 below is 2.2 s at 25 fps.
    EXPECT_EQ(video.value("nb_read_packets", ""), sourceVideo.value("nb_read_packets", "x"));
    EXPECT_EQ(video.value("nb_read_packets", ""), "55");

    json sourceAudio = streamOf(source, "audio"), audio = streamOf(result, "audio");
    EXPECT_EQ(audio.value("codec_name", ""), "aac");
    // The source is 44.1 kHz mono, so these two values show that the sound was resampled and
    // spread to two channels, not copied through.
    EXPECT_EQ(audio.value("sample_rate", ""), "48000");
    EXPECT_EQ(audio.value("channels", 0), 2);
    double sourceSeconds = std::stod(sourceAudio.value("duration", "0"));
    double seconds = std::stod(audio.value("duration", "0"));
    // One AAC frame is 1024 samples, about 21 ms at 48 kHz. The sound may end that far from the
    // source's, since it is stored in whole frames.
    EXPECT_NEAR(seconds, sourceSeconds, 1024.0 / 48000) << "sound length";
    EXPECT_NEAR(std::stod(audio.value("bit_rate", "0")), 96000, 20000);

    // Faststart: the index comes before the media data.
    std::string bytes = ferry::test::readFile(out);
    ASSERT_NE(bytes.find("moov"), std::string::npos);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));

    std::istringstream lines(r.out);
    std::vector<int> percents;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        // Standard output carries the progress and nothing else: each line has to be a number and
        // a percent sign in full, so any other text printed there fails.
        ASSERT_TRUE(std::regex_match(line, m, std::regex("(\\d+)%"))) << "line: " << line;
        percents.push_back(std::stoi(m[1]));
    }
    // Stops the test here when there are too few lines, because front() and back() below must not
    // be called on an empty vector.
    ASSERT_GE(percents.size(), 10u);
    EXPECT_EQ(percents.front(), 0);
    // Strictly greater: a percentage may be skipped but not repeated, so a report is due only when
    // the whole number changes.
    for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);
    EXPECT_GE(percents.back(), 90);
    EXPECT_LE(percents.back(), 100);
}

// The video packets of the first video stream of `file`, in file order.
std::vector<std::string> videoPackets(const fs::path& file) {
    std::vector<std::string> packets;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) < 0) return packets;
    // The context is handed to `input` as soon as it is open. Nothing below closes it by hand, so
    // the cleanup on return rests on that wrapper.
    ferry::av::Input input(context);
    const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ferry::av::Packet packet = ferry::av::newPacket();
    // A file without a video stream makes `video` negative; the loop is then skipped and the list
    // is empty, just as for a file that cannot be opened. Callers need to check the number of
    // packets.
    while (video >= 0 && av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == video) {
            // The bytes are copied into a string because the packet's own data goes away with the
            // unref below.
            packets.emplace_back(reinterpret_cast<const char*>(packet->data),
                                 static_cast<std::size_t>(packet->size));
        }
        // Needed for packets of other streams as well: av_read_frame fills the packet without
        // first releasing what it held.
        av_packet_unref(packet.get());
    }
    return packets;
}

// What the compressor's video should be: every picture of `source` decoded on one thread,
// scaled by a plain bicubic scaler and encoded by x264 with the compressor's settings,
// written to the MP4 `out` (the writer stores the encoder's packets as the compressor's
// does).
void referenceEncode(const fs::path& source, const fs::path& out) {
    av_log_set_level(AV_LOG_ERROR);  // x264's summary of the encode
    AVFormatContext* context = nullptr;
    // The ASSERTs in here end this function, not the test that called it. A reference broken off
    // half way is noticed by the caller through its packet count.
    ASSERT_EQ(avformat_open_input(&context, source.c_str(), nullptr, nullptr), 0);
    ferry::av::Input input(context);
    ASSERT_GE(avformat_find_stream_info(context, nullptr), 0);
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0);
    AVStream* stream = context->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    ASSERT_NE(codec, nullptr);
    ferry::av::Codec decoder(avcodec_alloc_context3(codec));
    ASSERT_GE(avcodec_parameters_to_context(decoder.get(), stream->codecpar), 0);
    // Tells the decoder what unit the packet times are in. The times of its pictures are passed on
    // to the encoder below without conversion.
    decoder->pkt_timebase = stream->time_base;
    // One thread keeps the reference simple: no frame threading whose order or delay could hide
    // the same mistake as the compressor's.
    decoder->thread_count = 1;
    ASSERT_EQ(avcodec_open2(decoder.get(), codec, nullptr), 0);

    AVFormatContext* made = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&made, nullptr, "mp4", out.c_str()), 0);
    ferry::av::Output output(made);
    // The settings come from the program's own functions, so this test compares the path the
    // pictures take, not the settings. A wrong setting would appear in both streams alike; the
    // tests that read x264's options look at some of those.
    const ferry::PictureEncoding encoding =
        ferry::pictureEncoding(context, stream, decoder.get(), 2000, true);
    ferry::av::Codec encoder;
    ASSERT_EQ(ferry::openPictureEncoder(encoding, encoder), 0);
    AVStream* written = avformat_new_stream(made, nullptr);
    ASSERT_NE(written, nullptr);
    // Has to follow the opening of the encoder: only then are the parameter sets there that the
    // MP4 header needs.
    ASSERT_GE(avcodec_parameters_from_context(written->codecpar, encoder.get()), 0);
    // This is only a request. Writing the header may choose another time base for the track, which
    // is why packet times are converted when they are written.
    written->time_base = encoder->time_base;
    ASSERT_GE(avio_open(&made->pb, out.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(made, nullptr), 0);

    ferry::av::Scaler scaler(sws_getContext(
        stream->codecpar->width, stream->codecpar->height,
        static_cast<AVPixelFormat>(stream->codecpar->format), encoding.size.width,
        encoding.size.height, ferry::kEncoderPixelFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    ASSERT_TRUE(scaler);
    ferry::av::Packet packet = ferry::av::newPacket();
    ferry::av::Frame frame = ferry::av::newFrame();
    // Takes out all packets the encoder has ready. It stops when the encoder wants more pictures
    // or, after the flush, when it has reached its end.
    auto receivePackets = [&] {
        while (avcodec_receive_packet(encoder.get(), packet.get()) == 0) {
            // Uses the time base the track has after the header was written, not the one asked for
            // above.
            av_packet_rescale_ts(packet.get(), encoder->time_base, written->time_base);
            packet->stream_index = written->index;
            // The call takes over the packet's data and leaves the packet blank, so it can be
            // filled again without an unref.
            ASSERT_GE(av_interleaved_write_frame(made, packet.get()), 0);
        }
    };
    auto encodeDecoded = [&] {
        // One packet sent in may give no picture or several, since pictures with B-frames come out
        // later than they go in; hence a loop and not a single call.
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            // A new picture each time, because the encoder may still hold a reference to the one
            // sent before; writing into the same buffer could change a picture that waits to be
            // encoded.
            ferry::av::Frame picture = ferry::av::newFrame();
            picture->width = encoding.size.width;
            picture->height = encoding.size.height;
            picture->format = ferry::kEncoderPixelFormat;
            // The buffer is sized from the width, height and format, so those three have to be set
            // first.
            ASSERT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
            ASSERT_GE(sws_scale_frame(scaler.get(), picture.get(), frame.get()), 0);
            // Only the time is carried over from the source picture. Copying its picture type as
            // well could force x264's choice of key frames and B-frames and so change the stream.
            picture->pts = frame->best_effort_timestamp;
            av_frame_unref(frame.get());
            ASSERT_EQ(avcodec_send_frame(encoder.get(), picture.get()), 0);
            receivePackets();
        }
    };
    while (av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            ASSERT_EQ(avcodec_send_packet(decoder.get(), packet.get()), 0);
            // `packet` is shared with receivePackets, which fills it with encoder output, so the
            // source's packet is released before the pictures are encoded.
            av_packet_unref(packet.get());
            encodeDecoded();
        } else {
            av_packet_unref(packet.get());
        }
    }
    // An empty packet tells the decoder that the source has ended, and it gives up the pictures it
    // held back. Only when those are encoded may the encoder be flushed in the same way, and the
    // trailer, which completes the file's index, comes last.
    ASSERT_EQ(avcodec_send_packet(decoder.get(), nullptr), 0);
    encodeDecoded();
    ASSERT_EQ(avcodec_send_frame(encoder.get(), nullptr), 0);
    receivePackets();
    ASSERT_GE(av_write_trailer(made), 0);
}

// The compressor's threads, queues and picture pool hand x264 exactly the pictures a
// plain decode and bicubic scale make, in order, with their times: its video is the very
// stream x264 makes of those. A source with B-frames and grain, scaled down.
TEST(Compressor, VideoIsWhatX264MakesOfThePlainlyScaledPictures) {
    TempDir dir;
    fs::path in = dir / "camera.mp4", out = dir / "camera.part.mp4", expected = dir / "ref.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=1.6,noise=alls=8:allf=t",
            "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=1.6", "-c:v",
            "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
            in.string()});
    RunResult r = compress(in, out);
    ASSERT_EQ(r.status, 0) << r.err;
    referenceEncode(in, expected);
    std::vector<std::string> ours = videoPackets(out), theirs = videoPackets(expected);
    // 1.6 s at 25 fps is 40 pictures, one packet each. Checking this first keeps two empty lists
    // from counting as equal.
    ASSERT_EQ(ours.size(), 40u);
    // Has to be an ASSERT: the loop below indexes both lists by the length of the first.
    ASSERT_EQ(theirs.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // Compared inside EXPECT_TRUE so that a failure names the packet; EXPECT_EQ would print
        // both packets' binary data.
        EXPECT_TRUE(ours[i] == theirs[i]) << "packet " << i << " differs";
    }
}

TEST(Compressor, SourceWithoutSoundGivesVideoOnlyFile) {
    TempDir dir;
    fs::path in = dir / "silent.mp4", out = dir / "out.mp4";
    ferry::test::makeVideo(in, 0.4, 160, 90, {}, false);
    RunResult r = compress(in, out);
    ASSERT_EQ(r.status, 0) << r.err;
    json info = probe(out);
    EXPECT_FALSE(streamOf(info, "video").is_null());
    EXPECT_TRUE(streamOf(info, "audio").is_null());
    // Counts the tracks of every type, so an empty sound or data track would be noticed as well.
    EXPECT_EQ(info["streams"].size(), 1u);
}

TEST(Compressor, SoundOnlyFileHasNoVideoTrackAndLeavesNoOutput) {
    TempDir dir;
    fs::path in = dir / "sound.m4a", out = dir / "out.mp4";
    ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", "-c:a", "aac", in.string()});
    RunResult r = compress(in, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No video track\n");
    // No progress may have been printed: the missing track has to be found before the first
    // percentage is reported.
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));
}

TEST(Compressor, OutputNamingTheSourceLeavesTheSourceAlone) {
    TempDir dir;
    fs::path in = dir / "game.mp4";
    ferry::test::makeVideo(in, 0.4, 160, 90);
    const std::string before = ferry::test::readFile(in);
    // The "." in the path makes the two names differ as text while they mean the same file, so
    // comparing the strings would not be enough to notice it.
    RunResult r = compress(in, dir / "." / "game.mp4");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Couldn't read the video: the output file is the source itself\n");
    // The status and the message alone would not show harm done: opening the file for writing
    // before the check would already have emptied it.
    EXPECT_EQ(ferry::test::readFile(in), before);
}

TEST(Compressor, VideoWithoutOneDecodablePictureFailsAndLeavesNoOutput) {
    TempDir dir;
    fs::path in = dir / "damaged.mkv", out = dir / "out.mp4";
    // Every byte of every picture packet scrambled; the sound is intact.
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=160x90", "-f", "lavfi", "-i",
            "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-bsf:v", "noise=amount=1",
            in.string()});
    // The container and the sound can be read to the end, so the failure has to come from noticing
    // that no picture came out, not from a read error.
    RunResult r = compress(in, out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Read failed: no picture could be decoded\n");
    EXPECT_FALSE(fs::exists(out));
}

TEST(Compressor, UnreadableInputsFailWithDescription) {
    TempDir dir;
    ferry::test::writeFile(dir / "noise.mp4", std::string(4096, '\x5a') + "not a movie");
    ferry::test::writeFile(dir / "empty.mov", "");
    // Three different ways to fail: data that is no known format, a file with no bytes, and a path
    // with no file.
    for (const fs::path& in : {dir / "noise.mp4", dir / "empty.mov", dir / "missing.mp4"}) {
        fs::path out = dir / "out.mp4";
        RunResult r = compress(in, out);
        EXPECT_EQ(r.status, 1) << in;
        const std::string prefix = "Couldn't read the video: ";
        // More than the prefix and the newline, so there has to be some description between them.
        ASSERT_GT(r.err.size(), prefix.size() + 1) << in;
        EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
        // The first newline is also the last character, which makes the message exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_FALSE(fs::exists(out)) << in;
    }
}

// Runs the compressor with files limited to `limit` bytes, so that writing fails part way
// (EFBIG; the signal that would otherwise end the process is ignored). Returns the exit
// status and standard error.
std::pair<int, std::string> compressWithFileLimit(const fs::path& in, const fs::path& out,
                                                  rlim_t limit, const fs::path& errFile) {
    // The strings and the pointer list are built before the fork, and `args` is not changed after
    // that, so the pointers in `argv` stay valid and the child has little more to do than make
    // system calls.
    std::string program = ferry::test::programPath();
    std::vector<std::string> args{program, "--compress", in.string(), out.string(), "2000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_RDWR);
        // _exit and not exit: the child is a copy of the test process and must not run its exit
        // handlers or flush its buffered output a second time. 120 and 121 differ from the
        // compressor's own status 1, so a failed setup cannot pass for a failed write.
        if (err < 0 || null < 0) ::_exit(120);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit, like the ignored signal, survives execv, so both are in force in the
        // compressor although they are set before it starts.
        rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        ::execv(program.c_str(), argv.data());
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An end by signal is given as 128 plus its number, as shells do: a child killed by signal 9
    // gives 137 and cannot be confused with an ordinary status 1.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {code, ferry::test::readFile(errFile)};
}

TEST(Compressor, FailedWriteLeavesNoPartialFile) {
    TempDir dir;
    fs::path in = dir / "in.mp4", out = dir / "out.mp4";
    ferry::test::makeVideo(in, 2, 320, 240);
    // 2 s at a nominal 2000 kbit/s would be about 500 KB, so the 64 KiB limit is met in the middle
    // of the work and not on opening the file.
    auto [status, err] = compressWithFileLimit(in, out, 64 * 1024, dir / "err.txt");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Write failed: File too large\n");
    EXPECT_FALSE(fs::exists(out));
}

TEST(Compressor, OutputThatCannotBeMadeOrBitRateOutOfRangeFails) {
    TempDir dir;
    fs::path in = dir / "in.mp4";
    ferry::test::makeVideo(in, 0.4, 160, 90);
    RunResult r = compress(in, dir / "no-such-folder" / "out.mp4");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Couldn't write the compressed video: No such file or directory\n");

    // 0 and 1000001 lie just outside the two ends of the allowed range. The source is a good one,
    // so only the bit rate can cause the failure.
    for (const char* kbps : {"0", "-5", "1000001"}) {
        fs::path out = dir / "out.mp4";
        r = compress(in, out, kbps);
        EXPECT_EQ(r.status, 1) << kbps;
        EXPECT_EQ(r.err, "Writer failed: the video bit rate must be from 1 to 1000000 kbit/s\n");
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST(Compressor, ReplacesAnEarlierOutput) {
    TempDir dir;
    fs::path in = dir / "in.mp4", out = dir / "out.mp4";
    ferry::test::makeVideo(in, 0.4, 160, 90);
    ferry::test::writeFile(out, std::string(1 << 20, 'x'));
    ASSERT_EQ(compress(in, out).status, 0);
    // The old content was no video at all, so an h264 track here can only come from the new
    // compression.
    EXPECT_EQ(streamOf(probe(out), "video").value("codec_name", ""), "h264");
}

}  // namespace

namespace {

// Cameras drop sound packets. A 10 s source whose sound (a tone from 8 s to 9 s, silent
// elsewhere, at 44.1 kHz so that the resampler holds samples back) has one packet in five
// cut out: the sound must last as long as the picture and the tone must start at 8 s.
TEST(Compressor, SoundWithDroppedPacketsStaysInStepWithThePicture) {
    TempDir dir;
    fs::path in = dir / "dropped.mp4", out = dir / "out.mp4";
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=10:size=160x90:rate=25", "-f", "lavfi", "-i",
            "sine=f=440:duration=10:sample_rate=44100,volume=0:enable='not(between(t,8,9))'",
            "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-bsf:a",
            "noise=drop=not(mod(n\\,5))", in.string()});
    // Ten seconds hold 10 * 44100 / 1024 = 430 packets in whole numbers, and 85 percent of that is
    // 365.5. With one in five cut out about 344 remain, so the check passes only if the filter
    // really dropped some.
    ASSERT_LT(
        std::stod(streamOf(probe(in, {"-count_packets"}), "audio").value("nb_read_packets", "0")),
        10 * 44100 / 1024 * 0.85)
        << "no packets were dropped from the source";
    RunResult r = compress(in, out);
    ASSERT_EQ(r.status, 0) << r.err;

    const json info = probe(out);
    const double picture = std::stod(streamOf(info, "video").value("duration", "0"));
    const double sound = std::stod(streamOf(info, "audio").value("duration", "0"));
    // The allowance is one picture at 25 fps, 40 ms. Sound that was merely joined up over the gaps
    // would be about a fifth, or 2 s, too short.
    EXPECT_NEAR(sound, picture, 1.0 / 25) << "sound " << sound << " s, picture " << picture << " s";

    // silencedetect reports through ffmpeg's log on standard error, so the log level is left at
    // its default here, unlike in the ffmpeg helper.
    RunResult detect =
        ferry::test::run("ffmpeg", {"-hide_banner", "-nostats", "-i", out.string(), "-af",
                                    "silencedetect=n=-50dB:d=0.3", "-f", "null", "-"});
    std::smatch m;
    static const std::regex end(R"(silence_end: ([0-9.]+))");
    // The first end of silence is the start of the tone. If the gaps were closed up instead of
    // filled, it would come at about 6.4 s, four fifths of 8.
    ASSERT_TRUE(std::regex_search(detect.err, m, end)) << detect.err;
    EXPECT_NEAR(std::stod(m[1]), 8.0, 0.05) << "the tone starts out of step with the picture";
}

}  // namespace

namespace {

// A copy cut short keeps its index, which states the whole length, while its data ends
// early. The compressor must not take that end for the video's.
TEST(Compressor, ASourceCutShortBeforeItIsReadFailsWithWhereItEnds) {
    TempDir dir;
    fs::path whole = dir / "whole.mp4", cut = dir / "cut.mp4", out = dir / "out.mp4";
    // With faststart the index is at the front and so falls within the part that is kept;
    // otherwise the cut would remove it and the file would fail to open instead.
    ferry::test::makeVideo(whole, 12, 160, 90, {"-movflags", "+faststart"});
    std::string bytes = ferry::test::readFile(whole);
    ferry::test::writeFile(cut, bytes.substr(0, bytes.size() / 3));
    RunResult r = compress(cut, out);
    EXPECT_EQ(r.status, 1);
    // A third of 12 s is about 4 s, but the index takes some of the bytes and the data is not
    // spread evenly, so any end from 0:01 to 0:06 is accepted. The full length has to be given as
    // 0:12.
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("The video ends at 0:0[1-6] of 0:12: the file is incomplete\\.\n")))
        << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// Sources that are whole, in the forms cameras and editors write, are never taken for cut
// short: an index at the end, a picture that starts late behind an edit list, B-frames,
// sound that outlasts the picture by a second and a half, Matroska's own duration.
TEST(Compressor, WholeSourcesOfEveryFormAreNotTakenForCutShort) {
    TempDir dir;
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=4:size=160x90:rate=25", "-f", "lavfi", "-i",
            "sine=duration=5.5", "-c:v", "libx264", "-preset", "fast", "-c:a", "aac",
            (dir / "longer-sound.mp4").string()});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=160x90:rate=30000/1001", "-c:v",
            "libx264", "-bf", "3", (dir / "bframes.mov").string()});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=160x90:rate=25", "-f", "lavfi", "-i",
            "sine=duration=6", "-c:v", "mpeg4", "-c:a", "aac", (dir / "game.mkv").string()});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=6:size=160x90:rate=25", "-c:v", "libx264",
            "-output_ts_offset", "3", (dir / "late-start.mp4").string()});
    // All the names are tried in one loop with EXPECT, so one form that is wrongly refused does
    // not hide the results of the others.
    for (const char* name : {"longer-sound.mp4", "bframes.mov", "game.mkv", "late-start.mp4"}) {
        fs::path out = dir / (std::string(name) + ".out.mp4");
        RunResult r = compress(dir / name, out);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_TRUE(fs::exists(out)) << name;
    }
}

// A FIFO, socket or device put where the video was (after the game was loaded) would keep
// an ordinary open waiting for ever, or read without end.
TEST(Compressor, AFifoOrADeviceAsTheSourceIsRefusedWithoutWaiting) {
    TempDir dir;
    ferry::test::makeFifo(dir / "fifo.mp4");
    // A link and not a device of its own: the name looks like an ordinary video, and what it leads
    // to can be read without ever reaching an end.
    ferry::test::makeLink(dir / "zero.mp4", "/dev/zero");
    for (const char* name : {"fifo.mp4", "zero.mp4"}) {
        RunResult r;
        EXPECT_TRUE(ferry::test::returnsWithoutWaiting(
            [&] { r = compress(dir / name, dir / "out.mp4"); }, {dir / "fifo.mp4"}))
            << name;
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, "Couldn't read the video: it isn't a regular file\n") << name;
        EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    }
}

}  // namespace
