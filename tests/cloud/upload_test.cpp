// Resumable uploads in parts, against the stand-in service with its fault injection.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "scripted_server.hpp"
#include "service_fixture.hpp"

namespace ferry::test {
namespace {

// Sizes in these tests are written relative to the client's own part size, so that kPart stays
// exactly one part and kPart + 1 stays just over the boundary if that constant changes.
constexpr std::uint64_t kPart = Cloud::partSize;

// A file of `size` bytes whose content tells its offsets apart.
void makeFile(const std::filesystem::path& path, std::uint64_t size) {
    // Opening the stream creates the file even when `size` is 0, where the loop never runs; the
    // zero-byte case of PartCountsAtTheEdges relies on that.
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::uint64_t done = 0; done < size;) {
        // The last block is cut to what is left: a size of 1 MiB + 5 is written as 1 MiB and then
        // 5 bytes. The template argument is spelled out because std::size_t and std::uint64_t need
        // not be the same type, and std::min takes two of one type.
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
        // One byte in 4096 is set, from its offset in the whole file rather than in the block, so
        // offset 8192 gets the value 2. The other bytes stay zero, which keeps large files quick
        // to make.
        for (std::size_t i = 0; i < n; i += 4096) block[i] = static_cast<char>((done + i) / 4096);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
}

std::filesystem::path resumeOf(const std::filesystem::path& file) {
    return file.string() + ".upload.json";
}

// Fixture whose tests begin signed in, with a team the user may upload for and an empty request
// log. Tests read the log through uploadLines, check the resume record on disk, and use failParts
// or service.control to queue faults before a put.
class UploadTest : public ServiceTest {
  protected:
    void SetUp() override {
        client().signIn(kEmail, kPassword);
        team = teamWithSlug(client().teams(), "blues-1xv");
        // Signing in and listing the teams made requests of their own. Without this reset the
        // token counts further down, such as the 1 expected after a refresh, would include the
        // sign-in.
        resetLog();
    }
    // The upload operations the service saw, with the part number of each part.
    std::vector<std::string> uploadLines() {
        std::vector<std::string> lines;
        for (const Json& entry : requestLog()) {
            std::string path = entry["path"];
            // Token and table requests are skipped here, but a remoteSize call is under the same
            // prefix and would appear as "size". That is why tests read these lines before they
            // ask for the size, or reset the log after asking.
            if (path.rfind("/api/upload/", 0) != 0) continue;
            std::string line = path.substr(12);
            if (line == "part") {
                std::string query = entry["query"];
                auto at = query.find("part=");
                // The number runs from behind "part=" to the next '&': in "part=2&x=1" `at` is 0,
                // the '&' is at 6, and 6 - 0 - 5 leaves one character, "2". When the part is the
                // last parameter, find gives npos and the huge count is clipped by substr to the
                // end. The query must contain "part=".
                line += " " + query.substr(at + 5, query.find('&', at) - at - 5) + ":" +
                        std::to_string(entry["body_bytes"].get<long>());
            }
            lines.push_back(line);
        }
        return lines;
    }
    void failParts(int part, int times, int status = 500) {
        // The fault matches on the part number in the query, so other parts pass untouched. With
        // `times` at 4 it uses up the tries one put gives a part, and the put after it meets a
        // working service again. The error text in the body is what the client's exception then
        // says.
        service.control(R"({"faults": [{"path": "/api/upload/part", "query": {"part": ")" +
                        std::to_string(part) + R"("}, "status": )" + std::to_string(status) +
                        R"(, "times": )" + std::to_string(times) +
                        R"(, "body": {"error": "part store failed"}}]})");
    }
    Team team;
    TempDir work;
};

