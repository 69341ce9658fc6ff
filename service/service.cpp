/*
 * Answers HTTP requests on the loopback for three interfaces (sign-in, database, upload) plus a
 * control interface that plans faults. A pre-routing hook logs each non-control request and picks
 * its fault into a thread-local; the handler then runs inside guarded(), which plays the fault,
 * turns thrown errors into JSON answers and may strip or slow the result. Handlers share one
 * non-recursive mutex around the sessions, tables and uploads, and save the state before answering
 * a change. Part uploads take their own path, because their bodies are streamed to disk. Callers
 * bind first, then run.
 */
#include "service.hpp"

#include "database.hpp"
#include "directory.hpp"
#include "faults.hpp"
#include "query.hpp"
#include "read_rate.hpp"
#include "sessions.hpp"
#include "uploads.hpp"
#include "util.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace gfs {
namespace fs = std::filesystem;

namespace {

// 64 shifted left by 20 bits is 67,108,864 bytes. httplib refuses a longer body with 413 before a
// handler sees it whole, so this has to stay above the largest part a client sends.
constexpr std::size_t maxBody = 64u << 20;  // a part is 48 MiB; nothing else comes near
constexpr int maxPartNumber = 10000;

// An answer that ends a request early: its status and JSON body.
struct HttpError {
    // This type does not derive from std::exception, so a catch clause for std::exception lets it
    // through; each place that turns errors into answers needs a clause of its own for it.
    int status;
    Json body;
};

// Chooses the shape of an error body. Control also marks the requests that guarded() neither paces
// nor slows with the general delay.
enum class Area { Auth, Rest, Upload, Control };

std::string reason(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 422:
            return "Unprocessable Entity";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "Error " + std::to_string(status);
    }
}

// The error body each peer would give, in that peer's own shape.
Json errorBody(Area area, int status, const std::string& message) {
    // A 503 reads {"code":503,"error_code":"unexpected_failure","msg":"Service Unavailable"} for
    // Auth but {"error":"Service Unavailable"} for Upload, so a client's own error parsing gets
    // exercised by the matching shape.
    switch (area) {
        case Area::Auth:
            return Json{{"code", status}, {"error_code", "unexpected_failure"}, {"msg", message}};
        case Area::Rest:
            return dbError(status, "PGRST000", message).body;
        case Area::Upload:
            return Json{{"error", message}};
        default:
            return Json{{"message", message}};
    }
}

Json grantError(const std::string& error, const std::string& description) {
    return Json{{"error", error}, {"error_description", description}};
}

Json authError(int status, const std::string& code, const std::string& msg) {
    return Json{{"code", status}, {"error_code", code}, {"msg", msg}};
}

void sendJson(httplib::Response& res, int status, const Json& body) {
    // Bytes that are not valid UTF-8 are replaced while dumping. With the default handler, dump
    // would throw on them, and this function also runs inside catch clauses, where a second throw
    // would escape the handler.
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void sleepMs(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// httplib gives a handler no hold of its connection, so the socket is found by its pair of
// ports, which is unique among this process's loopback connections.
void dropConnection(const httplib::Request& req) {
    // Walks the process's open descriptors. Names that are not whole numbers are skipped, and
    // getsockname or getpeername fails for files, pipes and the listening socket, which leaves
    // connected IPv4 sockets to compare by port.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        std::string name = entry.path().filename().string();
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
        if (ec != std::errc() || end != name.data() + name.size()) continue;
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            local.sin_family != AF_INET) {
            continue;
        }
        // The socket is shut down and not closed: httplib still owns the descriptor, and closing
        // it here would let another thread be given the same number while httplib goes on using
        // it.
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
    }
}

Json parseJsonBody(const std::string& body, const HttpError& onError) {
    // With exceptions turned off, bad syntax gives a discarded value instead of a throw, and the
    // caller's own error is thrown in its place. Valid JSON of another kind, such as a bare
    // number, passes, so callers check for an object themselves.
    Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded()) throw onError;
    return parsed;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The -1 lets percentDecode tell a malformed escape from the digit zero.
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    // "a%2Cb+c" becomes "a,b c": 2C gives 2 * 16 + 12 = 44, the comma. An escape that is cut short
    // or has a non-hex digit is copied as it stands, so "100%" stays "100%".
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 &&
                   hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The members of the address's query, in their order. httplib would also mix in the members
// of a form-encoded body, which must never act as filters or upload targets.
Params queryOf(const httplib::Request& req) {
    Params params;
    // Works on the raw target, since splitting has to come before decoding: an escaped & or =
    // inside a value must not end that value. "?a=1&&b" gives a = "1" and b = "", with the empty
    // piece between the two ampersands skipped.
    std::size_t q = req.target.find('?');
    if (q == std::string::npos) return params;
    std::string_view rest = std::string_view(req.target).substr(q + 1);
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        params.emplace_back(percentDecode(item.substr(0, eq)),
                            eq == std::string_view::npos ? "" : percentDecode(item.substr(eq + 1)));
    }
    return params;
}

std::string param(const Params& params, const std::string& name) {
    // When a name is repeated the first one wins. A missing name and an empty value both give "",
    // so callers treat the two alike.
    for (const auto& [k, v] : params) {
        if (k == name) return v;
    }
    return "";
}

