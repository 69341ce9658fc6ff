// Box walking, the movie header and the angle folders of a package.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "sportscode/media.hpp"

namespace fs = std::filesystem;
using ferry::Box;
using ferry::test::TempDir;
using ferry::test::writeFile;

namespace {

// Puts the most significant byte first, the order MP4 box fields use: 600 (0x258) becomes 00 00 02
// 58. The braces build the string from four chars, so zero bytes are kept, where a C string would
// end at the first one.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
// High half first, so the eight bytes also read as one big-endian number.
std::string be64(std::uint64_t v) {
    return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}
// The size field counts its own eight header bytes: a payload of "xxxx" gives 12, an empty one
// gives 8. The type must be exactly four characters, which isn't checked here. Passing boxes as
// the payload nests them.
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}
// Payload of a version 0 header: a version byte, three flag bytes, two 4-byte times, then the time
// scale at offset 12 and the duration at offset 16. The zeros are built with counts because a
// literal "\0" would convert to an empty string.
std::string mvhd0(std::uint32_t timescale, std::uint32_t duration) {
    return box("mvhd", std::string(1, '\0') + std::string(3, '\0') + std::string(8, '\0') +
                           be32(timescale) + be32(duration) + std::string(80, '\0'));
}
// In version 1 the two times take 8 bytes each, which moves the time scale to offset 20, and the
// duration at offset 24 is 64 bits wide.
std::string mvhd1(std::uint32_t timescale, std::uint64_t duration) {
    return box("mvhd", std::string(1, '\1') + std::string(3, '\0') + std::string(16, '\0') +
                           be32(timescale) + be64(duration) + std::string(80, '\0'));
}

// mediaDuration works on a path, so the bytes go through a real file. The directory object lives
// until the length has been read.
std::optional<double> durationOf(const std::string& bytes) {
    TempDir dir;
    writeFile(dir / "m.mp4", bytes);
    return ferry::mediaDuration(dir / "m.mp4");
}

// Walks the whole file from 0, so the offsets in the expected boxes are also offsets into `bytes`.
std::vector<Box> boxesOf(const std::string& bytes) {
    TempDir dir;
    writeFile(dir / "m.mp4", bytes);
    ferry::FileHandle file(dir / "m.mp4");
    return ferry::boxes(file, 0, bytes.size());
}

}  // namespace

// The length is duration divided by time scale: 54000 / 600 = 90 and 5400000 / 90000 = 60. Both
// are exact as doubles, so plain equality will do.
TEST(MediaDuration, ReadsMvhdVersionZeroAndOne) {
    std::string ftyp = box("ftyp", "isom0000");
    EXPECT_EQ(durationOf(ftyp + box("moov", mvhd0(600, 54000))), 90.0);
    EXPECT_EQ(durationOf(ftyp + box("moov", mvhd1(90000, 5400000))), 60.0);
    // A version 1 header cut short falls back to the version 0 layout.
    std::string shortV1 =
        box("mvhd", std::string(1, '\1') + std::string(11, '\0') + be32(10) + be32(50));
    // The payload is 20 bytes, while the version 1 layout needs 32 to reach the end of its
    // duration. Offsets 12 and 16 hold 10 and 50, so the fallback gives 50 / 10 = 5.
    EXPECT_EQ(durationOf(box("moov", shortV1)), 5.0);
    // The first moov with a usable mvhd wins; other children are stepped over.
    EXPECT_EQ(
        durationOf(box("moov", box("trak", "xxxx")) + box("moov", box("udta", "") + mvhd0(2, 7))),
        3.5);
}

TEST(MediaDuration, GivesNothingForFilesThatAreNoMovie) {
    EXPECT_EQ(durationOf(""), std::nullopt);
    // Read as a box, the text claims a size of 0x6e6f7420 ("not ") and the type "a mo", so no moov
    // is found.
    EXPECT_EQ(durationOf("not a movie at all"), std::nullopt);
    EXPECT_EQ(durationOf(box("mdat", "xxxx")), std::nullopt);
    EXPECT_EQ(durationOf(box("moov", box("trak", ""))), std::nullopt);
    // An mvhd whose payload lies past the end of the file: its version can't be read.
    EXPECT_EQ(durationOf(be32(8) + "moov" + be32(200) + "mvhd"), std::nullopt);
    // A path that can't be read as a file gives nullopt too, not an exception; the directory below
    // is the second such case.
    EXPECT_EQ(ferry::mediaDuration("/no/such/file.mp4"), std::nullopt);
    TempDir dir;
    EXPECT_EQ(ferry::mediaDuration(dir.path()), std::nullopt);
}

