// A run that waits out a service out of reach, on a clock the test moves: the waiting game's
// countdown, the other side going on meanwhile, nothing sent twice, and the run's amount in
// bytes; an outage in the middle of a part that outlasts the part's own tries; without the
// wait (the command line's run) the game fails at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "analysis/document.hpp"
#include "cloud/http.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/app_home.hpp"
#include "platform/errors.hpp"
#include "run_fixture.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;

class WaitingRun : public ::testing::Test {
  protected:
    WaitingRun()
        : home((runHome(), dir / "session")),
          service(oneTeamSeed),
          cloud(service.url(), FERRY_TEST_KEY, service.url(), home, clock) {}
    ~WaitingRun() override { closeIdleConnections(); }

    void SetUp() override {
        cloud.signIn("coach@example.com", "coach-pass-1");
        for (const Team& t : cloud.teams()) {
            if (t.slug == "blues-1xv") team = t;
        }
        ASSERT_EQ(team.slug, "blues-1xv");
        makeVideo(dir / "one.mp4", 1.0);
        // The compression of "Wait B" waits for the file "go" beside the script.
        writeFile(dir / "compressor",
                  "#!/bin/sh\nd=\"$(dirname \"$0\")\"\necho 50%\n"
                  "if [ \"$(basename \"$(dirname \"$3\")\")\" = wait-b ]; then\n"
                  "  while [ ! -e \"$d/go\" ]; do sleep 0.01; done\nfi\n"
                  "cp \"$2\" \"$3\"\n");
        fs::permissions(dir / "compressor", fs::perms::owner_all);
    }

    GamePlan plan(const std::string& title) {
        const fs::path package = dir / (title + ".SCVideo");
        writeFile(package / "Game.SCTimeline", R"({"timeline":{"rows":[
  {"name":"Blues Carry","instances":[{"uniqueId":"a1","startTime":0.5,"endTime":1.5}]},
  {"name":"Reds Tackle","instances":[{"uniqueId":"a2","startTime":1,"endTime":1.8}]}]}})");
        writeFile(package / "Video" / "Stream1" / "stream.json",
                  R"({"segments":[{"fileName":"a.mp4"}]})");
        fs::copy_file(dir / "one.mp4", package / "Video" / "Stream1" / "a.mp4");
        GamePlan p;
        p.package = Package::load(package);
        p.angles = {1};
        p.date = p.package.date;
        return p;
    }

    // What the run told, one line per report ("<game> <label>"), and its last amount.
    GameReports reports() {
        GameReports r;
        r.progress = [this](std::size_t game, const std::string& label,
                            std::optional<double> fraction) {
            std::lock_guard guard(lock);
            lines.push_back(std::to_string(game) + " " + label +
                            (fraction == 1.0 ? " (whole)" : ""));
            changed.notify_all();
        };
        r.ended = [this](std::size_t game, std::exception_ptr failure) {
            std::lock_guard guard(lock);
            std::string words = "published";
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    words = e.what();
                }
            }
            lines.push_back(std::to_string(game) + " <ended> " + words);
        };
        r.amount = [this](const RunAmount& amount) {
            std::lock_guard guard(lock);
            EXPECT_LE(amount.compressed, amount.toCompress);
            EXPECT_LE(amount.sent, amount.toSend);
            last = amount;
        };
        return r;
    }
    std::ptrdiff_t at(const std::string& line) {
        const auto it = std::find(lines.begin(), lines.end(), line);
        EXPECT_NE(it, lines.end()) << "no report " << line;
        return it - lines.begin();
    }
    // The service's log entries.
    std::vector<Json> logged() {
        const Json all = Json::parse(service.state());
        return std::vector<Json>(all["log"].begin(), all["log"].end());
    }
    int answered(const std::string& path) {
        int n = 0;
        const Json all = Json::parse(service.state());
        for (const Json& entry : all["log"]) {
            if (entry["path"] == path && entry["status"] == 200) ++n;
        }
        return n;
    }

    TempDir dir;
    fs::path home;  // the session's folder; the data folder is set first
    StandInService service;
    ManualClock clock;
    Cloud cloud;
    Team team;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    RunAmount last;
};

