#include "orvane/controller.h"

#include <algorithm>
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
#include "orvane/markers.h"
#include "orvane/pipesource.h"
#include "orvane/videowriter.h"
#include "orvane/worker.h"

namespace orvane {

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string ss(const QString& s)
{
    return s.toStdString();
}

}  // namespace

Machine Machine::probe()
{
    Machine m;
    m.monitors = list_monitors();
    m.mics = list_input_devices();
    m.loops = list_loopback_devices();
    m.has_ddagrab = orvane::has_ddagrab();
    return m;
}

// ---- Capture rectangle

Rect clamp_to_desktop(const Rect& r, const MonitorList& monitors)
{
    if (monitors.empty())
        return r;
    const Rect& d = monitors[0];
    const int left = std::max(r.left, d.left), top = std::max(r.top, d.top);
    const int right = std::min(r.left + r.width, d.left + d.width), bottom = std::min(r.top + r.height, d.top + d.height);
    return Rect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

int monitor_index(const MonitorList& monitors, int wanted)
{
    const int n = static_cast<int>(monitors.size());
    return std::min(wanted >= 0 && wanted < n ? wanted : 1, n - 1);
}

std::pair<int, int> mouse_size(const Settings& settings)
{
    const QStringList wh = qs(settings.mouse_size).split(u'x');
    if (wh.size() != 2)
        return {1280, 720};
    return {wh[0].toInt(), wh[1].toInt()};
}

CaptureTarget capture_target(const QString& target, const std::optional<WindowInfo>& window, const Settings& settings,
                             const MonitorList& monitors)
{
    const QString key = target.isEmpty() ? QStringLiteral("monitor") : target;
    if (key == QLatin1String("window")) {
        if (!window)
            return {std::nullopt, {}, QStringLiteral("창을 고른다.")};
        const std::optional<Rect> r = window_rect(window->hwnd);
        if (!r)
            return {std::nullopt, {}, QStringLiteral("그 창이 보이지 않는다(최소화 또는 닫힘). 새로 고침 뒤 다시 고른다.")};
        return {clamp_to_desktop(*r, monitors).even(), [hwnd = window->hwnd] { return window_rect(hwnd); }, {}};
    }
    if (key == QLatin1String("region")) {
        const auto& g = settings.region;
        if (g[2] == 0 && g[3] == 0)
            return {std::nullopt, {}, QStringLiteral("영역을 먼저 고른다.")};
        return {Rect{g[0], g[1], g[2], g[3]}, {}, {}};
    }
    if (monitors.empty())
        return {std::nullopt, {}, QStringLiteral("화면을 못 찾았다.")};
    if (key == QLatin1String("mouse")) {
        auto [w, h] = mouse_size(settings);
        w = std::max(2, std::min(w, monitors[0].width));
        h = std::max(2, std::min(h, monitors[0].height));
        const Rect size = Rect{0, 0, w, h}.even();
        RectProvider provider = mouse_provider(size, position, monitors[0]);
        const std::optional<Rect> first = provider();
        return {first, std::move(provider), {}};
    }
    if (key == QLatin1String("game")) {
        const Rect& m = monitors[static_cast<std::size_t>(monitor_index(monitors, settings.fullscreen_monitor + 1))];
        return {Rect{0, 0, m.width, m.height}.even(), {}, {}};
    }
    return {monitors[static_cast<std::size_t>(monitor_index(monitors, settings.monitor_index))], {}, {}};
}

// ---- Controller

Controller::Controller(Settings& settings, Machine& machine, RecordingChoices& choices, QObject* parent)
    : QObject(parent), settings_(settings), machine_(machine), choices_(choices)
{
    // Results come back from the finalize thread through the relay, queued onto this thread.
    relay = new Relay(this);
    connect(relay, &Relay::done, this, &Controller::_on_done, Qt::QueuedConnection);

    autostop = new QTimer(this);
    autostop->setSingleShot(true);
    connect(autostop, &QTimer::timeout, this, &Controller::_on_autostop);
    tick = new QTimer(this);
    tick->setInterval(100);
    connect(tick, &QTimer::timeout, this, &Controller::_on_tick);
    tick->start();
    sched = new QTimer(this);
    sched->setInterval(10000);
    connect(sched, &QTimer::timeout, this, [this] { _check_schedule(QDateTime::currentDateTime()); });
    sched->start();
}

Controller::~Controller()
{
    // A recovery under way finishes its file first.
    recovery_.join(-1);
}

void Controller::_set_state(RecState state)
{
    if (state == state_)
        return;
    state_ = state;
    emit state_changed(state);
}

CaptureTarget Controller::_current_rect() const
{
    return capture_target(choices_.target(), choices_.window(), settings_, machine_.monitors);
}

Rect Controller::_clamp(const Rect& rect) const
{
    return clamp_to_desktop(rect, machine_.monitors);
}

void Controller::toggle()
{
    if (running()) {
        stop();
        return;
    }
    // The recording page stays in front while a stopped recording finishes: then this is a start,
    // refused with its message.
    if (choices_.mode() == QLatin1String("shot") && !finalizing) {
        emit screenshot_wanted();
        return;
    }
    start();
}

std::optional<Plan> Controller::_plan()
{
    choices_.save_settings();
    const Settings& s = settings_;
    Plan p;
    p.mode = choices_.mode() == QLatin1String("audio") ? "audio" : "video";
    p.output_dir = s.output_dir;
    p.note = s.note;
    p.keep_raw_audio = s.keep_raw_audio;
    p.audio_format = s.audio_format;
    if (const std::optional<double> mb = free_space_mb(s.output_dir); mb && *mb < 500) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", *mb);
        _set_error(QStringLiteral("저장 폴더의 여유 공간이 %1 MB 뿐이다. 다른 폴더를 고른다.").arg(QString::fromLatin1(buf)));
        return std::nullopt;
    }
    p.audio_bitrate = s.audio_bitrate;
    p.sound_apply = s.sound_apply;
    p.sound_backup = s.sound_backup;
    p.sound_backup_fmt = s.sound_backup_fmt;
    p.marker_fmt = s.marker_fmt;

    const MonitorList& monitors = machine_.monitors;
    const bool ddagrab = machine_.has_ddagrab;
    std::string mic_name, system_name;
    if (p.mode == "video") {
        CaptureTarget target = _current_rect();
        if (!target.rect) {
            _set_error(target.error);
            return std::nullopt;
        }
        const bool game = choices_.target() == QLatin1String("game");
        p.rect = target.rect;
        p.rect_provider = std::move(target.provider);
        if (!monitors.empty())
            p.bounds = monitors[0];
        p.monitors = monitors;
        if (game)
            p.fullscreen_idx = s.fullscreen_monitor;
        if (s.webcam_enabled && !machine_.cameras.empty()) {
            p.webcam_device = s.webcam_device.empty() ? machine_.cameras.front() : s.webcam_device;
            p.webcam_corner = s.webcam_corner;
            p.webcam_width = s.webcam_width;
        }
        p.fps = !ddagrab && s.fps > 60 ? 60 : s.fps;
        p.capture_mode = ddagrab ? s.capture_mode : "gdi";
        p.quality = s.quality;
        p.scale = s.scale;
        p.out_size = s.out_size;
        p.show_cursor = s.show_cursor;
        p.click_effect = s.click_effect;
        const auto [ow, oh] = output_size(*p.rect, p.out_size, p.scale);
        const std::string& e = s.encoder;
        const bool known = e == "auto" || e == "cpu" || e == "nvenc" || e == "qsv" || e == "amf";
        const ResolvedEncoder chosen = resolve_encoder(s.codec, known ? e : "auto", ow, oh);
        p.encoder = chosen.encoder;
        _enc_note = (chosen.note.empty() ? QString() : qs(chosen.note) + QStringLiteral("; ")) +
                    QStringLiteral("%1 · %2 · %3 × %4").arg(qs(chosen.codec), qs(chosen.encoder)).arg(ow).arg(oh);
        p.mic_enabled = s.mic_enabled;
        p.system_enabled = s.system_enabled && !machine_.loops.empty();
        mic_name = s.mic_device;
        system_name = s.system_device;
        // A fresh drawing for each recording; a game source can be kept free of ink.
        ink_state = std::make_shared<InkState>(s.ink_fade);
        if (!(game && s.ink_on_game == "off"))
            p.ink_state = ink_state;
        p.ink_save_json = s.ink_save_json;
    } else {
        p.mic_enabled = s.audio_mic_enabled;
        p.system_enabled = s.audio_system_enabled && !machine_.loops.empty();
        mic_name = s.audio_mic_device;
        system_name = s.audio_system_device;
        if (!p.mic_enabled && !p.system_enabled) {
            _set_error(QStringLiteral("마이크나 시스템 소리 중 하나는 켜야 한다."));
            return std::nullopt;
        }
    }
    p.mic = find_by_name(machine_.mics, mic_name);
    if (!p.mic)
        p.mic = default_input();
    p.system = find_by_name(machine_.loops, system_name);
    if (!p.system && !machine_.loops.empty())
        p.system = machine_.loops.front();
    if (p.mic_enabled && !p.mic && machine_.mics.empty()) {
        p.mic_enabled = false;
        if (p.mode == "audio" && !p.system_enabled) {
            _set_error(QStringLiteral("마이크가 없다. 녹음 모드는 마이크나 시스템 소리가 있어야 한다."));
            return std::nullopt;
        }
        _set_status(QStringLiteral("마이크가 없어 소리 없이 진행한다."));
    }
    return p;
}

