// The desktop helpers on the X server with a window manager, and the Windows file under wine.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/procio.h"
#include "orvane/win32util.h"
#include "support.h"
#include "wine.h"
#include "xtest.h"

using namespace orvane;
using test::ManagedWindow;
namespace fs = std::filesystem;

namespace {

// Another process id: the list then offers this process's windows.
constexpr std::int64_t kOther = 1;

// Takes a fresh list on every call, so two calls can see different desktops; empty means the
// window is not offered at that moment. An `exclude` of nullopt does not lift the exclusion: this
// process's own windows are then left out, which is why the default names another process.
std::optional<WindowInfo> listed(std::uint32_t id, std::optional<std::int64_t> exclude = kOther)
{
    // The loop variable is a non-const reference so that the matching entry can be moved out.
    for (WindowInfo& w : list_windows(exclude))
        if (w.hwnd == id)
            return std::move(w);
    return std::nullopt;
}

// Waits until the window manager has done what `done` looks for.
bool eventually(const std::function<bool()>& done, double seconds = 5)
{
    // `done` runs about every 50 ms and may run many times, so it should just look, not change
    // anything.
    const double end = mono_now() + seconds;
    while (mono_now() < end) {
        if (done())
            return true;
        sleep_seconds(0.05);
    }
    // One last look after the deadline: the change may have come during the final sleep, and with
    // `seconds` at 0 this is the one check made.
    return done();
}

}  // namespace

TEST(Win32Util, LabelAndTitles)
{
    EXPECT_EQ((WindowInfo{1, "메모장", Rect{0, 0, 800, 600}}).label(), "메모장  (800 × 600)");
    EXPECT_EQ(trim_title("  제목  \t"), "제목");
    EXPECT_EQ(trim_title("   "), "");
    // Titles of nothing but white space of any script are no titles.
    EXPECT_EQ(trim_title("\u3000\u00a0 \u2003"), "");
    EXPECT_EQ(trim_title("\u3000회의\u00a0자료\u00a0"), "회의\u00a0자료");
    EXPECT_EQ(trim_title("\ufeff제목\u200b"), "제목");
    EXPECT_TRUE(is_shell_title("Program Manager"));
    EXPECT_TRUE(is_shell_title("Windows 입력 환경"));
    EXPECT_FALSE(is_shell_title("Program Manager 2"));
    EXPECT_FALSE(exclude_from_capture(0));
}

TEST(Win32Util, FreeSpaceWalksUpToAnExistingFolder)
{
    test::TempDir dir;
    const std::optional<double> here = free_space_mb(dir.path());
    ASSERT_TRUE(here);
    EXPECT_GT(*here, 0);
    const std::optional<double> deeper = free_space_mb(dir.path() + "/not/made/yet/영상");
    ASSERT_TRUE(deeper) << "measured at the nearest existing folder";
    // Two separate measurements: other programs may write to the disk in between, hence the margin
    // of 64.
    EXPECT_NEAR(*deeper, *here, 64.0);
    EXPECT_FALSE(path_exists(dir.path() + "/not")) << "nothing is created";
    EXPECT_TRUE(free_space_mb("relative/folder")) << "the working folder's";
    ASSERT_TRUE(write_file(dir.file("file.txt"), "x"));
    EXPECT_TRUE(free_space_mb(dir.file("file.txt"))) << "a file: its folder's";

    // On a small disk of known size the figure is that disk's.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small disk needs root";
    // GTEST_SKIP returns from the test, so what follows runs as root; the checks above have
    // already counted.
    const std::string disk = dir.file("disk");
    fs::create_directory(disk);
    RunOutput m = run_process({"/bin/mount", "-t", "tmpfs", "-o", "size=10m", "tmpfs", disk}, 10);
    ASSERT_EQ(m.code, 0) << m.err;
    // Neither /a nor /a/b exists, so the walk up must stop at the mount point. One step further
    // would give the figure of the disk that holds the temporary folder.
    const std::optional<double> small = free_space_mb(disk + "/a/b");
    // Unmounted before the result is asserted, since a failed ASSERT returns at once and would
    // leave the disk mounted inside the temporary folder.
    run_process({"/bin/umount", disk}, 10);
    ASSERT_TRUE(small);
    // The tight margin also fixes the unit: size=10m is 10 × 1024 × 1024 = 10485760 bytes, which
    // is 10.0 in units of 1024 × 1024 but 10.49 in units of a million.
    EXPECT_NEAR(*small, 10.0, 0.01);
}

