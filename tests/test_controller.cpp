// The recording controller on its own: the pages are a hand-set stand-in, the sessions are real
// (the X server's two monitors, the sound server's devices, the real ffmpeg).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/controller.h"
#include "orvane/ink.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "choices.h"
#include "qtapp.h"
#include "qtwait.h"
#include "sound.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

using test::wait_until;

// GoogleTest builds a new fixture for each test, so the message and state lists start empty. The
// controllers live in the test bodies and are gone before the members they work with.
class RecordingController : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY();
        ORVANE_REQUIRE_SOUND();
        test::qt_app();
        ::setenv("HOME", home.path().c_str(), 1);
        out = home.path() + "/out";
        settings.output_dir = out;
        // With no countdown, start() records at once. Tests of the countdown and the schedule set
        // their own value before they make a controller.
        settings.countdown = 0;
        settings.fps = 15;
        settings.quality = "small";
        machine = Machine::probe();
        choices.settings = &settings;
    }

    // A controller whose messages are collected in `said`.
    std::unique_ptr<Controller> make()
    {
        // Tests change the settings, the machine and the choices after this call and expect the
        // next plan to follow. The controller therefore has to work on the fixture's own objects,
        // not on copies taken here.
        auto c = std::make_unique<Controller>(settings, machine, choices);
        // The connection has no receiver object, so it lasts as long as the controller. The
        // captured `this` stays valid because the fixture outlives it.
        QObject::connect(c.get(), &Controller::status, [this](const QString& text, bool error) {
            said.emplace_back(text, error);
        });
        QObject::connect(c.get(), &Controller::state_changed, [this](RecState s) { states.push_back(s); });
        return c;
    }

    QString last_said() const { return said.empty() ? QString() : said.back().first; }

    // Waits for the finishing to end and for the session to be released. It is true at once when
    // nothing was started, so tests first check that a recording ran.
    static bool wait_done(Controller& c) { return wait_until([&] { return !c.finalizing() && !c.session(); }, 90); }

    test::TempDir home;
    std::string out;
    Settings settings;
    Machine machine;
    test::Choices choices;
    std::vector<std::pair<QString, bool>> said;
    std::vector<RecState> states;
};

}  // namespace

