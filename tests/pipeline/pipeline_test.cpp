// The upload run in this process against the stand-in service: a stop while the compressor
// runs, a plan without videos, and names that cannot become a work folder.
#include "pipeline/pipeline.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <mutex>
#include <regex>

#include "cloud/http.hpp"
#include "platform/app_home.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"
#include "zip_writer.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;
using Item = std::pair<std::string, std::optional<double>>;

const char* const kSeed = ferry::test::oneTeamSeed;

const char* const kTimeline = R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":0.5,"endTime":1.5}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":1,"endTime":1.8}]}]}})";

// The program's data folder is fixed at its first use, so every test of this program
// shares one, set before anything asks for it.
const fs::path& home() {
    static TempDir dir;
    static const fs::path path = [] {
        ::setenv("GAME_FERRY_HOME", dir.path().c_str(), 1);
        return appHome();
    }();
    return path;
}

const fs::path& sampleVideo() {
    static TempDir dir;
    static const fs::path video = [] {
        makeVideo(dir / "one.mp4", 1.0);
        return dir / "one.mp4";
    }();
    return video;
}

struct Reports {
    std::mutex lock;
    std::vector<Item> items;
    std::function<void(const Item&)> onReport;
    Report fn() {
        return [this](const std::string& label, std::optional<double> f) {
            std::lock_guard g(lock);
            items.emplace_back(label, f);
            if (onReport) onReport(items.back());
        };
    }
    std::vector<std::string> labels() {
        std::lock_guard g(lock);
        std::vector<std::string> out;
        for (const auto& [label, f] : items) {
            if (out.empty() || out.back() != label) out.push_back(label);
        }
        return out;
    }
};

class PipelineRun : public ::testing::Test {
  protected:
    PipelineRun()
        : service(kSeed), cloud(service.url(), FERRY_TEST_KEY, service.url(), home(), clock) {}
    ~PipelineRun() override { closeIdleConnections(); }

    void SetUp() override {
        cloud.signIn("coach@example.com", "coach-pass-1");
        for (const Team& t : cloud.teams()) {
            if (t.slug == "blues-1xv") team = t;
        }
        ASSERT_EQ(team.slug, "blues-1xv");
    }

    GamePlan plan(const std::string& title, std::vector<int> angles) {
        fs::path package = dir / (title + ".SCVideo");
        writeFile(package / "Game.SCTimeline", kTimeline);
        writeFile(package / "Video" / "Stream1" / "stream.json",
                  R"({"segments":[{"fileName":"a.mp4"}]})");
        fs::copy_file(sampleVideo(), package / "Video" / "Stream1" / "a.mp4");
        GamePlan p;
        p.package = Package::load(package);
        p.kind = GameKind::own;
        p.angles = std::move(angles);
        p.date = p.package.date;
        return p;
    }

    Json state() { return Json::parse(service.state()); }
    int uploadRequests() {
        const Json all = state();
        int n = 0;
        for (const auto& [path, count] : all["requests"].items()) {
            if (path.rfind("/api/upload/", 0) == 0 && path != "/api/upload/size")
                n += count.get<int>();
        }
        return n;
    }
    bool published(const std::string& slug) {
        const Json all = state();
        for (const Json& row : all["tables"]["games"]) {
            if (row.value("slug", "") == slug) return true;
        }
        return false;
    }

    StandInService service;
    ManualClock clock;  // part retries wait no real time
    Cloud cloud;
    Team team;
    TempDir dir;
};

TEST_F(PipelineRun, AStopDuringCompressionEndsTheChildAndLeavesNoFinalFile) {
    GamePlan game = plan("Stopped Game", {1});
    // A compressor that reports some progress and then would run for a long time.
    fs::path child = dir / "compressor";
    writeFile(child, "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\necho 5%\nexec sleep 60\n");
    fs::permissions(child, fs::perms::owner_all);

    Pipeline pipeline(cloud, team, Speed::full);
    pipeline.setCompressorProgram(child);
    std::stop_source stop;
    Reports reports;
    reports.onReport = [&](const Item& item) {
        if (item.first == "Compressing Angle 1" && item.second == 0.05) stop.request_stop();
    };
    EXPECT_THROW(pipeline.run(game, reports.fn(), stop.get_token()), Cancelled);

    ASSERT_TRUE(fs::exists(dir / "pid"));
    pid_t pid = std::stoi(readFile(dir / "pid"));
    EXPECT_EQ(::kill(pid, 0), -1) << "the compressor is still running";
    EXPECT_EQ(errno, ESRCH);
    const fs::path work = pipeline.workFolder("stopped-game");
    EXPECT_FALSE(fs::exists(work / "Stream1.mp4"));
    EXPECT_TRUE(fs::exists(work)) << "a stopped run keeps its work folder";
    EXPECT_EQ(reports.labels(),
              (std::vector<std::string>{"Checking Angle 1", "Compressing Angle 1"}));
    EXPECT_EQ(uploadRequests(), 0);
    EXPECT_FALSE(published("stopped-game"));
}

