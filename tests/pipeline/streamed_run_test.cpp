// Files sent while they are compressed, against the stand-in service: the parts after the
// first go up while the compressor still writes, the object is the compressor's finished
// file, and a compression that fails or whose index does not fit its room never completes
// the upload it began.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "cloud/http.hpp"
#include "compressor/protocol.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/app_home.hpp"
#include "platform/clock.hpp"
#include "platform/errors.hpp"
#include "run_fixture.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kPart = Cloud::partSize;

const char* const kTimeline = kTwoRowTimeline;

const fs::path& grainVideo() {
    static TempDir dir;
    static const fs::path video = [] {
        makeGrainVideo(dir / "grain.mp4");
        return dir / "grain.mp4";
    }();
    return video;
}

// The top-level box types of an MP4 file, in order.
std::string boxOrder(const std::string& data) {
    std::string order;
    std::uint64_t at = 0;
    const auto be = [&](std::uint64_t p, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(data[p + i]);
        return v;
    };
    while (at + 8 <= data.size()) {
        std::uint64_t size = be(at, 4);
        if (size == 1 && at + 16 <= data.size()) size = be(at + 8, 8);
        if (size < 8) return order + " (broken)";
        order += (order.empty() ? "" : " ") + data.substr(at + 4, 4);
        at += size;
    }
    return order;
}

class StreamedRun : public ::testing::Test {
  protected:
    StreamedRun()
        : service(oneTeamSeed),
          cloud(service.url(), FERRY_TEST_KEY, service.url(), runHome(), clock) {}
    ~StreamedRun() override {
        for (const char* name : {kPauseVariable, kIndexReserveVariable}) ::unsetenv(name);
        closeIdleConnections();
    }

    void SetUp() override {
        cloud.signIn("coach@example.com", "coach-pass-1");
        team = cloud.teams().at(0);
        ASSERT_EQ(team.slug, "blues-1xv");
    }

    GamePlan plan(const std::string& title) {
        fs::path package = dir / (title + ".SCVideo");
        writeFile(package / "Game.SCTimeline", kTimeline);
        writeFile(package / "Video" / "Stream1" / "stream.json",
                  R"({"segments":[{"fileName":"a.mp4"}]})");
        fs::create_hard_link(grainVideo(), package / "Video" / "Stream1" / "a.mp4");
        GamePlan p;
        p.package = Package::load(package);
        p.angles = {1};
        p.date = p.package.date;
        return p;
    }

    Json state() { return Json::parse(service.state()); }
    // The upload requests the service has had, in order: "start", "part 2", "complete" …
    // (with " ?" for one still unanswered).
    std::vector<std::string> uploadLog() {
        std::vector<std::string> out;
        static const std::regex part(R"((?:^|&)part=(\d+))");
        const Json all = state();
        for (const Json& entry : all["log"]) {
            const std::string path = entry.value("path", "");
            if (path.rfind("/api/upload/", 0) != 0 || path == "/api/upload/size") continue;
            std::string what = path.substr(12);
            std::smatch m;
            const std::string query = entry.value("query", "");
            if (std::regex_search(query, m, part)) what += " " + m[1].str();
            if (!entry["status"].is_number_integer()) what += " ?";
            out.push_back(what);
        }
        return out;
    }
    fs::path object(const std::string& key) {
        return service.dataDir() / "objects" / "blues-1xv" / key;
    }
    // What the compressor alone makes of the grain video with the index's room reserved.
    std::string compressedAlone() {
        const fs::path alone = dir / "alone.mp4";
        RunResult r = run(FERRY_PROGRAM, {"--compress", grainVideo().string(), alone.string(),
                                          "2000", std::string(kReserveIndexArgument)});
        EXPECT_EQ(r.status, 0) << r.err;
        return readFile(alone);
    }

    StandInService service;
    ManualClock clock;
    Cloud cloud;
    Team team;
    TempDir dir;
};

