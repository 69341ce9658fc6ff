#include "platform/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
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

namespace {

// A regular file opened for reading, or why not: an errno, or `notRegular`.
struct Opened {
    int fd = -1;
    int error = 0;
    const char* verb = "open";  // what failed: the open, or a look at what was opened
    bool notRegular = false;
};

Opened openRegular(const fs::path& path) noexcept {
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never come; the type is
    // checked on the open descriptor, so nothing can be swapped in between.
    Opened opened;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        opened.error = errno;
        struct stat st {};
        // A socket can't be opened at all (ENXIO); it is named for what it is all the same.
        opened.notRegular = ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        return opened;
    }
    FileHandle file(fd, path);
    struct stat st {};
    opened.verb = "read";
    if (::fstat(fd, &st) != 0) {
        opened.error = errno;
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        opened.notRegular = true;
        return opened;
    }
    // Reads of a regular file never block; the flag only mattered for the open.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        opened.error = errno;
        return opened;
    }
    opened.fd = file.release();
    return opened;
}

}  // namespace

FileHandle FileHandle::openForReading(const fs::path& path) {
    Opened opened = openRegular(path);
    if (opened.notRegular) notRegular(path);
    if (opened.fd < 0) fail(opened.verb, path, opened.error);
    return FileHandle(opened.fd, path);
}

FileHandle::FileHandle(const fs::path& path) : FileHandle(openForReading(path)) {}

std::optional<FileHandle> FileHandle::tryOpenForReading(const fs::path& path,
                                                        std::string* reason) noexcept {
    Opened opened = openRegular(path);
    if (opened.fd >= 0) return FileHandle(opened.fd, path);
    if (reason) {
        try {
            *reason = opened.notRegular ? "it isn't a regular file" : systemMessage(opened.error);
        } catch (...) {
        }
    }
    return std::nullopt;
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
        ssize_t n =
            ::pread(fd_, out.data() + done, count - done, static_cast<off_t>(offset + done));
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

namespace {

// "3 GiB", "64.1 MiB": rounded up to a tenth, so a size just above a limit never reads as
// the limit itself.
std::string sizeText(std::uint64_t bytes) {
    const bool gib = bytes >= (std::uint64_t{1} << 30);
    const double unit = gib ? double(1u << 30) : double(1u << 20);
    const double tenths = std::ceil(static_cast<double>(bytes) / unit * 10);
    char text[32];
    if (std::fmod(tenths, 10) == 0) {
        std::snprintf(text, sizeof text, "%.0f", tenths / 10);
    } else {
        std::snprintf(text, sizeof text, "%.1f", tenths / 10);
    }
    return std::string(text) + (gib ? " GiB" : " MiB");
}

}  // namespace

std::string tooLargeReason(std::uint64_t size, std::uint64_t limit) {
    return "it is too large (" + sizeText(size) + ", more than " + sizeText(limit) + ").";
}

std::string readFile(const fs::path& path, std::uint64_t limit) {
    FileHandle file = FileHandle::openForReading(path);
    auto tooLarge = [&](std::uint64_t size) {
        throw FileError("Couldn't read " + displayName(path) + ": " + tooLargeReason(size, limit));
    };
    // Refused on its stated length, before anything is allocated: a sparse file of
    // gigabytes costs nothing on disk and would cost all of it in memory.
    const std::uint64_t length = file.length().value_or(0);
    if (length > limit) tooLarge(length);
    try {
        std::string out;
        // One allocation for a file whose length is known; a file that grows is read on,
        // but never past the limit.
        out.reserve(static_cast<std::size_t>(length));
        constexpr std::size_t chunk = 1 << 20;
        for (;;) {
            std::string part = file.readAt(out.size(), chunk);
            out += part;
            if (out.size() > limit) tooLarge(file.length().value_or(out.size()));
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
    if (path.has_parent_path() && path.parent_path() != path)
        createFolders(path.parent_path(), mode);
    if (::mkdir(path.c_str(), mode) == 0) {
        ::chmod(path.c_str(), mode);  // past the umask
    } else if (errno != EEXIST) {
        fail("create the folder", path, errno);
    } else if (!fs::is_directory(path, ec)) {
        fail("create the folder", path, ENOTDIR);  // a file stands where the folder goes
    }
}

void requireRealFolder(const fs::path& path, bool missingIsFine) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && missingIsFine) return;
        fail("use the folder", path, errno);
    }
    if (S_ISLNK(st.st_mode)) {
        throw FileError("Couldn't use the folder " + displayName(path) +
                        ": it is a link, not a folder.");
    }
    if (!S_ISDIR(st.st_mode)) fail("use the folder", path, ENOTDIR);
}