TEST(Win32UtilX11, WindowListedWithItsFrameAndLabel)
{
    ORVANE_REQUIRE_DISPLAY();
    ManagedWindow w("  회의 자료 — 발표  ", Rect{300, 200, 320, 240}, 0x2266aa);
    ASSERT_TRUE(eventually([&] { return listed(w.id()).has_value(); })) << "a window manager must run";
    const WindowInfo info = *listed(w.id());
    EXPECT_EQ(info.title, "회의 자료 — 발표");
    EXPECT_EQ(info.label(), "회의 자료 — 발표  (" + std::to_string(info.rect.width) + " × " +
                                std::to_string(info.rect.height) + ")");
    EXPECT_EQ(window_rect(w.id()), info.rect);

    // The rectangle is the frame the user sees: the client's colour inside, the title bar on top.
    ScreenSource screen(info.rect.even());
    ASSERT_TRUE(screen.open());
    // Buffer and loops take their size from the source's own rectangle, because the one it was
    // given went through even() and may differ from `info.rect`.
    Frame f(screen.rect().frame_bytes());
    ASSERT_TRUE(screen.grab(f.data()));
    int client = 0;
    for (int y = 0; y < screen.rect().height; ++y)
        for (int x = 0; x < screen.rect().width; ++x)
            client += test::pixel_at(f.data(), screen.rect().width, x, y) == test::Bgra::of(0x2266aa);
    // 318 × 238 is the 320 × 240 client less one pixel on each side, so a lost edge row or column
    // does not fail the test.
    EXPECT_GE(client, 318 * 238) << "the client area lies inside";
    EXPECT_GT(info.rect.height, 240) << "decorations included";
    EXPECT_NE(test::pixel_at(f.data(), screen.rect().width, screen.rect().width / 2, 1), test::Bgra::of(0x2266aa));

    EXPECT_FALSE(listed(w.id(), std::nullopt)) << "the program's own windows are not offered";
    // This process creates the window but gives it 4242 as its process id, so it counts as another
    // program's.
    ManagedWindow other("다른 프로그램", Rect{700, 200, 200, 150}, 0x888888, {true, 4242});
    ASSERT_TRUE(eventually([&] { return listed(other.id(), std::nullopt).has_value(); }));
    EXPECT_FALSE(listed(other.id(), 4242)) << "the excluded process's window";
    EXPECT_TRUE(listed(w.id(), 4242)) << "and, another pid excluded, our own";
}

// Titles as clients out there store them: UTF-8 in _NET_WM_NAME whatever its type, UTF-8 in a
// WM_NAME of type STRING, and Latin-1 where the bytes are no UTF-8.
TEST(Win32UtilX11, TitlesAsClientsStoreThem)
{
    ORVANE_REQUIRE_DISPLAY();
    struct Case {
        const char* what;
        std::string title;
        // The options run: decorations, process id, type of _NET_WM_NAME (nullptr leaves it out),
        // type of WM_NAME, and bytes for WM_NAME in place of the title. The first case puts "?" in
        // WM_NAME to show that _NET_WM_NAME wins. In the Latin-1 case the byte e9 would open a
        // three-byte UTF-8 sequence, but a space follows, so the bytes are no UTF-8.
        ManagedWindow::Options o;
        std::string shown;
    } cases[] = {
        {"_NET_WM_NAME typed STRING", "한글 창 하나", {false, {}, "STRING", "STRING", "?"}, "한글 창 하나"},
        {"UTF-8 in WM_NAME of type STRING", "Café 메모", {false, {}, nullptr, "STRING", {}}, "Café 메모"},
        {"Latin-1 in WM_NAME", "x", {false, {}, nullptr, "STRING", "Caf\xe9 cr\xe8me"}, "Café crème"},
        {"UTF8_STRING in WM_NAME only", "창 셋", {false, {}, nullptr, "UTF8_STRING", {}}, "창 셋"},
    };
    std::vector<std::unique_ptr<ManagedWindow>> windows;
    int x = 100;
    for (const auto& c : cases) {
        windows.push_back(std::make_unique<ManagedWindow>(c.title, Rect{x, 650, 200, 150}, 0x446688, c.o));
        // Windows 200 wide at steps of 250 stand side by side: 100, 350, 600, 850.
        x += 250;
    }
    for (std::size_t i = 0; i < windows.size(); ++i) {
        ASSERT_TRUE(eventually([&] { return listed(windows[i]->id()).has_value(); })) << cases[i].what;
        EXPECT_EQ(listed(windows[i]->id())->title, cases[i].shown) << cases[i].what;
    }
}

