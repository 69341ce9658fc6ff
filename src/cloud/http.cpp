#include "cloud/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/errors.hpp"

namespace ferry {

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

namespace {

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
    void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// One lane carries one request at a time. Its multi handle keeps the lane's open
// connections between requests; the multi handle also lets a stop wake a waiting transfer
// at once instead of at curl's next progress tick.
struct Lane {
    Multi multi;
    Easy easy;
    bool ready = false;  // the options that every request shares are set
};

// The process's HTTP state. DNS answers, TLS sessions and cookies are shared by every lane
// through a curl share guarded by one mutex per kind of data. Connections are not put in
// the share (curl does not support using a shared connection cache from several threads
// at once); instead idle lanes wait in a pool, and the last one used is taken first, so
// consecutive requests go out on the connection that the previous one left open.
class Transport {
  public:
    Transport() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_.reset(curl_share_init());
        if (!share_) throw NetworkError(NetworkCause::setup, "Couldn't start the network layer.");
        curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &Transport::lock);
        curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &Transport::unlock);
        curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }

    CURLSH* share() const { return share_.get(); }

    std::unique_ptr<Lane> take() {
        {
            std::lock_guard guard(poolLock_);
            if (!idle_.empty()) {
                auto lane = std::move(idle_.back());
                idle_.pop_back();
                return lane;
            }
        }
        auto lane = std::make_unique<Lane>();
        lane->multi.reset(curl_multi_init());
        lane->easy.reset(curl_easy_init());
        if (!lane->multi || !lane->easy)
            throw NetworkError(NetworkCause::setup, "Couldn't start a network request.");
        return lane;
    }

    void dropIdle() {
        std::vector<std::unique_ptr<Lane>> closing;
        {
            std::lock_guard guard(poolLock_);
            closing.swap(idle_);
        }
        for (auto& lane : closing) {
            lane->easy.reset();  // an easy handle goes before the multi handle it was part of
            lane->multi.reset();
        }
    }

    void give(std::unique_ptr<Lane> lane) {
        std::lock_guard guard(poolLock_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(lane));
    }

  private:
    static constexpr std::size_t kMaxIdle = 8;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Transport*>(user)->locks_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Transport*>(user)->locks_[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        auto i = static_cast<std::size_t>(data);
        return i < CURL_LOCK_DATA_LAST ? i : 0;
    }

    std::unique_ptr<CURLSH, ShareDeleter> share_;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
    std::mutex poolLock_;
    std::vector<std::unique_ptr<Lane>> idle_;
};

// Never destroyed: requests may still run on detached threads while the process exits.
Transport& transport() {
    static Transport* instance = new Transport();
    return *instance;
}

// Service answers are small; a body beyond this is not one of them.
constexpr std::size_t kMaxAnswer = 64u << 20;

struct Transfer {
    const RequestBody* body = nullptr;
    std::uint64_t position = 0;  // next byte of the body to send
    std::string answer;
    bool answerTooLarge = false;
    std::exception_ptr readError;
    std::stop_token stop;
    const SentBytes* sent = nullptr;

    std::uint64_t bodyLength() const {
        if (auto* bytes = std::get_if<std::string>(body)) return bytes->size();
        if (auto* range = std::get_if<FileRange>(body)) return range->length;
        return 0;
    }
};

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->answer.size() + n > kMaxAnswer) {
        t->answerTooLarge = true;
        return 0;
    }
    t->answer.append(data, n);
    return n;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) return CURL_READFUNC_ABORT;
    std::uint64_t left = t->bodyLength() - std::min(t->position, t->bodyLength());
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, size * count));
    if (n == 0) return 0;
    if (auto* bytes = std::get_if<std::string>(t->body)) {
        std::copy_n(bytes->data() + t->position, n, buffer);
    } else if (auto* range = std::get_if<FileRange>(t->body)) {
        try {
            std::string chunk = range->file->readAt(range->offset + t->position, n);
            if (chunk.size() != n) {
                throw FileError("Couldn't read " + range->file->path().filename().string() +
                                ": the file got shorter while it was being sent");
            }
            std::copy_n(chunk.data(), n, buffer);
        } catch (...) {
            t->readError = std::current_exception();
            return CURL_READFUNC_ABORT;
        }
    }
    t->position += n;
    return n;
}

