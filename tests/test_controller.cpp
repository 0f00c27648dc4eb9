// The whole job through the real main window on the X server (two monitors, a window manager,
// a tray host) and the sound server with its test tones.
#include <cstring>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QMenu>
#include <QMessageBox>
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
#include "orvane/mainwindow.h"
#include "orvane/procio.h"
#include "orvane/widgets.h"
#include "sound.h"
#include "qtapp.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

bool wait_until(const std::function<bool()>& done, double seconds)
{
    const double end = mono_now() + seconds;
    while (mono_now() < end) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

// Each test: a home folder of its own with a settings file, and the real servers.
class Controller : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || !std::getenv("PULSE_SERVER")) {
            if (std::getenv("ORVANE_REQUIRE_SERVERS"))
                FAIL() << "the test command starts the X and sound servers";
            GTEST_SKIP() << "needs the X and sound servers";
        }
        test::qt_app();
        ::setenv("HOME", home.path().c_str(), 1);
        out = home.path() + "/out";
    }

    // The settings the window starts with, on top of the defaults.
    void settings(nlohmann::json values)
    {
        values["output_dir"] = out;
        fs::create_directories(home.path() + "/.config/Orvane");
        ASSERT_TRUE(write_file(home.path() + "/.config/Orvane/settings.json", values.dump()));
    }

    // Waits for the result of a stopped recording.
    static bool wait_done(MainWindow& w) { return wait_until([&] { return !w.finalizing && !w.session; }, 90); }

    test::TempDir home;
    std::string out;
};

}  // namespace

TEST_F(Controller, RecordsTheSecondMonitorWithBothTones)
{
    test::Tone mic("mic_feed", 1000), system("rec_sink", 440);
    settings({{"countdown", 0}, {"monitor_index", 2}, {"fps", 15}, {"quality", "small"}});
    MainWindow w;
    w.show();
    ASSERT_TRUE(w.tray) << "the test X server has a tray host";
    EXPECT_FALSE(w.act_pause->isEnabled());
    EXPECT_FALSE(w.act_marker->isEnabled());
    QSignalSpy said(&w, &MainWindow::status_changed);

    w.btn_rec->click();
    ASSERT_TRUE(w.session && w.session->running()) << w.status->text().toStdString();
    EXPECT_TRUE(w.status->text().startsWith("녹화 중 → ")) << w.status->text().toStdString();
    EXPECT_TRUE(w.status->text().contains("1920 × 1080")) << "the encoder note";
    EXPECT_TRUE(w.isHidden()) << "minimised to the tray";
    EXPECT_EQ(w.pages->currentIndex(), 1);
    EXPECT_TRUE(w.act_pause->isEnabled() && w.act_marker->isEnabled());
    EXPECT_EQ(w.act_toggle->text(), "정지");
    ASSERT_TRUE(w.minibar);
    EXPECT_EQ(w.rec->view->label, "모니터 2 · 1920 × 1080 · 15 fps");

    QTest::qWait(1500);
    w.minibar->btn_marker->click();
    QTest::qWait(300);
    EXPECT_TRUE(w.minibar->lbl_size->text().endsWith(" MB · 표식 1")) << w.minibar->lbl_size->text().toStdString();
    EXPECT_TRUE(w.minibar->lbl_time->text().startsWith("00:00:0"));
    EXPECT_EQ(w.rec->markers->count(), 1);
    EXPECT_TRUE(w.tray->toolTip().startsWith(QStringLiteral("%1  ").arg(QString::fromLatin1(APP_TITLE))));
    test::save_picture(*w.rec, "recording-page");
    test::save_picture(*w.minibar, "recording-minibar");

    wait_until([&] { return w.session->elapsed() >= 3.0; }, 10);
    const double recorded = w.session->elapsed();
    w.minibar->btn_stop->click();
    EXPECT_EQ(w.status->text(), "마무리 중(합치기·변환)…");
    EXPECT_FALSE(w.minibar->btn_stop->isEnabled());
    EXPECT_TRUE(w.rec->isVisible() || w.isHidden()) << "the page stays while finishing";
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.recent.empty()) << w.status->text().toStdString();
    const std::string path = w.recent.front().path;
    EXPECT_TRUE(w.status->text().startsWith(QStringLiteral("저장: %1").arg(QString::fromStdString(path))));
    EXPECT_FALSE(w.minibar);
    EXPECT_TRUE(w.isHidden()) << "a saved recording leaves the window hidden";
    EXPECT_EQ(w.act_toggle->text(), "시작");
    EXPECT_FALSE(w.act_pause->isEnabled());

    const auto j = test::probe(path);
    bool audio = false;
    for (const auto& st : j["streams"]) {
        if (st["codec_type"] == "video") {
            EXPECT_EQ(st["width"], 1920);
            EXPECT_EQ(st["height"], 1080);
        }
        audio |= st["codec_type"] == "audio";
    }
    EXPECT_TRUE(audio);
    EXPECT_NEAR(test::probe_duration(path), recorded, 0.2);
    const std::vector<std::int16_t> mono = test::decode_mono(path);
    EXPECT_GT(test::tone_level(mono, 1, 0, 48000, 1000), 0.05) << "the microphone";
    EXPECT_GT(test::tone_level(mono, 1, 0, 48000, 440), 0.05) << "the system sound";
    Settings saved = Settings::load();
    ASSERT_FALSE(saved.recent.empty());
    EXPECT_EQ(saved.recent.front(), path) << "saved after the result";
}

