/*
 * Listens on a loopback port with one accepting thread, and gives each connection its own thread,
 * which reads requests, records them, calls the handler and writes its reply. The constructor
 * learns the port before it starts accepting; the destructor wakes and joins the threads in a
 * fixed order. One mutex guards the recorded requests, and the descriptor and thread lists while
 * connections are still being accepted. The handler runs outside that mutex, and for several
 * connections it may run at the same time.
 */
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace ferry::test {

ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it was.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        ::close(listener_);
        throw std::runtime_error("bind failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
    // Set before the listener is shut down, so that acceptLoop, woken by a failing accept4,
    // returns instead of trying again.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Once the acceptor has ended nothing more is added to open_ or threads_, so the loops below
    // can walk them without the lock.
    acceptor_.join();
    {
        std::lock_guard guard(lock_);
        // Wakes serving threads blocked in recv. The descriptors are closed only after the joins,
        // so no number can be reused while a thread still holds it.
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int fd : open_) ::close(fd);
}

std::vector<SeenRequest> ScriptedServer::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

void ScriptedServer::waitForRequests(std::size_t count) const {
    std::unique_lock guard(lock_);
    // The result is dropped, so a timeout returns just like success; callers that need the count
    // must check it themselves.
    arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return requests_.size() >= count; });
}

void ScriptedServer::acceptLoop() {
    while (!stopping_) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        int connection = ++connections_;
        std::lock_guard guard(lock_);
        // Listed before its thread starts, so the destructor can reach every connection being
        // served.
        open_.push_back(fd);
        threads_.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

namespace {

bool sendAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer an
        // error return instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

void ScriptedServer::serve(int fd, int connection) {
    // Lives as long as the connection: bytes read beyond one request stay here as the start of the
    // next.
    std::string buffer;
    char chunk[65536];
    auto fill = [&]() {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    for (;;) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return;
        }
        SeenRequest request;
        request.connection = connection;
        std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);
        std::size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        auto space1 = first.find(' ');
        auto space2 = first.find(' ', space1 + 1);
        request.method = first.substr(0, space1);
        // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so this takes 6 characters from 4:
        // "/a?b=1".
        request.target = first.substr(space1 + 1, space2 - space1 - 1);
        // Without header lines head holds just the request line, and starting at its end skips the
        // loop.
        std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (at < head.size()) {
            std::size_t next = head.find("\r\n", at);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(at, next - at);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                // A repeated header keeps its last value.
                request.headers[lower(line.substr(0, colon))] = value;
            }
            at = next + 2;
        }
        std::size_t length = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
            length = std::stoull(it->second);
        }
        while (buffer.size() < length) {
            if (!fill()) return;
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        {
            std::lock_guard guard(lock_);
            requests_.push_back(request);
        }
        // Waiters are told before the handler runs, so a test can act while a reply is still
        // pending.
        arrived_.notify_all();
        Reply reply = handler_(request);
        if (reply.hangUp) {
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        if (reply.pauseMs > 0) {
            if (!sendAll(fd, out)) return;
            // Rounds up, so there are at most eight pieces: 16 bytes go as eight of 2, 20 bytes as
            // six of 3 and one of 2. An empty body skips the loop.
            std::size_t piece = (reply.body.size() + 7) / 8;
            for (std::size_t i = 0; i < reply.body.size(); i += piece) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
                if (!sendAll(fd, reply.body.substr(i, piece))) return;
            }
            continue;
        }
        out += reply.body;
        if (!sendAll(fd, out)) return;
    }
}

}  // namespace ferry::test
