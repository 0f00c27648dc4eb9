// The program on the Wayland test desktop the test command starts: the real main window records
// through the desktop's screen sharing. Built twice: Qt on Wayland itself, and Qt on the
// desktop's XWayland (ORVANE_QT_ON_XWAYLAND), where the X server sees nothing but X clients.

#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/bottombar.h"
#include "orvane/controller.h"
#include "orvane/fsutil.h"
#include "orvane/hotkeys.h"
#include "orvane/inkbar.h"
#include "orvane/ink.h"
#include "orvane/inkoverlay.h"
#include "orvane/inkcontrol.h"
#include "orvane/keybinding.h"
#include "orvane/mainwindow.h"
#include "orvane/portal.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/recordscreen.h"
#include "orvane/regionselect.h"
#include "orvane/videopage.h"
#include "orvane/widgets.h"
#include "orvane/session.h"
#include "orvane/settings.h"
#include "qtapp.h"
#include "qtwait.h"
#include "sound.h"
#include "support.h"
#include "waylandbed.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

using test::wait_until;

constexpr std::uint32_t kColours[] = {0x336699, 0x993366};
const char* const kOutputs[] = {"HEADLESS-1", "HEADLESS-2"};

// Takes on the bed's session in place of the X server's, with Qt on Wayland or on XWayland.
bool enter_bed()
{
    const bool any = test::take_bed_env();
#ifdef ORVANE_QT_ON_XWAYLAND
    std::string display;
    std::getline(std::ifstream(test::bed_dir() + "/xwayland-display"), display);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return any && !display.empty();
#else
    unsetenv("DISPLAY");
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    return any;
#endif
}

using test::choose;

void repaint(int monitor)
{
    test::repaint(kOutputs[monitor], kColours[monitor]);
}

// New windows open on the output with the focus: the program's window goes to the one that is
// not recorded, as a user keeps it.
void focus_output(int monitor)
{
    run_process({"/usr/bin/swaymsg", "focus", "output", kOutputs[monitor]}, 10);
}

#ifndef ORVANE_QT_ON_XWAYLAND
// The output the desktop shows each window of this program on, by its size ("1920x1080"): the
// windows have one title.
std::map<std::string, std::string> outputs_of_windows()
{
    std::map<std::string, std::string> found;
    const RunOutput tree = run_process({"/usr/bin/swaymsg", "-r", "-t", "get_tree"}, 10);
    const nlohmann::json root = nlohmann::json::parse(tree.out, nullptr, false);
    auto walk = [&](auto& self, const nlohmann::json& node, const std::string& output) -> void {
        const std::string here = node.value("type", "") == "output" ? node.value("name", "") : output;
        if (node.value("pid", 0) == static_cast<int>(::getpid()))
            found[std::to_string(node["rect"].value("width", 0)) + "x" +
                  std::to_string(node["rect"].value("height", 0))] = here;
        for (const char* key : {"nodes", "floating_nodes"})
            if (node.contains(key))
                for (const auto& child : node[key])
                    self(self, child, here);
    };
    if (root.is_object())
        walk(walk, root, "");
    return found;
}

// Keys as the desktop's keyboard sends them (a virtual keyboard; the test desktop has no other).
// The event loop runs meanwhile: the keyboard goes when the typing ends, and with it keys not yet
// read.
bool press_ctrl_alt(const char* key)
{
    std::string error;
    auto child = test::spawn_child({"/usr/bin/wtype", "-s", "300", "-M", "ctrl", "-M", "alt", key, "-m", "alt", "-m",
                                      "ctrl"},
                                     SpawnOptions{}, &error);
    if (!child)
        return false;
    std::optional<int> code;
    wait_until([&] { return (code = child->wait(0.0)).has_value(); }, 10);
    return code == 0;
}

// The desktop's pointer (it has no other): "move X Y" in layout pixels, "down", "up", "wait MS".
bool pointer(std::vector<std::string> steps)
{
    steps.insert(steps.begin(), ORVANE_VPOINTER);
    std::string error;
    auto child = test::spawn_child(steps, SpawnOptions{}, &error);
    if (!child)
        return false;
    std::optional<int> code;
    wait_until([&] { return (code = child->wait(0.0)).has_value(); }, 20);
    return code == 0;
}
#endif

