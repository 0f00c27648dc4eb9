// The real main window on the X server with an empty PATH: no ffmpeg anywhere. Every way a
// recording starts is pressed as a user presses it and refused with the same message before
// anything changes; once ffmpeg turns up the window records again.
#include <cstdlib>
#include <filesystem>

#include <QAction>
#include <QButtonGroup>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTime>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/bottombar.h"
#include "orvane/controller.h"
#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/mainwindow.h"
#include "orvane/tray.h"
#include "orvane/widgets.h"
#include "qtapp.h"
#include "qtwait.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;
namespace fs = std::filesystem;
using test::wait_until;

namespace {

const QString kMessage = QStringLiteral("ffmpeg 를 찾지 못했다. ffmpeg 패키지를 설치한다.");

// Anything the recording would have left in its folder.
bool empty_dir(const std::string& dir)
{
    std::error_code ec;
    return !fs::exists(dir, ec) || fs::directory_iterator(dir, ec) == fs::directory_iterator();
}

}  // namespace

TEST(NoFfmpegWindow, EveryStartPathRefusesWithTheMessageUntilFfmpegIsFound)
{
    ORVANE_REQUIRE_DISPLAY();
    ASSERT_EQ(find_ffmpeg(), "");
    test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    const std::string out = home.path() + "/out";
    // The schedule's time: the first whole minute its 10 s check reaches from now on.
    const QTime at = QTime::currentTime().addSecs(70);
    const QString when = QTime(at.hour(), at.minute()).toString(QStringLiteral("HH:mm"));
    fs::create_directories(home.path() + "/.config/Orvane");
    ASSERT_TRUE(write_file(home.path() + "/.config/Orvane/settings.json",
                           nlohmann::json{{"output_dir", out}, {"countdown", 0}, {"minimize_on_start", false},
                                          {"auto_start_at", when.toStdString()}}
                               .dump()));
    test::qt_app();
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.status->text(), kMessage);
    EXPECT_FALSE(w.bar->btn_rec->isEnabled());
    test::save_desktop("noffmpeg-window");

    // Between two paths the status line shows something else, so that each refusal is seen.
    auto other_text = [&] { w.set_status(QStringLiteral("다른 일")); };
    auto refused = [&](const char* path) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(wait_until([&] { return w.status->text() == kMessage; }, 10)) << w.status->text().toStdString();
        EXPECT_FALSE(w.controller->session()) << "no session made";
        EXPECT_FALSE(w.controller->running());
        EXPECT_TRUE(empty_dir(out)) << "no work files";
        EXPECT_FALSE(w.bar->btn_rec->isEnabled()) << "the record button stays off";
        EXPECT_EQ(w.body->currentIndex(), 0) << "the page stays";
    };

    // The record button, pressed at its place on the screen: it takes no press.
    other_text();
    const QPoint button = w.bar->btn_rec->mapToGlobal(w.bar->btn_rec->rect().center());
    ASSERT_TRUE(test::xdotool({"mousemove", std::to_string(button.x()), std::to_string(button.y()), "click", "1"}));
    QTest::qWait(500);
    EXPECT_EQ(w.status->text(), QStringLiteral("다른 일")) << "a disabled button does nothing";
    EXPECT_FALSE(w.controller->session());

    // The start key, from wherever the focus is.
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+r"}));
    refused("hotkey");

    // The tray menu's 시작, pressed on the open menu.
    ASSERT_TRUE(w.tray) << "the test X server has a tray host";
    other_text();
    QMenu* menu = w.tray->menu;
    menu->popup(QPoint(400, 300));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::qWait(300);
    const QPoint entry = menu->mapToGlobal(menu->actionGeometry(w.tray->act_toggle).center());
    ASSERT_TRUE(test::xdotool({"mousemove", std::to_string(entry.x()), std::to_string(entry.y()), "sleep", "0.2", "click", "1"}));
    refused("tray");

    // The schedule, when its minute comes.
    other_text();
    ASSERT_TRUE(wait_until([&] { return w.status->text() != QStringLiteral("다른 일"); }, 100)) << "the schedule did not fire";
    refused("schedule");

    // ffmpeg installed meanwhile: found within seconds, and the button works again.
    const std::string bin = home.path() + "/bin";
    fs::create_directories(bin);
    fs::create_symlink("/usr/bin/ffmpeg", bin + "/ffmpeg");
    ::setenv("PATH", bin.c_str(), 1);
    EXPECT_TRUE(wait_until([&] { return w.bar->btn_rec->isEnabled(); }, 10));
    EXPECT_EQ(w.status->text(), QStringLiteral("ffmpeg 를 찾았다. 이제 녹화할 수 있다."));
    ::setenv("PATH", "/nonexistent", 1);
}
