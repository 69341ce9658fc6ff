// Package loading end to end: package folders, archives and XML games on disk.
#include <gtest/gtest.h>

#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/settings.hpp"
#include "sportscode/loader.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using ferry::ImportError;
using ferry::Package;
using ferry::test::TempDir;
using ferry::test::writeFile;

namespace {

const char* kTimeline = R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":1,"endTime":4.5,
     "labels":[{"group":"Territory","name":"Own 22"}],"notes":"strong"}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":2,"endTime":3}]}]}})";

// A one-second video, made once for the whole test program.
const fs::path& sampleVideo() {
    static TempDir dir;
    static fs::path video = [] {
        fs::path out = dir / "one.mp4";
        ferry::test::makeVideo(out, 1.0);
        return out;
    }();
    return video;
}

void addAngle(const fs::path& package, const std::string& folder, const std::string& json,
              const std::vector<std::string>& files) {
    writeFile(package / "Video" / folder / "stream.json", json);
    for (const auto& file : files) fs::copy_file(sampleVideo(), package / "Video" / folder / file);
}

}  // namespace

TEST(PackageLoad, ReadsPackageFolderWithTimelineStreamsTeamsAndSignature) {
    TempDir dir;
    fs::path package = dir / "HudlUpload-NZ240315 Blues v Reds.SCVideo";
    writeFile(package / "Game.SCTimeline", kTimeline);
    addAngle(package, "Stream1", R"({"name":"Wide","segments":[{"fileName":"a.mp4"}]})", {"a.mp4"});
    addAngle(
        package, "Stream2",
        R"({"name":"Tight","segments":[{"fileName":"b.mp4"},{"fileName":"c.mp4","offset":2}]})",
        {"b.mp4", "c.mp4"});

    Package loaded = Package::load(package);
    EXPECT_EQ(loaded.url, package);
    EXPECT_EQ(loaded.title, "NZ240315 Blues v Reds");
    EXPECT_EQ(loaded.id, "nz240315-blues-v-reds");
    EXPECT_FALSE(loaded.isZip);
    EXPECT_FALSE(loaded.isXML);
    EXPECT_EQ(loaded.timelineName, "Game");
    EXPECT_EQ(loaded.date, "2024-03-15");
    EXPECT_FALSE(loaded.dateGuessed);
    EXPECT_EQ(loaded.teams, (std::vector<std::string>{"Blues", "Reds"}));
    EXPECT_EQ(loaded.signature, ferry::timelineSignature(kTimeline));
    EXPECT_EQ(loaded.sourceLabel(), ".SCVideo");
    ASSERT_EQ(loaded.rows.size(), 2u);
    EXPECT_EQ(loaded.rows[0].instances[0],
              (ferry::Instance{"a1", 1, 4.5, {{"Territory", "Own 22"}}, "strong"}));

    ASSERT_EQ(loaded.streams.size(), 2u);
    const ferry::Stream& tight = loaded.streams[1];
    EXPECT_EQ(tight.number, 2);
    EXPECT_EQ(tight.folder, "Stream2");
    EXPECT_EQ(tight.name, "Tight");
    EXPECT_FALSE(tight.label);
    ASSERT_EQ(tight.segments.size(), 2u);
    double length = tight.segments[0].end;
    EXPECT_NEAR(length, 1.0, 0.1);
    EXPECT_EQ(tight.segments[1].start, length + 2);
    EXPECT_EQ(tight.segments[1].end, length + 2 + length);
    EXPECT_EQ(tight.segments[1].source, ferry::VideoSource(package / "Video/Stream2/c.mp4"));
    EXPECT_EQ(tight.fileName(tight.segments[1]), "Stream2_2.mp4");
    EXPECT_EQ(loaded.streams[0].fileName(loaded.streams[0].segments[0]), "Stream1.mp4");
}