bool near(test::Bgra a, test::Bgra b, int tolerance)
{
    return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.r - b.r) <= tolerance;
}

#ifdef ORVANE_QT_ON_XWAYLAND
#define SUITE XWaylandWindow
#else
#define SUITE WaylandWindow
#endif

class SUITE : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!enter_bed()) {
            if (std::getenv("ORVANE_REQUIRE_SERVERS"))
                FAIL() << "the test command starts the Wayland test desktop";
            GTEST_SKIP() << "no Wayland test desktop: ORVANE_WAYLAND_BED is not set";
        }
        ORVANE_REQUIRE_SOUND();
        test::qt_app();
        ::setenv("HOME", home.path().c_str(), 1);
        out = home.path() + "/out";
    }

    void settings(nlohmann::json values)
    {
        values["output_dir"] = out;
        // The mini bar would sit on the recorded monitor: this compositor places windows itself.
        values["minibar"] = false;
        values["countdown"] = 0;
        fs::create_directories(home.path() + "/.config/Orvane");
        ASSERT_TRUE(write_file(home.path() + "/.config/Orvane/settings.json", values.dump()));
    }

    // Records `seconds` of monitor `index` (0 or 1) through the record button; the saved path, or
    // "" with a test failure.
    std::string record(MainWindow& w, int index, double seconds)
    {
        // Mapped first: the desktop puts a window where the focus is when it maps.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.bar->btn_rec->click();
        if (!wait_until([&] { return w.controller->session() && w.controller->session()->running(); }, 20)) {
            ADD_FAILURE() << "did not start: " << w.status->text().toStdString();
            return {};
        }
        repaint(index);
        wait_until([&] { return w.controller->session()->elapsed() >= seconds; }, seconds + 10);
        recorded = w.controller->session()->elapsed();
        w.bar->btn_rec->click();
        if (!wait_until([&] { return !w.controller->finalizing() && !w.controller->session(); }, 90) ||
            w.controller->recent().empty()) {
            ADD_FAILURE() << "no result: " << w.status->text().toStdString();
            return {};
        }
        return w.controller->recent().front().path;
    }

    test::TempDir home;
    std::string out;
    double recorded = 0;
};

}  // namespace

TEST_F(SUITE, RecordsEachMonitorWithItsSound)
{
    ASSERT_TRUE(wayland_session());
    test::Tone system("rec_sink", 440);
    for (int index : {0, 1}) {
        SCOPED_TRACE(kOutputs[index]);
        set_cast_tokens({});
        choose(kOutputs[index]);
        settings({{"monitor_index", index + 1}, {"fps", 30}, {"mic_enabled", false}, {"system_enabled", true}});
        focus_output(1 - index);
        MainWindow w;
        w.show();
        const std::string path = record(w, index, 3.0);
        ASSERT_FALSE(path.empty());
        EXPECT_NEAR(test::probe_duration(path), recorded, 0.2);
        // Past the first second: the repaint that makes the desktop send a picture has settled.
        for (double at : {1.5, -0.2})
            for (auto [x, y] : {std::pair{8, 8}, std::pair{960, 540}, std::pair{1900, 1060}}) {
                const test::Bgra got = test::decoded_pixel(path, at, x, y);
                EXPECT_TRUE(near(got, test::Bgra::of(kColours[index]), 4)) << at << " s, " << x << "," << y << ": " << got;
            }
        const std::vector<std::int16_t> mono = test::decode_mono(path);
        EXPECT_GT(test::tone_level(mono, 1, 0, 48000, 440), 0.05) << "the system sound";
    }
}

TEST_F(SUITE, ARefusedShareSaysSoAndLeavesNothing)
{
    set_cast_tokens({});
    choose("cancel");
    settings({{"monitor_index", 1}});
    MainWindow w;
    w.show();
    w.bar->btn_rec->click();
    ASSERT_TRUE(wait_until([&] { return !w.controller->session(); }, 20));
    EXPECT_EQ(w.status->text(), "시작 실패: 화면 공유를 허락하지 않아 녹화하지 않았다");
    EXPECT_EQ(w.controller->state(), RecState::idle);
    EXPECT_FALSE(fs::exists(out) && !fs::is_empty(out)) << "no file";
}

