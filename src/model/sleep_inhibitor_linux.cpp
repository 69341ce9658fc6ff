#include <unistd.h>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>

#include "model/sleep_inhibitor.hpp"

namespace ferry {

namespace {

// The lock logind hands out is a file descriptor: it holds while any copy of it is open.
// The reply may arrive after the hold was released, so the hold and the reply share this.
struct LockState {
    bool released = false;
    int fd = -1;
    ~LockState() {
        if (fd >= 0) ::close(fd);
    }
};

class LogindHold : public SleepInhibitor::Hold {
  public:
    LogindHold(QDBusConnection bus, const std::string& reason)
        : state_(std::make_shared<LockState>()) {
        if (!bus.isConnected()) return;
        QDBusMessage call =
            QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                           "org.freedesktop.login1.Manager", "Inhibit");
        call << QString("sleep:idle") << QString("Game Ferry") << QString::fromStdString(reason)
             << QString("block");
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                         [state = state_](QDBusPendingCallWatcher* done) {
                             QDBusPendingReply<QDBusUnixFileDescriptor> reply = *done;
                             done->deleteLater();
                             if (reply.isError() || state->released) return;
                             const QDBusUnixFileDescriptor lock = reply.value();
                             // The reply's copy closes with it; ours stays until release.
                             if (lock.isValid()) state->fd = ::dup(lock.fileDescriptor());
                         });
    }
    ~LogindHold() override {
        state_->released = true;
        if (state_->fd >= 0) {
            ::close(state_->fd);
            state_->fd = -1;
        }
    }

  private:
    std::shared_ptr<LockState> state_;
};

class NoHold : public SleepInhibitor::Hold {};

}  // namespace

LogindInhibitor::LogindInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

std::unique_ptr<SleepInhibitor::Hold> LogindInhibitor::hold(const std::string& reason) {
    return std::make_unique<LogindHold>(bus_, reason);
}

std::unique_ptr<SleepInhibitor::Hold> NoSleepInhibitor::hold(const std::string&) {
    return std::make_unique<NoHold>();
}

std::shared_ptr<SleepInhibitor> systemSleepInhibitor() {
    return std::make_shared<LogindInhibitor>(QDBusConnection::systemBus());
}

}  // namespace ferry