TEST(Win32UtilX11, WhatIsNotListed)
{
    ORVANE_REQUIRE_DISPLAY();
    struct Case {
        const char* title;
        Rect at;
        // The limit is 40 in both directions: 39 × 300 and 300 × 39 fall out, 40 × 40 stays. The
        // last two are large enough and fall out by their titles. Without decorations no frame
        // adds to the sizes.
        bool expected;
    } cases[] = {
        {"narrow", Rect{100, 600, 39, 300}, false},
        {"square", Rect{200, 600, 40, 40}, true},
        {"low", Rect{300, 600, 300, 39}, false},
        {"   ", Rect{400, 600, 200, 200}, false},
        {"Program Manager", Rect{700, 600, 200, 200}, false},
    };
    std::vector<std::unique_ptr<ManagedWindow>> windows;
    for (const auto& c : cases)
        windows.push_back(std::make_unique<ManagedWindow>(c.title, c.at, 0x55aa55, ManagedWindow::Options{false, {}}));
    // The listed one shows the manager has taken them all in.
    ASSERT_TRUE(eventually([&] { return listed(windows[1]->id()).has_value(); }));
    // Absence cannot be waited for. Without this pause a window made after the square one might be
    // missing just because the manager had not reached it yet.
    sleep_seconds(0.3);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto l = listed(windows[i]->id());
        EXPECT_EQ(l.has_value(), cases[i].expected) << cases[i].title;
        if (l) {
            EXPECT_EQ(l->rect, cases[i].at) << "no decorations: the frame is the client";
        }
    }
}

TEST(Win32UtilX11, MovedMinimisedRestoredClosed)
{
    ORVANE_REQUIRE_DISPLAY();
    // Held by pointer so that the window can be closed in the middle of the test.
    auto w = std::make_unique<ManagedWindow>("움직이는 창", Rect{200, 300, 300, 200}, 0xaa3333);
    ASSERT_TRUE(eventually([&] { return window_rect(w->id()).has_value(); }));
    const Rect before = *window_rect(w->id());
    const std::string id = std::to_string(w->id());

    ASSERT_TRUE(test::xdotool({"windowmove", id, "900", "500"}));
    ASSERT_TRUE(eventually([&] { auto r = window_rect(w->id()); return r && r->left != before.left; }));
    const Rect moved = *window_rect(w->id());
    // Differences are compared, not positions, because the frame may lie off from the place asked
    // for: 900 − 200 = 700 across and 500 − 300 = 200 down.
    EXPECT_EQ(moved.left - before.left, 700);
    EXPECT_EQ(moved.top - before.top, 200);
    EXPECT_EQ(moved.width, before.width);

    ASSERT_TRUE(test::xdotool({"windowminimize", id}));
    ASSERT_TRUE(eventually([&] { return !window_rect(w->id()); })) << "minimised: absent";
    EXPECT_FALSE(listed(w->id()));

    ASSERT_TRUE(test::xdotool({"windowactivate", id}));
    // An empty optional is unequal to any rectangle, so the wait goes on while the window is still
    // minimised.
    ASSERT_TRUE(eventually([&] { return window_rect(w->id()) == moved; })) << "restored where it was";
    EXPECT_TRUE(listed(w->id()));

    // The id is kept first, as `w` is null after the reset.
    const std::uint32_t gone = w->id();
    w.reset();
    EXPECT_TRUE(eventually([&] { return !window_rect(gone); })) << "closed: absent";
    EXPECT_FALSE(listed(gone));
    // X resource ids leave the top three bits zero, so no client can own this number.
    EXPECT_FALSE(window_rect(0x7ffffff0)) << "a handle that never was a window";
}

TEST(Win32UtilX11, LeftButton)
{
    ORVANE_REQUIRE_DISPLAY();
    ManagedWindow w("누르는 곳", Rect{1200, 300, 200, 200}, 0x333333);
    ASSERT_TRUE(eventually([&] { return window_rect(w.id()).has_value(); }));
    // The point lies inside the window (1200 to 1400 across, 300 to 500 down), so the click lands
    // on it and not on something else on the desktop.
    ASSERT_TRUE(test::xdotool({"mousemove", "1300", "420"}));
    EXPECT_FALSE(left_button_down());
    ASSERT_TRUE(test::xdotool({"mousedown", "1"}));
    // EXPECT, not ASSERT: on failure the test must still go on to release the button, or it would
    // stay down for later tests.
    EXPECT_TRUE(eventually([] { return left_button_down(); }, 2));
    ASSERT_TRUE(test::xdotool({"mouseup", "1"}));
    EXPECT_TRUE(eventually([] { return !left_button_down(); }, 2));
}

// ---- The Windows files, run by probe programs under wine.