TEST_F(SUITE, TheGrantIsKeptAndNotAskedForAgain)
{
    set_cast_tokens({});
    choose(kOutputs[1]);
    settings({{"monitor_index", 2}, {"mic_enabled", false}, {"system_enabled", false}});
    focus_output(0);
    {
        MainWindow w;
        w.show();
        ASSERT_FALSE(record(w, 1, 1.0).empty());
    }
    // Saved with the result.
    const Settings saved = Settings::load();
    ASSERT_EQ(saved.cast_tokens.size(), 1u);
    EXPECT_TRUE(saved.cast_tokens[0].starts_with("1920x1080+1920+0 ")) << saved.cast_tokens[0];

    // A new start of the program; asking again would be cancelled now.
    set_cast_tokens({});
    choose("cancel");
    MainWindow w;
    w.show();
    const std::string path = record(w, 1, 1.0);
    ASSERT_FALSE(path.empty()) << "the kept grant was not used";
    EXPECT_TRUE(near(test::decoded_pixel(path, -0.2, 960, 540), test::Bgra::of(kColours[1]), 4));
}

// Natively only: the test desktop's XWayland runs without an X window manager, so X windows get
// no keyboard focus there.
#ifndef ORVANE_QT_ON_XWAYLAND
TEST_F(SUITE, KeysAreTheWindowsOwnThereAndTheLabelSaysSo)
{
    set_cast_tokens({});
    choose(kOutputs[0]);
    settings({{"monitor_index", 1}, {"mic_enabled", false}, {"system_enabled", false}, {"minimize_on_start", false}});
    focus_output(1);
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.keys->hotkeys());
    // This desktop's portal binds no keys for programs: they stay the window's.
    ASSERT_TRUE(wait_until([&] { return w.keys->hotkeys()->portal_answered(); }, 10));
    EXPECT_FALSE(w.keys->hotkeys()->global_ok()) << "no key of this program works outside its windows here";
    EXPECT_EQ(w.bar->lbl_keys->text(), "Ctrl+Alt+R · 이 창 안에서만");
    test::save_picture(w, "wayland-main-window");

    ASSERT_TRUE(press_ctrl_alt("r"));
    ASSERT_TRUE(wait_until([&] { return w.controller->session() && w.controller->session()->running(); }, 20))
        << w.status->text().toStdString();
    wait_until([&] { return w.controller->session()->elapsed() >= 1.0; }, 10);
    ASSERT_TRUE(press_ctrl_alt("r"));
    ASSERT_TRUE(wait_until([&] { return !w.controller->finalizing() && !w.controller->session(); }, 90));
    EXPECT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
}
#endif

TEST_F(SUITE, ARegionIsACropOfItsMonitor)
{
    set_cast_tokens({});
    choose(kOutputs[1]);
    settings({{"source", "region"}, {"region", {2100, 100, 640, 360}}, {"mic_enabled", false}, {"system_enabled", false}});
    focus_output(0);
    MainWindow w;
    w.show();
    const std::string path = record(w, 1, 1.5);
    ASSERT_FALSE(path.empty());
    const nlohmann::json probed = test::probe(path);
    for (const auto& st : probed["streams"])
        if (st["codec_type"] == "video") {
            EXPECT_EQ(st["width"], 640);
            EXPECT_EQ(st["height"], 360);
        }
    for (auto [x, y] : {std::pair{2, 2}, std::pair{320, 180}, std::pair{636, 356}})
        EXPECT_TRUE(near(test::decoded_pixel(path, -0.2, x, y), test::Bgra::of(kColours[1]), 4)) << x << "," << y;
}