TEST_F(RecordingController, PlanFromTheSettingsAndTheChoices)
{
    ASSERT_FALSE(machine.has_ddagrab);
    // Entry 0 is the whole desktop, so two monitors make three entries. The monitor numbers in the
    // cases below are indexes into this list.
    ASSERT_EQ(machine.monitors.size(), 3u) << "the test X server has two monitors";
    struct Case {
        const char* what;
        std::function<void(Settings&, Machine&, test::Choices&)> setup;
        std::function<void(const Plan&)> check;
    } cases[] = {
        {"144 fps without Desktop Duplication", [](Settings& s, Machine&, test::Choices&) { s.fps = 144; },
         [](const Plan& p) {
             // Without Desktop Duplication the wish for 144 frames is cut to 60, and capture goes
             // the "gdi" way.
             EXPECT_EQ(p.fps, 60);
             EXPECT_EQ(p.capture_mode, "gdi");
         }},
        {"an encoder name that is not a choice", [](Settings& s, Machine&, test::Choices&) { s.encoder = "h264_nvenc"; },
         [](const Plan& p) { EXPECT_EQ(p.encoder, "libx264") << "resolved as auto; no hardware encoder works here"; }},
        {"the game target on the second monitor",
         [](Settings& s, Machine&, test::Choices& c) {
             c.target_ = QStringLiteral("game");
             s.fullscreen_monitor = 1;
         },
         [](const Plan& p) {
             EXPECT_EQ(p.rect, (Rect{0, 0, 1920, 1080}));
             EXPECT_EQ(p.fullscreen_idx, 1);
             // A game target carries no drawing by default. The later case that sets ink_on_game
             // to "video_only" shows the setting that gives it one.
             EXPECT_EQ(p.ink_state, nullptr);
         }},
        {"the mouse area cut to the desktop",
         [](Settings& s, Machine& m, test::Choices& c) {
             c.target_ = QStringLiteral("mouse");
             s.mouse_size = "1920x1080";
             m.monitors = {Rect{0, 0, 1280, 1024}, Rect{0, 0, 1280, 1024}};
         },
         [](const Plan& p) {
             ASSERT_TRUE(p.rect);
             // Width and height are cut separately: 1920 to the desktop's 1280, 1080 to its 1024.
             // The shape of the area is not kept. The provider is there because this area moves
             // during the recording.
             EXPECT_EQ(p.rect->width, 1280);
             EXPECT_EQ(p.rect->height, 1024);
             EXPECT_TRUE(p.rect_provider);
         }},
        {"the whole desktop, with sound devices by name",
         [](Settings& s, Machine&, test::Choices&) {
             s.monitor_index = 0;
             s.mic_device = "pulse";
             s.ink_fade = 5;
         },
         [](const Plan& p) {
             ASSERT_TRUE(p.ink_state) << "a fresh drawing";
             EXPECT_EQ(p.ink_state->fade, 5);
             EXPECT_EQ(p.rect, (Rect{0, 0, 3840, 1080}));
             EXPECT_EQ(p.bounds, (Rect{0, 0, 3840, 1080}));
             ASSERT_TRUE(p.mic && p.system);
             EXPECT_EQ(p.mic->name, "pulse");
             // No system device is named in this case, so the plan takes the first loopback device
             // of the list, while the microphone is the one asked for by name.
             EXPECT_EQ(p.system->name, list_loopback_devices().front().name);
             EXPECT_TRUE(p.system_enabled);
         }},
        {"a game source that takes ink",
         [](Settings& s, Machine&, test::Choices& c) {
             c.target_ = QStringLiteral("game");
             s.ink_on_game = "video_only";
         },
         [](const Plan& p) { EXPECT_TRUE(p.ink_state); }},
        {"a monitor that is no longer there",
         [](Settings& s, Machine&, test::Choices&) { s.monitor_index = 7; },
         [](const Plan& p) { EXPECT_EQ(p.rect, (Rect{0, 0, 1920, 1080})) << "monitor 1"; }},
    };
    const Settings defaults = settings;
    const Machine listed = machine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same settings, machine and choices; otherwise the Wayland
        // flag, a cut monitor list or a target from one case would leak into the next.
        settings = defaults;
        machine = listed;
        choices = test::Choices{};
        const auto controller = make();
        // The change comes after the controller is made, as when a user alters a choice in an open
        // window. next_plan has to read the values at the moment of the call.
        c.setup(settings, machine, choices);
        std::optional<Plan> p = controller->next_plan();
        ASSERT_TRUE(p) << last_said().toStdString();
        c.check(*p);
        EXPECT_EQ(choices.saves, 1) << "the settings are saved first";
    }
}

// Refusals, each with its text, said as an error.
TEST_F(RecordingController, PlanRefusalsSayWhy)
{
    struct Refusal {
        std::function<void(Settings&, Machine&, test::Choices&)> setup;
        const char* text;
    } refusals[] = {
        {[](Settings&, Machine&, test::Choices& c) { c.target_ = QStringLiteral("region"); }, "영역을 먼저 고른다."},
        {[](Settings&, Machine& m, test::Choices&) { m.monitors.clear(); }, "화면을 못 찾았다."},
        {[](Settings&, Machine&, test::Choices& c) { c.target_ = QStringLiteral("window"); }, "창을 고른다."},
        {[](Settings&, Machine&, test::Choices& c) {
             c.target_ = QStringLiteral("window");
             // This id is meant to belong to no window, so the choice is there but its window is
             // gone. That gives another text than the case above, where no window was chosen at
             // all.
             c.window_ = WindowInfo{0x7ffffff0, "닫힌 창", 1};
         },
         "그 창이 보이지 않는다(최소화 또는 닫힘). 새로 고침 뒤 다시 고른다."},
        {[](Settings& s, Machine&, test::Choices& c) {
             c.mode_ = QStringLiteral("audio");
             s.audio_mic_enabled = false;
             s.audio_system_enabled = false;
         },
         "마이크나 시스템 소리 중 하나는 켜야 한다."},
        {[](Settings&, Machine& m, test::Choices& c) {
             m.wayland = true;
             c.target_ = QStringLiteral("mouse");
         },
         "이 데스크톱(Wayland)은 마우스 위치를 알려 주지 않아 마우스 영역을 찍을 수 없다. 모니터나 영역으로 찍는다."},
        {[](Settings&, Machine& m, test::Choices& c) {
             m.wayland = true;
             c.target_ = QStringLiteral("window");
             // The same dead id as in the closed-window case, yet the answer is about Wayland:
             // that check has to come before the window is looked up.
             c.window_ = WindowInfo{0x7ffffff0, "X 창", 1};
         },
         "이 데스크톱(Wayland)은 창을 따로 공유하지 않아 창을 찍을 수 없다. 모니터나 영역으로 찍는다."},
    };
    const Settings defaults = settings;
    const Machine listed = machine;
    for (const auto& r : refusals) {
        settings = defaults;
        machine = listed;
        choices = test::Choices{};
        // Emptied for each case, so the text read below comes from this refusal and not from the
        // one before it.
        said.clear();
        const auto controller = make();
        r.setup(settings, machine, choices);
        EXPECT_FALSE(controller->next_plan());
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back().first, QString::fromUtf8(r.text));
        EXPECT_TRUE(said.back().second) << "an error";
    }
}