void expectDecodesCleanly(const fs::path& file) {
    RunResult decoded = run("ffmpeg", {"-hide_banner", "-v", "error", "-xerror", "-i",
                                       file.string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
}

// The compressor is held once its file is two parts and a little long: part 2 reaches the
// service while it waits, and only once it has finished do part 1, the last part and the
// completion follow. The object is the compressor's own file, byte for byte.
TEST_F(StreamedRun, ThePartsAfterTheFirstGoUpWhileTheChildStillWrites) {
    const GamePlan game = plan("Streamed Game");
    const fs::path gate = dir / "go-on";
    ::setenv(kPauseVariable, (std::to_string(2 * kPart + 2'000'000) + ":" + gate.string()).c_str(),
             1);
    Pipeline pipeline(cloud, team, Speed::full, {.compressor = FERRY_PROGRAM});
    std::mutex lock;
    std::vector<std::string> labels;
    std::exception_ptr failure;
    std::vector<RunAmount> amounts;
    GameReports reports;
    reports.progress = [&](std::size_t, const std::string& label, std::optional<double>) {
        std::lock_guard g(lock);
        if (labels.empty() || labels.back() != label) labels.push_back(label);
    };
    reports.amount = [&](const RunAmount& amount) {
        std::lock_guard g(lock);
        amounts.push_back(amount);
    };
    reports.ended = [&](std::size_t, std::exception_ptr error) { failure = error; };
    std::thread running([&] { pipeline.runGames({game}, reports); });
    // Waits for the service to have stored part 2; the compressor cannot end before the
    // gate is opened.
    std::vector<std::string> seen;
    for (int looks = 0; looks < 6000; ++looks) {
        seen = uploadLog();
        if (std::find(seen.begin(), seen.end(), "part 2") != seen.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const fs::path work = pipeline.workFolder("streamed-game");
    const bool stillCompressing =
        fs::exists(work / "Stream1.part.mp4") && !fs::exists(work / "Stream1.mp4");
    writeFile(gate, "");
    running.join();
    ASSERT_EQ(seen, (std::vector<std::string>{"start", "part 2"}));
    EXPECT_TRUE(stillCompressing);
    ASSERT_FALSE(failure) << "the run failed";

    EXPECT_EQ(uploadLog(),
              (std::vector<std::string>{"start", "part 2", "part 1", "part 3", "complete"}));
    const std::string online = readFile(object("blues-1xv/streamed-game/Stream1.mp4"));
    EXPECT_TRUE(online == compressedAlone()) << "the object is not the compressor's file";
    EXPECT_EQ(boxOrder(online), "ftyp moov free free mdat");
    expectDecodesCleanly(object("blues-1xv/streamed-game/Stream1.mp4"));
    // The compression stayed the file's step while its part went up.
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Compressing Angle 1 · 1 part sent"),
              labels.end());
    EXPECT_EQ(labels.back(), "Publishing data");
    // The whole run's count takes the part in as it goes, and never goes back or past its end.
    std::uint64_t sentWhileCompressing = 0;
    for (std::size_t i = 0; i < amounts.size(); ++i) {
        const RunAmount& a = amounts[i];
        EXPECT_LE(a.sent, a.toSend) << i;
        EXPECT_LE(a.compressed, a.toCompress) << i;
        if (i > 0) {
            EXPECT_GE(a.sent, amounts[i - 1].sent) << "the bytes sent went back at " << i;
            EXPECT_GE(a.compressed, amounts[i - 1].compressed) << i;
        }
        if (a.compressed < a.toCompress)
            sentWhileCompressing = std::max(sentWhileCompressing, a.sent);
    }
    EXPECT_EQ(sentWhileCompressing, kPart);
    ASSERT_FALSE(amounts.empty());
    EXPECT_EQ(amounts.back().done(), amounts.back().total());
    EXPECT_FALSE(fs::exists(work));
}

// A compressor that fails after writing three parts' worth: part 2 went up, but the upload
// is never completed, no object exists and the record of those parts is gone, so the next
// run starts a new upload.
TEST_F(StreamedRun, AFailedCompressionNeverCompletesItsUpload) {
    const GamePlan game = plan("Failing Game");
    const fs::path gate = dir / "fail-now";
    const fs::path child = dir / "compressor";
    // Writes its output, then fails once the test has seen part 2 arrive.
    writeFile(child, "#!/bin/sh\nhead -c " + std::to_string(2 * kPart + 1000) +
                         " /dev/urandom > \"$3\"\n"
                         "while [ ! -e \"" +
                         gate.string() +
                         "\" ]; do sleep 0.01; done\n"
                         "echo 'Write failed: the disk is full' >&2\nexit 1\n");
    fs::permissions(child, fs::perms::owner_all);
    Pipeline pipeline(cloud, team, Speed::full, {.compressor = child});
    std::exception_ptr failure;
    std::thread running([&] {
        try {
            pipeline.run(game, {});
        } catch (...) {
            failure = std::current_exception();
        }
    });
    std::vector<std::string> seen;
    for (int looks = 0; looks < 6000; ++looks) {
        seen = uploadLog();
        if (std::find(seen.begin(), seen.end(), "part 2") != seen.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    writeFile(gate, "");
    running.join();
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const ImportError& e) {
        EXPECT_STREQ(e.what(), "Compressing failed: Write failed: the disk is full");
    }
    EXPECT_EQ(uploadLog(), (std::vector<std::string>{"start", "part 2"}));
    const Json after = state();
    EXPECT_EQ(after["objects"], Json::array());
    ASSERT_EQ(after["uploads"].size(), 1u) << "the upload stays open, never completed";
    const fs::path work = pipeline.workFolder("failing-game");
    EXPECT_FALSE(fs::exists(work / "Stream1.mp4"));
    EXPECT_FALSE(fs::exists(work / "Stream1.mp4.upload.json"));
}

// An index room too small (forced): the parts sent while the file grew are given up, the
// file is compressed again with its index moved to the front, and that file goes up whole
// under a new upload.
TEST_F(StreamedRun, AnIndexThatDoesNotFitItsRoomFallsBackToTheWholeFile) {
    const GamePlan game = plan("Tight Game");
    ::setenv(kIndexReserveVariable, "4000", 1);
    Pipeline pipeline(cloud, team, Speed::full, {.compressor = FERRY_PROGRAM});
    pipeline.run(game, {});

    const std::vector<std::string> log = uploadLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.front(), "start");
    const std::vector<std::string> whole{"start", "part 1", "part 2", "part 3", "complete"};
    ASSERT_GE(log.size(), whole.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - 5, log.end()), whole)
        << "the file compressed again goes up as a whole, under an upload of its own";
    const Json after = state();
    ASSERT_EQ(after["objects"].size(), 1u);
    const fs::path stored = object("blues-1xv/tight-game/Stream1.mp4");
    EXPECT_EQ(boxOrder(readFile(stored)), "ftyp moov free mdat");
    expectDecodesCleanly(stored);
    // An upload begun before the index was found too large is left uncompleted.
    EXPECT_EQ(
        after["uploads"].size(),
        static_cast<std::size_t>(std::count(log.begin(), log.end(), std::string("start"))) - 1);
}

}  // namespace
}  // namespace ferry::test
