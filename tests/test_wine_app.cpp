// The Windows program whole, installed by its installer (Orvane-setup.exe, as scripts/win-app.sh
// makes it) into a fresh wine prefix and started as a double-click starts it, under wine on the
// test X server, pressed through its real windows with xdotool: it installs for the user and
// uninstalls what it put, records a dragged rectangle with the microphone and the PC's sound
// into an MP4 through its ffmpeg.exe, keeps the PC's sound in step with the picture, takes
// screenshots in each format, refuses every start where ffmpeg is missing, and says in its own
// words what wine refuses. The test command runs it (ORVANE_WIN_SETUP names the installer);
// each finding goes into a table printed at the end.
#include <xcb/xcb.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/screen.h"
#include "sound.h"
#include "support.h"
#include "toneplayer.h"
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

// Columns a terminal gives a UTF-8 text: Hangul takes two.
std::size_t columns(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xc0) != 0x80 ? (c >= 0xea && c <= 0xed ? 2 : 1) : 0;
    return n;
}

class PrintTable : public ::testing::Environment {
public:
    void TearDown() override
    {
        std::size_t width = 0;
        for (const auto& [what, how] : table())
            width = std::max(width, columns(what));
        std::cout << "\nThe Windows program under wine:\n";
        for (const auto& [what, how] : table())
            std::cout << "  " << what << std::string(width - columns(what), ' ') << "  " << how << "\n";
        std::cout << std::flush;
    }
};
[[maybe_unused]] ::testing::Environment* const kTable = ::testing::AddGlobalTestEnvironment(new PrintTable);

constexpr std::uint32_t kRec = 0xff4b43;  // the record and stop buttons

const std::string kShots = std::string(ORVANE_TEST_OUTPUT) + "/screenshots";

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

// A rectangle dragged on the region picker, corner to corner.
void drag(const Rect& r)
{
    ASSERT_TRUE(test::xdotool({"mousemove", std::to_string(r.left), std::to_string(r.top), "sleep", "0.3", "mousedown", "1",
                               "sleep", "0.2", "mousemove", std::to_string(r.left + r.width / 2), std::to_string(r.top + r.height / 2),
                               "sleep", "0.2", "mousemove", std::to_string(r.left + r.width), std::to_string(r.top + r.height),
                               "sleep", "0.3", "mouseup", "1"}));
}

// The mini bar's buttons from left to right: along its middle, the stretches wider than any
// letter that are not the bar's own colour.
std::vector<Rect> bar_buttons(const Picture& bar)
{
    std::vector<Rect> out;
    const int y = bar.rect.top + bar.rect.height / 2;
    const Bgra panel = bar.at(bar.rect.left + 4, y);
    auto is_panel = [&](Bgra c) { return std::abs(c.r - panel.r) + std::abs(c.g - panel.g) + std::abs(c.b - panel.b) <= 6; };
    int from = -1;
    for (int x = bar.rect.left + 2; x < bar.rect.left + bar.rect.width - 2; ++x) {
        const bool inside = !is_panel(bar.at(x, y));
        if (inside && from < 0)
            from = x;
        if ((!inside || x == bar.rect.left + bar.rect.width - 3) && from >= 0) {
            if (x - from >= 24)
                out.push_back(Rect{from, bar.rect.top, x - from, bar.rect.height});
            from = -1;
        }
    }
    return out;
}

constexpr std::uint32_t kYellow = 0xffcc00, kBlue = 0x2266aa, kGreen = 0x33cc66;

// A schedule time that comes soon: the first whole minute at least 40 s away, by this machine's
// clock, which the wine program shares.
struct SoonTime {
    std::string text;  // "HH:mm"
    std::time_t when;
    double seconds_left() const { return std::difftime(when, std::time(nullptr)); }
};
SoonTime in_a_minute()
{
    std::time_t t = std::time(nullptr) + 40 + 59;
    std::tm local{};
    localtime_r(&t, &local);
    local.tm_sec = 0;
    t = std::mktime(&local);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return {text, t};
}

// orvane.exe installed into a prefix and home of its own (a user's first start), optionally with
// a settings file of its own. Ended with the prefix's wine server.
class WineApp {
public:
    WineApp()
    {
        const char* setup = std::getenv("ORVANE_WIN_SETUP");
        setup_ = setup ? setup : "";
        if (const char* h = std::getenv("HOME"))
            saved_home_ = h;
        // Wine links the prefix's user folders (Videos among them) into the home folder.
        setenv("HOME", home_.path().c_str(), 1);
        test::set_wine_env();
        setenv("WINEPREFIX", prefix_.path().c_str(), 1);
    }
    ~WineApp()
    {
        run_process({"/usr/bin/wineserver", "-k"}, 30);
        child_.reset();
        saved_home_.empty() ? unsetenv("HOME") : setenv("HOME", saved_home_.c_str(), 1);
    }

    // Makes the prefix, as a user's wine has it before anything is installed, and runs the
    // installer as a silent install does (`/S`). The program is then the installed one.
    void install()
    {
        if (!booted_) {
            // A program started while wine still makes the prefix sees fewer fonts.
            const RunOutput boot = run_process({"/usr/bin/wine", "wineboot", "-i"}, 180);
            EXPECT_EQ(boot.code, 0) << boot.err;
            run_process({"/usr/bin/wineserver", "-w"}, 60);
            booted_ = true;
        }
        // The installer's exit code says nothing under wine (a stub that cannot run exits 0 too):
        // what it installed is what counts.
        run_process({"/usr/bin/wine", setup_, "/S"}, 180);
        run_process({"/usr/bin/wineserver", "-w"}, 60);
        exe_ = (installed() / "orvane.exe").string();
    }

