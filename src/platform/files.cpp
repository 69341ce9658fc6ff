#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <new>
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

[[noreturn]] void notRegular(const fs::path& path) {
    throw FileError("Couldn't read " + displayName(path) + ": it isn't a regular file.");
}

}  // namespace

FileHandle FileHandle::openForReading(const fs::path& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; the type is
    // checked on the open descriptor, so nothing can be swapped in between.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int error = errno;
        struct stat st {};
        // A socket can't be opened at all (ENXIO); it is named for what it is all the same.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) notRegular(path);
        fail("open", path, error);
    }
    FileHandle file(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("read", path, errno);
    if (!S_ISREG(st.st_mode)) notRegular(path);
    // Reads of a regular file never block; the flag only mattered for the open.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail("read", path, errno);
    return file;
}

FileHandle::FileHandle(const fs::path& path) : FileHandle(openForReading(path)) {}

std::optional<FileHandle> FileHandle::tryOpenForReading(const fs::path& path) noexcept {
    try {
        return openForReading(path);
    } catch (...) {
        return std::nullopt;
    }
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        reset(std::exchange(other.fd_, -1));
        path_ = std::move(other.path_);
    }
    return *this;
}

FileHandle::~FileHandle() {
    reset();
}

void FileHandle::reset(int fd) noexcept {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

int FileHandle::close() noexcept {
    if (fd_ < 0) return 0;
    // The descriptor is gone after close() even when it fails; it is never closed twice.
    int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
}

std::optional<std::uint64_t> FileHandle::length() const noexcept {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string FileHandle::readAt(std::uint64_t offset, std::size_t count) const {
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

std::optional<std::string> FileHandle::tryReadAt(std::uint64_t offset,
                                                 std::size_t count) const noexcept {
    try {
        return readAt(offset, count);
    } catch (...) {
        return std::nullopt;
    }
}

std::string readFile(const fs::path& path) {
    FileHandle file = FileHandle::openForReading(path);
    try {
        std::string out;
        // One allocation for a file whose length is known; a file that grows is read on.
        out.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(file.length().value_or(0), std::size_t(1) << 30)));
        constexpr std::size_t chunk = 1 << 20;
        for (;;) {
            std::string part = file.readAt(out.size(), chunk);
            out += part;
            if (part.size() < chunk) break;
        }
        return out;
    } catch (const std::bad_alloc&) {
        throw FileError("Not enough memory to read " + displayName(path) + ".");
    }
}

int writeAll(int fd, std::string_view data) noexcept {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void writeFileAtomic(const fs::path& path, std::string_view data, unsigned mode) {
    std::random_device random;
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random());
    FileHandle file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode), temp);
    if (!file) fail("write", path, errno);
    // From here every failure takes the temporary file away again.
    auto failWrite = [&](int error) {
        file.reset();
        ::unlink(temp.c_str());
        fail("write", path, error);
    };
    // open() applies the umask; the mode asked for is what must hold (0600 for secrets).
    ::fchmod(file.get(), mode);
    if (int error = writeAll(file.get(), data); error != 0) failWrite(error);
    // A failed flush or close still fails the write.
    if (::fsync(file.get()) != 0) failWrite(errno);
    if (int error = file.close(); error != 0) failWrite(error);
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
