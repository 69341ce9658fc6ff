// A Cloud wired to a fresh stand-in service, with a clock and retry waits the test drives.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "cloud/cloud.hpp"
#include "platform/clock.hpp"
#include "stand_in_service.hpp"
#include "test_support.hpp"

namespace ferry::test {

inline const char* const kTestKey = "sb_publishable_cloud_tests_key_0000000000000";

// Two organisations; the coach edits three of the four teams and sees all four.
inline std::string teamSeed() {
    return R"({
  "organisations": [{"id": "org-a", "name": "Alpha RFC"}, {"id": "org-b", "name": "Blues RFC"}],
  "teams": [
    {"id": "t1", "org_id": "org-b", "slug": "blues-1xv", "name": "Blues", "team_name": "First XV"},
    {"id": "t2", "org_id": "org-a", "slug": "alpha-b", "name": "B", "team_name": "Alpha B"},
    {"id": "t3", "org_id": "org-b", "slug": "blues-a", "name": "A", "team_name": "Blues A"},
    {"id": "t4", "org_id": "org-a", "slug": "alpha-view", "name": "Viewing", "team_name": "V"}
  ],
  "users": [
    {"email": "coach@example.com", "password": "pass-word-1",
     "organisations": ["org-a", "org-b"], "edits": ["t1", "t2", "t3"]}
  ]
})";
}

inline const char* const kEmail = "coach@example.com";
inline const char* const kPassword = "pass-word-1";

class ServiceTest : public ::testing::Test {
  protected:
    ServiceTest() : service(teamSeed(), {"--key", kTestKey, "--expires-in", "3600"}) {}
    // The service waits for open connections when it stops; let it stop at once.
    ~ServiceTest() override { closeIdleConnections(); }

    std::unique_ptr<Cloud> makeCloud(const std::string& supabase, const std::string& site) {
        return std::make_unique<Cloud>(supabase, kTestKey, site, home.path() / "Game Ferry",
                                       clock);
    }
    Cloud& client() {
        if (!cloud) cloud = makeCloud(service.url(), service.url());
        return *cloud;
    }
    void advance(std::chrono::seconds by) { clock.advance(by); }

    Json state() { return Json::parse(service.state()); }
    // The requests the service has seen since the last reset, as "METHOD path" lines.
    std::vector<std::string> requestLines() {
        std::vector<std::string> lines;
        Json now = state();
        for (const Json& entry : now["log"]) {
            lines.push_back(entry["method"].get<std::string>() + " " +
                            entry["path"].get<std::string>());
        }
        return lines;
    }
    std::vector<Json> requestLog() {
        std::vector<Json> out;
        Json now = state();
        for (const Json& entry : now["log"]) out.push_back(entry);
        return out;
    }
    void resetLog() { service.control(R"({"reset": true})"); }
    long countOf(const std::string& path) {
        Json now = state();
        const Json& requests = now["requests"];
        return requests.contains(path) ? requests[path].get<long>() : 0;
    }
    // The retry waits so far, in whole seconds.
    std::vector<long> recordedWaits() {
        std::vector<long> seconds;
        for (auto wait : clock.waits()) {
            seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
        }
        return seconds;
    }

    StandInService service;
    TempDir home;
    ManualClock clock{Clock::TimePoint(std::chrono::seconds(1'800'000'000))};
    std::unique_ptr<Cloud> cloud;
};

inline Team teamWithSlug(const std::vector<Team>& teams, const std::string& slug) {
    for (const Team& t : teams) {
        if (t.slug == slug) return t;
    }
    ADD_FAILURE() << "no team " << slug;
    return {};
}

}  // namespace ferry::test
