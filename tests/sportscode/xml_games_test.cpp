// XML games: the remembered video lists, their streams and loading.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "sportscode/loader.hpp"

namespace fs = std::filesystem;
using ferry::MemorySettings;
using ferry::XMLVideo;
using ferry::test::TempDir;
using ferry::test::writeFile;
namespace XMLGames = ferry::XMLGames;

namespace {

// Turns the outcome of a call into text a test can compare: the words of the ImportError, or a
// fixed marker when the call returns normally. An exception of an unrelated type passes through
// and fails the test.
std::string importMessage(const std::function<void()>& call) {
    try {
        call();
    } catch (const ferry::ImportError& e) {
        return e.what();
    }
    return "(no ImportError)";
}

}  // namespace

TEST(XmlVideos, SavedListsReadBackAndBadBytesGiveNothing) {
    MemorySettings store;
    fs::path xml = "/games/HudlUpload-Game.xml";
    // The key is a fixed prefix plus the path as given. Changing either would leave lists already
    // saved under the old key unfound.
    EXPECT_EQ(XMLGames::key(xml), "xmlVideos./games/HudlUpload-Game.xml");
    EXPECT_TRUE(XMLGames::videos(xml, store).empty());

    std::vector<XMLVideo> videos{{"/v/wide 1.mp4", "Wide"}, {"/v/tight.mp4", "Tight \"T\""}};
    XMLGames::save(videos, xml, store);
    // The stored text is compared exactly: path before angle, no spaces between items, slashes
    // written as \/ and quotes inside an angle escaped.
    EXPECT_EQ(
        *store.value(XMLGames::key(xml)),
        R"([{"path":"\/v\/wide 1.mp4","angle":"Wide"},{"path":"\/v\/tight.mp4","angle":"Tight \"T\""}])");
    EXPECT_EQ(XMLGames::videos(xml, store), videos);

    // Reading is looser than writing: the fields may come in another order, and an unknown field
    // is ignored.
    store.setValue(XMLGames::key(xml), R"([{"extra":1,"angle":"A","path":"p"}])");
    EXPECT_EQ(XMLGames::videos(xml, store), (std::vector<XMLVideo>{{"p", "A"}}));
    // One bad entry voids the whole list: the case with a good entry "A" followed by one without a
    // path must give nothing, not just "A".
    for (const char* bad : {"", "{}", "[1]", R"([{"path":"p"}])", R"([{"path":"p","angle":2}])",
                            R"([{"path":"p","angle":"A"},{"angle":"B"}])", "[{"}) {
        store.setValue(XMLGames::key(xml), bad);
        EXPECT_TRUE(XMLGames::videos(xml, store).empty()) << bad;
    }
}

TEST(XmlStreams, OneStreamPerAngleInOrderOfFirstAppearance) {
    std::string wide1 = ferry::test::sampleVideo(1.0).string(),
                wide2 = ferry::test::sampleVideo(2.0).string();
    std::string tight = ferry::test::sampleVideo(1.0, true).string();
    // Angles are grouped by their exact text, so four videos give three streams: "Wide" takes the
    // first and third, while "wide" stands apart from it although only the case differs.
    auto streams =
        ferry::xmlStreams({{wide1, "Wide"}, {tight, "Tight"}, {wide2, "Wide"}, {tight, "wide"}});
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].number, 1);
    EXPECT_EQ(streams[0].folder, "Angle1");
    EXPECT_EQ(streams[0].name, "Wide");
    EXPECT_EQ(streams[0].label, "Wide");
    ASSERT_EQ(streams[0].segments.size(), 2u);
    EXPECT_EQ(streams[0].segments[0].source, ferry::VideoSource(fs::path(wide1)));
    // Segments of one stream lie end to end: the second starts exactly where the first ends.
    EXPECT_EQ(streams[0].segments[1].start, streams[0].segments[0].end);
    EXPECT_NEAR(streams[0].segments[1].end - streams[0].segments[1].start, 2.0, 0.1);
    // Segment indexes count from 0 within their stream, whereas stream numbers and folders count
    // from 1.
    EXPECT_EQ(streams[0].segments[1].index, 1);
    EXPECT_EQ(streams[1].folder, "Angle2");
    EXPECT_EQ(streams[1].name, "Tight");
    EXPECT_EQ(streams[2].name, "wide");
    EXPECT_TRUE(ferry::xmlStreams({}).empty());

    // One unreadable video fails the whole call, even beside a readable one, and the message gives
    // its file name without the folder.
    EXPECT_EQ(importMessage([&] {
                  ferry::xmlStreams({{wide1, "Wide"}, {"/v/missing.mov", "Tight"}});
              }),
              "Couldn't read the length of missing.mov. Use an .mp4 or .mov file.");
}