    // Runs the installed uninstaller silently and waits for it (it hands over to a copy of itself).
    void uninstall()
    {
        run_process({"/usr/bin/wine", (installed() / "uninstall.exe").string(), "/S"}, 180);
        run_process({"/usr/bin/wineserver", "-w"}, 60);
    }

    // The wine user's own folder (C:\users\NAME).
    fs::path user_dir() const
    {
        std::error_code ec;
        for (const auto& user : fs::directory_iterator(prefix_.path() + "/drive_c/users", ec))
            if (user.path().filename() != "Public")
                return user.path();
        return {};
    }
    // Where a per-user install lands: %LOCALAPPDATA%\Programs\Orvane.
    fs::path installed() const { return user_dir() / "AppData/Local/Programs/Orvane"; }
    // The user's registry as wine keeps it, written out.
    std::string user_registry() const
    {
        run_process({"/usr/bin/wineserver", "-w"}, 60);
        return test::read_file(prefix_.path() + "/user.reg");
    }

    // The program's folder without its ffmpeg.exe, as a user who deleted it has it; wine's PATH
    // has none either.
    void without_ffmpeg()
    {
        install();
        const fs::path copy = home_.path() + "/Downloads/Orvane";
        fs::create_directories(copy);
        fs::copy(installed(), copy, fs::copy_options::recursive);
        fs::remove(copy / "ffmpeg.exe");
        exe_ = (copy / "orvane.exe").string();
    }

    // Starts the program with the settings file given, as a double-click does: no arguments.
    // Installs it first where it is not yet. Waits for its main window.
    std::optional<XWin> start(const std::string& settings = {})
    {
        if (exe_.empty())
            install();
        EXPECT_TRUE(fs::exists(exe_)) << "not installed: " << exe_;
        if (!settings.empty()) {
            const fs::path dir = user_dir() / "AppData/Roaming/Orvane";
            fs::create_directories(dir);
            EXPECT_TRUE(write_file((dir / "settings.json").string(), settings));
        }
        std::string error;
        child_ = test::spawn_child({"/usr/bin/wine", exe_}, SpawnOptions{}, &error);
        EXPECT_TRUE(child_) << error;
        if (!child_)
            return std::nullopt;
        std::optional<XWin> w = wait_window("orvane.exe", main_window, 120);
        if (w)
            sleep_seconds(2);  // painted
        return w;
    }

    bool running() { return child_ && !child_->wait(0); }

    // The files of its recordings and screenshots, wherever in the home folder the program put them.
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

    const std::string& setup() const { return setup_; }

private:
    test::TempDir home_, prefix_;
    std::string setup_, exe_, saved_home_;
    bool booted_ = false;
    std::unique_ptr<ChildProcess> child_;
};

class WineAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY();
        ASSERT_FALSE(app.setup().empty()) << "ORVANE_WIN_SETUP names no installer (the test command sets it)";
        ASSERT_TRUE(fs::exists(app.setup())) << app.setup();
    }

    // Starts the program and moves its window onto the left monitor, out of the way of what the
    // tests record on the right one.
    std::optional<XWin> start(const std::string& settings = {})
    {
        std::optional<XWin> w = app.start(settings);
        if (!w)
            return w;
        test::xdotool({"windowmove", std::to_string(w->id), "0", "90"});
        return wait_window("orvane.exe", [](const Rect& r) { return main_window(r) && r.left < 200; }, 10);
    }

    // Recorded through the record button; a marker dropped and the recording stopped on the
    // mini bar, the lower part of the window turned green meanwhile: the one MP4 made.
    void record_region(const Rect& win, const Rect& region, test::PaintedWindow& painted, const XWin& icon, fs::path& mp4)
    {
        const Picture before = grab(win);
        const auto rec = centre_of(before, Rect{win.left + 1100, win.top + 700, 330, 190}, kRec, 500);
        ASSERT_TRUE(rec) << "no red record button: the program did not find its ffmpeg.exe";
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
        if (!stop_button(b))
            keep(grab(Rect{0, 0, 3840, 1080}), "wine-failed-minibar");
        ASSERT_TRUE(stop_button(b)) << "the mini bar is not painted (wine-failed-minibar.png) at " << describe(b);
        const Picture bar_shot = grab(b);
        keep(bar_shot, "wine-minibar");
        found("capture exclusion", "refused by wine: the mini bar was placed outside the recorded area");

        // The work video grows while it records; then the lower part turns green, and a marker.
        auto work_bytes = [&]() -> std::uintmax_t {
            const auto works = app.files_ending(".video.tmp.mp4");
            std::error_code ec;
            return works.size() == 1 ? fs::file_size(works[0], ec) : 0;
        };
        for (const double end = mono_now() + 30; work_bytes() == 0 && mono_now() < end;)
            sleep_seconds(0.1);
        ASSERT_GT(work_bytes(), 0u) << "ffmpeg.exe wrote no work video";
        sleep_seconds(2);
        painted.fill(Rect{0, 100, region.width + 20, region.height - 80}, kGreen);
        const std::vector<Rect> buttons = bar_buttons(grab(b));
        ASSERT_GE(buttons.size(), 6u) << "pause, marker, ink, screenshot, stop, window";
        ASSERT_TRUE(click(buttons[1].left + buttons[1].width / 2, buttons[1].top + buttons[1].height / 2)) << "the marker";
        sleep_seconds(3);

        const auto stop = stop_button(b);
        ASSERT_TRUE(stop) << "no red stop button on the mini bar";
        ASSERT_TRUE(click(stop->first, stop->second));
        ASSERT_TRUE(gone("orvane.exe", minibar, 20)) << "the recording goes on";
        std::vector<fs::path> made;
        for (const double end = mono_now() + 60; made.empty() && mono_now() < end; sleep_seconds(0.3))
            for (const fs::path& f : app.files_ending(".mp4"))
                if (!f.filename().string().starts_with("wk_"))
                    made.push_back(f);
        // Saved while the window was away: the tray tells of it, and its icon brings the window back.
        ASSERT_TRUE(click(icon.rect.left + icon.rect.width / 2, icon.rect.top + icon.rect.height / 2));
        ASSERT_TRUE(wait_window("orvane.exe", main_window, 30)) << "the tray icon brings the main window back";
        sleep_seconds(1.5);
        keep(grab(win), "wine-after-recording");
        ASSERT_EQ(made.size(), 1u) << "one MP4 (wine-after-recording.png)";
        mp4 = made[0];
    }

    // Screenshots of the same region in each format, from the screenshot page.
    void take_screenshots(const Rect& win, const Rect& region, test::PaintedWindow& painted)
    {
        const std::size_t frame_bytes = region.frame_bytes();
        ASSERT_TRUE(click(win.left + 244, win.top + 32)) << "the screenshot tab";
        sleep_seconds(1);
        keep(grab(win), "wine-shot-page");
        ASSERT_TRUE(click(win.left + 195, win.top + 270)) << "its region card";
        // The picker freezes the screen first: a copy of both monitors that takes wine some seconds.
        if (wait_window("orvane.exe", picker, 20)) {
            // The painted window lies over every managed one, the picker too: away while dragging.
            sleep_seconds(1);
            test::xdotool({"windowunmap", "--sync", std::to_string(painted.id())});
            drag(region);
            test::xdotool({"windowmap", "--sync", std::to_string(painted.id())});
            painted.fill(Rect{0, 0, region.width + 20, region.height + 20}, kBlue);
            painted.fill(Rect{10, 10, 40, 40}, kYellow);
            painted.fill(Rect{0, 100, region.width + 20, region.height - 80}, kGreen);
            if (!gone("orvane.exe", picker, 10))
                keep(grab(Rect{0, 0, 3840, 1080}), "wine-failed-shot-picker");
            ASSERT_TRUE(gone("orvane.exe", picker, 10)) << "wine-failed-shot-picker.png";
            ASSERT_TRUE(wait_window("orvane.exe", main_window, 10));
            sleep_seconds(1);
        }
        const struct {
            const char* ext;
            int x;
            int tolerance;
        } formats[] = {{"png", 117, 0}, {"jpg", 191, 24}, {"webp", 266, 24}};
        std::string shots;
        for (const auto& f : formats) {
            SCOPED_TRACE(f.ext);
            ASSERT_TRUE(click(win.left + f.x, win.top + 363)) << "the format chip";
            sleep_seconds(0.5);
            ASSERT_TRUE(click(win.left + 87, win.top + 554)) << "찍기";
            std::vector<fs::path> saved;
            for (const double end = mono_now() + 15; saved.empty() && mono_now() < end; sleep_seconds(0.3))
                saved = app.files_ending(std::string(".") + f.ext);
            if (saved.size() != 1)
                keep(grab(Rect{0, 0, 3840, 1080}), std::string("wine-failed-shot-") + f.ext);
            std::string names;
            for (const fs::path& one : saved)
                names += " " + one.filename().string();
            ASSERT_EQ(saved.size(), 1u) << names << " (wine-failed-shot-" << f.ext << ".png)";
            sleep_seconds(0.5);
            const RunOutput px = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", saved[0].string(), "-f", "rawvideo", "-pix_fmt",
                                              "bgra", "-"},
                                             30);
            ASSERT_EQ(px.code, 0) << px.err;
            ASSERT_EQ(px.out.size(), frame_bytes) << "420 × 300";
            const auto* frame = reinterpret_cast<const std::uint8_t*>(px.out.data());
            auto at = [&](int x, int y) { return test::pixel_at(frame, region.width, x, y); };
            EXPECT_TRUE(near(at(20, 20), kYellow, f.tolerance)) << at(20, 20);
            EXPECT_TRUE(near(at(200, 40), kBlue, f.tolerance)) << at(200, 40);
            EXPECT_TRUE(near(at(200, 250), kGreen, f.tolerance)) << at(200, 250);
            shots += (shots.empty() ? "" : ", ") + saved[0].filename().string();
        }
        found("screenshots", shots + ": 420 × 300, the window's pixels");
    }

    WineApp app;
};

}  // namespace