TEST_F(PipelineRun, APlanWithoutMatchingAnglesOnlyPublishes) {
    GamePlan game = plan("No Video Game", {4, 0});
    Pipeline pipeline(cloud, team, Speed::gentle);
    pipeline.setCompressorProgram("/nonexistent/compressor");
    Reports reports;
    pipeline.run(game, reports.fn());
    EXPECT_EQ(reports.labels(), std::vector<std::string>{"Publishing data"});
    EXPECT_EQ(state()["requests"].value("/api/upload/size", 0), 0);
    EXPECT_EQ(uploadRequests(), 0);
    ASSERT_TRUE(published("no-video-game"));
    EXPECT_EQ(cloud.onlineGames(team)["no-video-game"].angleFolders, std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(pipeline.workFolder("no-video-game")));
}

// A slug or id that is not one plain name would put the work folder (deleted after the run)
// somewhere else: such runs are refused before any request or file.
TEST_F(PipelineRun, NamesThatAreNotOnePlainFolderAreRefused) {
    const fs::path neighbour = home() / "Uploads" / "blues-1xv" / "other-game" / "Stream1.mp4";
    writeFile(neighbour, "kept");
    GamePlan unnamed = plan("+++", {1});
    ASSERT_EQ(unnamed.package.id, "");
    Reports reports;
    try {
        Pipeline(cloud, team, Speed::full).run(unnamed, reports.fn());
        ADD_FAILURE() << "a game without an id was uploaded";
    } catch (const ImportError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The game \"+++\" has no usable name for uploading. Rename it.");
    }
    GamePlan game = plan("Other Game", {1});
    for (const char* slug : {"..", ".", "a/b", ""}) {
        Team odd = team;
        odd.slug = slug;
        try {
            Pipeline(cloud, odd, Speed::full).run(game, reports.fn());
            ADD_FAILURE() << slug;
        } catch (const ImportError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "The team name \"" + std::string(slug) + "\" can't be used for uploads.");
        }
    }
    EXPECT_TRUE(reports.items.empty());
    EXPECT_EQ(readFile(neighbour), "kept");
    EXPECT_EQ(state()["requests"].value("/api/upload/size", 0), 0);
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