TEST_F(RecordingController, StartPauseMarkAndStopThroughTheSession)
{
    // Index 2 is the right-hand monitor, which gives the 1920 × 1080 in the label checked below.
    settings.monitor_index = 2;
    choices.mode_ = QStringLiteral("shot");
    choices.name_ = QStringLiteral("모니터 2");
    const auto c = make();
    QSignalSpy shots(c.get(), &Controller::screenshot_wanted);
    // Plays the part of the page that owns the tabs. The slot runs inside the signal's emission on
    // the same thread, so the mode is already "video" when start() goes on.
    QObject::connect(c.get(), &Controller::video_tab_wanted, [this] { choices.mode_ = QStringLiteral("video"); });
    std::vector<std::pair<QString, QString>> began;
    QObject::connect(c.get(), &Controller::began, [&](const QString& name, const QString& label) { began.emplace_back(name, label); });
    std::vector<std::tuple<int, double, QString>> marks;
    QObject::connect(c.get(), &Controller::marker_added,
                     [&](int n, double t, const QString& note) { marks.emplace_back(n, t, note); });
    LiveFigures live;
    QObject::connect(c.get(), &Controller::ticked, [&](const LiveFigures& l) { live = l; });
    std::optional<Result> finished;
    QObject::connect(c.get(), &Controller::finished, [&](const Result& r) { finished = r; });

    // On the screenshot tab the toggle takes a picture; a start goes to the video tab and records.
    c->toggle();
    EXPECT_EQ(shots.count(), 1);
    EXPECT_FALSE(c->session());
    c->start();
    ASSERT_TRUE(c->running()) << last_said().toStdString();
    EXPECT_EQ(choices.mode_, "video");
    EXPECT_EQ(c->state(), RecState::recording);
    ASSERT_EQ(began.size(), 1u);
    EXPECT_EQ(began[0].second, "모니터 2 · 1920 × 1080 · 15 fps");
    EXPECT_EQ(last_said(), QStringLiteral("녹화 중 → %1  (%2)").arg(began[0].first, c->enc_note()));
    EXPECT_TRUE(c->enc_note().endsWith("1920 × 1080"));

    // Half a second must have passed before the first marker is set, which is why its time can be
    // expected above 0.4.
    ASSERT_TRUE(wait_until([&] { return live.running && live.elapsed > 0.5; }, 5));
    choices.memo_ = QStringLiteral(" 메모 ");
    c->add_marker();
    // A note given in the call wins over the memo field. The call before has none and takes the
    // memo, with the blanks around it removed.
    c->add_marker(QStringLiteral("주어진 메모"));
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(std::get<0>(marks[0]), 1);
    EXPECT_EQ(std::get<2>(marks[0]), "메모") << "the memo without its blanks";
    EXPECT_EQ(std::get<2>(marks[1]), "주어진 메모");
    EXPECT_GT(std::get<1>(marks[0]), 0.4);
    ASSERT_TRUE(wait_until([&] { return live.markers == 2; }, 2)) << "the tick carries the count";

    c->toggle_pause();
    EXPECT_EQ(c->state(), RecState::paused);
    ASSERT_TRUE(wait_until([&] { return live.paused; }, 2));
    // The session's clock must stand still during a pause. Over 400 ms of waiting, the microsecond
    // of tolerance allows for rounding and nothing else.
    const double held = c->session()->elapsed();
    QTest::qWait(400);
    EXPECT_NEAR(c->session()->elapsed(), held, 1e-6);
    c->toggle_pause();
    EXPECT_EQ(c->state(), RecState::recording);
    QTest::qWait(500);

    // Finishing: a start is refused, pause and markers do nothing, the toggle tries a start.
    c->toggle();
    EXPECT_EQ(c->state(), RecState::finishing);
    EXPECT_EQ(last_said(), "마무리 중(합치기·변환)…");
    ASSERT_TRUE(c->finalizing());
    // While finishing, the toggle takes the path of a start and not of a stop, so it is answered
    // with the refusal text, marked as an error. The state does not change.
    c->toggle();
    EXPECT_EQ(last_said(), "앞 녹화를 아직 합치는 중이다. 끝나면 다시 누른다.");
    EXPECT_TRUE(said.back().second);
    c->toggle_pause();
    c->add_marker(QStringLiteral("늦은 표식"));
    EXPECT_EQ(marks.size(), 2u);
    EXPECT_EQ(c->state(), RecState::finishing);
    // Noted after the refused calls, so the later check counts exactly the one save that comes
    // with the finished recording.
    const int saves = choices.saves;

    ASSERT_TRUE(wait_done(*c));
    EXPECT_EQ(c->state(), RecState::idle);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(finished->ok) << finished->message;
    EXPECT_EQ(finished->markers, 2);
    ASSERT_FALSE(c->recent().empty());
    EXPECT_EQ(c->recent().front().path, finished->path);
    EXPECT_TRUE(last_said().startsWith(QStringLiteral("저장: %1").arg(QString::fromStdString(finished->path))));
    EXPECT_EQ(choices.saves, saves + 1) << "saved with the new result";
    // The whole order of states is compared. The refused start, pause and marker must have caused
    // no change, or an extra entry would show up here.
    EXPECT_EQ(states, (std::vector<RecState>{RecState::recording, RecState::paused, RecState::recording, RecState::finishing,
                                             RecState::idle}));
    // The file may differ from the reported length by one frame and 10 ms: 1 / 15 + 0.01 = 0.077
    // s.
    EXPECT_NEAR(test::probe_duration(finished->path), finished->seconds, 1.0 / 15 + 0.01);
}

