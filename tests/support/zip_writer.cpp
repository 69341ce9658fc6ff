/*
 * Builds a ZIP archive in memory and either writes it to a file or returns its bytes. One loop
 * over the members grows two strings together, the local headers with their data and the central
 * directory, so that each directory entry can point back to its local header. The end records come
 * last, as they need the directory's final size and position. Offsets include the gap, which
 * writeZip() leaves as a hole in front and zipBytes() sets to zero.
 */
#include "zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace ferry::test {

namespace {

// Appends the value's lowest bytes first: 0x04034b50 in 4 bytes becomes 50 4b 03 04, which begins
// with "PK".
void le(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The archive's bytes as they follow `gap` zero bytes; `offsets` gets each member's data.
std::string build(const std::vector<ZipMemberSpec>& members, const ZipOptions& options,
                  std::uint64_t gap, std::vector<std::uint64_t>& offsets) {
    std::string body, directory;
    // A 32-bit field filled with ones tells a reader to take the real value from the ZIP64 data.
    constexpr std::uint64_t escape = 0xFFFFFFFF;
    for (const auto& member : members) {
        std::uint64_t localAt = gap + body.size();
        std::string extra;
        if (options.zip64) {
            // Field id 1 marks the ZIP64 data; its length of 16 covers the two 8-byte sizes that
            // follow.
            le(extra, 1, 2);
            le(extra, 16, 2);
            le(extra, member.data.size(), 8);
            le(extra, member.data.size(), 8);
        }
        le(body, 0x04034b50, 4);
        le(body, options.zip64 ? 45 : 20, 2);
        le(body, 0, 2);  // flags
        le(body, member.method, 2);
        le(body, 0, 4);  // time, date
        le(body, 0, 4);  // crc (not checked by the reader under test)
        le(body, options.zip64 ? escape : member.data.size(), 4);
        le(body, options.zip64 ? escape : member.data.size(), 4);
        le(body, member.name.size(), 2);
        le(body, extra.size(), 2);
        body += member.name + extra;
        // Taken after the header, name and extra field and before the data. With no gap, a first
        // member named "a" has its data at 30 + 1 = 31, or at 51 with the 20-byte ZIP64 field.
        offsets.push_back(gap + body.size());
        body += member.data;

        std::string centralExtra;
        if (options.zip64) {
            le(centralExtra, 1, 2);
            // Three 8-byte values here, as the directory's field also holds the local header's
            // offset. Their order is fixed: uncompressed size, compressed size, offset.
            le(centralExtra, 24, 2);
            le(centralExtra, member.data.size(), 8);
            le(centralExtra, member.data.size(), 8);
            le(centralExtra, localAt, 8);
        }
        le(directory, 0x02014b50, 4);
        le(directory, 45, 2);
        le(directory, options.zip64 ? 45 : 20, 2);
        le(directory, 0, 2);
        le(directory, member.method, 2);
        le(directory, 0, 4);
        le(directory, 0, 4);
        le(directory, options.zip64 ? escape : member.data.size(), 4);
        le(directory, options.zip64 ? escape : member.data.size(), 4);
        le(directory, member.name.size(), 2);
        le(directory, centralExtra.size(), 2);
        le(directory, 0, 2);  // comment
        le(directory, 0, 2);  // disk
        le(directory, 0, 2);  // internal attributes
        le(directory, 0, 4);  // external attributes
        le(directory, options.zip64 ? escape : localAt, 4);
        directory += member.name + centralExtra;
    }
    std::uint64_t directoryAt = gap + body.size();
    std::string tail;
    if (options.zip64) {
        // The ZIP64 end record follows the directory directly; the locator below gives this
        // position to the reader.
        std::uint64_t recordAt = directoryAt + directory.size();
        le(tail, 0x06064b50, 4);
        // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 × 8 = 44. It
        // must change if a field is added.
        le(tail, 44, 8);
        le(tail, 45, 2);
        le(tail, 45, 2);
        le(tail, 0, 4);
        le(tail, 0, 4);
        le(tail, members.size(), 8);
        le(tail, members.size(), 8);
        le(tail, directory.size(), 8);
        le(tail, directoryAt, 8);
        le(tail, 0x07064b50, 4);
        le(tail, 0, 4);
        le(tail, recordAt, 8);
        le(tail, 1, 4);
    }
    le(tail, 0x06054b50, 4);
    le(tail, 0, 2);
    le(tail, 0, 2);
    // The member counts are 16-bit fields, so their escape is 0xFFFF.
    le(tail, options.zip64 ? 0xFFFF : members.size(), 2);
    le(tail, options.zip64 ? 0xFFFF : members.size(), 2);
    le(tail, options.zip64 ? escape : directory.size(), 4);
    le(tail, options.zip64 ? escape : directoryAt, 4);
    le(tail, options.comment.size(), 2);
    tail += options.comment;
    return body + directory + tail;
}

}  // namespace

std::vector<std::uint64_t> writeZip(const std::filesystem::path& path,
                                    const std::vector<ZipMemberSpec>& members,
                                    const ZipOptions& options) {
    std::vector<std::uint64_t> offsets;
    std::string bytes = build(members, options, options.leadingGap, offsets);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("can't write " + path.string());
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Writing at an offset past the start leaves the gap unwritten, and it reads back as
        // zeros. A short write goes on from the bytes already done.
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(options.leadingGap + done));
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("can't write " + path.string());
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return offsets;
}

std::string zipBytes(const std::vector<ZipMemberSpec>& members, const ZipOptions& options) {
    std::vector<std::uint64_t> offsets;
    // The gap is passed as 0 whatever the options say, and the data offsets are dropped.
    return build(members, options, 0, offsets);
}

}  // namespace ferry::test