// The part of wine's registry file under one key, up to the next.
std::string registry_key(const std::string& reg, const std::string& key)
{
    const std::string head = "[" + key + "]";
    const auto at = reg.find(head);
    if (at == std::string::npos)
        return {};
    const auto end = reg.find("\n[", at + head.size());
    return reg.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Installed as a silent install does it, for the user alone: the program folder with its
// ffmpeg.exe, translations and licences, a Start-menu entry, the uninstaller and its
// Apps-and-features entry. Installed again over itself it keeps what the user made; uninstalled,
// it takes what it put and leaves the user's settings, recordings and own files.
TEST_F(WineAppTest, InstallsForTheUserAndUninstallsWhatItPut)
{
    app.install();
    const fs::path dir = app.installed();
    const char* const files[] = {"orvane.exe", "ffmpeg.exe", "uninstall.exe", "translations/qtbase_ko.qm",
                                 "ffmpeg-licence/SOURCES.txt", "licence/qt6-base-copyright", "licence/portaudio-copyright"};
    for (const char* f : files)
        EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
    const fs::path link = app.user_dir() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Orvane.lnk";
    EXPECT_TRUE(fs::is_regular_file(link)) << link;
    const std::string key = R"(Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvane)";
    const std::string entry = registry_key(app.user_registry(), key);
    ASSERT_FALSE(entry.empty()) << "no uninstall entry under HKCU";
    for (const char* value : {R"("DisplayName"="Orvane")", R"(Programs\\Orvane\\uninstall.exe\"")", R"("DisplayIcon"=)",
                              R"("InstallLocation"=)", R"("DisplayVersion"=")", R"("EstimatedSize"=dword:)"})
        EXPECT_NE(entry.find(value), std::string::npos) << value << " in\n" << entry;
    found("installer", "Orvane-setup.exe /S: orvane.exe, ffmpeg.exe, the translations and the licences in "
                       "%LOCALAPPDATA%\\Programs\\Orvane, Orvane.lnk in the Start menu, the uninstall entry under HKCU");

    // What the user made with it, and a file of their own in the program's folder.
    const fs::path settings = app.user_dir() / "AppData/Roaming/Orvane/settings.json";
    const fs::path recording = app.user_dir() / "Videos/Orvane/회의.mp4";
    const fs::path own = dir / "메모.txt";
    for (const fs::path& f : {settings, recording, own}) {
        fs::create_directories(f.parent_path());
        ASSERT_TRUE(write_file(f.string(), f.filename().string() + " of the user"));
    }
    auto kept = [&](const char* when) {
        for (const fs::path& f : {settings, recording, own})
            EXPECT_EQ(test::read_file(f.string()), f.filename().string() + " of the user") << when << ": " << f;
    };

    // Over itself, as an upgrade installs.
    app.install();
    for (const char* f : files)
        EXPECT_TRUE(fs::is_regular_file(dir / f)) << "after installing again: " << f;
    kept("installed again");
    EXPECT_FALSE(registry_key(app.user_registry(), key).empty());

    app.uninstall();
    for (const char* f : files)
        EXPECT_FALSE(fs::exists(dir / f)) << "after uninstalling: " << f;
    EXPECT_FALSE(fs::exists(dir / "translations"));
    EXPECT_FALSE(fs::exists(link));
    EXPECT_TRUE(registry_key(app.user_registry(), key).empty()) << "the uninstall entry stays";
    kept("uninstalled");
    found("uninstaller", "took the program's files, the Start-menu entry and the uninstall entry; left the settings, a "
                         "recording and the user's own file in the program's folder (and so the folder)");
}

namespace {

// The tray icon, docked in the X tray as explorer.exe's, whose menu opens and closes.
std::optional<XWin> check_tray_icon()
{
    std::optional<XWin> icon = wait_window("explorer.exe", tray_icon, 20);
    EXPECT_TRUE(icon) << "no tray icon";
    if (!icon)
        return icon;
    EXPECT_GT(lit(grab(icon->rect), icon->rect), 40) << "the icon is drawn";
    EXPECT_TRUE(click(icon->rect.left + icon->rect.width / 2, icon->rect.top + icon->rect.height / 2, "3"));
    auto menu = [](const Rect& r) { return r.width >= 80 && r.width <= 500 && r.height >= 40 && r.height <= 500; };
    std::optional<XWin> opened = wait_window("orvane.exe", menu, 10);
    EXPECT_TRUE(opened) << "the tray icon's menu";
    if (opened) {
        keep(grab(opened->rect), "wine-tray-menu");
        test::xdotool({"key", "Escape"});
        EXPECT_TRUE(gone("orvane.exe", menu, 10));
    }
    found("tray icon", std::string("docked in the X tray; its menu ") + (opened ? "opens (wine-tray-menu.png)" : "did not open"));
    return icon;
}

// The region card opens the picker, and a rectangle dragged on it is the region.
std::optional<Rect> pick_region(const Rect& win)
{
    if (!click(win.left + 300, win.top + 160)) {
        ADD_FAILURE() << "the region card";
        return std::nullopt;
    }
    std::optional<XWin> pick = wait_window("orvane.exe", picker, 15);
    EXPECT_TRUE(pick) << "no region picker";
    if (!pick)
        return std::nullopt;
    const Rect& p = pick->rect;
    const Rect region{p.left + p.width - 620, p.top + p.height - 320, 420, 300};
    drag(region);
    if (!gone("orvane.exe", picker, 10) || !wait_window("orvane.exe", main_window, 10)) {
        ADD_FAILURE() << "the picker stays, or the main window does not come back";
        return std::nullopt;
    }
    sleep_seconds(1);
    keep(grab(win), "wine-region-picked");
    found("region picker", "dragged " + describe(region) + " on a picker of " + describe(p));
    return region;
}

// Streams' lengths by codec (H.264 and AAC of one length, within two frames) and the number of
// chapters: one for the start and one for the marker.
std::map<std::string, double> check_streams(const std::string& mp4)
{
    const RunOutput probe = run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                         "stream=codec_name,duration:chapter=start_time", "-of", "csv=p=0", mp4},
                                        30);
    EXPECT_EQ(probe.code, 0) << probe.err;
    std::istringstream lines(probe.out);
    std::map<std::string, double> length;
    int chapters = 0;
    for (std::string line; std::getline(lines, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos) {
            chapters += !line.empty();
            continue;
        }
        length[line.substr(0, comma)] = std::atof(line.c_str() + comma + 1);
    }
    EXPECT_TRUE(length.count("h264") && length.count("aac")) << probe.out;
    EXPECT_NEAR(length["h264"], length["aac"], 2.0 / 30) << probe.out;
    EXPECT_GT(length["h264"], 4.0) << probe.out;
    EXPECT_EQ(chapters, 2) << "시작 and the marker: " << probe.out;
    return length;
}

