// The Windows program whole (orvane.exe, built by scripts/win-app.sh) under wine on the test X
// server, pressed through its real windows with xdotool: it records a dragged rectangle into the
// encoder stand-in, shows its tray icon and mini bar, and says in its own words what wine
// refuses. The test command runs it where the Qt for Windows exists (ORVANE_WIN_APP names the
// program); each finding goes into a table printed at the end.
#include <xcb/xcb.h>

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/screen.h"
#include "support.h"
#include "wine.h"
#include "xtest.h"

namespace fs = std::filesystem;
using namespace orvane;
using test::Bgra;

namespace {

// What worked and what wine refused, in the order found.
std::vector<std::pair<std::string, std::string>>& table()
{
    static std::vector<std::pair<std::string, std::string>> rows;
    return rows;
}

void found(const std::string& what, const std::string& how)
{
    table().emplace_back(what, how);
}

class PrintTable : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::size_t width = 0;
        for (const auto& [what, how] : table())
            width = std::max(width, what.size());
        std::cout << "\nThe Windows program under wine:\n";
        for (const auto& [what, how] : table())
            std::cout << "  " << std::left << std::setw(static_cast<int>(width)) << what << "  " << how << "\n";
        std::cout << std::flush;
    }
};
[[maybe_unused]] ::testing::Environment* const kTable = ::testing::AddGlobalTestEnvironment(new PrintTable);

constexpr std::uint32_t kRec = 0xff4b43;  // the record and stop buttons

const std::string kShots = std::string(ORVANE_TEST_OUTPUT) + "/screenshots";
const std::string kStandin = std::string(ORVANE_WIN_DIR) + "/standin";

// A viewable window that a program of wine's made, and where it lies on the screen.
struct XWin {
    xcb_window_t id = 0;
    std::string klass;
    Rect rect;
};

std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t atom)
{
    std::string out;
    if (auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr)) {
        out.assign(static_cast<const char*>(xcb_get_property_value(r)), static_cast<std::size_t>(xcb_get_property_value_length(r)));
        std::free(r);
    }
    return out;
}

// Every viewable window whose WM_CLASS names `klass` ("orvane.exe"), anywhere in the tree.
std::vector<XWin> windows_of(const std::string& klass)
{
    std::vector<XWin> found_windows;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::vector<xcb_window_t> todo = {root};
    while (!todo.empty()) {
        const xcb_window_t w = todo.back();
        todo.pop_back();
        if (auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)) {
            const xcb_window_t* kids = xcb_query_tree_children(t);
            todo.insert(todo.end(), kids, kids + xcb_query_tree_children_length(t));
            std::free(t);
        }
        const std::string cls = property(c, w, XCB_ATOM_WM_CLASS);
        if (cls.substr(0, cls.find('\0')) != klass)
            continue;
        auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
        if (viewable && g && at)
            found_windows.push_back(XWin{w, klass, Rect{at->dst_x, at->dst_y, g->width, g->height}});
        std::free(g);
        std::free(at);
    }
    xcb_disconnect(c);
    return found_windows;
}

// The first window of `klass` that `fits`, waiting up to `seconds`.
std::optional<XWin> wait_window(const std::string& klass, const std::function<bool(const Rect&)>& fits, double seconds)
{
    for (const double end = mono_now() + seconds;; sleep_seconds(0.2)) {
        for (const XWin& w : windows_of(klass))
            if (fits(w.rect))
                return w;
        if (mono_now() > end)
            return std::nullopt;
    }
}

bool gone(const std::string& klass, const std::function<bool(const Rect&)>& fits, double seconds)
{
    for (const double end = mono_now() + seconds; mono_now() < end; sleep_seconds(0.2)) {
        const std::vector<XWin> all = windows_of(klass);
        if (std::none_of(all.begin(), all.end(), [&](const XWin& w) { return fits(w.rect); }))
            return true;
    }
    return false;
}

bool main_window(const Rect& r)
{
    return r.width == 1440 && r.height == 900;
}