TEST_F(RecordingController, CountdownPreparesAndItsCancelLeavesNothing)
{
    settings.countdown = 3;
    const auto c = make();
    c->start();
    EXPECT_EQ(c->state(), RecState::counting);
    EXPECT_EQ(c->countdown_seconds(), 3);
    EXPECT_EQ(last_said(), "3초 뒤 시작. Esc 로 취소");
    // The session is made ready when the countdown begins, so that start_now just has to set it
    // going. It must not be running yet, which is checked below.
    ASSERT_TRUE(c->session() && c->session()->prepared());
    // Kept to compare addresses. A second start() or a toggle during the countdown must leave this
    // very session in place instead of preparing another.
    const Session* prepared = c->session();
    c->start();
    c->toggle();
    EXPECT_EQ(c->session(), prepared) << "no second plan during the countdown";
    EXPECT_FALSE(c->session()->running());
    c->countdown_cancelled();
    EXPECT_EQ(c->state(), RecState::idle);
    EXPECT_EQ(last_said(), "취소했다.");
    EXPECT_FALSE(c->session());
    // Listing a folder that does not exist throws, so the output folder has to be there. It must
    // be empty: whatever the preparation put into it is gone after the cancel.
    for (const auto& e : fs::directory_iterator(out))
        ADD_FAILURE() << "left behind: " << e.path().filename();

    // The countdown's end begins the prepared recording.
    c->start();
    ASSERT_EQ(c->state(), RecState::counting);
    c->start_now();
    EXPECT_EQ(c->state(), RecState::recording);
    EXPECT_TRUE(c->running());
    QTest::qWait(500);
    c->stop();
    ASSERT_TRUE(wait_done(*c));
    ASSERT_FALSE(c->recent().empty()) << last_said().toStdString();
}