// Every frame holds the window's colours, within what 4:2:0 leaves of them: yellow at the
// corner, blue above, the lower part blue until it turns green, and never back. The number of
// frames.
std::size_t check_frames(const std::string& mp4, const Rect& region, double length)
{
    const RunOutput decoded = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", mp4, "-f", "rawvideo", "-pix_fmt", "bgra", "-"}, 60);
    EXPECT_EQ(decoded.code, 0) << decoded.err;
    const std::size_t frame_bytes = region.frame_bytes();
    EXPECT_EQ(decoded.out.size() % frame_bytes, 0u) << "frames of 420 × 300";
    const std::size_t frames = decoded.out.size() / frame_bytes;
    EXPECT_NEAR(static_cast<double>(frames), length * 30, 2);
    long long turned = -1;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto* frame = reinterpret_cast<const std::uint8_t*>(decoded.out.data()) + f * frame_bytes;
        auto at = [&](int x, int y) { return test::pixel_at(frame, region.width, x, y); };
        const bool green = near(at(200, 250), kGreen, 24);
        if (turned < 0 && green)
            turned = static_cast<long long>(f);
        const bool right = near(at(20, 20), kYellow, 24) && near(at(200, 40), kBlue, 24) &&
                           (green || (turned < 0 && near(at(200, 250), kBlue, 24)));
        EXPECT_TRUE(right) << "frame " << f << ": " << at(20, 20) << " " << at(200, 40) << " " << at(200, 250);
        if (!right)
            break;
    }
    EXPECT_GE(turned, 30) << "the first second shows the window before it changed";
    return frames;
}

// The microphone's 440 Hz and the PC's 1 kHz, and not what a wrong rate or a silent track would
// give: their levels.
std::pair<double, double> check_sound(const std::string& mp4)
{
    const RunOutput sound = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", mp4, "-ss", "1", "-t", "2", "-f", "s16le",
                                         "-ac", "1", "-ar", "48000", "-"},
                                        60);
    EXPECT_EQ(sound.code, 0) << sound.err;
    std::vector<std::int16_t> samples(sound.out.size() / 2);
    std::memcpy(samples.data(), sound.out.data(), samples.size() * 2);
    const double at_tone = test::tone_level(samples, 1, 0, 48000, 440);
    const double at_played = test::tone_level(samples, 1, 0, 48000, 1000);
    EXPECT_GT(at_tone, 0.05) << "the microphone's tone is in the sound";
    EXPECT_GT(at_played, 0.05) << "the PC's tone is in the sound";
    for (double other : {220.0, 480.0, 660.0, 880.0, 1200.0})
        EXPECT_LT(test::tone_level(samples, 1, 0, 48000, other), std::min(at_tone, at_played) / 5) << other << " Hz";
    return {at_tone, at_played};
}

}  // namespace