// An empty file still takes one part of zero bytes, a file of exactly one part gets no empty
// second one, and a single byte more makes a second part of size 1.
TEST_F(UploadTest, PartCountsAtTheEdges) {
    struct Case {
        std::uint64_t size;
        std::vector<std::string> lines;
    } cases[] = {
        {0, {"start", "part 1:0", "complete"}},
        {kPart, {"start", "part 1:" + std::to_string(kPart), "complete"}},
        {kPart + 1, {"start", "part 1:" + std::to_string(kPart), "part 2:1", "complete"}},
    };
    for (const auto& c : cases) {
        // The size goes into the key so that no case finds the object an earlier one uploaded; the
        // check that remoteSize is empty before the put depends on it.
        std::string key = "blues-1xv/g/file" + std::to_string(c.size) + ".mp4";
        auto file = work / ("video" + std::to_string(c.size) + ".mp4");
        makeFile(file, c.size);
        EXPECT_FALSE(client().remoteSize(team, key).has_value());
        // Drops the "size" request that remoteSize just made, which would otherwise stand in front
        // of "start" in the lines compared below.
        resetLog();
        std::vector<double> fractions;
        client().put(
            team, key, file, [&](double f) { fractions.push_back(f); }, true);
        EXPECT_EQ(uploadLines(), c.lines) << c.size;
        for (const Json& entry : requestLog()) {
            const Json& headers = entry["headers"];
            auto has = [&](const char* name) {
                // The log holds the header names as a list of values, and they are compared
                // exactly, so the names asked for here must be in lower case.
                return std::find(headers.begin(), headers.end(), name) != headers.end();
            };
            EXPECT_TRUE(has("authorization"));
            EXPECT_FALSE(has("apikey"));  // the site takes the bearer token only
            EXPECT_EQ(entry["content_type"], entry["path"] == "/api/upload/part"
                                                 ? "application/octet-stream"
                                                 : "application/json");
        }
        EXPECT_FALSE(std::filesystem::exists(resumeOf(file)));
        EXPECT_EQ(client().remoteSize(team, key), static_cast<std::int64_t>(c.size));
        EXPECT_EQ(fractions.front(), 0.0);
        EXPECT_EQ(fractions.back(), 1.0);
    }
}

// The first put gives up on part 2 after four tries with waits of 3, 6 and 9 seconds between them,
// and there is no wait after the last. What it leaves behind lets the second put begin at part 2.
TEST_F(UploadTest, FailingPartIsTriedFourTimesThenResumedWithProgressByPart) {
    auto file = work / "Stream1.mp4";
    makeFile(file, 2 * kPart + 10);
    std::string key = "blues-1xv/g/Stream1.mp4";
    failParts(2, 4);
    try {
        client().put(team, key, file, {}, true);
        FAIL() << "put passed";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "part store failed");
        EXPECT_EQ(e.status(), 500);
    }
    EXPECT_EQ(recordedWaits(), (std::vector<long>{3, 6, 9}));
    EXPECT_EQ(uploadLines(),
              (std::vector<std::string>{
                  "start", "part 1:" + std::to_string(kPart), "part 2:" + std::to_string(kPart),
                  "part 2:" + std::to_string(kPart), "part 2:" + std::to_string(kPart),
                  "part 2:" + std::to_string(kPart)}));
    Json record = Json::parse(readFile(resumeOf(file)));
    EXPECT_EQ(record["key"], key);
    EXPECT_EQ(record["size"], 2 * kPart + 10);
    // Part 2 reached the service four times but was never accepted, so it must not be in the
    // record; listing it would make the next put skip bytes the service doesn't have.
    ASSERT_EQ(record["parts"].size(), 1u);
    EXPECT_EQ(record["parts"][0]["partNumber"], 1);
    EXPECT_TRUE(record["parts"][0]["etag"].is_string());

    resetLog();
    std::vector<double> fractions;
    client().put(
        team, key, file, [&](double f) { fractions.push_back(f); }, true);
    // Each part's end, with the bytes of a part in between when it takes a while.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // How many values come between the part ends depends on timing, so they are dropped before the
    // comparison. The ends are counted in parts, not bytes: the file is 2 * kPart + 10 long, yet
    // its last 10 bytes move the bar by a full third. The 1/3 is reported although part 1 isn't
    // sent again.
    std::erase_if(fractions, [](double f) { return f != 1.0 / 3 && f != 2.0 / 3 && f != 1.0; });
    EXPECT_EQ(fractions, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));
    EXPECT_EQ(uploadLines(), (std::vector<std::string>{"part 2:" + std::to_string(kPart),
                                                       "part 3:10", "complete"}));
    EXPECT_EQ(client().remoteSize(team, key), static_cast<std::int64_t>(2 * kPart + 10));
}

