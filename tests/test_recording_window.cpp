// The whole job through the real main window on the X server (two monitors, a window manager,
// a tray host) and the sound server with its test tones.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <span>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QImage>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/app.h"
#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/audiopage.h"
#include "orvane/bottombar.h"
#include "orvane/controller.h"
#include "orvane/inkcontrol.h"
#include "orvane/keybinding.h"
#include "orvane/shooter.h"
#include "orvane/mainwindow.h"
#include "orvane/globalkeys.h"
#include "orvane/hotkeys.h"
#include "orvane/ink.h"
#include "orvane/naming.h"
#include "orvane/inkoverlay.h"
#include "orvane/levelmeter.h"
#include "orvane/overlays.h"
#include "orvane/recordingbars.h"
#include "orvane/recordscreen.h"
#include "orvane/regionselect.h"
#include "orvane/settingsdialog.h"
#include "orvane/shotpage.h"
#include "orvane/tray.h"
#include "orvane/videopage.h"
#include "orvane/procio.h"
#include "orvane/widgets.h"
#include "orvane/win32util.h"
#include "sound.h"
#include "qtapp.h"
#include "qtwait.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

using test::wait_until;

// A managed window of one colour: a known desktop under the program's windows.
class Backdrop : public QWidget {
public:
    // The constructor returns only after the wait for exposure, so a test that makes its Backdrop
    // before its MainWindow finds the colour already on the screen. A failed wait is reported with
    // EXPECT, because a fatal assertion returns a void expression, which a constructor may not do.
    Backdrop(const QRect& at, const char* colour)
    {
        // Without a frame the geometry set below is exactly the painted area, so tests can work
        // out which desktop pixels have the colour. The window manager still stacks the window
        // like others, as no bypass flag is set.
        setWindowFlags(Qt::FramelessWindowHint);
        setStyleSheet(QStringLiteral("background: %1;").arg(QLatin1String(colour)));
        setGeometry(at);
        show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    }
};

// Each test: a home folder of its own with a settings file, and the real servers.
class RecordingWindow : public ::testing::Test {
protected:
    // The order counts: the servers are required before the Qt application is made, and HOME is
    // moved to the temporary folder before a test writes its settings or constructs a MainWindow.
    // Code that reads HOME earlier would see the folder of the user running the tests.
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY();
        ORVANE_REQUIRE_SOUND();
        test::qt_app();
        ::setenv("HOME", home.path().c_str(), 1);
        out = home.path() + "/out";
    }

    // The settings the window starts with, on top of the defaults.
    void settings(nlohmann::json values)
    {
        // Set after the caller's values, so an output_dir given by a test is replaced by the
        // fixture's folder. The folder itself is not created here, just its path written.
        values["output_dir"] = out;
        fs::create_directories(home.path() + "/.config/Orvane");
        // Call settings() before constructing the MainWindow that is to use it: the values travel
        // through the file, not through an object. Calling it again in one test replaces the whole
        // file, so keys from the earlier call do not carry over.
        ASSERT_TRUE(write_file(home.path() + "/.config/Orvane/settings.json", values.dump()));
    }

    // Shows the window and records for two seconds through its start button.
    static void record_two_seconds(MainWindow& w)
    {
        w.show();
        w.bar->btn_rec->click();
        // The session has to run right after the click, so this helper suits settings with a
        // countdown of 0. With a longer countdown the session would exist but not run yet, and the
        // assertion would end the helper.
        ASSERT_TRUE(w.controller->session() && w.controller->session()->running());
        QTest::qWait(2000);
    }

    // Waits for the result of a stopped recording.
    static bool wait_done(MainWindow& w) { return wait_until([&] { return !w.controller->finalizing() && !w.controller->session(); }, 90); }

    // HOME and the output folder both lie in this temporary folder, so each test starts without
    // settings or recordings from another. It is a member of the fixture and therefore outlives
    // the windows that a test body creates.
    test::TempDir home;
    std::string out;
};

}  // namespace

TEST_F(RecordingWindow, RecordsTheSecondMonitorWithBothTones)
{
    // The two inputs get different frequencies so that they can be told apart after mixing: 1000
    // Hz is fed to the microphone and 440 Hz is played to the system sink. Both tones exist before
    // the window, so they cover the recording from its first sample.
    test::Tone mic("mic_feed", 1000), system("rec_sink", 440);
    // Monitor 2 starts at desktop x 1920. The test does not set minimize_on_start, and the checks
    // below rely on its default, which hides the window when the recording begins.
    settings({{"countdown", 0}, {"monitor_index", 2}, {"fps", 15}, {"quality", "small"}});
    MainWindow w;
    w.show();
    ASSERT_TRUE(w.tray) << "the test X server has a tray host";
    EXPECT_FALSE(w.tray->act_pause->isEnabled());
    EXPECT_FALSE(w.tray->act_marker->isEnabled());
    QSignalSpy said(&w, &MainWindow::status_changed);

    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
    EXPECT_TRUE(w.status->text().startsWith("녹화 중 → ")) << w.status->text().toStdString();
    EXPECT_TRUE(w.status->text().contains("1920 × 1080")) << "the encoder note";
    EXPECT_TRUE(w.isHidden()) << "minimised to the tray";
    EXPECT_EQ(w.pages->currentIndex(), 1);
    EXPECT_TRUE(w.tray->act_pause->isEnabled() && w.tray->act_marker->isEnabled());
    EXPECT_EQ(w.tray->act_toggle->text(), "정지");
    ASSERT_TRUE(w.bars->minibar());
    EXPECT_EQ(w.rec->view->label, "모니터 2 · 1920 × 1080 · 15 fps");

    QTest::qWait(1500);
    w.bars->minibar()->btn_marker->click();
    QTest::qWait(300);
    EXPECT_TRUE(w.bars->minibar()->lbl_size->text().endsWith(" MB · 표식 1")) << w.bars->minibar()->lbl_size->text().toStdString();
    EXPECT_TRUE(w.bars->minibar()->lbl_time->text().startsWith("00:00:0"));
    EXPECT_EQ(w.rec->markers->count(), 1);
    EXPECT_TRUE(w.tray->icon->toolTip().startsWith(QStringLiteral("%1  ").arg(QString::fromLatin1(APP_TITLE))));
    test::save_picture(*w.rec, "recording-page");
    test::save_picture(*w.bars->minibar(), "recording-minibar");

    // Waits on the recording's own clock instead of sleeping a fixed time, so the file has about
    // three seconds however long the checks and pictures above took.
    wait_until([&] { return w.controller->session()->elapsed() >= 3.0; }, 10);
    // Read before the stop, while the session still exists; once the result is in, the session is
    // gone. The file's length is compared with this value below, within 0.2 seconds.
    const double recorded = w.controller->session()->elapsed();
    w.bars->minibar()->btn_stop->click();
    // Checked straight after the click with no event loop in between: stopping must return at once
    // and leave the joining of the file to run on, with the stop button disabled meanwhile so that
    // a second press cannot reach it.
    EXPECT_EQ(w.status->text(), "마무리 중(합치기·변환)…");
    EXPECT_FALSE(w.bars->minibar()->btn_stop->isEnabled());
    EXPECT_TRUE(w.rec->isVisible() || w.isHidden()) << "the page stays while finishing";
    // wait_done asks for two things, that finishing is over and that the controller has dropped
    // its session. Only then is the list of recent results read; before that its front could be
    // missing.
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
    const std::string path = w.controller->recent().front().path;
    EXPECT_TRUE(w.status->text().startsWith(QStringLiteral("저장: %1").arg(QString::fromStdString(path))));
    EXPECT_FALSE(w.bars->minibar());
    EXPECT_TRUE(w.isHidden()) << "a saved recording leaves the window hidden";
    EXPECT_EQ(w.tray->act_toggle->text(), "시작");
    EXPECT_FALSE(w.tray->act_pause->isEnabled());

    const auto j = test::probe(path);
    bool audio = false;
    for (const auto& st : j["streams"]) {
        if (st["codec_type"] == "video") {
            EXPECT_EQ(st["width"], 1920);
            EXPECT_EQ(st["height"], 1080);
        }
        // Collected over all streams, so neither the order of the streams nor a further stream
        // after the audio changes the answer.
        audio |= st["codec_type"] == "audio";
    }
    EXPECT_TRUE(audio);
    EXPECT_NEAR(test::probe_duration(path), recorded, 0.2);
    // One decoded mono track is measured at both frequencies. A recording that lost one of the two
    // sources would still have an audio stream and the right length, and would fail only here.
    const std::vector<std::int16_t> mono = test::decode_mono(path);
    EXPECT_GT(test::tone_level(mono, 1, 0, 48000, 1000), 0.05) << "the microphone";
    EXPECT_GT(test::tone_level(mono, 1, 0, 48000, 440), 0.05) << "the system sound";
    // Loads the settings afresh from the file while the window still lives, so this shows that the
    // result was written to disk at once and not first when the program ends.
    Settings saved = Settings::load();
    ASSERT_FALSE(saved.recent.empty());
    EXPECT_EQ(saved.recent.front(), path) << "saved after the result";
}

TEST_F(RecordingWindow, CountdownWarmsUpAndEscapeLeavesNothing)
{
    // Each round writes new settings and makes a new window, which is destroyed at the end of the
    // round. The output folder is shared by both, so a file left by the voice round would also
    // show up in the video round.
    for (const char* mode : {"audio", "video"}) {
        SCOPED_TRACE(mode);
        settings({{"countdown", 3}, {"mode", mode}, {"mic_enabled", true}, {"fps", 15}});
        MainWindow w;
        w.show();
        w.bar->btn_rec->click();
        EXPECT_EQ(w.status->text(), "3초 뒤 시작. Esc 로 취소");
        ASSERT_TRUE(w.bars->countdown());
        // The devices and the encoder get ready during the countdown; nothing is recorded yet.
        ASSERT_TRUE(w.controller->session() && w.controller->session()->prepared());
        EXPECT_FALSE(w.controller->session()->running());
        // During the countdown the toggle must neither start the recording early nor cancel it:
        // the Escape below still needs a countdown to cancel.
        w.controller->toggle();
        EXPECT_FALSE(w.controller->session()->running()) << "nothing more during the countdown";
        QTest::qWait(1000);
        QTest::keyClick(&w, Qt::Key_Escape);
        EXPECT_EQ(w.status->text(), "취소했다.");
        EXPECT_FALSE(w.controller->session()) << "the prepared recording is gone";
        EXPECT_FALSE(w.bars->countdown());
        // The folder was not made by settings(), and directory_iterator throws when it is missing,
        // so the loop counts on the warm-up having created it. Every entry still there is reported
        // by name.
        for (const auto& e : fs::directory_iterator(out))
            ADD_FAILURE() << "left behind: " << e.path().filename();
        // With the second waited before Escape this makes 3.5 seconds, more than the countdown of
        // 3. A countdown timer that survived the cancelling would have started a recording by now.
        QTest::qWait(2500);
        EXPECT_FALSE(w.controller->session()) << "no recording after a cancelled countdown";
    }
}

