/*
 * Carries one recording from the call that asks for it to its finished file. start() makes a plan
 * and prepares a Session, then either waits in the counting state or goes straight to start_now(),
 * which begins it. While it runs, a 100 ms tick reads its levels and faults and may call stop().
 * The finalize thread's result comes back through the relay to _on_done(), which returns to idle
 * and drops the session. session_ holds the prepared, running or finishing recording, and
 * finalizing_ is set only while it finishes.
 */
#include "orvane/controller.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include <QApplication>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>

#include "orvane/app.h"
#include "orvane/clock.h"
#include "orvane/cursor.h"
#include "orvane/ffmpegtool.h"
#include "orvane/ink.h"
#include "orvane/inklayer.h"
#include "orvane/markers.h"
#include "orvane/pipesource.h"
#include "orvane/proc.h"
#include "orvane/videowriter.h"
#include "orvane/worker.h"
#include "orvane/widgets.h"

namespace orvane {

// free_mb is read for low_space alone and shown without decimals, so 83.6 reads as 84. The switch
// has no default, which lets a compiler that checks enum switches point out a reason added without
// words; none gives an empty string.
QString plan_error_text(PlanError error, double free_mb)
{
    switch (error) {
    case PlanError::none:
        break;
    case PlanError::no_window:
        return QStringLiteral("창을 고른다.");
    case PlanError::window_gone:
        return QStringLiteral("그 창이 보이지 않는다(최소화 또는 닫힘). 새로 고침 뒤 다시 고른다.");
    case PlanError::no_region:
        return QStringLiteral("영역을 먼저 고른다.");
    case PlanError::no_screen:
        return QStringLiteral("화면을 못 찾았다.");
    case PlanError::low_space:
        return QStringLiteral("저장 폴더의 여유 공간이 %1 MB 뿐이다. 다른 폴더를 고른다.").arg(QString::number(free_mb, 'f', 0));
    case PlanError::no_sound_source:
        return QStringLiteral("마이크나 시스템 소리 중 하나는 켜야 한다.");
    case PlanError::no_microphone:
        return QStringLiteral("마이크가 없다. 녹음 모드는 마이크나 시스템 소리가 있어야 한다.");
    case PlanError::no_pointer:
        return QStringLiteral("이 데스크톱(Wayland)은 마우스 위치를 알려 주지 않아 마우스 영역을 찍을 수 없다. 모니터나 영역으로 찍는다.");
    case PlanError::no_window_share:
        return QStringLiteral("이 데스크톱(Wayland)은 창을 따로 공유하지 않아 창을 찍을 수 없다. 모니터나 영역으로 찍는다.");
    }
    return {};
}

// ---- Controller

Controller::Controller(Settings& settings, Machine& machine, RecordingChoices& choices, QObject* parent)
    : QObject(parent), settings_(settings), machine_(machine), choices_(choices)
{
    // Results come back from the finalize thread through the relay, queued onto this thread.
    relay_ = new Relay(this);
    connect(relay_, &Relay::done, this, &Controller::_on_done, Qt::QueuedConnection);

    autostop_ = new QTimer(this);
    autostop_->setSingleShot(true);
    connect(autostop_, &QTimer::timeout, this, &Controller::_on_autostop);
    // The tick is not stopped between recordings: it then sends LiveFigures with running false and
    // zeros, so listeners can clear their displays.
    tick_ = new QTimer(this);
    tick_->setInterval(100);
    connect(tick_, &QTimer::timeout, this, &Controller::_on_tick);
    tick_->start();
    sched_ = new QTimer(this);
    // Tied to the tolerance in check_schedule(): that accepts 10 s on either side of the set time,
    // so polls 10 s apart do not step over it. Keep the interval below the width of that window.
    sched_->setInterval(10000);
    connect(sched_, &QTimer::timeout, this, [this] { check_schedule(QDateTime::currentDateTime()); });
    sched_->start();
}

// The worker's function uses this object, so its thread has to end before the members are
// destroyed.
Controller::~Controller()
{
    // A recovery under way finishes its file first.
    recovery_.join(-1);
}

// state_ changes before the signal goes out, so a handler that calls state() reads the new value.
// Setting the same state again is silent.
void Controller::_set_state(RecState state)
{
    if (state == state_)
        return;
    state_ = state;
    emit state_changed(state);
}

// Answers from the moment a session is prepared, so the area is known during the countdown too.
// The two queries below test this first, which also guards their use of session_.
std::optional<Rect> Controller::recorded_rect() const
{
    if (!session_ || session_->plan().mode != "video")
        return std::nullopt;
    return session_->plan().rect;
}

bool Controller::recording_game() const
{
    return recorded_rect() && session_->plan().fullscreen_idx.has_value();
}

bool Controller::records_window_itself() const
{
    return recorded_rect() && session_->video() && session_->video()->window_itself();
}

// A target that is not followed, or has no followed position to give, falls back to the planned
// area.
std::optional<Rect> Controller::recorded_rect_now() const
{
    if (!running() || !recorded_rect())
        return std::nullopt;
    if (const VideoWriter* v = session_->video())
        if (std::optional<Rect> now = v->followed_rect())
            return now;
    return session_->plan().rect;
}

CaptureTarget Controller::_current_rect() const
{
    return capture_target(ss(choices_.target()), choices_.window(), settings_, machine_.monitors);
}

Rect Controller::_clamp(const Rect& rect) const
{
    return clamp_to_desktop(rect, machine_.monitors);
}

// A press during the countdown reaches start(), which ignores it; cancelling goes through
// countdown_cancelled().
void Controller::toggle()
{
    if (running()) {
        stop();
        return;
    }
    // The recording page stays in front while a stopped recording finishes: then this is a start,
    // refused with its message.
    if (choices_.mode() == QLatin1String("shot") && !finalizing_) {
        emit screenshot_wanted();
        return;
    }
    start();
}

void Controller::remember(const Result& result)
{
    recent_.insert(recent_.begin(), result);
}

bool Controller::file_pending()
{
    return session_ && !session_->running() && !session_->wait_finished(0);
}

void Controller::wait_for_file()
{
    if (session_)
        session_->wait_finished(-1);
}

// The choices are saved first because make_plan() reads the target's details from settings_.
// Besides returning the plan, a video plan replaces enc_note_ and ink_state_, so calling this has
// effects even if the plan is not used.
std::optional<Plan> Controller::next_plan()
{
    choices_.save_settings();
    Planned made = make_plan(settings_, machine_, {ss(choices_.mode()), ss(choices_.target()), choices_.window()});
    if (!made.plan) {
        _set_error(plan_error_text(made.error, made.free_mb));
        return std::nullopt;
    }
    Plan& p = *made.plan;
    if (p.mode == "video") {
        const ResolvedEncoder& chosen = made.encoder;
        // The first arg call fills %1 and %2 with the names; each later one takes the lowest
        // marker left, so 1280 and then 720 end as "1280 × 720".
        enc_note_ = (chosen.note.empty() ? QString() : qs(chosen.note) + QStringLiteral("; ")) +
                    QStringLiteral("%1 · %2 · %3 × %4")
                        .arg(qs(chosen.codec), qs(chosen.encoder))
                        .arg(made.out_width)
                        .arg(made.out_height);
        // The drawing of this recording; kept out of the video where the game source asks so.
        ink_state_ = p.ink_state ? p.ink_state : std::make_shared<InkState>(settings_.ink_fade);
        if (p.ink_state)
            p.ink_compositor = ink_layer_maker();
    }
    if (made.mic_dropped)
        _set_status(QStringLiteral("마이크가 없어 소리 없이 진행한다."));
    // p refers into made.plan, so the compositor set above travels with the move.
    return std::move(made.plan);
}

void Controller::start()
{
    if (running())
        return;
    if (finalizing_) {
        _set_error(QStringLiteral("앞 녹화를 아직 합치는 중이다. 끝나면 다시 누른다."));
        return;
    }
    // asking_ is needed beside the state: with no countdown, start_now() waits for the desktop's
    // answer while state_ is still idle, and a second start would replace the session being asked
    // about.
    if (state_ == RecState::counting || asking_)
        return;
    // Every start path comes here: without ffmpeg nothing could be made, so nothing moves.
    if (find_ffmpeg().empty()) {
        _set_error(QString::fromUtf8(no_ffmpeg_message()));
        return;
    }
    // Sent before next_plan(), so that a directly connected handler has changed the tab by the
    // time the plan reads mode().
    if (choices_.mode() == QLatin1String("shot"))
        emit video_tab_wanted();
    std::optional<Plan> plan = next_plan();
    if (!plan)
        return;
    // The devices open and the encoder warms up now, during the countdown if there is one, so
    // that the recording starts the moment the countdown ends.
    emit opening();
    session_ = std::make_unique<Session>(std::move(*plan));
    // The finalize thread hands the result over; Qt queues it onto this thread.
    session_->on_done = [relay = relay_](const Result& r) { emit relay->done(r); };
    const int n = skip_countdown_ ? 0 : settings_.countdown;
    // A countdown of zero or less prepares with 0 and begins at once below. A failure here needs
    // no state change, since counting has not been entered.
    if (Status st = session_->prepare(std::max(0, n)); !st) {
        _set_error(QStringLiteral("시작 실패: %1").arg(qs(st.error())));
        session_.reset();
        return;
    }
    if (n > 0) {
        // Stored before the state changes, so a handler of state_changed can read
        // countdown_seconds() for this start.
        countdown_ = n;
        _set_status(QStringLiteral("%1초 뒤 시작. Esc 로 취소").arg(n));
        _set_state(RecState::counting);
        return;
    }
    start_now();
}

// Works while the desktop's question is open as well, if a countdown came before it: the state
// stays counting until the recording begins.
void Controller::countdown_cancelled()
{
    if (state_ != RecState::counting)
        return;
    asking_ = false;
    // The warmed-up workers end and their work files go.
    if (session_ && !session_->running()) {
        session_->cancel();
        session_.reset();
    }
    _set_state(RecState::idle);
    _set_status(QStringLiteral("취소했다."));
}

void Controller::start_now()
{
    // A retry still pending after a cancel has reset session_ ends here.
    if (!session_ || session_->running())
        return;
    // Second 0 waits for the desktop's answer where it asks the user first.
    if (VideoWriter* v = session_->video(); v && session_->asks_for_screen() && !v->ready()) {
        if (v->source_refused()) {
            // The text is copied because the writer belongs to the session, which is dropped
            // before the message is shown.
            const std::string why = v->status().error();
            session_->cancel();
            session_.reset();
            _set_state(RecState::idle);
            _set_error(QStringLiteral("시작 실패: %1").arg(qs(why)));
            return;
        }
        // A writer that has ended will not become ready, so it is not waited for.
        if (!v->ended()) {
            if (!asking_)
                _set_status(QStringLiteral("데스크톱이 어느 화면을 공유할지 묻는다. 고르면 바로 시작한다."));
            asking_ = true;
            // Asks again every 50 ms through the event loop instead of blocking, so the interface
            // stays alive. The status line above is written on the first round only.
            QTimer::singleShot(50, this, &Controller::start_now);
            return;
        }
    }
    asking_ = false;
    session_->begin();
    const Plan& plan = session_->plan();
    const bool video = plan.mode == "video";
    const QString name = QFileInfo(qs(session_->final_path)).fileName();
    _set_status(video ? QStringLiteral("녹화 중 → %1  (%2)").arg(name, enc_note_) : QStringLiteral("녹음 중 → %1").arg(name));
    QString label;
    if (video) {
        const QString what = choices_.target_name();
        const Rect r = plan.rect->even();
        label = QStringLiteral("%1 · %2 × %3 · %4 fps")
                    .arg(what.isEmpty() ? QStringLiteral("화면") : what)
                    .arg(r.width)
                    .arg(r.height)
                    .arg(plan.fps);
    }
    keep_awake(settings_.keep_awake);
    // What the last recording has already reported is forgotten, so the same trouble is told again
    // in this one.
    silent_since_.reset();
    failure_.clear();
    cut_said_ = {};
    away_said_ = {};
    off_screen_said_ = false;
    // Zero or less means no limit. toggle_pause() leaves this timer running, so paused minutes
    // count towards the limit.
    if (settings_.auto_stop_min > 0)
        autostop_->start(std::chrono::minutes(settings_.auto_stop_min));
    // Set directly instead of through _set_state(), so that began goes out first while state()
    // already says recording.
    state_ = RecState::recording;
    emit began(name, label);
    emit state_changed(state_);
}

// Returns before the file exists; the result arrives later in _on_done(). finalizing_ is set
// before the state signal, so a handler that calls start() at once is refused.
void Controller::stop()
{
    if (!running())
        return;
    _set_status(QStringLiteral("마무리 중(합치기·변환)…"));
    autostop_->stop();
    finalizing_ = session_.get();
    _set_state(RecState::finishing);
    session_->stop(false);
}

void Controller::_on_autostop()
{
    if (!running())
        return;
    _set_status(QStringLiteral("자동 정지 시간이 됐다."));
    stop();
}

void Controller::toggle_pause()
{
    if (!running())
        return;
    if (session_->paused())
        session_->resume();
    else
        session_->pause();
    // The state is read back from the session, so it shows what the session did and not what was
    // asked.
    _set_state(session_->paused() ? RecState::paused : RecState::recording);
}

// A given note is used as it is; the memo stands in only for an empty one and is trimmed.
void Controller::add_marker(const QString& given)
{
    if (!running())
        return;
    const QString note = given.isEmpty() ? choices_.memo().trimmed() : given;
    const double t = session_->add_marker(ss(note));
    const int count = static_cast<int>(session_->markers.size());
    emit marker_added(count, t, note);
    if (settings_.marker_beep == "sound")
        QApplication::beep();
}

// The result is remembered before the signals go out, so their handlers find it first in recent().
// The screen is kept awake until here, through the merging too.
void Controller::_on_done(const Result& result)
{
    finalizing_ = nullptr;
    keep_awake(false);
    if (result.ok) {
        remember(result);
        choices_.save_settings();
    }
    _set_state(RecState::idle);
    emit finished(result);
    if (result.ok) {
        QString text = QStringLiteral("저장: %1").arg(qs(result.path));
        if (!result.message.empty())
            text += QStringLiteral("  (%1)").arg(qs(result.message));
        // A recording that ended by itself is saved, but the user should see why it ended.
        emit status(text, !failure_.isEmpty());
    } else {
        _set_error(qs(result.message));
    }
    // A handler of the signals above may have begun the next recording; a running session is
    // therefore kept.
    if (session_ && !session_->running())
        session_.reset();
    ink_state_.reset();
}

void Controller::_on_tick()
{
    LiveFigures live;
    if (!running()) {
        emit ticked(live);
        return;
    }
    // The louder source counts: a microphone at 0.02 and system sound at 0.3 give 0.3. A source
    // not recorded is null and skipped.
    for (Recorder* r : {session_->mic(), session_->system()})
        if (r)
            live.peak = std::max(live.peak, r->peak());
    live.running = true;
    live.elapsed = session_->elapsed();
    live.paused = session_->paused();
    live.temp_bytes = session_->temp_bytes();
    live.markers = static_cast<int>(session_->markers.size());
    emit ticked(live);
    // The handlers above may have stopped it.
    if (!running())
        return;
    // A part that broke (the encoder ended, a full disk) ends the recording with what it has.
    if (const Status condition = session_->condition(); !condition) {
        // Kept until the next start, so _on_done() can mark the saved message as an error. The
        // error is sent after stop() because stop() writes its own status line.
        failure_ = qs(condition.error());
        stop();
        _set_error(QStringLiteral("녹화가 멈췄다: %1. 녹화된 데까지 저장한다.").arg(failure_));
        return;
    }
    // A source that stopped (its device removed, the sound server gone) leaves the recording
    // going on with silence in its place: said once, while there is still time to act.
    const std::array<std::pair<Recorder*, const char*>, 2> sources = {{{session_->mic(), "마이크"}, {session_->system(), "시스템"}}};
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto [rec, name] = sources[i];
        if (!rec)
            continue;
        if (rec->cut_off() && !cut_said_[i]) {
            cut_said_[i] = true;
            _set_error(QStringLiteral("%1 소리가 끊겼다(%2). 녹화는 이어 가고, 그 소리는 끝까지 조용하다.")
                           .arg(QString::fromUtf8(name), qs(rec->status().error())));
        }
        // A device that went away is waited for, never replaced: said when it goes and comes.
        const std::optional<std::string> away = rec->away();
        // Both branches compare with what was last said, so ten ticks a second give one message
        // when the device goes and one when it returns.
        if (away && !away_said_[i]) {
            away_said_[i] = true;
            _set_error(QStringLiteral("%1 소리가 끊겼다(%2). 녹화는 이어 가고, 장치가 돌아올 때까지 그 소리는 조용하다.")
                           .arg(QString::fromUtf8(name), qs(*away)));
        } else if (!away && away_said_[i]) {
            away_said_[i] = false;
            _set_status(QStringLiteral("%1 장치가 돌아와 다시 녹음한다.").arg(QString::fromUtf8(name)));
        }
    }
    // The recorded area off the screen: said while there is time to act, and when it is back.
    if (VideoWriter* v = session_->video(); v && v->off_screen_now() != off_screen_said_) {
        off_screen_said_ = v->off_screen_now();
        if (off_screen_said_)
            _set_error(QStringLiteral("녹화 영역이 화면 밖에 있어 검게 찍힌다(모니터를 떼었거나 해상도가 바뀌었다)."));
        else
            _set_status(QStringLiteral("녹화 영역이 다시 화면 안에 있다."));
    }
    const int n = settings_.auto_silence_min;
    if (n > 0 && (session_->mic() || session_->system()) && !live.paused) {
        // With n = 2, a first quiet tick at 50 s stores 50, and the first tick past 170 s stops
        // the recording. A single tick at 0.01 or more clears the start. A recording without sound
        // sources does not get here.
        if (live.peak < 0.01) {
            if (!silent_since_) {
                silent_since_ = mono_now();
            } else if (mono_now() - *silent_since_ > n * 60.0) {
                _set_status(QStringLiteral("%1분 동안 소리가 없어 정지한다.").arg(n));
                stop();
            }
        } else {
            silent_since_.reset();
        }
    }
}

