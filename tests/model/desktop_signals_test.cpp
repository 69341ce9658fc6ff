// The run's desktop signals against a private message bus: the launcher entry's Update signal
// as a dock sees it, and the notification as the notification server receives it; nothing
// and no failure where no notification server runs.
#include "model/desktop_signals.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include "fake_desktop.hpp"
#include "model_fixture.hpp"
#include "private_bus.hpp"

namespace ferry::test {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// The private bus with a client connection, one for the desktop's side, and the fakes.
class DesktopBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        qtApp();
        if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon could not be started here";
        const QString address = QString::fromStdString(bus.address);
        client = QDBusConnection::connectToBus(address, "ferry-test-signals");
        desktop = QDBusConnection::connectToBus(address, "ferry-test-desktop");
        ASSERT_TRUE(client.isConnected() && desktop.isConnected());
        watcher = std::make_unique<LauncherWatcher>(desktop);
        ASSERT_TRUE(watcher->connected());
        // The match rule is in force once the bus has answered a later call of the same
        // connection.
        ASSERT_EQ(desktop
                      .call(QDBusMessage::createMethodCall("org.freedesktop.DBus",
                                                           "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "GetId"))
                      .type(),
                  QDBusMessage::ReplyMessage);
    }
    void TearDown() override {
        watcher.reset();
        QDBusConnection::disconnectFromBus("ferry-test-signals");
        QDBusConnection::disconnectFromBus("ferry-test-desktop");
    }

    void serveNotifications() {
        ASSERT_TRUE(desktop.registerService(kService));
        ASSERT_TRUE(desktop.registerObject(kPath, &notifications, QDBusConnection::ExportAllSlots));
    }

    // Returns once the client has handled every answer to what it sent before: an answer
    // to a later call, from the same peer, comes after them.
    void settle(const QString& service, const QString& path, const QString& interface,
                const QString& method) {
        bool answered = false;
        auto* pending = new QDBusPendingCallWatcher(
            client.asyncCall(QDBusMessage::createMethodCall(service, path, interface, method)));
        QObject::connect(pending, &QDBusPendingCallWatcher::finished,
                         [&answered](QDBusPendingCallWatcher* done) {
                             answered = true;
                             done->deleteLater();
                         });
        ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
    }

    PrivateBus bus;
    QDBusConnection client{QString()};
    QDBusConnection desktop{QString()};
    std::unique_ptr<LauncherWatcher> watcher;
    FakeNotifications notifications;
};

TEST_F(DesktopBusTest, TheLauncherEntryShowsTheRunsFractionAndHidesItAfter) {
    FreedesktopSignals run(client);
    run.setProgress(std::nullopt);  // nothing shown yet: nothing to hide
    run.setProgress(0.25);
    ASSERT_TRUE(waitUntil([&] { return watcher->updates.size() == 1; }, 10000));
    const LauncherWatcher::Update& first = watcher->updates[0];
    EXPECT_EQ(first.app, "application://game-ferry.desktop");
    EXPECT_EQ(first.path, FreedesktopSignals::kLauncherEntryPath);
    EXPECT_EQ(first.properties.value("progress").toDouble(), 0.25);
    EXPECT_EQ(first.properties.value("progress-visible").toBool(), true);

    run.setProgress(0.2501);  // the same bar
    run.setProgress(0.5);
    run.setProgress(1.7);
    run.setProgress(std::nullopt);
    run.setProgress(std::nullopt);
    run.setProgress(0.0);
    run.setProgress(0.75);
    // Signals of one sender arrive in order: once the last is in, all are.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !watcher->updates.empty() &&
                   watcher->updates.back().properties.value("progress").toDouble() == 0.75;
        },
        10000));
    struct Seen {
        double progress;
        bool visible;
    };
    const std::vector<Seen> expected{{0.25, true}, {0.5, true}, {1.0, true},
                                     {-1, false},  {0.0, true}, {0.75, true}};
    ASSERT_EQ(watcher->updates.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const QVariantMap& p = watcher->updates[i].properties;
        EXPECT_EQ(p.value("progress-visible").toBool(), expected[i].visible) << i;
        if (expected[i].visible) {
            EXPECT_EQ(p.value("progress").toDouble(), expected[i].progress) << i;
        }
    }
}

TEST_F(DesktopBusTest, ANotificationNamesTheAppAndReplacesTheLastOne) {
    serveNotifications();
    FreedesktopSignals run(client);
    run.notify("Upload finished", "2 games uploaded. You can quit the app.");
    ASSERT_TRUE(waitUntil([&] { return notifications.calls.size() == 1; }, 10000));
    const FakeNotifications::Call& call = notifications.calls[0];
    EXPECT_EQ(call.app, "Game Ferry");
    EXPECT_EQ(call.replaces, 0u);
    EXPECT_EQ(call.icon, "game-ferry");
    EXPECT_EQ(call.summary, "Upload finished");
    EXPECT_EQ(call.body, "2 games uploaded. You can quit the app.");
    EXPECT_TRUE(call.actions.isEmpty());
    EXPECT_EQ(call.hints.value("desktop-entry").toString(), "game-ferry");
    EXPECT_EQ(call.timeout, -1) << "the server's own timeout";

    settle(kService, kPath, "org.freedesktop.Notifications", "GetCapabilities");
    run.notify("Upload failed", "1 uploaded, 1 failed.");
    ASSERT_TRUE(waitUntil([&] { return notifications.calls.size() == 2; }, 10000));
    EXPECT_EQ(notifications.calls[1].replaces, notifications.calls[0].id);
    EXPECT_EQ(notifications.calls[1].summary, "Upload failed");
}

TEST_F(DesktopBusTest, WithoutANotificationServerNothingHappensAndNothingFails) {
    FreedesktopSignals run(client);
    run.notify("Upload finished", "1 game uploaded. You can quit the app.");
    settle("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");

    // A server that comes later gets the next one, as a new notification.
    serveNotifications();
    run.notify("Upload finished", "1 game uploaded. You can quit the app.");
    ASSERT_TRUE(waitUntil([&] { return notifications.calls.size() == 1; }, 10000));
    EXPECT_EQ(notifications.calls[0].replaces, 0u);

    // Without a bus at all, neither does anything.
    FreedesktopSignals nowhere(QDBusConnection::connectToBus(
        QString("unix:path=/nonexistent/ferry-no-bus"), "ferry-test-nobus-signals"));
    nowhere.setProgress(0.5);
    nowhere.notify("Upload finished", "");
    QDBusConnection::disconnectFromBus("ferry-test-nobus-signals");
}

}  // namespace
}  // namespace ferry::test