// Dividing by a scale of 0 would give infinity for 10 / 0 and NaN for 0 / 0. Neither may reach a
// caller as a length, whichever header version is read.
TEST(MediaDuration, TimescaleZeroGivesNoLength) {
    EXPECT_EQ(durationOf(box("moov", mvhd0(0, 10))), std::nullopt);
    EXPECT_EQ(durationOf(box("moov", mvhd0(0, 0))), std::nullopt);
    EXPECT_EQ(durationOf(box("moov", mvhd1(0, 5400000))), std::nullopt);
}

TEST(MediaDuration, MeasuresRealFilesWithMoovFirstOrLast) {
    auto last = ferry::mediaDuration(ferry::test::sampleVideo(2.0, false));
    auto first = ferry::mediaDuration(ferry::test::sampleVideo(2.0, true));
    ASSERT_TRUE(last && first);
    EXPECT_NEAR(*last, 2.0, 0.1);
    // Moving the index changes neither the duration nor the scale in the header, so the two
    // lengths must match exactly, unlike the check against the nominal 2 seconds.
    EXPECT_EQ(*first, *last);
    // Which box comes first differs, so both layouts are really walked.
    ferry::FileHandle lastFile(ferry::test::sampleVideo(2.0, false)),
        firstFile(ferry::test::sampleVideo(2.0, true));
    // Lists top-level boxes only, in file order; the children of moov don't appear.
    auto typesOf = [](const ferry::FileHandle& file) {
        std::vector<std::string> types;
        for (const Box& b : ferry::boxes(file, 0, *file.length())) types.push_back(b.type);
        return types;
    };
    // Kept in named vectors because the iterators compared below must come from the same
    // container.
    auto lastTypes = typesOf(lastFile), firstTypes = typesOf(firstFile);
    EXPECT_LT(std::find(firstTypes.begin(), firstTypes.end(), "moov"),
              std::find(firstTypes.begin(), firstTypes.end(), "mdat"));
    EXPECT_GT(std::find(lastTypes.begin(), lastTypes.end(), "moov"),
              std::find(lastTypes.begin(), lastTypes.end(), "mdat"));
}

// The movie header is a claim; the picture's samples are what plays. A file whose header
// is patched to another length keeps that length for the game's document, while its whole
// length (what a compression is checked by) comes from the video track.
TEST(WholeMp4Length, ComesFromTheVideoTrackNotTheMovieHeader) {
    TempDir dir;
    for (bool moovFirst : {false, true}) {
        SCOPED_TRACE(moovFirst ? "index first" : "index last");
        const std::string real = ferry::test::readFile(ferry::test::sampleVideo(2.0, moovFirst));
        // Finds the type field, not the start of the box, so offsets from here are payload offsets
        // plus 4: the version at +4, the time scale at 12 + 4 = 16, the duration at 16 + 4 = 20.
        // They hold for version 0 only, hence the assertion on the version byte.
        const std::size_t mvhd = real.find("mvhd");
        ASSERT_NE(mvhd, std::string::npos);
        ASSERT_EQ(real[mvhd + 4], 0) << "a version 0 movie header";
        const std::string timescale = real.substr(mvhd + 16, 4);
        // Each char goes through uint8_t first; a byte above 0x7f could otherwise be sign-extended
        // and spoil the higher bits.
        const std::uint32_t scale = static_cast<std::uint32_t>(
            std::uint8_t(timescale[0]) << 24 | std::uint8_t(timescale[1]) << 16 |
            std::uint8_t(timescale[2]) << 8 | std::uint8_t(timescale[3]));
        // One claim far above the real 2 seconds and one below it, so a length taken from the
        // header would show either way.
        for (double claimed : {36000.0, 0.5}) {
            std::string patched = real;
            // The header counts in units of the time scale: with a scale of 1000, half a second is
            // stored as 500. Four bytes replace four, so no box size or offset in the file shifts.
            patched.replace(mvhd + 20, 4, be32(static_cast<std::uint32_t>(claimed * scale)));
            writeFile(dir / "m.mp4", patched);
            // A missing length becomes -1, which fails the comparison without reading an empty
            // optional.
            EXPECT_NEAR(ferry::mediaDuration(dir / "m.mp4").value_or(-1), claimed, 1e-9);
            ferry::FileHandle file(dir / "m.mp4");
            const std::optional<double> whole = ferry::wholeMp4Length(file);
            ASSERT_TRUE(whole.has_value()) << claimed;
            EXPECT_NEAR(*whole, 2.0, 0.1) << claimed;
        }
    }
}