TEST_F(RecordingWindow, RecordingStartsWhenTheCountdownEnds)
{
    // The warm-up happened during the countdown: the video covers the time from its end. The
    // count shows on the recorded monitor and has left it before the first frame.
    const Backdrop desk(QRect(1920 + 660, 240, 600, 600), "#406080");
    // The cursor is left out so that it cannot cover the pixels read from the first frame. The
    // window stays shown because the recording page is checked and its stop button used.
    settings({{"countdown", 2}, {"fps", 15}, {"minimize_on_start", false}, {"monitor_index", 2}, {"show_cursor", false}});
    MainWindow w;
    w.show();
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.bars->countdown());
    // QRect::center rounds down: for the monitor from 1920 to 3839 it gives 2879, which is 1920 +
    // 959, and for rows 0 to 1079 it gives 539. Half of the 220 pixel square is taken off each.
    EXPECT_EQ(w.bars->countdown()->geometry(), QRect(1920 + 959 - 110, 539 - 110, 220, 220)) << "in the middle of the recorded monitor";
    ASSERT_TRUE(wait_until([&] { return w.controller->session() && w.controller->session()->running(); }, 5));
    const double zero = w.controller->session()->media_start();
    // isVisibleTo asks whether the label would show if the page itself were shown, so the answer
    // does not depend on the page being in sight at this moment.
    EXPECT_FALSE(w.rec->not_captured->isVisibleTo(w.rec)) << "X11 cannot keep the window out of the picture";
    // Taken as soon as the recording runs, in the date pattern the file name uses. The name must
    // carry the minute of the start, not the one in which the file was finished.
    const QString minute = QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd., HH.mm"));
    wait_until([&] { return w.controller->session()->elapsed() >= 1.5; }, 5);
    const double shown = w.controller->session()->elapsed();
    w.rec->btn_stop->click();
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
    const Result& r = w.controller->recent().front();
    EXPECT_TRUE(QString::fromStdString(r.path).contains(minute)) << "named by the minute it began: " << r.path;
    EXPECT_NEAR(r.seconds, shown, 0.15);
    // One frame at 15 per second lasts 0.067 seconds, so the file may differ from the reported
    // length by a single frame plus 0.01 seconds for rounding.
    EXPECT_NEAR(test::probe_duration(r.path), r.seconds, 1.0 / 15 + 0.01);
    EXPECT_EQ(r.message, "") << "nothing lost at the start";
    EXPECT_GT(zero, 0.0);
    // Both points lie where the countdown stood. Video pixel 960, 540 is desktop 2880, 540, and
    // row 470 is 70 higher; the countdown covered 2769 to 2988 and rows 429 to 648. The coloured
    // window lies under both, so a leftover of the countdown would change the colour.
    for (const int y : {540, 470}) {
        const test::Bgra first = test::decoded_pixel(r.path, 0.0, 960, y);
        // The differences of the three channels are added up, and a sum below 40 allows for lossy
        // encoding. A black frame would give 128 + 96 + 64 = 288.
        EXPECT_LT(std::abs(first.b - 0x80) + std::abs(first.g - 0x60) + std::abs(first.r - 0x40), 40)
            << first << ": the desktop in the first frame, no countdown";
    }
}

// Each surface that starts, stops, pauses or marks, pressed on the real window.
TEST_F(RecordingWindow, EverySurfacePausesMarksAndStops)
{
    // The callbacks take the window as an argument because the loop makes a new one for each
    // surface. The pause callback is pressed twice, once to pause and once to resume, so it has to
    // be a control that toggles.
    struct Surface {
        const char* name;
        std::function<void(MainWindow&)> pause, marker, stop;
    };
    // Opens the tray menu at a fixed place and clicks the middle of the entry. The menu must be
    // exposed first, since the entry's geometry belongs to the laid out menu. An assertion that
    // fails in here ends just this lambda; the checks after the call then show that nothing was
    // pressed. The hide at the end keeps an open menu from covering the next click.
    auto menu_press = [](MainWindow& w, QAction* act) {
        QMenu* menu = w.tray->menu;
        menu->popup(QPoint(200, 200));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(act).center());
        QTest::qWait(100);
        menu->hide();
    };
    // The rows differ in where the press lands, while the checks in the loop are the same for all
    // of them. The last row mixes controls: pause on the recording page, the marker button over
    // the picture, and the main record button, which stops a running recording.
    const Surface surfaces[] = {
        {"recording page", [](MainWindow& w) { QTest::mouseClick(w.rec->btn_pause, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.rec->btn_marker, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.rec->btn_stop, Qt::LeftButton); }},
        {"mini bar", [](MainWindow& w) { QTest::mouseClick(w.bars->minibar()->btn_pause, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.bars->minibar()->btn_marker, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.bars->minibar()->btn_stop, Qt::LeftButton); }},
        {"tray menu", [&](MainWindow& w) { menu_press(w, w.tray->act_pause); }, [&](MainWindow& w) { menu_press(w, w.tray->act_marker); },
         [&](MainWindow& w) { menu_press(w, w.tray->act_toggle); }},
        {"record button", [](MainWindow& w) { QTest::mouseClick(w.rec->btn_pause, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.rec->glass_marker, Qt::LeftButton); },
         [](MainWindow& w) { w.show(); QTest::mouseClick(w.bar->btn_rec, Qt::LeftButton); }},
    };
    for (const auto& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        settings({{"countdown", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false}});
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(w.tray && w.bars->minibar() == nullptr);
        QTest::mouseClick(w.bar->btn_rec, Qt::LeftButton);
        ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
        ASSERT_TRUE(w.bars->minibar());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.bars->minibar()));
        QTest::qWait(700);

        surface.marker(w);
        // A fatal check, because the markers are read by index further down and the count builds
        // up: one from the surface, one from the memo field and one from the glass button give the
        // 3 expected in the result.
        ASSERT_EQ(w.controller->session()->markers.size(), 1u);
        EXPECT_EQ(w.rec->markers->count(), 1);
        surface.pause(w);
        EXPECT_TRUE(w.controller->session()->paused());
        EXPECT_EQ(w.rec->btn_pause->text(), "▶ 재개");
        EXPECT_EQ(w.tray->act_pause->text(), "재개");
        // The elapsed time is taken while paused and read again 400 ms later. The tolerance of a
        // millionth of a second means that the clock has to stand still, not merely run slowly.
        const double held = w.controller->session()->elapsed();
        QTest::qWait(400);
        EXPECT_NEAR(w.controller->session()->elapsed(), held, 1e-6) << "the clock stands while paused";
        surface.pause(w);
        EXPECT_FALSE(w.controller->session()->paused());
        EXPECT_EQ(w.rec->btn_pause->text(), "❚❚ 일시정지");

        // The recording page's memo goes with Return, and the glass button marks too.
        w.rec->memo->setText(QStringLiteral("메모 "));  // typed Korean goes through an input method
        QTest::keyClick(w.rec->memo, Qt::Key_Return);
        QTest::mouseClick(w.rec->glass_marker, Qt::LeftButton);
        ASSERT_EQ(w.controller->session()->markers.size(), 3u);
        // Index 1 is the second marker, the one made with Return. The field held the memo with a
        // space after it, and the note comes back without that space.
        EXPECT_EQ(w.controller->session()->markers.items[1].note, "메모");
        EXPECT_TRUE(w.rec->markers->item(1)->text().endsWith("메모"));
        // Gives the mini bar time to take up its new marker text, so that its frame is measured at
        // the grown size.
        QTest::qWait(300);
        // The main monitor is recorded: the bar stands on the other one, whole as its texts grow.
        EXPECT_TRUE(QRect(1920, 0, 1920, 1080).contains(w.bars->minibar()->frameGeometry()))
            << "the mini bar stays on its monitor as its texts grow";

        surface.stop(w);
        EXPECT_FALSE(w.controller->session()->running());
        EXPECT_EQ(w.status->text(), "마무리 중(합치기·변환)…");
        EXPECT_FALSE(w.rec->btn_stop->isEnabled());
        EXPECT_FALSE(w.bars->minibar()->btn_stop->isEnabled());
        ASSERT_TRUE(wait_done(w));
        ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
        EXPECT_EQ(w.controller->recent().front().markers, 3);
    }
}

TEST_F(RecordingWindow, RestoredWhereItWas)
{
    // Hidden by a recording's start and shown again from the mini bar, then hidden by closing
    // and shown from the tray menu: each time where it was.
    settings({{"countdown", 0}, {"fps", 15}});
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The window manager may still move the window after it is exposed. The geometry kept below
    // has to be the settled one, or a correct return would look like a shift.
    QTest::qWait(500);
    // The reference for both returns. It is not taken again after the first, so a small drift on
    // each hide and show would add up and be seen in the second comparison.
    const QRect before = w.geometry();
    QTest::mouseClick(w.bar->btn_rec, Qt::LeftButton);
    ASSERT_TRUE(w.isHidden() && w.bars->minibar());
    QTest::qWait(500);
    QTest::mouseClick(w.bars->minibar()->btn_show, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The window manager may place it a moment after it is shown.
    QTest::qWait(1000);
    EXPECT_EQ(w.geometry(), before) << "from the mini bar";

    w.close();
    ASSERT_TRUE(w.isHidden());
    QTest::qWait(300);
    QMenu* menu = w.tray->menu;
    menu->popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* show = nullptr;
    // The entry is looked up by its shown text. If the text changes, the pointer stays null and
    // the assertion after the loop stops the test before anything is clicked.
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("창 보기"))
            show = a;
    ASSERT_TRUE(show);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(show).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(1000);
    EXPECT_EQ(w.geometry(), before) << "from the tray menu";
    // The recording started at the top has been running all along, through closing and showing the
    // window. It is stopped and waited for, so that the window is not destroyed in the middle of a
    // recording.
    w.controller->stop();
    ASSERT_TRUE(wait_done(w));
}

