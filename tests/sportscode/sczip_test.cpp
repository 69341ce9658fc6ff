// The .sczip reader on archives built byte by byte in the test, and by zip tools.
#include <gtest/gtest.h>

#include <limits>

#include "fixtures.hpp"
#include "platform/errors.hpp"
#include "sportscode/loader.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;
using ferry::ImportError;
using ferry::test::TempDir;
using ferry::test::ZipMemberSpec;
using ferry::test::ZipOptions;

namespace {


// Overwrites bytes of a file in place.
void patch(const fs::path& path, std::uint64_t at, const std::string& bytes) {
    std::string data = ferry::test::readFile(path);
    // The replacement is as long as what it covers, so offsets after it stay valid. The position
    // plus that length must lie within the file, or the file would grow.
    data.replace(at, bytes.size(), bytes);
    ferry::test::writeFile(path, data);
}

// ZIP stores numbers with the low byte first: 0xFFFFFF00 becomes the bytes 00 FF FF FF.
std::string le32(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// Structural faults of different kinds share this message. A file without an end record gets
// another one, that it isn't a zip file.
const std::string kDamaged = "The .sczip is damaged.";

}  // namespace

TEST(Sczip, ListsMembersInSubfoldersBehindAnArchiveComment) {
    TempDir dir;
    fs::path archive = dir / "game.sczip";
    auto offsets = ferry::test::writeZip(
        archive, {{"Game/metadata.json", "{}"}, {"Game/Video/Wide.mp4", "0123456789"}},
        ZipOptions{.comment = std::string(1000, 'c'), .zip64 = false, .leadingGap = 0});
    // The comment puts 1000 bytes after the end record, so the reader can't expect the record in
    // the last 22 bytes and has to search for it.
    auto entries = ferry::zipEntries(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1], (ferry::ZipEntry{"Game/Video/Wide.mp4", 0, 10, offsets[1]}));
    EXPECT_EQ(ferry::zipRead(archive, entries[1]), "0123456789");
}

TEST(Sczip, Zip64ArchiveGivesSixtyFourBitOffsetsAndSizes) {
    TempDir dir;
    fs::path archive = dir / "big.sczip";
    // A 5 GiB hole before the members puts every offset past what 32 bits can hold.
    const std::uint64_t gap = 5ull << 30;
    auto offsets =
        ferry::test::writeZip(archive,
                              {{"metadata.json", R"({"videos":["Wide.mp4"]})"},
                               {"timeline.xml", ferry::test::kXmlTimeline},
                               {"Video/Wide.mp4", ferry::test::sampleVideoBytes()}},
                              ZipOptions{.comment = "", .zip64 = true, .leadingGap = gap});
    auto entries = ferry::zipEntries(archive);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_GT(entries[2].dataOffset, std::uint64_t{std::numeric_limits<std::uint32_t>::max()});
    EXPECT_EQ(entries[2].dataOffset, offsets[2]);
    EXPECT_EQ(entries[2].size, ferry::test::sampleVideoBytes().size());

    auto game = ferry::loadSczip(archive);
    ASSERT_EQ(game.streams.size(), 1u);
    auto member = std::get<ferry::ZipMember>(game.streams[0].segments[0].source);
    EXPECT_EQ(member.offset, offsets[2]);
    // Measuring the length means reading the movie at its offset of more than 5 GiB, so the 64-bit
    // value has to survive from the directory through ZipMember to the video reader.
    EXPECT_NEAR(game.streams[0].segments[0].end, 1.0, 0.1);
}

