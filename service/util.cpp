/*
 * Supplies random secrets, SHA-256 digests, whole-file reads and writes, and an adjustable clock.
 * The random texts all start from randomBytes(), which throws rather than hand back predictable
 * bytes, and differ only in how they encode them. writeFileAtomic() goes through a temporary file,
 * a flush, a rename and a flush of the folder, in that order. The clock's offset is the one piece
 * of shared state; it is atomic and lives in memory, so it is zero again in a new process.
 */
#include "util.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace gfs {
namespace fs = std::filesystem;

namespace {

std::string randomBytes(std::size_t count) {
    std::string out(count, '\0');
    // RAND_bytes reports success as exactly 1; with any other result the buffer may still hold its
    // zeros.
    if (count > 0 &&
        RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
        throw std::runtime_error("the system's random generator failed");
    }
    return out;
}

std::atomic<double> offsetSeconds{0};

}  // namespace

// Bytes enter the buffer from the right and leave as groups of 6 bits, highest first. The default
// 32 bytes are 256 bits: 42 full groups and 4 bits over, so 43 characters.
std::string randomToken(std::size_t bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string raw = randomBytes(bytes);
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : raw) {
        // Bits already written are left to shift out of the top; at most 4 wait from earlier
        // bytes, so the 12 that matter always fit.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += alphabet[(buffer >> bits) & 63];
        }
    }
    // The leftover 2 or 4 bits are filled up with zeros on the right to make a last character.
    if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 63];
    return out;
}

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string randomHex(std::size_t bytes) {
    const auto random = randomBytes(bytes);
    return hexOf(reinterpret_cast<const unsigned char*>(random.data()), random.size());
}

std::string uuid4() {
    std::string hex = randomHex(16);
    // Digit 12 holds the UUID's version and digit 16 its variant, which must be 8, 9, a or b; the
    // other digits stay random.
    hex[12] = '4';
    hex[16] = "89ab"[hex[16] % 4];
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string randomDigits(int digits) {
    std::string out;
    // A batch of 16 bytes may yield too few digits, for a long code or after rejected bytes, so
    // batches are drawn until the code is full. Zero or fewer digits give an empty text.
    while (static_cast<int>(out.size()) < digits) {
        // Bytes of 250 and above would favour the low digits.
        for (unsigned char c : randomBytes(16)) {
            if (c < 250 && static_cast<int>(out.size()) < digits) out += char('0' + c % 10);
        }
    }
    return out;
}

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    return hexOf(digest, length);
}

bool sameSecret(std::string_view a, std::string_view b) {
    // Differences are gathered without leaving the loop early. Unequal lengths set the result at
    // once, yet the common part is still compared.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void writeFileAtomic(const fs::path& path, std::string_view data) {
    fs::path temp = path;
    // The temporary file lies in the same folder because rename can't replace a file across file
    // systems. O_EXCL refuses a name that already exists, and the 0600 mode carries over to the
    // final file.
    temp += ".tmp-" + randomHex(6);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("can't write " + path.string() + ": " + std::strerror(errno));
    }
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved first, since close and unlink may overwrite it before the message is
            // built.
            int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            throw std::runtime_error("can't write " + path.string() + ": " + std::strerror(error));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("can't write " + path.string() + ": " + std::strerror(error));
    }
    // By now the data is flushed; renaming earlier could let a crash leave the new name on a file
    // with missing content.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("can't replace " + path.string() + ": " + std::strerror(error));
    }
    // The rename is itself a change to the folder, so it may not survive a power loss until the
    // folder is flushed too.
    syncFolder(path.parent_path());
}

std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("can't read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream s;
    // For an empty file this sets the fail bit of s, not of in, so the result is an empty text and
    // no error.
    s << in.rdbuf();
    if (in.bad()) throw std::runtime_error("can't read " + path.string());
    return s.str();
}

double now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count() + offsetSeconds.load();
}

void advanceClock(double seconds) {
    double current = offsetSeconds.load();
    // A failed exchange reloads current, so the sum is taken again and two simultaneous advances
    // both count.
    while (!offsetSeconds.compare_exchange_weak(current, current + seconds)) {
    }
}

double clockOffset() {
    return offsetSeconds.load();
}

}  // namespace gfs