TEST_F(RecordingWindow, DisabledControlsLookDisabled)
{
    settings({{"countdown", 0}, {"fps", 15}, {"minimize_on_start", false}});
    MainWindow w;
    w.show();
    // An idle tray menu: its pause entry is disabled and drawn dimmer than the start entry.
    QMenu* menu = w.tray->menu;
    menu->popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // The picture is taken while the menu is open and is kept after it is hidden. Its pixels are
    // matched with the entries' geometry one to one, which holds at a display scale of 1.
    const QImage pic = menu->grab().toImage();
    menu->hide();
    // Gives the highest grey value inside one entry. On a dark menu the text is the lightest part,
    // so this measures the text's brightness without knowing where its letters lie. The disabled
    // entry must stay more than 60 of 255 steps below the enabled one.
    auto brightest = [&](QAction* act) {
        int best = 0;
        const QRect r = menu->actionGeometry(act);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = std::max(best, qGray(pic.pixel(x, y)));
        return best;
    };
    EXPECT_FALSE(w.tray->act_pause->isEnabled());
    EXPECT_LT(brightest(w.tray->act_pause), brightest(w.tray->act_toggle) - 60) << "disabled entries are dim";
    test::save_picture(*menu, "tray-menu-idle");

    // While finishing, the stop buttons are grey, not red.
    QTest::mouseClick(w.bar->btn_rec, Qt::LeftButton);
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running());
    QTest::qWait(500);
    QTest::mouseClick(w.rec->btn_stop, Qt::LeftButton);
    // Looked at right after the stop, while the file is still being finished: the mini bar and its
    // button are gone once the result is in.
    for (QPushButton* b : {w.rec->btn_stop, w.bars->minibar()->btn_stop}) {
        ASSERT_FALSE(b->isEnabled());
        const QImage stop = b->grab().toImage();
        // A point a sixth of the way in, at half height, to read the button's ground and not its
        // label. In a grey the red and green parts are nearly equal, while in a red they lie far
        // apart.
        const QColor c = stop.pixelColor(stop.width() / 6, stop.height() / 2);
        EXPECT_LT(std::abs(c.red() - c.green()), 30) << "grey, not red: " << c.name().toStdString();
    }
    test::save_picture(*w.rec, "recording-page-finishing");
    ASSERT_TRUE(wait_done(w));
}

TEST_F(RecordingWindow, ClosingHidesQuittingAsksAndWaitsForTheFile)
{
    settings({{"countdown", 0}, {"mode", "audio"}, {"audio_format", "wav"}, {"minimize_on_start", false}});
    MainWindow w;
    w.show();
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running());
    EXPECT_TRUE(w.isVisible()) << "minimize_on_start off";
    w.close();
    EXPECT_TRUE(w.isHidden()) << "closing during a recording hides to the tray";
    EXPECT_TRUE(w.controller->session()->running());

    // "끝내기" shows the window, asks; no keeps recording.
    QStringList buttons;
    // Arms the answer before quit() is called, because the question runs its own event loop and
    // quit() does not return until it is answered; the timer fires inside that loop. The choice is
    // captured by value as the parameter is gone by then, the list by reference as it lives in the
    // test. If no box is open after 300 ms the list stays empty, and the size check below fails
    // for the first question.
    auto answer = [&buttons](QMessageBox::StandardButton b) {
        QTimer::singleShot(300, [b, &buttons] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The texts are copied before the click, since the click closes the box and its
                // buttons go with it.
                buttons = {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
                test::save_picture(*box, "quit-question");
                box->button(b)->click();
            }
        });
    };
    answer(QMessageBox::No);
    w.quit();
    // Qt's own buttons speak Korean, as the rest of the program does.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_TRUE(buttons[0].contains(QStringLiteral("예"))) << buttons[0].toStdString();
    EXPECT_TRUE(buttons[1].contains(QStringLiteral("아니"))) << buttons[1].toStdString();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.controller->session()->running());
    // Yes stops and ends only after the file is finished.
    answer(QMessageBox::Yes);
    w.quit();
    ASSERT_TRUE(w.controller->session());
    // A timeout of 0 does not wait, it just asks whether the file is finished. So the waiting must
    // have happened inside quit(). wait_done would not fit here, because the session is still
    // needed to read its result.
    EXPECT_TRUE(w.controller->session()->wait_finished(0)) << "the file was finished before the program ended";
    ASSERT_TRUE(w.controller->session()->result());
    EXPECT_TRUE(w.controller->session()->result()->ok) << w.controller->session()->result()->message;
    EXPECT_GT(test::probe_duration(w.controller->session()->result()->path), 0.5);
}

// The system asks the program to end (SIGTERM) while it records: the recording is stopped and its
// file finished before the program ends, without a question.
TEST_F(RecordingWindow, ATerminationSignalFinishesTheRecordingFirst)
{
    settings({{"countdown", 0}, {"fps", 15}, {"minibar", false}, {"minimize_on_start", false}});
    MainWindow w;
    // An assertion that fails in record_two_seconds returns from that helper alone. The wrapper
    // passes the failure on, so the signal is not sent to a process that records nothing.
    ASSERT_NO_FATAL_FAILURE(record_two_seconds(w));
    // The signal goes to the test process itself. By default SIGTERM ends a process, so the test
    // gets further only because the program handles the signal while its window exists.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    // The wait ends when the session has a result, not when the session is gone, because the
    // result is read from the session in the checks that follow.
    ASSERT_TRUE(wait_until([&] { return w.controller->session() && w.controller->session()->result(); }, 30));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing asked";
    ASSERT_TRUE(w.controller->session()->result());
    EXPECT_TRUE(w.controller->session()->result()->ok) << w.controller->session()->result()->message;
    EXPECT_NEAR(test::probe_duration(w.controller->session()->result()->path), 2.0, 0.6) << "a complete file";
}

TEST_F(RecordingWindow, QuittingWhileFinishingWaits)
{
    settings({{"countdown", 0}, {"fps", 15}, {"minibar", false}, {"minimize_on_start", false}});
    MainWindow w;
    ASSERT_NO_FATAL_FAILURE(record_two_seconds(w));
    w.controller->stop();
    // The point of this test: stop() has returned and the file is not finished yet. The refused
    // start, the late pause and the late marker below all need this state, so nothing that waits
    // may come between.
    ASSERT_TRUE(w.controller->finalizing());
    // While finishing, a new start is refused and pause and markers do nothing.
    w.bar->btn_rec->click();
    EXPECT_EQ(w.status->text(), "앞 녹화를 아직 합치는 중이다. 끝나면 다시 누른다.");
    w.controller->toggle_pause();
    w.controller->add_marker(QStringLiteral("늦은 표식"));
    EXPECT_EQ(w.rec->markers->count(), 0);
    // No answer is armed here as in the closing test. A question at this point would wait in its
    // own event loop with nobody to press a button, so quit() has to get by without one.
    w.quit();
    ASSERT_TRUE(w.controller->session());
    EXPECT_TRUE(w.controller->session()->wait_finished(0));
    ASSERT_TRUE(w.controller->session()->result());
    EXPECT_TRUE(w.controller->session()->result()->ok) << w.controller->session()->result()->message;
    EXPECT_NEAR(test::probe_duration(w.controller->session()->result()->path), 2.0, 0.5) << "a complete file";
}

TEST_F(RecordingWindow, VoiceRecordingInTheChosenFormat)
{
    test::Tone mic("mic_feed", 1000);
    // With the system sound off, the tone found in the file at the end can only have come through
    // the microphone.
    settings({{"countdown", 0}, {"mode", "audio"}, {"audio_format", "flac"}, {"audio_system_enabled", false}});
    MainWindow w;
    w.show();
    EXPECT_EQ(w.bar->btn_rec->text(), "●  녹음 시작");
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running());
    EXPECT_TRUE(w.status->text().startsWith("녹음 중 → "));
    EXPECT_EQ(w.rec->badge->text(), "● 녹음");
    QTest::qWait(2000);
    // click() works on the button directly, so it also stops the recording while the main window
    // is hidden. The button is the one that started it.
    w.bar->btn_rec->click();
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
    const std::string path = w.controller->recent().front().path;
    EXPECT_EQ(extension_of(path), ".flac");
    EXPECT_GT(test::tone_level(test::decode_mono(path), 1, 0, 48000, 1000), 0.1);
}

TEST_F(RecordingWindow, PlanTakesTheDevicesShownAndTheTrayBringsTheWindowBack)
{
    settings({{"countdown", 0}});
    MainWindow w;
    // Saving before the plan takes the devices from the combos.
    w.video->cb_mic->setCurrentIndex(w.video->cb_mic->findData(QStringLiteral("pulse")));
    std::optional<Plan> p = w.controller->next_plan();
    ASSERT_TRUE(p) << w.status->text().toStdString();
    ASSERT_TRUE(p->mic);
    EXPECT_EQ(p->mic->name, "pulse");
    EXPECT_EQ(w.settings.mic_device, "pulse");

    // A click on the tray icon, where the tray shows it, brings the window back.
    w.hide();
    // Filled by the condition of the wait below, which looks for the icon anew on each try. It is
    // dereferenced only after that wait has succeeded.
    std::optional<std::pair<int, int>> icon;
    // The tray takes a new icon in a moment after it was shown.
    const std::string app_class = QCoreApplication::applicationName().toStdString();
    ASSERT_TRUE(wait_until([&] { return (icon = test::tray_icon_at(app_class)).has_value(); }, 10)) << "the icon is in the tray";
    // The click is made with the real pointer at the icon's desktop position, so it passes through
    // the tray host to the program instead of calling the tray object's handler.
    ASSERT_TRUE(test::xdotool({"mousemove", std::to_string(icon->first), std::to_string(icon->second), "click", "1"}));
    EXPECT_TRUE(wait_until([&] { return w.isVisible(); }, 3));
}

