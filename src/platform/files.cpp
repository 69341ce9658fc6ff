#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "platform/errors.hpp"

namespace ferry {
namespace fs = std::filesystem;

std::string systemMessage(int error) {
    return std::strerror(error);
}

namespace {

std::string displayName(const fs::path& path) {
    return path.filename().empty() ? path.string() : path.filename().string();
}

[[noreturn]] void fail(const std::string& verb, const fs::path& path, int error) {
    throw FileError("Couldn't " + verb + " " + displayName(path) + ": " + systemMessage(error));
}

}  // namespace

InputFile::InputFile(const fs::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) fail("open", path, errno);
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        fail("read", path, EISDIR);
    }
}

std::optional<InputFile> InputFile::tryOpen(const fs::path& path) noexcept {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    try {
        return InputFile(fd, path);
    } catch (...) {
        ::close(fd);
        return std::nullopt;
    }
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::uint64_t> InputFile::length() const noexcept {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string InputFile::readAt(std::uint64_t offset, std::size_t count) const {
    std::string out;
    out.resize(count);
    std::size_t done = 0;
    while (done < count) {
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) break;
        ssize_t n = ::pread(fd_, out.data() + done, count - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("read", path_, errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

std::optional<std::string> InputFile::tryReadAt(std::uint64_t offset,
                                                std::size_t count) const noexcept {
    try {
        return readAt(offset, count);
    } catch (...) {
        return std::nullopt;
    }
}

std::string readFile(const fs::path& path) {
    InputFile file(path);
    std::string out;
    constexpr std::size_t chunk = 1 << 20;
    for (;;) {
        std::string part = file.readAt(out.size(), chunk);
        out += part;
        if (part.size() < chunk) break;
    }
    return out;
}

void writeFileAtomic(const fs::path& path, std::string_view data, unsigned mode) {
    std::random_device random;
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) fail("write", path, errno);
    // open() applies the umask; the mode asked for is what must hold (0600 for secrets).
    ::fchmod(fd, mode);
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            fail("write", path, error);
        }
        done += static_cast<std::size_t>(n);
    }
    // Closed on every way out; a failed flush or close still fails the write.
    int error = ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        fail("write", path, error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.c_str());
        fail("write", path, error);
    }
}

void createFolders(const fs::path& path, unsigned mode) {
    if (path.empty()) return;
    std::error_code ec;
    if (fs::is_directory(path, ec)) return;
    if (path.has_parent_path() && path.parent_path() != path) createFolders(path.parent_path(), mode);
    if (::mkdir(path.c_str(), mode) == 0) {
        ::chmod(path.c_str(), mode);  // past the umask
    } else if (errno != EEXIST) {
        fail("create the folder", path, errno);
    } else if (!fs::is_directory(path, ec)) {
        fail("create the folder", path, ENOTDIR);  // a file stands where the folder goes
    }
}

std::vector<fs::path> listFolder(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path());
    }
    return out;
}

std::optional<std::uint64_t> fileSize(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    return size;
}

}  // namespace ferry