void Controller::start()
{
    if (running())
        return;
    if (finalizing) {
        _set_error(QStringLiteral("앞 녹화를 아직 합치는 중이다. 끝나면 다시 누른다."));
        return;
    }
    if (state_ == RecState::counting)
        return;
    if (choices_.mode() == QLatin1String("shot"))
        emit video_tab_wanted();
    std::optional<Plan> plan = _plan();
    if (!plan)
        return;
    // The devices open and the encoder warms up now, during the countdown if there is one, so
    // that the recording starts the moment the countdown ends.
    session = std::make_unique<Session>(std::move(*plan));
    // The finalize thread hands the result over; Qt queues it onto this thread.
    session->on_done = [relay = relay](const Result& r) { emit relay->done(r); };
    const int n = _skip_countdown ? 0 : settings_.countdown;
    if (Status st = session->prepare(std::max(0, n)); !st) {
        _set_error(QStringLiteral("시작 실패: %1").arg(qs(st.error())));
        session.reset();
        return;
    }
    if (n > 0) {
        countdown_ = n;
        _set_status(QStringLiteral("%1초 뒤 시작. Esc 로 취소").arg(n));
        _set_state(RecState::counting);
        return;
    }
    _start_now();
}

void Controller::_countdown_cancelled()
{
    if (state_ != RecState::counting)
        return;
    // The warmed-up workers end and their work files go.
    if (session && !session->running()) {
        session->cancel();
        session.reset();
    }
    _set_state(RecState::idle);
    _set_status(QStringLiteral("취소했다."));
}