long long contentLength(const httplib::Request& req) {
    std::string text = req.get_header_value("Content-Length");
    long long n = 0;
    // The whole header has to be a number. A missing header, as with a chunked body, or one with
    // trailing text counts as 0.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

std::string bearer(const httplib::Request& req) {
    std::string header = req.get_header_value("Authorization");
    // The scheme is matched without regard to case, and the token keeps its own. "Bearer abc"
    // gives "abc"; a header holding nothing after the seven characters of the scheme gives "", the
    // same as no header.
    if (header.size() > 7 && lowercase(header.substr(0, 7)) == "bearer ") return header.substr(7);
    return "";
}

// The fault chosen for the request this thread is handling, set before routing.
thread_local std::optional<FaultAction> currentFault;
// Set together with currentFault at the start of a request and read again when its answer is
// finished. Pool threads serve many requests, so both have to be set afresh each time.
thread_local bool currentIsControl = false;

// Streams a part's body to a file while computing its MD5, the object store's etag.
class PartWriter {
  public:
    // Opens the temporary file, emptying one of the same name, and starts the digest. Until keep()
    // succeeds the file counts as scrap, and the destructor removes it.
    explicit PartWriter(const fs::path& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw std::runtime_error("can't store the part: " + std::string(std::strerror(errno)));
        md5_ = EVP_MD_CTX_new();
        if (!md5_ || EVP_DigestInit_ex(md5_, EVP_md5(), nullptr) != 1) {
            throw std::runtime_error("can't compute the part's etag");
        }
    }
    ~PartWriter() {
        if (fd_ >= 0) ::close(fd_);
        if (md5_) EVP_MD_CTX_free(md5_);
        // This is what cleans up after a refused fault, a cut body or a failed write: the caller
        // just returns, and the unfinished file goes with the writer.
        if (!kept_) ::unlink(path_.c_str());
    }
    PartWriter(const PartWriter&) = delete;
    PartWriter& operator=(const PartWriter&) = delete;

    bool write(const char* data, std::size_t size) {
        // The digest and the size take in the whole chunk before the disk does, so after a false
        // return they no longer match the file, and the writer must not be kept.
        EVP_DigestUpdate(md5_, data, size);
        size_ += size;
        // write() may take fewer bytes than offered, so the loop moves on by what was taken and
        // tries the rest. An interrupted call took nothing and is repeated.
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    std::uint64_t size() const { return size_; }

    // Closes the file, renames it to `final` and returns the etag.
    std::string keep(const fs::path& final) {
        // Can be called once, as it finishes the digest and gives up the descriptor. Should it
        // throw, the temporary file is still removed by the destructor.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(md5_, digest, &length);
        // The file is closed before the rename because close can report a write error that came
        // late; the part must not get its final name in that case. Setting fd_ to -1 on both paths
        // keeps the destructor from closing a number that may by then belong to another thread.
        if (::close(fd_) != 0) {
            fd_ = -1;
            throw std::runtime_error("can't store the part: " + std::string(std::strerror(errno)));
        }
        fd_ = -1;
        // The rename replaces an earlier file of the same part in one step, so a part sent twice
        // ends as the later one and is not a mix of both.
        if (::rename(path_.c_str(), final.c_str()) != 0) {
            throw std::runtime_error("can't store the part: " + std::string(std::strerror(errno)));
        }
        kept_ = true;
        return hexOf(digest, length);
    }

  private:
    fs::path path_;
    int fd_ = -1;
    EVP_MD_CTX* md5_ = nullptr;
    std::uint64_t size_ = 0;
    bool kept_ = false;
};

// Appends the parts to one new file and renames it into place, so a reader of the object
// never sees it half written.
std::uint64_t assemble(const std::vector<fs::path>& parts, const fs::path& staging,
                       const fs::path& target) {
    // The staging file has to lie on the same filesystem as the target, since rename can't move a
    // file between filesystems.
    int out = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) throw std::runtime_error(std::strerror(errno));
    std::uint64_t total = 0;
    std::vector<char> buffer(4u << 20);
    // Takes the error as an argument because close and unlink may overwrite errno before the
    // message is made. It throws, so the code after a call to it is not reached.
    auto fail = [&](int error) {
        ::close(out);
        ::unlink(staging.c_str());
        throw std::runtime_error(std::strerror(error));
    };
    for (const fs::path& part : parts) {
        int in = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) fail(errno);
        while (true) {
            ssize_t n = ::read(in, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The error is saved before the part's descriptor is closed, for the same reason.
                int error = errno;
                ::close(in);
                fail(error);
            }
            if (n == 0) break;
            const char* p = buffer.data();
            std::size_t left = static_cast<std::size_t>(n);
            // A read of up to 4 MiB may need several writes. This loop empties the buffer before
            // the next read fills it again.
            while (left > 0) {
                ssize_t w = ::write(out, p, left);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    int error = errno;
                    ::close(in);
                    fail(error);
                }
                p += w;
                left -= static_cast<std::size_t>(w);
            }
            total += static_cast<std::uint64_t>(n);
        }
        ::close(in);
    }
    // The data is forced to disk before the rename, so that after a crash the object's name can't
    // stand for contents that were not written.
    if (::fsync(out) != 0) fail(errno);
    // This does not go through fail(), which would close the descriptor a second time.
    if (::close(out) != 0) {
        ::unlink(staging.c_str());
        throw std::runtime_error(std::strerror(errno));
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec || ::rename(staging.c_str(), target.c_str()) != 0) {
        int error = ec ? ec.value() : errno;
        ::unlink(staging.c_str());
        throw std::runtime_error(std::strerror(error));
    }
    syncFolder(target.parent_path());
    return total;
}

}  // namespace

// Holds everything the service owns. Members are built in the order they are declared, and
// database is built from directory, so directory has to stay ahead of it.
struct Service::Impl {
    Options options;
    Directory directory;
    Database database;
    Sessions sessions;
    Uploads uploads;
    Faults faults;
    // Kept outside the mutex, as it has its own: a paced body may wait here for seconds, and other
    // requests have to go on meanwhile.
    ReadRate readRate;
    std::mutex mutex;  // guards database, sessions, uploads and the state file
    httplib::Server server;