std::vector<Leftover> Controller::leftovers(bool* settling) const
{
    return find_leftovers(settings_.output_dir, settling);
}

void Controller::recover_leftovers(std::vector<Leftover> sets)
{
    // An empty list has to be refused: recovering_ is cleared by the last file's callback, and
    // without files none would come.
    if (recovering_ || sets.empty())
        return;
    recovering_ = true;
    _set_status(QStringLiteral("끝나지 못한 녹화를 파일로 만드는 중…"));
    // That callback can run just before the old thread has returned, so the thread is joined
    // before the worker is used again.
    recovery_.join(-1);
    recovery_.start("recovery", [this, sets = std::move(sets)] {
        for (std::size_t i = 0; i < sets.size(); ++i) {
            const Result r = recover(sets[i]);
            const bool last = i + 1 == sets.size();
            // recover() runs on the worker, but recent_, the settings and the signals belong to
            // the interface thread, so each result is copied into a queued call. A failed file
            // does not hold up the rest.
            QMetaObject::invokeMethod(this, [this, r, last] {
                if (last)
                    recovering_ = false;
                if (r.ok) {
                    remember(r);
                    choices_.save_settings();
                    _set_status(QStringLiteral("복구했다: %1").arg(qs(r.path)));
                } else {
                    _set_error(qs(r.message));
                }
                emit recovered(r);
            }, Qt::QueuedConnection);
        }
    });
}

