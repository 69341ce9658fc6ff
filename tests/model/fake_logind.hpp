// A stand-in for logind's Manager object on a test's private message bus.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QStringList>

#include <vector>

namespace ferry::test {

// Plays org.freedesktop.login1's Manager: Inhibit hands out the write end of a pipe and keeps
// the read end, which reads end-of-file once every copy of the lock is closed.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

  public:
    ~FakeLogind() override;
    QStringList lastCall;
    std::vector<int> readEnds;

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);
};

}  // namespace ferry::test
