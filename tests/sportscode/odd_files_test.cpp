// Games whose files are odd: special files named like ordinary ones, a byte-order mark
// before JSON, a movie header with a time scale of 0. Every read path is tried.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "platform/errors.hpp"
#include "platform/settings.hpp"
#include "sportscode/loader.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;
using ferry::Package;
using ferry::test::messageOf;
using ferry::test::returnsWithoutWaiting;
using ferry::test::TempDir;
using ferry::test::writeFile;

namespace {

// Two rows, so a loaded game can be told from an empty one by its row count.
const char* kTimeline = R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":1,"endTime":4.5}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":2,"endTime":3}]}]}})";

// A package without a date in its title, two angles of one file each.
fs::path makePackage(const fs::path& dir) {
    fs::path package = dir / "Final.SCVideo";
    writeFile(package / "Game.SCTimeline", kTimeline);
    // With no date in the title, this file is the only source of the game's date, so an empty date
    // shows that it wasn't read.
    writeFile(package / "package.meta", R"({"createdDate":"2024-03-15T10:00:00Z"})");
    for (const char* angle : {"Stream1", "Stream2"}) {
        writeFile(package / "Video" / angle / "stream.json",
                  R"({"name":"Wide","segments":[{"fileName":"a.mp4"}]})");
        // copy_file doesn't create folders; the angle's folder exists because stream.json was
        // written into it first.
        fs::copy_file(ferry::test::sampleVideo(), package / "Video" / angle / "a.mp4");
    }
    return package;
}

// Puts a special file where `path` was: a FIFO, or a link to a device that never ends.
enum class Special { fifo, zeroDevice };
// The old file has to go first, as neither a FIFO nor a link can be made over an existing name.
// Removing a path that doesn't exist is no error, so this also serves for files never written.
// Opening a FIFO for reading normally waits for a writer, and /dev/zero never reaches an end.
void replaceWith(const fs::path& path, Special special) {
    fs::remove(path);
    if (special == Special::fifo) {
        ferry::test::makeFifo(path);
    } else {
        ferry::test::makeLink(path, "/dev/zero");
    }
}

// Comparing the numbers checks both how many angles loaded and which ones.
std::vector<int> angleNumbers(const Package& package) {
    std::vector<int> numbers;
    for (const auto& stream : package.streams) numbers.push_back(stream.number);
    return numbers;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}
// A movie header of version 0 whose time scale is 0.
std::string zeroTimeScaleMovie() {
    // The 12 zero bytes are version 0, its flags and two times, so the scale lands at offset 12
    // and the duration at 16. The header is otherwise complete, and only the scale of 0 makes the
    // length unusable.
    return box("moov",
               box("mvhd", std::string(12, '\0') + be32(0) + be32(1000) + std::string(80, '\0')));
}

}  // namespace

TEST(OddFiles, SpecialFilesInAPackageAreNeverWaitedOnOrReadForever) {
    for (Special special : {Special::fifo, Special::zeroDevice}) {
        SCOPED_TRACE(special == Special::fifo ? "FIFO" : "link to /dev/zero");
        {
            TempDir dir;
            fs::path package = makePackage(dir.path());
            replaceWith(package / "Game.SCTimeline", special);
            std::string message;
            EXPECT_TRUE(returnsWithoutWaiting(
                [&] { message = messageOf<ferry::FileError>([&] { Package::load(package); }); },
                {package / "Game.SCTimeline"}));
            // The timeline is required, so a bad one refuses the whole game, unlike the files
            // below.
            EXPECT_EQ(message, "Couldn't read Game.SCTimeline: it isn't a regular file.");
        }
        // package.meta, stream.json and a video are each read in passing: the date stays
        // empty, the angle is left out, the rest of the game loads.
        struct Case {
            // Path within the package of the file to replace, then the date and the angle numbers
            // expected from the load.
            std::string file;
            std::string date;
            std::vector<int> angles;
        } cases[] = {
            {"package.meta", "", {1, 2}},
            {"Video/Stream1/stream.json", "2024-03-15", {2}},
            {"Video/Stream1/a.mp4", "2024-03-15", {2}},
        };
        for (const Case& c : cases) {
            TempDir dir;
            // Built afresh for each case, so one replaced file doesn't affect the next.
            fs::path package = makePackage(dir.path());
            replaceWith(package / c.file, special);
            // Filled inside the callback; it stays empty if the load never finishes, which the
            // assertion catches before it is read.
            std::optional<Package> loaded;
            EXPECT_TRUE(
                returnsWithoutWaiting([&] { loaded = Package::load(package); }, {package / c.file}))
                << c.file;
            ASSERT_TRUE(loaded) << c.file;
            EXPECT_EQ(loaded->date, c.date) << c.file;
            // The second angle keeps number 2 when the first is left out; the rest aren't
            // renumbered.
            EXPECT_EQ(angleNumbers(*loaded), c.angles) << c.file;
        }
    }
}

