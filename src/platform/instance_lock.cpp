/*
 * Takes a non-blocking flock on a file in the folder and records the outcome, keeping the
 * descriptor only when the lock was won.
 */
#include "platform/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace ferry {

InstanceLock::InstanceLock(const std::filesystem::path& folder, const std::filesystem::path& name)
    : file_(folder / name) {
    try {
        createFolders(folder, 0700);
    } catch (const std::exception&) {
        // state_ is still at its initial failed, here and when the open below fails.
        return;
    }
    FileHandle fd(::open(file_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600), file_);
    if (!fd) return;
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        state_ = errno == EWOULDBLOCK ? State::elsewhere : State::failed;
        return;
    }
    // Closing the descriptor would drop the lock, so it must outlive this constructor.
    fd_ = std::move(fd);
    state_ = State::held;
}

}  // namespace ferry
