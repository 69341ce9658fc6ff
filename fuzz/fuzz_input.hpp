// Helpers for the fuzz targets: readers that take a file get the input through one
// scratch file per process, rewritten for every input and removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ferry::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

class ScratchFile {
  public:
    ScratchFile()
        : path_(std::filesystem::temp_directory_path() /
                ("ferry-fuzz-" + std::to_string(::getpid()) + ".bin")) {}
    ~ScratchFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    const std::filesystem::path& write(std::string_view data) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.close();
        if (!out) std::abort();  // the fuzzer can't go on without its input
        return path_;
    }

  private:
    std::filesystem::path path_;
};

inline ScratchFile& scratch() {
    static ScratchFile file;
    return file;
}

}  // namespace ferry::fuzz