TEST_F(RecordingController, ScheduleStartsOncePerDay)
{
    settings.countdown = 3;
    // The blanks around the time are deliberate. The message and the key of the used-up day are
    // both expected to hold the trimmed "09:30".
    settings.auto_start_at = " 09:30 ";
    choices.mode_ = QStringLiteral("audio");
    const auto w = make();
    const QDate today = QDate::currentDate();
    // The time is passed in, so no real waiting is needed. At 15 s before the hour nothing
    // happens; at 8 s before, the next call starts the recording.
    w->check_schedule(QDateTime(today, QTime(9, 29, 45)));
    EXPECT_FALSE(w->session()) << "15 s early";
    w->check_schedule(QDateTime(today, QTime(9, 29, 52)));
    ASSERT_TRUE(w->session() && w->session()->running()) << "started without a countdown";
    EXPECT_NE(w->state(), RecState::counting);
    EXPECT_TRUE(std::find(said.begin(), said.end(), std::pair{QStringLiteral("예약 시각 09:30 이 되어 시작한다."), false}) !=
                said.end());
    w->stop();
    ASSERT_TRUE(wait_done(*w));
    // Five seconds after the set time would be close enough to start. What holds it back is that
    // this day's start has already been used.
    w->check_schedule(QDateTime(today, QTime(9, 30, 5)));
    EXPECT_FALSE(w->session()) << "not again that day";
    w->check_schedule(QDateTime(today.addDays(1), QTime(9, 30, 0)));
    ASSERT_TRUE(w->session()) << "the next day";
    w->stop();
    // While the stopped recording finishes, the start is refused and the day is used up.
    ASSERT_TRUE(w->finalizing());
    w->check_schedule(QDateTime(today.addDays(2), QTime(9, 30, 0)));
    EXPECT_EQ(last_said(), "앞 녹화를 아직 합치는 중이다. 끝나면 다시 누른다.");
    // The key joins the time and the date, so a new day makes a new key. It is set even though the
    // start was refused, and no later call that day tries again.
    EXPECT_EQ(w->schedule_fired(), QStringLiteral("09:30") + today.addDays(2).toString(QStringLiteral("yyyyMMdd")));
    ASSERT_TRUE(wait_done(*w));

    // While a recording runs nothing happens, and the day's start is not used up.
    const auto other = make();
    other->toggle();
    ASSERT_EQ(other->state(), RecState::counting);
    other->start_now();
    ASSERT_TRUE(other->session() && other->session()->running());
    other->check_schedule(QDateTime(today, QTime(9, 30, 0)));
    EXPECT_EQ(other->schedule_fired(), "");
    other->stop();
    ASSERT_TRUE(wait_done(*other));
    // The same moment is offered again once the recording has ended. It starts now, because the
    // call made during the recording left the key empty.
    other->check_schedule(QDateTime(today, QTime(9, 30, 0)));
    EXPECT_TRUE(other->session()) << "still today's start";
    other->stop();
    ASSERT_TRUE(wait_done(*other));
}

