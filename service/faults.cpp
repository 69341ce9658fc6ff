/*
 * Holds the fault rules set through the control interface and decides which of them acts on a
 * request. configure turns control JSON into rules; begin counts and logs a request, advances the
 * rules that match it and returns the action to carry out; finish later adds the status to the log
 * entry. The action is only returned, and carrying it out is the caller's work. One mutex guards
 * the rules, counters and log, while a thread-local number links begin to finish, so both must run
 * on the same thread for a request.
 */
#include "faults.hpp"

#include <algorithm>
#include <stdexcept>

namespace gfs {

namespace {

constexpr std::size_t logLimit = 2000;
// Log number of the request this thread is handling, or -1 for none. Numbers start at 1, so -1
// matches no entry.
thread_local long currentEntry = -1;

// The fallback is returned without being held against the minimum, so a caller can pass a value
// outside the permitted range to recognise an absent member, as configure does with -1.
long integer(const Json& given, const char* member, long fallback, long least) {
    auto it = given.find(member);
    if (it == given.end()) return fallback;
    if (!it->is_number_integer() || it->get<long>() < least) {
        throw std::invalid_argument(std::string("\"") + member +
                                    "\" must be a whole number of at least " +
                                    std::to_string(least));
    }
    return it->get<long>();
}

}  // namespace

// Checks one fault and fills in its defaults. It is static and touches no shared state, so
// configure can call it before taking the lock.
Faults::Rule Faults::parseRule(const Json& given) {
    if (!given.is_object()) throw std::invalid_argument("a fault must be an object");
    Rule rule;
    if (!given.contains("path") || !given["path"].is_string()) {
        throw std::invalid_argument("a fault needs a \"path\" such as \"/api/upload/part\"");
    }
    rule.path = given["path"].get<std::string>();
    if (given.contains("method")) {
        if (!given["method"].is_string()) throw std::invalid_argument("\"method\" must be a text");
        rule.method = given["method"].get<std::string>();
    }
    if (given.contains("query")) {
        if (!given["query"].is_object()) throw std::invalid_argument("\"query\" must be an object");
        for (const auto& [k, v] : given["query"].items()) {
            if (!v.is_string()) throw std::invalid_argument("\"query\" values must be texts");
            rule.query[k] = v.get<std::string>();
        }
    }
    rule.nth = integer(given, "nth", 1, 1);
    rule.times = integer(given, "times", 1, 0);
    // "every" overrides a given "times": zero means that the rule stays due from its nth match on
    // and is not removed by begin.
    if (given.value("every", false)) rule.times = 0;
    FaultAction& a = rule.action;
    if (given.contains("status")) a.status = static_cast<int>(integer(given, "status", 500, 100));
    if (a.status && *a.status > 599) throw std::invalid_argument("\"status\" must be below 600");
    if (given.contains("body")) a.body = given["body"];
    if (given.contains("text")) {
        if (!given["text"].is_string()) throw std::invalid_argument("\"text\" must be a text");
        a.text = given["text"].get<std::string>();
    }
    // A raw text body defaults to HTML; without one the type stays empty unless the control
    // request names it.
    a.contentType = given.value("content_type", a.text ? "text/html; charset=utf-8" : "");
    if (given.contains("headers")) {
        if (!given["headers"].is_object())
            throw std::invalid_argument("\"headers\" must be an object");
        for (const auto& [k, v] : given["headers"].items()) {
            if (!v.is_string()) throw std::invalid_argument("\"headers\" values must be texts");
            a.headers.emplace_back(k, v.get<std::string>());
        }
    }
    if (given.contains("strip")) {
        if (!given["strip"].is_array())
            throw std::invalid_argument("\"strip\" must be a list of member names");
        for (const Json& m : given["strip"]) {
            if (!m.is_string())
                throw std::invalid_argument("\"strip\" must be a list of member names");
            a.strip.push_back(m.get<std::string>());
        }
    }
    a.drop = given.value("drop", false);
    // Absent and zero differ here: zero is a real position, before the first byte of the body, so
    // the member stays an optional.
    if (given.contains("after_bytes")) {
        a.afterBytes = static_cast<std::size_t>(integer(given, "after_bytes", 0, 0));
    }
    a.delayMs = integer(given, "delay_ms", 0, 0);
    a.trickleMs = integer(given, "trickle_ms", 0, 0);
    if (given.contains("revoke")) {
        if (given["revoke"] != "access" && given["revoke"] != "sessions") {
            throw std::invalid_argument("\"revoke\" must be \"access\" or \"sessions\"");
        }
        a.revoke = given["revoke"].get<std::string>();
    }
    // A rule must have an effect of its own. "headers" or "after_bytes" alone does not count,
    // since they only refine another effect.
    if (!a.status && !a.drop && a.delayMs == 0 && a.strip.empty() && a.trickleMs == 0 &&
        a.revoke.empty()) {
        throw std::invalid_argument(
            "a fault needs \"status\", \"drop\", \"delay_ms\", \"strip\", \"trickle_ms\" or "
            "\"revoke\"");
    }
    if ((a.body || a.text) && !a.status)
        throw std::invalid_argument("a fault body needs a \"status\"");
    return rule;
}

// Everything in the request is parsed into a local list before the lock is taken, so a bad second
// fault leaves the first uninstalled and the existing rules as they were.
void Faults::configure(const Json& control) {
    if (!control.is_object()) throw std::invalid_argument("the control body must be a JSON object");
    std::vector<Rule> added;
    if (control.contains("faults")) {
        if (!control["faults"].is_array()) throw std::invalid_argument("\"faults\" must be a list");
        for (const Json& given : control["faults"]) added.push_back(parseRule(given));
    }
    if (control.contains("refuse_refresh")) {
        // A shorthand for an ordinary fault: the copy gets a fixed path and query, while members
        // such as "nth", "times" or "delay_ms" keep the caller's values and go through parseRule
        // like those of other faults.
        Json given = control["refuse_refresh"];
        if (!given.is_object()) throw std::invalid_argument("\"refuse_refresh\" must be an object");
        given["path"] = "/auth/v1/token";
        given["query"] = Json{{"grant_type", "refresh_token"}};
        if (!given.contains("status")) given["status"] = 400;
        if (!given.contains("body") && !given.contains("text")) {
            // A status that is not an integer only selects the default body here; parseRule
            // refuses it afterwards.
            int status = given["status"].is_number_integer() ? given["status"].get<int>() : 400;
            if (status == 400) {
                given["body"] = {
                    {"error", "invalid_grant"},
                    {"error_description", "Invalid Refresh Token: Refresh Token Not Found"}};
            } else {
                given["body"] = {
                    {"code", status},
                    {"msg", "Refresh refused for the test (" + std::to_string(status) + ")"}};
            }
        }
        added.push_back(parseRule(given));
    }
    // The value -1 means that the member was absent, so an explicit 0 can switch off an earlier
    // delay while leaving it out changes nothing.
    long delay = integer(control, "delay_ms", -1, 0);
    std::lock_guard lock(mutex_);
    // The reset comes before the new settings, so one control request can clear the old rules and
    // install others. logNumber_ runs on, so a request begun before the reset cannot write its
    // status into a later entry.
    if (control.value("reset", false)) {
        rules_.clear();
        delayAllMs_ = 0;
        requests_.clear();
        parts_ = 0;
        log_.clear();
    }
    if (delay >= 0) delayAllMs_ = delay;
    for (Rule& r : added) rules_.push_back(std::move(r));
}

// Call this once per request, before its answer, since each call counts the request and may use up
// a rule's turn.
std::optional<FaultAction> Faults::begin(const std::string& method, const std::string& path,
                                         const Params& params, const Json& logEntry) {
    std::lock_guard lock(mutex_);
    ++requests_[path];
    Json entry = logEntry;
    entry["n"] = ++logNumber_;
    // The status stays null until finish fills it in, which shows requests still in progress in
    // the log.
    entry["status"] = nullptr;
    log_.push_back(std::move(entry));
    if (log_.size() > logLimit) log_.pop_front();
    currentEntry = logNumber_;

    std::optional<FaultAction> chosen;
    for (Rule& rule : rules_) {
        // Paths must be equal in full; "*" is the only wildcard. An empty method in the rule
        // matches any method.
        if (rule.path != path && rule.path != "*") continue;
        if (!rule.method.empty() && rule.method != method) continue;
        bool queryMatches = true;
        for (const auto& [k, v] : rule.query) {
            // Only the first parameter of a given name is compared, and parameters that the rule
            // does not mention do not matter.
            auto it = std::find_if(params.begin(), params.end(),
                                   [&](const auto& p) { return p.first == k; });
            if (it == params.end() || it->second != v) queryMatches = false;
        }
        if (!queryMatches) continue;
        // The count advances even if an earlier rule has already been chosen, so a rule that loses
        // still spends its turn on this request.
        ++rule.seen;
        // With nth 2 and times 2 the rule is due at its second and third match, since 2 and 3 are
        // below 4. It is erased below once seen reaches 2 + 2 - 1 = 3.
        bool due = rule.seen >= rule.nth && (rule.times == 0 || rule.seen < rule.nth + rule.times);
        if (due && !chosen) chosen = rule.action;
    }
    // A rule whose last turn has come is done.
    std::erase_if(rules_,
                  [](const Rule& r) { return r.times != 0 && r.seen >= r.nth + r.times - 1; });
    // The chosen action is a copy, so it outlives the rule erased just above.
    return chosen;
}

// Without a preceding begin on this thread this does nothing, and a second call has no effect
// because the number is cleared.
void Faults::finish(int status) {
    std::lock_guard lock(mutex_);
    if (currentEntry < 0) return;
    // Searches from the newest entry, as the current request is usually near the end. The entry
    // may be gone after a reset or when the log overflowed; the status is then dropped.
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
        if ((*it)["n"] == currentEntry) {
            (*it)["status"] = status;
            break;
        }
    }
    currentEntry = -1;
}

long Faults::delayAll() const {
    std::lock_guard lock(mutex_);
    return delayAllMs_;
}

void Faults::partStored() {
    std::lock_guard lock(mutex_);
    ++parts_;
}

void Faults::codeSent() {
    std::lock_guard lock(mutex_);
    ++codes_;
}

// Copies everything under one lock, so the counters and the log belong to the same moment.
// "pending_faults" includes rules without an end, which stay until a reset.
Json Faults::state() const {
    std::lock_guard lock(mutex_);
    Json requests = Json::object();
    for (const auto& [path, n] : requests_) requests[path] = n;
    Json log = Json::array();
    for (const Json& e : log_) log.push_back(e);
    return Json{{"requests", requests},    {"parts_received", parts_},
                {"codes_sent", codes_},    {"pending_faults", rules_.size()},
                {"delay_ms", delayAllMs_}, {"log", log}};
}

}  // namespace gfs