// Only the service's word that the upload is gone (404, or its part number refused) starts
// a resumed upload over, once; a part that keeps failing otherwise keeps the record.
TEST_F(UploadTest, ResumedUploadRestartsOnceAndOnlyOnce) {
    auto file = work / "Stream2.mp4";
    makeFile(file, kPart + 5);
    std::string key = "blues-1xv/g/Stream2.mp4";
    failParts(2, 4);
    // Four failures end this put and leave a record with part 1, which is what makes the next put
    // a resumed one. The single "start" below shows that a fresh upload doesn't restart by itself.
    EXPECT_THROW(client().put(team, key, file, {}, true), CloudError);  // a fresh upload
    auto fresh = uploadLines();
    EXPECT_EQ(std::count(fresh.begin(), fresh.end(), "start"), 1);

    // Resumed: part 2 is refused as unknown, so the whole file goes again under a new id.
    resetLog();
    // One 404 is enough and no more may be queued: the resumed upload's part 2 uses it up, so the
    // same part passes after the restart.
    failParts(2, 1, 404);
    client().put(team, key, file, {}, true);
    auto lines = uploadLines();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"part 2:5", "start", "part 1:" + std::to_string(kPart),
                                        "part 2:5", "complete"}));
    EXPECT_EQ(client().remoteSize(team, key), static_cast<std::int64_t>(kPart + 5));

    // Resumed again with its part number refused every time: one restart, then the error.
    std::filesystem::remove(file);
    makeFile(file, kPart + 6);
    // Builds a new record for the changed file, since the put before completed and the next one
    // has to be a resumed upload again.
    failParts(2, 4);
    EXPECT_THROW(client().put(team, key, file, {}, true), CloudError);
    resetLog();
    // One refusal goes to the resumed upload and starts it over; the four left cover the tries a
    // part gets after the restart. With fewer, the new upload could get through and hide a second
    // restart.
    failParts(2, 5, 400);
    EXPECT_THROW(client().put(team, key, file, {}, true), CloudError);
    lines = uploadLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "start"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "complete"), 0);
}

// A resumed upload whose part can't get through (the service down, the line gone) keeps its
// record and its upload: nothing is sent again, and the next put sends only what is left.
TEST_F(UploadTest, AResumedUploadThatCantReachTheServiceKeepsItsRecord) {
    auto file = work / "Stream9.mp4";
    makeFile(file, 2 * kPart + 9);
    std::string key = "blues-1xv/g/Stream9.mp4";
    failParts(2, 4, 503);
    EXPECT_THROW(client().put(team, key, file, {}, true), CloudError);
    const Json record = Json::parse(readFile(resumeOf(file)));
    ASSERT_EQ(record["parts"].size(), 1u);

    resetLog();
    // A different server error than in the first put, now met by a resumed upload. Unlike the 404
    // and 400 above, it says nothing about the upload being gone, so it must not lead to a
    // restart.
    failParts(2, 4, 502);
    EXPECT_THROW(client().put(team, key, file, {}, true), CloudError);
    auto lines = uploadLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "start"), 0) << "no new upload";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "part 1:" + std::to_string(kPart)), 0);
    // Comparing the whole record also covers its uploadId: a new upload under another id would
    // show here even if the list of parts looked the same.
    EXPECT_EQ(Json::parse(readFile(resumeOf(file))), record) << "the record is kept as it was";

    resetLog();
    client().put(team, key, file, {}, true);
    EXPECT_EQ(uploadLines(), (std::vector<std::string>{"part 2:" + std::to_string(kPart),
                                                       "part 3:9", "complete"}));
    EXPECT_EQ(client().remoteSize(team, key), static_cast<std::int64_t>(2 * kPart + 9));
}

