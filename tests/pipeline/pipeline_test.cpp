// The upload run in this process against the stand-in service: a stop while the compressor
// runs, a plan without videos, and names that cannot become a work folder.
#include "pipeline/pipeline.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "analysis/document.hpp"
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

const char* const kTimeline = kTwoRowTimeline;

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
        : service(kSeed), cloud(service.url(), FERRY_TEST_KEY, service.url(), runHome(), clock) {}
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

    Pipeline pipeline(cloud, team, Speed::full, {.compressor = child});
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
    Pipeline pipeline(cloud, team, Speed::gentle, {.compressor = "/nonexistent/compressor"});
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
    const fs::path neighbour = runHome() / "Uploads" / "blues-1xv" / "other-game" / "Stream1.mp4";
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

    Pipeline pipeline(cloud, team, Speed::gentle, {.compressor = child});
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

// Several games in one run: one side compresses while the other uploads.
namespace ferry::test {
namespace {

// What a run of several games told its caller, in order, with a way to wait for a report.
struct GameLog {
    struct Entry {
        std::size_t game;
        std::string label;  // "<ended>" for the end of the game
        std::optional<double> fraction;
    };

    GameReports fn() {
        GameReports reports;
        reports.progress = [this](std::size_t game, const std::string& label,
                                  std::optional<double> fraction) {
            add(Entry{game, label, fraction});
        };
        reports.ended = [this](std::size_t game, std::exception_ptr failure) {
            {
                std::lock_guard g(lock);
                EXPECT_FALSE(ended.contains(game)) << "game " << game << " ended twice";
                ended[game] = failure;
            }
            add(Entry{game, "<ended>", std::nullopt});
        };
        return reports;
    }
    void add(Entry entry) {
        {
            std::lock_guard g(lock);
            EXPECT_FALSE(busy) << "two reports at once";
            busy = true;
            entries.push_back(std::move(entry));
            busy = false;
        }
        changed.notify_all();
    }
    // The index of the first entry of `game` with `label` (and, when given, `fraction`).
    std::optional<std::size_t> find(std::size_t game, const std::string& label,
                                    std::optional<double> fraction = std::nullopt) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            if (e.game == game && e.label == label && (!fraction || e.fraction == fraction))
                return i;
        }
        return std::nullopt;
    }
    std::size_t at(std::size_t game, const std::string& label,
                   std::optional<double> fraction = std::nullopt) {
        std::lock_guard g(lock);
        auto i = find(game, label, fraction);
        EXPECT_TRUE(i) << "no report " << label << " of game " << game;
        return i.value_or(0);
    }
    // Waits for the report, or for the end of its game (a failure the test then shows).
    void waitFor(std::size_t game, const std::string& label,
                 std::optional<double> fraction = std::nullopt) {
        std::unique_lock g(lock);
        changed.wait(g, [&] { return find(game, label, fraction) || ended.contains(game); });
        EXPECT_TRUE(find(game, label, fraction)) << "game " << game << " ended before " << label;
    }
    void waitForAtLeast(std::size_t game, const std::string& label, double least) {
        std::unique_lock g(lock);
        changed.wait(g, [&] {
            return ended.contains(game) ||
                   std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
                       return e.game == game && e.label == label && e.fraction >= least;
                   });
        });
        EXPECT_FALSE(ended.contains(game)) << "game " << game << " ended before " << label;
    }
    // The error that ended the game, as its words ("" when it was published).
    std::string outcome(std::size_t game) {
        std::lock_guard g(lock);
        if (!ended.contains(game)) return "<not ended>";
        if (!ended[game]) return "";
        try {
            std::rethrow_exception(ended[game]);
        } catch (const Cancelled&) {
            return "<cancelled>";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    std::size_t count(std::size_t game, const std::string& label) {
        std::lock_guard g(lock);
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(),
                          [&](const Entry& e) { return e.game == game && e.label == label; }));
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Entry> entries;
    std::map<std::size_t, std::exception_ptr> ended;
    bool busy = false;
};