// Windows opened after the program started are offered: the window card stays usable with no
// window open, and its chooser reads the list again each time it drops down.
TEST_F(RecordingWindow, AWindowOpenedLaterIsListedWhenTheChooserOpens)
{
    settings({{"countdown", 0}, {"minimize_on_start", false}});
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Compares the beginning of each entry, because an entry may carry more text after the
    // window's title.
    auto listed = [&](const char* title) {
        for (int i = 0; i < w.video->cb_window->count(); ++i)
            if (w.video->cb_window->itemText(i).startsWith(QString::fromUtf8(title)))
                return true;
        return false;
    };
    ASSERT_FALSE(listed("나중에 연 창"));
    EXPECT_TRUE(w.video->cards[QStringLiteral("window")]->isEnabled());

    // Another program's window (the program leaves its own out).
    test::ManagedWindow::Options other;
    // The window is made by the test process, which is also the program's process, so its real
    // process id would count it among the program's own windows. Process 1 makes it look foreign.
    other.pid = 1;
    test::ManagedWindow later("나중에 연 창", Rect{2300, 300, 500, 400}, 0x336699, other);
    // Leaves time for the window to be managed, and for a refresh that came by itself to show up.
    // The check below that the window is still not listed would mean little without this wait.
    QTest::qWait(800);
    QTest::mouseClick(w.video->cards[QStringLiteral("window")], Qt::LeftButton);
    ASSERT_EQ(w.video->source, QStringLiteral("window"));
    EXPECT_FALSE(listed("나중에 연 창")) << "not read again before the chooser opens";
    QComboBox* chooser = w.video->cb_window;
    const QPoint at = chooser->mapToGlobal(chooser->rect().center());
    // Pressed with the real pointer, so that the list opens the way it does for a user. The short
    // sleep lets the pointer's arrival be handled before the click.
    ASSERT_TRUE(test::xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "sleep", "0.2", "click", "1"}));
    EXPECT_TRUE(wait_until([&] { return chooser->view()->isVisible(); }, 3)) << "the chooser opens";
    EXPECT_TRUE(listed("나중에 연 창")) << "listed when the chooser opens";
    // Closes the list without choosing, so the selection below is the test's own and is not undone
    // by the closing list.
    test::xdotool({"key", "Escape"});
    wait_until([&] { return !chooser->view()->isVisible(); }, 3);

    // Chosen, it stays chosen when the list is read again on the page's next showing.
    chooser->setCurrentIndex(chooser->findText(QStringLiteral("나중에 연 창"), Qt::MatchStartsWith));
    ASSERT_TRUE(w.video->selected_window());
    // The window's id is kept rather than its row, because the list is built again when the page
    // is shown and the same window may then stand in another row.
    const std::uint64_t chosen = w.video->selected_window()->hwnd;
    QTest::mouseClick(w.tabs->button(2), Qt::LeftButton);
    QTest::mouseClick(w.tabs->button(0), Qt::LeftButton);
    ASSERT_TRUE(w.video->selected_window());
    EXPECT_EQ(w.video->selected_window()->hwnd, chosen);
}

// Ink switched on from the recording page, drawn with the real pointer over the second monitor,
// switched off from the mini bar: the stroke is in the video and in the side file, and what
// lies under the see-through overlay is recorded as it is.
TEST_F(RecordingWindow, InkDrawnOverTheRecordingReachesTheVideo)
{
    // Ink needs a compositing manager, without which the program refuses to open the overlay. It
    // is declared before the window and so destroyed after it, which keeps it running for as long
    // as the overlay can exist.
    test::Compositor compositor;
    // A managed window, so that the overlay lies above it.
    const Backdrop under(QRect(1920 + 1000, 600, 400, 300), "#2255dd");
    settings({{"countdown", 0}, {"monitor_index", 2}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false},
              {"ink_pen_w", 8.0}});
    MainWindow w;
    w.show();
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
    ASSERT_TRUE(w.bars->minibar());

    QTest::mouseClick(w.rec->btn_ink, Qt::LeftButton);
    ASSERT_TRUE(w.ink->overlay());
    EXPECT_EQ(w.ink->overlay()->geometry(), QRect(1920, 0, 1920, 1080));
    for (QWidget* ours : {static_cast<QWidget*>(w.ink->overlay()->bar), static_cast<QWidget*>(w.bars->minibar())})
        EXPECT_FALSE(ours->frameGeometry().intersects(QRect(1920, 0, 1920, 1080))) << "off the recorded monitor";
    EXPECT_TRUE(w.rec->btn_ink->isChecked() && w.rec->glass_ink->isChecked());
    EXPECT_TRUE(w.bars->minibar()->btn_ink->isChecked());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.ink->overlay()));
    ASSERT_TRUE(test::pointer_stroke(2200, 2700, 500));
    InkState& ink = *w.controller->ink_state();
    // The stroke is drawn through the X server, so its events arrive some time after the tool has
    // returned. The end mark on the last stroke says that the release has come in too. The empty
    // check must stand first, as back() needs an element.
    ASSERT_TRUE(wait_until([&] { return !ink.snapshot().second.empty() && ink.snapshot().second.back().end; }, 5));
    QTest::qWait(700);
    // A moment of the video at which the overlay was surely open: 700 ms were waited with the
    // stroke complete, and 0.3 seconds are taken off, so it lies about 0.4 seconds after the
    // stroke and before the overlay is closed.
    const double overlay_shown = w.controller->session()->elapsed() - 0.3;
    ASSERT_TRUE(w.ink->overlay()->frameGeometry().contains(under.frameGeometry()));

    QTest::mouseClick(w.bars->minibar()->btn_ink, Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return !w.ink->overlay(); }, 2)) << "the overlay goes";
    EXPECT_FALSE(w.rec->btn_ink->isChecked() || w.rec->glass_ink->isChecked());
    EXPECT_FALSE(w.bars->minibar()->btn_ink->isChecked());
    QTest::qWait(500);
    // Pressed again while it is off: on again, and the stop takes it away.
    QTest::mouseClick(w.rec->glass_ink, Qt::LeftButton);
    // The overlay is open when the recording stops, so this also covers the case in which nobody
    // switched the ink off first. Nothing is drawn this time, so the side file still holds one
    // stroke.
    ASSERT_TRUE(w.ink->overlay());
    w.rec->btn_stop->click();
    EXPECT_TRUE(wait_until([&] { return !w.ink->overlay(); }, 2)) << "stopping closes the overlay";
    EXPECT_FALSE(w.rec->btn_ink->isChecked());
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
    const Result& r = w.controller->recent().front();

    // Where the pen went (capture pixels 280 … 780 on row 500): the pen's red.
    const test::Bgra px = test::decoded_pixel(r.path, -0.3, 530, 499);
    EXPECT_GT(px.r, 200) << px;
    EXPECT_LT(px.g, 120) << px;
    // Video pixel 1200, 750 is desktop 3120, 750. The blue window covers 2920 to 3319 and rows 600
    // to 899, and the stroke is far away, so this reads the window through an empty part of the
    // overlay.
    const test::Bgra seen = test::decoded_pixel(r.path, overlay_shown, 1200, 750);
    EXPECT_LT(std::abs(seen.b - 0xDD) + std::abs(seen.g - 0x55) + std::abs(seen.r - 0x22), 40)
        << seen << ": the window under the overlay";
    std::string side;
    for (const std::string& e : r.extras)
        if (e.ends_with(".필기.json"))
            side = e;
    ASSERT_FALSE(side.empty());
    // The last argument switches exceptions off for parsing, so a broken side file does not throw
    // at this line.
    const nlohmann::json j = nlohmann::json::parse(test::read_file(side), nullptr, false);
    ASSERT_EQ(j["strokes"].size(), 1u);
    // The side file stores points in pixels of the recording, not of the desktop: the stroke began
    // at desktop 2200, and 2200 - 1920 = 280.
    EXPECT_NEAR(j["strokes"][0]["pts"][0][0].get<double>(), 280, 2);
}

namespace {

// With the overlay open: a highlighter band along row 400, then the pen ("p") along row 600,
// both drawn by the real pointer, and the screen showing them.
void draw_band_and_pen(MainWindow& w)
{
    // The state is dereferenced without a check, so this helper needs a running video recording
    // with ink. The caller must also have chosen the highlighter as starting tool, since the first
    // stroke is drawn with whatever tool is set.
    InkState& ink = *w.controller->ink_state();
    ASSERT_TRUE(test::pointer_stroke(300, 800, 400));
    // A busy machine's window manager may take seconds to hand the focus over.
    ASSERT_TRUE(wait_until([&] { return w.ink->overlay()->isActiveWindow(); }, 10)) << "the overlay has the keyboard";
    // A key press goes to the window with the keyboard focus, not to the one under the pointer.
    // Sent before the overlay is active, the letter would reach another window and the second
    // stroke would be a highlighter again.
    ASSERT_TRUE(test::xdotool({"key", "p"}));
    ASSERT_TRUE(wait_until([&] { return w.ink->overlay()->tool() == "pen"; }, 2));
    ASSERT_TRUE(test::pointer_stroke(300, 800, 600));
    // The snapshot is copied once per try, so the count and the end mark belong to the same
    // moment. Reading it twice could mix two states while events come in.
    ASSERT_TRUE(wait_until([&] { auto s = ink.snapshot().second; return s.size() == 2 && s.back().end; }, 5));
    // While this rectangle is set the strokes are taken from the screen copy; after the overlay
    // closes it is empty and the program blends them itself. Callers compare the two ways, so the
    // first must be in effect before they read a time.
    ASSERT_TRUE(wait_until([&] { return ink.on_screen() == Rect{0, 0, 1920, 1080}; }, 2)) << "the screen shows it";
}

// A screenshot taken with the mini bar's button, read back from its file.
QImage shot_from_minibar(MainWindow& w)
{
    // A longer list is the sign that the file has been saved, so the count is taken before the
    // click. The newest picture stands at the front. The checks are not fatal because the function
    // returns a value.
    const std::size_t before = w.settings.shot_recent.size();
    EXPECT_TRUE(test::pointer_click(w.bars->minibar()->btn_shot));
    EXPECT_TRUE(wait_until([&] { return w.settings.shot_recent.size() > before; }, 5)) << w.status->text().toStdString();
    return QImage(QString::fromStdString(w.settings.shot_recent.front()));
}

// One pixel and the colour it should have. The coordinates are those of the picture, and equal
// desktop coordinates because the recorded monitor starts at 0, 0. The text names the place in a
// failure message.
struct Spot {
    const char* what;
    int x, y;
    test::Bgra want;
};

// The spots at one moment of the video and in the screenshot taken then.
void expect_spots(const std::string& video, const char* when, double at, const QImage& shot, std::span<const Spot> spots)
{
    // Compares channel by channel rather than by a sum. The video gets a tolerance of 12 for its
    // lossy encoding, the screenshot just 4.
    auto near = [](const test::Bgra& a, const test::Bgra& b, int tolerance) {
        return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.r - b.r) <= tolerance;
    };
    for (const Spot& s : spots) {
        const test::Bgra got = test::decoded_pixel(video, at, s.x, s.y);
        EXPECT_TRUE(near(got, s.want, 12)) << when << ", video, " << s.what << ": " << got << " not " << s.want;
        const QRgb p = shot.pixel(s.x, s.y);
        // Qt packs a pixel as one number, so the channels are taken out one at a time to compare
        // them with the same helper. The alpha of 255 is filled in and takes no part in the
        // comparison.
        const test::Bgra in_shot{static_cast<std::uint8_t>(qBlue(p)), static_cast<std::uint8_t>(qGreen(p)),
                                 static_cast<std::uint8_t>(qRed(p)), 255};
        EXPECT_TRUE(near(in_shot, s.want, 4)) << when << ", screenshot, " << s.what << ": " << in_shot << " not " << s.want;
    }
}

}  // namespace

