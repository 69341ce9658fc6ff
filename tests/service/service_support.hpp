// What the stand-in service's tests share: a running service with the demo seed, an HTTP
// client for it, and short ways to sign in and to send the three kinds of requests.
#pragma once

#include "stand_in_service.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace ferry::test {

using Json = nlohmann::ordered_json;

inline constexpr const char* kApiKey = "sb_publishable_gameferry_local_development_000";
inline constexpr const char* kDemoEmail = "demo@example.com";
inline constexpr const char* kDemoPassword = "demo-password";
// Teams of the demo seed.
inline constexpr const char* kFirstXv = "0c8f1e2d-3b4a-4c5d-9e6f-7a8b9c0d1e01";
inline constexpr const char* kSample = "0c8f1e2d-3b4a-4c5d-9e6f-7a8b9c0d1e02";
inline constexpr const char* kU18 = "0c8f1e2d-3b4a-4c5d-9e6f-7a8b9c0d1e03";
inline constexpr const char* kReds = "0c8f1e2d-3b4a-4c5d-9e6f-7a8b9c0d1e04";
inline constexpr const char* kBluesOrg = "5b0f6a52-2c1e-4d8a-9f0e-6b1c7d2e3a41";

struct Reply {
    int status = 0;  // 0 when the connection failed
    std::string body;
    Json json() const { return Json::parse(body, nullptr, false); }
};

class ServiceTest : public ::testing::Test {
  protected:
    explicit ServiceTest(std::vector<std::string> args = {})
        : service(std::make_unique<StandInService>(StandInService::demoSeed(), std::move(args))) {}

    Reply send(const std::string& method, const std::string& path, const std::string& body,
               httplib::Headers headers, const std::string& contentType = "application/json");

    Reply auth(const std::string& path, const Json& body);
    Json signIn(const std::string& email = kDemoEmail, const std::string& password = kDemoPassword);
    Reply rest(const std::string& method, const std::string& path, const std::string& token,
               const Json& body = nullptr, const std::string& prefer = "");
    Reply upload(const std::string& operation, const std::string& query, const std::string& token,
                 const std::string& body = "{}", bool raw = false);

    // A game row as the client publishes it.
    static Json gameRow(const std::string& team, const std::string& slug, const std::string& title,
                        const Json& summary);
    Json stateJson() { return Json::parse(service->state()); }

    std::unique_ptr<StandInService> service;
};

}  // namespace ferry::test