TEST(Sczip, LoadsTimelineAndVideosInMetadataOrder) {
    TempDir dir;
    fs::path archive = dir / "game.sczip";
    // The lengths differ so that swapped angles would show. Tight comes first in the archive and
    // Wide in the metadata, and the metadata decides: the first stream points to offsets[3].
    std::string wide = ferry::test::sampleVideoBytes(1.0),
                tight = ferry::test::sampleVideoBytes(2.0);
    // Here metadata.json is an array around the object; other tests give the bare object, and both
    // forms are read.
    auto offsets = ferry::test::writeZip(
        archive, {{"Game/Tight.mp4", tight},
                  {"Game/metadata.json", R"([{"videos":["Wide.mp4","Tight.mp4"]}])"},
                  {"Game/Game.xml", ferry::test::kXmlTimeline},
                  {"Game/Wide.mp4", wide}});
    auto game = ferry::loadSczip(archive);
    EXPECT_EQ(game.timelineBytes, ferry::test::kXmlTimeline);
    ASSERT_EQ(game.rows.size(), 2u);
    EXPECT_EQ(game.rows[0].name, "Blues Carry");
    ASSERT_EQ(game.streams.size(), 2u);
    EXPECT_EQ(game.streams[0].number, 1);
    EXPECT_EQ(game.streams[0].folder, "Angle1");
    EXPECT_EQ(game.streams[0].name, "Wide.mp4");
    EXPECT_FALSE(game.streams[0].label);
    EXPECT_EQ(game.streams[0].segments[0].source,
              ferry::VideoSource(ferry::ZipMember{archive, offsets[3], wide.size(), "Wide.mp4"}));
    EXPECT_EQ(game.streams[1].folder, "Angle2");
    EXPECT_NEAR(game.streams[1].segments[0].end, 2.0, 0.1);
}

TEST(Sczip, WithoutVideoListFindsMovAndMp4ByNameInTextOrder) {
    TempDir dir;
    fs::path archive = dir / "game.sczip";
    std::string video = ferry::test::sampleVideoBytes();
    // c/Wide.mov holds no movie, yet the load succeeds: videos are looked up by file name, which
    // leads to a/Wide.mov, so the bad bytes aren't measured.
    ferry::test::writeZip(archive, {{"a/Wide.mov", video},
                                    {"b/Tight.MP4", video},
                                    {"notes.txt", "x"},
                                    {"t.xml", ferry::test::kXmlTimeline},
                                    {"c/Wide.mov", "not a video"}});
    auto game = ferry::loadSczip(archive);
    ASSERT_EQ(game.streams.size(), 3u);
    // Sorting goes by file name and not by path, or a/Wide.mov would come before b/Tight.MP4. The
    // extension matches in either letter case.
    EXPECT_EQ(game.streams[0].name, "Tight.MP4");
    EXPECT_EQ(game.streams[1].name, "Wide.mov");
    // The same file name in two folders maps to the first member both times.
    EXPECT_EQ(game.streams[2].name, "Wide.mov");
    EXPECT_EQ(game.streams[1].segments, game.streams[2].segments);
}

TEST(Sczip, MissingListedVideoIsSkippedAndLaterOnesKeepTheirNumber) {
    TempDir dir;
    fs::path archive = dir / "game.sczip";
    std::string video = ferry::test::sampleVideoBytes();
    // The data entry picks line.XML as the timeline, by file name although it lies in Time/. The
    // broken time.xml stands earlier in the archive and would fail the load if it were chosen.
    ferry::test::writeZip(
        archive, {{"metadata.json", R"({"data":"line.XML","videos":["A.mp4","B.mp4","C.mp4"]})"},
                  {"time.xml", "<broken"},
                  {"Time/line.XML", ferry::test::kXmlTimeline},
                  {"A.mp4", video},
                  {"C.mp4", video}});
    auto game = ferry::loadSczip(archive);
    ASSERT_EQ(game.streams.size(), 2u);
    EXPECT_EQ(game.streams[0].number, 1);
    // The number is the place in the video list, so the absent B.mp4 leaves a gap: A is 1 and C is
    // 3.
    EXPECT_EQ(game.streams[1].number, 3);
    EXPECT_EQ(game.streams[1].folder, "Angle3");
}

