/*
 * Hands out pipe write ends as locks and holds the read ends until destruction, so a test can see
 * a lock's release.
 */
#include "fake_logind.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace ferry::test {

FakeLogind::~FakeLogind() {
    for (int fd : readEnds) ::close(fd);
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who,
                                            const QString& why, const QString& mode) {
    lastCall = {what, who, why, mode};
    int ends[2];
    // Close-on-exec keeps a child process from inheriting an end and holding the lock open.
    if (::pipe2(ends, O_CLOEXEC) != 0) return {};
    readEnds.push_back(ends[0]);
    QDBusUnixFileDescriptor lock(ends[1]);  // a copy; ours closes now
    ::close(ends[1]);
    return lock;
}

}  // namespace ferry::test