void Controller::_start_now()
{
    if (!session || session->running())
        return;
    session->begin();
    const Plan& plan = session->plan();
    const bool video = plan.mode == "video";
    const QString name = QFileInfo(qs(session->final_path)).fileName();
    _set_status(video ? QStringLiteral("녹화 중 → %1  (%2)").arg(name, _enc_note) : QStringLiteral("녹음 중 → %1").arg(name));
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
    _keep_awake(settings_.keep_awake);
    _silent_since.reset();
    _failure.clear();
    if (settings_.auto_stop_min > 0)
        autostop->start(std::chrono::minutes(settings_.auto_stop_min));
    state_ = RecState::recording;
    emit began(name, label);
    emit state_changed(state_);
}

void Controller::stop()
{
    if (!running())
        return;
    _set_status(QStringLiteral("마무리 중(합치기·변환)…"));
    autostop->stop();
    finalizing = session.get();
    _set_state(RecState::finishing);
    session->stop(false);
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
    if (session->paused())
        session->resume();
    else
        session->pause();
    _set_state(session->paused() ? RecState::paused : RecState::recording);
}

void Controller::add_marker(const QString& given)
{
    if (!running())
        return;
    const QString note = given.isEmpty() ? choices_.memo().trimmed() : given;
    const double t = session->add_marker(ss(note));
    const int count = static_cast<int>(session->markers.size());
    emit marker_added(count, t, note);
    if (settings_.marker_beep == "sound")
        QApplication::beep();
}

