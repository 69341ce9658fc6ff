// One window per user, in a real X display: a second launch finds the running window on the
// session bus, brings it to the front and ends; without a bus, the data folder's lock keeps
// the second copy out and it says so in its one alert.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "desktop.hpp"
#include "test_support.hpp"

namespace ferry::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window of the test's own that covers the screen and takes the focus, so that only a
// window raised and activated afterwards is on top and focused.
class Cover {
  public:
    explicit Cover(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("no display");
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        window_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0,
                          screen_->width_in_pixels, screen_->height_in_pixels, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_map_window(connection_, window_);
        checked(xcb_set_input_focus_checked(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_,
                                            XCB_CURRENT_TIME));
    }
    ~Cover() { xcb_disconnect(connection_); }
    Cover(const Cover&) = delete;
    Cover& operator=(const Cover&) = delete;

    xcb_window_t window() const { return window_; }

    // The top-level windows from the bottom of the stack to its top.
    std::vector<xcb_window_t> stack() const {
        std::vector<xcb_window_t> out;
        xcb_query_tree_reply_t* reply =
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
        if (!reply) return out;
        const xcb_window_t* first = xcb_query_tree_children(reply);
        out.assign(first, first + xcb_query_tree_children_length(reply));
        std::free(reply);
        return out;
    }
    bool above(xcb_window_t upper, xcb_window_t lower) const {
        const auto s = stack();
        const auto u = std::find(s.begin(), s.end(), upper),
                   l = std::find(s.begin(), s.end(), lower);
        return u != s.end() && l != s.end() && u > l;
    }
    xcb_window_t focus() const {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        const xcb_window_t focused = reply ? reply->focus : xcb_window_t{XCB_NONE};
        std::free(reply);
        return focused;
    }

    // Asks the X server until `holds` or `limit` has passed.
    bool answers(const std::function<bool()>& holds, std::chrono::milliseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!holds()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

  private:
    void checked(xcb_void_cookie_t cookie) const {
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            std::free(error);
            throw std::runtime_error("the X server refused a request");
        }
    }
    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t window_ = 0;
};

class OneWindow : public ::testing::Test {
  protected:
    std::map<std::string, std::optional<std::string>> environment() const {
        auto env = desktop.environment();
        env["GAME_FERRY_HOME"] = (home / "data").string();
        env["XDG_CONFIG_HOME"] = (home / "config").string();
        env["GAME_FERRY_SNAPSHOT"] = std::nullopt;
        return env;
    }
    std::string logs() const {
        std::string out;
        for (const char* name : {"first.log", "second.log"})
            if (fs::exists(home / name)) out += std::string(name) + ":\n" + readFile(home / name);
        return out;
    }

    Desktop desktop;
    TempDir home;
};

TEST_F(OneWindow, ASecondLaunchBringsTheFirstWindowToTheFrontAndEnds) {
    Process first({FERRY_TEST_PROGRAM}, environment(), home / "first.log");
    const auto window = desktop.findWindow(first.pid(), Desktop::WindowType::Normal, 60s);
    ASSERT_TRUE(window) << logs();

    Cover cover(desktop.display());
    ASSERT_TRUE(cover.answers(
        [&] { return cover.above(cover.window(), *window) && cover.focus() == cover.window(); },
        10s));

    Process second({FERRY_TEST_PROGRAM}, environment(), home / "second.log");
    const auto status = second.waitFor(60s);
    ASSERT_TRUE(status) << "the second launch kept running\n" << logs();
    EXPECT_EQ(*status, 0) << logs();

    EXPECT_TRUE(cover.answers(
        [&] {
            return cover.above(static_cast<xcb_window_t>(*window), cover.window()) &&
                   cover.focus() == *window;
        },
        30s))
        << "the first window was not raised and focused (focus on " << cover.focus() << ")";
    EXPECT_TRUE(first.running());
}

TEST_F(OneWindow, WithoutABusTheSecondCopyShowsOnlyItsAlertAndEndsWhenAnswered) {
    Process first({FERRY_TEST_PROGRAM}, environment(), home / "first.log");
    ASSERT_TRUE(desktop.findWindow(first.pid(), Desktop::WindowType::Normal, 60s)) << logs();

    // The alert's words are read offscreen by the shell's test; here it is the one window
    // the second copy shows, answered as a window manager's close button does.
    auto env = environment();
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home / "no-bus").string();
    Process second({FERRY_TEST_PROGRAM}, env, home / "second.log");
    const auto alert = desktop.findWindow(second.pid(), Desktop::WindowType::Dialog, 60s);
    ASSERT_TRUE(alert) << logs();
    // Qt marks a dialog without a parent as normal too: the one it has is the alert.
    const auto normal = desktop.findWindow(second.pid(), Desktop::WindowType::Normal, 0ms);
    EXPECT_TRUE(!normal || *normal == *alert) << "the second copy opened a window of its own";

    desktop.closeWindow(*alert);
    const auto status = second.waitFor(30s);
    ASSERT_TRUE(status) << "the second copy kept running after its alert\n" << logs();
    EXPECT_EQ(*status, 1);
    EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace ferry::test
