// Telling the desktop about a run while the user looks elsewhere: its progress on the
// application's launcher entry (the bar that docks and task managers draw over the icon) and
// a notification when it ends. On Linux both go over the session D-Bus: the LauncherEntry
// signal and the freedesktop notification service. Where the desktop offers neither, nothing
// happens and nothing fails, so a run never depends on them.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#ifndef __APPLE__
#include <QDBusConnection>
#endif

namespace ferry {

// Used on the main thread only.
class DesktopSignals {
  public:
    virtual ~DesktopSignals() = default;
    // Shows `fraction` (0 to 1, clamped) on the launcher entry; nothing hides the bar.
    virtual void setProgress(std::optional<double> fraction) = 0;
    // A notification with this title and body. Returns at once; a later one replaces the
    // earlier one where the desktop allows, so finished runs do not pile up.
    virtual void notify(const QString& title, const QString& body) = 0;
};

#ifndef __APPLE__
// The freedesktop forms on `bus`:
// - progress: the signal com.canonical.Unity.LauncherEntry.Update from
//   kLauncherEntryPath with the application's desktop file URI ("application://" +
//   `desktopFile`) and the properties "progress" (a double) and "progress-visible" (a
//   boolean); the same fraction to a thousandth is not sent twice;
// - notifications: org.freedesktop.Notifications.Notify with the application's name, the
//   icon and desktop entry of `desktopFile` and the server's default timeout, called
//   without waiting; an absent service or an error answer is ignored.
// Without a connected bus both do nothing.
class FreedesktopSignals : public DesktopSignals {
  public:
    static constexpr const char* kLauncherEntryPath = "/com/gameferry/LauncherEntry";

    explicit FreedesktopSignals(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QString desktopFile = QStringLiteral("game-ferry.desktop"));
    ~FreedesktopSignals() override;
    void setProgress(std::optional<double> fraction) override;
    void notify(const QString& title, const QString& body) override;

  private:
    struct Shared;
    QDBusConnection bus_;
    QString desktopFile_;
    std::optional<int> shown_;  // the fraction last sent, in thousandths; none when hidden
    bool sent_ = false;         // whether anything was sent yet
    std::shared_ptr<Shared> shared_;
};
#endif

// Shows nothing; for tests and platforms without these desktop services.
class NoDesktopSignals : public DesktopSignals {
  public:
    void setProgress(std::optional<double>) override {}
    void notify(const QString&, const QString&) override {}
};

// The platform's own: FreedesktopSignals on the session bus on Linux; nothing on macOS,
// whose dock and notification centre are AppKit's and not reached from the model.
std::shared_ptr<DesktopSignals> systemDesktopSignals();

}  // namespace ferry