namespace {

// Runs a cross-compiled probe under wine.
RunOutput run_probe(const std::string& name, const std::vector<std::string>& args = {})
{
    const std::string probe = std::string(ORVANE_WIN_DIR) + "/" + name;
    // ASSERT cannot be used in a function that returns a value, so a missing probe is reported
    // here and the run is still tried.
    EXPECT_TRUE(path_exists(probe)) << probe << " is built by scripts/cross-win.sh";
    return test::wine_run(probe, args);
}

}  // namespace

TEST(Win32UtilWine, WindowsOfItsOwn)
{
    ORVANE_REQUIRE_DISPLAY();
    RunOutput r = run_probe("window_probe.exe");
    ASSERT_EQ(r.code, 0) << r.err;
    std::map<std::string, std::string> got;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        const auto second = line.find(' ', space + 1);
        const std::string key = line.substr(0, space);
        if (key == "listed" || key == "rect")
            got[key + " " + line.substr(space + 1, second - space - 1)] = line.substr(second + 1);
        else
            got[key] = line.substr(space + 1);
    }
    EXPECT_EQ(got["listed main"], "200 150 320 240 | 한글 창 テスト  (320 × 240)") << r.out;
    EXPECT_EQ(got.count("listed narrow"), 0u) << "39 wide";
    EXPECT_EQ(got["listed square"], "700 150 40 40 | square  (40 × 40)");
    EXPECT_EQ(got.count("listed blank"), 0u) << "a title of spaces";
    EXPECT_EQ(got["own_listed"], "0");
    EXPECT_EQ(got["rect main"], "200 150 320 240");
    EXPECT_EQ(got["rect moved"], "260 170 320 240");
    EXPECT_EQ(got.count("listed minimised"), 0u);
    EXPECT_EQ(got["rect minimised"], "none");
    EXPECT_EQ(got["rect destroyed"], "none");
    EXPECT_EQ(got["exclude"], "0") << "wine refuses the affinity";
    EXPECT_EQ(got["exclude0"], "0");
    EXPECT_EQ(got["exclusion_works"], "0") << "and the program knows it";
    EXPECT_NE(got["wine"], "-") << r.out;
    EXPECT_NE(got["free_existing"], "none");
    EXPECT_EQ(got["free_missing"], "none");
    // A work-file lock is seen while held, keeps out a second holder and goes with its owner.
    EXPECT_EQ(got["lock_acquired"], "1");
    EXPECT_EQ(got["lock_held"], "1");
    EXPECT_EQ(got["lock_second"], "0");
    EXPECT_EQ(got["lock_after"], "0");
}

// System-wide keys through RegisterHotKey, under wine: a combination is taken once, comes
// free when released, and only WM_HOTKEY is reported as an id.
TEST(Win32UtilWine, HotkeysRegisterAndRelease)
{
    ORVANE_REQUIRE_DISPLAY();
    RunOutput r = run_probe("hotkey_probe.exe");
    ASSERT_EQ(r.code, 0) << r.err;
    // Here each line splits at its first space alone, so a value may hold spaces itself, as "3 82"
    // does.
    std::map<std::string, std::string> got;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        got[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    EXPECT_EQ(got["parse"], "3 82") << r.out;
    EXPECT_EQ(got["first"], "1");
    EXPECT_EQ(got["second"], "0") << "wine, as Windows, refuses the same combination twice";
    EXPECT_EQ(got["again"], "1") << "free again once released";
    EXPECT_EQ(got["foreign"], "0");
    EXPECT_EQ(got["hotkey"], "3");
}

// Where wine stops: a registered combination pressed on the X server while another window has
// the focus never arrives as WM_HOTKEY (wine takes no key grab for it). When wine learns to,
// this test says so.
TEST(Win32UtilWine, PressedHotkeyIsNotDeliveredUnderWine)
{
    ORVANE_REQUIRE_DISPLAY();
    std::atomic<bool> done{false};
    std::atomic<int> pressed{0};
    std::thread presser([&] {
        while (!done) {
            if (test::xdotool({"key", "ctrl+alt+r"}))
                ++pressed;
            sleep_seconds(0.2);
        }
    });
    RunOutput r = run_probe("hotkey_probe.exe", {"wait", "4"});
    done = true;
    presser.join();
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GT(pressed, 5);
    EXPECT_NE(r.out.find("registered 1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("delivered 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("posted 1\n"), std::string::npos) << "the probe's loop sees WM_HOTKEY " << r.out;
    EXPECT_NE(r.out.find("reaches 0\n"), std::string::npos) << "the program knows " << r.out;
}