// With a compositing manager the screen copy holds the overlay: the ink reaches the video and the
// screenshot once, whether it comes from the screen or from the drawing, and none of the
// program's own windows lies in the recorded monitor.
TEST_F(RecordingWindow, InkIsRecordedOnceAndOurWindowsStayOut)
{
    test::Compositor compositor;
    const test::Bgra desktop = test::Bgra::of(0x406080);
    // Covers the whole first monitor, so any spot without ink has a known colour and a window of
    // the program standing there would be noticed.
    const Backdrop desk(QRect(0, 0, 1920, 1080), "#406080");
    // The cursor is left out of the video and the screenshots, as the strokes and clicks move the
    // real pointer about the recorded monitor. The starting tool is a horizontal highlighter with
    // an alpha of 0.4, the pen is opaque; the expected colours below are worked out from these
    // values.
    settings({{"countdown", 0}, {"monitor_index", 1}, {"fps", 15}, {"quality", "high"}, {"minimize_on_start", true},
              {"show_cursor", false}, {"shot_cursor", false}, {"shot_ink", true}, {"shot_dir", out + "/shots"},
              {"ink_tool", "rule"}, {"ink_rule_style", "hi"}, {"ink_rule_dir", "h"}, {"ink_rule_color", "#f0b429"},
              {"ink_rule_alpha", 0.4}, {"ink_rule_w", 6.0}, {"ink_pen_kind", "ball"}, {"ink_pen_w", 8.0},
              {"ink_pen_color", "#3d8bff"}});
    MainWindow w;
    w.show();
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
    const QRect recorded(0, 0, 1920, 1080);
    ASSERT_TRUE(w.bars->minibar());
    EXPECT_FALSE(w.bars->minibar()->frameGeometry().intersects(recorded)) << "the mini bar's own spot lies in the recording";
    EXPECT_FALSE(w.status->text().contains("작은 막대")) << w.status->text().toStdString();

    // Ink from the hotkey.
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+d"}));
    ASSERT_TRUE(wait_until([&] { return w.ink->overlay() && w.ink->overlay()->isVisible(); }, 3));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.ink->overlay()));
    EXPECT_FALSE(w.ink->overlay()->bar->frameGeometry().intersects(recorded)) << "the ink bar goes beside the drawing";
    EXPECT_EQ(w.ink->overlay()->bar->label->text(), "녹화에 안 찍힘");
    ASSERT_NO_FATAL_FAILURE(draw_band_and_pen(w));
    QTest::qWait(800);
    // Lies about half a second after both strokes were seen to be on the screen, and before the
    // screenshot button is pressed, so the video and the screenshot show the same state.
    const double open_at = w.controller->session()->elapsed() - 0.3;
    test::save_desktop("desktop-recording-ink-composited");
    const QImage shot_open = shot_from_minibar(w);

    // Ink off: the strokes stay, now blended by the program.
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+d"}));
    ASSERT_TRUE(wait_until([&] { return !w.ink->overlay(); }, 3));
    // From here the screen copy no longer contains the strokes. If this rectangle stayed set, the
    // program would go on relying on the screen and the ink would vanish from the video.
    EXPECT_FALSE(w.controller->ink_state()->on_screen());
    QTest::qWait(800);
    const double closed_at = w.controller->session()->elapsed() - 0.3;
    const QImage shot_closed = shot_from_minibar(w);
    w.controller->stop();
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
    const std::string video = w.controller->recent().front().path;

    // The highlighter's colour over the desktop, blended once, as the drawing's layer does it.
    auto once = [](int src, int dst) { return src * 102 / 255 + dst * (255 - 102) / 255; };
    // With 102 of 255 for the alpha, red is 240 * 102 / 255 + 64 * 153 / 255 = 96 + 38 = 134;
    // green comes to 129 and blue to 92. Blended a second time, red would be about 176, well
    // beyond the tolerance of 12, so doubled ink is noticed.
    const test::Bgra band{static_cast<std::uint8_t>(once(0x29, desktop.b)), static_cast<std::uint8_t>(once(0xb4, desktop.g)),
                          static_cast<std::uint8_t>(once(0xf0, desktop.r)), 255};
    // Column 550 is the middle of both strokes, and row 500 lies halfway between them. The last
    // three spots are places where the overlay or one of the bars could leave a trace; they must
    // show the plain desktop.
    const Spot spots[] = {
        {"beside the strokes", 550, 500, desktop},
        {"on the highlighter", 550, 400, band},
        {"on the pen", 550, 600, test::Bgra::of(0x3d8bff)},
        {"the overlay's edge", 1, 540, desktop},
        {"the ink bar's spot over the drawing", 960, 30, desktop},
        {"the mini bar's own spot", 1820, 1040, desktop},
    };
    // The same list is checked for both moments, which is what shows that the ink looks alike
    // whether the screen or the program supplies it.
    expect_spots(video, "overlay open", open_at, shot_open, spots);
    expect_spots(video, "overlay closed", closed_at, shot_closed, spots);
}

// A window recorded as itself shows nothing that lies over it: the mini bar keeps its spot over
// the window and is not in the video, and the recording page says the window is not recorded.
TEST_F(RecordingWindow, AWindowRecordedAsItselfLeavesTheMiniBarOverIt)
{
    // Numbers the runs, so that the picture saved at the end of the second does not overwrite that
    // of the first. A fatal assertion inside the callback leaves that run alone, not the whole
    // test.
    int run = 0;
    test::on_both_desktops([&] {
        ++run;
        test::ManagedWindow::Options other;
        other.pid = 1;  // another program's, so that it is listed
        const std::uint32_t blue = 0x2050c0;
        // Placed in the lower right part of the first monitor, where the mini bar has its own
        // spot. It covers 1260 to 1899 and rows 660 to 1059, so the bar has to lie over it for the
        // test to mean anything, which is asserted below.
        test::ManagedWindow target("녹화할 창", Rect{1260, 660, 640, 400}, blue, other);
        QTest::qWait(300);
        settings({{"countdown", 0}, {"fps", 15}, {"quality", "high"}, {"minimize_on_start", true}, {"show_cursor", false}});
        MainWindow w;
        w.show();
        QTest::mouseClick(w.video->cards.at("window"), Qt::LeftButton);
        ASSERT_EQ(w.video->source, "window");
        const int item = w.video->cb_window->findText("녹화할 창", Qt::MatchStartsWith);
        ASSERT_GE(item, 0) << "listed";
        w.video->cb_window->setCurrentIndex(item);
        w.bar->btn_rec->click();
        ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
        ASSERT_TRUE(w.controller->session()->video()->window_itself()) << "the window's own picture";
        // Copied now, because the session and its plan are gone after the stop, and the rectangle
        // is needed later to turn desktop coordinates into pixels of the video.
        const Rect recorded = *w.controller->session()->plan().rect;
        ASSERT_TRUE(w.bars->minibar());
        // Also kept from before the stop, when the bar still exists. The middle of the bar minus
        // the left and top of the recorded rectangle gives the video pixel that was under it.
        const QRect bar = w.bars->minibar()->frameGeometry();
        ASSERT_TRUE(bar.intersects(QRect(recorded.left, recorded.top, recorded.width, recorded.height)))
            << "the mini bar stays at its spot over the window";
        EXPECT_FALSE(w.status->text().contains("작은 막대")) << w.status->text().toStdString();
        EXPECT_TRUE(w.rec->not_captured->isVisibleTo(w.rec));
        QTest::qWait(1500);
        const double at = w.controller->session()->elapsed() - 0.3;
        w.controller->stop();
        ASSERT_TRUE(wait_done(w));
        ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
        // Under the bar's middle: the window, not the bar.
        const test::Bgra got = test::decoded_pixel(w.controller->recent().front().path, at, bar.center().x() - recorded.left,
                                                   bar.center().y() - recorded.top);
        const test::Bgra want = test::Bgra::of(blue);
        EXPECT_LT(std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b), 30) << got;
        // A frame for a person to look at.
        const std::string shot = std::string(ORVANE_TEST_OUTPUT) + "/screenshots/window-itself-under-the-minibar-" +
                                 std::to_string(run) + ".png";
        run_process({"/usr/bin/ffmpeg", "-v", "error", "-y", "-ss", std::to_string(at), "-i", w.controller->recent().front().path,
                     "-frames:v", "1", shot},
                    30);
    });
}