// The first game's publish finds the service out of reach: its row counts the pause down
// while the compression side goes on with the next game (its compression starts only once
// the pause has begun and ends within it); the next try publishes the game and the next game
// follows. Each game's part went up once.
TEST_F(WaitingRun, OneSideWaitsWhileTheOtherGoesOnAndNothingIsSentTwice) {
    const std::vector<GamePlan> plans{plan("Wait A"), plan("Wait B")};
    Pipeline pipeline(cloud, team, Speed::full,
                      {.compressor = dir / "compressor", .waitClock = &clock});
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "nth": 1,
                                    "status": 503}]})");
    int pauses = 0;
    clock.onWait = [&](Clock::Duration) {
        if (++pauses != 1) return;
        writeFile(dir / "go", "");
        std::unique_lock guard(lock);
        changed.wait(guard, [&] {
            return std::find(lines.begin(), lines.end(), "1 Compressing Angle 1 (whole)") !=
                   lines.end();
        });
    };
    const auto start = clock.now();
    pipeline.runGames(plans, reports());

    EXPECT_EQ(lines.back(), "1 <ended> published");
    EXPECT_LT(at("0 Waiting for the network · trying again in 30 s"),
              at("0 Waiting for the network · trying again in 29 s"));
    EXPECT_LT(at("0 Waiting for the network · trying again in 1 s"),
              at("0 Waiting for the network · trying again now"));
    EXPECT_LT(at("0 Waiting for the network · trying again in 30 s"),
              at("1 Compressing Angle 1 (whole)"));
    EXPECT_LT(at("1 Compressing Angle 1 (whole)"),
              at("0 Waiting for the network · trying again now"))
        << "the next game was compressed during the wait";
    EXPECT_LT(at("0 <ended> published"), at("1 Publishing data"));
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(30)) << "one whole first pause";
    EXPECT_EQ(answered("/api/upload/part"), 2) << "one part of each game";
    EXPECT_EQ(last.compressed, last.toCompress);
    EXPECT_EQ(last.sent, last.toSend);
    EXPECT_GT(last.toSend, last.toCompress) << "the documents count on the upload side";
}

// Without the wait a game fails at once with the service's words, and the others go on.
TEST_F(WaitingRun, WithoutTheWaitTheGameFailsAtOnce) {
    const std::vector<GamePlan> plans{plan("Wait C"), plan("Wait D")};
    Pipeline pipeline(cloud, team, Speed::full, {.compressor = dir / "compressor"});
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "nth": 1,
                                    "status": 503, "body": {"message": "Down for now."}}]})");
    pipeline.runGames(plans, reports());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "0 <ended> Down for now."), lines.end());
    EXPECT_EQ(lines.back(), "1 <ended> published");
    EXPECT_TRUE(clock.waits().empty());
    // What the failed game did not do is not to do: the run's amount ends whole.
    EXPECT_EQ(last.compressed, last.toCompress);
    EXPECT_EQ(last.sent, last.toSend);
}

// The value of `name` in a logged request's query ("" when it has none).
std::string queryValue(const Json& entry, const std::string& name) {
    const std::string query = "&" + entry["query"].get<std::string>();
    const auto at = query.find("&" + name + "=");
    if (at == std::string::npos) return "";
    const auto from = at + name.size() + 2;
    return query.substr(from, query.find('&', from) - from);
}

