/*
 * Runs a desktop a test can drive: an X display, a private session bus and the accessibility bus
 * reached through it. The Desktop constructor brings them up in that order, since each step needs
 * the one before, and the destructor takes them down in reverse. Reading the window goes over
 * D-Bus, where a failed call turns into an empty or false answer. Pointer and keyboard input goes
 * through xdotool, while finding and closing windows uses one lasting X connection. The searches
 * that take a time limit poll until it passes and look at least once.
 */
#include "desktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace ferry::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs argv with `env` and both outputs into `log`; `keepFd` stays open in the child.
int spawn(const std::vector<std::string>& argv,
          const std::map<std::string, std::optional<std::string>>& env, const fs::path& log,
          int keepFd = -1) {
    // The strings stay in these locals until the spawn has returned, because the child's argument
    // and environment arrays are made from them. The arguments are copied first, as posix_spawnp
    // takes pointers to non-const characters.
    std::vector<std::string> envStrings = environmentWith(env);
    std::vector<char*> envp = pointersTo(envStrings);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointersTo(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending matters because one log can serve several programs: the X server and the bus
    // daemon of a desktop both write to the same one. Standard error is then duplicated from
    // standard output, so this step has to come first.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    (void)keepFd;  // inherited: made without O_CLOEXEC
    pid_t pid = -1;
    // Looks the program up on PATH, so a bare name like "Xvfb" works. The error comes back as the
    // return value and not in errno, which is why the message below is made from rc.
    const int rc = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("can't start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Reads one line from `fd` within `limit`; empty when none came.
std::string readLine(int fd, std::chrono::milliseconds limit) {
    // Short polls let the time limit be checked even when the other side stays silent. When the
    // writer ends without printing, the read meets end of file and the wait is cut short with an
    // empty line.
    std::string line;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

// Lets the shell look the name up; exit status 0 means it was found.
bool programExists(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// --- Process -------------------------------------------------------------------------------

Process::Process(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env, const fs::path& log)
    : pid_(spawn(argv, env, log)) {}

// Ends a program that is still running, which can block for up to six seconds: three after SIGTERM
// and three after SIGKILL.
Process::~Process() {
    kill();
}

// Polls for the end of the process and keeps the result, because a child can be reaped only once
// and later calls must still get an answer. An ordinary end gives the exit code, a signal gives
// 128 plus its number: SIGTERM (15) becomes 143, SIGKILL (9) becomes 137. Empty means the limit
// passed first.
std::optional<int> Process::waitFor(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const auto end = Clock::now() + limit;
    do {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < end);
    return std::nullopt;
}

// A limit of zero still makes one check, because the loop in waitFor tests the time at its end. If
// the process has ended, this call reaps it and stores its status.
bool Process::running() {
    return !waitFor(std::chrono::milliseconds(0));
}

void Process::kill() {
    // Once the process has been reaped its number may belong to another one, so no signal may be
    // sent after status_ is set. A number of zero or below would address a whole group of
    // processes.
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    // SIGTERM gives the program a chance to clean up; SIGKILL follows only if it is still there
    // after three seconds.
    if (!waitFor(std::chrono::seconds(3))) {
        ::kill(pid_, SIGKILL);
        waitFor(std::chrono::seconds(3));
    }
}

// --- the accessibility bus -------------------------------------------------------------------

struct Desktop::Bus {
    // Starts as an unconnected placeholder, since QDBusConnection has no default constructor. The
    // Desktop constructor replaces it once the address of the accessibility bus is known.
    QDBusConnection connection{QString()};
};

namespace {

// Blocks until the answer arrives, for at most five seconds. A failure or a timeout comes back as
// an error message and not as an exception, so callers must check for ReplyMessage before they
// read the arguments.
QDBusMessage call(const QDBusConnection& bus, const A11yNode& node, const char* interface,
                  const char* method, const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QString::fromStdString(node.service), QString::fromStdString(node.path),
        QString::fromLatin1(interface), QString::fromLatin1(method));
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000);
}

// The answer wraps the value in a D-Bus variant, which is taken off here. A failed call gives an
// invalid QVariant, which reads as an empty string in name().
QVariant property(const QDBusConnection& bus, const A11yNode& node, const char* name) {
    QDBusMessage reply =
        call(bus, node, "org.freedesktop.DBus.Properties", "Get",
             {QStringLiteral("org.a11y.atspi.Accessible"), QString::fromLatin1(name)});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// The state set arrives as an array of 32-bit words that has to be unpacked by hand. No words are
// returned when the call fails, and hasState then reports every state as unset.
std::vector<std::uint32_t> states(const QDBusConnection& bus, const A11yNode& node) {
    QDBusMessage reply = call(bus, node, "org.a11y.atspi.Accessible", "GetState");
    std::vector<std::uint32_t> words;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return words;
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        std::uint32_t word = 0;
        argument >> word;
        words.push_back(word);
    }
    argument.endArray();
    return words;
}

// State n is bit n % 32 of word n / 32: state 25 is bit 25 of word 0, and state 40 would be bit 8
// of word 1. A word that was not sent counts as all clear.
bool hasState(const QDBusConnection& bus, const A11yNode& node, int state) {
    const auto words = states(bus, node);
    const auto index = static_cast<std::size_t>(state / 32);
    return index < words.size() && (words[index] >> (state % 32)) & 1u;
}

// States of the accessibility interface, by their numbers in its enumeration.
constexpr int kChecked = 4;
constexpr int kEnabled = 8;
constexpr int kShowing = 25;

}  // namespace

// --- the X display ---------------------------------------------------------------------------

// One connection for the life of the desktop. A client that sends a message and hangs up at
// once can lose it: the server may see the hang-up before it reads the request. So messages
// go out as checked requests whose answer is awaited, over a connection that stays open.
struct Desktop::X {
    // xcb_connect reports failure through the connection's error state, not by a null pointer.
    // Even a failed connection has to be released, and that must happen here, since the destructor
    // does not run when the constructor throws.
    explicit X(const std::string& display) : connection(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            throw std::runtime_error("can't open display " + display);
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        pid = atom("_NET_WM_PID");
        windowType = atom("_NET_WM_WINDOW_TYPE");
        normal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
        dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
        protocols = atom("WM_PROTOCOLS");
        deleteWindow = atom("WM_DELETE_WINDOW");
    }
    ~X() { xcb_disconnect(connection); }
    // A copy would disconnect the same connection a second time.
    X(const X&) = delete;
    X& operator=(const X&) = delete;

    // The 0 in the request has the server create the atom if no client has used the name yet, so
    // the value is valid even before a program that uses it has started. Replies are allocated
    // with malloc and are the caller's to free.
    xcb_atom_t atom(const char* name) const {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    }

    // The 32-bit values of a window's property (CARDINAL or ATOM lists).
    std::vector<std::uint32_t> values(xcb_window_t window, xcb_atom_t property,
                                      xcb_atom_t type) const {
        std::vector<std::uint32_t> out;
        // Asks for at most 64 units of 32 bits. A window that has vanished gives no reply, and a
        // missing property or one of another type gives no values, so all these cases end as an
        // empty list.
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, property, type, 0, 64), nullptr);
        if (!reply) return out;
        if (reply->format == 32) {
            const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
            // The length is in bytes: a reply of 8 bytes holds 2 values.
            const int count = xcb_get_property_value_length(reply) / 4;
            out.assign(data, data + count);
        }
        std::free(reply);
        return out;
    }

    // Viewable means that the window and all its ancestors are mapped. A window destroyed in the
    // meantime gives no reply and counts as not shown.
    bool viewable(xcb_window_t window) const {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, window), nullptr);
        const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return shown;
    }

    // Windows can vanish during a walk, so a missing reply is treated as a window without
    // children.
    std::vector<xcb_window_t> childrenOf(xcb_window_t window) const {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* reply =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
        if (!reply) return out;
        const xcb_window_t* first = xcb_query_tree_children(reply);
        out.assign(first, first + xcb_query_tree_children_length(reply));
        std::free(reply);
        return out;
    }

    // Walks the whole tree: under a window manager the program's windows sit inside frames.
    std::optional<unsigned long> find(int wantedPid, WindowType type) const {
        const xcb_atom_t wantedType = type == WindowType::Normal ? normal : dialog;
        std::vector<xcb_window_t> todo = childrenOf(root);
        while (!todo.empty()) {
            const xcb_window_t window = todo.back();
            todo.pop_back();
            const auto owner = values(window, pid, XCB_ATOM_CARDINAL);
            // The process number on the window tells whose it is. Windows of other owners, or
            // without a number, such as a window manager's frame, are searched further down.
            if (!owner.empty() && owner.front() == static_cast<std::uint32_t>(wantedPid)) {
                const auto types = values(window, windowType, XCB_ATOM_ATOM);
                if (std::find(types.begin(), types.end(), wantedType) != types.end() &&
                    viewable(window))
                    return window;
                // The program's own window did not match, and its subtree is left out of the
                // search.
                continue;
            }
            const auto below = childrenOf(window);
            todo.insert(todo.end(), below.begin(), below.end());
        }
        return std::nullopt;
    }

    // Sends the WM_DELETE_WINDOW message, a request that the program handles itself, so it can put
    // up a question instead of closing. The message is addressed to the window with an empty event
    // mask, which delivers it to the client that created the window.
    void close(xcb_window_t window) const {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // Waits until the server has dealt with the request; null means it was accepted. The error
        // code is read before the error is freed.
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                               reinterpret_cast<const char*>(&event)));
        if (error) {
            const int code = error->error_code;
            std::free(error);
            throw std::runtime_error("the X server refused the close message (error " +
                                     std::to_string(code) + ")");
        }
    }

    xcb_connection_t* connection;
    xcb_window_t root = 0;
    xcb_atom_t pid = 0, windowType = 0, normal = 0, dialog = 0, protocols = 0, deleteWindow = 0;
};