class SeveralGames : public PipelineRun {
  protected:
    SeveralGames() {
        // A stand-in compressor steered per game by files beside it: "<game>.fail" fails it,
        // "<game>.hold" makes it wait for "<game>.release" after its first progress line, and
        // "<game>.src" is copied as its output instead of its input.
        writeFile(
            controls / "compressor",
            "#!/bin/sh\nd=\"$(dirname \"$0\")\"\ng=\"$(basename \"$(dirname \"$3\")\")\"\n"
            "echo $$ > \"$d/$g.pid\"\n"
            "if [ -e \"$d/$g.fail\" ]; then echo \"broken $g\" >&2; exit 1; fi\n"
            "echo 5%\n"
            "if [ -e \"$d/$g.hold\" ]; then\n"
            "  while [ ! -e \"$d/$g.release\" ]; do sleep 0.01; done\nfi\n"
            "if [ -e \"$d/$g.src\" ]; then cp \"$d/$g.src\" \"$3\"; else cp \"$2\" \"$3\"; fi\n"
            "echo 99%\n");
        fs::permissions(controls / "compressor", fs::perms::owner_all);
    }
    void SetUp() override {
        PipelineRun::SetUp();
        made = std::make_unique<Pipeline>(cloud, team, Speed::full,
                                          Pipeline::Options{.compressor = controls / "compressor"});
    }

    Pipeline& pipeline() { return *made; }

    void mark(const std::string& game, const std::string& what, const std::string& bytes = "") {
        writeFile(controls / (game + "." + what), bytes);
    }
    // A whole MP4 as long as its source, `size` bytes with a "free" box: a compression the
    // run accepts, of the size a test needs.
    static std::string paddedSample(std::size_t size) {
        std::string bytes = readFile(sampleVideo());
        const std::size_t free = size - bytes.size();
        for (int shift : {24, 16, 8, 0}) bytes += static_cast<char>(free >> shift & 0xff);
        return bytes + "free" + std::string(free - 8, 'b');
    }

    // Two angles, the second of two files, when `twoAngles`.
    GamePlan game(const std::string& title, bool twoAngles = false) {
        GamePlan p = plan(title, {1, 2});
        if (twoAngles) {
            fs::path package = dir / (title + ".SCVideo");
            writeFile(package / "Video" / "Stream2" / "stream.json",
                      R"({"segments":[{"fileName":"b.mp4"},{"fileName":"c.mp4","offset":1}]})");
            fs::copy_file(sampleVideo(), package / "Video" / "Stream2" / "b.mp4");
            fs::copy_file(sampleVideo(), package / "Video" / "Stream2" / "c.mp4");
            p.package = Package::load(package);
        }
        return p;
    }

    // Runs the plans on a thread of their own, so the test can act while they run.
    void start(const std::vector<GamePlan>& plans, std::stop_token stop = {}) {
        runner = std::thread([this, &plans, stop] { pipeline().runGames(plans, log.fn(), stop); });
    }
    void finish() { runner.join(); }

    const Json& gameRowOf(const Json& all, const std::string& slug) {
        for (const Json& row : all["tables"]["games"]) {
            if (row.value("slug", "") == slug) return row;
        }
        static const Json none;
        ADD_FAILURE() << slug << " is not published";
        return none;
    }

    // The part and start requests the service answered, by key: what was sent, how often.
    std::map<std::string, int> answered(const std::string& path) {
        std::map<std::string, int> seen;
        const Json all = state();
        for (const Json& entry : all["log"]) {
            if (entry["path"] != path || entry["status"] != 200) continue;
            const std::string query = entry["query"];
            std::string key = query.substr(query.find("key=") + 4);
            key = key.substr(0, key.find('&'));
            if (auto part = query.find("part="); part != std::string::npos) {
                std::string number = query.substr(part + 5);
                key += " part " + number.substr(0, number.find('&'));
            }
            ++seen[key];
        }
        return seen;
    }

    TempDir controls;
    std::unique_ptr<Pipeline> made;  // for the team that SetUp finds
    GameLog log;
    std::thread runner;
};

// While one game's file is on its way up (held there by a slow line), the next game's file is
// compressed: the reports of the two games alternate, and each game still goes online.
TEST_F(SeveralGames, OneGameCompressesWhileTheOtherUploads) {
    const std::vector<GamePlan> plans{game("Game A"), game("Game B")};
    mark("game-a", "src", paddedSample(200000));  // more than the service reads at once
    mark("game-b", "hold");
    service.control(R"({"read_rate":100})");
    start(plans);
    log.waitFor(0, "Uploading Angle 1");
    mark("game-b", "release");
    log.waitFor(1, "Compressing Angle 1", 1.0);
    service.control(R"({"read_rate":0})");
    finish();

    EXPECT_EQ(log.outcome(0), "");
    EXPECT_EQ(log.outcome(1), "");
    // Game B compressed from its start to its end while game A's upload was under way.
    EXPECT_LT(log.at(0, "Compressing Angle 1", 1.0), log.at(1, "Checking Angle 1"));
    EXPECT_LT(log.at(0, "Uploading Angle 1"), log.at(1, "Compressing Angle 1", 1.0));
    EXPECT_LT(log.at(1, "Compressing Angle 1", 1.0), log.at(0, "Uploading Angle 1", 1.0));
    EXPECT_LT(log.at(0, "Publishing data"), log.at(1, "Publishing data"));
    EXPECT_LT(log.at(0, "<ended>"), log.at(1, "<ended>"));
    EXPECT_TRUE(published("game-a"));
    EXPECT_TRUE(published("game-b"));
}