#ifndef ORVANE_QT_ON_XWAYLAND
// The compositor shares the overlay with the screen: the writer must not add the drawing again.
// A half-transparent line shows it: drawn twice it would be three quarters white.
TEST_F(SUITE, InkDrawnWithThePointerIsInTheVideoOnce)
{
    set_cast_tokens({});
    choose(kOutputs[1]);
    settings({{"monitor_index", 2}, {"mic_enabled", false}, {"system_enabled", false}, {"minimize_on_start", false},
              {"ink_tool", "pen"}, {"ink_pen_w", 12.0}, {"ink_pen_color", "#ffffff"}, {"ink_pen_alpha", 0.5},
              {"ink_pen_pressure", false}});
    focus_output(0);
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.bar->btn_rec->click();
    ASSERT_TRUE(wait_until([&] { return w.controller->session() && w.controller->session()->running(); }, 20))
        << w.status->text().toStdString();
    repaint(1);

    // The desktop opens it where the focus is: on the program's monitor it is of no use.
    focus_output(0);
    QTest::mouseClick(w.rec->btn_ink, Qt::LeftButton);
    // However late the desktop says where it put the window.
    ASSERT_TRUE(wait_until([&] { return !w.ink->overlay(); }, 30));
    EXPECT_EQ(w.status->text(), "필기 창이 녹화하는 화면이 아닌 다른 화면에 열려 닫았다. "
                                "녹화하는 화면을 한 번 누른 뒤 필기를 다시 켜라.");
    EXPECT_FALSE(w.rec->btn_ink->isChecked());
    EXPECT_FALSE(w.controller->ink_state()->on_screen());

    focus_output(1);
    QTest::mouseClick(w.rec->btn_ink, Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return w.ink->overlay() && w.ink->overlay()->isVisible(); }, 5)) << w.status->text().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.ink->overlay()));
    // Where the desktop shows it, as the desktop tells.
    ASSERT_TRUE(wait_until([&] { return outputs_of_windows()["1920x1080"] == kOutputs[1]; }, 30));
    QTest::qWait(300);
    ASSERT_TRUE(w.ink->overlay()) << w.status->text().toStdString();
    EXPECT_EQ(w.ink->overlay()->windowHandle()->screen()->name(), kOutputs[1]);
    // The compositor records the overlay: the drawing counts as on the screen.
    ASSERT_TRUE(wait_until([&] { return w.controller->ink_state()->on_screen().has_value(); }, 5));
    test::save_picture(*w.ink->overlay(), "wayland-ink-overlay");

    // Across the second output, left to right at one height.
    ASSERT_TRUE(pointer({"move", "2200", "300", "wait", "300", "down", "move", "2300", "300", "move", "2400", "300", "move", "2500",
                         "300", "move", "2600", "300", "up"}));
    ASSERT_TRUE(wait_until([&] { return w.controller->ink_state()->snapshot().second.size() == 1; }, 5));

    // No pass-through here, and the bar says why.
    EXPECT_FALSE(w.ink->overlay()->bar->btn_pass->isEnabled());
    EXPECT_EQ(w.ink->overlay()->bar->btn_pass->toolTip(), kNoPassHere);

    // The bar's close button, pressed where it shows: the screen is given back and the drawing
    // stays in the video, drawn by the program from then on.
    QPushButton* close = w.ink->overlay()->bar->btn_close;
    const QPoint at = close->mapTo(w.ink->overlay(), close->rect().center()) + QPoint(1920, 0);
    ASSERT_TRUE(pointer({"move", std::to_string(at.x()), std::to_string(at.y()), "wait", "300", "down", "up"}));
    ASSERT_TRUE(wait_until([&] { return !w.ink->overlay(); }, 5));
    EXPECT_FALSE(w.controller->ink_state()->on_screen());
    const double drawn = w.controller->session()->elapsed();
    wait_until([&] { return w.controller->session()->elapsed() >= drawn + 1.5; }, 10);
    w.bar->btn_rec->click();
    ASSERT_TRUE(wait_until([&] { return !w.controller->finalizing() && !w.controller->session(); }, 90));
    ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
    const std::string path = w.controller->recent().front().path;

    const test::Bgra bg = test::Bgra::of(kColours[1]);
    auto mix = [&](double white) {
        auto ch = [&](int c) { return static_cast<std::uint8_t>(std::lround(c + (255 - c) * white)); };
        return test::Bgra{ch(bg.b), ch(bg.g), ch(bg.r), 255};
    };
    for (int x : {380, 480, 580}) {
        const test::Bgra got = test::decoded_pixel(path, -0.2, x, 300);
        EXPECT_TRUE(near(got, mix(0.5), 12)) << x << ": " << got << ", once would be " << mix(0.5) << ", twice "
                                             << mix(0.75);
    }
    EXPECT_TRUE(near(test::decoded_pixel(path, -0.2, 480, 340), bg, 4)) << "beside the line";
}
#endif