// --- Desktop -------------------------------------------------------------------------------

Desktop::Desktop() : bus_(std::make_unique<Bus>()) {
    // Qt's D-Bus classes want an application object, and a process may have only one, so later
    // desktops reuse the first. It keeps referring to argc and argv, which are static for that
    // reason.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "e2e_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    const fs::path log = dir_ / "desktop.log";
    const char* existing = std::getenv("DISPLAY");
    // A display given from outside is used as it is; xvfb_ then stays empty and nothing is stopped
    // at the end.
    if (existing && *existing) {
        display_ = existing;
    } else {
        if (!programExists("Xvfb")) throw std::runtime_error("Xvfb is not installed");
        int fds[2];
        // A plain pipe, without close-on-exec, because the child has to inherit the write end
        // under the number named in its arguments.
        if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
        xvfb_ = std::make_unique<Process>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1600x1000x24", "-nolisten", "tcp"},
            std::map<std::string, std::optional<std::string>>{}, log);
        ::close(fds[1]);
        // Xvfb picks a free display itself and prints its number once it accepts connections, so
        // this read is also the wait for its start. The answer "99" becomes ":99". The parent's
        // write end is closed by now, so if Xvfb dies the read ends early.
        const std::string number = readLine(fds[0], std::chrono::seconds(20));
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start: " + readFile(log));
        display_ = ":" + number;
    }

    // Must come after the display is up, as the constructor of X throws when it can't connect.
    x_ = std::make_unique<X>(display_);

    // A session bus of our own, whose accessibility bus (started on demand by it) lives in
    // this test's folder rather than the user's.
    fs::create_directories(dir_ / "run");
    // A runtime directory is expected to be open to its owner alone.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Running without a fork keeps the daemon as the process that Process started, so that ending
    // it by its number works. It gets the display and the runtime folder in its environment, which
    // the services it starts can inherit.
    dbus_ = std::make_unique<Process>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address=" + std::to_string(fds[1])},
        std::map<std::string, std::optional<std::string>>{
            {"DISPLAY", display_}, {"XDG_RUNTIME_DIR", (dir_ / "run").string()}},
        log);
    ::close(fds[1]);
    sessionBus_ = readLine(fds[0], std::chrono::seconds(20));
    ::close(fds[0]);
    if (sessionBus_.empty())
        throw std::runtime_error("dbus-daemon did not start: " + readFile(log));

    // Connections are named per desktop: a name already used would give back the connection
    // of an earlier desktop's bus, gone with it.
    static int desktops = 0;
    // The second desktop in process 4211 gets the suffix "4211-2".
    const QString suffix =
        QString::number(::getpid()) + QLatin1Char('-') + QString::number(++desktops);
    QDBusConnection session = QDBusConnection::connectToBus(
        QString::fromStdString(sessionBus_), QStringLiteral("ferry-session-") + suffix);
    // Asking for the address makes the session bus start the accessibility service if it isn't
    // running. The session connection serves for this one question and is closed right after it.
    QDBusMessage reply = session.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")));
    QDBusConnection::disconnectFromBus(session.name());
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        throw std::runtime_error("no accessibility bus: " + reply.errorMessage().toStdString());
    }
    bus_->connection = QDBusConnection::connectToBus(reply.arguments().first().toString(),
                                                     QStringLiteral("ferry-a11y-") + suffix);
    if (!bus_->connection.isConnected())
        throw std::runtime_error("can't reach the accessibility bus");
}