TEST_F(Controller, CountdownWarmsUpAndEscapeLeavesNothing)
{
    for (const char* mode : {"audio", "video"}) {
        SCOPED_TRACE(mode);
        settings({{"countdown", 3}, {"mode", mode}, {"mic_enabled", true}, {"fps", 15}});
        MainWindow w;
        w.show();
        w.btn_rec->click();
        EXPECT_EQ(w.status->text(), "3초 뒤 시작. Esc 로 취소");
        ASSERT_TRUE(w.countdown);
        // The devices and the encoder get ready during the countdown; nothing is recorded yet.
        ASSERT_TRUE(w.session && w.session->prepared());
        EXPECT_FALSE(w.session->running());
        w.toggle();
        EXPECT_FALSE(w.session->running()) << "nothing more during the countdown";
        QTest::qWait(1000);
        QTest::keyClick(&w, Qt::Key_Escape);
        EXPECT_EQ(w.status->text(), "취소했다.");
        EXPECT_FALSE(w.session) << "the prepared recording is gone";
        EXPECT_FALSE(w.countdown);
        for (const auto& e : fs::directory_iterator(out))
            ADD_FAILURE() << "left behind: " << e.path().filename();
        QTest::qWait(2500);
        EXPECT_FALSE(w.session) << "no recording after a cancelled countdown";
    }
}

TEST_F(Controller, RecordingStartsWhenTheCountdownEnds)
{
    // The warm-up happened during the countdown: the video covers the time from its end.
    settings({{"countdown", 2}, {"fps", 15}, {"minimize_on_start", false}});
    MainWindow w;
    w.show();
    w.btn_rec->click();
    ASSERT_TRUE(wait_until([&] { return w.session && w.session->running(); }, 5));
    const double zero = w.session->media_start();
    EXPECT_FALSE(w.rec->not_captured->isVisibleTo(w.rec)) << "X11 cannot keep the window out of the picture";
    const QString minute = QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd., HH.mm"));
    wait_until([&] { return w.session->elapsed() >= 1.5; }, 5);
    const double shown = w.session->elapsed();
    w.rec->btn_stop->click();
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.recent.empty()) << w.status->text().toStdString();
    const Result& r = w.recent.front();
    EXPECT_TRUE(QString::fromStdString(r.path).contains(minute)) << "named by the minute it began: " << r.path;
    EXPECT_NEAR(r.seconds, shown, 0.15);
    EXPECT_NEAR(test::probe_duration(r.path), r.seconds, 1.0 / 15 + 0.01);
    EXPECT_EQ(r.message, "") << "nothing lost at the start";
    EXPECT_GT(zero, 0.0);
}