bool picker(const Rect& r)
{
    return r.width >= 1900 && r.height >= 1000;
}

bool minibar(const Rect& r)
{
    return r.height >= 24 && r.height <= 200 && r.width >= 300 && r.width <= 900;
}

bool tray_icon(const Rect& r)
{
    return r.width >= 16 && r.width <= 40 && r.height >= 16 && r.height <= 40;
}

bool overlap(const Rect& a, const Rect& b)
{
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

std::string describe(const Rect& r)
{
    return std::to_string(r.width) + " × " + std::to_string(r.height) + " at " + std::to_string(r.left) + "," +
           std::to_string(r.top);
}

struct Picture {
    Rect rect;
    std::vector<std::uint8_t> px;
    Bgra at(int x, int y) const { return test::pixel_at(px.data(), rect.width, x - rect.left, y - rect.top); }
    // The part of `area` that the picture holds.
    Rect clip(const Rect& area) const
    {
        const int l = std::max(area.left, rect.left), t = std::max(area.top, rect.top);
        const int r = std::min(area.left + area.width, rect.left + rect.width);
        const int b = std::min(area.top + area.height, rect.top + rect.height);
        return Rect{l, t, std::max(0, r - l), std::max(0, b - t)};
    }
};

// The screen there, evened as the capture evens it.
Picture grab(const Rect& r)
{
    ScreenSource screen(r);
    Picture p{screen.rect(), std::vector<std::uint8_t>(screen.rect().frame_bytes())};
    EXPECT_TRUE(screen.open() && screen.grab(p.px.data())) << describe(r);
    return p;
}

// Kept for people to look at.
void keep(const Picture& p, const std::string& name)
{
    fs::create_directories(kShots);
    const std::string raw = kShots + "/" + name + ".bgra";
    ASSERT_TRUE(write_file(raw, std::string_view(reinterpret_cast<const char*>(p.px.data()), p.px.size())));
    const RunOutput png = run_process({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                       std::to_string(p.rect.width) + "x" + std::to_string(p.rect.height), "-i", raw,
                                       "-frames:v", "1", kShots + "/" + name + ".png"},
                                      20);
    remove_quietly(raw);
    EXPECT_EQ(png.code, 0) << png.err;
}

bool near(Bgra a, std::uint32_t rgb, int tolerance)
{
    const Bgra b = Bgra::of(rgb);
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The middle of the pixels of colour `rgb` within `area` of the picture; absent when there are
// fewer than `least`.
std::optional<std::pair<int, int>> centre_of(const Picture& p, Rect area, std::uint32_t rgb, int least)
{
    area = p.clip(area);
    long long sx = 0, sy = 0, n = 0;
    for (int y = area.top; y < area.top + area.height; ++y)
        for (int x = area.left; x < area.left + area.width; ++x)
            if (near(p.at(x, y), rgb, 6)) {
                sx += x;
                sy += y;
                ++n;
            }
    if (n < least)
        return std::nullopt;
    return std::pair{static_cast<int>(sx / n), static_cast<int>(sy / n)};
}

// Bright pixels (text, icons) in an area of the program's dark panels.
int lit(const Picture& p, Rect area)
{
    area = p.clip(area);
    int n = 0;
    for (int y = area.top; y < area.top + area.height; ++y)
        for (int x = area.left; x < area.left + area.width; ++x) {
            const Bgra c = p.at(x, y);
            n += std::max({c.r, c.g, c.b}) > 0x90;
        }
    return n;
}

// The mini bar's stop button: the red one in its right half (the dot at its left is red too),
// once the bar is painted.
std::optional<std::pair<int, int>> stop_button(const Rect& b)
{
    for (const double end = mono_now() + 10;; sleep_seconds(0.2)) {
        const auto at = centre_of(grab(b), Rect{b.left + b.width / 2, b.top, b.width / 2, b.height}, kRec, 100);
        if (at || mono_now() > end)
            return at;
    }
}

bool click(int x, int y, const char* button = "1")
{
    return test::xdotool({"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "click", button});
}

// orvane.exe in a prefix and home of its own (a user's first start), with the encoder stand-in
// as the ffmpeg.exe on its PATH. Ended with the prefix's wine server.
class WineApp {
public:
    WineApp()
    {
        const char* exe = std::getenv("ORVANE_WIN_APP");
        exe_ = exe ? exe : "";
        if (const char* h = std::getenv("HOME"))
            saved_home_ = h;
        // Wine links the prefix's user folders (Videos among them) into the home folder.
        setenv("HOME", home_.path().c_str(), 1);
        test::set_wine_env();
        setenv("WINEPREFIX", prefix_.path().c_str(), 1);
        setenv("WINEPATH", test::windows_path(kStandin).c_str(), 1);
    }
    ~WineApp()
    {
        run_process({"/usr/bin/wineserver", "-k"}, 30);
        child_.reset();
        unsetenv("WINEPATH");
        saved_home_.empty() ? unsetenv("HOME") : setenv("HOME", saved_home_.c_str(), 1);
    }

    // Starts the program and waits for its main window.
    std::optional<XWin> start()
    {
        // The prefix made first, as a user's wine has it before the program starts: a program
        // started while wine still makes it sees fewer fonts (the emoji then come from another).
        const RunOutput boot = run_process({"/usr/bin/wine", "wineboot", "-i"}, 180);
        EXPECT_EQ(boot.code, 0) << boot.err;
        run_process({"/usr/bin/wineserver", "-w"}, 60);
        std::string error;
        // Qt's GDI font engine reads a font table that wine answers wrongly and crashes in it; its
        // FreeType engine, which the Qt built for Windows carries, reads the same fonts.
        child_ = ChildProcess::spawn({"/usr/bin/wine", exe_, "-platform", "windows:fontengine=freetype"}, SpawnOptions{}, &error);
        EXPECT_TRUE(child_) << error;
        if (!child_)
            return std::nullopt;
        std::optional<XWin> w = wait_window("orvane.exe", main_window, 120);
        if (w)
            sleep_seconds(2);  // painted
        return w;
    }

    bool running() { return child_ && !child_->wait(0); }

    // The work files of its recordings, wherever in the home folder the program put them.
    std::vector<fs::path> files_ending(const std::string& suffix) const
    {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(home_.path(), ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->path().string().ends_with(suffix))
                out.push_back(it->path());
        return out;
    }

    const std::string& exe() const { return exe_; }

private:
    test::TempDir home_, prefix_;
    std::string exe_, saved_home_;
    std::unique_ptr<ChildProcess> child_;
};

class WineAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY();
        if (app.exe().empty())
            GTEST_SKIP() << "ORVANE_WIN_APP names no orvane.exe (the test command sets it where scripts/win-app.sh built one)";
        ASSERT_TRUE(fs::exists(app.exe())) << app.exe();
        ASSERT_TRUE(fs::exists(kStandin + "/ffmpeg.exe")) << "built by scripts/cross-win.sh";
    }

    // Starts the program and moves its window onto the left monitor, out of the way of what the
    // tests record on the right one.
    std::optional<XWin> start()
    {
        std::optional<XWin> w = app.start();
        if (!w)
            return w;
        test::xdotool({"windowmove", std::to_string(w->id), "0", "90"});
        return wait_window("orvane.exe", [](const Rect& r) { return main_window(r) && r.left < 200; }, 10);
    }

    WineApp app;
};

}  // namespace

// Started as a user starts it; a rectangle dragged on the region picker, recorded through the
// record button and stopped on the mini bar, reaches the encoder whole, pixel for pixel.
TEST_F(WineAppTest, RecordsADraggedRectangleThroughItsWindows)
{
    std::optional<XWin> w = start();
    ASSERT_TRUE(w) << "no main window of 1440 × 900";
    const Rect& win = w->rect;
    const Picture first = grab(win);
    keep(first, "wine-main-window");
    // The three tab labels, lit on the dark bar.
    EXPECT_GT(lit(first, Rect{win.left + 20, win.top + 15, 280, 35}), 300) << "the tabs are drawn";
    found("main window", "shown at 1440 × 900 with its three tabs (wine-main-window.png)");

    // The tray icon, docked in the X tray as explorer.exe's.
    std::optional<XWin> icon = wait_window("explorer.exe", tray_icon, 20);
    ASSERT_TRUE(icon) << "no tray icon";
    EXPECT_GT(lit(grab(icon->rect), icon->rect), 40) << "the icon is drawn";
    ASSERT_TRUE(click(icon->rect.left + icon->rect.width / 2, icon->rect.top + icon->rect.height / 2, "3"));
    auto menu = [](const Rect& r) { return r.width >= 80 && r.width <= 500 && r.height >= 40 && r.height <= 500; };
    std::optional<XWin> opened = wait_window("orvane.exe", menu, 10);
    EXPECT_TRUE(opened) << "the tray icon's menu";
    if (opened) {
        keep(grab(opened->rect), "wine-tray-menu");
        test::xdotool({"key", "Escape"});
        EXPECT_TRUE(gone("orvane.exe", menu, 10));
    }
    found("tray icon", std::string("docked in the X tray; its menu ") + (opened ? "opens (wine-tray-menu.png)" : "did not open"));

    // First start: the region card opens the picker.
    ASSERT_TRUE(click(win.left + 300, win.top + 160));
    std::optional<XWin> pick = wait_window("orvane.exe", picker, 15);
    ASSERT_TRUE(pick) << "no region picker";
    const Rect& p = pick->rect;
    const Rect region{p.left + p.width - 620, p.top + p.height - 320, 420, 300};
    ASSERT_TRUE(test::xdotool({"mousemove", std::to_string(region.left), std::to_string(region.top), "sleep", "0.3", "mousedown",
                               "1", "sleep", "0.2", "mousemove", std::to_string(region.left + 200), std::to_string(region.top + 150),
                               "sleep", "0.2", "mousemove", std::to_string(region.left + region.width),
                               std::to_string(region.top + region.height), "sleep", "0.3", "mouseup", "1"}));
    ASSERT_TRUE(gone("orvane.exe", picker, 10)) << "the picker stays";
    ASSERT_TRUE(wait_window("orvane.exe", main_window, 10)) << "the main window comes back";
    sleep_seconds(1);
    keep(grab(win), "wine-region-picked");
    found("region picker", "dragged " + describe(region) + " on a picker of " + describe(p));

    // Known colours in the region: a yellow block at its corner, the rest blue, later its lower
    // part green. Nothing else may reach the recording.
    constexpr std::uint32_t kYellow = 0xffcc00, kBlue = 0x2266aa, kGreen = 0x33cc66;
    test::PaintedWindow painted(Rect{region.left - 10, region.top - 10, region.width + 20, region.height + 20}, kBlue);
    painted.fill(Rect{10, 10, 20, 20}, kYellow);

    const Picture before = grab(win);
    const Rect status{win.left, win.top + win.height - 24, 900, 24};
    const int status_before = lit(before, status);
    const auto rec = centre_of(before, Rect{win.left + 1100, win.top + 700, 330, 190}, kRec, 500);
    ASSERT_TRUE(rec) << "no red record button: the program did not find the stand-in ffmpeg.exe";
    ASSERT_TRUE(click(rec->first, rec->second));
    // The pointer leaves the main window, away from the region.
    test::xdotool({"mousemove", "100", "1050"});

    std::optional<XWin> bar = wait_window("orvane.exe", minibar, 20);
    if (!bar)
        keep(grab(Rect{0, 0, 3840, 1080}), "wine-failed-no-minibar");
    ASSERT_TRUE(bar) << "no mini bar (wine-failed-no-minibar.png)";
    EXPECT_TRUE(gone("orvane.exe", main_window, 10)) << "the main window goes away while recording";
    const Rect& b = bar->rect;
    // Wine keeps no window out of a capture: the bar is placed off the recorded area.
    EXPECT_FALSE(overlap(b, region)) << describe(b) << " over " << describe(region);
    EXPECT_TRUE(wait_window("explorer.exe", tray_icon, 5)) << "the tray icon stays while recording";
    // The bar's time, size and buttons drawn.
    ASSERT_TRUE(stop_button(b)) << "the mini bar is not painted";
    const Picture bar_shot = grab(b);
    keep(bar_shot, "wine-minibar");
    EXPECT_GT(lit(bar_shot, Rect{b.left + 4, b.top + 4, b.width - 8, b.height - 8}), 200);
    found("mini bar", "shown, " + describe(b));
    found("capture exclusion", "refused by wine: the mini bar was placed outside the recorded area");

    // Once the first frames crossed the pipe, the lower part turns green.
    const std::size_t frame_bytes = region.frame_bytes();
    auto raw_frames = [&]() -> std::size_t {
        const auto raws = app.files_ending(".video.tmp.mp4.raw");
        std::error_code ec;
        return raws.size() == 1 ? fs::file_size(raws[0], ec) / frame_bytes : 0;
    };
    for (const double end = mono_now() + 20; raw_frames() < 3 && mono_now() < end;)
        sleep_seconds(0.05);
    ASSERT_GE(raw_frames(), 3u) << "no frames reached the stand-in";
    painted.fill(Rect{0, 50, region.width + 20, region.height - 30}, kGreen);
    const std::size_t at_change = raw_frames();
    for (const double end = mono_now() + 20; raw_frames() < at_change + 45 && mono_now() < end;)
        sleep_seconds(0.05);

    const auto stop = stop_button(b);
    ASSERT_TRUE(stop) << "no red stop button on the mini bar";
    ASSERT_TRUE(click(stop->first, stop->second));
    ASSERT_TRUE(gone("orvane.exe", minibar, 20)) << "the recording goes on";
    ASSERT_TRUE(wait_window("orvane.exe", main_window, 30)) << "the main window comes back with the result";
    sleep_seconds(1.5);
    const Picture after = grab(win);
    keep(after, "wine-after-recording");
    // The stand-in refuses the merge that follows; the program says so in its status line.
    EXPECT_GT(lit(after, status), status_before + 300) << "no message in the status line";
    EXPECT_LT(status_before, 50) << "the status line was empty before";
    found("stop on the mini bar", "ended the recording; the merge the stand-in refuses is told in the status line "
                                  "(wine-after-recording.png)");

    const auto raws = app.files_ending(".video.tmp.mp4.raw");
    ASSERT_EQ(raws.size(), 1u);
    const std::string args = test::read_file(raws[0].string().substr(0, raws[0].string().size() - 4) + ".args");
    EXPECT_NE(args.find("rawvideo\n-pix_fmt\nbgra\n-s\n420x300\n-r\n30\n-i\n-\n"), std::string::npos) << args;
    const std::string bytes = test::read_file(raws[0].string());
    ASSERT_EQ(bytes.size() % frame_bytes, 0u);
    const std::size_t frames = bytes.size() / frame_bytes;
    ASSERT_GE(frames, at_change + 30);
    // Every pixel of every frame is one of the window's colours: the yellow corner exactly where
    // the region begins, blue above the line that turned green once, and never back.
    long long turned = -1;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto* frame = reinterpret_cast<const std::uint8_t*>(bytes.data()) + f * frame_bytes;
        const Bgra lower = test::pixel_at(frame, region.width, 200, 200);
        if (turned < 0 && near(lower, kGreen, 0))
            turned = static_cast<long long>(f);
        for (int y = 0; y < region.height; ++y) {
            for (int x = 0; x < region.width; ++x) {
                const Bgra c = test::pixel_at(frame, region.width, x, y);
                std::uint32_t want = kBlue;
                if (x < 20 && y < 20)
                    want = kYellow;
                else if (y >= 40 && turned >= 0)
                    want = kGreen;
                else if (y >= 40 && near(c, kGreen, 0))
                    want = kGreen;  // a frame taken while the fill went down the window
                ASSERT_TRUE(near(c, want, 0)) << "frame " << f << " of " << frames << " at " << x << "," << y << ": " << c;
            }
        }
    }
    EXPECT_GE(turned, 1) << "the first frames show the window before it changed";
    found("recording", std::to_string(frames) + " frames of 420 × 300 BGRA reached the stand-in through the pipe, "
                                                "every pixel the window's");
}