TEST(Sczip, ErrorsNameWhatWentWrong) {
    TempDir dir;
    std::string video = ferry::test::sampleVideoBytes();
    // Rewrites the same archive with the given members and returns the text of the ImportError. A
    // third value of 8 in a member is ZIP's number for deflate.
    auto load = [&](const std::vector<ZipMemberSpec>& members) {
        fs::path archive = dir / "game.sczip";
        ferry::test::writeZip(archive, members);
        return ferry::test::messageOf<ImportError>([&] { ferry::loadSczip(archive); });
    };
    EXPECT_EQ(load({{"Wide.mp4", video}}), "No Sportscode XML timeline found in the .sczip.");
    EXPECT_EQ(load({{"t.xml", ferry::test::kXmlTimeline}, {"Video/Wide.mp4", video, 8}}),
              "Wide.mp4 is compressed inside the .sczip; unzip it and add the .SCVideo instead.");
    // For a timeline the message gives the full member name, for a video the file name alone.
    EXPECT_EQ(load({{"Game/t.xml", "<x/>", 8}}),
              "Game/t.xml is compressed inside the .sczip; unzip it and add the .SCVideo instead.");
    EXPECT_EQ(load({{"t.xml", ferry::test::kXmlTimeline}, {"Wide.mp4", "not a movie"}}),
              "Couldn't read the length of Wide.mp4.");

    // 100 bytes could hold a 22-byte end record, so here the search runs and finds no signature.
    // The 2-byte file below is too short for one, and the search must not reach before its first
    // byte.
    ferry::test::writeFile(dir / "plain.sczip", std::string(100, 'x'));
    EXPECT_EQ(ferry::test::messageOf<ImportError>([&] { ferry::zipEntries(dir / "plain.sczip"); }),
              "The .sczip isn't a zip file.");
    ferry::test::writeFile(dir / "tiny.sczip", "PK");
    EXPECT_EQ(ferry::test::messageOf<ImportError>([&] { ferry::zipEntries(dir / "tiny.sczip"); }),
              "The .sczip isn't a zip file.");
}

TEST(Sczip, BadMetadataJsonNamesTheMember) {
    TempDir dir;
    fs::path archive = dir / "game.sczip";
    ferry::test::writeZip(archive, {{"Game/metadata.json", "{\"videos\": [1,"}, {"t.xml", "<x/>"}});
    try {
        ferry::loadSczip(archive);
        FAIL();
    } catch (const ferry::FileError& e) {
        EXPECT_STREQ(
            e.what(),
            "Couldn't read metadata.json: it isn't valid JSON (a comma, brace or bracket is "
            "missing or out of place).");
    }
}

TEST(Sczip, DeflatedMemberWrittenByPythonIsRefused) {
    TempDir dir;
    fs::path archive = dir / "game.sczip";
    ferry::test::writeFile(dir / "t.xml", ferry::test::kXmlTimeline);
    // With python3 -c the arguments after the script start at sys.argv[1]: archive, timeline,
    // video. The timeline is stored, so the refusal comes from the deflated video.
    auto made = ferry::test::run(
        "python3",
        {"-c",
         "import sys, zipfile\n"
         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
         "    z.write(sys.argv[2], 'Game/t.xml', compress_type=zipfile.ZIP_STORED)\n"
         "    z.write(sys.argv[3], 'Game/Video/Wide.mp4', compress_type=zipfile.ZIP_DEFLATED)\n",
         archive.string(), (dir / "t.xml").string(), ferry::test::sampleVideo().string()});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(ferry::test::messageOf<ImportError>([&] { ferry::loadSczip(archive); }),
              "Wide.mp4 is compressed inside the .sczip; unzip it and add the .SCVideo instead.");
}

TEST(Sczip, StoredArchiveWrittenByZipToolLoads) {
    TempDir dir;
    fs::path source = dir / "src";
    ferry::test::writeFile(source / "Game/Game.xml", ferry::test::kXmlTimeline);
    ferry::test::writeFile(source / "Game/Video/keep", "");
    fs::copy_file(ferry::test::sampleVideo(), source / "Game/Video/Wide.mp4");
    fs::copy_file(ferry::test::sampleVideo(), source / "Game/Video/Wide2.mp4");
    // The option -0 stores without compression, which the reader needs. Running in source makes
    // the member names start with Game/. With -r the folders get entries too, and neither they nor
    // the empty keep file may be taken for videos.
    auto made = ferry::test::run("zip", {"-q", "-0", "-r", (dir / "game.sczip").string(), "Game"},
                                 {}, source);
    ASSERT_EQ(made.status, 0) << made.err;
    auto game = ferry::loadSczip(dir / "game.sczip");
    ASSERT_EQ(game.streams.size(), 2u);
    EXPECT_EQ(game.streams[0].name, "Wide.mp4");
    EXPECT_NEAR(game.streams[0].segments[0].end, 1.0, 0.1);
}

