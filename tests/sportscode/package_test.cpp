// Package loading end to end: package folders, archives and XML games on disk.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/settings.hpp"
#include "sportscode/loader.hpp"
#include "zip_writer.hpp"

namespace fs = std::filesystem;
using ferry::ImportError;
using ferry::Package;
using ferry::test::TempDir;
using ferry::test::writeFile;

namespace {

// Writes small games into a temporary folder, loads them with Package::load and compares the
// fields with values worked out by hand. kTimeline is the shared input, with a second row that has
// neither labels nor notes. addAngle puts video folders beside a timeline. Several tests rewrite
// files in one package and load it again, so their steps depend on order. The last test checks
// loadPackages against loading the same locations one by one.
const char* kTimeline = R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":1,"endTime":4.5,
     "labels":[{"group":"Territory","name":"Own 22"}],"notes":"strong"}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":2,"endTime":3}]}]}})";

// The JSON is written first because writeFile creates the angle's folders, which copy_file would
// not do. The sample video is copied once per name, and copy_file throws if a name is repeated.
void addAngle(const fs::path& package, const std::string& folder, const std::string& json,
              const std::vector<std::string>& files) {
    writeFile(package / "Video" / folder / "stream.json", json);
    for (const auto& file : files)
        fs::copy_file(ferry::test::sampleVideo(), package / "Video" / folder / file);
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
    // The HudlUpload- prefix is dropped from the title, and the id is that title in lower case
    // with hyphens for spaces.
    EXPECT_EQ(loaded.title, "NZ240315 Blues v Reds");
    EXPECT_EQ(loaded.id, "nz240315-blues-v-reds");
    EXPECT_EQ(loaded.source, ferry::PackageSource::folder);
    EXPECT_EQ(loaded.timelineName, "Game");
    // NZ240315 in the title reads as year 24, month 03, day 15. As the title gave the date,
    // dateGuessed stays false.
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
    // The exact comparisons below need the measured double, not a rounded 1.0. The offset of 2
    // counts from the end of the first segment: with a length of 1.0 the second runs from 3.0 to
    // 4.0.
    double length = tight.segments[0].end;
    EXPECT_NEAR(length, 1.0, 0.1);
    EXPECT_EQ(tight.segments[1].start, length + 2);
    EXPECT_EQ(tight.segments[1].end, length + 2 + length);
    EXPECT_EQ(tight.segments[1].source, ferry::VideoSource(package / "Video/Stream2/c.mp4"));
    // The second of several segments gets the suffix _2; a stream with a single segment gets none.
    EXPECT_EQ(tight.fileName(tight.segments[1]), "Stream2_2.mp4");
    EXPECT_EQ(loaded.streams[0].fileName(loaded.streams[0].segments[0]), "Stream1.mp4");
}

namespace {}  // namespace

TEST(PackageLoad, RefusesLocationsOfTheWrongKind) {
    TempDir dir;
    writeFile(dir / "File.SCVideo", "x");
    fs::create_directory(dir / "Folder.sczip");
    fs::create_directory(dir / "Other.zip");
    // Extension and kind have to agree: a .SCVideo must be a folder and a .sczip a file. These
    // names break that in different ways, yet share one message, which gives just the last part of
    // the path.
    const std::vector<std::string> names{"File.SCVideo", "Folder.sczip", "Other.zip",
                                         "Missing.SCVideo"};
    for (const auto& name : names) {
        EXPECT_EQ(ferry::test::messageOf<ImportError>([&] { Package::load(dir / name); }),
                  "Not a Sportscode .SCVideo package or .sczip: " + name);
    }
}

TEST(PackageLoad, AnyLetterCaseAndATrailingSlashAreAccepted) {
    TempDir dir;
    writeFile(dir / "a.scvideo/T.SCTimeline", kTimeline);
    EXPECT_EQ(Package::load(dir / "a.scvideo").timelineName, "T");
    // A std::filesystem path ending in a slash has an empty filename(), so the title can't be
    // taken from the path as given.
    EXPECT_EQ(Package::load((dir / "a.scvideo").string() + "/").title, "a");
    ferry::test::writeZip(dir / "b.SCZIP", {{"t.xml", "<file/>"}});
    Package zip = Package::load(dir / "b.SCZIP");
    EXPECT_EQ(zip.source, ferry::PackageSource::archive);
    // An archive's timelineName is this fixed word and not the member's name, t.
    EXPECT_EQ(zip.timelineName, "SportscodeXML");
}

TEST(PackageLoad, DateComesFromTitleElsePackageMetaAndIsThenGuessed) {
    TempDir dir;
    fs::path package = dir / "Final 240315.SCVideo";
    writeFile(package / "Game.SCTimeline", kTimeline);
    Package noMeta = Package::load(package);
    // Final 240315 gives no date although NZ240315 does, so six bare digits aren't enough.
    // dateGuessed is true even when the date is empty.
    EXPECT_EQ(noMeta.date, "");
    EXPECT_TRUE(noMeta.dateGuessed);

    writeFile(package / "package.meta", R"({"createdDate":"2024-05-06T19:30:00Z"})");
    Package withMeta = Package::load(package);
    EXPECT_EQ(withMeta.date, "2024-05-06");
    EXPECT_TRUE(withMeta.dateGuessed);

    // A number, an array, unclosed JSON and a missing createdDate lead to an empty date, not to a
    // failed load.
    for (const char* meta : {R"({"createdDate":5})", "[]", "{", R"({"created":"2024-05-06"})"}) {
        writeFile(package / "package.meta", meta);
        EXPECT_EQ(Package::load(package).date, "") << meta;
    }
    writeFile(package / "package.meta", R"({"createdDate":"5 May"})");
    // The text isn't checked to be a date: 5 May passes through unchanged.
    EXPECT_EQ(Package::load(package).date, "5 May");

    // A date in the title wins and package.meta is not read.
    fs::path dated = dir / "NZ240315.SCVideo";
    writeFile(dated / "Game.SCTimeline", kTimeline);
    writeFile(dated / "package.meta", R"({"createdDate":"2020-01-01"})");
    EXPECT_EQ(Package::load(dated).date, "2024-03-15");

    // Archives never read package.meta.
    ferry::test::writeZip(
        dir / "Final.sczip",
        {{"t.xml", "<file/>"}, {"package.meta", R"({"createdDate":"2020-01-01"})"}});
    Package zip = Package::load(dir / "Final.sczip");
    EXPECT_EQ(zip.date, "");
    EXPECT_TRUE(zip.dateGuessed);
}