// A stop while "start" is on its way (the other side of a run failed, say) would leave an
// upload on the service that nothing records: the start gets its answer and is recorded,
// and the next put carries that upload on.
TEST_F(UploadTest, AStartInFlightWhenStoppedIsRecordedAndTheNextPutContinuesIt) {
    // `lock` guards both flags, and `changed` signals either of them. The site's handler sets
    // `started` and then holds back its answer until the test sets `stopped`, which pins the stop
    // to the time when "start" is on its way.
    std::mutex lock;
    std::condition_variable changed;
    bool started = false, stopped = false;
    ScriptedServer site([&](const SeenRequest& request) {
        const std::string path = request.target.substr(0, request.target.find('?'));
        if (path == "/api/upload/start") {
            std::unique_lock guard(lock);
            started = true;
            changed.notify_all();
            changed.wait(guard, [&] { return stopped; });
            return Reply{200, {}, R"({"uploadId": "kept-1"})"};
        }
        if (path == "/api/upload/part") return Reply{200, {}, R"({"etag": "e1", "partNumber": 1})"};
        // Any other request, here the completion, gets an answer naming the key and the file's 44
        // bytes. An empty object wouldn't do, because put treats a completion that names nothing
        // as a failure.
        return Reply{200, {}, R"({"key": "blues-1xv/g/Stream4.mp4", "size": 44})"};
    });
    auto cloud = makeCloud(service.url(), site.url());
    auto file = work / "Stream4.mp4";
    makeFile(file, 44);
    const std::string key = "blues-1xv/g/Stream4.mp4";
    std::stop_source stop;
    // An exception that leaves a thread's function ends the program, so put's exception is carried
    // out through this pointer. The test reads it after join, when the thread can no longer write
    // it.
    std::exception_ptr ended;
    std::thread putting([&] {
        try {
            cloud->put(team, key, file, {}, true, stop.get_token());
        } catch (...) {
            ended = std::current_exception();
        }
    });
    {
        std::unique_lock guard(lock);
        // Waits until the request has arrived at the site. A stop asked for earlier could end put
        // before it sent anything, and the test would then prove nothing about a start in flight.
        changed.wait(guard, [&] { return started; });
    }
    // The stop has to come before `stopped` is set: once the handler is released the answer goes
    // out, and a put that hadn't been stopped by then could go on to send the part.
    stop.request_stop();
    {
        std::lock_guard guard(lock);
        stopped = true;
    }
    changed.notify_all();
    putting.join();
    ASSERT_TRUE(ended);
    EXPECT_THROW(std::rethrow_exception(ended), Cancelled);
    ASSERT_TRUE(std::filesystem::exists(resumeOf(file))) << "the started upload was not recorded";
    EXPECT_EQ(Json::parse(readFile(resumeOf(file)))["uploadId"], "kept-1");
    EXPECT_EQ(site.requests().size(), 1u) << "nothing after the start";

    cloud->put(team, key, file, {}, true);
    const auto seen = site.requests();
    // The start from the first put, then one part and the completion from the second. A second
    // start would make four, and the part's target shows that the recorded id kept-1 is the one
    // carried on.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[1].target.find("uploadId=kept-1"), std::string::npos) << seen[1].target;
    EXPECT_EQ(seen[2].target.rfind("/api/upload/complete", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(resumeOf(file)));
}

TEST_F(UploadTest, StaleResumeFilesAreReplaced) {
    auto file = work / "Stream3.mp4";
    makeFile(file, 1000);
    std::string key = "blues-1xv/g/Stream3.mp4";
    // Each record differs from a usable one in a single field: a size of 999 for a file of 1000
    // bytes, the key of another object, or an uploadId that is a number instead of a string. None
    // may be resumed, and none may make put fail.
    Json records[] = {
        Json{{"key", key}, {"size", 999}, {"uploadId", "old"}, {"parts", Json::array()}},
        Json{{"key", "other/key"}, {"size", 1000}, {"uploadId", "old"}, {"parts", Json::array()}},
        Json{{"key", key}, {"size", 1000}, {"uploadId", 5}, {"parts", Json::array()}},
    };
    for (const Json& record : records) {
        writeFile(resumeOf(file), record.dump());
        resetLog();
        client().put(team, key, file, {}, true);
        EXPECT_EQ(uploadLines(), (std::vector<std::string>{"start", "part 1:1000", "complete"}))
            << record.dump();
        EXPECT_FALSE(std::filesystem::exists(resumeOf(file)));
    }
}

TEST_F(UploadTest, FailedCompletionKeepsTheRecordAndTheNextPutOnlyCompletes) {
    auto file = work / "Stream4.mp4";
    makeFile(file, 4000);
    std::string key = "blues-1xv/g/Stream4.mp4";
    // The part has already been accepted when this fault hits, so the failed put leaves a record
    // in which nothing but the completion is missing.
    service.control(R"({"faults": [{"path": "/api/upload/complete", "status": 502}]})");
    EXPECT_THROW(client().put(team, key, file, {}, true), CloudError);
    EXPECT_TRUE(std::filesystem::exists(resumeOf(file)));
    resetLog();
    std::vector<double> fractions;
    client().put(
        team, key, file, [&](double f) { fractions.push_back(f); }, true);
    EXPECT_EQ(uploadLines(), std::vector<std::string>{"complete"});
    // With its one part in the record there is nothing left to send, so progress is reported once,
    // as finished, and doesn't begin at 0.
    EXPECT_EQ(fractions, std::vector<double>{1.0});
    EXPECT_FALSE(std::filesystem::exists(resumeOf(file)));
    EXPECT_EQ(client().remoteSize(team, key), 4000);
}

TEST_F(UploadTest, ACompletionThatNamesNothingFailsAndTheNextPutCompletes) {
    auto file = work / "Stream11.mp4";
    makeFile(file, 4000);
    std::string key = "blues-1xv/g/Stream11.mp4";
    // Answered in the service's stead: a 200 that completed nothing.
    service.control(R"({"faults": [{"path": "/api/upload/complete", "status": 200, "body": {}}]})");
    try {
        client().put(team, key, file, {}, true);
        FAIL() << "put passed";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "The service didn't confirm the upload of Stream11.mp4.");
        // Status 0 sets this apart from an HTTP error: the answer itself was a 200, and it was its
        // content that put rejected.
        EXPECT_EQ(e.status(), 0);
    }
    EXPECT_FALSE(client().remoteSize(team, key).has_value());
    EXPECT_EQ(Json::parse(readFile(resumeOf(file)))["parts"].size(), 1u);
    resetLog();
    client().put(team, key, file, {}, true);
    EXPECT_EQ(uploadLines(), std::vector<std::string>{"complete"});
    EXPECT_EQ(client().remoteSize(team, key), 4000);
}