// Each surface that starts, stops, pauses or marks, pressed on the real window.
TEST_F(Controller, EverySurfacePausesMarksAndStops)
{
    struct Surface {
        const char* name;
        std::function<void(MainWindow&)> pause, marker, stop;
    };
    auto menu_press = [](MainWindow& w, QAction* act) {
        QMenu* menu = w.tray->contextMenu();
        menu->popup(QPoint(200, 200));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(act).center());
        QTest::qWait(100);
        menu->hide();
    };
    const Surface surfaces[] = {
        {"recording page", [](MainWindow& w) { QTest::mouseClick(w.rec->btn_pause, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.rec->btn_marker, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.rec->btn_stop, Qt::LeftButton); }},
        {"mini bar", [](MainWindow& w) { QTest::mouseClick(w.minibar->btn_pause, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.minibar->btn_marker, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.minibar->btn_stop, Qt::LeftButton); }},
        {"tray menu", [&](MainWindow& w) { menu_press(w, w.act_pause); }, [&](MainWindow& w) { menu_press(w, w.act_marker); },
         [&](MainWindow& w) { menu_press(w, w.act_toggle); }},
        {"record button", [](MainWindow& w) { QTest::mouseClick(w.rec->btn_pause, Qt::LeftButton); },
         [](MainWindow& w) { QTest::mouseClick(w.rec->glass_marker, Qt::LeftButton); },
         [](MainWindow& w) { w.show(); QTest::mouseClick(w.btn_rec, Qt::LeftButton); }},
    };
    for (const auto& surface : surfaces) {
        SCOPED_TRACE(surface.name);
        settings({{"countdown", 0}, {"fps", 15}, {"quality", "small"}, {"minimize_on_start", false}});
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(w.tray && w.minibar == nullptr);
        QTest::mouseClick(w.btn_rec, Qt::LeftButton);
        ASSERT_TRUE(w.session && w.session->running()) << w.status->text().toStdString();
        ASSERT_TRUE(w.minibar);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.minibar));
        QTest::qWait(700);

        surface.marker(w);
        ASSERT_EQ(w.session->markers.size(), 1u);
        EXPECT_EQ(w.rec->markers->count(), 1);
        surface.pause(w);
        EXPECT_TRUE(w.session->paused());
        EXPECT_EQ(w.rec->btn_pause->text(), "▶ 재개");
        EXPECT_EQ(w.act_pause->text(), "재개");
        const double held = w.session->elapsed();
        QTest::qWait(400);
        EXPECT_NEAR(w.session->elapsed(), held, 1e-6) << "the clock stands while paused";
        surface.pause(w);
        EXPECT_FALSE(w.session->paused());
        EXPECT_EQ(w.rec->btn_pause->text(), "❚❚ 일시정지");

        // The recording page's memo goes with Return, and the glass button marks too.
        w.rec->memo->setText(QStringLiteral("메모 "));  // typed Korean goes through an input method
        QTest::keyClick(w.rec->memo, Qt::Key_Return);
        QTest::mouseClick(w.rec->glass_marker, Qt::LeftButton);
        ASSERT_EQ(w.session->markers.size(), 3u);
        EXPECT_EQ(w.session->markers.items[1].note, "메모");
        EXPECT_TRUE(w.rec->markers->item(1)->text().endsWith("메모"));
        QTest::qWait(300);
        EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(w.minibar->frameGeometry()))
            << "the mini bar stays on its monitor as its texts grow";

        surface.stop(w);
        EXPECT_FALSE(w.session->running());
        EXPECT_EQ(w.status->text(), "마무리 중(합치기·변환)…");
        EXPECT_FALSE(w.rec->btn_stop->isEnabled());
        EXPECT_FALSE(w.minibar->btn_stop->isEnabled());
        ASSERT_TRUE(wait_done(w));
        ASSERT_FALSE(w.recent.empty()) << w.status->text().toStdString();
        EXPECT_EQ(w.recent.front().markers, 3);
    }
}