TEST(Sczip, DamagedArchivesFailWithoutReadingOrAllocatingBeyondTheFile) {
    TempDir dir;
    fs::path archive = dir / "game.sczip";
    const std::vector<ZipMemberSpec> members{{"t.xml", ferry::test::kXmlTimeline},
                                             {"Wide.mp4", ferry::test::sampleVideoBytes()}};
    const std::string good = ferry::test::zipBytes(members);
    // Without an archive comment the end record is the last 22 bytes, so field positions can be
    // counted from here.
    const std::uint64_t end = good.size() - 22;  // the end record
    const std::uint64_t directory = good.find(std::string("PK\x01\x02", 4));
    // The search starts one byte further on, or it would find the first header again.
    const std::uint64_t second = good.find(std::string("PK\x01\x02", 4), directory + 1);

    struct Case {
        const char* what;
        std::uint64_t at;
        std::string bytes;
    };
    // Positions follow the ZIP format. The end record has the total count at 10 and the
    // directory's offset at 16; a directory header has the unpacked size at 24, the name length at
    // 28 and the local header's offset at 42. The four-byte values stay below 0xFFFFFFFF, which
    // ZIP64 reserves to say that the real value stands elsewhere.
    const std::vector<Case> cases{
        {"four billion entries", end + 10, std::string("\xFF\xFF", 2)},
        {"directory offset past the end", end + 16, le32(0xFFFFFF00)},
        {"directory header with a wrong signature", directory, "PK\x09\x09"},
        {"name longer than the file", second + 28, std::string("\xFF\xFF", 2)},
        {"local header offset past the end", second + 42, le32(0x7FFFFFFF)},
        {"stored member running past the end", second + 24, le32(0x7FFFFFFF)},
    };
    for (const Case& c : cases) {
        // The good archive is written anew for each case, so faults don't pile up.
        ferry::test::writeFile(archive, good);
        patch(archive, c.at, c.bytes);
        EXPECT_EQ(ferry::test::messageOf<ImportError>([&] { ferry::loadSczip(archive); }), kDamaged) << c.what;
    }
}

TEST(Sczip, Zip64BlockTooShortForItsEntryIsDamaged) {
    TempDir dir;
    fs::path archive = dir / "game.sczip";
    std::string bytes = ferry::test::zipBytes(
        {{"t.xml", "<x/>"}}, ZipOptions{.comment = "", .zip64 = true, .leadingGap = 0});
    // Claim 16 data bytes in the directory's ZIP64 block although the entry needs 24.
    std::uint64_t block = bytes.find(std::string("t.xml\x01\x00\x18\x00", 9));
    ASSERT_NE(block, std::string::npos);
    // Five name bytes and the two-byte block id come before the length, so index 7 is its low
    // byte: 0x18 (24, three 8-byte values) becomes 0x10 (16).
    bytes[block + 7] = 0x10;
    ferry::test::writeFile(archive, bytes);
    EXPECT_EQ(ferry::test::messageOf<ImportError>([&] { ferry::zipEntries(archive); }), kDamaged);
}

TEST(Sczip, Zip64CountOfFourBillionEntriesIsDamagedNotAnAllocation) {
    TempDir dir;
    fs::path archive = dir / "game.sczip";
    std::string bytes = ferry::test::zipBytes(
        {{"t.xml", "<x/>"}}, ZipOptions{.comment = "", .zip64 = true, .leadingGap = 0});
    std::uint64_t record = bytes.find(std::string("PK\x06\x06", 4));
    ASSERT_NE(record, std::string::npos);
    // These are the entry counts for this disk and in total. They get the same value, so they
    // still agree with each other. A directory header takes at least 46 bytes, so four billion of
    // them can't fit in this file.
    for (std::uint64_t at : {record + 24, record + 32}) {
        bytes.replace(at, 8, std::string("\x00\x28\x6B\xEE\x00\x00\x00\x00", 8));  // 4,000,000,000
    }
    ferry::test::writeFile(archive, bytes);
    EXPECT_EQ(ferry::test::messageOf<ImportError>([&] { ferry::zipEntries(archive); }), kDamaged);
}