// The access token refused in the middle of an upload (revoked early, or this machine's
// clock behind the service's): the part is sent again once with a fresh token, without a
// retry wait, and the upload carries on.
TEST_F(UploadTest, ARefusedTokenMidUploadIsRefreshedAndThePartSentAgain) {
    auto file = work / "Stream12.mp4";
    makeFile(file, kPart + 12);
    std::string key = "blues-1xv/g/Stream12.mp4";
    std::string before = client().token();
    // "nth" counts the part requests, so part 1 passes with the old token and part 2 is the one
    // that meets the refusal.
    service.control(R"({"faults": [{"path": "/api/upload/part", "nth": 2, "revoke": "access"}]})");
    client().put(team, key, file, {}, true);
    EXPECT_EQ(uploadLines(), (std::vector<std::string>{"start", "part 1:" + std::to_string(kPart),
                                                       "part 2:12", "part 2:12", "complete"}));
    // This one token request is the refresh, as the sign-in happened before the log was reset in
    // SetUp.
    EXPECT_EQ(countOf("/auth/v1/token"), 1);
    EXPECT_TRUE(recordedWaits().empty());
    EXPECT_NE(client().token(), before);
    EXPECT_EQ(client().remoteSize(team, key), static_cast<std::int64_t>(kPart + 12));
}