TEST_F(Controller, RestoredWhereItWas)
{
    // Hidden by a recording's start and shown again from the mini bar, then hidden by closing
    // and shown from the tray menu: each time where it was.
    settings({{"countdown", 0}, {"fps", 15}});
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(500);
    const QRect before = w.geometry();
    QTest::mouseClick(w.btn_rec, Qt::LeftButton);
    ASSERT_TRUE(w.isHidden() && w.minibar);
    QTest::qWait(500);
    QTest::mouseClick(w.minibar->btn_show, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The window manager may place it a moment after it is shown.
    QTest::qWait(1000);
    EXPECT_EQ(w.geometry(), before) << "from the mini bar";

    w.close();
    ASSERT_TRUE(w.isHidden());
    QTest::qWait(300);
    QMenu* menu = w.tray->contextMenu();
    menu->popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* show = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("창 보기"))
            show = a;
    ASSERT_TRUE(show);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(show).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(1000);
    EXPECT_EQ(w.geometry(), before) << "from the tray menu";
    w.stop();
    ASSERT_TRUE(wait_done(w));
}

TEST_F(Controller, DisabledControlsLookDisabled)
{
    settings({{"countdown", 0}, {"fps", 15}, {"minimize_on_start", false}});
    MainWindow w;
    w.show();
    // An idle tray menu: its pause entry is disabled and drawn dimmer than the start entry.
    QMenu* menu = w.tray->contextMenu();
    menu->popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QImage pic = menu->grab().toImage();
    menu->hide();
    auto brightest = [&](QAction* act) {
        int best = 0;
        const QRect r = menu->actionGeometry(act);
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                best = std::max(best, qGray(pic.pixel(x, y)));
        return best;
    };
    EXPECT_FALSE(w.act_pause->isEnabled());
    EXPECT_LT(brightest(w.act_pause), brightest(w.act_toggle) - 60) << "disabled entries are dim";
    test::save_picture(*menu, "tray-menu-idle");

    // While finishing, the stop buttons are grey, not red.
    QTest::mouseClick(w.btn_rec, Qt::LeftButton);
    ASSERT_TRUE(w.session && w.session->running());
    QTest::qWait(500);
    QTest::mouseClick(w.rec->btn_stop, Qt::LeftButton);
    for (QPushButton* b : {w.rec->btn_stop, w.minibar->btn_stop}) {
        ASSERT_FALSE(b->isEnabled());
        const QImage stop = b->grab().toImage();
        const QColor c = stop.pixelColor(stop.width() / 6, stop.height() / 2);
        EXPECT_LT(std::abs(c.red() - c.green()), 30) << "grey, not red: " << c.name().toStdString();
    }
    test::save_picture(*w.rec, "recording-page-finishing");
    ASSERT_TRUE(wait_done(w));
}

