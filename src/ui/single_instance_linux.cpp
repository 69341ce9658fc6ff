// The session bus side of one window per user, and the X11 side of handing it the focus.
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QRegularExpression>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "ui/single_instance.hpp"

namespace ferry::ui {

namespace {

// How long a later launch waits for the running window to answer. A window busy on its
// main thread for longer than this is taken as hung.
constexpr int kActivateTimeoutMs = 10000;

QDBusConnection busOf(const QString& name) {
    return name.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(name);
}

// The running window's object on the bus: the freedesktop interface a desktop activates an
// application through. Files are not opened through it (the window takes them by its own
// panels and by drag), so it answers Activate alone.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
  public:
    explicit ApplicationAdaptor(SingleInstance* owner)
        : QDBusAbstractAdaptor(owner), owner_(owner) {}

  public slots:
    void Activate(const QVariantMap& platformData) { owner_->activate(platformData); }

  private:
    SingleInstance* owner_;
};

xcb_atom_t atomOf(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The startup notification protocol's "remove" message: the launcher stops showing that
// the program it started is on its way. Sent to the root window in 20-byte pieces.
void endStartupFeedback(xcb_connection_t* connection, xcb_window_t root, const QByteArray& id) {
    QByteArray message =
        "remove: ID=\"" + QByteArray(id).replace('\\', "\\\\").replace('"', "\\\"") + '"';
    message.append('\0');
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = root;
    event.type = atomOf(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atomOf(connection, "_NET_STARTUP_INFO");
    for (qsizetype sent = 0; sent < message.size(); sent += 20) {
        if (sent > 0) event.type = more;
        std::memset(event.data.data8, 0, sizeof event.data.data8);
        std::memcpy(event.data.data8, message.constData() + sent,
                    static_cast<std::size_t>(std::min<qsizetype>(20, message.size() - sent)));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
}

// Asks the window manager to activate `window` at the time the user launched us: a manager
// that prevents focus stealing lets a window have the focus for a recent click, and the
// click was the launch, not the last event this window saw.
void activateAt(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                std::uint32_t time) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atomOf(connection, "_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 1;  // from an application
    event.data.data32[1] = time;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&event));
}

// Whether a window manager of the freedesktop kind runs: it names its check window on the
// root window.
bool hasWindowManager(xcb_connection_t* connection, xcb_window_t root) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, root, atomOf(connection, "_NET_SUPPORTING_WM_CHECK"),
                         XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    const bool found = reply && xcb_get_property_value_length(reply) > 0;
    std::free(reply);
    return found;
}

}  // namespace

SingleInstance::SingleInstance(QString connectionName, QObject* parent)
    : QObject(parent), connectionName_(std::move(connectionName)) {}

SingleInstance::~SingleInstance() {
    if (!registered_) return;
    QDBusConnection bus = busOf(connectionName_);
    bus.unregisterService(QString::fromLatin1(kBusName));
    bus.unregisterObject(QString::fromLatin1(kBusPath));
}

SingleInstance::Outcome SingleInstance::claim(const QVariantMap& platformData) {
    QDBusConnection bus = busOf(connectionName_);
    if (!bus.isConnected() || !bus.interface()) return Outcome::noBus;
    const QString name = QString::fromLatin1(kBusName), path = QString::fromLatin1(kBusPath);
    // The object is there before the name, so whoever finds the name finds the object.
    new ApplicationAdaptor(this);
    if (!bus.registerObject(path, this, QDBusConnection::ExportAdaptors)) return Outcome::noBus;
    auto take = [&] {
        return bus.interface()
                   ->registerService(name, QDBusConnectionInterface::DontQueueService,
                                     QDBusConnectionInterface::DontAllowReplacement)
                   .value() == QDBusConnectionInterface::ServiceRegistered;
    };
    if (take()) {
        registered_ = true;
        return Outcome::first;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        name, path, QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call.setArguments({platformData});
    const QDBusMessage answer = bus.call(call, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage) {
        bus.unregisterObject(path);
        return Outcome::handedOver;
    }
    // The holder quit as we asked, or isn't answering.
    if (take()) {
        registered_ = true;
        return Outcome::first;
    }
    bus.unregisterObject(path);
    return Outcome::noBus;
}

void SingleInstance::finishLaunch(const QVariantMap& platformData) {
    const QByteArray id = platformData.value(QStringLiteral("desktop-startup-id")).toByteArray();
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window_) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!screen) return;
    if (!hasWindowManager(connection, screen->root)) {
        // With nobody managing windows the toolkit sets the focus itself, stamped with the
        // last event this window saw; the server ignores a stamp older than the last focus
        // change (another window's, since), so the focus is given at the server's own time.
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT,
                            static_cast<xcb_window_t>(window_->winId()), XCB_CURRENT_TIME);
        xcb_flush(connection);
    }
    if (id.isEmpty()) return;
    // A launcher's id ends in "_TIME" and the time of the click that launched.
    static const QRegularExpression timePattern(QStringLiteral("_TIME(\\d+)$"));
    const auto match = timePattern.match(QString::fromUtf8(id));
    if (match.hasMatch()) {
        bool ok = false;
        const std::uint32_t time = match.captured(1).toUInt(&ok);
        if (ok)
            activateAt(connection, screen->root, static_cast<xcb_window_t>(window_->winId()), time);
    }
    endStartupFeedback(connection, screen->root, id);
    xcb_flush(connection);
}

}  // namespace ferry::ui

#include "single_instance_linux.moc"
