// The desktop's side of the run's signals on a test's private bus: a notification server
// that records each Notify call, and a watcher of the launcher entry's Update signals.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace ferry::test {

// Plays org.freedesktop.Notifications: Notify records its arguments and answers with a new id.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Call {
        QString app;
        uint replaces = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
        uint id = 0;  // the id it was answered with
    };
    std::vector<Call> calls;

  public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout);
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

// Every com.canonical.Unity.LauncherEntry Update signal on `bus`, from any sender.
class LauncherWatcher : public QObject {
    Q_OBJECT

  public:
    explicit LauncherWatcher(QDBusConnection bus);
    bool connected() const { return connected_; }
    struct Update {
        QString app;
        QVariantMap properties;
        QString path;
    };
    std::vector<Update> updates;

  private slots:
    void onUpdate(const QDBusMessage& message);

  private:
    bool connected_ = false;
};

}  // namespace ferry::test