TEST(PackageLoad, SignatureFollowsTheChosenTimelineBytesOnly) {
    TempDir dir;
    fs::path package = dir / "G.SCVideo";
    writeFile(package / "Game.SCTimeline", kTimeline);
    // The larger timeline file is chosen, so Small.SCTimeline has to stay shorter than kTimeline
    // even after the edit below. Otherwise the choice would change, and the signature with it.
    writeFile(package / "Small.SCTimeline", R"({"timeline":{"rows":[]}})");
    std::string first = Package::load(package).signature;
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(Package::load(package).signature, first);
    writeFile(package / "Small.SCTimeline", R"({"timeline":{"rows":[ ]}})");
    writeFile(package / "Video/Stream1/stream.json", "{}");
    EXPECT_EQ(Package::load(package).signature, first);
    std::string changed = kTimeline;
    // The last brace becomes a space and a new brace follows, so the JSON stays valid with the
    // same rows. The new signature shows that bytes count, not the parsed content.
    changed.back() = ' ';
    writeFile(package / "Game.SCTimeline", changed + "}");
    EXPECT_NE(Package::load(package).signature, first);
}

TEST(PackageLoad, ArchiveGameGetsTitleTeamsAndSignatureOfItsTimelineMember) {
    TempDir dir;
    fs::path archive = dir / "HudlUpload-NZ240316 Blues v Reds.sczip";
    ferry::test::writeZip(archive, {{"G/metadata.json", R"({"videos":["Wide.mp4"]})"},
                                    {"G/G.xml", ferry::test::kXmlTimeline},
                                    {"G/Wide.mp4", ferry::test::sampleVideoBytes()}});
    Package loaded = Package::load(archive);
    EXPECT_EQ(loaded.title, "NZ240316 Blues v Reds");
    EXPECT_EQ(loaded.date, "2024-03-16");
    EXPECT_EQ(loaded.sourceLabel(), ".sczip");
    EXPECT_EQ(loaded.signature, ferry::timelineSignature(ferry::test::kXmlTimeline));
    EXPECT_EQ(loaded.teams, (std::vector<std::string>{"Blues", "Reds"}));
    ASSERT_EQ(loaded.streams.size(), 1u);
    // std::get throws if the source is a plain path, so this also checks that the video refers to
    // a place inside the archive.
    EXPECT_EQ(std::get<ferry::ZipMember>(loaded.streams[0].segments[0].source).zip, archive);
}

// Loading a list on several workers keeps the list's order, gives each location its own
// outcome, and a stop before the end leaves the rest unloaded.
TEST(PackageLoad, ManyLocationsLoadInTheirOrderOnAnyNumberOfWorkers) {
    TempDir dir;
    std::vector<fs::path> locations;
    for (int i = 0; i < 40; ++i) {
        // Indices 3, 10, 17, 24, 31 and 38 are broken. In the others the number lands inside the
        // first row's name, so 5 gives Blues C5arry: still valid JSON, with a signature of its
        // own.
        fs::path package = dir / ("Game " + std::to_string(i) + ".SCVideo");
        // Every seventh is broken, the rest differ in their timeline.
        writeFile(package / "Game.SCTimeline",
                  i % 7 == 3 ? std::string("{broken")
                             : std::string(kTimeline).replace(40, 0, std::to_string(i)));
        locations.push_back(package);
    }
    locations.push_back(dir / "missing.SCVideo");
    // 64 is more than the 41 locations; the outcome must not depend on the count.
    for (unsigned workers : {0u, 1u, 3u, 64u}) {
        std::vector<ferry::LoadedPackage> loaded = ferry::loadPackages(locations, {}, workers);
        ASSERT_EQ(loaded.size(), locations.size());
        for (std::size_t i = 0; i < locations.size(); ++i) {
            EXPECT_EQ(loaded[i].location, locations[i]);
            // This stays empty when the load succeeds, so a loaded package must come with an empty
            // error.
            std::string error;
            std::optional<Package> alone;
            try {
                alone = Package::load(locations[i]);
            } catch (const std::exception& e) {
                error = e.what();
            }
            EXPECT_EQ(loaded[i].error, error) << i;
            ASSERT_EQ(loaded[i].package.has_value(), alone.has_value()) << i;
            if (alone) {
                EXPECT_EQ(loaded[i].package->title, alone->title);
                EXPECT_EQ(loaded[i].package->signature, alone->signature);
            }
        }
    }
    EXPECT_TRUE(ferry::loadPackages({}).empty());

    std::stop_source stop;
    // The stop is requested before the call, and the caller gets Cancelled instead of a partly
    // filled list.
    stop.request_stop();
    EXPECT_THROW(ferry::loadPackages(locations, stop.get_token(), 4), ferry::Cancelled);
}
