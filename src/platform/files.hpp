// File helpers whose errors name the file and say in plain words what went wrong.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferry {

// Plain-words description of an errno value ("No such file or directory").
std::string systemMessage(int error);

// The whole content of a file. Throws FileError "Couldn't read <name>: <reason>".
std::string readFile(const std::filesystem::path& path);

// Writes `data` to a temporary file beside `path` (created with `mode`), flushes it to
// disk and renames it over `path`, so a crash leaves either the old or the new file.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data,
                     unsigned mode = 0644);

// Creates the folder and its parents; new folders get `mode`. Throws FileError.
void createFolders(const std::filesystem::path& path, unsigned mode = 0755);

// The folder's direct entries, hidden ones included, in the order the file system lists
// them; empty when the folder cannot be listed.
std::vector<std::filesystem::path> listFolder(const std::filesystem::path& folder);

// Size of a regular file, or nothing when it cannot be read.
std::optional<std::uint64_t> fileSize(const std::filesystem::path& path);

// A read-only file that closes itself; reads at exact offsets never move a shared cursor.
class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);  // throws FileError
    static std::optional<InputFile> tryOpen(const std::filesystem::path& path) noexcept;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Length of the file, or nothing when it cannot be found.
    std::optional<std::uint64_t> length() const noexcept;
    // Reads up to `count` bytes at `offset`; fewer at the end of the file. Throws FileError
    // on a read error of the platform.
    std::string readAt(std::uint64_t offset, std::size_t count) const;
    // Like readAt, but returns nothing on any error instead of throwing.
    std::optional<std::string> tryReadAt(std::uint64_t offset, std::size_t count) const noexcept;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    InputFile(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace ferry
