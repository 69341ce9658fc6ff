// The rules that name a game: which locations are games, titles, ids and title dates.
#include <gtest/gtest.h>

#include "sportscode/model.hpp"

using ferry::Package;

// Only the last extension counts, so "a.SCVideo.zip" is no game, and "SCVideo" without a dot has
// none. A trailing slash is ignored, as packages are folders. The paths needn't exist.
TEST(Naming, GamesAreScvideoAndSczipInAnyCase) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"/g/NZ240315 v AUS.SCVideo", true},
        {"/g/a.scvideo", true},
        {"/g/a.SCZIP", true},
        {"/g/a.sczip/", true},
        {"/g/a.xml", false},
        {"/g/a.SCTimeline", false},
        {"/g/SCVideo", false},
        {"/g/a.SCVideo.zip", false},
    };
    for (const auto& [path, game] : cases) EXPECT_EQ(Package::isGame(path), game) << path;
}

// The prefix is matched with its exact case and only at the start, so "hudlupload-" stays. Just
// the last extension goes: " Final v2.1 .SCVideo" keeps its inner dot and both outer spaces. A
// name that is nothing but the prefix gives an empty title.
TEST(Naming, TitleDropsExtensionAndLeadingHudlUploadOnly) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"/g/HudlUpload-NZ240315 v AUS.SCVideo", "NZ240315 v AUS"},
        {"/g/hudlupload-NZ240315.sczip", "hudlupload-NZ240315"},
        {"/g/x HudlUpload-A.SCVideo", "x HudlUpload-A"},
        {"/g/ Final v2.1 .SCVideo", " Final v2.1 "},
        {"/g/Game.SCVideo/", "Game"},
        {"/g/HudlUpload-.sczip", ""},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(Package::titleOf(path), title) << path;
}

// Lower-casing comes first; then each run of other characters becomes one dash, and dashes at the
// ends are dropped. In "Café Niño" the é and the space form one run, giving "caf-ni-o". A title
// with no usable character gives an empty id, so callers can't count on having one.
TEST(Naming, GameIdKeepsLowerCaseLettersAndDigitsWithSingleDashes) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"NZ240315 v AUS", "nz240315-v-aus"},
        {"  --Café Niño v Ōtāhuhu--  ", "caf-ni-o-v-t-huhu"},
        {"A___B", "a-b"},
        {"---", ""},
        {"", ""},
        {"İzmir", "i-zmir"},  // capital I with dot lower-cases to i + combining dot
        {"\xE2\x84\xAA"
         "ings",
         "kings"},  // the Kelvin sign lower-cases to k
    };
    for (const auto& [title, id] : cases) EXPECT_EQ(Package::gameId(title), id) << title;
}

// The letters are optional, and a letter or space may follow the digits. Two-digit years are
// placed in the 2000s, so 991231 is 2099, not 1999.
TEST(Naming, DateInTitleNeedsLettersThenExactlySixDigitsOfAValidMonthAndDay) {
    const std::vector<std::pair<const char*, std::optional<std::string>>> cases{
        {"NZ240315 v AUS", "2024-03-15"}, {"240315", "2024-03-15"},
        {"abcDEF991231x", "2099-12-31"},  {"2403150", std::nullopt},  // a seventh digit
        {"241315", std::nullopt},                                     // month 13
        {"240332", std::nullopt},                                     // day 32
        {"240015", std::nullopt},                                     // month 0
        {"240300", std::nullopt},                                     // day 0
        {"Final 240315", std::nullopt},                               // a space before the digits
        {" 240315", std::nullopt},        {"-240315", std::nullopt},
        {"NZ24031", std::nullopt},        {"Ü240315", std::nullopt},  // letters are ASCII letters
    };
    for (const auto& [title, date] : cases) EXPECT_EQ(ferry::dateInTitle(title), date) << title;
}

TEST(Model, KindsSourceLabelsAndUploadFileNames) {
    EXPECT_EQ(ferry::gameKindFrom("own"), ferry::GameKind::own);
    EXPECT_EQ(ferry::gameKindFrom("scouting"), ferry::GameKind::scouting);
    // The stored words are matched with their exact case; anything else gives no kind.
    EXPECT_EQ(ferry::gameKindFrom("Own"), std::nullopt);
    EXPECT_EQ(ferry::rawText(ferry::GameKind::scouting), "scouting");

    Package package;
    // A package nobody has marked otherwise counts as a .SCVideo.
    EXPECT_EQ(package.sourceLabel(), ".SCVideo");
    package.source = ferry::PackageSource::archive;
    EXPECT_EQ(package.sourceLabel(), ".sczip");
    package.source = ferry::PackageSource::xml;
    EXPECT_EQ(package.sourceLabel(), "XML and video");

    ferry::Stream stream{.number = 3, .folder = "Stream3", .name = "", .segments = {}, .label = {}};
    stream.segments.push_back({std::filesystem::path("a"), 0, 1, 0});
    EXPECT_EQ(stream.fileName(stream.segments[0]), "Stream3.mp4");
    stream.segments.push_back({std::filesystem::path("b"), 1, 2, 1});
    // The name depends on how many segments the stream has now: with a second one, the first
    // changes from "Stream3.mp4" to "Stream3_1.mp4". The suffix is the segment's index plus 1, so
    // take names only once all segments are added.
    EXPECT_EQ(stream.fileName(stream.segments[0]), "Stream3_1.mp4");
    EXPECT_EQ(stream.fileName(stream.segments[1]), "Stream3_2.mp4");
}