// The session ended on the service's side in the middle of an upload: no part is tried
// again, the expiry words come at once and the record stays for after the next sign-in.
TEST_F(UploadTest, AnEndedSessionStopsTheUploadAtOnceAndKeepsTheRecord) {
    auto file = work / "Stream13.mp4";
    makeFile(file, kPart + 13);
    std::string key = "blues-1xv/g/Stream13.mp4";
    // Here the sessions are revoked, not just the access token, so the refresh that follows the
    // refused part fails as well. That failed refresh is the one token request counted below.
    service.control(
        R"({"faults": [{"path": "/api/upload/part", "nth": 2, "revoke": "sessions"}]})");
    try {
        client().put(team, key, file, {}, true);
        FAIL() << "put passed";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "Your sign-in has expired. Sign in again.");
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_EQ(uploadLines(),
              (std::vector<std::string>{"start", "part 1:" + std::to_string(kPart), "part 2:13"}));
    EXPECT_EQ(countOf("/auth/v1/token"), 1);
    EXPECT_TRUE(recordedWaits().empty());
    EXPECT_FALSE(client().signedIn());
    Json record = Json::parse(readFile(resumeOf(file)));
    EXPECT_EQ(record["parts"].size(), 1u);

    client().signIn(kEmail, kPassword);
    // Clears the new sign-in and the lines of the first put, leaving just what the resumed upload
    // sends.
    resetLog();
    client().put(team, key, file, {}, true);
    EXPECT_EQ(uploadLines(), (std::vector<std::string>{"part 2:13", "complete"}));
}

TEST_F(UploadTest, StopDuringARetryWaitEndsWithCancelledAndKeepsTheRecord) {
    auto file = work / "Stream5.mp4";
    makeFile(file, kPart + 1);
    std::string key = "blues-1xv/g/Stream5.mp4";
    failParts(2, 4);
    std::stop_source stop;
    // The stop comes from inside the first retry wait. The wait of 3 seconds is recorded, but no 6
    // follows, so put must notice the stop before it tries part 2 again.
    clock.onWait = [&](Clock::Duration) { stop.request_stop(); };
    EXPECT_THROW(client().put(team, key, file, {}, true, stop.get_token()), Cancelled);
    EXPECT_EQ(recordedWaits(), std::vector<long>{3});
    EXPECT_EQ(Json::parse(readFile(resumeOf(file)))["parts"].size(), 1u);
}

TEST_F(UploadTest, AForgottenUploadStartsAgainOnTheNextPut) {
    auto file = work / "Stream7.mp4";
    makeFile(file, kPart + 7);
    std::string key = "blues-1xv/g/Stream7.mp4";
    service.control(R"({"faults": [{"path": "/api/upload/complete", "status": 503}]})");
    EXPECT_THROW(client().put(team, key, file, {}, true), CloudError);
    // Both parts are in the record, so the next put begins with "complete". It is therefore the
    // completion, not a part, that finds out the service has forgotten the upload.
    ASSERT_EQ(Json::parse(readFile(resumeOf(file)))["parts"].size(), 2u);

    service.control(R"({"forget_uploads": true})");
    resetLog();
    client().put(team, key, file, {}, true);
    EXPECT_EQ(uploadLines(),
              (std::vector<std::string>{"complete", "start", "part 1:" + std::to_string(kPart),
                                        "part 2:7", "complete"}));
    EXPECT_FALSE(std::filesystem::exists(resumeOf(file)));
    EXPECT_EQ(client().remoteSize(team, key), static_cast<std::int64_t>(kPart + 7));

    // A fresh upload may not restart: its refused completion is passed on, and the record
    // it keeps heals on the put after it.
    std::filesystem::remove(file);
    makeFile(file, 99);
    service.control(R"({"faults": [{"path": "/api/upload/complete", "status": 404,
                                    "body": {"error": "No such upload."}}]})");
    try {
        client().put(team, key, file, {}, true);
        FAIL() << "put passed";
    } catch (const CloudError& e) {
        EXPECT_STREQ(e.what(), "No such upload.");
    }
    client().put(team, key, file, {}, true);
    EXPECT_EQ(client().remoteSize(team, key), 99);
}