// With "09:00" set, a poll at 08:59:52 is 8 s away and starts the recording; the one at 09:00:02
// is in range too, but the time joined with the date equals sched_fired_. Text that is no HH:mm
// time does nothing.
void Controller::check_schedule(const QDateTime& now)
{
    const QString at = qs(settings_.auto_start_at).trimmed();
    if (at.isEmpty() || running())
        return;
    const QTime when = QTime::fromString(at, QStringLiteral("HH:mm"));
    if (!when.isValid())
        return;
    const QString fired = at + now.date().toString(QStringLiteral("yyyyMMdd"));
    if (std::abs(now.time().secsTo(when)) <= 10 && sched_fired_ != fired) {
        // Marked before start(), so a start that is refused is not tried again by the next poll.
        sched_fired_ = fired;
        _set_status(QStringLiteral("예약 시각 %1 이 되어 시작한다.").arg(at));
        // start() reads the flag before it returns, so it can be cleared right after and later
        // starts count down as usual.
        skip_countdown_ = true;
        start();
        skip_countdown_ = false;
    }
}

void Controller::keep_awake(bool on)
{
    screensaver_.hold(on);
}

void Controller::detect_hw()
{
    // Only fills the probe's cache, so the first recording finds the answer ready.
    (void)detect_hw_encoder("h264");
}

}  // namespace orvane
