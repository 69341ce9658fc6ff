// The live session loop against the stand-in service, pass by pass and without an event loop:
// the clock's pauses wait for the test, so each check sees the loop between two passes.
#include "live/session.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/errors.hpp"
#include "stand_in_service.hpp"
#include "timeline_fixture.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A clock whose pauses end only when the test lets them; time moves on by the pause.
class StepClock final : public Clock {
  public:
    TimePoint now() const override { return inner.now(); }
    // Takes the next pause number and sleeps until that many releases have been made, or until a
    // stop is requested. Releases are counted, so one made before its pause begins is not lost.
    void wait(Duration duration, std::stop_token stop) const override {
        std::unique_lock guard(lock_);
        const int mine = ++entered_;
        changed_.notify_all();
        std::condition_variable_any& wake = changed_;
        wake.wait(guard, stop, [&] { return released_ >= mine; });
        guard.unlock();
        inner.wait(duration, stop);
    }
    // Waits until the loop sits in its `n`th pause (false after 20 s without it).
    bool reachPause(int n) {
        std::unique_lock guard(lock_);
        // A pause already reached passes at once, so the test may ask late.
        return changed_.wait_for(guard, 20s, [&] { return entered_ >= n; });
    }
    void release() {
        std::lock_guard guard(lock_);
        ++released_;
        changed_.notify_all();
    }
    int pauses() const {
        std::lock_guard guard(lock_);
        return entered_;
    }

    ManualClock inner;

  private:
    mutable std::mutex lock_;
    // The _any kind is needed because its wait accepts a stop token, which lets a stop wake the
    // loop without a release. It is mutable, like the lock and the count, because wait() is const.
    mutable std::condition_variable_any changed_;
    mutable int entered_ = 0;
    int released_ = 0;
};

const Team kBlues{"team-1", "org-1", "blues-1xv", "Blues", "Blues", "Blues RFC"};
const std::vector<Code> kThree = {{"Blues Carry", "c1", 0, 1, ""},
                                  {"Reds Tackle", "c2", 2, 3, ""},
                                  {"Blues Ruck", "c3", 4, 5, ""}};
const std::vector<Code> kTwo = {{"Blues Carry", "c1", 0, 1, ""}, {"Reds Tackle", "c2", 2, 3, ""}};

// Runs a LiveSession on its own thread while the test sets the pace: the loop works between two
// pauses, and the test looks at the reports and the service's log while it sits in one. start() is
// separate from the constructor so that a test can first change the files or count requests.
class Session : public ::testing::Test {
  protected:
    Session()
        : service(oneTeamSeed),
          cloud(service.url(), FERRY_TEST_KEY, service.url(), dir / "home", clock) {
        cloud.signIn("coach@example.com", "coach-pass-1");
        package = dir / "Blues v Reds.SCVideo";
        timeline = package / "Game.SCTimeline";
        writeTimeline(timeline, kThree);
        writeFile(package / "package.meta", R"({"createdDate": "2024-03-05T10:00:00Z"})");
    }
    // The loop's thread uses the members, so it is stopped and joined before they are destroyed.
    // Destroying a std::thread that is still joinable would terminate the program. Tests that
    // joined it themselves skip the join.
    ~Session() override {
        stop.request_stop();
        if (loop.joinable()) loop.join();
    }
    void start() {
        session = std::make_unique<LiveSession>(cloud, clock, kBlues, package, GameKind::own);
        loop = std::thread([this] {
            // Keeps what run() returns: true once the end went through, false when a stop broke
            // the loop off. Reports arrive while the test may be reading them, hence the lock.
            ended = session->run(stop.get_token(), [this](const LiveProgress& progress) {
                std::lock_guard guard(lock);
                reports.push_back(progress);
            });
            finished = true;
        });
    }
    LiveProgress last() {
        std::lock_guard guard(lock);
        return reports.empty() ? LiveProgress{} : reports.back();
    }
    std::size_t reportCount() {
        std::lock_guard guard(lock);
        return reports.size();
    }
    Json state() { return Json::parse(service.state()); }
    // (method, path) of every request that changes the live game.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        // Kept in a variable because the loop below walks a part of it; a temporary could be gone
        // before the first step.
        const Json all = state();
        for (const Json& e : all["log"]) {
            const std::string path = e["path"];
            if (e["method"] != "GET" &&
                (path == "/rest/v1/games" || path == "/rest/v1/live_codes")) {
                out.push_back(e["method"].get<std::string>() + " " + path);
            }
        }
        return out;
    }
    int logSize() { return static_cast<int>(state()["log"].size()); }
    void nextPass() {
        const int at = clock.pauses();
        clock.release();
        ASSERT_TRUE(clock.reachPause(at + 1));
    }

    TempDir dir;
    StepClock clock;
    StandInService service;
    // Declared after the folder, the clock and the service, because its constructor uses all three
    // and members are built in this order.
    Cloud cloud;
    fs::path package, timeline;
    std::unique_ptr<LiveSession> session;
    std::stop_source stop;
    std::thread loop;
    std::mutex lock;
    std::vector<LiveProgress> reports;
    std::atomic<bool> ended{false}, finished{false};
};

