/*
 * Shows a run's progress on the desktop's launcher entry and posts notifications, both over D-Bus;
 * Apple builds get a NoDesktopSignals object instead. Progress goes out as a broadcast signal that
 * expects no answer, and only when the rounded value differs from the last one sent. A
 * notification is a method call whose answer arrives later and supplies the id that the next call
 * passes back. Without a bus connection both do nothing.
 */
#include "model/desktop_signals.hpp"

#include <algorithm>
#include <cmath>

#ifndef __APPLE__
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#endif

namespace ferry {

#ifndef __APPLE__

// The id of our last notification, so the next one replaces it. The server's answer may come
// after the signals object has gone, so the answer and the object share this.
struct FreedesktopSignals::Shared {
    // 0 tells the server to replace nothing, so the first notification is a new one.
    uint lastNotification = 0;
};

FreedesktopSignals::FreedesktopSignals(QDBusConnection bus, QString desktopFile)
    : bus_(std::move(bus)),
      desktopFile_(std::move(desktopFile)),
      shared_(std::make_shared<Shared>()) {}

FreedesktopSignals::~FreedesktopSignals() = default;

void FreedesktopSignals::setProgress(std::optional<double> fraction) {
    if (!bus_.isConnected()) return;
    std::optional<int> thousandths;
    if (fraction) {
        // std::clamp would let a NaN through, and lround has no defined result for it.
        const double clamped = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
        // Whole thousandths make the comparison with the last report exact: 0.38149 becomes 381
        // and is sent as 0.381.
        thousandths = static_cast<int>(std::lround(clamped * 1000));
    }
    // A report for every few kilobytes sent would flood the bus with the same bar.
    if (sent_ ? thousandths == shown_ : !thousandths) return;
    QVariantMap properties;
    if (thousandths) {
        properties.insert(QStringLiteral("progress"), *thousandths / 1000.0);
        properties.insert(QStringLiteral("progress-visible"), true);
    } else {
        properties.insert(QStringLiteral("progress-visible"), false);
    }
    QDBusMessage update = QDBusMessage::createSignal(
        QString::fromLatin1(kLauncherEntryPath),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    update << QStringLiteral("application://") + desktopFile_ << properties;
    bus_.send(update);
    shown_ = thousandths;
    sent_ = true;
}

void FreedesktopSignals::notify(const QString& title, const QString& body) {
    if (!bus_.isConnected()) return;
    QString entry = desktopFile_;
    // ".desktop" has 8 characters: "ferry.desktop" becomes "ferry", the form the hint and icon
    // name take.
    if (entry.endsWith(QStringLiteral(".desktop"))) entry.chop(8);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), entry);
    // The order is fixed by the Notify call: application, id to replace, icon, title, body,
    // actions, hints, timeout. -1 leaves the timeout to the server.
    call << QStringLiteral("Game Ferry") << shared_->lastNotification << entry << title << body
         << QStringList() << hints << -1;
    // The watcher has no parent, so the handler must delete it.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [shared = shared_](QDBusPendingCallWatcher* done) {
                         QDBusPendingReply<uint> reply = *done;
                         done->deleteLater();
                         // After a failed call the earlier id stays in use.
                         if (!reply.isError()) shared->lastNotification = reply.value();
                     });
}

std::shared_ptr<DesktopSignals> systemDesktopSignals() {
    return std::make_shared<FreedesktopSignals>(QDBusConnection::sessionBus());
}

#else

std::shared_ptr<DesktopSignals> systemDesktopSignals() {
    return std::make_shared<NoDesktopSignals>();
}

#endif

}  // namespace ferry
