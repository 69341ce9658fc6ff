// What a run tells the desktop, against a private message bus: the run's whole progress on the
// launcher entry, hidden when it ends, and a notification of how it ended while the window is
// not the active one (none while it is, and none for a stop the user asked for).
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

#include "fake_desktop.hpp"
#include "model/desktop_signals.hpp"
#include "model_fixture.hpp"
#include "private_bus.hpp"

namespace ferry::test {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

class RunSignals : public ModelTest {
  protected:
    void SetUp() override {
        if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon could not be started here";
        const QString address = QString::fromStdString(bus.address);
        client = QDBusConnection::connectToBus(address, "ferry-test-run-signals");
        shell = QDBusConnection::connectToBus(address, "ferry-test-run-desktop");
        ASSERT_TRUE(client.isConnected() && shell.isConnected());
        watcher = std::make_unique<LauncherWatcher>(shell);
        ASSERT_TRUE(watcher->connected());
        ASSERT_TRUE(shell.registerService(kService));
        ASSERT_TRUE(shell.registerObject(kPath, &notifications, QDBusConnection::ExportAllSlots));
        // The match rule is in force once the bus has answered a later call of the same
        // connection.
        ASSERT_EQ(shell
                      .call(QDBusMessage::createMethodCall("org.freedesktop.DBus",
                                                           "/org/freedesktop/DBus",
                                                           "org.freedesktop.DBus", "GetId"))
                      .type(),
                  QDBusMessage::ReplyMessage);
        desktop = std::make_shared<FreedesktopSignals>(client);
        makeModel();
        signIn();
        c = writePackage(dir / "games", "Game C");
        b = writePackage(dir / "games", "Game B");
        await(model->setFolder(dir / "games"));
    }
    void TearDown() override {
        model.reset();
        desktop.reset();
        watcher.reset();
        QDBusConnection::disconnectFromBus("ferry-test-run-signals");
        QDBusConnection::disconnectFromBus("ferry-test-run-desktop");
    }
    // Returns once everything the client sent before has reached the fake server: the answer
    // to a later call comes after it.
    void settleBus() {
        bool answered = false;
        auto* pending = new QDBusPendingCallWatcher(client.asyncCall(
            QDBusMessage::createMethodCall(kService, kPath, kService, "GetCapabilities")));
        QObject::connect(pending, &QDBusPendingCallWatcher::finished,
                         [&answered](QDBusPendingCallWatcher* done) {
                             answered = true;
                             done->deleteLater();
                         });
        ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
    }
    void runToTheEnd() {
        model->upload();
        ASSERT_TRUE(model->uploading());
        ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }));
        settleBus();
    }

    PrivateBus bus;
    QDBusConnection client{QString()};
    QDBusConnection shell{QString()};
    std::unique_ptr<LauncherWatcher> watcher;
    FakeNotifications notifications;
    fs::path c, b;
};

TEST_F(RunSignals, TheLauncherFollowsTheRunAndAnInactiveWindowIsToldHowItEnded) {
    model->setWindowActive(false);
    runToTheEnd();
    ASSERT_EQ(notifications.calls.size(), 1u);
    EXPECT_EQ(notifications.calls[0].summary, "Upload finished");
    EXPECT_EQ(notifications.calls[0].body, "2 games uploaded. You can quit the app.");
    // The signals of one sender arrive in order, and the notification was sent after them.
    ASSERT_TRUE(waitUntil([&] {
        return !watcher->updates.empty() &&
               !watcher->updates.back().properties.value("progress-visible").toBool();
    }));
    std::vector<double> shown;
    for (const auto& update : watcher->updates) {
        if (update.properties.value("progress-visible").toBool())
            shown.push_back(update.properties.value("progress").toDouble());
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "the bar never goes back";
    EXPECT_EQ(shown.back(), 1.0);
    EXPECT_LT(shown.front(), 1.0);
}

TEST_F(RunSignals, AFailureIsToldAndAnActiveWindowOrAStopIsNot) {
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "nth": 1,
                                    "status": 409, "body": {"message": "No room."}}]})");
    model->setWindowActive(false);
    runToTheEnd();
    ASSERT_EQ(notifications.calls.size(), 1u);
    EXPECT_EQ(notifications.calls[0].summary, "Upload failed");
    EXPECT_EQ(notifications.calls[0].body, "1 uploaded, 1 failed.");

    // The user is looking: the footer says it.
    model->setWindowActive(true);
    model->list().setSelected(c.string(), true);
    runToTheEnd();
    EXPECT_EQ(model->message(), "1 game uploaded. You can quit the app.");
    EXPECT_EQ(notifications.calls.size(), 1u);

    // Whoever stopped the run knows it ended.
    model->setWindowActive(false);
    model->list().setSelected(c.string(), true);
    service.control(R"({"faults": [{"path": "/rest/v1/games", "method": "POST", "nth": 1,
                                    "delay_ms": 20000}]})");
    model->upload();
    ASSERT_TRUE(waitUntil([&] { return item(c)->run.is(RunState::Case::working); }));
    model->stop();
    ASSERT_TRUE(waitUntil([&] { return !model->uploading(); }));
    settleBus();
    EXPECT_EQ(notifications.calls.size(), 1u);
}

}  // namespace
}  // namespace ferry::test