// The rows build on one another: each starts from the files, the clock and the totals the row
// before left behind.
TEST_F(Session, PassTable) {
    // Counted before the loop starts: its first pass runs as soon as it is started, and the
    // loop then waits at each pause, so each pass's requests follow the last pass's count.
    std::size_t before = writes().size();
    start();
    struct Pass {
        const char* what;
        std::function<void()> before;     // what the coder did meanwhile
        std::vector<std::string> writes;  // the requests of the pass, in order
        bool read;                        // lastRead moved on
        // sent is a running total of single changes. The three codes of the opening travel with
        // the games requests and leave it at 0; the delete makes it 1, and the later save keeps it
        // there.
        std::int64_t sent, codes;
    };
    const std::vector<Pass> passes = {
        {"opens and saves all at once",
         [] {},
         {"POST /rest/v1/games", "PATCH /rest/v1/games"},
         true,
         0,
         3},
        {"no change: no request", [] {}, {}, false, 0, 3},
        {"saved without a change: nothing sent, but read",
         [&] { writeTimeline(timeline, kThree); },
         {},
         true,
         0,
         3},
        {"a code deleted: one delete",
         [&] { writeTimeline(timeline, kTwo); },
         {"POST /rest/v1/live_codes"},
         true,
         1,
         2},
        {"a minute later: only the save",
         [&] { clock.inner.advance(61s); },
         {"PATCH /rest/v1/games"},
         false,
         1,
         2},
    };
    // Starts out empty, so the first row's check demands that a read has happened.
    std::optional<Clock::TimePoint> lastRead;
    int pause = 0;
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.what);
        pass.before();
        // The first pass runs by itself after start(), so there is no pause to release yet. For
        // later rows the coder's step comes first, while the loop is still held.
        if (pause > 0) clock.release();
        ASSERT_TRUE(clock.reachPause(++pause));
        const auto all = writes();
        // Skips the requests counted up to the pass before, which leaves this pass's own in order.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  pass.writes);
        const LiveProgress progress = last();
        EXPECT_EQ(progress.lastRead != lastRead, pass.read);
        EXPECT_EQ(progress.sent, pass.sent);
        EXPECT_EQ(progress.codes, pass.codes);
        EXPECT_FALSE(progress.note);
        lastRead = progress.lastRead;
        before = all.size();
    }
    // The end closes the live game with the final codes and returns true.
    const std::size_t beforeEnd = writes().size();
    // end() just leaves a request; the loop acts on it after the release. It then returns without
    // another pause, so the test joins the thread instead of waiting for one.
    session->end();
    clock.release();
    loop.join();
    EXPECT_TRUE(ended);
    const auto all = writes();
    // The closing save comes before the delete, so the two remaining codes are stored with the
    // game before the live rows are cleared.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(beforeEnd), all.end()),
              (std::vector<std::string>{"PATCH /rest/v1/games", "DELETE /rest/v1/live_codes"}));
    const Json games = state()["tables"]["games"];
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0]["live"], false);
    EXPECT_EQ(games[0]["instances"].size(), 2u);
}

TEST_F(Session, AFailedEndIsWithdrawnAndTheNextPassComesAtOnce) {
    start();
    ASSERT_TRUE(clock.reachPause(1));
    // Each request from here on is dropped, so the end can't reach the service. The loop then goes
    // back to a pause instead of returning, and its note says why.
    service.control(R"({"faults": [{"path": "*", "every": true, "drop": true}]})");
    session->end();
    clock.release();
    ASSERT_TRUE(clock.reachPause(2));
    EXPECT_FALSE(session->ending());
    ASSERT_TRUE(last().note);
    EXPECT_EQ(last().note->rfind("Couldn't finish: ", 0), 0u) << *last().note;
    service.control(R"({"reset": true})");
    // The failed request was withdrawn, so the end has to be asked for again.
    session->end();
    clock.release();
    loop.join();
    EXPECT_TRUE(ended);
}

// The unreadable timeline leaves a note and no read time, and no game is opened. With nothing to
// close, the end succeeds without a write.
TEST_F(Session, EndingBeforeTheGameOpenedCallsNoService) {
    writeFile(timeline, "{ not json");
    start();
    ASSERT_TRUE(clock.reachPause(1));
    ASSERT_TRUE(last().note);
    EXPECT_FALSE(last().lastRead);
    session->end();
    clock.release();
    loop.join();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(writes().empty());
}

// Unlike end(), a stop needs no release, because the token wakes the pause itself. The request
// count, reads included, stays as it was, the game's row remains live and run() returns false.
TEST_F(Session, AStopEndsTheLoopWithoutEndingTheLiveGame) {
    start();
    ASSERT_TRUE(clock.reachPause(1));
    const int after = logSize();
    stop.request_stop();
    loop.join();
    EXPECT_FALSE(ended);
    EXPECT_EQ(logSize(), after);
    EXPECT_EQ(state()["tables"]["games"][0]["live"], true);
}

}  // namespace
}  // namespace ferry::test
