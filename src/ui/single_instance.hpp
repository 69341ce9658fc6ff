// One window per user. On a desktop with a session bus the running window answers to the
// application's name there (the freedesktop application interface, org.freedesktop.Application),
// and a later launch asks it to come to the front instead of opening a second window. On
// macOS the system itself keeps one copy of an application running.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

namespace ferry::ui {

// The window's name on the session bus and the path of its object there.
inline constexpr const char* kBusName = "com.vantoor.GameFerry";
inline constexpr const char* kBusPath = "/com/vantoor/GameFerry";

class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Outcome {
        first,       // this process answers to the name now: it opens the window
        handedOver,  // the running window was asked to come to the front: this launch ends
        noBus,       // no session bus to ask (or none on this platform): the lock decides
    };

    // On the session bus, or on the connection of this name when a test gives one.
    explicit SingleInstance(QString connectionName = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the name, or, when another process holds it, calls its Activate with
    // `platformData` (the launcher's "desktop-startup-id" or "activation-token") and waits
    // for the answer. A holder that doesn't answer (it is ending, or hangs) is not the
    // window: then the name is tried once more and the lock decides what happens.
    Outcome claim(const QVariantMap& platformData);

    // The window to bring to the front when a later launch asks.
    void setWindow(QWidget* window) { window_ = window; }
    // Shows the window unminimised, raises it and gives it the focus; a modal alert or sheet
    // over it comes up with it. The launcher's token (Wayland) or startup id (X11), when it
    // sent one, lets the desktop hand the focus over and ends its launch feedback.
    void activate(const QVariantMap& platformData);

    // What this launch hands to the running window: the launcher's activation token and
    // startup id, read from the environment before Qt takes them from it.
    static QVariantMap launchData();

  signals:
    // After a later launch's Activate has brought the window to the front.
    void activated();

  private:
    // The platform's part of a hand-over: under X11, the launcher's startup id ends its
    // launch feedback and its time stamp lets the window manager give the focus.
    void finishLaunch(const QVariantMap& platformData);

    QString connectionName_;
    QPointer<QWidget> window_;
    [[maybe_unused]] bool registered_ = false;  // the name is ours (not on macOS)
};

}  // namespace ferry::ui