TEST_F(RecordingController, SilenceStopAndAutoStop)
{
    choices.mode_ = QStringLiteral("audio");
    // With the system sound off, the silent microphone is the one source that the silence check
    // can go by.
    settings.audio_system_enabled = false;
    settings.auto_silence_min = 1;
    settings.audio_format = "wav";
    const auto w = make();
    w->toggle();
    ASSERT_TRUE(w->session() && w->session()->running());
    ASSERT_TRUE(wait_until([&] { return w->silent_since().has_value(); }, 3)) << "the microphone is silent";
    // The silence began 59 s ago: not yet.
    w->set_silent_since(mono_now() - 59);
    QTest::qWait(300);
    EXPECT_TRUE(w->session()->running());
    // Past the minute: the next tick stops, with its text.
    said.clear();
    w->set_silent_since(mono_now() - 61);
    // Either sign is accepted, since a short recording may finish between two looks and would then
    // show no finalizing.
    ASSERT_TRUE(wait_until([&] { return w->finalizing() || !w->session(); }, 2));
    ASSERT_GE(said.size(), 2u);
    // The reason has to be said before the finishing text. The list was emptied just before, so
    // entries 0 and 1 belong to this stop.
    EXPECT_EQ(said[0].first, "1분 동안 소리가 없어 정지한다.");
    EXPECT_EQ(said[1].first, "마무리 중(합치기·변환)…");
    ASSERT_TRUE(wait_done(*w));

    // Auto stop: the timer armed for the minutes, and its firing stops through the same code.
    settings.auto_stop_min = 2;
    // Zero turns the silence stop off, so the recording can end here just through the timer. Two
    // minutes make its interval 2 x 60 x 1000 = 120000 ms.
    settings.auto_silence_min = 0;
    w->toggle();
    ASSERT_TRUE(w->session() && w->session()->running());
    EXPECT_TRUE(w->autostop_timer()->isActive());
    EXPECT_EQ(w->autostop_timer()->interval(), 120000);
    said.clear();
    // The same timer, made to fire now.
    w->autostop_timer()->start(1);
    ASSERT_TRUE(wait_until([&] { return w->finalizing(); }, 2));
    ASSERT_GE(said.size(), 2u);
    EXPECT_EQ(said[0].first, "자동 정지 시간이 됐다.");
    EXPECT_FALSE(w->autostop_timer()->isActive());
    ASSERT_TRUE(wait_done(*w));
}

TEST_F(RecordingController, RefusesWithoutFreeSpace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small disk needs root";
    fs::create_directories(out);
    ASSERT_EQ(run_process({"/bin/mount", "-t", "tmpfs", "-o", "size=100m", "tmpfs", out}, 10).code, 0);
    // Declared after the mount was asserted, so it unmounts just what was mounted. It also runs
    // when a later ASSERT returns early, and before the temporary folder that holds the mount
    // point is removed.
    struct Unmount {
        std::string dir;
        ~Unmount() { run_process({"/bin/umount", dir}, 10); }
    } unmount{out};
    const auto w = make();
    w->toggle();
    ASSERT_FALSE(said.empty());
    // The 100 MB in the text is the size given to mount: the disk is still empty, so all of it is
    // free.
    EXPECT_EQ(said.back().first, "저장 폴더의 여유 공간이 100 MB 뿐이다. 다른 폴더를 고른다.");
    EXPECT_TRUE(said.back().second) << "an error";
    EXPECT_FALSE(w->session());
}

namespace {

// Descriptors and threads of this process, as the system counts them.
std::pair<std::size_t, std::size_t> fds_and_threads()
{
    // Walking /proc/self/fd opens a descriptor of its own, which is counted too. It is there in
    // both measurements, so comparing two of them stays exact.
    auto count = [](const char* dir) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            (void)e;
            ++n;
        }
        return n;
    };
    return {count("/proc/self/fd"), count("/proc/self/task")};
}

}  // namespace

// Recording after recording gives back every descriptor and thread each one took: the encoder's
// pipes, the sound device, the screen connection, the finishing thread.
TEST_F(RecordingController, TwoHundredRecordingsLeaveNoDescriptorOrThread)
{
    settings.fps = 5;
    settings.region = {0, 0, 320, 240};
    settings.mic_enabled = true;
    choices.target_ = QStringLiteral("region");
    const auto c = make();
    // An ASSERT inside the lambda leaves just the lambda. The long loop therefore asks
    // HasFatalFailure after each call, or it would go on through the remaining recordings.
    auto cycle = [&] {
        c->start();
        ASSERT_TRUE(c->running()) << last_said().toStdString();
        ASSERT_TRUE(wait_until([&] { return c->session()->elapsed() > 0.2; }, 5));
        c->stop();
        ASSERT_TRUE(wait_done(*c));
    };
    // What lives as long as the process (the sound library, Qt's own threads) is made first.
    for (int i = 0; i < 2; ++i)
        cycle();
    // Taken after two full recordings. Counted earlier, threads and descriptors that are made once
    // and then kept would look like a leak.
    const auto before = fds_and_threads();
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        cycle();
        if (HasFatalFailure())
            return;
    }
    // The last finish's thread ends a moment after it reported.
    wait_until([&] { return fds_and_threads() == before; }, 10);
    // The wait's own answer is not used. If the numbers did not come back in ten seconds, the two
    // checks below fail and say which of them is off.
    const auto after = fds_and_threads();
    EXPECT_EQ(after.first, before.first) << "descriptors";
    EXPECT_EQ(after.second, before.second) << "threads";
}

