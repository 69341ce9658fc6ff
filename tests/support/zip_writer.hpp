// Builds ZIP archives byte by byte for tests: stored members (or any method number with
// the bytes given as they are), folders in names, an archive comment, and the ZIP64 form
// with its locator and extra fields, optionally behind a sparse gap so that offsets really
// need 64 bits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ferry::test {

struct ZipMemberSpec {
    std::string name;
    std::string data;          // written as is
    std::uint16_t method = 0;  // 0 stored, 8 deflated (the bytes are not deflated here)
};

struct ZipOptions {
    std::string comment;
    bool zip64 = false;            // ZIP64 end record, locator and extra fields for every member
    std::uint64_t leadingGap = 0;  // zero bytes (a hole in the file) before the first member
};

// Writes the archive to `path` and returns where each member's data begins.
std::vector<std::uint64_t> writeZip(const std::filesystem::path& path,
                                    const std::vector<ZipMemberSpec>& members,
                                    const ZipOptions& options = {});

// The archive as bytes (no leading gap).
std::string zipBytes(const std::vector<ZipMemberSpec>& members, const ZipOptions& options = {});

}  // namespace ferry::test