void createFoldersBelow(const fs::path& base, const fs::path& path, unsigned mode) {
    const fs::path relative = path.lexically_normal().lexically_relative(base.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") {
        throw FileError("Couldn't use the folder " + displayName(path) + ": it isn't inside " +
                        displayName(base) + ".");
    }
    createFolders(base, 0700);
    // Each level is made and then opened through the one above it, never by its whole path:
    // a link put at any level is found by its own type and nothing is made through it.
    FileHandle at(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), base);
    if (!at) fail("use the folder", base, errno);
    fs::path reached = base;
    for (const fs::path& part : relative) {
        if (part == "." || part.empty()) continue;
        reached /= part;
        const bool made = ::mkdirat(at.get(), part.c_str(), mode) == 0;
        if (!made && errno != EEXIST) fail("create the folder", reached, errno);
        FileHandle next(
            ::openat(at.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
            reached);
        if (!next) {
            const int error = errno;
            struct stat st {};
            if (::fstatat(at.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                throw FileError("Couldn't use the folder " + displayName(reached) +
                                ": it is a link, not a folder.");
            }
            fail("use the folder", reached, error == ELOOP ? ENOTDIR : error);
        }
        if (made) ::fchmod(next.get(), mode);  // past the umask
        at = std::move(next);
    }
}

void restrictToOwner(const fs::path& folder) noexcept {
    // A data folder named by hand may be a folder others share (/tmp, the root): those keep
    // their modes, since closing them would break everyone else's use of them.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (st.st_uid != ::geteuid() || (st.st_mode & S_ISVTX) || folder.lexically_normal() == "/")
        return;
    if ((st.st_mode & 07777) != 0700) ::chmod(folder.c_str(), 0700);
}

FileHandle createFresh(const fs::path& path, unsigned mode) {
    // A copy made here replaces whatever had the name: unlinking takes a planted link
    // away (never its target), and O_EXCL with O_NOFOLLOW refuses one put back in between.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) fail("write", path, errno);
    FileHandle file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode), path);
    if (!file) fail("write", path, errno);
    ::fchmod(file.get(), mode);
    return file;
}

namespace {

int syncDescriptor(int fd) {
#ifdef F_FULLFSYNC
    // macOS's fsync leaves the bytes in the drive's cache; only this reaches the medium.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    return ::fsync(fd) == 0 ? 0 : errno;
}

void syncPath(const fs::path& path, int flags) {
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags),
                    path);
    if (!file) fail("write", path, errno);
    if (int error = syncDescriptor(file.get()); error != 0) fail("write", path, error);
}

}  // namespace

void syncFile(const fs::path& path) {
    syncPath(path, 0);
}

void syncFolder(const fs::path& folder) {
    syncPath(folder.empty() ? fs::path(".") : folder, O_DIRECTORY);
}

void removeStaleTemporaries(const fs::path& file) {
    const std::string prefix = file.filename().string() + ".tmp-";
    for (const fs::path& entry : listFolder(file.parent_path())) {
        const std::string name = entry.filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string_view rest = std::string_view(name).substr(prefix.size());
        long pid = 0;
        auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
        if (error != std::errc() || end == rest.data() || *end != '-' || pid <= 0) continue;
        // Our own process, or another that still runs (EPERM: someone else's), may be
        // about to rename its file; only a dead writer's leftover goes.
        if (pid == ::getpid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(entry.c_str());
    }
}

std::optional<FileHandle> lockFolder(const fs::path& folder, const std::string& what) {
    const fs::path file = folder / ".lock";
    auto failLock = [&](int error) {
        throw FileError("Couldn't lock the " + what + " " + displayName(folder) + ": " +
                        systemMessage(error));
    };
    // Whoever held the lock may delete the folder as it lets go, and another run may do
    // so just after this one made it: a lock taken on a file that is no longer at its
    // name holds nothing, and a folder gone before the open is made again.
    for (int tries = 0; tries < 16; ++tries) {
        createFolders(folder);
        FileHandle fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600), file);
        if (!fd) {
            if (errno == ENOENT) continue;
            failLock(errno);
        }
        int rc;
        do {
            rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            if (errno == EWOULDBLOCK) return std::nullopt;
            failLock(errno);
        }
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return fd;
        }
    }
    throw FileError("Couldn't lock the " + what + " " + displayName(folder) +
                    ": it keeps being removed.");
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