// A stop while one game uploads and the next compresses ends both at once: the compressor is
// gone, the finished part and the finished compression stay, nothing is published. The next
// run carries on from there and sends nothing a second time.
TEST_F(SeveralGames, AStopEndsBothSidesAndTheNextRunSendsNothingTwice) {
    const std::vector<GamePlan> plans{game("Game A"), game("Game B")};
    // Two parts of a whole MP4 as long as its source, as the next run checks what it finds.
    std::string big = readFile(sampleVideo());
    const std::size_t free = Cloud::partSize + 1000 - big.size();
    for (int shift : {24, 16, 8, 0}) big += static_cast<char>(free >> shift & 0xff);
    big += "free" + std::string(free - 8, 'b');
    mark("game-a", "src", big);
    mark("game-b", "hold");
    service.control(
        R"({"faults":[{"path":"/api/upload/part","query":{"part":"2"},"after_bytes":0,"delay_ms":60000}]})");
    std::stop_source stop;
    start(plans, stop.get_token());
    log.waitForAtLeast(0, "Uploading Angle 1", 0.5);  // the first of two parts is done
    log.waitFor(1, "Compressing Angle 1", 0.05);
    stop.request_stop();
    finish();

    EXPECT_EQ(log.outcome(0), "<cancelled>");
    EXPECT_EQ(log.outcome(1), "<cancelled>");
    const pid_t compressor = std::stoi(readFile(controls / "game-b.pid"));
    EXPECT_EQ(::kill(compressor, 0), -1) << "the compressor is still running";
    const fs::path workA = pipeline().workFolder("game-a"), workB = pipeline().workFolder("game-b");
    EXPECT_EQ(fs::file_size(workA / "Stream1.mp4"), big.size()) << "the finished compression";
    EXPECT_EQ(Json::parse(readFile(workA / "Stream1.mp4.upload.json"))["parts"].size(), 1u);
    EXPECT_FALSE(fs::exists(workB / "Stream1.mp4"));
    EXPECT_EQ(state()["tables"]["games"].size(), 0u);

    service.control(R"({"reset":true})");
    mark("game-b", "release");
    GameLog again;
    pipeline().runGames(plans, again.fn());
    EXPECT_EQ(again.outcome(0), "");
    EXPECT_EQ(again.outcome(1), "");
    EXPECT_EQ(again.count(0, "Compressing Angle 1"), 0u) << "the finished compression is used";
    EXPECT_EQ(answered("/api/upload/part"),
              (std::map<std::string, int>{{"blues-1xv/game-a/Stream1.mp4 part 2", 1},
                                          {"blues-1xv/game-b/Stream1.mp4 part 1", 1}}))
        << "the reset log holds only the second run's requests";
    EXPECT_EQ(answered("/api/upload/start"),
              (std::map<std::string, int>{{"blues-1xv/game-b/Stream1.mp4", 1}}));
    EXPECT_TRUE(published("game-a"));
    EXPECT_TRUE(published("game-b"));
    const Json objects = state()["objects"];
    for (const Json& object : objects) {
        if (object["key"] == "blues-1xv/game-a/Stream1.mp4") {
            EXPECT_EQ(object["size"], big.size());
        }
    }
}

// A compression that fails while another game uploads ends its own game at once; the game
// being uploaded and the game after it go online.
TEST_F(SeveralGames, AFailedCompressionEndsOnlyItsGame) {
    const std::vector<GamePlan> plans{game("Game A"), game("Game B", true), game("Game C")};
    mark("game-a", "src", paddedSample(200000));
    mark("game-b", "fail");
    service.control(R"({"read_rate":100})");
    start(plans);
    log.waitFor(1, "<ended>");
    service.control(R"({"read_rate":0})");
    finish();

    EXPECT_EQ(log.outcome(0), "");
    EXPECT_EQ(log.outcome(1), "Compressing failed: broken game-b");
    EXPECT_EQ(log.outcome(2), "");
    EXPECT_LT(log.at(1, "<ended>"), log.at(0, "Uploading Angle 1", 1.0))
        << "game B ended while game A was still uploading";
    EXPECT_EQ(log.count(1, "Checking Angle 2 part 1"), 0u) << "the failed game's later files";
    EXPECT_TRUE(published("game-a"));
    EXPECT_FALSE(published("game-b"));
    EXPECT_TRUE(published("game-c"));
    EXPECT_TRUE(fs::exists(pipeline().workFolder("game-b"))) << "a failed game keeps its work";
    EXPECT_LT(log.at(0, "Publishing data"), log.at(2, "Publishing data"));
}