// The clients of both servers are closed before the servers are stopped. Resetting in this order
// by hand keeps it independent of the order in which the members are declared.
Desktop::~Desktop() {
    QDBusConnection::disconnectFromBus(bus_->connection.name());
    x_.reset();
    dbus_.reset();
    xvfb_.reset();
}

// What a program needs to appear on this desktop: the display with Qt's X backend, and the private
// session bus through which it finds the accessibility bus. Qt otherwise may not publish its
// widgets when no assistive tool is active, hence the always-on setting.
std::map<std::string, std::optional<std::string>> Desktop::environment() const {
    return {{"DISPLAY", display_},
            {"QT_QPA_PLATFORM", "xcb"},
            {"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
            {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
            {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
            {"WAYLAND_DISPLAY", std::nullopt}};
}

std::string Desktop::xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"xdotool"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunResult r = run("/usr/bin/env", all, {{"DISPLAY", display_}});
    return r.out;
}

// Looks every 50 ms, and at least once even with a limit of zero.
std::optional<unsigned long> Desktop::findWindow(int pid, WindowType type,
                                                 std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    do {
        if (auto window = x_->find(pid, type)) return window;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    return std::nullopt;
}

// A window that still exists but is no longer viewable counts as gone too, because the search
// returns only viewable ones.
bool Desktop::windowGone(int pid, WindowType type, std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    do {
        if (!x_->find(pid, type)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    return false;
}

// Returns once the X server has taken the message, not once the window has closed. Follow it with
// findWindow or windowGone to see how the program responded.
void Desktop::closeWindow(unsigned long window) const {
    x_->close(static_cast<xcb_window_t>(window));
}

void Desktop::click(const A11yNode& node) const {
    const std::vector<int> box = extents(node);
    if (box.size() != 4) throw std::runtime_error("no extents for " + name(node));
    // Aims at the middle of the element: a box at 100,40 of size 80 by 20 is clicked at 140,50.
    // The move and the click go in one xdotool call, in this order.
    xdotool({"mousemove", std::to_string(box[0] + box[2] / 2), std::to_string(box[1] + box[3] / 2),
             "click", "1"});
}

// The keystrokes go to whatever has the keyboard focus, so click the field first. They are spaced
// 15 ms apart.
void Desktop::type(const std::string& text) const {
    xdotool({"type", "--delay", "15", text});
}

void Desktop::key(const std::string& keys) const {
    xdotool({"key", keys});
}

// The registry's root object has the running applications as its children, so the ordinary child
// query lists them.
std::vector<A11yNode> Desktop::applications() const {
    return children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
}

// Each child comes as a pair of bus name and object path. The bus name has to be kept with the
// path, because the registry's children live in other processes. A failed call looks the same as
// an element without children.
std::vector<A11yNode> Desktop::children(const A11yNode& node) const {
    std::vector<A11yNode> found;
    QDBusMessage reply = call(bus_->connection, node, "org.a11y.atspi.Accessible", "GetChildren");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return found;
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QString service;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> service >> path;
        argument.endStructure();
        found.push_back({service.toStdString(), path.path().toStdString()});
    }
    argument.endArray();
    return found;
}

std::string Desktop::name(const A11yNode& node) const {
    return property(bus_->connection, node, "Name").toString().toStdString();
}

std::string Desktop::role(const A11yNode& node) const {
    QDBusMessage reply = call(bus_->connection, node, "org.a11y.atspi.Accessible", "GetRoleName");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().toString().toStdString();
}

bool Desktop::checked(const A11yNode& node) const {
    return hasState(bus_->connection, node, kChecked);
}

bool Desktop::enabled(const A11yNode& node) const {
    return hasState(bus_->connection, node, kEnabled);
}

bool Desktop::showing(const A11yNode& node) const {
    return hasState(bus_->connection, node, kShowing);
}

std::vector<int> Desktop::extents(const A11yNode& node) const {
    // Coordinate type 0 asks for positions relative to the screen, which is what click hands to
    // xdotool. It is passed as unsigned so that the argument has the D-Bus type the method
    // expects.
    QDBusMessage reply = call(bus_->connection, node, "org.a11y.atspi.Component", "GetExtents",
                              {QVariant::fromValue(0u)});
    std::vector<int> box;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return box;
    const QDBusArgument argument = reply.arguments().first().value<QDBusArgument>();
    int x = 0, y = 0, w = 0, h = 0;
    argument.beginStructure();
    argument >> x >> y >> w >> h;
    argument.endStructure();
    return {x, y, w, h};
}

// Triggers the element's first action over the bus, without the pointer or the focus. False covers
// both a failed call and an element that declined.
bool Desktop::press(const A11yNode& node) const {
    QDBusMessage reply =
        call(bus_->connection, node, "org.a11y.atspi.Action", "DoAction", {QVariant::fromValue(0)});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toBool();
}

std::optional<A11yNode> Desktop::find(const std::string& wantedRole,
                                      const std::function<bool(const std::string&)>& wantedName,
                                      std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    do {
        // Each round starts again from the registry, since programs and widgets come and go while
        // the test waits. The limit is checked only between rounds, so a long walk can run past
        // it.
        std::vector<A11yNode> todo = applications();
        std::size_t visited = 0;
        // The bound ends the walk even if the tree keeps growing or leads back to itself.
        while (!todo.empty() && visited < 20000) {
            A11yNode node = todo.back();
            todo.pop_back();
            ++visited;
            // Each of these tests is a call over the bus. The role is checked first, so the name
            // and the state are fetched only for elements that can still match.
            if (role(node) == wantedRole && wantedName(name(node)) && showing(node)) return node;
            std::vector<A11yNode> below = children(node);
            // Pushed in reverse so that they are taken in order: for children A, B, C the stack
            // ends with A, which is visited next.
            todo.insert(todo.end(), below.rbegin(), below.rend());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    } while (Clock::now() < end);
    return std::nullopt;
}

// Lists the shown elements as an indented tree of roles and names, for the message of a failed
// test. It stops growing after about 20000 characters.
std::string Desktop::dump() const {
    std::string out;
    std::vector<std::pair<A11yNode, int>> todo;
    for (const A11yNode& app : applications()) todo.emplace_back(app, 0);
    while (!todo.empty() && out.size() < 20000) {
        // Copied, not referenced, because the next line removes the entry from the stack.
        auto [node, depth] = todo.back();
        todo.pop_back();
        // A hidden element is left out with everything below it. Applications, at depth 0, are
        // listed in any case.
        if (!showing(node) && depth > 0) continue;
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + role(node) + ": " +
               name(node) + "\n";
        std::vector<A11yNode> below = children(node);
        for (auto it = below.rbegin(); it != below.rend(); ++it) todo.emplace_back(*it, depth + 1);
    }
    return out;
}

// The name must match in full: "Upload 1 Game" does not find "Upload 2 Games".
std::optional<A11yNode> Desktop::find(const std::string& wantedRole, const std::string& wantedName,
                                      std::chrono::milliseconds limit) const {
    return find(
        wantedRole, [&](const std::string& n) { return n == wantedName; }, limit);
}

}  // namespace ferry::test