// Started as a user starts it; a rectangle dragged on the region picker and recorded through the
// record button with the microphone and the PC's sound on, a marker dropped and the recording stopped on the mini
// bar, becomes an MP4 made by the shipped ffmpeg.exe: the window's colours, the tone, the marker
// as a chapter, the note in its name. Then screenshots of the region in each format.
TEST_F(WineAppTest, RecordsADraggedRectangleWithTheMicrophoneAndThePCsSoundIntoAnMp4)
{
    std::optional<XWin> w = start(R"({"note": "주간 회의"})");
    ASSERT_TRUE(w) << "no main window of 1440 × 900";
    const Rect& win = w->rect;
    const Picture first = grab(win);
    keep(first, "wine-main-window");
    // The three tab labels, lit on the dark bar.
    EXPECT_GT(lit(first, Rect{win.left + 20, win.top + 15, 280, 35}), 300) << "the tabs are drawn";
    found("start without arguments", "shown at 1440 × 900 with its three tabs: the FreeType font engine taken by itself "
                                     "under wine (wine-main-window.png)");

    std::optional<XWin> icon = check_tray_icon();
    ASSERT_TRUE(icon);
    const std::optional<Rect> picked = pick_region(win);
    ASSERT_TRUE(picked);
    const Rect& region = *picked;

    // Known colours in the region: a yellow block at its corner, the rest blue, later its lower
    // part green. Nothing else may reach the recording.
    test::PaintedWindow painted(Rect{region.left - 10, region.top - 10, region.width + 20, region.height + 20}, kBlue);
    painted.fill(Rect{10, 10, 40, 40}, kYellow);
    // The microphone: the sound server's default source, through wine's own sound driver. The
    // PC's sound: what the default output plays, through the program's own WASAPI backend.
    test::Tone tone("mic_feed", 440, 120), played("rec_sink", 1000, 120);
    ASSERT_TRUE(tone.playing() && played.playing());

    fs::path made;
    record_region(win, region, painted, *icon, made);
    ASSERT_FALSE(HasFatalFailure());
    const std::string mp4 = made.string();
    EXPECT_NE(made.filename().string().find("주간 회의"), std::string::npos) << mp4;
    std::map<std::string, double> length = check_streams(mp4);
    ASSERT_TRUE(length.count("h264") && length.count("aac"));
    const std::size_t frames = check_frames(mp4, region, length["h264"]);
    const auto [at_tone, at_played] = check_sound(mp4);
    std::ostringstream row;
    row << frames << " frames of 420 × 300 in " << made.filename().string() << " (H.264 " << length["h264"] << " s, AAC "
        << length["aac"] << " s, the microphone's 440 Hz at " << at_tone << ", the PC's 1 kHz at " << at_played << "), chapters 시작 and the marker, every frame the window's colours";
    found("recording with ffmpeg.exe", row.str());

    take_screenshots(win, region, painted);
}

// Streams' lengths in a file, by codec.
std::map<std::string, double> stream_lengths(const std::string& path)
{
    const RunOutput probe = run_process({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,duration",
                                         "-of", "csv=p=0", path},
                                        30);
    std::map<std::string, double> length;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto comma = line.find(','); comma != std::string::npos)
            length[line.substr(0, comma)] = std::atof(line.c_str() + comma + 1);
    return length;
}

// The PC's sound alone, with nothing playing at first: its track as long as the picture, silent
// until a clap, and the clap heard where it is seen, within two frames.
TEST_F(WineAppTest, KeepsThePCsSoundInStepWithThePicture)
{
    const Rect region{2400, 300, 320, 240};
    test::PaintedWindow painted(Rect{region.left - 10, region.top - 10, region.width + 20, region.height + 20}, 0x000000);
    std::optional<XWin> w = start(R"({"source": "region", "region": [2400, 300, 320, 240], "mic_enabled": false,
                                      "system_enabled": true, "countdown": 0})");
    ASSERT_TRUE(w) << "no main window of 1440 × 900";
    const Rect& win = w->rect;
    const auto rec = centre_of(grab(win), Rect{win.left + 1100, win.top + 700, 330, 190}, kRec, 500);
    ASSERT_TRUE(rec) << "no red record button";
    ASSERT_TRUE(click(rec->first, rec->second));
    test::xdotool({"mousemove", "100", "1050"});
    std::optional<XWin> bar = wait_window("orvane.exe", minibar, 20);
    ASSERT_TRUE(bar) << "no mini bar";
    for (const double end = mono_now() + 30; app.files_ending(".video.tmp.mp4").empty() && mono_now() < end;)
        sleep_seconds(0.1);
    // Nothing plays for two seconds; then a player of silence, and the clap: white and a 1 kHz
    // tone from the moment the tone sounds in the output.
    sleep_seconds(2);
    {
        test::TonePlayer player("rec_sink", 1000);
        ASSERT_TRUE(player.ready());
        sleep_seconds(1.5);
        const double onset = player.start_tone();
        ASSERT_GT(onset, 0);
        sleep_seconds(onset - mono_now());
        painted.fill(Rect{0, 0, region.width + 20, region.height + 20}, 0xffffff);
        sleep_seconds(2);
    }
    const auto stop = stop_button(bar->rect);
    ASSERT_TRUE(stop);
    ASSERT_TRUE(click(stop->first, stop->second));
    ASSERT_TRUE(gone("orvane.exe", minibar, 20));
    std::vector<fs::path> made;
    for (const double end = mono_now() + 60; made.empty() && mono_now() < end; sleep_seconds(0.3))
        for (const fs::path& f : app.files_ending(".mp4"))
            if (!f.filename().string().starts_with("wk_"))
                made.push_back(f);
    ASSERT_EQ(made.size(), 1u);
    sleep_seconds(1);
    const std::string mp4 = made[0].string();

    std::map<std::string, double> length = stream_lengths(mp4);
    ASSERT_TRUE(length.count("h264") && length.count("aac")) << mp4;
    EXPECT_NEAR(length["aac"], length["h264"], 2.0 / 30) << "the PC's sound is as long as the picture";
    const double seen = test::first_white_frame(mp4), heard = test::sound_onset(mp4);
    ASSERT_GT(seen, 2.0);
    ASSERT_GT(heard, 0);
    EXPECT_NEAR(heard, seen, 2.0 / 30) << "white frame at " << seen << " s, tone at " << heard << " s";
    // Silent before the clap, the two seconds of nothing playing among it.
    const std::vector<std::int16_t> mono = test::decode_mono(mp4);
    int before = 0;
    for (std::size_t i = 0; i < mono.size() && static_cast<double>(i) / 48000 < seen - 0.2; ++i)
        before = std::max(before, std::abs(static_cast<int>(mono[i])));
    EXPECT_LT(before, 330) << "the sound before the clap";
    std::ostringstream row;
    row << "H.264 " << length["h264"] << " s, AAC " << length["aac"] << " s; the clap seen at " << seen << " s, heard at "
        << heard << " s";
    found("the PC's sound in step", row.str());
}