// The loopback's sink and then the microphone's device leave the sound server mid-recording (a
// server of the test's own, where nothing can take the microphone's place): each is said once
// while the recording goes on, and the result keeps its whole length, silent where the source
// stopped, in video and in voice recordings.
TEST_F(RecordingController, SoundDevicesRemovedMidwayLeaveSilenceAndSaySo)
{
    settings.region = {0, 0, 320, 240};
    settings.audio_format = "wav";
    choices.target_ = QStringLiteral("region");
    for (const QString& mode : {QStringLiteral("video"), QStringLiteral("audio")}) {
        SCOPED_TRACE(mode.toStdString());
        // Each mode gets a new server, because the test removes the devices and the second round
        // needs them back.
        test::PrivateSoundServer server({"module-null-source source_name=lone_mic description=Lone_Mic",
                                         "module-null-sink sink_name=speakers sink_properties=device.description=Speakers"});
        ASSERT_TRUE(server.up()) << server.log();
        server.pactl({"set-default-source", "lone_mic"});
        server.use_here();
        // Idle null devices deliver a new stream's first sound late; readers keep them going.
        std::vector<std::unique_ptr<ChildProcess>> readers;
        for (const char* source : {"lone_mic", "speakers.monitor"}) {
            std::string error;
            readers.push_back(test::spawn_child({find_in_path("parec"), "--latency-msec=10", "-d", source}, {}, &error));
        }
        // Probed after the switch to the private server, so that the controller works with that
        // server's devices and not with those SetUp found.
        machine = Machine::probe();
        choices.mode_ = mode;
        settings.mic_enabled = settings.system_enabled = true;
        settings.audio_mic_enabled = settings.audio_system_enabled = true;
        // Video and voice recordings have separate device settings. Setting both pairs lets the
        // same steps serve either mode.
        settings.mic_device = settings.audio_mic_device = "pulse";
        settings.system_device = settings.audio_system_device = "Monitor of Speakers";
        said.clear();
        const auto c = make();
        std::optional<Result> finished;
        QObject::connect(c.get(), &Controller::finished, [&](const Result& r) { finished = r; });
        c->start();
        ASSERT_TRUE(c->running()) << last_said().toStdString();
        ASSERT_TRUE(c->session()->mic() && c->session()->system());
        EXPECT_EQ(c->session()->system()->device()->name, "Monitor of Speakers");
        // Both sources must have written more than 4800 frames, 0.1 s at 48 kHz, before a device
        // goes. Otherwise the test could check a source that never began instead of one that
        // stopped.
        ASSERT_TRUE(wait_until([&] { return c->session()->mic()->frames_written() > 4800 && c->session()->system()->frames_written() > 4800; }, 10));

        auto warnings = [&](const QString& source) {
            // Counts the messages that begin with the source's name, so the two sources are told
            // apart and a repeated warning raises the count above 1.
            return std::count_if(said.begin(), said.end(), [&](const auto& s) { return s.first.startsWith(source + QStringLiteral(" 소리가 끊겼다(")); });
        };
        ASSERT_TRUE(server.unload("sink_name=speakers"));
        ASSERT_TRUE(wait_until([&] { return warnings(QStringLiteral("시스템")) > 0; }, 10));
        // Checked between the two removals: losing the speakers must not be blamed on the
        // microphone, whose device is still there.
        EXPECT_EQ(warnings(QStringLiteral("마이크")), 0) << "the microphone records on";
        ASSERT_TRUE(server.unload("source_name=lone_mic"));
        ASSERT_TRUE(wait_until([&] { return warnings(QStringLiteral("마이크")) > 0; }, 10));
        // A second more gives a repeated warning time to appear. Without this wait, the checks for
        // exactly one could pass too early.
        QTest::qWait(1000);
        EXPECT_TRUE(c->running()) << "the recording goes on";
        EXPECT_EQ(warnings(QStringLiteral("마이크")), 1);
        EXPECT_EQ(warnings(QStringLiteral("시스템")), 1);
        for (const auto& [text, error] : said)
            if (text.contains(QStringLiteral("소리가 끊겼다("))) {
                EXPECT_TRUE(error) << text.toStdString();
                EXPECT_TRUE(text.endsWith(QStringLiteral("). 녹화는 이어 가고, 장치가 돌아올 때까지 그 소리는 조용하다."))) << text.toStdString();
            }
        // Read just before the stop, since the session is released afterwards. The length of the
        // file is later compared with this value.
        const double elapsed = c->session()->elapsed();
        c->stop();
        ASSERT_TRUE(wait_done(*c));
        ASSERT_TRUE(finished);
        ASSERT_TRUE(finished->ok) << finished->message;
        for (const char* source : {"시스템 소리가 녹음 ", "마이크가 녹음 "}) {
            const std::size_t at = finished->message.find(source);
            ASSERT_NE(at, std::string::npos) << finished->message;
            EXPECT_NE(finished->message.find("초에 끊겼다(소리 장치가 소리 서버에서 없어졌다). 그 뒤는 무음으로 채웠다", at), std::string::npos)
                << finished->message;
        }
        // In the user's words: no system text left in English.
        EXPECT_EQ(std::count_if(finished->message.begin(), finished->message.end(), [](unsigned char ch) { return std::isalpha(ch); }), 0)
            << finished->message;
        const nlohmann::json probed = test::probe(finished->path);
        bool has_sound = false;
        for (const auto& stream : probed["streams"])
            has_sound = has_sound || stream["codec_type"] == "audio";
        EXPECT_TRUE(has_sound);
        // The devices left more than a second before the stop. A file that ended with its sources
        // would be short by more than the 0.5 s allowed.
        EXPECT_NEAR(test::probe_duration(finished->path), elapsed, 0.5) << "silence to the end";
        readers.clear();
        server.stop();
    }
    // The fixture's list still names devices of a server that has been stopped, so it is replaced.
    machine = Machine::probe();
}