TEST(XmlGame, LoadsWithTitleDateSignatureAndStreams) {
    TempDir dir;
    auto store = std::make_shared<MemorySettings>();
    fs::path xml = dir / "HudlUpload-NZ240315 v AUS.xml";
    writeFile(xml, ferry::test::kXmlTimeline);
    // The list must be saved under the same path before loading, because the loader takes the
    // videos from the store.
    XMLGames::save({{ferry::test::sampleVideo().string(), "Wide"}}, xml, *store);

    ferry::Package game = ferry::loadXMLGame(xml, *store);
    // The title is the file name without "HudlUpload-" and the extension; the id is that title in
    // lower case with hyphens for spaces. The digits 240315 in it give the date 2024-03-15, so the
    // date doesn't count as guessed.
    EXPECT_EQ(game.title, "NZ240315 v AUS");
    EXPECT_EQ(game.id, "nz240315-v-aus");
    EXPECT_EQ(game.date, "2024-03-15");
    EXPECT_FALSE(game.dateGuessed);
    EXPECT_EQ(game.timelineName, "XML");
    EXPECT_EQ(game.source, ferry::PackageSource::xml);
    EXPECT_EQ(game.sourceLabel(), "XML and video");
    EXPECT_EQ(game.signature, ferry::timelineSignature(ferry::test::kXmlTimeline));
    EXPECT_EQ(game.teams, (std::vector<std::string>{"Blues", "Reds"}));
    ASSERT_EQ(game.streams.size(), 1u);

    // Other videos for the same file change neither signature nor id.
    XMLGames::save({{ferry::test::sampleVideo(2.0).string(), "Tight"}}, xml, *store);
    ferry::Package again = ferry::loadXMLGame(xml, *store);
    EXPECT_EQ(again.signature, game.signature);
    EXPECT_EQ(again.id, game.id);
    EXPECT_EQ(again.streams[0].name, "Tight");

    // Package::load hands ".xml" in any case to the same loader, with the process store.
    ferry::setUserDefaults(store);
    fs::path upper = dir / "Final.XML";
    writeFile(upper, ferry::test::kXmlTimeline);
    XMLGames::save({{ferry::test::sampleVideo().string(), "Wide"}}, upper, *store);
    ferry::Package loaded = ferry::Package::load(upper);
    EXPECT_EQ(loaded.source, ferry::PackageSource::xml);
    // "Final" holds no digits to read a date from, so the date stays empty and is flagged as
    // guessed.
    EXPECT_EQ(loaded.date, "");
    EXPECT_TRUE(loaded.dateGuessed);
    ferry::setUserDefaults(std::make_shared<MemorySettings>());
}

// Each step mends the previous failure to reach the next, which pins the order of the checks:
// saved list, XML file, rows, then videos.
TEST(XmlGame, FailuresInTheirOrder) {
    TempDir dir;
    MemorySettings store;
    fs::path xml = dir / "Game.xml";
    // Neither the list nor the file exists yet, and the missing list is what gets reported.
    EXPECT_EQ(importMessage([&] { ferry::loadXMLGame(xml, store); }),
              "Choose this XML's video files with Add XML and Video.");
    XMLGames::save({{"/v/missing.mp4", "Wide"}}, xml, store);
    try {
        // The list now names a video that doesn't exist, yet the error is about the XML, so the
        // XML is opened first.
        ferry::loadXMLGame(xml, store);
        FAIL();
    } catch (const ferry::FileError& e) {
        EXPECT_STREQ(e.what(), "Couldn't open Game.xml: No such file or directory");
    }
    // No rows fails before any video is measured.
    writeFile(xml, "<file><instance><ID>1</ID></instance></file>");
    EXPECT_EQ(importMessage([&] { ferry::loadXMLGame(xml, store); }),
              "No clips found in Game.xml. It needs Sportscode-style instances.");
    writeFile(xml, ferry::test::kXmlTimeline);
    XMLGames::save({{ferry::test::sampleVideo().string(), "Wide"}, {"/v/missing.mp4", "Tight"}},
                   xml, store);
    EXPECT_EQ(importMessage([&] { ferry::loadXMLGame(xml, store); }),
              "Couldn't read the length of missing.mp4. Use an .mp4 or .mov file.");
    // A stored list that can't be parsed counts as no list, which leads back to the first message.
    store.setValue(XMLGames::key(xml), "garbage");
    EXPECT_EQ(importMessage([&] { ferry::loadXMLGame(xml, store); }),
              "Choose this XML's video files with Add XML and Video.");
}