// The overlapped run publishes what the games' documents say, in the order of the plans, and
// every file is online under its key with the compressed bytes.
TEST_F(SeveralGames, PublishesEachGamesDocumentInThePlansOrder) {
    const std::vector<GamePlan> plans{game("Game A", true), game("Game B", true),
                                      game("Game C", true)};
    pipeline().runGames(plans, log.fn());

    const Json all = state();
    std::size_t previous = 0;
    for (std::size_t g = 0; g < plans.size(); ++g) {
        EXPECT_EQ(log.outcome(g), "");
        const std::size_t publishing = log.at(g, "Publishing data");
        if (g > 0) {
            EXPECT_GT(publishing, previous);
        }
        previous = publishing;
        // Every file of the game was online before its document went up.
        for (const char* label :
             {"Uploading Angle 1", "Uploading Angle 2 part 1", "Uploading Angle 2 part 2"}) {
            EXPECT_LT(log.at(g, label, 1.0), publishing) << label;
        }
        Package package = plans[g].package;
        package.date = plans[g].date;
        const std::string prefix = "blues-1xv/" + package.id;
        Json expected = gameData(package, plans[g].kind, team.teamName, plans[g].angles, prefix);
        const Json& row = gameRowOf(all, package.id);
        EXPECT_EQ(nlohmann::json::parse(row["instances"].dump()),
                  nlohmann::json::parse(expected["instances"].dump()));
        expected.erase("instances");
        EXPECT_EQ(nlohmann::json::parse(row["summary"].dump()),
                  nlohmann::json::parse(expected.dump()));
    }
    std::map<std::string, std::uint64_t> objects;
    for (const Json& object : all["objects"]) objects[object["key"]] = object["size"];
    const auto size = fs::file_size(sampleVideo());
    EXPECT_EQ(objects,
              (std::map<std::string, std::uint64_t>{{"blues-1xv/game-a/Stream1.mp4", size},
                                                    {"blues-1xv/game-a/Stream2_1.mp4", size},
                                                    {"blues-1xv/game-a/Stream2_2.mp4", size},
                                                    {"blues-1xv/game-b/Stream1.mp4", size},
                                                    {"blues-1xv/game-b/Stream2_1.mp4", size},
                                                    {"blues-1xv/game-b/Stream2_2.mp4", size},
                                                    {"blues-1xv/game-c/Stream1.mp4", size},
                                                    {"blues-1xv/game-c/Stream2_1.mp4", size},
                                                    {"blues-1xv/game-c/Stream2_2.mp4", size}}));
}

// Two plans whose games have one id would publish one document twice, each time with other
// videos: the run is refused whole, every game told why, before anything is read or sent.
TEST_F(SeveralGames, ARunHoldingTwoPlansOfOneIdIsRefusedWhole) {
    const std::vector<GamePlan> plans{game("Game A"), game("Game B"), game("Game-A")};
    ASSERT_EQ(plans[0].package.id, plans[2].package.id);
    pipeline().runGames(plans, log.fn());

    for (std::size_t g = 0; g < plans.size(); ++g) {
        EXPECT_EQ(log.outcome(g),
                  "Two games of this upload have the same name: Game A and Game-A. Rename one of "
                  "them, then upload again.");
    }
    EXPECT_EQ(log.entries.size(), plans.size()) << "nothing but the three ends was reported";
    EXPECT_EQ(state()["requests"].value("/api/upload/size", 0), 0);
    EXPECT_EQ(uploadRequests(), 0);
    EXPECT_EQ(state()["tables"]["games"].size(), 0u);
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
        Pipeline pipeline(cloud, team, Speed::full, {.compressor = child});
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
    Pipeline pipeline(cloud, team, Speed::full, {.compressor = "/nonexistent/compressor"});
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
    fs::create_directories(runHome() / "Uploads");
    fs::create_directory_symlink(dir / "elsewhere", runHome() / "Uploads" / "linked-team");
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

    Pipeline pipeline(cloud, team, Speed::full, {.compressor = programPath()});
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