    explicit Impl(const Options& o)
        : options(o),
          directory(loadDirectory(o.seed)),
          database(directory),
          sessions(o.reuseInterval),
          uploads(o.data) {
        // The state holds sessions, so a folder made here is the owner's alone.
        std::error_code ec;
        // create_directories gives true just when it made the folder, so a folder that was there
        // before keeps the permissions its owner chose. Each later step runs if the one before it
        // succeeded, which leaves the first error in ec for the message.
        bool made = fs::create_directories(o.data, ec);
        if (!ec && made)
            fs::permissions(o.data, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (!ec) fs::create_directories(o.data / "staging", ec);
        if (!ec) fs::create_directories(o.data / "uploads", ec);
        if (ec) {
            throw std::runtime_error("can't make the data folder " + o.data.string() + ": " +
                                     ec.message());
        }
        // Leftovers go first, while no request can be writing, then the state is read, and the
        // routes come last, so a request can't meet a half-loaded service.
        removeLeftovers();
        loadState();
        routes();
    }

    fs::path stateFile() const { return options.data / "state.json"; }

    // Temporary files of a process that ended in the middle of a write.
    void removeLeftovers() {
        std::error_code ec;
        // Whatever lies in staging is unfinished, because a completed object has been renamed out
        // of it. Errors are ignored here: a file that can't be removed does not stop the start.
        for (const auto& e : fs::directory_iterator(options.data / "staging", ec))
            fs::remove(e.path(), ec);
        // Looks at one folder without going deeper. It is called for the data folder and for each
        // entry of uploads, where part() puts its ".tmp-" files next to the finished parts.
        auto temporaries = [&](const fs::path& folder) {
            for (const auto& e : fs::directory_iterator(folder, ec)) {
                if (e.path().filename().string().find(".tmp-") != std::string::npos)
                    fs::remove(e.path(), ec);
            }
        };
        temporaries(options.data);
        for (const auto& e : fs::directory_iterator(options.data / "uploads", ec))
            temporaries(e.path());
    }

    void loadState() {
        std::error_code ec;
        // A first start has no state file and goes on with empty tables, sessions and uploads.
        if (!fs::exists(stateFile(), ec)) return;
        // A syntax error gives a discarded value, which is not an object, so the one check below
        // covers both broken JSON and JSON of another kind. Starting anyway would let the next
        // save overwrite the damaged file.
        Json state = Json::parse(readWholeFile(stateFile()), nullptr, false);
        if (!state.is_object()) {
            throw std::runtime_error(stateFile().string() + " is damaged: it is not a JSON object");
        }
        try {
            // A member that is absent loads as an empty object, so a file without "uploads", say,
            // is still accepted. A member of the wrong type raises a Json exception, reported
            // below with the file's name.
            database.load(state.value("database", Json::object()));
            sessions.load(state.value("sessions", Json::object()));
            uploads.load(state.value("uploads", Json::object()));
        } catch (const Json::exception&) {
            throw std::runtime_error(stateFile().string() +
                                     " is damaged: a member holds the wrong kind of value");
        }
    }

    // Writes the whole state; called with `mutex` held after every change.
    void persist() {
        // Does not lock by itself: the mutex is not recursive, so taking it again here would hang
        // the caller. The three saves need that lock to describe the same moment.
        Json state{{"version", 1},
                   {"database", database.save()},
                   {"sessions", sessions.save()},
                   {"uploads", uploads.save()}};
        writeFileAtomic(stateFile(), state.dump(-1, ' ', false, Json::error_handler_t::replace));
    }

    void requireApiKey(const httplib::Request& req) {
        // A missing key and a wrong key are told apart by their messages, though both give 401.
        if (!req.has_header("apikey")) {
            throw HttpError{401,
                            {{"message", "No API key found in request"},
                             {"hint", "No `apikey` request header or url param was found."}}};
        }
        if (!sameSecret(req.get_header_value("apikey"), options.key)) {
            throw HttpError{
                401,
                {{"message", "Invalid API key"},
                 {"hint", "Double check your Supabase `anon` or `service_role` API key."}}};
        }
    }

    Json sessionAnswer(const User& user, const Sessions::Issued& issued) const {
        // The client gets both a lifetime in seconds and a point in time for the expiry. The
        // nested braces under "user" become an object because each inner list is a pair that
        // starts with a string.
        return Json{{"access_token", issued.access},
                    {"token_type", "bearer"},
                    {"expires_in", static_cast<long long>(options.expiresIn)},
                    {"expires_at", static_cast<long long>(issued.expiresAt)},
                    {"refresh_token", issued.refresh},
                    {"user",
                     {{"id", user.id},
                      {"aud", "authenticated"},
                      {"role", "authenticated"},
                      {"email", user.email}}}};
    }

    // ---- authentication server ----

    Json authBody(const httplib::Request& req) {
        // Broken JSON and JSON that is not an object end in the same 400 code. What comes back is
        // an object, which textMember relies on when it searches for members.
        Json body = parseJsonBody(
            req.body,
            HttpError{400, authError(400, "bad_json", "Could not parse request body as JSON")});
        if (!body.is_object())
            throw HttpError{400,
                            authError(400, "bad_json", "The request body must be a JSON object")};
        return body;
    }

    static std::string textMember(const Json& body, const char* member) {
        // A missing member and one of another type both give "", so handlers test for empty and
        // need no type checks. {"email": 5} is answered like a request without an email.
        auto it = body.find(member);
        return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    void token(const httplib::Request& req, httplib::Response& res) {
        requireApiKey(req);
        Json body = authBody(req);
        // The grant type comes from the address and the credentials from the body, so a
        // "grant_type" inside the JSON has no effect.
        std::string grant = param(queryOf(req), "grant_type");
        if (grant == "password") {
            std::string email = textMember(body, "email"), password = textMember(body, "password");
            if (email.empty() || password.empty()) {
                throw HttpError{400, grantError("invalid_request",
                                                "An email address and a password are required")};
            }
            const User* user = directory.userByEmail(email);
            // An unknown address and a wrong password get the same answer. The null test has to
            // come first, as the password is read through the pointer.
            if (!user || !sameSecret(user->password, password)) {
                throw HttpError{400, grantError("invalid_grant", "Invalid login credentials")};
            }
            // The session is issued and saved under one lock, so by the time the client holds the
            // tokens the state file knows them and they outlast a restart.
            std::lock_guard lock(mutex);
            Sessions::Issued issued = sessions.issue(user->id, options.expiresIn);
            persist();
            sendJson(res, 200, sessionAnswer(*user, issued));
        } else if (grant == "refresh_token") {
            std::string refresh = textMember(body, "refresh_token");
            if (refresh.empty()) {
                throw HttpError{400, grantError("invalid_request", "A refresh token is required")};
            }
            std::lock_guard lock(mutex);
            Sessions::Issued issued;
            std::string userId;
            // On success this fills issued and userId. The two refusals below throw while the lock
            // is held; unwinding releases it, and nothing is saved.
            Sessions::Refresh outcome =
                sessions.refresh(refresh, options.expiresIn, issued, userId);
            if (outcome == Sessions::Refresh::Unknown) {
                throw HttpError{400, grantError("invalid_grant",
                                                "Invalid Refresh Token: Refresh Token Not Found")};
            }
            if (outcome == Sessions::Refresh::Used) {
                throw HttpError{400,
                                grantError("invalid_grant", "Invalid Refresh Token: Already Used")};
            }
            // Saved before the user is looked up, so that even when the 400 for a missing user
            // follows, the file agrees with the sessions in memory.
            persist();
            const User* user = directory.userById(userId);
            if (!user) throw HttpError{400, grantError("invalid_grant", "User not found")};
            sendJson(res, 200, sessionAnswer(*user, issued));
        } else {
            throw HttpError{
                400, grantError("unsupported_grant_type", "Unsupported grant type: " + grant)};
        }
    }

    void otp(const httplib::Request& req, httplib::Response& res) {
        requireApiKey(req);
        Json body = authBody(req);
        std::string email = textMember(body, "email");
        if (email.empty())
            throw HttpError{400,
                            authError(400, "validation_failed", "An email address is required")};
        const User* user = directory.userByEmail(email);
        if (!user) {
            // Leaving out "create_user" counts as asking for a new account. For an unknown
            // address, {"email": ...} alone gives signup_disabled, while adding "create_user":
            // false gives otp_disabled.
            bool create = !body.contains("create_user") || body["create_user"] != false;
            if (create)
                throw HttpError{422, authError(422, "signup_disabled",
                                               "Signups not allowed for this instance")};
            throw HttpError{422, authError(422, "otp_disabled", "Signups not allowed for otp")};
        }
        // Declared outside the block so that the lock is released before the code is printed:
        // output to a full pipe can block, and that must not hold up other requests.
        std::string code;
        {
            std::lock_guard lock(mutex);
            // The code is filed under the directory's spelling of the address, not the typed one.
            // verify() looks it up by the same spelling, so the two agree even if the user typed
            // the address differently each time.
            code = sessions.newCode(user->email);
            persist();
        }
        // Standard output stands in for the mail; the line must be whole before the answer.
        std::printf("code for %s: %s\n", user->email.c_str(), code.c_str());
        // Output to a pipe or a file is buffered in blocks, so without the flush a program reading
        // the codes could wait for a line that is still in memory.
        std::fflush(stdout);
        faults.codeSent();
        sendJson(res, 200, Json::object());
    }

    void verify(const httplib::Request& req, httplib::Response& res) {
        requireApiKey(req);
        Json body = authBody(req);
        std::string type = textMember(body, "type");
        // Both types take the same path from here on; the distinction has no further effect.
        if (type != "email" && type != "magiclink") {
            throw HttpError{400,
                            authError(400, "validation_failed", "Unsupported verification type")};
        }
        std::string email = textMember(body, "email"), code = textMember(body, "token");
        if (email.empty() || code.empty()) {
            throw HttpError{400, authError(400, "validation_failed",
                                           "An email address and a code are required")};
        }
        const User* user = directory.userByEmail(email);
        std::lock_guard lock(mutex);
        // With an unknown address useCode is not called, and the answer is the same 403 as for a
        // wrong code.
        if (!user || !sessions.useCode(user->email, code)) {
            // Saved on refusal too, so whatever useCode changed while turning the code down is on
            // disk before the answer.
            persist();
            throw HttpError{403, authError(403, "otp_expired", "Token has expired or is invalid")};
        }
        Sessions::Issued issued = sessions.issue(user->id, options.expiresIn);
        persist();
        sendJson(res, 200, sessionAnswer(*user, issued));
    }

    // ---- database interface ----

    Viewer restViewer(const httplib::Request& req) {
        std::string token = bearer(req);
        // No Authorization header, or the API key used as the token, means a viewer without a
        // user. Any other token has to belong to a session; a bad one is refused and does not fall
        // back to that viewer.
        if (!req.has_header("Authorization") || sameSecret(token, options.key)) return Viewer{};
        std::string userId;
        Sessions::Access access;
        {
            std::lock_guard lock(mutex);
            // A header that carries no bearer token leaves token empty, which counts as unknown
            // without asking the sessions.
            access = token.empty() ? Sessions::Access::Unknown : sessions.check(token, userId);
        }
        if (access == Sessions::Access::Expired) {
            throw HttpError{401, dbError(401, "PGRST301", "JWT expired").body};
        }
        // A valid token whose user is no longer in the directory ends as null and gets the same
        // 401 as an unknown token.
        const User* user = access == Sessions::Access::Valid ? directory.userById(userId) : nullptr;
        if (!user) throw HttpError{401, dbError(401, "PGRST301", "Invalid JWT").body};
        return Viewer{user};
    }

    void rest(const httplib::Request& req, httplib::Response& res) {
        requireApiKey(req);
        Viewer viewer = restViewer(req);
        // This is everything after "/rest/v1/", slashes included: a table name, or "rpc/" followed
        // by a function name.
        std::string name = req.matches[1];
        // Parsing is put off until a branch needs the body, so GET and DELETE don't fail over one.
        // Both branches call it before they lock, which keeps the parsing of a large body from
        // blocking other requests.
        auto body = [&]() -> Json {
            if (req.body.empty()) throw dbError(400, "PGRST102", "Empty or invalid json");
            Json parsed = Json::parse(req.body, nullptr, false);
            if (parsed.is_discarded()) throw dbError(400, "PGRST102", "Empty or invalid json");
            return parsed;
        };
        DbResult result;
        if (name.rfind("rpc/", 0) == 0) {
            if (req.method != "POST") {
                throw dbError(405, "PGRST101", "Only POST is supported for this function");
            }
            // A function without arguments may be called with an empty body, which counts as {}.
            // substr(4) then cuts "rpc/" off the name.
            Json arguments = req.body.empty() ? Json::object() : body();
            std::lock_guard lock(mutex);
            result = database.rpc(name.substr(4), arguments, viewer);
        } else {
            if (name.find('/') != std::string::npos) {
                throw dbError(404, "PGRST205",
                              "Could not find the table 'public." + name + "' in the schema cache");
            }
            // The query is parsed before the lock is taken. A DbError from here or from the
            // database passes through this method and becomes an answer in guarded().
            Query query = parseQuery(queryOf(req));
            Prefer prefer = parsePrefer(req.get_header_value("Prefer"));
            if (req.method == "GET") {
                std::lock_guard lock(mutex);
                result = database.get(name, query, viewer);
            } else {
                // DELETE gets a null value and its body is not looked at. POST and PATCH have to
                // send valid JSON.
                Json given = req.method == "DELETE" ? Json() : body();
                std::lock_guard lock(mutex);
                if (req.method == "POST")
                    result = database.post(name, query, prefer, given, viewer);
                else if (req.method == "PATCH")
                    result = database.patch(name, query, prefer, given, viewer);
                else
                    result = database.remove(name, query, prefer, viewer);
                // Still under the lock of the change. A change that throws skips this line, so it
                // is not written by this request.
                persist();
            }
        }
        if (result.body) {
            sendJson(res, result.status, *result.body);
        } else {
            // Without a body only the status is set, and the client gets an empty answer.
            res.status = result.status;
        }
    }

    // ---- upload interface ----

    struct Target {
        // Points into the directory, so a Target must not outlive the service.
        const User* user;
        std::string team;
        std::string key;
    };

    Target uploadTarget(const httplib::Request& req) {
        // Checks go from the caller to the object: the token (401), the query members (400), the
        // right to edit the team (403), then the key (400). The method takes the mutex for the
        // token check, so a caller that already holds it would hang.
        std::string token = bearer(req);
        if (token.empty()) throw HttpError{401, {{"error", "Sign in first."}}};
        std::string userId;
        Sessions::Access access;
        {
            std::lock_guard lock(mutex);
            access = sessions.check(token, userId);
        }
        if (access == Sessions::Access::Expired)
            throw HttpError{401, {{"error", "Token expired."}}};
        const User* user = access == Sessions::Access::Valid ? directory.userById(userId) : nullptr;
        if (!user) throw HttpError{401, {{"error", "Invalid token."}}};
        Params query = queryOf(req);
        Target target{user, param(query, "team"), param(query, "key")};
        if (target.team.empty() || target.key.empty()) {
            throw HttpError{400, {{"error", "The query needs a team and a key."}}};
        }
        const Json* team = directory.teamBySlug(target.team);
        // An unknown team and a team the user may not edit get the same 403.
        if (!team || !directory.mayEdit(user, (*team)["id"].get<std::string>())) {
            throw HttpError{403, {{"error", "You can't upload for this team."}}};
        }
        if (!validKey(target.key))
            throw HttpError{400, {{"error", "That object key is not allowed."}}};
        return target;
    }

    void uploadOperation(const httplib::Request& req, httplib::Response& res) {
        std::string operation = req.matches[1];
        // The name is checked before the token, so an unknown operation gives 404 even to a caller
        // who is not signed in.
        if (operation != "size" && operation != "start" && operation != "complete") {
            throw HttpError{404, {{"error", "Unknown upload operation."}}};
        }
        Target target = uploadTarget(req);
        if (operation == "size") {
            auto size = uploads.objectSize(target.team, target.key);
            // An object that does not exist is not an error here: the answer is {} with status
            // 200, and the client tells the cases apart by the "size" member.
            sendJson(res, 200, size ? Json{{"size", *size}} : Json::object());
        } else if (operation == "start") {
            std::lock_guard lock(mutex);
            std::string id = uploads.start(target.team, target.key);
            persist();
            sendJson(res, 200, {{"uploadId", id}});
        } else {
            // Called without the lock, since complete() takes and releases it itself around the
            // copying.
            complete(req, res, target);
        }
    }

    void complete(const httplib::Request& req, httplib::Response& res, const Target& target) {
        // Works in three steps: check the list and mark the upload under the lock, join the parts
        // without it, then lock again to forget the upload and save. Joining may copy a lot of
        // data, and other requests go on meanwhile; the completing mark keeps a second completion
        // and new parts out.
        Json body = parseJsonBody(req.body, HttpError{400, {{"error", "The body is not JSON."}}});
        if (!body.is_object() || !body.contains("parts") || !body["parts"].is_array() ||
            body["parts"].empty()) {
            throw HttpError{400, {{"error", "The body needs a non-empty \"parts\" list."}}};
        }
        std::string id = param(queryOf(req), "uploadId");
        std::vector<fs::path> files;
        {
            std::lock_guard lock(mutex);
            Uploads::Upload* upload = uploads.find(id);
            // An upload that exists but belongs to another team or key is answered as if it did
            // not exist, so knowing an id is not enough to finish it.
            if (!upload || upload->team != target.team || upload->key != target.key) {
                throw HttpError{404, {{"error", "No such upload."}}};
            }
            if (upload->completing)
                throw HttpError{409, {{"error", "The upload is being completed."}}};
            // Holds the number before the one expected. The list 1, 2, 4 stops at 4 with "Part 3
            // is missing", because last is 2; the list 1, 1 stops at the second 1, which is not
            // above last; a list starting at 2 reports part 1.
            long last = 0;
            for (const Json& p : body["parts"]) {
                if (!p.is_object() || !p.contains("partNumber") ||
                    !p["partNumber"].is_number_integer() || !p.contains("etag") ||
                    !p["etag"].is_string()) {
                    throw HttpError{
                        400,
                        {{"error", "Each part needs a whole \"partNumber\" and a text \"etag\"."}}};
                }
                long n = p["partNumber"].get<long>();
                if (n <= last)
                    throw HttpError{400,
                                    {{"error", "The parts must be listed in ascending order."}}};
                // Parts may arrive in any order, but the object is every part from the first:
                // a gap in the list is a part that was never sent.
                if (n != last + 1) {
                    throw HttpError{
                        400, {{"error", "Part " + std::to_string(last + 1) + " is missing."}}};
                }
                last = n;
                auto found = upload->parts.find(static_cast<int>(n));
                std::error_code ec;
                fs::path file = uploads.partPath(id, static_cast<int>(n));
                // Compares the file on disk with the size recorded when it arrived, which catches
                // a missing or shortened file without hashing it again. A failed file_size sets
                // ec, and that counts as not uploaded.
                if (found == upload->parts.end() || fs::file_size(file, ec) != found->second.size ||
                    ec) {
                    throw HttpError{
                        400, {{"error", "Part " + std::to_string(n) + " was not uploaded."}}};
                }
                // The etag is compared with the recorded one, so a client that lists the etag of
                // an earlier version of a part is refused.
                if (found->second.etag != p["etag"].get<std::string>()) {
                    throw HttpError{
                        400,
                        {{"error", "Part " + std::to_string(n) + " does not match its etag."}}};
                }
                files.push_back(file);
            }
            // Set under the same lock as the checks, and after the last of them: no other request
            // can slip in between, and a refused list leaves the upload open.
            upload->completing = true;
        }
        std::uint64_t size = 0;
        try {
            // The random name gives each completion its own staging file, so two that run at once
            // don't write into each other.
            size = assemble(files, options.data / "staging" / randomHex(12),
                            uploads.objectPath(target.team, target.key));
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            // Opens the upload again so the client can retry. It is looked up anew because the
            // lock was free during the copying and a control request may have forgotten the
            // upload; the earlier pointer must not be reused.
            if (Uploads::Upload* upload = uploads.find(id)) upload->completing = false;
            throw HttpError{500,
                            {{"error", std::string("Couldn't store the object: ") + e.what()}}};
        }
        // The object already has its final name at this point. If the process ends before the
        // save, the state file still lists the upload, which is better than losing it with no
        // object to show.
        std::lock_guard lock(mutex);
        uploads.forget(id);
        persist();
        sendJson(res, 200, {{"key", target.key}, {"size", size}});
    }

    // Plays the part of a fault that comes before the handler: its delay, then a dropped
    // connection or the chosen answer (after `beforeAnswer`, which may read the body).
    // True when the fault has dealt with the request.
    bool playFault(const FaultAction& fault, const httplib::Request& req, httplib::Response& res,
                   Area area, const std::function<void()>& beforeAnswer = {}) {
        // The delay applies even when nothing else is planned. In that case the method returns
        // false, and the handler runs as usual, just later.
        sleepMs(fault.delayMs);
        if (fault.drop) {
            faults.finish(0);  // before the client can see the drop
            dropConnection(req);
            return true;
        }
        if (fault.status) {
            // Reads what the client is still sending before the answer goes out. Handlers run by
            // guarded() pass nothing here, since their body has been read already.
            if (beforeAnswer) beforeAnswer();
            answerFault(res, fault, area);
            return true;
        }
        return false;
    }

    void part(const httplib::Request& req, httplib::Response& res,
              const httplib::ContentReader& reader) {
        // A copy of the thread's fault. With afterBytes set, the fault waits for the body to reach
        // that count; otherwise it is played here, before the token or the upload is looked at.
        std::optional<FaultAction> fault = currentFault;
        // Reads the body and throws it away. If it were left unread on a connection that is
        // reused, its bytes would be taken for the next request.
        auto drain = [&] { reader([](const char*, std::size_t) { return true; }); };
        if (fault && !fault->afterBytes && playFault(*fault, req, res, Area::Upload, drain)) {
            trickle(res, *fault);
            return;
        }
        std::string id = param(queryOf(req), "uploadId");
        int number = 0;
        fs::path final;
        // Empty until the checks have passed, as the file's name depends on them. From then on
        // each early return removes the temporary file through the writer's destructor.
        std::optional<PartWriter> writer;
        try {
            Target target = uploadTarget(req);
            std::string text = param(queryOf(req), "part");
            // The whole text has to be a number, so "7x" and an empty value are refused just like
            // 0 and 10001.
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
            if (ec != std::errc() || end != text.data() + text.size() || number < 1 ||
                number > maxPartNumber) {
                throw HttpError{400, {{"error", "The part number must be from 1 to 10000."}}};
            }
            std::lock_guard lock(mutex);
            Uploads::Upload* upload = uploads.find(id);
            if (!upload || upload->team != target.team || upload->key != target.key ||
                upload->completing) {
                throw HttpError{404, {{"error", "No such upload."}}};
            }
            final = uploads.partPath(id, number);
            fs::path temp = final;
            // The random ending lets two requests send the same part at once without sharing a
            // file, and ".tmp-" is what removeLeftovers() looks for after a crash. The temporary
            // file sits next to the final one, so the rename stays within one folder.
            temp += ".tmp-" + randomHex(6);
            writer.emplace(temp);
        } catch (const HttpError& e) {
            // The client may still be sending the part. Reading it to the end first lets it finish
            // and then see the error.
            drain();
            sendJson(res, e.status, e.body);
            return;
        }

        bool dropped = false, stalled = false, failed = false;
        ReadRate::Body paced;
        bool read = reader([&](const char* data, std::size_t size) {
            const char* const start = data;
            // Finds the chunk that crosses the limit. With afterBytes 1000, 900 bytes written and
            // a chunk of 300, the first 100 are stored, then the connection drops or the stall is
            // played, and after a stall the other 200 follow. The stalled flag keeps later chunks
            // from stalling again.
            if (fault && fault->afterBytes && !stalled &&
                writer->size() + size > *fault->afterBytes) {
                std::size_t first = static_cast<std::size_t>(*fault->afterBytes - writer->size());
                if (!writer->write(data, first)) failed = true;
                data += first;
                size -= first;
                if (fault->drop) {
                    dropped = true;
                    faults.finish(0);  // before the client can see the drop
                    dropConnection(req);
                    return false;
                }
                sleepMs(fault->delayMs);
                stalled = true;
            }
            if (!writer->write(data, size)) failed = true;
            // data may have moved past the first piece, so data - start adds it back: in that
            // example 200 + 100 counts the full 300 bytes against the rate.
            readRate.pace(paced, size + (data - start));
            // Returning false ends the reading, which makes read false as well; failed is what
            // tells a full disk from a client that stopped sending.
            return !failed;
        });
        // The limit has to be exceeded for the drop to happen during reading, so a body of exactly
        // afterBytes bytes also ends up here.
        if (!dropped && fault && fault->drop) {  // the body was shorter than after_bytes
            dropped = true;
            faults.finish(0);  // before the client can see the drop
            dropConnection(req);
        }
        // The connection is gone, so no answer is made. The writer removes what was stored.
        if (dropped) return;
        if (!read || failed) {
            sendJson(res, failed ? 500 : 400,
                     {{"error",
                       failed ? "Couldn't store the part." : "The part's body was cut short."}});
            return;
        }
        // The body was read to its end, but the client is told it failed. The part is not kept, so
        // sending it again is the way to get it stored.
        if (fault && fault->afterBytes && fault->status) {
            answerFault(res, *fault, Area::Upload);
            return;
        }
        std::uint64_t size = writer->size();
        std::string etag = writer->keep(final);
        {
            std::lock_guard lock(mutex);
            Uploads::Upload* upload = uploads.find(id);
            if (!upload || upload->completing) {
                std::error_code ec;
                fs::remove(final, ec);
                throw HttpError{404, {{"error", "No such upload."}}};
            }
            // Recorded once the file has its final name, so a listed part has a file behind it.
            // Sending a number again replaces its etag and size, and complete() then expects the
            // new etag.
            upload->parts[number] = Uploads::Part{etag, size};
            persist();
        }
        faults.partStored();
        // Waits after the lock is released, so slowing this answer does not slow the others.
        sleepMs(faults.delayAll());
        sendJson(res, 200, {{"etag", etag}, {"partNumber", number}});
        if (fault) {
            stripMembers(res, *fault);
            trickle(res, *fault);
        }
    }

    // ---- control interface ----

    void control(const httplib::Request& req, httplib::Response& res) {
        // Both typed members are checked before faults.configure runs, so a wrong one is refused
        // with nothing applied.
        Json body =
            parseJsonBody(req.body, HttpError{400, {{"message", "The control body is not JSON."}}});
        if (body.is_object() && body.contains("advance_clock") &&
            !body["advance_clock"].is_number()) {
            throw HttpError{400, {{"message", "\"advance_clock\" must be a number of seconds"}}};
        }
        // The parser marks whole numbers from zero up as unsigned, so -5 and 2.5 are refused here.
        if (body.is_object() && body.contains("read_rate") &&
            !body["read_rate"].is_number_unsigned()) {
            throw HttpError{
                400, {{"message", "\"read_rate\" must be a whole number of bytes per second"}}};
        }
        try {
            faults.configure(body);
        } catch (const std::invalid_argument& e) {
            throw HttpError{400, {{"message", e.what()}}};
        }
        if (body.contains("advance_clock")) advanceClock(body["advance_clock"].get<double>());
        // The reset comes before read_rate is applied, so {"reset": true, "read_rate": 500} ends
        // with a rate of 500 and not 0.
        if (body.is_object() && body.value("reset", false)) readRate.set(0);
        if (body.is_object() && body.contains("read_rate")) {
            readRate.set(body["read_rate"].get<std::uint64_t>());
        }
        if (body.is_object() && body.value("forget_uploads", false)) {
            std::lock_guard lock(mutex);
            // Forgetting and saving share one lock. An upload being completed may vanish here,
            // which is why complete() and part() look theirs up again after working without the
            // lock.
            uploads.forgetAll();
            persist();
        }
        sendJson(res, 200, {{"ok", true}});
    }

    void state(httplib::Response& res) {
        Json out = faults.state();
        {
            // One lock covers tables, uploads and sessions, so they show the same moment. The
            // faults, the clock and the read rate are read outside it and may be slightly older or
            // newer.
            std::lock_guard lock(mutex);
            out["tables"] = database.dump();
            Json store = uploads.dump();
            out["uploads"] = store["uploads"];
            out["objects"] = store["objects"];
            out["active_refresh_tokens"] = sessions.activeRefreshTokens();
        }
        out["clock_offset"] = clockOffset();
        out["read_rate"] = readRate.get();
        sendJson(res, 200, out);
    }

    // ---- plumbing ----

    void answerFault(httplib::Response& res, const FaultAction& fault, Area area) {
        // Needs fault.status to be set. A given text wins over a given JSON body, and an error
        // status with neither gets the peer's usual error. A status below 400 with neither is sent
        // with an empty body.
        res.status = *fault.status;
        if (fault.text) {
            res.set_content(*fault.text, fault.contentType);
        } else if (fault.body) {
            sendJson(res, *fault.status, *fault.body);
        } else if (*fault.status >= 400) {
            sendJson(res, *fault.status, errorBody(area, *fault.status, reason(*fault.status)));
        }
        for (const auto& [name, value] : fault.headers) res.set_header(name, value);
    }

    // Sends the answer already made one byte at a time, `trickleMs` apart: steady enough
    // never to look idle, slow enough never to end in a client's patience.
    static void trickle(httplib::Response& res, const FaultAction& fault) {
        if (fault.trickleMs <= 0 || res.body.empty()) return;
        // Shared, because httplib calls the provider after this function has returned and the
        // handler's copies are gone.
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        std::string type = res.get_header_value("Content-Type");
        // set_content_provider adds the type again, so leaving the old header in place would send
        // it twice.
        res.headers.erase("Content-Type");
        long pause = fault.trickleMs;
        res.set_content_provider(
            body->size(), type.empty() ? "application/octet-stream" : type,
            [body, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // httplib asks again from the next offset until the full length is sent. An answer
                // of 500 bytes with a pause of 20 ms takes about 10 seconds, and the client sees
                // the full Content-Length from the start.
                sleepMs(pause);
                return sink.write(body->data() + offset, 1);
            });
    }

    static void stripMembers(httplib::Response& res, const FaultAction& fault) {
        if (fault.strip.empty()) return;
        // An answer that is not a JSON object, such as a list of rows or an empty body, is left as
        // it is. Members that are not there are ignored.
        Json body = Json::parse(res.body, nullptr, false);
        if (!body.is_object()) return;
        for (const std::string& member : fault.strip) body.erase(member);
        sendJson(res, res.status, body);
    }

    // Runs a handler under the chosen fault, and turns its errors into answers.
    template <class Handler>
    httplib::Server::Handler guarded(Area area, Handler handler) {
        return [this, area, handler](const httplib::Request& req, httplib::Response& res) {
            // httplib has read the whole body by now, so the cap is played as one wait: 2000 bytes
            // at 1000 per second hold the handler back for 2 seconds. Control requests skip it, so
            // the cap can be lifted without waiting under it.
            if (area != Area::Control && !req.body.empty()) {
                ReadRate::Body body;
                readRate.pace(body, req.body.size());
            }
            std::optional<FaultAction> fault = currentFault;
            // When the fault answers by itself the handler does not run, so nothing it would have
            // changed is changed.
            if (fault && playFault(*fault, req, res, area)) {
                trickle(res, *fault);
                return;
            }
            try {
                handler(req, res);
            } catch (const HttpError& e) {
                // HttpError and DbError carry a finished body and are sent as they are. Other
                // exceptions, a failed save among them, become a 500 in the shape of the area.
                sendJson(res, e.status, e.body);
            } catch (const DbError& e) {
                sendJson(res, e.status, e.body);
            } catch (const std::exception& e) {
                sendJson(res, 500, errorBody(area, 500, e.what()));
            }
            // Placed after the catch clauses, so error answers are stripped and slowed like good
            // ones.
            if (fault) {
                stripMembers(res, *fault);
                trickle(res, *fault);
            }
            if (area != Area::Control) sleepMs(faults.delayAll());
        };
    }

    void routes() {
        server.set_keep_alive_max_count(1000);
        server.set_read_timeout(60);
        server.set_write_timeout(60);
        server.set_payload_max_length(maxBody);
        // A worker stays with its connection while it is open, and waits in faults and pacing hold
        // it too, so about 32 clients can be served at once and further ones queue.
        server.new_task_queue = [] { return new httplib::ThreadPool(32); };
        // Reusing the address lets a restart bind while old connections linger; the library's
        // default would also share the port with a second service, which must fail instead.
        // Without TCP_NODELAY an answer written in two pieces on a reused connection waits
        // for the client's delayed acknowledgement, about 40 ms a request; accepted sockets
        // take the option from the listening one.
        server.set_socket_options([](socket_t sock) {
            int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        });

        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            // Control requests are neither logged nor given a fault, so they can always undo a
            // plan. The reset still runs for them, as the thread may hold the fault of its
            // previous request.
            currentIsControl = req.path.rfind("/__control", 0) == 0;
            currentFault.reset();
            if (currentIsControl) return httplib::Server::HandlerResponse::Unhandled;
            Json headers = Json::array();
            // Just the names of the headers go into the log, not their values; the few values
            // worth showing have members of their own below.
            for (const auto& [name, value] : req.headers) headers.push_back(lowercase(name));
            std::size_t q = req.target.find('?');
            Json entry{{"method", req.method},
                       {"path", req.path},
                       {"query", q == std::string::npos ? "" : req.target.substr(q + 1)},
                       {"prefer", req.get_header_value("Prefer")},
                       {"content_type", req.get_header_value("Content-Type")},
                       {"user_agent", req.get_header_value("User-Agent")},
                       {"cookie", req.get_header_value("Cookie")},
                       {"headers", headers},
                       {"body_bytes", contentLength(req)}};
            // The body has not been read at this stage, which is why the entry takes its size from
            // the Content-Length header.
            currentFault = faults.begin(req.method, req.path, queryOf(req), entry);
            // Happens before the handler runs, so this very request already meets the revoked
            // tokens. "access" takes away the access tokens; any other non-empty value revokes
            // everything.
            if (currentFault && !currentFault->revoke.empty()) {
                std::lock_guard lock(mutex);
                if (currentFault->revoke == "access") {
                    sessions.revokeAccess();
                } else {
                    sessions.revokeAll();
                }
                persist();
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Runs when the answer is ready but not yet sent, so a client that asks for the state
        // after its answer finds the status recorded.
        server.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
            if (!currentIsControl) faults.finish(res.status);
        });

        // Turns a pointer to a member function into a handler that httplib can call. It captures
        // this, so the service has to outlive the server's threads.
        auto bind = [this](auto method) {
            return [this, method](const httplib::Request& q, httplib::Response& r) {
                (this->*method)(q, r);
            };
        };
        server.Post("/auth/v1/token", guarded(Area::Auth, bind(&Impl::token)));
        server.Post("/auth/v1/otp", guarded(Area::Auth, bind(&Impl::otp)));
        server.Post("/auth/v1/verify", guarded(Area::Auth, bind(&Impl::verify)));
        // One handler serves four methods; rest() tells them apart by req.method.
        auto restHandler = guarded(Area::Rest, bind(&Impl::rest));
        server.Get("/rest/v1/(.+)", restHandler);
        server.Post("/rest/v1/(.+)", restHandler);
        server.Patch("/rest/v1/(.+)", restHandler);
        server.Delete("/rest/v1/(.+)", restHandler);
        server.Post("/api/upload/part", [this](const httplib::Request& req, httplib::Response& res,
                                               const httplib::ContentReader& reader) {
            // Not wrapped in guarded(), because with a content reader the body arrives in chunks
            // and req.body stays empty. part() plays the fault itself, and the errors are turned
            // into answers here.
            try {
                part(req, res, reader);
            } catch (const HttpError& e) {
                sendJson(res, e.status, e.body);
            } catch (const std::exception& e) {
                sendJson(res, 500, errorBody(Area::Upload, 500, e.what()));
            }
        });
        server.Post("/api/upload/([^/]+)", guarded(Area::Upload, bind(&Impl::uploadOperation)));
        server.Post("/__control", guarded(Area::Control, bind(&Impl::control)));
        server.Get("/__control/state",
                   guarded(Area::Control, [this](const httplib::Request&, httplib::Response& res) {
                       state(res);
                   }));

        // Wrapped as Control so that unknown addresses are not slowed, while the shape of the 404
        // still follows the start of the path.
        auto notFound = guarded(Area::Control, [](const httplib::Request& req, httplib::Response&) {
            Area area = req.path.rfind("/auth/", 0) == 0  ? Area::Auth
                        : req.path.rfind("/api/", 0) == 0 ? Area::Upload
                                                          : Area::Control;
            throw HttpError{404, errorBody(area, 404, "Not found: " + req.method + " " + req.path)};
        });
        // httplib tries patterns in the order they were added, so these have to stay last; placed
        // earlier they would swallow the routes above.
        server.Get(".*", notFound);
        server.Post(".*", notFound);
        server.Put(".*", notFound);
        server.Patch(".*", notFound);
        server.Delete(".*", notFound);
    }
};

Service::Service(const Options& options) : impl_(std::make_unique<Impl>(options)) {}

// Defined here, where Impl is complete, as the unique_ptr has to destroy it.
Service::~Service() = default;

int Service::bind() {
    // Port 0 lets the system choose a free port, and the chosen number is returned. Binding apart
    // from run() lets the caller announce the port before the first request is served.
    int port = impl_->options.port;
    if (port == 0) {
        port = impl_->server.bind_to_any_port("127.0.0.1");
        if (port < 0) throw std::runtime_error("can't listen on 127.0.0.1");
    } else if (!impl_->server.bind_to_port("127.0.0.1", port)) {
        throw std::runtime_error("can't listen on 127.0.0.1:" + std::to_string(port) +
                                 " (is another service using that port?)");
    }
    return port;
}

void Service::run() {
    // Blocks until stop() is called from another thread, and needs a successful bind() first.
    impl_->server.listen_after_bind();
}

void Service::stop() {
    impl_->server.stop();
}

void Service::halt() {
    // Holding the mutex means no save is under way when the process ends, and it is not released
    // again, so no new one can begin.
    std::lock_guard lock(impl_->mutex);
    std::fflush(stdout);
    // Ends the process without destructors or exit handlers, which is why standard output is
    // flushed first. Requests in progress are cut off, and their temporary files are removed at
    // the next start.
    std::_Exit(0);
}

}  // namespace gfs
