// Requests, sign-in and the stored session of Cloud.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>

#include "cloud/answers.hpp"
#include "cloud/cloud.hpp"
#include "platform/app_home.hpp"
#include "platform/files.hpp"

namespace ferry {
namespace fs = std::filesystem;

namespace {

std::string trimSlashes(std::string text) {
    auto first = text.find_first_not_of('/');
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of('/');
    return text.substr(first, last - first + 1);
}

// The session file's members; empty when the file is missing or unreadable (or see
// sessionFrom).
std::map<std::string, std::string> readSession(const fs::path& file) {
    std::string text;
    try {
        text = readFile(file);
    } catch (const std::exception&) {
        return {};
    }
    return sessionFrom(text);
}

[[noreturn]] void writeFailure(const fs::path& path, int error) {
    throw FileError("Couldn't write " + path.filename().string() + ": " + systemMessage(error));
}

// The message of a failed answer: the service's own words when the body is a JSON object
// whose first present key among these holds a text, else the start of the body.
std::string errorMessage(const std::string& body) {
    std::string message = validUtf8(std::string_view(body).substr(0, 400));
    std::optional<Json> value = tryParseJson(body);
    if (!value || !value->is_object()) return message;
    for (const char* name : {"error_description", "msg", "message", "error"}) {
        auto it = value->find(name);
        if (it == value->end()) continue;
        if (it->is_string()) return it->get<std::string>();
        break;
    }
    return message;
}

}  // namespace

// Room on disk for the next session file, taken before a refresh is asked for. The service
// rotates the refresh token when it answers, so a new session that cannot be stored costs
// the stored one as well: once the old token's reuse window has passed, the user would
// have to sign in again. The room is a temporary file beside the session file, written
// with zeros and flushed, so the new session overwrites blocks it already owns; a full or
// read-only folder fails here, before anything is sent.
class SessionRoom {
  public:
    SessionRoom(fs::path file, std::size_t room) : file_(std::move(file)) {
        std::random_device random;
        temp_ = file_;
        temp_ += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ < 0) writeFailure(file_, errno);
        ::fchmod(fd_, 0600);
        const std::string zeros(room, '\0');
        if (int error = writeAll(zeros); error != 0) {
            discard();
            writeFailure(file_, error);
        }
    }
    ~SessionRoom() { discard(); }
    SessionRoom(const SessionRoom&) = delete;
    SessionRoom& operator=(const SessionRoom&) = delete;

    // Writes `data` into the room and renames it over the session file.
    void store(std::string_view data) {
        int error = 0;
        if (::lseek(fd_, 0, SEEK_SET) != 0) error = errno;
        if (error == 0) error = writeAll(data);
        if (error == 0 && ::ftruncate(fd_, static_cast<off_t>(data.size())) != 0) error = errno;
        if (error == 0 && ::fsync(fd_) != 0) error = errno;
        if (error == 0 && ::rename(temp_.c_str(), file_.c_str()) != 0) error = errno;
        if (error != 0) {
            discard();
            writeFailure(file_, error);
        }
        ::close(fd_);
        fd_ = -1;
    }

  private:
    // 0 when all of `data` is written and flushed, else the error.
    int writeAll(std::string_view data) {
        if (int error = ferry::writeAll(fd_, data); error != 0) return error;
        return ::fsync(fd_) != 0 ? errno : 0;
    }
    void discard() noexcept {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(temp_.c_str());
        fd_ = -1;
    }

    fs::path file_;
    fs::path temp_;
    int fd_ = -1;
};

Cloud::Cloud(std::string supabase, std::string key, std::string site)
    : Cloud(std::move(supabase), std::move(key), std::move(site), appHome()) {}

Cloud::Cloud(std::string supabase, std::string key, std::string site, fs::path home,
             const Clock& clock, Deadline deadline)
    : supabase_(trimSlashes(std::move(supabase))),
      key_(std::move(key)),
      site_(trimSlashes(std::move(site))),
      sessionFile_(std::move(home) / "session.json"),
      clock_(&clock),
      deadline_(deadline) {
    // A process killed during a refresh leaves its room (or a write's temporary file)
    // beside the session file; nothing else would ever take it away.
    removeStaleTemporaries(sessionFile_);
    auto session = readSession(sessionFile_);
    if (auto it = session.find("email"); it != session.end()) email_ = it->second;
}

std::string Cloud::call(const std::string& method, const std::string& url, const Headers& headers,
                        const RequestBody& body, double timeout, std::stop_token stop,
                        const SentBytes& sent, const Deadline& deadline) {
    if (!isAbsoluteAddress(url)) throw CloudError("Bad address: " + url, 0);
    Headers all{{"User-Agent", "GameFerry/1.0"}};
    for (const auto& [name, value] : headers) all[name] = value;
    HttpAnswer answer = httpRequest(method, url, all, body, timeout, stop, sent, deadline);
    if (answer.status >= 200 && answer.status <= 299) return std::move(answer.body);
    const int status = static_cast<int>(answer.status);
    // Whatever the body says, the service did not do what was asked, and its own words
    // would hide where it wanted the request to go.
    if (status >= 300 && status <= 399 && !answer.redirect.empty()) {
        const std::string origin = originOf(answer.redirect);
        throw CloudError("The service answered with a redirect" +
                             (origin.empty() ? std::string() : " to " + validUtf8(origin)) +
                             ", which isn't followed.",
                         status);
    }
    throw CloudError(errorMessage(answer.body), status);
}