TEST_F(UploadTest, APartAnswerWithoutAnEtagIsAFailedTry) {
    // Four answers with a success status that still don't prove the part was stored: the etag
    // taken out, a body that isn't JSON, an empty etag, and an etag that is a number.
    struct Case {
        const char* fault;
    } cases[] = {
        {R"({"strip": ["etag"]})"},
        {R"({"status": 200, "text": "stored", "content_type": "text/plain"})"},
        {R"({"status": 200, "body": {"etag": "", "partNumber": 1}})"},
        {R"({"status": 200, "body": {"etag": 7, "partNumber": 1}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        auto file = work / "Stream8.mp4";
        makeFile(file, 300);
        // The case's index, 0 to 3, is taken from its address, which works because the loop binds
        // `c` by reference. It keeps the keys apart while the local file is the same for each
        // case.
        std::string key = std::string("blues-1xv/g/") + std::to_string(&c - cases) + ".mp4";
        std::string rule = c.fault;
        // Inserted behind the opening brace, so {"strip": ["etag"]} becomes a rule with "path" and
        // "times" in front of "strip". Four times covers the tries of one put, so that put is sure
        // to fail.
        rule.insert(1, R"("path": "/api/upload/part", "times": 4, )");
        service.control(R"({"faults": [)" + rule + "]}");
        clock.onWait = [&](Clock::Duration) {
            // No try of the part may be recorded.
            EXPECT_EQ(Json::parse(readFile(resumeOf(file)))["parts"], Json::array());
        };
        EXPECT_THROW(client().put(team, key, file, {}, true), CloudError);
        // The callback refers to `file`, which is gone at the end of this pass of the loop, so it
        // must not stay on the clock.
        clock.onWait = {};
        EXPECT_EQ(Json::parse(readFile(resumeOf(file)))["parts"], Json::array());

        // The next run sends the part again and completes.
        resetLog();
        client().put(team, key, file, {}, true);
        EXPECT_EQ(uploadLines(), (std::vector<std::string>{"part 1:300", "complete"}));
        EXPECT_EQ(client().remoteSize(team, key), 300);
    }
}

TEST_F(UploadTest, ARecordWithAnEmptyEtagHealsOnTheNextPut) {
    // What earlier versions recorded for a part answer without an etag.
    auto file = work / "Stream9.mp4";
    makeFile(file, 300);
    std::string key = "blues-1xv/g/Stream9.mp4";
    Json started = client().upload("start", team, key);
    // The part is really stored under the started upload, so the empty etag in the record is the
    // one thing wrong. The next put finds no part left to send, has its completion refused and
    // starts over once.
    client().upload("part", team, key, {{"uploadId", started["uploadId"]}, {"part", "1"}},
                    std::string(readFile(file)));
    writeFile(resumeOf(file), Json{{"key", key},
                                   {"size", 300},
                                   {"uploadId", started["uploadId"]},
                                   {"parts", {{{"partNumber", 1}, {"etag", ""}}}}}
                                  .dump());
    resetLog();
    client().put(team, key, file, {}, true);
    EXPECT_EQ(uploadLines(),
              (std::vector<std::string>{"complete", "start", "part 1:300", "complete"}));
    EXPECT_EQ(client().remoteSize(team, key), 300);
}

TEST_F(UploadTest, ProgressMovesDuringAPartAndNeverBackAcrossARetry) {
    auto file = work / "Stream10.mp4";
    const std::uint64_t size = 40u << 20;
    makeFile(file, size);
    std::string key = "blues-1xv/g/Stream10.mp4";
    // The first try stalls at 30 MiB and then fails; the retry stalls at 4 MiB.
    service.control(R"({"faults": [
        {"path": "/api/upload/part", "after_bytes": 31457280, "delay_ms": 800, "status": 500},
        {"path": "/api/upload/part", "nth": 2, "after_bytes": 4194304, "delay_ms": 800}]})");
    std::vector<double> fractions;
    client().put(
        team, key, file, [&](double f) { fractions.push_back(f); }, true);
    EXPECT_EQ(recordedWaits(), std::vector<long>{3});
    ASSERT_GE(fractions.size(), 3u);
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // Besides never falling, the values may not repeat. The retry begins below the 0.75 the first
    // try had reached, so its progress must stay unreported until it passes that point.
    EXPECT_EQ(std::adjacent_find(fractions.begin(), fractions.end()), fractions.end());
    // Reported while the first try stood still at 30 of 40 MiB.
    EXPECT_TRUE(std::any_of(fractions.begin(), fractions.end(), [](double f) {
        // The stall at 30 of 40 MiB is a fraction of 0.75; the bound of 0.7 leaves room for a last
        // report made slightly before it.
        return f >= 0.7 && f < 1;
    })) << ::testing::PrintToString(fractions);
    EXPECT_EQ(client().remoteSize(team, key), static_cast<std::int64_t>(size));
}