// With its ffmpeg.exe gone every way a recording starts is refused with the same message before
// anything changes: the record button (off), the key in its window, the tray's 시작 and the
// schedule. Between two of them a screenshot puts another text in the status line.
TEST_F(WineAppTest, RefusesEveryStartWithoutFfmpeg)
{
    app.without_ffmpeg();
    const SoonTime at = in_a_minute();
    std::optional<XWin> w = start(R"({"countdown": 0, "auto_start_at": ")" + at.text + R"("})");
    ASSERT_TRUE(w) << "no main window of 1440 × 900";
    const Rect& win = w->rect;
    const Rect status{win.left, win.top + win.height - 24, 900, 24};
    const Rect button{win.left + 1150, win.top + 720, 280, 100};
    const Picture first = grab(win);
    keep(first, "wine-no-ffmpeg");
    const Picture message = grab(status), off = grab(button);
    ASSERT_GT(lit(message, status), 300) << "the message in the status line (wine-no-ffmpeg.png)";
    EXPECT_FALSE(centre_of(off, button, kRec, 500)) << "the record button is not its red self: it is off";
    auto work_files = [&] { return app.files_ending(".journal").size() + app.files_ending(".tmp.mp4").size(); };
    // A screenshot from the screenshot tab's bottom button, then back: another text in the line.
    auto other_text = [&] {
        EXPECT_TRUE(click(win.left + 244, win.top + 32));
        sleep_seconds(0.7);
        const auto shoot = centre_of(grab(win), Rect{win.left + 1100, win.top + 700, 330, 190}, kRec, 500);
        EXPECT_TRUE(shoot) << "the screenshot tab's button is on";
        if (shoot) {
            EXPECT_TRUE(click(shoot->first, shoot->second));
        }
        sleep_seconds(1.5);
        EXPECT_TRUE(click(win.left + 70, win.top + 32));
        sleep_seconds(0.7);
        EXPECT_NE(grab(status).px, message.px) << "the screenshot's text";
    };
    auto refused = [&](const std::string& path, double seconds = 10) {
        SCOPED_TRACE(path);
        bool same = false;
        for (const double end = mono_now() + seconds; !same && mono_now() < end; sleep_seconds(0.3))
            same = grab(status).px == message.px;
        EXPECT_TRUE(same) << "the message again";
        EXPECT_EQ(grab(button).px, off.px) << "the button stays off";
        EXPECT_EQ(work_files(), 0u);
        EXPECT_FALSE(wait_window("orvane.exe", minibar, 0.5)) << "no recording";
        found("no ffmpeg: " + path, "refused with the message (pixels of the status line as at start), no work files, the button off");
    };

    ASSERT_TRUE(click(button.left + button.width / 2, button.top + button.height / 2));
    sleep_seconds(1);
    EXPECT_EQ(grab(status).px, message.px);
    EXPECT_EQ(work_files(), 0u);
    found("no ffmpeg: record button", "off; pressed, nothing happens and the message stays");

    other_text();
    ASSERT_TRUE(test::xdotool({"windowactivate", "--sync", std::to_string(w->id)}));
    test::xdotool({"key", "--clearmodifiers", "ctrl+alt+r"});
    refused("key in its window");

    other_text();
    std::optional<XWin> icon = wait_window("explorer.exe", tray_icon, 20);
    ASSERT_TRUE(icon);
    auto menu = [](const Rect& r) { return r.width >= 80 && r.width <= 500 && r.height >= 40 && r.height <= 500; };
    std::optional<XWin> opened;
    for (int i = 0; i < 3 && !opened; ++i) {
        ASSERT_TRUE(click(icon->rect.left + icon->rect.width / 2, icon->rect.top + icon->rect.height / 2, "3"));
        opened = wait_window("orvane.exe", menu, 5);
    }
    if (!opened)
        keep(grab(Rect{0, 0, 3840, 1080}), "wine-failed-tray-menu");
    ASSERT_TRUE(opened) << "the tray menu (wine-failed-tray-menu.png)";
    sleep_seconds(0.5);
    // 시작 is its first entry.
    ASSERT_TRUE(click(opened->rect.left + opened->rect.width / 2, opened->rect.top + 16));
    refused("tray 시작");

    other_text();
    refused("schedule at " + at.text, at.seconds_left() + 25);
}

