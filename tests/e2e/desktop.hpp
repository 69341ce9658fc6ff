// A desktop for tests of the real window: an X display (Xvfb, started here when the
// environment has none), a private session bus with the accessibility bus behind it, a way
// to start the program there, and a small accessibility client that finds the window's
// controls by role and name the way desktop automation and screen readers do.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace ferry::test {

// A started program that the test can wait for or kill; killed (by its pid) when destroyed.
class Process {
  public:
    Process(const std::vector<std::string>& argv,
            const std::map<std::string, std::optional<std::string>>& env,
            const std::filesystem::path& log = "/dev/null");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    int pid() const { return pid_; }
    // The exit status once it has ended within `limit`, else none (it keeps running).
    std::optional<int> waitFor(std::chrono::milliseconds limit);
    bool running();
    void kill();

  private:
    int pid_ = -1;
    std::optional<int> status_;
};

// One object of the accessibility tree: the bus name of its application and its path.
struct A11yNode {
    std::string service;
    std::string path;
};

class Desktop {
  public:
    Desktop();
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::string& display() const { return display_; }
    // The environment a program needs to show its window here and be seen by assistive tools.
    std::map<std::string, std::optional<std::string>> environment() const;

    // xdotool with these arguments on this display; its standard output.
    std::string xdotool(const std::vector<std::string>& arguments) const;

    // A top-level window's kind, by its _NET_WM_WINDOW_TYPE: the application's own window,
    // or a dialog (an alert, a sheet).
    enum class WindowType { Normal, Dialog };
    // The first mapped window of the process `pid` (its _NET_WM_PID) of this type, asking
    // the X server again until one is there or `limit` has passed. Titles are no guide:
    // every untitled window of a Qt program carries the application's name.
    std::optional<unsigned long> findWindow(int pid, WindowType type,
                                            std::chrono::milliseconds limit) const;
    // True once the process has no mapped window of this type, within `limit`.
    bool windowGone(int pid, WindowType type, std::chrono::milliseconds limit) const;
    // Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW),
    // and returns once the X server has taken the message.
    void closeWindow(unsigned long window) const;
    // Moves the pointer to the middle of `node` and clicks it.
    void click(const A11yNode& node) const;
    void type(const std::string& text) const;
    void key(const std::string& keys) const;

    // The accessibility tree: the applications on the bus, an object's children, name, role
    // name ("push button", "check box", "label", …), states and screen extents.
    std::vector<A11yNode> applications() const;
    std::vector<A11yNode> children(const A11yNode& node) const;
    std::string name(const A11yNode& node) const;
    std::string role(const A11yNode& node) const;
    bool checked(const A11yNode& node) const;
    bool enabled(const A11yNode& node) const;
    bool showing(const A11yNode& node) const;
    // x, y, width, height on the screen.
    std::vector<int> extents(const A11yNode& node) const;
    bool press(const A11yNode& node) const;  // the object's first action ("Press", "Toggle")

    // The first object in any application, depth first, with this role and name (a
    // predicate over the name when given), that is showing; waits up to `limit`.
    std::optional<A11yNode> find(const std::string& role,
                                 const std::function<bool(const std::string&)>& name,
                                 std::chrono::milliseconds limit) const;
    std::optional<A11yNode> find(const std::string& role, const std::string& name,
                                 std::chrono::milliseconds limit) const;

    // Every showing object as "role: name" lines, indented by depth (for failure messages).
    std::string dump() const;

  private:
    struct Bus;
    struct X;
    TempDir dir_;
    std::string display_;
    std::unique_ptr<Process> xvfb_;
    std::unique_ptr<Process> dbus_;
    std::string sessionBus_;
    std::unique_ptr<Bus> bus_;
    std::unique_ptr<X> x_;
};

}  // namespace ferry::test