TEST(OddFiles, SpecialFilesAsArchivesAndXmlGamesAreRefusedInPlainWords) {
    for (Special special : {Special::fifo, Special::zeroDevice}) {
        SCOPED_TRACE(special == Special::fifo ? "FIFO" : "link to /dev/zero");
        TempDir dir;
        fs::path archive = dir / "Game.sczip";
        replaceWith(archive, special);
        std::string message;
        EXPECT_TRUE(returnsWithoutWaiting(
            [&] { message = messageOf<ferry::FileError>([&] { Package::load(archive); }); },
            {archive}));
        EXPECT_EQ(message, "Couldn't read Game.sczip: it isn't a regular file.");

        ferry::MemorySettings store;
        fs::path xml = dir / "Game.xml";
        fs::path video = dir / "wide.mp4";
        fs::copy_file(ferry::test::sampleVideo(), video);
        // The store ties the XML path to its video, as the XML itself names none. It is saved
        // while both are ordinary files, and the entry still holds for the second load, after the
        // XML has been written again.
        ferry::XMLGames::save({{video.string(), "Wide"}}, xml, store);
        replaceWith(xml, special);
        EXPECT_TRUE(returnsWithoutWaiting(
            [&] { message = messageOf<ferry::FileError>([&] { ferry::loadXMLGame(xml, store); }); },
            {xml}));
        EXPECT_EQ(message, "Couldn't read Game.xml: it isn't a regular file.");

        // Without this the write would go into the FIFO or through the link to the device, instead
        // of making a new file.
        fs::remove(xml);
        writeFile(xml, ferry::test::kXmlTimeline);
        replaceWith(video, special);
        EXPECT_TRUE(returnsWithoutWaiting(
            [&] {
                // A bad video of an XML game is an ImportError, not a FileError, and it refuses
                // the game; in a package the same video only costs its angle.
                message = messageOf<ferry::ImportError>([&] { ferry::loadXMLGame(xml, store); });
            },
            {video}));
        EXPECT_EQ(message, "Couldn't read the length of wide.mp4. Use an .mp4 or .mov file.");
    }
}

TEST(OddFiles, ByteOrderMarkBeforeAnyJsonFileOfAGameIsSkipped) {
    // The UTF-8 byte-order mark. JSON grammar has no place for it, so it must be skipped before
    // parsing.
    const std::string mark = "\xEF\xBB\xBF";
    TempDir dir;
    fs::path package = makePackage(dir.path());
    writeFile(package / "Game.SCTimeline", mark + kTimeline);
    writeFile(package / "package.meta", mark + R"({"createdDate":"2024-03-15T10:00:00Z"})");
    writeFile(package / "Video/Stream2/stream.json",
              mark + R"({"name":"Tight","segments":[{"fileName":"a.mp4"}]})");
    Package loaded = Package::load(package);
    EXPECT_EQ(loaded.rows.size(), 2u);
    EXPECT_EQ(loaded.date, "2024-03-15");
    ASSERT_EQ(loaded.streams.size(), 2u);
    // makePackage named this angle "Wide", so "Tight" shows that the marked file was the one read.
    EXPECT_EQ(loaded.streams[1].name, "Tight");

    fs::path archive = dir / "Game.sczip";
    // The list names one of the two videos in the archive, so a single stream called Tight.mp4
    // shows that the metadata was read past its mark.
    ferry::test::writeZip(archive, {{"G/metadata.json", mark + R"({"videos":["Tight.mp4"]})"},
                                    {"G/G.xml", ferry::test::kXmlTimeline},
                                    {"G/Wide.mp4", ferry::test::sampleVideoBytes()},
                                    {"G/Tight.mp4", ferry::test::sampleVideoBytes()}});
    Package zip = Package::load(archive);
    ASSERT_EQ(zip.streams.size(), 1u);
    EXPECT_EQ(zip.streams[0].name, "Tight.mp4");
}

TEST(OddFiles, ZeroTimeScaleGivesNoLengthWhereverTheVideoIs) {
    TempDir dir;
    fs::path archive = dir / "Game.sczip";
    ferry::test::writeZip(
        archive, {{"G/G.xml", ferry::test::kXmlTimeline}, {"G/Wide.mp4", zeroTimeScaleMovie()}});
    // An archive's message ends here, without the advice on file types that an XML game's message
    // adds.
    EXPECT_EQ(messageOf<ferry::ImportError>([&] { Package::load(archive); }),
              "Couldn't read the length of Wide.mp4.");

    ferry::MemorySettings store;
    fs::path xml = dir / "Game.xml";
    writeFile(xml, ferry::test::kXmlTimeline);
    writeFile(dir / "zero.mp4", zeroTimeScaleMovie());
    // Saving accepts a video without a usable length; the refusal is expected from the load.
    ferry::XMLGames::save({{(dir / "zero.mp4").string(), "Wide"}}, xml, store);
    EXPECT_EQ(messageOf<ferry::ImportError>([&] { ferry::loadXMLGame(xml, store); }),
              "Couldn't read the length of zero.mp4. Use an .mp4 or .mov file.");

    fs::path package = makePackage(dir.path());
    writeFile(package / "Video/Stream2/a.mp4", zeroTimeScaleMovie());
    // In a package the same movie drops only its own angle, and the game loads with the other.
    EXPECT_EQ(angleNumbers(Package::load(package)), std::vector<int>{1});
}