// curl sends the body again from the start when a kept-open connection turns out to have
// been closed by the server.
int onSeek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->bodyLength()) {
        return CURL_SEEKFUNC_FAIL;
    }
    t->position = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) return 1;
    if (t->sent && *t->sent && uploaded >= 0) {
        // Nothing may be thrown through curl: kept, and thrown when the transfer is over.
        try {
            (*t->sent)(static_cast<std::uint64_t>(uploaded));
        } catch (...) {
            t->readError = std::current_exception();
            return 1;
        }
    }
    return 0;
}

// The words stay the ones users know; the cause is what code reads.
[[noreturn]] void failTransfer(CURLcode code, const char* detail) {
    constexpr const char* kLost = "The network connection was lost.";
    constexpr const char* kTls = "A TLS error caused the secure connection to fail.";
    switch (code) {
        case CURLE_COULDNT_CONNECT:
            throw NetworkError(NetworkCause::unreachable, "Could not connect to the server.");
        case CURLE_OPERATION_TIMEDOUT:
            throw NetworkError(NetworkCause::timeout, "The request timed out.");
        case CURLE_COULDNT_RESOLVE_HOST:
            throw NetworkError(NetworkCause::unreachable,
                               "A server with the specified hostname could not be found.");
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw NetworkError(NetworkCause::unreachable, "The proxy server could not be found.");
        // The handshake did not get through: the peer reset or closed the connection on the
        // way, as a line that drops or a proxy that restarts does. Certificate and
        // configuration failures have codes of their own below and stay permanent.
        case CURLE_SSL_CONNECT_ERROR:
            throw NetworkError(NetworkCause::connectionLost, kTls);
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CRL_BADFILE:
            throw NetworkError(NetworkCause::tls, kTls);
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            throw NetworkError(NetworkCause::connectionLost, kLost);
        default:
            break;
    }
    std::string message = "The request failed: ";
    message += (detail && *detail) ? detail : curl_easy_strerror(code);
    throw NetworkError(NetworkCause::other, message);
}

void checkHeader(const std::string& name, const std::string& value) {
    auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    if (name.empty() || std::any_of(name.begin(), name.end(), bad) ||
        name.find(':') != std::string::npos || std::any_of(value.begin(), value.end(), bad)) {
        throw NetworkError(NetworkCause::setup, "A request header isn't valid: " + name);
    }
}

// The options every request of a lane shares, set once when the lane is made. A handle is
// never reset between requests: a reset forgets the cookie engine's list of files without
// freeing it, so switching the engine on again for each request leaked with every one.
void setUpOnce(CURL* easy, CURLSH* share) {
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // cookie engine on, in memory only
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never followed: a redirect would carry a password, a token or a video to an address
    // the caller never named, and its answer would stand for the service's.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onWrite);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &onRead);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &onSeek);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
}

}  // namespace

void closeIdleConnections() {
    transport().dropIdle();
}

std::string originOf(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || url.empty()) return "";
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "";
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, 0) != CURLUE_OK || !text) return std::string();
        std::string out = text;
        curl_free(text);
        return out;
    };
    std::string scheme = part(CURLUPART_SCHEME), host = part(CURLUPART_HOST);
    if (scheme.empty() || host.empty()) return "";
    std::string port = part(CURLUPART_PORT);
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

bool isAbsoluteAddress(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || url.empty()) return false;
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    std::string s = scheme;
    curl_free(scheme);
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    bool hasHost = host && *host;
    curl_free(host);
    return hasHost && (s == "http" || s == "https");
}