void Controller::_on_done(const Result& result)
{
    finalizing = nullptr;
    _keep_awake(false);
    if (result.ok) {
        recent.insert(recent.begin(), result);
        choices_.save_settings();
    }
    _set_state(RecState::idle);
    emit finished(result);
    if (result.ok) {
        QString text = QStringLiteral("저장: %1").arg(qs(result.path));
        if (!result.message.empty())
            text += QStringLiteral("  (%1)").arg(qs(result.message));
        // A recording that ended by itself is saved, but the user should see why it ended.
        emit status(text, !_failure.isEmpty());
    } else {
        _set_error(qs(result.message));
    }
    if (session && !session->running())
        session.reset();
    ink_state.reset();
}

void Controller::_on_tick()
{
    LiveFigures live;
    if (!running()) {
        emit ticked(live);
        return;
    }
    for (Recorder* r : {session->mic(), session->system()})
        if (r)
            live.peak = std::max(live.peak, r->peak());
    live.running = true;
    live.elapsed = session->elapsed();
    live.paused = session->paused();
    live.temp_bytes = session->temp_bytes();
    live.markers = static_cast<int>(session->markers.size());
    emit ticked(live);
    // The handlers above may have stopped it.
    if (!running())
        return;
    // A part that broke (the encoder ended, a full disk) ends the recording with what it has.
    if (const std::string failure = session->failure(); !failure.empty()) {
        _failure = qs(failure);
        stop();
        _set_error(QStringLiteral("녹화가 멈췄다: %1. 녹화된 데까지 저장한다.").arg(_failure));
        return;
    }
    const int n = settings_.auto_silence_min;
    if (n > 0 && (session->mic() || session->system()) && !live.paused) {
        if (live.peak < 0.01) {
            if (!_silent_since) {
                _silent_since = mono_now();
            } else if (mono_now() - *_silent_since > n * 60.0) {
                _set_status(QStringLiteral("%1분 동안 소리가 없어 정지한다.").arg(n));
                stop();
            }
        } else {
            _silent_since.reset();
        }
    }
}

std::vector<Leftover> Controller::leftovers() const
{
    return find_leftovers(settings_.output_dir);
}

void Controller::recover_leftovers(std::vector<Leftover> sets)
{
    if (recovering_ || sets.empty())
        return;
    recovering_ = true;
    _set_status(QStringLiteral("끝나지 못한 녹화를 파일로 만드는 중…"));
    recovery_.join(-1);
    recovery_.start("recovery", [this, sets = std::move(sets)] {
        for (std::size_t i = 0; i < sets.size(); ++i) {
            const Result r = recover(sets[i]);
            const bool last = i + 1 == sets.size();
            QMetaObject::invokeMethod(this, [this, r, last] {
                if (last)
                    recovering_ = false;
                if (r.ok) {
                    recent.insert(recent.begin(), r);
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

void Controller::_check_schedule(const QDateTime& now)
{
    const QString at = qs(settings_.auto_start_at).trimmed();
    if (at.isEmpty() || running())
        return;
    const QTime when = QTime::fromString(at, QStringLiteral("HH:mm"));
    if (!when.isValid())
        return;
    const QString fired = at + now.date().toString(QStringLiteral("yyyyMMdd"));
    if (std::abs(now.time().secsTo(when)) <= 10 && _sched_fired != fired) {
        _sched_fired = fired;
        _set_status(QStringLiteral("예약 시각 %1 이 되어 시작한다.").arg(at));
        _skip_countdown = true;
        start();
        _skip_countdown = false;
    }
}

void Controller::_keep_awake(bool on)
{
    // Windows keeps itself awake by a flag; a Linux desktop through its screen-saver service.
    keep_system_awake(on);
    screensaver_.hold(on);
}

void Controller::_detect_hw()
{
    // Only fills the probe's cache, so the first recording finds the answer ready.
    (void)detect_hw_encoder("h264");
}

}  // namespace orvane