// What wine refuses is said by the program, and what it says holds: its keys work only in its
// own windows; the system sound has no loopback device and stays off, with the reason beside it.
TEST_F(WineAppTest, SaysWhatWineRefuses)
{
    std::optional<XWin> w = start();
    ASSERT_TRUE(w) << "no main window of 1440 × 900";
    const Rect& win = w->rect;
    // The hint under the record button names the key and where it works.
    keep(grab(Rect{win.left + 1100, win.top + 810, 340, 90}), "wine-key-hint");

    // Pressed while another program has the focus: nothing starts.
    {
        test::ManagedWindow other("다른 프로그램", Rect{2200, 200, 400, 300}, 0x445566);
        sleep_seconds(1);
        ASSERT_TRUE(test::xdotool({"windowactivate", "--sync", std::to_string(other.id())}));
        for (int i = 0; i < 5; ++i) {
            test::xdotool({"key", "--clearmodifiers", "ctrl+alt+r"});
            sleep_seconds(0.3);
        }
        EXPECT_FALSE(wait_window("orvane.exe", minibar, 5)) << "the key reached the program from another window";
        EXPECT_TRUE(app.files_ending(".journal").empty());
    }
    // Pressed in its window: the recording starts, as the hint says.
    ASSERT_TRUE(test::xdotool({"windowactivate", "--sync", std::to_string(w->id)}));
    sleep_seconds(0.5);
    test::xdotool({"key", "--clearmodifiers", "ctrl+alt+r"});
    std::optional<XWin> bar = wait_window("orvane.exe", minibar, 20);
    ASSERT_TRUE(bar) << "the key did not start a recording from the program's own window";
    found("hotkeys", "refused by wine from other programs; they work in the program's windows, and the hint says "
                     "\"· 이 창 안에서만\" (wine-key-hint.png)");
    const auto stop = stop_button(bar->rect);
    ASSERT_TRUE(stop);
    ASSERT_TRUE(click(stop->first, stop->second));
    ASSERT_TRUE(gone("orvane.exe", minibar, 20));
    ASSERT_TRUE(wait_window("orvane.exe", main_window, 30));
    sleep_seconds(1);

    // The system sound's switch: pressed, it stays off; held under the pointer, the reason shows.
    const Rect toggle{win.left + 1345, win.top + 255, 60, 26};
    const Picture off = grab(toggle);
    ASSERT_TRUE(click(toggle.left + 30, toggle.top + 13));
    sleep_seconds(0.7);
    EXPECT_EQ(grab(toggle).px, off.px) << "the switch turned on without a loopback device";
    auto tip = [](const Rect& r) { return r.height >= 16 && r.height <= 120 && r.width >= 200 && r.width < 1400; };
    test::xdotool({"mousemove", std::to_string(toggle.left + 20), std::to_string(toggle.top + 10)});
    std::optional<XWin> shown = wait_window("orvane.exe", tip, 10);
    EXPECT_TRUE(shown) << "no tooltip on the switch";
    if (shown) {
        keep(grab(Rect{shown->rect.left - 20, shown->rect.top - 20, shown->rect.width + 40, shown->rect.height + 40}),
             "wine-loopback-tooltip");
    }
    found("system sound (loopback)", std::string("no loopback device under wine: the switch stays off, ") +
                                         (shown ? "its tooltip says why (wine-loopback-tooltip.png)" : "no tooltip"));
    EXPECT_TRUE(app.running()) << "the program ended";
}
