// The logind sleep lock against a private message bus: this test starts its own
// dbus-daemon and plays logind on it, so the lock's file descriptor can be watched.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>

#include "fake_logind.hpp"
#include "model_fixture.hpp"
#include "private_bus.hpp"

namespace ferry::test {

namespace {

// True once the pipe's write ends are all closed (the lock is released).
bool released(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char c;
    return ::read(readEnd, &c, 1) == 0;
}

TEST(SleepInhibitor, TheLogindLockIsHeldWhileTheHoldLivesAndClosedAfter) {
    qtApp();
    PrivateBus bus;
    if (bus.address.empty()) GTEST_SKIP() << "dbus-daemon could not be started here";
    const QString address = QString::fromStdString(bus.address);
    QDBusConnection server = QDBusConnection::connectToBus(address, "ferry-test-logind");
    QDBusConnection client = QDBusConnection::connectToBus(address, "ferry-test-client");
    ASSERT_TRUE(server.isConnected() && client.isConnected());
    if (!(client.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        GTEST_SKIP() << "the bus passes no file descriptors";
    }
    FakeLogind logind;
    ASSERT_TRUE(server.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(
        server.registerObject("/org/freedesktop/login1", &logind, QDBusConnection::ExportAllSlots));

    LogindInhibitor inhibitor(client);
    {
        auto hold = inhibitor.hold("Uploading games");
        ASSERT_TRUE(waitUntil([&] { return !logind.readEnds.empty(); }, 5000));
        EXPECT_EQ(logind.lastCall,
                  (QStringList{"sleep:idle", "Game Ferry", "Uploading games", "block"}));
        // Give the reply time to arrive; the lock must still hold.
        waitUntil([] { return false; }, 200);
        EXPECT_FALSE(released(logind.readEnds[0]));
    }
    EXPECT_TRUE(waitUntil([&] { return released(logind.readEnds[0]); }, 5000));

    // A hold given up before logind answers closes the lock when the answer comes.
    { auto brief = inhibitor.hold("Uploading games"); }
    ASSERT_TRUE(waitUntil([&] { return logind.readEnds.size() == 2; }, 5000));
    EXPECT_TRUE(waitUntil([&] { return released(logind.readEnds[1]); }, 5000));

    QDBusConnection::disconnectFromBus("ferry-test-logind");
    QDBusConnection::disconnectFromBus("ferry-test-client");
}

TEST(SleepInhibitor, WithoutABusAHoldDoesNothing) {
    qtApp();
    LogindInhibitor inhibitor(QDBusConnection::connectToBus(
        QString("unix:path=/nonexistent/ferry-no-bus"), "ferry-test-nobus"));
    auto hold = inhibitor.hold("Uploading games");
    EXPECT_NE(hold, nullptr);
    QDBusConnection::disconnectFromBus("ferry-test-nobus");
}

}  // namespace
}  // namespace ferry::test