#ifndef ORVANE_QT_ON_XWAYLAND
// No Screenshot portal here: a screenshot is one picture of the shared monitor. The desktop sends
// one for an output shared before only once something moves there: the pointer does.
TEST_F(SUITE, AScreenshotOfEachMonitorHasItsColour)
{
    for (int index : {0, 1}) {
        SCOPED_TRACE(kOutputs[index]);
        set_cast_tokens({});
        choose(kOutputs[index]);
        settings({{"mode", "shot"}, {"monitor_index", index + 1}, {"shot_target", "monitor"}, {"shot_delay", 0},
                  {"shot_dir", out + "/shots"}, {"shot_cursor", false}});
        focus_output(1 - index);
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        const int left = 1920 * index;
        std::thread mover([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            pointer({"move", std::to_string(left + 1700), "900", "wait", "200", "move", std::to_string(left + 1750), "950",
                     "wait", "200", "move", std::to_string(left + 1800), "1000"});
        });
        w.bar->btn_rec->click();
        mover.join();
        ASSERT_EQ(w.settings.shot_recent.size(), 1u) << w.status->text().toStdString();
        EXPECT_TRUE(w.status->text().endsWith("  (1920 × 1080)")) << w.status->text().toStdString();
        const QImage shot(QString::fromStdString(w.settings.shot_recent.front()));
        ASSERT_EQ(shot.size(), QSize(1920, 1080));
        // Away from the pointer's way.
        for (auto [x, y] : {std::pair{8, 8}, std::pair{960, 540}, std::pair{1900, 8}, std::pair{8, 1070}})
            EXPECT_EQ(shot.pixel(x, y) & 0xFFFFFF, kColours[index]) << x << "," << y;
        EXPECT_EQ(Settings::load().cast_tokens.size(), 1u) << "the grant is kept for the next one";
    }
}
#endif

#ifndef ORVANE_QT_ON_XWAYLAND
// The picker covers the screen the desktop opens it on, the one with the focus; the drag there
// is a region in the layout's pixels.
TEST_F(SUITE, ARegionIsPickedOnTheScreenWithTheFocus)
{
    settings({{"source", "monitor"}, {"region", {0, 0, 0, 0}}});
    focus_output(0);
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    focus_output(1);
    QTest::mousePress(w.video->cards["region"], Qt::LeftButton);
    RegionSelector* picker = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* r = qobject_cast<RegionSelector*>(top); r && r->isVisible())
                    picker = r;
            return picker != nullptr;
        },
        5));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(picker));
    ASSERT_TRUE(wait_until([&] { return picker->windowHandle()->screen()->name() == kOutputs[1]; }, 5));
    test::save_picture(*picker, "wayland-region-picker");

    ASSERT_TRUE(pointer({"move", "2100", "100", "wait", "300", "down", "move", "2400", "300", "move", "2740", "460",
                         "up"}));
    ASSERT_TRUE(wait_until([&] { return w.isVisible() && w.settings.region[2] != 0; }, 5));
    EXPECT_EQ(w.settings.region, (std::array<int, 4>{2100, 100, 640, 360}));
    EXPECT_EQ(w.settings.source, "region");
}
#endif

// Neither the pointer's place nor single windows are shared here: those cards are off, and a
// stored choice of them falls back to the monitor.
TEST_F(SUITE, TheMouseAndWindowCardsAreOff)
{
    settings({{"source", "mouse"}});
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.video->source, "monitor");
    for (const char* key : {"mouse", "window"}) {
        SCOPED_TRACE(key);
        Card* card = w.video->cards[key];
        EXPECT_FALSE(card->isEnabled());
        EXPECT_EQ(card->findChild<QLabel*>("cardsub")->text(), "Wayland 에서는\n쓸 수 없다");
        QTest::mousePress(card, Qt::LeftButton);
        EXPECT_EQ(w.video->source, "monitor");
    }
#ifdef ORVANE_QT_ON_XWAYLAND
    // Without a window manager the window takes the size it asks for: its smallest.
    w.resize(w.minimumSize());
    QTest::qWait(200);
    test::save_picture(w, "wayland-video-page-smallest");
#else
    test::save_picture(w, "wayland-video-page");
#endif
}