TEST_F(Controller, ScheduleStartsOncePerDay)
{
    settings({{"countdown", 3}, {"mode", "audio"}, {"auto_start_at", " 09:30 "}});
    MainWindow w;
    w.show();
    const QDate today = QDate::currentDate();
    w._check_schedule(QDateTime(today, QTime(9, 29, 45)));
    EXPECT_FALSE(w.session) << "15 s early";
    w._check_schedule(QDateTime(today, QTime(9, 29, 52)));
    ASSERT_TRUE(w.session && w.session->running()) << "started without a countdown";
    EXPECT_FALSE(w.countdown);
    w.stop();
    ASSERT_TRUE(wait_done(w));
    w._check_schedule(QDateTime(today, QTime(9, 30, 5)));
    EXPECT_FALSE(w.session) << "not again that day";
    w._check_schedule(QDateTime(today.addDays(1), QTime(9, 30, 0)));
    ASSERT_TRUE(w.session) << "the next day";
    w.stop();
    ASSERT_TRUE(wait_done(w));

    // While a recording runs nothing happens, and the day's start is not used up.
    MainWindow other;
    other.btn_rec->click();
    QTest::qWait(3200);
    ASSERT_TRUE(other.session && other.session->running());
    other._check_schedule(QDateTime(today, QTime(9, 30, 0)));
    EXPECT_EQ(other._sched_fired, "");
    other.stop();
    ASSERT_TRUE(wait_done(other));
    other._check_schedule(QDateTime(today, QTime(9, 30, 0)));
    EXPECT_TRUE(other.session) << "still today's start";
    other.stop();
    ASSERT_TRUE(wait_done(other));
}

TEST_F(Controller, SilenceStopAndAutoStop)
{
    settings({{"countdown", 0}, {"mode", "audio"}, {"audio_system_enabled", false}, {"auto_silence_min", 1},
              {"audio_format", "wav"}});
    MainWindow w;
    w.show();
    QSignalSpy said(&w, &MainWindow::status_changed);
    w.btn_rec->click();
    ASSERT_TRUE(w.session && w.session->running());
    ASSERT_TRUE(wait_until([&] { return w._silent_since.has_value(); }, 3)) << "the microphone is silent";
    // The silence began 59 s ago: not yet.
    *w._silent_since = mono_now() - 59;
    QTest::qWait(300);
    EXPECT_TRUE(w.session->running());
    // Past the minute: the next tick stops, with its text.
    *w._silent_since = mono_now() - 61;
    ASSERT_TRUE(wait_until([&] { return w.finalizing != nullptr || !w.session; }, 2));
    bool told = false;
    for (const auto& call : said)
        told |= call[0].toString() == "1분 동안 소리가 없어 정지한다.";
    EXPECT_TRUE(told);
    EXPECT_EQ(w.status->text(), "마무리 중(합치기·변환)…");
    ASSERT_TRUE(wait_done(w));

    // Auto stop: the timer armed for the minutes, and its firing stops through the same code.
    w.settings.auto_stop_min = 2;
    w.settings.auto_silence_min = 0;
    w.btn_rec->click();
    ASSERT_TRUE(w.session && w.session->running());
    EXPECT_TRUE(w.autostop->isActive());
    EXPECT_EQ(w.autostop->interval(), 120000);
    said.clear();
    // The same timer, made to fire now.
    w.autostop->start(1);
    ASSERT_TRUE(wait_until([&] { return w.finalizing != nullptr; }, 2));
    ASSERT_GE(said.count(), 2);
    EXPECT_EQ(said[0][0].toString(), "자동 정지 시간이 됐다.");
    EXPECT_FALSE(w.autostop->isActive());
    ASSERT_TRUE(wait_done(w));
}

TEST_F(Controller, RefusesWithoutFreeSpace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small disk needs root";
    fs::create_directories(out);
    ASSERT_EQ(run_process({"/bin/mount", "-t", "tmpfs", "-o", "size=100m", "tmpfs", out}, 10).code, 0);
    struct Unmount {
        std::string dir;
        ~Unmount() { run_process({"/bin/umount", dir}, 10); }
    } unmount{out};
    settings({{"countdown", 0}});
    MainWindow w;
    w.btn_rec->click();
    EXPECT_EQ(w.status->text(), "저장 폴더의 여유 공간이 100 MB 뿐이다. 다른 폴더를 고른다.");
    EXPECT_EQ(w.status->objectName(), "err");
    EXPECT_FALSE(w.session);
}