std::optional<Json> Cloud::callJSON(const std::string& method, const std::string& url,
                                    const Headers& headers, const std::optional<Json>& json,
                                    double timeout, std::stop_token stop,
                                    const Deadline& deadline) {
    Headers all = headers;
    RequestBody body;
    if (json) {
        body = jsonData(*json, false);
        all["Content-Type"] = "application/json";
    }
    std::string answer = call(method, url, all, body, timeout, stop, {}, deadline);
    if (answer.empty()) return std::nullopt;
    return parseJson(answer, "The service's answer");
}

std::chrono::system_clock::time_point Cloud::now() const {
    return clock_->now();
}

std::optional<Json> Cloud::auth(const std::string& path, const Json& body, std::stop_token stop) {
    return callJSON("POST", supabase_ + "/auth/v1/" + path, {{"apikey", key_}}, body,
                    defaultTimeout, stop, deadline_);
}

void Cloud::keep(const std::optional<Json>& answer, SessionRoom* room) {
    if (!answer || !answer->is_object()) throw CloudError("Sign-in failed.", 0);
    auto access = answer->find("access_token");
    auto refresh = answer->find("refresh_token");
    if (access == answer->end() || !access->is_string() || refresh == answer->end() ||
        !refresh->is_string()) {
        throw CloudError("Sign-in failed.", 0);
    }
    std::string email;
    auto user = answer->find("user");
    if (user != answer->end() && user->is_object() && user->contains("email") &&
        (*user)["email"].is_string()) {
        email = (*user)["email"].get<std::string>();
    } else if (auto known = this->email()) {
        email = *known;
    }
    auto seconds = std::chrono::seconds(3480);
    auto expiresIn = answer->find("expires_in");
    if (expiresIn != answer->end() && expiresIn->is_number()) {
        double value = expiresIn->get<double>() - 120;
        // Far outside any real lifetime; clamped so the time point cannot overflow.
        value = std::clamp(value, -1e9, 1e9);
        seconds = std::chrono::seconds(static_cast<std::int64_t>(std::floor(value)));
    }

    std::lock_guard write(sessionWrite_);
    {
        std::lock_guard guard(lock_);
        access_ = Access{access->get<std::string>(), now() + seconds};
        email_ = email;
    }
    Json session = Json::object();
    session["email"] = email;
    session["refresh_token"] = refresh->get<std::string>();
    if (room) {
        room->store(jsonData(session, false));
        return;
    }
    createFolders(sessionFile_.parent_path(), 0700);
    writeFileAtomic(sessionFile_, jsonData(session, false), 0600);
}

void Cloud::signIn(const std::string& email, const std::string& password, std::stop_token stop) {
    Json body = {{"email", email}, {"password", password}};
    keep(auth("token?grant_type=password", body, stop));
}

void Cloud::sendCode(const std::string& email, std::stop_token stop) {
    Json body = {{"email", email}, {"create_user", false}};
    auth("otp", body, stop);
}

void Cloud::verifyCode(const std::string& email, const std::string& code, std::stop_token stop) {
    Json body = {{"type", "email"}, {"email", email}, {"token", code}};
    keep(auth("verify", body, stop));
}

std::string Cloud::token(std::stop_token stop) {
    auto fresh = [this]() -> std::optional<std::string> {
        std::lock_guard guard(lock_);
        if (access_ && access_->expires > now()) return access_->token;
        return std::nullopt;
    };
    if (auto token = fresh()) return *token;

    // Two callers that find the token expired at once both refresh; the service accepts a
    // refresh token again for a short while after rotating it, and whoever stores last wins.
    auto session = readSession(sessionFile_);
    auto refresh = session.find("refresh_token");
    if (refresh == session.end()) throw CloudError("Sign in first.", 401);
    // Generous: the next session holds the same address and a token like this one.
    std::size_t stored = 64;
    for (const auto& [name, value] : session) stored += name.size() + 2 * value.size() + 8;
    SessionRoom room(sessionFile_, std::max<std::size_t>(4096, 2 * stored));
    try {
        keep(auth("token?grant_type=refresh_token", {{"refresh_token", refresh->second}}, stop),
             &room);
    } catch (const CloudError& e) {
        // 408 and 429 say the service could not answer now, not that it refused the token.
        bool refused =
            e.status() >= 400 && e.status() <= 499 && e.status() != 408 && e.status() != 429;
        if (!refused) throw;
        signOut();
        throw CloudError("Your sign-in has expired. Sign in again.", 401);
    }
    std::lock_guard guard(lock_);
    if (!access_) throw CloudError("Sign in first.", 401);  // signed out meanwhile
    return access_->token;
}

void Cloud::forget(const std::string& rejected) {
    std::lock_guard guard(lock_);
    // Another caller may have a fresh token by now; that one stays.
    if (access_ && access_->token == rejected) access_.reset();
}

void Cloud::signOut() noexcept {
    std::lock_guard write(sessionWrite_);
    {
        std::lock_guard guard(lock_);
        access_.reset();
        email_.reset();
    }
    std::error_code ignored;
    fs::remove(sessionFile_, ignored);
}

bool Cloud::signedIn() const {
    return readSession(sessionFile_).contains("refresh_token");
}

std::optional<std::string> Cloud::email() const {
    std::lock_guard guard(lock_);
    return email_;
}

std::optional<Json> Cloud::rest(const std::string& method, const std::string& path,
                                const std::optional<Json>& json,
                                const std::optional<std::string>& prefer, std::stop_token stop) {
    return authorized(
        [&](const std::string& token) {
            Headers headers{{"apikey", key_}, {"Authorization", "Bearer " + token}};
            if (prefer) headers["Prefer"] = *prefer;
            return callJSON(method, supabase_ + "/rest/v1/" + path, headers, json, defaultTimeout,
                            stop, deadline_);
        },
        stop);
}

}  // namespace ferry