std::string percentEncode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string validUtf8(std::string_view bytes) {
    static const std::string replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        if (length == 0) {
            out += replacement;
            ++i;
            continue;
        }
        std::size_t good = 1;  // the lead byte and the continuation bytes that fit
        while (good < length && i + good < bytes.size()) {
            auto next = static_cast<unsigned char>(bytes[i + good]);
            unsigned char lo = good == 1 ? low : 0x80, hi = good == 1 ? high : 0xBF;
            if (next < lo || next > hi) break;
            ++good;
        }
        if (good == length) {
            out.append(bytes.substr(i, length));
        } else {
            out += replacement;
        }
        i += good;
    }
    return out;
}

HttpAnswer httpRequest(const std::string& method, const std::string& url, const Headers& headers,
                       const RequestBody& body, double timeout, std::stop_token stop,
                       const SentBytes& sent, const Deadline& deadline) {
    if (stop.stop_requested()) throw Cancelled();
    Transport& net = transport();
    std::unique_ptr<Lane> lane = net.take();
    CURL* easy = lane->easy.get();
    if (!lane->ready) {
        setUpOnce(easy, net.share());
        lane->ready = true;
    }

    Transfer transfer;
    transfer.body = &body;
    transfer.stop = stop;
    transfer.sent = &sent;
    char detail[CURL_ERROR_SIZE] = {};

    Slist list;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) throw NetworkError(NetworkCause::setup, "Couldn't prepare a network request.");
        (void)list.release();
        list.reset(next);
    };
    for (const auto& [name, value] : headers) {
        checkHeader(name, value);
        // "Name;" is curl's way of sending a header with an empty value.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // curl would otherwise add a form content type to bodies and wait for "100 Continue"
    // before large ones.
    if (!headers.contains("Content-Type")) add("Content-Type:");
    if (!headers.contains("Expect")) add("Expect:");

    // Every option a request sets is set on every request, so nothing of the last one
    // carries over to this one.
    long idle = std::max(1L, static_cast<long>(std::ceil(timeout)));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idle);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, idle);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);

    bool hasBody = !std::holds_alternative<std::monostate>(body);
    const char* custom = nullptr;
    if (method == "GET" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD" && !hasBody) {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // Every other request carries a body, an empty one when none is given, so the
        // server always sees a Content-Length.
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(transfer.bodyLength()));
        if (method != "POST") custom = method.c_str();
    }
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom);

    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.001, deadline.forBody(transfer.bodyLength()))));
    const auto endBy = std::chrono::steady_clock::now() + limit;

    CURLM* multi = lane->multi.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        throw NetworkError(NetworkCause::setup, "Couldn't start a network request.");
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool tooLong = false;
    {
        std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
        int running = 1;
        while (!stop.stop_requested()) {
            if (curl_multi_perform(multi, &running) != CURLM_OK) break;
            if (running == 0) break;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                endBy - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                tooLong = true;
                break;
            }
            int wait = static_cast<int>(std::min<std::int64_t>(1000, left.count()));
            if (curl_multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK) break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                finished = true;
            }
        }
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::string redirect;
    if (status >= 300 && status <= 399) {
        char* target = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) {
            redirect = target;
        }
    }
    curl_multi_remove_handle(multi, easy);
    // What this call owns goes with it; the lane keeps no pointer to it.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
    net.give(std::move(lane));

    if (transfer.readError) std::rethrow_exception(transfer.readError);
    if (stop.stop_requested() && (!finished || result != CURLE_OK)) throw Cancelled();
    if (tooLong && !finished)
        throw NetworkError(NetworkCause::deadline, "The request took too long and was stopped.");
    if (!finished)
        throw NetworkError(NetworkCause::connectionLost, "The network connection was lost.");
    if (result == CURLE_WRITE_ERROR && transfer.answerTooLarge) {
        throw NetworkError(NetworkCause::answerTooLarge, "The service's answer is too large.");
    }
    if (result != CURLE_OK) failTransfer(result, detail);
    return HttpAnswer{status, std::move(transfer.answer), std::move(redirect)};
}

}  // namespace ferry