TEST_F(Controller, ClosingHidesQuittingAsksAndWaitsForTheFile)
{
    settings({{"countdown", 0}, {"mode", "audio"}, {"audio_format", "wav"}, {"minimize_on_start", false}});
    MainWindow w;
    w.show();
    w.btn_rec->click();
    ASSERT_TRUE(w.session && w.session->running());
    EXPECT_TRUE(w.isVisible()) << "minimize_on_start off";
    w.close();
    EXPECT_TRUE(w.isHidden()) << "closing during a recording hides to the tray";
    EXPECT_TRUE(w.session->running());

    // "끝내기" shows the window, asks; no keeps recording.
    QStringList buttons;
    auto answer = [&buttons](QMessageBox::StandardButton b) {
        QTimer::singleShot(300, [b, &buttons] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                buttons = {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
                test::save_picture(*box, "quit-question");
                box->button(b)->click();
            }
        });
    };
    answer(QMessageBox::No);
    w._quit();
    // Qt's own buttons speak Korean, as the rest of the program does.
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_TRUE(buttons[0].contains(QStringLiteral("예"))) << buttons[0].toStdString();
    EXPECT_TRUE(buttons[1].contains(QStringLiteral("아니"))) << buttons[1].toStdString();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.session->running());
    // Yes stops and ends only after the file is finished.
    answer(QMessageBox::Yes);
    w._quit();
    ASSERT_TRUE(w.session);
    EXPECT_TRUE(w.session->wait_finished(0)) << "the file was finished before the program ended";
    ASSERT_TRUE(w.session->result());
    EXPECT_TRUE(w.session->result()->ok) << w.session->result()->message;
    EXPECT_GT(test::probe_duration(w.session->result()->path), 0.5);
}

TEST_F(Controller, QuittingWhileFinishingWaits)
{
    settings({{"countdown", 0}, {"fps", 15}, {"minibar", false}, {"minimize_on_start", false}});
    MainWindow w;
    w.show();
    w.btn_rec->click();
    ASSERT_TRUE(w.session && w.session->running());
    QTest::qWait(2000);
    w.stop();
    ASSERT_TRUE(w.finalizing);
    // While finishing, a new start is refused and pause and markers do nothing.
    w.btn_rec->click();
    EXPECT_EQ(w.status->text(), "앞 녹화를 아직 합치는 중이다. 끝나면 다시 누른다.");
    w.toggle_pause();
    w.add_marker(QStringLiteral("늦은 표식"));
    EXPECT_EQ(w.rec->markers->count(), 0);
    w._quit();
    ASSERT_TRUE(w.session);
    EXPECT_TRUE(w.session->wait_finished(0));
    ASSERT_TRUE(w.session->result());
    EXPECT_TRUE(w.session->result()->ok) << w.session->result()->message;
    EXPECT_NEAR(test::probe_duration(w.session->result()->path), 2.0, 0.5) << "a complete file";
}

TEST_F(Controller, VoiceRecordingInTheChosenFormat)
{
    test::Tone mic("mic_feed", 1000);
    settings({{"countdown", 0}, {"mode", "audio"}, {"audio_format", "flac"}, {"audio_system_enabled", false}});
    MainWindow w;
    w.show();
    EXPECT_EQ(w.btn_rec->text(), "●  녹음 시작");
    w.btn_rec->click();
    ASSERT_TRUE(w.session && w.session->running());
    EXPECT_TRUE(w.status->text().startsWith("녹음 중 → "));
    EXPECT_EQ(w.rec->badge->text(), "● 녹음");
    QTest::qWait(2000);
    w.btn_rec->click();
    ASSERT_TRUE(wait_done(w));
    ASSERT_FALSE(w.recent.empty()) << w.status->text().toStdString();
    const std::string path = w.recent.front().path;
    EXPECT_EQ(extension_of(path), ".flac");
    EXPECT_GT(test::tone_level(test::decode_mono(path), 1, 0, 48000, 1000), 0.1);
}

