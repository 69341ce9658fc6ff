// The window's claim on its data folder: a lock file that one process at a time holds, so
// that a second window, one the session bus could not point to the first, never uploads
// beside it. The command line and the compressor don't take it.
#pragma once

#include <filesystem>

#include "platform/files.hpp"

namespace ferry {

class InstanceLock {
  public:
    enum class State {
        held,       // this process holds it
        elsewhere,  // another process holds it now
        failed,     // the lock file could not be made or locked (a read-only folder, say)
    };

    // Creates the folder (0700) and the lock file `name` in it (0600, never through a
    // link) and takes the file's exclusive lock without waiting. Never throws: what went
    // wrong is in state(). The kernel lets go when the object goes or the process ends
    // however it ends; a child started later doesn't inherit it.
    explicit InstanceLock(const std::filesystem::path& folder,
                          const std::filesystem::path& name = kFileName);

    State state() const noexcept { return state_; }
    bool held() const noexcept { return state_ == State::held; }
    const std::filesystem::path& file() const noexcept { return file_; }

    // The lock file the window holds in its data folder.
    static constexpr const char* kFileName = "window.lock";

  private:
    std::filesystem::path file_;
    FileHandle fd_;
    State state_ = State::failed;
};

}  // namespace ferry