// The upload limit paces the parts on the client's clock (a manual one here, so no real time
// passes): 3 MiB at 1 MiB/s take three seconds of it, and the bar moves in between at least
// every 250 ms. A limit lifted in the middle of a part lets the rest go at once.
TEST_F(UploadTest, TheUploadLimitPacesThePartsAndTheBarStillMoves) {
    using Seconds = std::chrono::duration<double>;
    struct Case {
        const char* name;
        double liftAt;       // the fraction at which the limit is lifted; past 1: never
        double least, most;  // the clock's seconds that the put takes
    } cases[] = {{"Stream11.mp4", 2, 2.99, 3.05}, {"Stream12.mp4", 0.2, 0.5, 1.5}};
    for (const Case& c : cases) {
        auto file = work / c.name;
        const std::uint64_t size = 3u << 20;
        makeFile(file, size);
        const std::string key = std::string("blues-1xv/g/") + c.name;
        // Set anew for each case, because the callback of a case may have lifted it.
        client().setUploadLimit(1u << 20);
        std::vector<std::pair<double, Clock::TimePoint>> seen;
        const Clock::TimePoint begin = clock.now();
        client().put(
            team, key, file,
            [&](double f) {
                seen.emplace_back(f, clock.now());
                // Called from within put's own progress callback, so setUploadLimit must be usable
                // while a put is running and must take effect on the part being sent.
                if (f >= c.liftAt) client().setUploadLimit(0);
            },
            true);
        const double took = Seconds(clock.now() - begin).count();
        EXPECT_GE(took, c.least) << c.name;
        EXPECT_LE(took, c.most) << c.name;
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen.back().first, 1.0);
        for (std::size_t i = 1; i < seen.size(); ++i) {
            EXPECT_GT(seen[i].first, seen[i - 1].first) << c.name;
            // The spacing is checked just for the case that keeps its limit, where the whole
            // upload is paced.
            if (c.liftAt > 1) {
                EXPECT_LE(seen[i].second - seen[i - 1].second, std::chrono::milliseconds(250))
                    << c.name << " between " << seen[i - 1].first << " and " << seen[i].first;
            }
        }
        EXPECT_EQ(client().remoteSize(team, key), static_cast<std::int64_t>(size));
    }
}

TEST_F(UploadTest, MissingFileFailsBeforeAnyRequest) {
    EXPECT_THROW(client().put(team, "blues-1xv/g/none.mp4", work / "none.mp4", {}, true),
                 FileError);
    // The file has to be opened or measured before "start" is sent; otherwise a missing file would
    // leave an upload on the service that nothing continues.
    EXPECT_TRUE(uploadLines().empty());
}

TEST_F(UploadTest, TeamTheUserMayNotEditIsRefused) {
    auto file = work / "Stream6.mp4";
    makeFile(file, 10);
    // Built by hand, so that the refusal has to come from the service, with its 403, and not from
    // a lookup among the user's teams.
    Team viewing{"t4", "org-a", "alpha-view", "Viewing", "V", "Alpha RFC"};
    try {
        client().put(viewing, "alpha-view/g/Stream6.mp4", file, {}, true);
        FAIL() << "uploaded for a team the user may not edit";
    } catch (const CloudError& e) {
        EXPECT_EQ(e.status(), 403);
    }
    // The refusal leaves no upload to continue, so no record may be left beside the video.
    EXPECT_FALSE(std::filesystem::exists(resumeOf(file)));
}

TEST_F(UploadTest, KeysWithQueryCharactersArriveWhole) {
    auto file = work / "a&b.mp4";
    makeFile(file, 10);
    // In a query an unescaped '&' would end the key after "Wide ", and a '+' could be read as a
    // space. The last check asks for that shortened key, to show that nothing was stored under it.
    std::string key = "blues-1xv/g/Wide & High+1=2.mp4";
    client().put(team, key, file, {}, true);
    EXPECT_EQ(client().remoteSize(team, key), 10);
    EXPECT_FALSE(client().remoteSize(team, "blues-1xv/g/Wide ").has_value());
}

}  // namespace
}  // namespace ferry::test