// Full speed chosen while an archive member is being unpacked reaches the compressor
// started after it: each copy and each compression reads the speed when it starts.
TEST_F(PipelineRun, FullSpeedChosenDuringAnUnpackIsTheCompressorsSpeed) {
    fs::path archive = dir / "Speed Game.sczip";
    writeZip(archive, {{"G/metadata.json", R"({"videos":["Wide.mp4"]})"},
                       {"G/G.xml",
                        "<file><ALL_INSTANCES><instance><ID>1</ID><start>0.5</start><end>1.5</end>"
                        "<code>Blues Carry</code></instance><instance><ID>2</ID><start>1</start>"
                        "<end>1.8</end><code>Reds Tackle</code></instance></ALL_INSTANCES></file>"},
                       {"G/Wide.mp4", readFile(sampleVideo()) + std::string(20u << 20, '\0')}});
    GamePlan game;
    game.package = Package::load(archive);
    game.angles = {1};
    game.date = "2024-01-01";
    // The stand-in compressor notes its nice value and fails, which ends the run.
    fs::path child = dir / "compressor";
    writeFile(child,
              "#!/bin/sh\ncut -d' ' -f19 /proc/$$/stat > \"$(dirname \"$0\")/nice\"\n"
              "echo 'stand-in' >&2\nexit 1\n");
    fs::permissions(child, fs::perms::owner_all);

    Pipeline pipeline(cloud, team, Speed::gentle);
    pipeline.setCompressorProgram(child);
    Reports reports;
    reports.onReport = [&](const Item& item) {
        if (item.first == "Unpacking Angle 1" && item.second && *item.second > 0)
            pipeline.setSpeed(Speed::full);
    };
    EXPECT_THROW(pipeline.run(game, reports.fn()), ImportError);
    EXPECT_EQ(readFile(dir / "nice"), std::to_string(::getpriority(PRIO_PROCESS, 0)) + "\n");
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

// What a crash, a full disk or someone else may leave at a compression's name: each is
// compressed again (the stand-in compressor copies its source, so the object online shows
// which file was sent), and a resume record that would carry the old file's upload on goes
// with it. A whole compression as long as its source is sent as it is.
TEST_F(PipelineRun, AFoundCompressionIsSentOnlyWhenItIsWholeAndAsLongAsItsSource) {
    fs::path child = dir / "compressor";
    writeFile(child, "#!/bin/sh\ncp \"$2\" \"$3\"\n");
    fs::permissions(child, fs::perms::owner_all);
    const std::string source = readFile(sampleVideo());
    makeVideo(dir / "other.mp4", 1.0, 320, 240);

    struct Case {
        const char* title;
        std::function<void(const fs::path&)> leave;
        bool compressed;
    };
    const std::vector<Case> cases = {
        {"Empty Left", [](const fs::path& out) { writeFile(out, ""); }, true},
        {"Link Left", [&](const fs::path& out) { fs::create_symlink(dir / "other.mp4", out); },
         true},
        {"Cut Left",
         [&](const fs::path& out) {
             const std::string half = source.substr(0, source.size() / 2);
             writeFile(out, half);
             Json record = {{"key", "blues-1xv/cut-left/Stream1.mp4"},
                            {"size", half.size()},
                            {"uploadId", "from-before"},
                            {"parts", Json::array()}};
             writeFile(fs::path(out) += ".upload.json", record.dump());
         },
         true},
        {"Whole Left", [&](const fs::path& out) { writeFile(out, source); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        GamePlan game = plan(c.title, {1});
        Pipeline pipeline(cloud, team, Speed::full);
        pipeline.setCompressorProgram(child);
        const fs::path work = pipeline.workFolder(game.package.id);
        fs::create_directories(work);
        c.leave(work / "Stream1.mp4");
        Reports reports;
        pipeline.run(game, reports.fn());

        const auto labels = reports.labels();
        EXPECT_EQ(std::count(labels.begin(), labels.end(), "Compressing Angle 1"),
                  c.compressed ? 1 : 0);
        const fs::path object =
            service.dataDir() / "objects" / team.slug / team.slug / game.package.id / "Stream1.mp4";
        ASSERT_TRUE(fs::exists(object));
        EXPECT_TRUE(readFile(object) == source) << "another file was sent";
        EXPECT_TRUE(published(game.package.id));
    }
    EXPECT_TRUE(fs::exists(dir / "other.mp4")) << "a link's target is never removed";
}

// A team or work folder that is a link would have compressions written, sent and in the end
// deleted wherever it points.
TEST_F(PipelineRun, LinkedTeamOrWorkFoldersAreRefused) {
    GamePlan game = plan("Linked Game", {1});
    Pipeline pipeline(cloud, team, Speed::full);
    pipeline.setCompressorProgram("/nonexistent/compressor");
    const fs::path work = pipeline.workFolder(game.package.id);
    fs::create_directories(dir / "elsewhere");
    writeFile(dir / "elsewhere" / "kept", "kept");
    fs::create_directories(work.parent_path());
    fs::create_directory_symlink(dir / "elsewhere", work);
    Reports reports;
    EXPECT_EQ(messageOf<FileError>([&] { pipeline.run(game, reports.fn()); }),
              "Couldn't use the folder linked-game: it is a link, not a folder.");
    fs::remove(work);

    Team linked = team;
    linked.slug = "linked-team";
    Pipeline other(cloud, linked, Speed::full);
    fs::create_directories(home() / "Uploads");
    fs::create_directory_symlink(dir / "elsewhere", home() / "Uploads" / "linked-team");
    EXPECT_EQ(messageOf<FileError>([&] { other.run(game, reports.fn()); }),
              "Couldn't use the folder linked-team: it is a link, not a folder.");
    EXPECT_EQ(listFolder(dir / "elsewhere"), std::vector<fs::path>{dir / "elsewhere" / "kept"});
    EXPECT_TRUE(reports.items.empty());
    EXPECT_EQ(uploadRequests(), 0);
}

}  // namespace
}  // namespace ferry::test

namespace ferry::test {
namespace {

// A copy of a game cut to a third (its index intact, so it loads with its whole length):
// the run ends with the compressor's words, and nothing is sent or published.
TEST_F(PipelineRun, ASourceCutShortIsNeitherSentNorPublished) {
    fs::path package = dir / "Cut Game.SCVideo";
    writeFile(package / "Game.SCTimeline", kTimeline);
    writeFile(package / "Video" / "Stream1" / "stream.json",
              R"({"segments":[{"fileName":"a.mp4"}]})");
    const fs::path video = package / "Video" / "Stream1" / "a.mp4";
    makeVideo(video, 12, 160, 90, {"-movflags", "+faststart"});
    fs::resize_file(video, fs::file_size(video) / 3);
    GamePlan game;
    game.package = Package::load(package);
    ASSERT_EQ(game.package.streams.size(), 1u);
    EXPECT_NEAR(game.package.streams[0].segments[0].end, 12, 0.1);
    game.angles = {1};
    game.date = "2024-01-01";

    Pipeline pipeline(cloud, team, Speed::full);
    pipeline.setCompressorProgram(programPath());
    Reports reports;
    const std::string message = messageOf<ImportError>([&] { pipeline.run(game, reports.fn()); });
    EXPECT_TRUE(
        std::regex_match(message, std::regex("Compressing failed: The video ends at "
                                             "0:0[1-6] of 0:12: the file is incomplete\\.")))
        << message;
    EXPECT_FALSE(fs::exists(pipeline.workFolder("cut-game") / "Stream1.mp4"));
    EXPECT_EQ(uploadRequests(), 0);
    EXPECT_FALSE(published("cut-game"));
}

}  // namespace
}  // namespace ferry::test
