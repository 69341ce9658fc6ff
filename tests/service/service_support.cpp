/*
 * Turns the short calls of the tests into HTTP requests to the service that the fixture runs on
 * the local machine. The helpers for signing in, table requests and uploads each add their path
 * prefix and headers and then go through send, which opens a connection and reduces the result to
 * a status and a body.
 */
#include "service_support.hpp"

namespace ferry::test {

Reply ServiceTest::send(const std::string& method, const std::string& path, const std::string& body,
                        httplib::Headers headers, const std::string& contentType) {
    // A client of its own for each call keeps send free of shared connection state, so tests may
    // call it from several threads.
    httplib::Client client("127.0.0.1", service->port());
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    // An empty result counts as failed, so a method not handled below ends as Reply{} with status
    // 0, like a failed connection.
    httplib::Result result{nullptr, httplib::Error::Unknown};
    if (method == "GET")
        result = client.Get(path, headers);
    else if (method == "POST")
        result = client.Post(path, headers, body, contentType);
    else if (method == "PATCH")
        result = client.Patch(path, headers, body, contentType);
    else if (method == "DELETE")
        result = client.Delete(path, headers, body, contentType);
    if (!result) return Reply{};
    return Reply{result->status, result->body};
}

Reply ServiceTest::auth(const std::string& path, const Json& body) {
    return send("POST", "/auth/v1/" + path, body.dump(), {{"apikey", kApiKey}});
}

Json ServiceTest::signIn(const std::string& email, const std::string& password) {
    Reply r = auth("token?grant_type=password", {{"email", email}, {"password", password}});
    // EXPECT is used because ASSERT returns without a value and so compiles only in void
    // functions.
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
}

Reply ServiceTest::rest(const std::string& method, const std::string& path,
                        const std::string& token, const Json& body, const std::string& prefer) {
    httplib::Headers headers{{"apikey", kApiKey}};
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    if (!prefer.empty()) headers.emplace("Prefer", prefer);
    // A null body is sent as no text at all; dump would turn it into the word "null".
    return send(method, "/rest/v1/" + path, body.is_null() ? "" : body.dump(), headers);
}

Reply ServiceTest::upload(const std::string& operation, const std::string& query,
                          const std::string& token, const std::string& body, bool raw) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return send("POST", "/api/upload/" + operation + "?" + query, body, headers,
                raw ? "application/octet-stream" : "application/json");
}

Json ServiceTest::gameRow(const std::string& team, const std::string& slug,
                          const std::string& title, const Json& summary) {
    return Json{{"team_id", team},    {"org_id", kBluesOrg},
                {"slug", slug},       {"title", title},
                {"date", nullptr},    {"opponent", "Reds"},
                {"kind", "own"},      {"teams", {"Blues", "Reds"}},
                {"summary", summary}, {"instances", Json::array({{{"id", "i1"}}})}};
}

}  // namespace ferry::test
