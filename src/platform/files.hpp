// File helpers whose errors name the file and say in plain words what went wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferry {

// Plain-words description of an errno value ("No such file or directory").
std::string systemMessage(int error);

// The most that readFile takes in: far above any real timeline, metadata, session or resume
// file (a long game's timeline is about 1 MB), far below what would strain the machine.
inline constexpr std::uint64_t kLargestReadFile = 64u << 20;

// "<name>: it is too large (3 GiB, more than 64 MiB)." without the name: the words for a
// file or archive member of `size` bytes refused by `limit`.
std::string tooLargeReason(std::uint64_t size, std::uint64_t limit);

// The whole content of a regular file (see FileHandle::openForReading). Throws FileError
// "Couldn't read <name>: <reason>" or "Couldn't read <name>: it isn't a regular file.",
// "Couldn't read <name>: it is too large (<size>, more than <limit>)." for a file above
// `limit` (found from its length before anything is allocated, or while it grows), and
// "Not enough memory to read <name>." when it doesn't fit in memory.
std::string readFile(const std::filesystem::path& path, std::uint64_t limit = kLargestReadFile);

// Writes `data` to a temporary file beside `path` (created with `mode`), flushes it to
// disk and renames it over `path`, so a crash leaves either the old or the new file.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                     unsigned mode = 0644);

// Writes all of `data` to `fd`, going on after interruptions: 0, or the errno of the
// write that failed.
int writeAll(int fd, std::string_view data) noexcept;

// Creates the folder and its parents; new folders get `mode`. Throws FileError.
void createFolders(const std::filesystem::path& path, unsigned mode = 0755);

// Throws FileError "Couldn't use the folder <name>: it is a link, not a folder." when
// `path` itself is a symbolic link (whatever it points at), and "Couldn't use the folder
// <name>: <reason>" when it isn't a folder or can't be looked at; with `missingIsFine`, a
// folder that isn't there (yet, or any more) passes. Links further up the path are not
// looked at.
void requireRealFolder(const std::filesystem::path& path, bool missingIsFine = false);

// Creates the folders of `path` below `base` one level at a time, new ones with `mode`
// (`base` itself, with its parents, 0700 when missing). Every level below `base` is opened
// without following a link, so nothing is made or used through one: a link there throws
// FileError "Couldn't use the folder <name>: it is a link, not a folder.", a file
// "Couldn't use the folder <name>: Not a directory". `base` itself may be a link. Throws
// FileError as well when `path` isn't below `base`.
void createFoldersBelow(const std::filesystem::path& base, const std::filesystem::path& path,
                        unsigned mode = 0700);

// Sets an existing folder (or what a link there points at) to 0700, owner only, when it
// has another mode; nothing when it isn't there, can't be changed, is someone else's, is
// shared with the sticky bit (as /tmp is) or is the root.
void restrictToOwner(const std::filesystem::path& folder) noexcept;

// The folder's direct entries, hidden ones included, in the order the file system lists
// them; empty when the folder cannot be listed.
std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder);

// Size of a regular file, or nothing when it cannot be read.
std::optional<std::uint64_t> fileSize(const std::filesystem::path& path);

// The one owner of a file descriptor: closes it when it goes, moves but never copies. A
// handle opened for reading is a regular file (see openForReading) whose reads at exact
// offsets never move a shared cursor; any other descriptor (a pipe, a file being written)
// may be adopted for its closing alone.
class FileHandle {
  public:
    FileHandle() noexcept = default;
    // Adopts `fd` (-1 for none); `path` names it in errors.
    explicit FileHandle(int fd, std::filesystem::path path = {}) noexcept
        : fd_(fd), path_(std::move(path)) {}
    // openForReading(path).
    explicit FileHandle(const std::filesystem::path& path);
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    // Opens a regular file for reading without ever waiting: a FIFO, socket or device (a
    // symlink to one included) is refused before anything is read. Throws FileError
    // "Couldn't read <name>: it isn't a regular file." or "Couldn't open <name>: <reason>".
    static FileHandle openForReading(const std::filesystem::path& path);
    // The same, nothing on any failure; `reason` (when given) then says why in words without
    // the file's name ("No such file or directory", "it isn't a regular file").
    static std::optional<FileHandle> tryOpenForReading(const std::filesystem::path& path,
                                                       std::string* reason = nullptr) noexcept;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (if any) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now and says how that went: 0, or the errno of a failed close. A failed close
    // can be a failed write, which callers that write must not ignore.
    int close() noexcept;

    // Length of the file, or nothing when it cannot be found.
    std::optional<std::uint64_t> length() const noexcept;
    // Reads up to `count` bytes at `offset`; fewer at the end of the file. Throws FileError
    // on a read error of the platform.
    std::string readAt(std::uint64_t offset, std::size_t count) const;
    // Like readAt, but returns nothing on any error instead of throwing.
    std::optional<std::string> tryReadAt(std::uint64_t offset, std::size_t count) const noexcept;
    const std::filesystem::path& path() const noexcept { return path_; }

  private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Removes whatever is at `path` (a planted link too, never what it points at) and makes a
// new empty file there for writing, with `mode`, refusing to follow a link that appears in
// between. Throws FileError "Couldn't write <name>: <reason>".
FileHandle createFresh(const std::filesystem::path& path, unsigned mode = 0600);

// Flushes the file's bytes to the disk (opened without following a link) and, for
// syncFolder, the folder's entries: a rename is only durable once the folder is synced.
// Throws FileError "Couldn't write <name>: <reason>".
void syncFile(const std::filesystem::path& path);
void syncFolder(const std::filesystem::path& folder);

// Removes the temporary files that writeFileAtomic (or a writer with the same naming,
// "<file>.tmp-<pid>-<n>") left beside `file` when its process died before the rename.
// Files of a process that still runs are left alone: it may be about to rename its own.
void removeStaleTemporaries(const std::filesystem::path& file);

// An exclusive lock on `folder` (a ".lock" file in it, never a link), created with its
// parents when missing. Nothing when another holder has it. A folder removed and made
// again while the lock is taken is locked again at its new place. The kernel lets go of
// the lock however the process ends. Throws FileError "Couldn't lock the <what> <name>:
// <reason>".
std::optional<FileHandle> lockFolder(const std::filesystem::path& folder,
                                     const std::string& what = "folder");

}  // namespace ferry
