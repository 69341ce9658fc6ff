/*
 * Keeps what reaches the desktop's side of a test bus in plain vectors that tests read:
 * notification calls arrive through an exported slot, launcher signals through a subscription made
 * in the constructor.
 */
#include "fake_desktop.hpp"

#include <QDBusArgument>
#include <QDBusMessage>

namespace ferry::test {

uint FakeNotifications::Notify(const QString& app, uint replaces, const QString& icon,
                               const QString& summary, const QString& body,
                               const QStringList& actions, const QVariantMap& hints, int timeout) {
    // Ids start at 41 and rise by one per recorded call (41, then 42), so none is 0, the value
    // that stands for replacing nothing.
    const uint id = static_cast<uint>(calls.size()) + 41;
    calls.push_back({app, replaces, icon, summary, body, actions, hints, timeout, id});
    return id;
}

LauncherWatcher::LauncherWatcher(QDBusConnection bus) {
    // An empty service and path match any sender and any object.
    connected_ =
        bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                    QStringLiteral("Update"), this, SLOT(onUpdate(QDBusMessage)));
}

void LauncherWatcher::onUpdate(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    Update update;
    update.path = message.path();
    // A signal short of arguments is still recorded, with those fields left empty.
    if (!arguments.isEmpty()) update.app = arguments.at(0).toString();
    if (arguments.size() > 1) {
        const QVariant second = arguments.at(1);
        // A map of variants arrives as a D-Bus argument to be read out.
        if (second.canConvert<QDBusArgument>()) {
            second.value<QDBusArgument>() >> update.properties;
        } else {
            update.properties = second.toMap();
        }
    }
    updates.push_back(update);
}

}  // namespace ferry::test