// Without a compositing manager the see-through overlay would paint the screen black: ink is
// refused with the reason, also when the manager goes away while ink is on, and the video keeps
// showing the desktop.
TEST_F(RecordingWindow, WithoutCompositingInkIsRefusedAndNothingTurnsBlack)
{
    // Held in an optional so that the test can end the compositing manager in the middle of the
    // recording. std::in_place starts it right here.
    std::optional<test::Compositor> compositor(std::in_place);
    // Monitor index 0 records all monitors from desktop 0, 0, so video and desktop coordinates are
    // the same. The pixel read at the end, 2400, 400, lies inside this window, which covers 2000
    // to 2799 and rows 100 to 699.
    const Backdrop desk(QRect(2000, 100, 800, 600), "#406080");
    settings({{"countdown", 0}, {"monitor_index", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", true},
              {"show_cursor", false}});
    MainWindow w;
    w.show();
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
    EXPECT_TRUE(w.status->text().contains("작은 막대는 녹화 영역 밖에 둘 곳이 없어 영상에 찍힌다"))
        << "every monitor is recorded: " << w.status->text().toStdString();

    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+d"}));
    ASSERT_TRUE(wait_until([&] { return w.ink->overlay() && w.ink->overlay()->isVisible(); }, 3));
    EXPECT_EQ(w.ink->overlay()->bar->label->text(), "녹화에 찍힘") << "no room beside every monitor";
    // Taken away while the overlay is open. The program has to notice it by itself: nothing is
    // pressed between this line and the closing of the overlay.
    compositor.reset();
    ASSERT_TRUE(wait_until([&] { return !w.ink->overlay(); }, 3)) << "the overlay goes with the compositing manager";
    EXPECT_EQ(w.status->text(), "창 합성(컴포지터)이 꺼져 필기 창을 닫았다. 그린 것은 영상에 그대로 남는다.");
    EXPECT_FALSE(w.bars->minibar()->btn_ink->isChecked());
    QTest::qWait(300);

    // The same key again, now with no manager from the start. This is the refusal on opening, a
    // separate case from the closing above, with a message of its own.
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+d"}));
    ASSERT_TRUE(wait_until([&] { return w.status->text().startsWith("필기를 켤 수 없다."); }, 3)) << w.status->text().toStdString();
    EXPECT_EQ(w.status->text(), "필기를 켤 수 없다. 창 합성(컴포지터)이 꺼진 데스크톱에서는 필기 창이 화면과 녹화를 검게 "
                                "가린다. 합성을 켠 뒤 다시 누른다.");
    EXPECT_FALSE(w.ink->overlay());
    EXPECT_FALSE(w.bars->minibar()->btn_ink->isChecked() || w.rec->btn_ink->isChecked());
    test::save_desktop("desktop-ink-refused-without-compositing");
    QTest::qWait(800);
    // Half a second after the waits that follow the refusal began, so an overlay that had come up
    // in spite of the message would be in this frame.
    const double refused_at = w.controller->session()->elapsed() - 0.3;
    w.controller->stop();
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
    const test::Bgra got = test::decoded_pixel(w.controller->recent().front().path, refused_at, 2400, 400);
    EXPECT_LT(std::abs(got.b - 0x80) + std::abs(got.g - 0x60) + std::abs(got.r - 0x40), 40) << got << ": the desktop, not black";
}

TEST_F(RecordingWindow, InkStaysOffDuringAVoiceRecording)
{
    settings({{"countdown", 0}, {"mode", "audio"}, {"mic_enabled", true}, {"minimize_on_start", false}});
    MainWindow w;
    w.show();
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
    EXPECT_FALSE(w.rec->btn_ink->isEnabled());
    ASSERT_TRUE(w.bars->minibar());
    // Pressing a checkable button normally flips it. Here its state has to follow the ink, which
    // did not open, so it must be unchecked again after the press.
    QTest::mouseClick(w.bars->minibar()->btn_ink, Qt::LeftButton);
    EXPECT_FALSE(w.ink->overlay());
    EXPECT_FALSE(w.bars->minibar()->btn_ink->isChecked()) << "the button does not flip by itself";
    w.rec->btn_stop->click();
    ASSERT_TRUE(wait_done(w));
}

// Hotkeys from outside: xdotool presses them while another window has the focus.
TEST_F(RecordingWindow, HotkeysWorkWhileAnotherWindowHasTheFocus)
{
    settings({{"countdown", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false}});
    MainWindow w;
    w.show();
    ASSERT_TRUE(w.keys->hotkeys());
    EXPECT_TRUE(w.keys->hotkeys()->global_ok());
    EXPECT_EQ(w.keys->hotkeys()->registered().size(), 7u);
    // Two separate lists, and both must be empty. Together with the count of seven this shows that
    // each configured combination was registered with the X server.
    EXPECT_TRUE(w.keys->hotkeys()->failed().empty() && w.keys->hotkeys()->invalid().empty());
    EXPECT_EQ(w.bar->lbl_keys->text(), "Ctrl+Alt+R");
    QTest::mouseClick(w.tabs->button(2), Qt::LeftButton);
    EXPECT_EQ(w.bar->lbl_keys->text(), "Ctrl+Alt+S") << "the screenshot tab names its key";
    QTest::mouseClick(w.tabs->button(0), Qt::LeftButton);
    // This window belongs to the same process but is not the main window. A shortcut bound to the
    // main window would not fire while it is active, so a reaction below must come from a global
    // key.
    QWidget other;
    other.setGeometry(2200, 200, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    wait_until([&] { return QApplication::activeWindow() == &other; }, 2);

    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+r"}));
    ASSERT_TRUE(wait_until([&] { return w.controller->session() && w.controller->session()->running(); }, 5))
        << w.status->text().toStdString();
    QTest::qWait(500);
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+m"}));
    EXPECT_TRUE(wait_until([&] { return w.rec->markers->count() == 1; }, 3));
    // Held past the auto-repeat delay: still one marker.
    ASSERT_TRUE(test::xdotool({"keydown", "--clearmodifiers", "ctrl+alt+m"}));
    QTest::qWait(1200);
    ASSERT_TRUE(test::xdotool({"keyup", "ctrl+alt+m"}));
    QTest::qWait(300);
    EXPECT_EQ(w.rec->markers->count(), 2) << "one action per press";

    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+r"}));
    // Checks running() first, as the sign that the key was taken; finishing the file is waited for
    // separately. The key that started the recording has to stop it.
    ASSERT_TRUE(wait_until([&] { return !w.controller->running(); }, 5)) << "the same keys stop it";
    ASSERT_TRUE(wait_done(w));
    EXPECT_FALSE(w.controller->recent().empty());
}

// A key changed in the settings works at once, the old one no longer; the marker options chosen
// there shape the recording page and the mini bar (the side files keep their format).
TEST_F(RecordingWindow, SettingsChangeTheHotkeyAndTheMarkers)
{
    settings({{"countdown", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false}, {"mic_enabled", false},
              {"system_enabled", false}});
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Queued before the gear is clicked, because the dialog runs its own event loop and the click
    // does not return until it is closed. With a delay of 0 the lambda runs as soon as that loop
    // starts, when the dialog exists. Its last step closes the dialog; the captured references
    // stay valid because the click below waits for it.
    QTimer::singleShot(0, [&] {
        SettingsDialog* d = w.settings_dialog;
        ASSERT_TRUE(d);
        // Looks an entry up by its stored value, not by the shown text, so a change of wording
        // does not matter. findData gives -1 for an unknown value, which the assertion catches
        // before the entry is picked.
        auto pick = [&](const char* key, const char* value) {
            auto* cb = qobject_cast<QComboBox*>(d->controls.at(key));
            const int at = cb->findData(QString::fromLatin1(value));
            ASSERT_GE(at, 0) << key;
            test::pick_item(cb, at);
        };
        // The section must be opened before its controls can be clicked: button 3 leads to the
        // marker options, button 5 further down to the hotkeys.
        QTest::mouseClick(d->navgroup->button(3), Qt::LeftButton);
        pick("marker_clock", "both");
        pick("marker_beep", "flash");
        QTest::mouseClick(d->controls.at("marker_memo"), Qt::LeftButton);
        QTest::mouseClick(d->navgroup->button(5), Qt::LeftButton);
        QWidget* edit = d->controls.at("hotkey_toggle");
        QTest::mouseClick(edit, Qt::LeftButton);
        QTest::keyClick(edit, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
        QTest::mouseClick(d->btn_close, Qt::LeftButton);
    });
    QTest::mouseClick(w.btn_gear, Qt::LeftButton);
    EXPECT_EQ(w.settings.hotkey_toggle, "Ctrl+Alt+T");
    ASSERT_TRUE(w.keys->hotkeys() && w.keys->hotkeys()->global_ok());

    QWidget other;
    other.setGeometry(2200, 200, 300, 200);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+r"}));
    // Nothing to wait for when nothing should happen, so a fixed second gives the old key time to
    // show an effect. If it were still registered, a session would exist by the next line.
    QTest::qWait(1000);
    EXPECT_FALSE(w.controller->session()) << "the old key is let go";
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+t"}));
    ASSERT_TRUE(wait_until([&] { return w.controller->session() && w.controller->session()->running(); }, 5))
        << w.status->text().toStdString();
    ASSERT_TRUE(w.bars->minibar());
    QTest::qWait(600);

    EXPECT_FALSE(w.rec->memo->isVisibleTo(w.rec)) << "no memo field";
    // The field is hidden but can still hold text. Filling it shows that the marker ignores a
    // hidden memo instead of taking up what was last typed there.
    w.rec->memo->setText(QStringLiteral("숨은 글"));
    QTest::mouseClick(w.rec->btn_marker, Qt::LeftButton);
    ASSERT_EQ(w.rec->markers->count(), 1);
    const std::string line = w.rec->markers->item(0)->text().toStdString();
    // With both clocks chosen the line has the time in the recording, then the time of day, then
    // the words for an empty memo. The patterns leave the digits that depend on the run open.
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(#1  00:00:0\d · \d\d:\d\d:\d\d  \(메모 없음\))"))) << line;
    EXPECT_EQ(w.controller->session()->markers.items[0].note, "") << "only the time is taken";
    // The flash is short, so it is checked right after the click, with no wait before it.
    EXPECT_TRUE(w.rec->view->flashing());
    EXPECT_TRUE(w.bars->minibar()->flashing());
    // Three pixels inside the left edge at half height lies on the lit frame. The same pixel is
    // read again when the flash is over and must have lost the colour, so the first match cannot
    // be the picture's own content.
    const QRect r = w.rec->view->image_rect();
    EXPECT_EQ(w.rec->view->grab().toImage().pixelColor(r.left() + 3, r.center().y()), PALETTE().sel)
        << "the picture's frame lights up";
    ASSERT_TRUE(wait_until([&] { return !w.rec->view->flashing() && !w.bars->minibar()->flashing(); }, 2));
    EXPECT_NE(w.rec->view->grab().toImage().pixelColor(r.left() + 3, r.center().y()), PALETTE().sel);
    // The mini bar refreshes its time at intervals, so the wait is for the separator between the
    // two clocks to appear before the whole text is matched.
    ASSERT_TRUE(wait_until([&] { return w.bars->minibar()->lbl_time->text().contains(u'·'); }, 2));
    EXPECT_TRUE(std::regex_match(w.bars->minibar()->lbl_time->text().toStdString(),
                                 std::regex(R"(00:00:0\d · \d\d:\d\d:\d\d)")))
        << w.bars->minibar()->lbl_time->text().toStdString();

    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+t"}));
    ASSERT_TRUE(wait_until([&] { return !w.controller->running(); }, 5)) << "the new key stops it";
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
    // In the text file the line ends straight after the recording time: the clock chosen for the
    // display does not get in. The pattern accepts both kinds of line end.
    const std::string txt = test::read_file(sidecar(w.controller->recent().front().path, "표식", "txt"));
    EXPECT_TRUE(std::regex_search(txt, std::regex(R"((^|\n)  1\. 00:00:0\d\r?(\n|$))"))) << txt;
}

// A combination another X client holds becomes a window shortcut: it works while the main
// window is active. With hotkeys off nothing reacts.
TEST_F(RecordingWindow, HotkeysHeldElsewhereOrSwitchedOff)
{
    settings({{"countdown", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false}});
    // A second connection to the X server counts as another client, even though it is in the same
    // process. The combination it grabs can therefore not be grabbed again by the program.
    xcb_connection_t* elsewhere = xcb_connect(nullptr, nullptr);
    std::unique_ptr<GlobalKeys> holder = GlobalKeys::create(elsewhere);
    ASSERT_TRUE(holder && holder->add(1, *parse("Ctrl+Alt+M")));
    {
        MainWindow w;
        w.show();
        ASSERT_TRUE(w.keys->hotkeys());
        // The grab is still held when the window registers its keys, so exactly this one is
        // reported as failed and the other six of seven are registered.
        EXPECT_EQ(w.keys->hotkeys()->failed(), std::vector<std::string>{"Ctrl+Alt+M"});
        EXPECT_EQ(w.keys->hotkeys()->registered().size(), 6u);
        // Given up after the registration has failed and before the key is pressed. While the grab
        // lasts, the X server would deliver the key to its holder and the main window would see
        // nothing. The holder goes before the connection, which it was created with.
        holder.reset();
        xcb_disconnect(elsewhere);
        w.bar->btn_rec->click();
        ASSERT_TRUE(w.controller->session() && w.controller->session()->running());
        w.activateWindow();
        // A window shortcut reacts just while its window is active, so the key is sent only once
        // the focus has arrived.
        ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == &w; }, 3));
        ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+m"}));
        EXPECT_TRUE(wait_until([&] { return w.rec->markers->count() == 1; }, 3)) << "the window shortcut";
        w.rec->btn_stop->click();
        ASSERT_TRUE(wait_done(w));
    }

    // The first window was destroyed with its block, so this file is read by a new window and no
    // key of the old one is left to react.
    settings({{"countdown", 0}, {"minimize_on_start", false}, {"hotkeys_enabled", false}});
    MainWindow w;
    w.show();
    EXPECT_EQ(w.bar->lbl_keys->text(), "단축키 꺼짐");
    w.activateWindow();
    wait_until([&] { return QApplication::activeWindow() == &w; }, 3);
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+r"}));
    // Longer than a started recording would need to show, since the countdown is 0. Without the
    // wait the check would pass before the key had arrived.
    QTest::qWait(1500);
    EXPECT_FALSE(w.controller->session()) << "nothing reacts";
}

// The record button on the screenshot tab takes the chosen monitor; during a recording the
// recording page's button takes the recorded area whatever the target.
TEST_F(RecordingWindow, ScreenshotsFromTheTabAndDuringARecording)
{
    settings({{"countdown", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false}, {"monitor_index", 2},
              {"source", "region"}, {"region", {2000, 100, 640, 360}}, {"shot_dir", out + "/shots"},
              {"shot_cursor", false}});
    MainWindow w;
    w.show();
    QTest::mouseClick(w.tabs->button(2), Qt::LeftButton);
    // Set on the live settings object, not in the file: the target is read when the button is
    // pressed.
    w.settings.shot_target = "monitor";
    w.bar->btn_rec->click();
    // The picture is in the list as soon as click() returns, without a wait, so a screenshot with
    // no delay set is taken and saved within the press.
    ASSERT_EQ(w.settings.shot_recent.size(), 1u) << w.status->text().toStdString();
    EXPECT_TRUE(w.status->text().startsWith("스크린샷 저장: ")) << w.status->text().toStdString();
    EXPECT_TRUE(w.status->text().endsWith("  (1920 × 1080)")) << w.status->text().toStdString();
    EXPECT_EQ(QImage(QString::fromStdString(w.settings.shot_recent.front())).size(), QSize(1920, 1080));
    EXPECT_FALSE(w.controller->session()) << "no recording from the screenshot tab";

    QTest::mouseClick(w.tabs->button(0), Qt::LeftButton);
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
    QTest::qWait(300);
    QTest::mouseClick(w.rec->glass_shot, Qt::LeftButton);
    ASSERT_EQ(w.settings.shot_recent.size(), 2u) << w.status->text().toStdString();
    // The region is 640 by 360 while the screenshot target is still a monitor of 1920 by 1080, so
    // the size alone tells which of the two was taken.
    EXPECT_EQ(QImage(QString::fromStdString(w.settings.shot_recent.front())).size(), QSize(640, 360))
        << "the recorded region, not the monitor target";
    w.rec->btn_stop->click();
    ASSERT_TRUE(wait_done(w));
    EXPECT_EQ(Settings::load().shot_recent.size(), 2u) << "kept in the settings file";
}

// Each screenshot target takes its own pixels; the window target asks which window only once
// the delay is over.
TEST_F(RecordingWindow, ScreenshotTargetsTakeTheirPixels)
{
    settings({{"minimize_on_start", false}, {"shot_dir", out + "/shots"}, {"shot_cursor", false},
              {"region", {2000, 100, 200, 100}}});
    // Fills the configured region exactly, so a region taken one pixel off at an edge still has
    // the colour in the middle; the size check covers the extent.
    test::PaintedWindow painted(Rect{2000, 100, 200, 100}, 0x2255DD);
    MainWindow w;
    w.show();
    // The point is given in pixels of the picture. Desktop 2100, 150 is the same point in the
    // picture of all monitors, and 100, 50 in the region that starts at 2000, 100. For the monitor
    // target just the size is compared.
    struct Case {
        std::string target;
        QSize size;
        QPoint at;
    } cases[] = {{"all", {3840, 1080}, {2100, 150}}, {"region", {200, 100}, {100, 50}}, {"monitor", {1920, 1080}, {5, 1070}}};
    for (const Case& c : cases) {
        w.settings.shot_target = c.target;
        const std::size_t before = w.settings.shot_recent.size();
        w.shooter->screenshot();
        ASSERT_EQ(w.settings.shot_recent.size(), before + 1) << c.target << ": " << w.status->text().toStdString();
        const QImage img(QString::fromStdString(w.settings.shot_recent.front()));
        EXPECT_EQ(img.size(), c.size) << c.target;
        if (c.target != "monitor") {
            EXPECT_EQ(img.pixel(c.at) & 0xFFFFFF, 0x2255DDu) << c.target;
        }
    }

    std::string error;
    // A window of another process, since the program leaves its own windows out of the list. The
    // wait below lasts until it is listed; with an empty list there would be nothing to choose.
    auto other = test::spawn_child({"/usr/bin/xmessage", "-geometry", "300x200+2300+400", "찍을 창"}, SpawnOptions{}, &error);
    ASSERT_TRUE(other) << error;
    ASSERT_TRUE(wait_until([] { return !list_windows().empty(); }, 5));
    w.settings.shot_target = "window";
    w.settings.shot_delay = 3;
    const double asked = mono_now();
    double shown = 0;
    // The choice opens as a modal dialog with its own event loop. The timer keeps firing inside
    // that loop, notes when the dialog is first in front and accepts it, which takes the
    // preselected window.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
            shown = mono_now();
            EXPECT_EQ(dialog->windowTitle(), "창 고르기");
            dialog->accept();
        }
    });
    poll.start(50);
    const std::size_t before = w.settings.shot_recent.size();
    w.shooter->screenshot();
    // Read right after the call, so screenshot() must return at once when a delay is set and leave
    // the rest to the event loop.
    EXPECT_EQ(w.status->text(), "3초 뒤에 찍는다…");
    ASSERT_TRUE(wait_until([&] { return w.settings.shot_recent.size() == before + 1; }, 10)) << w.status->text().toStdString();
    // The 0.1 seconds below the delay allow for timers that fire slightly early. A dialog shown
    // before the delay would give a value near zero.
    EXPECT_GE(shown - asked, 2.9) << "the choice comes after the delay";
    const QImage img(QString::fromStdString(w.settings.shot_recent.front()));
    EXPECT_GE(img.width(), 300);
    EXPECT_GE(img.height(), 200);
}

