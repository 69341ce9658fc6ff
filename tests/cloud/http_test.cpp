// The HTTP layer under Cloud::call and Cloud::callJSON, against a scripted local server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "cloud/cloud.hpp"
#include "scripted_server.hpp"
#include "test_support.hpp"

namespace ferry {
namespace {

using test::Reply;
using test::ScriptedServer;
using test::SeenRequest;

// Sends requests through the client to a scripted server and checks both ends: what the caller
// gets back or catches, and what arrived on the wire. Failed answers must surface as CloudError
// with a status, and failures of the connection as NetworkError. Other tests cover what lives on
// between requests, such as connections and cookies, and what must not, such as methods and
// headers. The timing tests hold an answer back or let it trickle, to tell the idle limit, the
// deadline and a stop apart.
CloudError callError(const std::string& url, const Headers& headers = {}) {
    try {
        Cloud::call("GET", url, headers);
    } catch (const CloudError& e) {
        return e;
    }
    ADD_FAILURE() << "no CloudError for " << url;
    // No test expects the status -1, so the caller's own checks fail as well instead of passing by
    // chance.
    return CloudError("", -1);
}

TEST(Http, BadAddressFailsWithoutTraffic) {
    ScriptedServer server([](const SeenRequest&) { return Reply{}; });
    std::string base = server.url();
    // In turn: empty, a space in the path, no address at all, a missing scheme, and a scheme that
    // isn't served.
    for (std::string url :
         {std::string(""), base + "/a b", std::string("no address"), std::string("127.0.0.1/x"),
          "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x"}) {
        CloudError e = callError(url);
        EXPECT_EQ(std::string(e.what()), "Bad address: " + url);
        // Status 0 means that no answer came, as the connection count below confirms.
        EXPECT_EQ(e.status(), 0);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(Http, FailedAnswerPrefersTheServicesWordsInKeyOrder) {
    // Six bytes of tag and 1994 of filler; just the first 400 bytes may reach the message.
    std::string html = "<html>" + std::string(1994, 'x');           // 2000 bytes
    // The cut keeps one byte of the two-byte é. That stray byte then becomes a replacement
    // character, so the repair has to come after the cut.
    std::string cut = std::string(399, 'a') + "\xC3\xA9" + "tail";  // é split at byte 400
    // The first key present decides, even if its value isn't text. With error_description null,
    // msg is not tried and the whole body becomes the message; 42 under message hides error in the
    // same way.
    struct Case {
        int status;
        std::string body;
        std::string message;
    } cases[] = {
        {401, R"({"msg":"Invalid login"})", "Invalid login"},
        {400, R"({"error_description":null,"msg":"ignored"})",
         R"({"error_description":null,"msg":"ignored"})"},
        {400, R"({"msg":"second","error_description":"first"})", "first"},
        {403, R"({"error":"last","message":"database words"})", "database words"},
        {404, R"({"error":"only error"})", "only error"},
        {409, R"({"message":42,"error":"not reached"})", R"({"message":42,"error":"not reached"})"},
        {500, html, html.substr(0, 400)},
        {502, cut, std::string(399, 'a') + "\xEF\xBF\xBD"},
        {503, "", ""},
        {302, "moved, but nowhere", "moved, but nowhere"},  // no Location: not followed
        {422, R"(["msg"])", R"(["msg"])"},
    };
    for (const auto& c : cases) {
        ScriptedServer server([&](const SeenRequest&) { return Reply{c.status, {}, c.body}; });
        CloudError e = callError(server.url() + "/x");
        EXPECT_EQ(std::string(e.what()), c.message) << c.body.substr(0, 60);
        EXPECT_EQ(e.status(), c.status);
    }
}

TEST(Http, InvalidUtf8BecomesOneReplacementPerBadSequence) {
    // A character cut short counts as one bad sequence. The surrogate gives three marks because A0
    // can't follow ED, so each of the three bytes is bad by itself; C0 can't start a character at
    // all, so the overlong form gives two.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // cut three-byte character
        {"\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
    };
    for (const auto& c : cases) EXPECT_EQ(validUtf8(c.in), c.out) << c.in;
}

TEST(Http, CallJsonReturnsBareValuesAndNothingForEmpty) {
    std::string answer;
    // The handler reads both variables by reference. They change between calls, when no request is
    // under way.
    int status = 200;
    ScriptedServer server([&](const SeenRequest&) { return Reply{status, {}, answer}; });
    status = 204;
    answer = "";
    // An empty body gives no value, which differs from the JSON value null.
    EXPECT_FALSE(Cloud::callJSON("GET", server.url() + "/x").has_value());
    status = 200;
    answer = "true";
    EXPECT_EQ(Cloud::callJSON("GET", server.url() + "/x"), Json(true));
    answer = "[1,{\"a\":null}]";
    EXPECT_EQ(Cloud::callJSON("GET", server.url() + "/x"), Json::parse(answer));
    answer = "<html>not json</html>";
    // The status is a success, so the unreadable body is reported as a JSON failure and not as the
    // service's refusal.
    EXPECT_THROW(Cloud::callJSON("GET", server.url() + "/x"), JsonError);
}

TEST(Http, HeadersAreSetOnceAndJsonAlwaysSaysSo) {
    ScriptedServer server([](const SeenRequest&) { return Reply{200, {}, "{}"}; });
    // The caller's content-type differs in case from the client's own header, yet a single one
    // must go out, and application/json wins for a JSON body.
    Cloud::callJSON("POST", server.url() + "/json",
                    {{"content-type", "text/plain"}, {"X-One", "b"}}, Json{{"a/b", 1.5}});
    Cloud::call("PATCH", server.url() + "/empty", {{"User-Agent", "Other/2"}});
    Cloud::call("DELETE", server.url() + "/gone");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].headers["content-type"], "application/json");
    EXPECT_EQ(seen[0].headers["x-one"], "b");
    EXPECT_EQ(seen[0].headers["user-agent"], "GameFerry/1.0");
    // The JSON writer escapes the slash, so the key a/b leaves as a\/b.
    EXPECT_EQ(seen[0].body, R"({"a\/b":1.5})");
    // With an Expect header, curl would hold the body back until the server said to continue.
    EXPECT_FALSE(seen[0].has("expect"));
    EXPECT_EQ(seen[1].method, "PATCH");
    EXPECT_EQ(seen[1].headers["user-agent"], "Other/2");
    // A PATCH without a body still states a length of 0, and has no content type because there is
    // no content.
    EXPECT_EQ(seen[1].headers["content-length"], "0");
    EXPECT_FALSE(seen[1].has("content-type"));
    EXPECT_EQ(seen[2].method, "DELETE");
    // The line break would end the header and begin another one of the caller's making, so the
    // request is refused.
    EXPECT_THROW(Cloud::call("GET", server.url() + "/x", {{"X-Bad", "a\r\nInjected: 1"}}),
                 NetworkError);
}

// A redirect would carry the password, a token or a video wherever the answer points, and
// the other address's answer would stand for the service's. None is followed, not even
// one to the same host: each fails with its status and says where it pointed.
TEST(Http, RedirectsAreNeverFollowed) {
    ScriptedServer other([](const SeenRequest&) { return Reply{200, {}, "{}"}; });
    ScriptedServer first([&](const SeenRequest& r) {
        // The path holds the status and the kind of target: "/307/away" gives 307 and "/away".
        int status = std::stoi(r.target.substr(1, 3));
        std::string rest = r.target.substr(4);
        // The relative "/here" has to be resolved against the first server before its origin can
        // be named.
        std::string location = rest == "/away"   ? other.url() + "/landing?token=secret"
                               : rest == "/near" ? "/here"
                                                 : "ftp://127.0.0.1/x";
        return Reply{status, {{"Location", location}}, R"({"message":"moved"})"};
    });
    const std::string otherOrigin = other.url();
    const std::string firstOrigin = first.url();
    struct Case {
        std::string path;
        int status;
        // The message names just the scheme, host and port. The query of the "/away" target, with
        // its token, must stay out of it.
        std::string origin;
    } cases[] = {
        {"/307/away", 307, otherOrigin},      {"/308/away", 308, otherOrigin},
        {"/301/away", 301, otherOrigin},      {"/302/away", 302, otherOrigin},
        {"/303/away", 303, otherOrigin},      {"/307/near", 307, firstOrigin},
        {"/302/ftp", 302, "ftp://127.0.0.1"},
    };
    Headers auth{{"Authorization", "Bearer secret"}};
    for (const auto& c : cases) {
        try {
            // Sent with a token and a body, the two things a followed redirect could pass on.
            Cloud::call("POST", first.url() + c.path, auth, std::string("password"));
            ADD_FAILURE() << c.path << " passed";
        } catch (const CloudError& e) {
            EXPECT_EQ(std::string(e.what()), "The service answered with a redirect to " + c.origin +
                                                 ", which isn't followed.")
                << c.path;
            EXPECT_EQ(e.status(), c.status) << c.path;
        }
    }
    // The second server saw no connection, and the first saw one request for each case, so the
    // redirect to its own host wasn't followed either.
    EXPECT_EQ(other.connections(), 0);
    EXPECT_EQ(first.requests().size(), std::size(cases));
}

TEST(Http, ConsecutiveRequestsReuseTheirConnection) {
    ScriptedServer server([](const SeenRequest&) { return Reply{200, {}, "ok"}; });
    for (int i = 0; i < 4; ++i) Cloud::call("GET", server.url() + "/x");
    // Four requests over one connection: each call leaves it open for the next.
    EXPECT_EQ(server.connections(), 1);
}

// A lane keeps its handle from one request to the next; nothing of one request's method,
// body or headers may reach the next.
TEST(Http, NothingOfARequestCarriesOverToTheNextOnItsConnection) {
    // The server echoes the method, except for HEAD, whose answer carries no body.
    ScriptedServer server([](const SeenRequest& r) {
        return Reply{200, {}, r.method == "HEAD" ? "" : r.method};
    });
    // Each step is followed by one of another method. A leftover from HEAD would leave the next
    // GET without its answer, and a leftover from PATCH would send a body with the GET after it.
    struct Step {
        std::string method;
        std::string body;
        std::string answer;
    } steps[] = {
        {"PATCH", "patch body", "PATCH"},
        {"GET", "", "GET"},
        {"HEAD", "", ""},
        {"GET", "", "GET"},
        {"POST", "p", "POST"},
        {"DELETE", "", "DELETE"},
        {"GET", "", "GET"},
    };
    for (const Step& step : steps) {
        RequestBody body;
        // An empty text here means no body at all, not a body of length 0.
        if (!step.body.empty()) body = step.body;
        Headers headers;
        if (step.method == "PATCH") headers["X-Only-Once"] = "1";
        EXPECT_EQ(Cloud::call(step.method, server.url() + "/x", headers, body), step.answer)
            << step.method;
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), std::size(steps));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(steps[i].method + " " + std::to_string(i));
        EXPECT_EQ(seen[i].method, steps[i].method);
        EXPECT_EQ(seen[i].body, steps[i].body);
        EXPECT_EQ(seen[i].has("x-only-once"), i == 0);
        bool bodyless = steps[i].method == "GET" || steps[i].method == "HEAD";
        // GET and HEAD state no length, while a DELETE without a body still does.
        EXPECT_EQ(seen[i].has("content-length"), !bodyless);
    }
    // A single connection shows that the steps really shared it; on fresh ones the checks above
    // would prove little.
    EXPECT_EQ(server.connections(), 1);
}

