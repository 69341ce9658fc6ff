// The .sczip reader: lists a ZIP archive's central directory (ZIP64 included) and reads
// the game from it in place. Only members stored without compression are used; video
// members are described as byte ranges of the archive, never read here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sportscode/model.hpp"

namespace ferry {

struct ZipEntry {
    std::string name;              // UTF-8, invalid bytes replaced
    std::uint16_t method = 0;      // 0: stored
    std::uint64_t size = 0;        // uncompressed size
    std::uint64_t dataOffset = 0;  // where the member's bytes begin in the archive
    bool operator==(const ZipEntry&) const = default;
};

// The central directory's entries in order. Throws
//   ImportError "The .sczip isn't a zip file." without an end record in its last 65557 bytes,
//   ImportError "The .sczip is damaged." for a short read, a directory header with a wrong
//     signature, a count of entries the directory can't hold, a ZIP64 block too short for
//     its entry or offsets that overflow,
//   FileError when the archive can't be opened or read.
std::vector<ZipEntry> zipEntries(const std::filesystem::path& archive);

// A stored member's bytes. Throws ImportError "<name> is compressed inside the .sczip;
// unzip it and add the .SCVideo instead." for a compressed one, ImportError "Couldn't read
// <file name> in the .sczip: it is too large (<size>, more than 64 MiB)." for one whose
// stated size is above kLargestReadFile (nothing is read or allocated for it), ImportError
// "The .sczip is damaged." when its bytes run past the archive's end, and FileError.
std::string zipRead(const std::filesystem::path& archive, const ZipEntry& entry);

struct SczipGame {
    std::vector<Row> rows;
    std::vector<Stream> streams;
    std::string timelineBytes;
};

// Reads the metadata, the XML timeline and the videos' lengths. Throws the errors above,
// ImportError "No Sportscode XML timeline found in the .sczip.", ImportError "Couldn't
// read the length of <video>.", ImportError "The .sczip is damaged." for a stored video
// whose bytes run past the archive's end, and FileError for bad metadata JSON or XML.
SczipGame loadSczip(const std::filesystem::path& archive);

}  // namespace ferry