// The followed window closes mid-recording: the video goes on with its last picture to the stop.
TEST_F(RecordingController, FollowedWindowClosedKeepsItsLastPicture)
{
    settings.mic_enabled = settings.system_enabled = false;
    // Another program's window: the list leaves out this one's.
    test::ManagedWindow::Options other;
    other.pid = 1;
    test::ManagedWindow window("따라갈 창", Rect{2100, 200, 320, 240}, 0x2050C0, other);
    QTest::qWait(300);
    // The window is taken from the program's own list, as a user would pick it. If it is not
    // listed the result is empty, and the assertion below stops before `info` is used.
    const std::optional<WindowInfo> info = [&]() -> std::optional<WindowInfo> {
        for (const WindowInfo& w : list_windows())
            if (w.hwnd == window.id())
                return w;
        return std::nullopt;
    }();
    ASSERT_TRUE(info) << "listed as a window to follow";
    choices.target_ = QStringLiteral("window");
    choices.window_ = info;
    const auto c = make();
    std::optional<Result> finished;
    QObject::connect(c.get(), &Controller::finished, [&](const Result& r) { finished = r; });
    c->start();
    ASSERT_TRUE(c->running()) << last_said().toStdString();
    ASSERT_TRUE(wait_until([&] { return c->session()->elapsed() > 1.0; }, 10));
    window.destroy();
    // About two seconds are recorded after the window is gone, so the frame looked at below comes
    // from well after the closing.
    ASSERT_TRUE(wait_until([&] { return c->session()->elapsed() > 3.0; }, 10));
    EXPECT_TRUE(c->running()) << "a gone window does not end the recording";
    const double elapsed = c->session()->elapsed();
    c->stop();
    ASSERT_TRUE(wait_done(*c));
    ASSERT_TRUE(finished);
    ASSERT_TRUE(finished->ok) << finished->message;
    EXPECT_NEAR(test::probe_duration(finished->path), elapsed, 0.5);
    // The window's colour at the end, long after it closed.
    const test::Bgra last = test::decoded_pixel(finished->path, -0.2, info->rect.width / 2, info->rect.height / 2);
    const test::Bgra blue = test::Bgra::of(0x2050C0);
    EXPECT_TRUE(std::abs(last.r - blue.r) < 16 && std::abs(last.g - blue.g) < 16 && std::abs(last.b - blue.b) < 16) << last;
}