namespace {

// The sound column's switches that are on, top to bottom.
std::vector<Rect> switches_on(const Rect& win)
{
    std::vector<Rect> found_on;
    const Picture now = grab(win);
    const int x = win.left + 1362;
    int from = -1;
    for (int y = win.top + 60; y < win.top + 700; ++y) {
        const Bgra c = now.at(x, y);
        const bool green = c.g > 150 && c.r < 120;
        if (green && from < 0)
            from = y;
        if (!green && from >= 0) {
            if (y - from >= 10)
                found_on.push_back(Rect{win.left + 1345, from - 2, 60, y - from + 4});
            from = -1;
        }
    }
    return found_on;
}

// The tooltip of `target`, rested on as a hand moves onto it, so that it sees the pointer
// arrive and rest; Qt shows tooltips in the active window only.
std::optional<XWin> hover_for_tooltip(const Rect& target, std::uint64_t window)
{
    auto tip = [](const Rect& r) { return r.height >= 16 && r.height <= 120 && r.width >= 200 && r.width < 1400; };
    test::xdotool({"windowactivate", "--sync", std::to_string(window)});
    const std::string y = std::to_string(target.top + target.height / 2);
    test::xdotool({"mousemove", std::to_string(target.left - 40), y, "sleep", "0.3", "mousemove",
                   std::to_string(target.left + 15), y, "sleep", "0.2", "mousemove", std::to_string(target.left + 20), y});
    return wait_window("orvane.exe", tip, 10);
}

}  // namespace

// What wine refuses is said by the program, and what it says holds: its keys work only in its
// own windows; the PC's sound goes another way, and its switch says which.
TEST_F(WineAppTest, SaysWhatWineRefuses)
{
    // The main window stays up while it records, so that its status line can be read.
    std::optional<XWin> w = start(R"({"minimize_on_start": false})");
    ASSERT_TRUE(w) << "no main window of 1440 × 900";
    const Rect& win = w->rect;
    // The hint under the record button names the key and where it works.
    keep(grab(Rect{win.left + 1100, win.top + 810, 340, 90}), "wine-key-hint");
    // The game card is off and says why.
    const Rect game{win.left + 768, win.top + 78, 175, 122};
    keep(grab(game), "wine-game-card");
    EXPECT_GT(lit(grab(game), Rect{game.left + 10, game.top + 60, game.width - 20, 50}), 0) << "its reason";
    found("game card (Desktop Duplication)", "off: the one-frame try of ddagrab fails under wine, and the card says "
                                             "\"wine 에는 Desktop Duplication 이 없다\" (wine-game-card.png)");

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
    // Ink from the mini bar: no overlay opens, and the status line says why.
    const Rect status{win.left, win.top + win.height - 24, 900, 24};
    const Picture before_ink = grab(status);
    const std::vector<Rect> buttons = bar_buttons(grab(bar->rect));
    ASSERT_GE(buttons.size(), 6u);
    ASSERT_TRUE(click(buttons[2].left + buttons[2].width / 2, buttons[2].top + buttons[2].height / 2)) << "✎";
    EXPECT_FALSE(wait_window("orvane.exe", picker, 3)) << "no overlay over the screen";
    sleep_seconds(0.5);
    keep(grab(status), "wine-ink-refused");
    EXPECT_NE(grab(status).px, before_ink.px) << "the refusal in the status line";
    found("ink", "refused: no overlay opens, the status line says \"wine 에서는 필기 창을 쓸 수 없다.\" "
                 "(wine-ink-refused.png)");
    const auto stop = stop_button(bar->rect);
    ASSERT_TRUE(stop);
    ASSERT_TRUE(click(stop->first, stop->second));
    ASSERT_TRUE(gone("orvane.exe", minibar, 20));
    ASSERT_TRUE(wait_window("orvane.exe", main_window, 30));
    sleep_seconds(1);

    // The PC's sound: its switch is on, as wine's outputs are reached through their monitor
    // inputs; held under the pointer, it says that route; pressed, it goes off.
    // The sound column's switches that are on, top to bottom: the microphone's, then this one.
    const std::vector<Rect> lit_switches = switches_on(win);
    ASSERT_GE(lit_switches.size(), 2u) << "the microphone's and the PC's sound's switches, on";
    const Rect toggle = lit_switches[1];
    std::optional<XWin> shown = hover_for_tooltip(toggle, w->id);
    if (!shown)
        keep(grab(Rect{0, 0, 3840, 1080}), "wine-failed-loopback-tooltip");
    EXPECT_TRUE(shown) << "no tooltip on the switch (wine-failed-loopback-tooltip.png)";
    if (shown) {
        keep(grab(Rect{shown->rect.left - 20, shown->rect.top - 20, shown->rect.width + 40, shown->rect.height + 40}),
             "wine-loopback-tooltip");
    }
    // Pressed, it goes off: a switch that works.
    const Picture on = grab(toggle);
    ASSERT_TRUE(click(toggle.left + 30, toggle.top + toggle.height / 2));
    sleep_seconds(0.7);
    EXPECT_NE(grab(toggle).px, on.px) << "the switch did not turn off";
    found("PC's sound (loopback)", std::string("wine's loopback stream plays instead of capturing: the switch is on, ") +
                                       "through \"Monitor of Recorder_Sink\", " +
                                       (shown ? "and its tooltip says so (wine-loopback-tooltip.png)" : "but no tooltip"));
    EXPECT_TRUE(app.running()) << "the program ended";
}