// The screenshot key with the window as target asks which window once the key has been handled:
// the choice dialog's event loop does not run inside the system's key dispatch.
TEST_F(RecordingWindow, WindowScreenshotKeyAsksAfterTheKeyIsHandled)
{
    settings({{"minimize_on_start", false}, {"shot_dir", out + "/shots"}, {"shot_cursor", false},
              {"shot_target", "window"}, {"shot_delay", 0}});
    std::string error;
    auto target = test::spawn_child({"/usr/bin/xmessage", "-title", "orvane-key-target", "-geometry", "320x200+2300+400",
                                       "찍을 창"},
                                      SpawnOptions{}, &error);
    ASSERT_TRUE(target) << error;
    // Finds the target by its title and returns the full label, since the dialog expects the text
    // as it lists it. An empty string means that the window is not listed yet, which the wait
    // below uses.
    auto label_of_target = [] {
        for (const WindowInfo& wi : list_windows())
            if (wi.label().find("orvane-key-target") != std::string::npos)
                return QString::fromStdString(wi.label());
        return QString();
    };
    ASSERT_TRUE(wait_until([&] { return !label_of_target().isEmpty(); }, 5));
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.keys->hotkeys() && w.keys->hotkeys()->global_ok());

    // inside_dispatch starts as true, so the test can pass only if the timer has really found the
    // dialog and read the state there.
    bool asked = false, inside_dispatch = true;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        // The timer goes on firing after the dialog was answered, and nothing may be done twice.
        // The flag lets the first dialog through and no other.
        if (!dialog || asked)
            return;
        asked = true;
        // Read while the dialog is open. If its event loop ran within the handling of the key, the
        // filter would still be on the call stack and this would give true.
        inside_dispatch = Hotkeys::filtering();
        // Names the target instead of accepting the preselected entry, because other windows may
        // be listed as well.
        dialog->setTextValue(label_of_target());
        auto* box = dialog->findChild<QDialogButtonBox*>();
        ASSERT_TRUE(box);
        QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    poll.start(50);
    const std::size_t before = w.settings.shot_recent.size();
    ASSERT_TRUE(test::xdotool({"key", "--clearmodifiers", "ctrl+alt+s"}));
    ASSERT_TRUE(wait_until([&] { return w.settings.shot_recent.size() == before + 1; }, 10)) << w.status->text().toStdString();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(inside_dispatch) << "the dialog ran inside the key's event filter";
    const QImage img(QString::fromStdString(w.settings.shot_recent.front()));
    EXPECT_GE(img.width(), 320);
    EXPECT_GE(img.height(), 200);
}

