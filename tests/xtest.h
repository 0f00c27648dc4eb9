#pragma once
// Test helpers that need a real X server: a window painted with known colours, and the rule that
// the test command never skips X tests.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/proc.h"
#include "orvane/screen.h"
#include "support.h"

// Skips when run by hand without a display; fails under the test command, which starts one.
#define ORVANE_REQUIRE_DISPLAY()                                                      \
    do {                                                                              \
        if (!std::getenv("DISPLAY")) {                                                \
            if (std::getenv("ORVANE_REQUIRE_SERVERS"))                                \
                FAIL() << "no X server although the test command should have one";    \
            GTEST_SKIP() << "no X server: DISPLAY is not set";                        \
        }                                                                             \
    } while (0)

namespace orvane::test {

// A compositing manager for the life of a test, as users' desktops have: see-through windows
// then show what lies under them, on the screen and in captured frames (without one they read
// back black). Not run for the whole suite: with it the bare root reads grey and a new window
// reaches the screen one repaint later, which the raw capture tests do not allow for.
class Compositor {
public:
    Compositor()
    {
        std::string error;
        child_ = test::spawn_child({"/usr/bin/picom", "--backend", "xrender", "--no-vsync"}, SpawnOptions{}, &error);
        EXPECT_TRUE(child_) << "picom: " << error;
        sleep_seconds(0.7);
        EXPECT_TRUE(child_ && !child_->wait(0)) << "picom ended at once";
    }

private:
    std::unique_ptr<ChildProcess> child_;
};

// Runs `body` on the desktop as it is, then once more with a compositing manager, as users run
// both; each run is traced by its name.
inline void on_both_desktops(const std::function<void()>& body)
{
    for (bool composited : {false, true}) {
        SCOPED_TRACE(composited ? "with a compositing manager" : "without");
        std::optional<Compositor> picom;
        if (composited)
            picom.emplace();
        body();
    }
}

// A top-level window outside any window manager's reach, filled with one colour.
class PaintedWindow {
public:
    PaintedWindow(Rect at, std::uint32_t rgb) : at_(at)
    {
        conn_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        win_ = xcb_generate_id(conn_);
        const std::uint32_t values[] = {rgb, 1};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win_, screen->root, static_cast<std::int16_t>(at.left),
                          static_cast<std::int16_t>(at.top), static_cast<std::uint16_t>(at.width),
                          static_cast<std::uint16_t>(at.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(conn_, win_);
        sync();
    }
    ~PaintedWindow()
    {
        xcb_destroy_window(conn_, win_);
        sync();
        xcb_disconnect(conn_);
    }

    // Paints a block, in window coordinates.
    xcb_window_t id() const { return win_; }
    void fill(Rect local, std::uint32_t rgb)
    {
        xcb_gcontext_t gc = xcb_generate_id(conn_);
        xcb_create_gc(conn_, gc, win_, XCB_GC_FOREGROUND, &rgb);
        xcb_rectangle_t r{static_cast<std::int16_t>(local.left), static_cast<std::int16_t>(local.top),
                          static_cast<std::uint16_t>(local.width), static_cast<std::uint16_t>(local.height)};
        xcb_poly_fill_rectangle(conn_, win_, gc, 1, &r);
        xcb_free_gc(conn_, gc);
        sync();
    }

    const Rect& rect() const { return at_; }

private:
    void sync() { std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

    Rect at_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t win_ = 0;
};

// A normal top-level window that the window manager manages: a title (UTF-8), an owner process,
// decorations or none, a colour. Placed where asked.
class ManagedWindow {
public:
    struct Options {
        bool decorated = true;
        std::optional<std::uint32_t> pid;  // this process when absent
        // How the title is stored, as clients out there do it: the type of _NET_WM_NAME (none
        // when null), and WM_NAME's type and bytes (the title when empty).
        const char* net_name_type = "UTF8_STRING";
        const char* wm_name_type = "UTF8_STRING";
        std::string wm_name = {};
    };
    ManagedWindow(const std::string& title, Rect at, std::uint32_t rgb, Options o);
    ManagedWindow(const std::string& title, Rect at, std::uint32_t rgb) : ManagedWindow(title, at, rgb, Options{}) {}
    ~ManagedWindow() { destroy(); }
    ManagedWindow(const ManagedWindow&) = delete;
    ManagedWindow& operator=(const ManagedWindow&) = delete;

    std::uint32_t id() const { return win_; }
    // Paints the whole window in another colour.
    void recolour(std::uint32_t rgb);
    void destroy();

private:
    xcb_atom_t atom(const char* name);
    void sync();

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t win_ = 0;
};

// Runs xdotool with the arguments; true when it succeeded.
bool xdotool(const std::vector<std::string>& args);

// The middle of the tray icon of window class `title` (the application's name) where the tray shows it (Qt reports an embedded
// icon's place as 0,0), once the tray has taken it in; none before.
std::optional<std::pair<int, int>> tray_icon_at(const std::string& title);

}  // namespace orvane::test