// The one test video followed by a "free" box, so that it reads as the same video and is
// `size` bytes long: a compression of several parts without compressing anything.
void writePadded(const fs::path& video, const fs::path& out, std::uint64_t size) {
    const std::string head = readFile(video);
    ASSERT_LT(head.size() + 8, size);
    const std::uint64_t box = size - head.size();
    ASSERT_LT(box, std::uint64_t{1} << 32);
    fs::create_directories(out.parent_path());
    std::ofstream file(out, std::ios::binary);
    file << head;
    for (int shift : {24, 16, 8, 0}) file.put(static_cast<char>((box >> shift) & 0xff));
    file << "free";
    const std::string zeros(1 << 20, '\0');
    for (std::uint64_t left = box - 8; left > 0;) {
        const std::uint64_t n = std::min<std::uint64_t>(left, zeros.size());
        file.write(zeros.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    file.close();
    ASSERT_TRUE(file) << "couldn't write " << out;
}

// The service goes down in the middle of the second of three parts and stays down for 90 s of
// the run's clock, longer than the part's own tries: the run's pauses wait it out and the
// upload carries on where it was. One upload, each part stored once, and no bar of the game
// ever goes back, nor the run's amount sent.
TEST_F(WaitingRun, AnOutageInTheSecondOfThreePartsKeepsTheUploadAndItsFinishedParts) {
    const std::vector<GamePlan> plans{plan("Outage")};
    Pipeline pipeline(cloud, team, Speed::full,
                      {.compressor = dir / "compressor", .waitClock = &clock});
    // A finished compression from an earlier run, just over two parts long, waits in the work
    // folder, so it is uploaded as it is.
    const Stream& stream = plans[0].package.streams.at(0);
    const fs::path found =
        pipeline.workFolder(plans[0].package.id) / stream.fileName(stream.segments.at(0));
    const std::uint64_t size = 2 * Cloud::partSize + 1'000'000;
    writePadded(dir / "one.mp4", found, size);
    if (HasFatalFailure()) return;

    // The service stops reading the second part 8 MiB in (for two minutes of real time, a
    // bound that is never reached), so the part is still under way when the service goes
    // down: at the first report from within it.
    service.control(R"({"faults": [{"path": "/api/upload/part", "query": {"part": "2"},
                                    "after_bytes": 8388608, "delay_ms": 120000}]})");
    std::vector<Json> log;  // the service's log up to the outage, then after it
    std::optional<Clock::TimePoint> downSince;
    bool back = false;
    std::map<std::string, std::vector<double>> bars;  // every fraction reported, by label
    std::vector<std::uint64_t> sent;
    GameReports r = reports();
    r.progress = [&, told = r.progress](std::size_t game, const std::string& label,
                                        std::optional<double> fraction) {
        told(game, label, fraction);
        if (!fraction) return;
        bars[label].push_back(*fraction);
        if (!downSince && label == "Uploading Angle 1" && *fraction > 1.0 / 3) {
            log = logged();
            service.takeDown();
            downSince = clock.now();
        }
    };
    r.amount = [&, told = r.amount](const RunAmount& amount) {
        told(amount);
        sent.push_back(amount.sent);
    };
    clock.onWait = [&](Clock::Duration) {
        if (downSince && !back && clock.now() - *downSince >= std::chrono::seconds(90)) {
            service.bringBack();
            back = true;
        }
    };
    pipeline.runGames(plans, r);

    ASSERT_EQ(lines.back(), "0 <ended> published");
    ASSERT_TRUE(downSince) << "the second part showed no progress from within it";
    EXPECT_TRUE(back) << "the outage was waited out";
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& line) {
                               return line.starts_with("0 Waiting for the network");
                           }),
              lines.end())
        << "the run waited, not only the part's own tries";

    for (const Json& entry : logged()) log.push_back(entry);
    int starts = 0, completes = 0;
    std::map<std::string, int> stored;  // by part number
    std::set<std::string> ids;
    for (const Json& entry : log) {
        if (entry["path"] == "/api/upload/start") ++starts;
        if (entry["path"] == "/api/upload/complete" && entry["status"] == 200) ++completes;
        if (entry["path"] != "/api/upload/part" || entry["status"] != 200) continue;
        ++stored[queryValue(entry, "part")];
        ids.insert(queryValue(entry, "uploadId"));
    }
    EXPECT_EQ(starts, 1) << "one upload";
    EXPECT_EQ(ids.size(), 1u) << "every part under one upload id";
    EXPECT_EQ(stored, (std::map<std::string, int>{{"1", 1}, {"2", 1}, {"3", 1}}));
    EXPECT_EQ(completes, 1);
    const Json objects = Json::parse(service.state())["objects"];
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]["size"], size);

    const std::vector<double>& uploading = bars["Uploading Angle 1"];
    EXPECT_NE(std::find_if(uploading.begin(), uploading.end(),
                           [](double f) { return f > 1.0 / 3 && f < 2.0 / 3; }),
              uploading.end());
    ASSERT_FALSE(uploading.empty());
    EXPECT_EQ(uploading.back(), 1.0);
    for (const auto& [label, fractions] : bars) {
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()))
            << label << " went back: " << ::testing::PrintToString(fractions);
    }
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()))
        << "the run's amount sent went back: " << ::testing::PrintToString(sent);
}

}  // namespace
}  // namespace ferry::test