TEST(MediaDuration, MeasuresAByteRangeInsideALargerFile) {
    std::string movie = ferry::test::sampleVideoBytes(1.0);
    TempDir dir;
    // A walk from offset 0 would take "zzzz" as a huge box size and never reach the movie, so the
    // start offset has to be honoured. The extra moov behind the movie states 999 / 1 seconds,
    // which tells the two apart.
    writeFile(dir / "pack", std::string(1000, 'z') + movie + box("moov", mvhd0(1, 999)));
    auto inside = ferry::mediaDuration(dir / "pack", 1000, movie.size());
    ASSERT_TRUE(inside);
    EXPECT_NEAR(*inside, 1.0, 0.1);
    // Without a length the range runs on to the end of the file, so the trailing moov is found.
    EXPECT_EQ(ferry::mediaDuration(dir / "pack", 1000 + movie.size()), 999.0);
    EXPECT_EQ(ferry::mediaDuration(dir / "pack", 1u << 30), std::nullopt);  // start past the end
}

TEST(Boxes, SixtyFourBitSizesSizeZeroAndBrokenSizes) {
    // Size 1: the 64-bit size that follows steps over the whole box.
    std::string large = be32(1) + "mdat" + be64(24) + "12345678";
    // The expected values are type, payload start and end. The 64-bit size makes a 16-byte header,
    // so mdat's payload is 16 to 24; moov's 8-byte header follows, and its empty payload starts
    // and ends at 32.
    EXPECT_EQ(boxesOf(large + box("moov", "")),
              (std::vector<Box>{{"mdat", 16, 24}, {"moov", 32, 32}}));
    EXPECT_EQ(durationOf(large + box("moov", mvhd0(10, 20))), 2.0);
    // A 64-bit size below 16 ends the walk.
    EXPECT_EQ(boxesOf(be32(1) + "mdat" + be64(15) + box("moov", "")), std::vector<Box>{});
    // Size 0 runs to the end of the range: nothing after it is listed.
    EXPECT_EQ(boxesOf(box("ftyp", "") + be32(0) + "mdat" + box("moov", "")),
              (std::vector<Box>{{"ftyp", 8, 8}, {"mdat", 16, 24}}));
    // A size below 8 ends the walk without adding the box.
    EXPECT_EQ(boxesOf(box("ftyp", "") + be32(7) + "free" + box("moov", "")),
              (std::vector<Box>{{"ftyp", 8, 8}}));
    // A box may claim to run past the range; an end past the largest offset stops the walk.
    EXPECT_EQ(boxesOf(be32(100) + "moov"), (std::vector<Box>{{"moov", 8, 100}}));
    EXPECT_EQ(boxesOf(be32(1) + "mdat" + be64(~0ull)), (std::vector<Box>{{"mdat", 16, ~0ull}}));
    // The same size that fits at offset 0 would end at 8 + (2^64 - 1) here, which overflows, so
    // mdat isn't listed.
    EXPECT_EQ(boxesOf(box("free", "") + be32(1) + "mdat" + be64(~0ull)),
              (std::vector<Box>{{"free", 8, 8}}));
    // Types are text with invalid bytes replaced.
    EXPECT_EQ(boxesOf(be32(8) + "\xFFmoo")[0].type, "\xEF\xBF\xBDmoo");
}

TEST(Streams, AnglesAreNumberedInTextOrderAndSegmentsFollowOffsets) {
    TempDir dir;
    fs::path package = dir / "G.SCVideo";
    const fs::path& video = ferry::test::sampleVideo(1.0);
    // As text "Stream10" sorts before "Stream2", so the numbers are 1 for Stream1, 2 for Stream10
    // and 3 for Stream2. The lower-case folder isn't taken as an angle.
    for (const char* folder : {"Stream1", "Stream10", "Stream2", "stream3"}) {
        writeFile(package / "Video" / folder / "stream.json",
                  std::string(R"({"name":")") + folder + R"(","segments":[{"fileName":"a.mp4"}]})");
        fs::copy_file(video, package / "Video" / folder / "a.mp4");
    }
    // An angle that can't be read still uses up its number: Stream1 is left out below, yet
    // Stream10 stays number 2.
    writeFile(package / "Video/Stream1/stream.json", "not json");
    auto streams = ferry::readStreams(package);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].number, 2);
    EXPECT_EQ(streams[0].folder, "Stream10");
    EXPECT_EQ(streams[1].number, 3);
    EXPECT_EQ(streams[1].folder, "Stream2");
    EXPECT_EQ(streams[1].name, "Stream2");
    EXPECT_EQ(ferry::readStreams(dir / "missing.SCVideo").size(), 0u);
}

