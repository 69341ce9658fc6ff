// Small helpers of the stand-in service: random secrets, digests and crash-safe files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace gfs {

// `bytes` random bytes from the system's generator, as URL-safe base64 without padding.
std::string randomToken(std::size_t bytes = 32);
// `size` bytes as lowercase hexadecimal, two digits a byte.
std::string hexOf(const unsigned char* bytes, std::size_t size);
// `bytes` random bytes as lowercase hexadecimal.
std::string randomHex(std::size_t bytes);
// A random (version 4) UUID in its usual text form.
std::string uuid4();
// A random decimal code of `digits` digits, leading zeros kept.
std::string randomDigits(int digits);

// SHA-256 of `data` as 64 lowercase hexadecimal digits. Secrets are kept only as these.
std::string sha256Hex(std::string_view data);
// Compares two texts in time independent of where they first differ.
bool sameSecret(std::string_view a, std::string_view b);

// Writes `data` to a temporary file beside `path`, flushes it and renames it over `path`,
// so a crash leaves the old or the new content, never a mix. Throws std::runtime_error.
void writeFileAtomic(const std::filesystem::path& path, std::string_view data);
// Whole content of a file. Throws std::runtime_error naming the file.
std::string readWholeFile(const std::filesystem::path& path);
// Flushes a folder's entries (after a rename into it); errors are ignored.
void syncFolder(const std::filesystem::path& folder);

// Seconds since the epoch by the service clock (the real clock plus the offset that the
// control interface may add, so tests can move time forward without waiting).
double now();
void advanceClock(double seconds);
double clockOffset();

}  // namespace gfs