TEST_F(Controller, PlanFromTheSettingsAndThePages)
{
    settings({{"countdown", 0}});
    MainWindow w;
    ASSERT_FALSE(w.has_ddagrab);
    struct Case {
        const char* what;
        std::function<void(MainWindow&)> setup;
        std::function<void(const Plan&)> check;
    } cases[] = {
        {"144 fps without Desktop Duplication",
         [](MainWindow& m) {
             m.source = QStringLiteral("monitor");
             m.settings.fps = 144;
         },
         [](const Plan& p) {
             EXPECT_EQ(p.fps, 60);
             EXPECT_EQ(p.capture_mode, "gdi");
         }},
        {"an encoder name that is not a choice",
         [](MainWindow& m) {
             m.source = QStringLiteral("monitor");
             m.settings.encoder = "h264_nvenc";
         },
         [](const Plan& p) { EXPECT_EQ(p.encoder, "libx264") << "resolved as auto; no hardware encoder works here"; }},
        {"the game target on the second monitor",
         [](MainWindow& m) {
             m.source = QStringLiteral("game");
             m.settings.fullscreen_monitor = 1;
         },
         [](const Plan& p) {
             EXPECT_EQ(p.rect, (Rect{0, 0, 1920, 1080}));
             EXPECT_EQ(p.fullscreen_idx, 1);
             EXPECT_EQ(p.ink_state, nullptr);
         }},
        {"the mouse area cut to the desktop",
         [](MainWindow& m) {
             m.source = QStringLiteral("mouse");
             m.settings.mouse_size = "1920x1080";
             m.monitors = {Rect{0, 0, 1280, 1024}, Rect{0, 0, 1280, 1024}};
         },
         [](const Plan& p) {
             ASSERT_TRUE(p.rect);
             EXPECT_EQ(p.rect->width, 1280);
             EXPECT_EQ(p.rect->height, 1024);
             EXPECT_TRUE(p.rect_provider);
         }},
        {"the whole desktop, with sound devices by name",
         [](MainWindow& m) {
             m.source = QStringLiteral("monitor");
             m.settings.monitor_index = 0;
             // Saving before the plan takes the devices from the combos.
             m.cb_mic->setCurrentIndex(m.cb_mic->findData(QStringLiteral("pulse")));
         },
         [](const Plan& p) {
             EXPECT_EQ(p.rect, (Rect{0, 0, 3840, 1080}));
             EXPECT_EQ(p.bounds, (Rect{0, 0, 3840, 1080}));
             ASSERT_TRUE(p.mic && p.system);
             EXPECT_EQ(p.mic->name, "pulse");
             EXPECT_EQ(p.system->name, list_loopback_devices().front().name);
             EXPECT_TRUE(p.system_enabled);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MainWindow m;
        c.setup(m);
        std::optional<Plan> p = m._plan();
        ASSERT_TRUE(p) << m.status->text().toStdString();
        c.check(*p);
    }

    // Refusals, each with its text.
    struct Refusal {
        std::function<void(MainWindow&)> setup;
        const char* text;
    } refusals[] = {
        {[](MainWindow& m) { m.source = QStringLiteral("region"); }, "영역을 먼저 고른다."},
        {[](MainWindow& m) {
             m.source = QStringLiteral("monitor");
             m.monitors.clear();
         },
         "화면을 못 찾았다."},
        {[](MainWindow& m) {
             m.tabs->button(1)->click();
             m.settings.audio_mic_enabled = false;
             m.settings.audio_system_enabled = false;
         },
         "마이크나 시스템 소리 중 하나는 켜야 한다."},
    };
    for (const auto& r : refusals) {
        MainWindow m;
        r.setup(m);
        EXPECT_FALSE(m._plan());
        EXPECT_EQ(m.status->text(), QString::fromUtf8(r.text));
    }

    // The tray icon's click brings the window back.
    w.hide();
    w._on_tray(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(w.isVisible());
}