TEST(Streams, SegmentsAddOffsetsAndStopAtTheFirstUnmeasurableFile) {
    std::map<std::string, double> lengths{{"a.mp4", 600}, {"b.mp4", 600}, {"c.mp4", 300}};
    // Stands in for reading real files, so the /p paths needn't exist; a name missing from the map
    // counts as unmeasurable.
    auto measure = [&](const fs::path& file) -> std::optional<double> {
        auto it = lengths.find(file.filename().string());
        if (it == lengths.end()) return std::nullopt;
        return it->second;
    };
    const std::string three =
        R"({"name":"Wide","segments":[{"fileName":"a.mp4","offset":0},{"fileName":"b.mp4","offset":0},)"
        R"({"fileName":"c.mp4","offset":2.5}]})";
    auto stream = ferry::streamFromJson(three, "/p/Video/Stream1", 1, measure);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->folder, "Stream1");
    EXPECT_EQ(stream->name, "Wide");
    ASSERT_EQ(stream->segments.size(), 3u);
    // Each start is the previous end plus the segment's own offset: a runs 0 to 600, b 600 to
    // 1200, and c starts at 1200 + 2.5 = 1202.5 and ends 300 later. The last field is the index in
    // the list.
    EXPECT_EQ(stream->segments[2],
              (ferry::Segment{fs::path("/p/Video/Stream1/c.mp4"), 1202.5, 1502.5, 2}));
    EXPECT_EQ(stream->segments[1].start, 600);
    EXPECT_EQ(stream->segments[1].end, 1200);

    // c.mp4 can still be measured but is dropped as well, since its start depends on the length of
    // b.
    lengths.erase("b.mp4");
    stream = ferry::streamFromJson(three, "/p/Video/Stream1", 1, measure);
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->segments.size(), 1u);
    EXPECT_EQ(stream->segments[0].end, 600);

    // These rely on b.mp4 having been erased above: its angle then has no segment left. An entry
    // that isn't an object drops the whole angle, even after a good first segment, unlike an
    // unmeasurable file.
    const std::vector<std::string> leftOut{"[]", "", R"({"segments":[{"fileName":"b.mp4"}]})",
                                           R"({"segments":[{"fileName":"a.mp4"}, 1]})",
                                           R"({"name":"x"})"};
    for (const auto& json : leftOut) {
        EXPECT_FALSE(ferry::streamFromJson(json, "/p/Video/Stream1", 1, measure)) << json;
    }
    // Negative offsets and a name of another type.
    stream = ferry::streamFromJson(R"({"name":3,"segments":[{"fileName":"a.mp4","offset":-1.5}]})",
                                   "/p/Video/Stream1", 1, measure);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->name, "");
    EXPECT_EQ(stream->segments[0].start, -1.5);
}

TEST(Streams, FileNamesWithFolderPartsAreNotFollowed) {
    // Records each path that gets measured, so the test can tell a name refused beforehand from a
    // file that merely failed to measure.
    std::vector<fs::path> asked;
    auto measure = [&](const fs::path& file) -> std::optional<double> {
        asked.push_back(file);
        return 10.0;
    };
    for (const char* name : {"../Stream2/a.mp4", "..", ".", "sub/a.mp4", "/etc/passwd", ""}) {
        std::string json = std::string(R"({"segments":[{"fileName":")") + name + R"("}]})";
        EXPECT_FALSE(ferry::streamFromJson(json, "/p/Video/Stream1", 1, measure)) << name;
    }
    EXPECT_TRUE(asked.empty());
    // Such a segment ends its angle like any unmeasurable file.
    auto stream =
        ferry::streamFromJson(R"({"segments":[{"fileName":"a.mp4"},{"fileName":"../b.mp4"}]})",
                              "/p/Video/Stream1", 1, measure);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->segments.size(), 1u);
}

// Only the text of the path matters, and the case of the extension doesn't. A bare "mp4" has no
// dot and so no extension.
TEST(Streams, VideoExtensions) {
    EXPECT_TRUE(ferry::isVideoFile("a/b.MP4"));
    EXPECT_TRUE(ferry::isVideoFile("b.m4v"));
    EXPECT_TRUE(ferry::isVideoFile("b.Mov"));
    EXPECT_FALSE(ferry::isVideoFile("b.mkv"));
    EXPECT_FALSE(ferry::isVideoFile("mp4"));
}