// During a recording of the area around the mouse the shot takes that area where it has
// moved, at once, and paints the ink only when asked.
TEST_F(RecordingWindow, ScreenshotDuringARecordingFollowsTheMouseArea)
{
    settings({{"countdown", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false}, {"source", "mouse"},
              {"mouse_size", "640x360"}, {"shot_dir", out + "/shots"}, {"shot_cursor", false}, {"shot_delay", 5}});
    // Covers 2400 to 3299 and rows 400 to 999. With the mouse at 2850, 700 the area of 640 by 360
    // runs from 2530 to 3169 and from row 520 to 879, wholly inside, whereas the starting place at
    // 300, 300 lies far outside.
    test::PaintedWindow painted(Rect{2400, 400, 900, 600}, 0x2255DD);
    ASSERT_TRUE(test::xdotool({"mousemove", "300", "300"}));
    MainWindow w;
    w.show();
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
    ASSERT_TRUE(test::xdotool({"mousemove", "2850", "700"}));
    QTest::qWait(800);
    // Added to the ink state directly, without an overlay. Its points are pixels of the recorded
    // area, so the line along row 180 crosses the pixel 320, 180 read below and stays clear of 20,
    // 20.
    Stroke s;
    s.color = "#ffffff";
    s.w = 12;
    s.pts = {{100, 180, 0.5, mono_now()}, {540, 180, 0.5, mono_now()}};
    w.controller->ink_state()->add(s);

    // The stroke remains in the recording's ink for both shots and only the setting changes, so
    // the second round shows that the stroke is left out, not that it is missing.
    for (bool ink : {true, false}) {
        w.settings.shot_ink = ink;
        const std::size_t before = w.settings.shot_recent.size();
        w.shooter->screenshot();
        // The delay is set to 5 seconds, yet the picture must be there when the call returns:
        // during a recording the delay does not apply.
        ASSERT_EQ(w.settings.shot_recent.size(), before + 1) << "no delay while recording";
        const QImage img(QString::fromStdString(w.settings.shot_recent.front()));
        ASSERT_EQ(img.size(), QSize(640, 360));
        EXPECT_EQ(img.pixel(20, 20) & 0xFFFFFF, 0x2255DDu) << "the area where the mouse went";
        EXPECT_EQ(img.pixel(320, 180) & 0xFFFFFF, ink ? 0xFFFFFFu : 0x2255DDu) << (ink ? "with ink" : "without ink");
    }
    w.rec->btn_stop->click();
    ASSERT_TRUE(wait_done(w));
}

// Before a drag the picker's hint stands in the middle of the monitor under the pointer, whole,
// and moves with the pointer to the other monitor.
TEST_F(RecordingWindow, RegionHintStandsOnTheMonitorUnderThePointer)
{
    // Created with new and not deleted by the test: the selector deletes itself when it is closed.
    // The guarded pointer turns null at that moment, which the last check waits for.
    auto* sel = new RegionSelector;
    QPointer<RegionSelector> alive(sel);
    sel->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sel));
    struct Case {
        int x, y;
        QPoint centre;
    } cases[] = {{2100, 200, {2880, 540}}, {600, 900, {960, 540}}};
    for (const Case& c : cases) {
        ASSERT_TRUE(test::xdotool({"mousemove", std::to_string(c.x), std::to_string(c.y)}));
        QTest::qWait(300);
        const QImage img = sel->grab().toImage();
        // Grows to the smallest rectangle around all light pixels. The picker dims the desktop, so
        // what is lighter than 200 of 255 is the hint's text.
        QRect text;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (QColor(img.pixel(x, y)).lightness() > 200)
                    text |= QRect(x, y, 1, 1);
        ASSERT_FALSE(text.isEmpty()) << "no hint";
        EXPECT_LE((text.center() - c.centre).manhattanLength(), 40) << "hint at " << text.center().x() << ","
                                                                      << text.center().y();
        // Left and right edge must lie on the same side of x 1920, where the monitors meet. A hint
        // centred on the whole desktop would be cut in two there.
        EXPECT_EQ(text.left() < 1920, text.right() < 1920) << "across the seam";
        test::save_picture(*sel, c.x < 1920 ? "region-hint-1" : "region-hint-2");
    }
    QTest::keyClick(sel->windowHandle(), Qt::Key_Escape);
    EXPECT_TRUE(wait_until([&] { return alive.isNull(); }, 3));
}

// A region dragged with the real pointer across the two-monitor desktop, from the screenshot
// tab; then recorded from the recording tab: the frames are exactly that rectangle.
TEST_F(RecordingWindow, RegionPickedOnTheDesktopIsRecordedExactly)
{
    settings({{"countdown", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false}});
    test::PaintedWindow painted(Rect{2150, 250, 100, 100}, 0xDD7711);
    MainWindow w;
    w.show();
    QTest::mouseClick(w.tabs->button(2), Qt::LeftButton);
    // Does one whole pick: opens the selector from the card, drags and waits for the window to
    // return. The first list holds just the coordinates of the start and gets its command added
    // below; the second is a complete command.
    auto pick = [&](std::vector<std::string> moves, std::vector<std::string> end) {
        QTest::mousePress(w.shotpage->cards["region"], Qt::LeftButton);
        EXPECT_TRUE(w.isHidden()) << "out of the way while picking";
        RegionSelector* sel = nullptr;
        // The program creates the selector itself, so the test has to look for it among the top
        // level windows. Returning early when none appears avoids using a null pointer.
        EXPECT_TRUE(wait_until([&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* s = qobject_cast<RegionSelector*>(top); s && s->isVisible())
                    sel = s;
            return sel != nullptr;
        }, 3));
        if (!sel)
            return;
        EXPECT_EQ(sel->geometry(), QRect(0, 0, 3840, 1080)) << "the union of both monitors";
        EXPECT_FALSE(sel->isFullScreen());
        QTest::qWait(200);
        moves.insert(moves.begin(), "mousemove");
        EXPECT_TRUE(test::xdotool(moves));
        EXPECT_TRUE(test::xdotool({"mousedown", "1"}));
        // The short pauses run the event loop between press, move and release, so the selector
        // sees a drag in steps and not three events at once.
        QTest::qWait(50);
        EXPECT_TRUE(test::xdotool(end));
        QTest::qWait(50);
        EXPECT_TRUE(test::xdotool({"mouseup", "1"}));
        EXPECT_TRUE(wait_until([&] { return w.isVisible(); }, 3)) << "back after the pick";
    };
    // An odd width is stored one narrower.
    pick({"2100", "200"}, {"mousemove", "2500", "500"});
    // Both corners count: 2100 to 2500 is 401 pixels wide and 200 to 500 is 301 high, and both are
    // made even, giving 400 by 300.
    EXPECT_EQ(w.settings.region, (std::array<int, 4>{2100, 200, 400, 300}));
    EXPECT_TRUE(w.shotpage->cards["region"]->property("on").toBool());
    // Too small once clamped and made even: refused, the region stays.
    pick({"100", "100"}, {"mousemove", "114", "399"});
    // From 100 to 114 is 15 pixels, made even 14, which is below the smallest width allowed,
    // although the height would do.
    EXPECT_EQ(w.status->text(), "영역이 화면 밖이거나 너무 작다.");
    EXPECT_EQ(w.settings.region, (std::array<int, 4>{2100, 200, 400, 300}));

    QTest::mouseClick(w.tabs->button(0), Qt::LeftButton);
    w.video->choose_source(QStringLiteral("region"));
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
    QTest::qWait(1500);
    w.rec->btn_stop->click();
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.controller->recent().empty()) << w.status->text().toStdString();
    const std::string path = w.controller->recent().front().path;
    const nlohmann::json probed = test::probe(path);
    for (const auto& st : probed["streams"])
        if (st["codec_type"] == "video") {
            EXPECT_EQ(st["width"], 400);
            EXPECT_EQ(st["height"], 300);
        }
    // Video pixel 100, 100 is desktop 2200, 300, inside the painted square from 2150 to 2249 and
    // rows 250 to 349. Frames of the right size taken from the wrong place would fail here.
    const test::Bgra px = test::decoded_pixel(path, -0.3, 100, 100);
    EXPECT_LT(std::abs(px.r - 0xDD) + std::abs(px.g - 0x77) + std::abs(px.b - 0x11), 40) << px;
}

// Before a recording, the page in front shows the chosen microphone's level (the default input,
// fed by the test tone) through the recording's own recorder: it moves with the tone, rests on
// silence, and the device closes when the page goes out of sight and before a recording opens it.
TEST_F(RecordingWindow, IdlePagesShowTheInputLevelOnlyWhileInSight)
{
    settings({{"countdown", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false}, {"mic_enabled", true},
              {"audio_mic_enabled", true}, {"mode", "video"}});
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The condition is false on purpose, so wait_until runs for its whole time while events are
    // handled, and the largest peak seen is kept. A single reading could fall into a gap between
    // two updates.
    auto loudest = [](LevelMeter* meter, double seconds) {
        double most = 0;
        wait_until([&] {
            most = std::max(most, meter->peak());
            return false;
        }, seconds);
        return most;
    };
    EXPECT_TRUE(w.levels->running());
    // Must come before the tone is started: it shows that the meter rests on silence, so the level
    // found later is the tone's.
    EXPECT_LT(loudest(w.video->meter, 0.6), 0.01) << "silence";
    {
        test::Tone tone("mic_feed", 1000);
        ASSERT_TRUE(tone.playing());
        EXPECT_TRUE(wait_until([&] { return w.video->meter->peak() > 0.2; }, 5)) << "the tone on the video page";
        QTest::mouseClick(w.tabs->button(1), Qt::LeftButton);
        EXPECT_TRUE(wait_until([&] { return w.audio->ameter->peak() > 0.2; }, 5)) << "the tone on the voice page";
        QTest::mouseClick(w.tabs->button(2), Qt::LeftButton);
        // Checked without a wait: changing to a page without a meter closes the device within the
        // click. Minimising below is waited for, since the window manager takes part in it.
        EXPECT_FALSE(w.levels->running()) << "the screenshot page records no sound";
        EXPECT_LT(loudest(w.audio->ameter, 0.5), 0.01) << "the hidden page's meter rests";
        QTest::mouseClick(w.tabs->button(0), Qt::LeftButton);
        EXPECT_TRUE(wait_until([&] { return w.video->meter->peak() > 0.2; }, 5));
        w.showMinimized();
        EXPECT_TRUE(wait_until([&] { return !w.levels->running(); }, 3)) << "minimised";
        w.showNormal();
        EXPECT_TRUE(wait_until([&] { return w.levels->running(); }, 3));
    }
    EXPECT_TRUE(wait_until([&] { return w.video->meter->peak() < 0.01; }, 5)) << "the tone ended";

    // A recording takes the device over; the level comes back after it.
    QSignalSpy opening(w.controller, &Controller::opening);
    w.bar->btn_rec->click();
    ASSERT_TRUE(w.controller->session() && w.controller->session()->running()) << w.status->text().toStdString();
    EXPECT_EQ(opening.count(), 1);
    EXPECT_FALSE(w.levels->running());
    QTest::qWait(800);
    w.rec->btn_stop->click();
    ASSERT_TRUE(wait_done(w));
    // The page is in sight again after the recording, so the display opens the device once more by
    // itself, with no change of tab.
    EXPECT_TRUE(wait_until([&] { return w.levels->running(); }, 3));
}