TEST(Http, CookiesAreKeptForTheProcess) {
    ScriptedServer server([](const SeenRequest& r) {
        if (r.target == "/set") return Reply{200, {{"Set-Cookie", "lane=blue; Path=/"}}, ""};
        return Reply{200, {}, ""};
    });
    Cloud::call("GET", server.url() + "/set");
    // The second request comes from another thread, so the cookie has to be shared across threads
    // and not kept with the one that received it.
    std::jthread other([&] { Cloud::call("GET", server.url() + "/later"); });
    other.join();
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].has("cookie"));
    EXPECT_EQ(seen[1].headers["cookie"], "lane=blue");
}

TEST(Http, ManyThreadsAtOnce) {
    ScriptedServer server([](const SeenRequest& r) { return Reply{200, {}, r.target}; });
    std::vector<std::jthread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
                // The server echoes the path, and each path is unique, so an answer handed to the
                // wrong thread isn't counted.
                if (Cloud::call("GET", server.url() + path) == path) ++good;
            }
        });
    }
    // Destroying the threads joins them, so the count is final: 8 threads of 20 requests make 160.
    threads.clear();
    EXPECT_EQ(good, 160);
}

TEST(Http, StopEndsAWaitingTransferAtOnce) {
    std::mutex m;
    std::condition_variable released;
    bool release = false;
    ScriptedServer server([&](const SeenRequest&) {
        std::unique_lock guard(m);
        // The wait is capped at 20 s, so a client that ignores the stop makes the test fail
        // instead of hang.
        released.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
        return Reply{200, {}, "late"};
    });
    std::stop_source stop;
    std::exception_ptr failure;
    std::jthread client([&] {
        try {
            Cloud::call("GET", server.url() + "/slow", {}, {}, 120, stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    // The stop is requested once the server has the request, so it hits a transfer that is already
    // waiting for its answer.
    server.waitForRequests(1);
    stop.request_stop();
    client.join();  // returns while the server still holds its answer back
    {
        std::lock_guard guard(m);
        release = true;
    }
    released.notify_all();
    // The join above makes it valid to read what the other thread stored. Rethrowing null would be
    // undefined, hence the assertion.
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), Cancelled);

    // A token stopped before the call must cancel it as well.
    std::stop_source already;
    already.request_stop();
    EXPECT_THROW(Cloud::call("GET", server.url() + "/x", {}, {}, 120, already.get_token()),
                 Cancelled);
}

// curl measures transfer speed in whole seconds, so the limit here is a few seconds.
TEST(Http, TimeoutIsAnIdleLimitNotATotal) {
    std::mutex m;
    std::condition_variable released;
    bool release = false;
    ScriptedServer server([&](const SeenRequest& r) {
        if (r.target == "/stall") {
            std::unique_lock guard(m);
            released.wait_for(guard, std::chrono::seconds(20), [&] { return release; });
            return Reply{200, {}, "too late"};
        }
        Reply slow{200, {}, std::string(8000, 'z')};
        slow.pauseMs = 600;  // 4.8 s in all, never idle for long
        return slow;
    });
    // The answer takes 4.8 s against a limit of 3 s, but each pause is 0.6 s. A limit on the total
    // would fail here.
    EXPECT_EQ(Cloud::call("GET", server.url() + "/trickle", {}, {}, 3).size(), 8000u);
    try {
        // Nothing at all arrives for longer than 3 s, so this one must time out.
        Cloud::call("GET", server.url() + "/stall", {}, {}, 3);
        ADD_FAILURE() << "no timeout";
    } catch (const NetworkError& e) {
        EXPECT_STREQ(e.what(), "The request timed out.");
    }
    {
        // Lets the stalled handler finish now, so that the server needn't wait out its 20 s.
        std::lock_guard guard(m);
        release = true;
    }
    released.notify_all();
}

// An answer that keeps trickling never trips the idle limit; the deadline ends it. A body
// adds the time it needs at the slowest line served, so big parts are not cut short.
TEST(Http, ATricklingAnswerEndsAtTheDeadline) {
    ScriptedServer server([](const SeenRequest&) {
        Reply slow{200, {}, "12345678"};
        slow.pauseMs = 500;  // one byte every half second, 4 s in all
        return slow;
    });
    const Deadline tight{1, 4};  // 1 s, and 1 s more for every 4 bytes of a body
    try {
        // Without a body the deadline is 1 s, and the answer needs 4 s. The idle limit of 120 s
        // plays no part.
        Cloud::call("GET", server.url() + "/teams", {}, {}, 120, {}, {}, tight);
        ADD_FAILURE() << "the trickle outlasted its deadline";
    } catch (const NetworkError& e) {
        EXPECT_STREQ(e.what(), "The request took too long and was stopped.");
    }
    const std::string body(40, 'b');  // 10 s more
    // 40 bytes at 4 a second add 10 s to the 1 s, so the same 4 s answer now arrives in full.
    EXPECT_EQ(Cloud::call("POST", server.url() + "/part", {}, body, 120, {}, {}, tight),
              "12345678");
    EXPECT_EQ(Cloud::call("GET", server.url() + "/teams"), "12345678");  // 2 minutes

    EXPECT_EQ(Deadline{}.forBody(0), 120);
    // A part is 50,331,648 bytes. At 32,768 bytes a second it needs 1536 s, just above the 1500 s
    // asked for here.
    EXPECT_GE(Deadline{}.forBody(Cloud::partSize), 25 * 60);  // 48 MiB at 256 kbit/s
}

TEST(Http, NoServerOrNoAnswerIsANetworkErrorNotACloudError) {
    int port;
    {
        ScriptedServer gone([](const SeenRequest&) { return Reply{}; });
        // The server is destroyed at the end of this block, so its port is known but nobody
        // listens on it.
        port = gone.port();
    }
    EXPECT_THROW(Cloud::call("GET", "http://127.0.0.1:" + std::to_string(port) + "/x"),
                 NetworkError);

    ScriptedServer rude([](const SeenRequest& r) {
        Reply reply{200, {}, "fine"};
        // The connection is dropped after the request has arrived, without any answer.
        reply.hangUp = r.target == "/drop";
        return reply;
    });
    EXPECT_EQ(Cloud::call("GET", rude.url() + "/ok"), "fine");
    try {
        Cloud::call("POST", rude.url() + "/drop", {}, std::string("bytes"));
        ADD_FAILURE() << "no failure";
    } catch (const NetworkError& e) {
        EXPECT_STREQ(e.what(), "The network connection was lost.");
    }
    EXPECT_EQ(Cloud::call("GET", rude.url() + "/ok"), "fine");  // a new connection
}

TEST(Http, FileRangeIsSentStraightFromTheFile) {
    test::TempDir dir;
    std::string data;
    // The letters repeat every 26 bytes, so a body read from the wrong place shows: offset 1000
    // must begin with m, since 1000 is 38 times 26 plus 12.
    for (int i = 0; i < 3 * 1024 * 1024; ++i) data += static_cast<char>('a' + i % 26);
    test::writeFile(dir / "video.mp4", data);
    FileHandle file(dir / "video.mp4");
    ScriptedServer server([](const SeenRequest& r) {
        return Reply{200, {}, std::to_string(r.body.size())};
    });
    // The range holds a pointer to the file, so the handle must stay open until the call returns.
    // It starts at byte 1000 and covers 2,097,152 of the file's 3,145,728 bytes.
    FileRange range{&file, 1000, 2 * 1024 * 1024};
    EXPECT_EQ(Cloud::call("POST", server.url() + "/part", {}, range), std::to_string(2 << 20));
    EXPECT_EQ(server.requests()[0].body, data.substr(1000, 2 << 20));
    FileRange beyond{&file, data.size() - 10, 20};  // the file is shorter than the range
    // Ten of the twenty bytes don't exist. The fault lies with the file, so the caller gets a
    // FileError and not a lost connection.
    EXPECT_THROW(Cloud::call("POST", server.url() + "/part", {}, beyond), FileError);
}

}  // namespace
}  // namespace ferry
