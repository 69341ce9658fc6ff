// Keeping the machine from idle sleep while an upload runs: a logind inhibitor lock over the
// system D-Bus on Linux, an IOKit power assertion on macOS. Where neither is available a hold
// silently does nothing, so an upload never fails for want of it.
#pragma once

#include <memory>
#include <string>

#ifndef __APPLE__
#include <QDBusConnection>
#endif

namespace ferry {

class SleepInhibitor {
  public:
    // Keeps the machine awake until it is destroyed.
    class Hold {
      public:
        virtual ~Hold() = default;
    };

    virtual ~SleepInhibitor() = default;
    // Asks the system not to idle-sleep, giving `reason` ("Uploading games"). Returns at once;
    // the lock may be granted a moment later. Never fails and never null.
    virtual std::unique_ptr<Hold> hold(const std::string& reason) = 0;
};

#ifndef __APPLE__
// logind's Inhibit ("sleep:idle", who "Game Ferry", the reason, mode "block") on `bus`. The
// call is asynchronous; the lock's file descriptor is kept while the hold lives and closed to
// release it (also when it arrives after the hold has gone). Without a connected bus, or when
// logind refuses, the hold does nothing.
class LogindInhibitor : public SleepInhibitor {
  public:
    explicit LogindInhibitor(QDBusConnection bus = QDBusConnection::systemBus());
    std::unique_ptr<Hold> hold(const std::string& reason) override;

  private:
    QDBusConnection bus_;
};
#endif

// Holds nothing; for tests and platforms without a way to keep awake.
class NoSleepInhibitor : public SleepInhibitor {
  public:
    std::unique_ptr<Hold> hold(const std::string& reason) override;
};

// The platform's own: LogindInhibitor on the system bus on Linux, a power assertion on macOS.
std::shared_ptr<SleepInhibitor> systemSleepInhibitor();

}  // namespace ferry
