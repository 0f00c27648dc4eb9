#pragma once
// The recording controller: turns the settings and the choices on the pages into a recording,
// follows it to its file and reports back through signals. It owns no widget; every surface
// (record button, recording page, mini bar, tray, hotkeys, schedule) calls the same slots.
// Interface thread only.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QString>

#include "orvane/audio.h"
#include "orvane/plan.h"
#include "orvane/recovery.h"
#include "orvane/screensaver.h"
#include "orvane/screen.h"
#include "orvane/session.h"
#include "orvane/settings.h"
#include "orvane/win32util.h"
#include "orvane/worker.h"

class QTimer;

namespace orvane {

// Carries a finished recording's Result from the finalize thread; living on the interface thread,
// it delivers `done` there as a queued call.
class Relay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void done(const orvane::Result& result);
};

// The Korean words for why a recording cannot start.
QString plan_error_text(PlanError error, double free_mb = 0);

// What the controller asks of the interface.
class RecordingChoices {
public:
    virtual ~RecordingChoices() = default;
    // "video", "audio" or "shot": the tab in front.
    virtual QString mode() const = 0;
    // One of TARGETS.
    virtual QString target() const = 0;
    // The window chosen for the window target.
    virtual std::optional<WindowInfo> window() const = 0;
    // How the recording page names the target ("모니터 2"); empty says "화면".
    virtual QString target_name() const = 0;
    // The memo a marker takes when it comes without a note.
    virtual QString memo() const = 0;
    // The choices on the pages put into the settings, and the settings saved.
    virtual void save_settings() = 0;
};

enum class RecState { idle, counting, recording, paused, finishing };

// What the 100 ms poll reads from a running recording.
struct LiveFigures {
    bool running = false;
    double elapsed = 0;
    bool paused = false;
    double peak = 0;
    long long temp_bytes = 0;
    int markers = 0;
};

class Controller : public QObject {
    Q_OBJECT
public:
    Controller(Settings& settings, Machine& machine, RecordingChoices& choices, QObject* parent = nullptr);
    ~Controller() override;

    RecState state() const { return state_; }
    bool running() const { return session_ && session_->running(); }
    // Seconds of the countdown asked for by the last start.
    int countdown_seconds() const { return countdown_; }
    // The prepared or running screen recording's area as planned, whether it records a game's
    // output or a window's own picture; none or false for a voice recording and between
    // recordings.
    std::optional<Rect> recorded_rect() const;
    bool recording_game() const;
    bool records_window_itself() const;
    // While a screen recording runs: its area where a followed target (a window, the mouse
    // area) is now.
    std::optional<Rect> recorded_rect_now() const;

    // A plan for the next start from the pages' choices, or none after saying why not.
    std::optional<Plan> next_plan();
    // Work files of recordings that never finished, in the output folder; `settling` as
    // find_leftovers says it.
    std::vector<Leftover> leftovers(bool* settling = nullptr) const;
    // Makes files of them, off this thread; each result comes back through `recovered`.
    void recover_leftovers(std::vector<Leftover> sets);
    bool recovering() const { return recovering_; }
    // The clock is the program's own unless a test hands one in.
    void check_schedule(const QDateTime& now);
    // The last scheduled start, as "hh:mmyyyyMMdd"; empty before any.
    const QString& schedule_fired() const { return sched_fired_; }
    void keep_awake(bool on);
    // Probes the hardware encoders into the encoder cache; any thread.
    static void detect_hw();

    // The running or prepared session, else null; owned here until the next start.
    Session* session() const { return session_.get(); }
    // Whether a stopped recording's files are still being merged.
    bool finalizing() const { return finalizing_ != nullptr; }
    // Whether a stopped recording's file is still being made; `wait_for_file` blocks until it is.
    bool file_pending();
    void wait_for_file();
    // The running video recording's drawing, shared with the overlay and the screenshots.
    const std::shared_ptr<InkState>& ink_state() const { return ink_state_; }
    // This run's results, newest first; `remember` adds one.
    const std::vector<Result>& recent() const { return recent_; }
    void remember(const Result& result);
    // How the last planned video is encoded, as the recording page says it.
    const QString& enc_note() const { return enc_note_; }
    // Since when the microphone has been silent (the monotonic clock), for the silence stop;
    // a test moves it back.
    const std::optional<double>& silent_since() const { return silent_since_; }
    void set_silent_since(double since) { silent_since_ = since; }
    // The timer of the "stop after N minutes" setting.
    QTimer* autostop_timer() const { return autostop_; }

public slots:
    void toggle();
    void start();
    void stop();
    void toggle_pause();
    void add_marker(const QString& note = {});
    // Begins the prepared recording: second 0 is now. The countdown's end calls it.
    void start_now();
    void countdown_cancelled();

signals:
    void status(const QString& text, bool error);
    void state_changed(orvane::RecState state);
    // The recording began: the file's name and the recording page's caption.
    void began(const QString& name, const QString& label);
    // A recording is about to open the sound devices: whoever else reads them lets go now.
    void opening();
    void marker_added(int count, double t, const QString& note);
    void ticked(const orvane::LiveFigures& live);
    // The result is in and the controller is idle again.
    void finished(const orvane::Result& result);
    void recovered(const orvane::Result& result);
    // On the screenshot tab: the record button takes a picture; a start goes to the video tab.
    void screenshot_wanted();
    void video_tab_wanted();

private:
    CaptureTarget _current_rect() const;
    Rect _clamp(const Rect& rect) const;
    void _on_autostop();
    void _on_tick();
    void _set_state(RecState state);
    void _on_done(const Result& result);
    void _set_status(const QString& text) { emit status(text, false); }
    void _set_error(const QString& text) { emit status(text, true); }

    Settings& settings_;
    Machine& machine_;
    RecordingChoices& choices_;
    std::unique_ptr<Session> session_;
    // The stopped session whose files are still being merged (owned by `session_`), else null.
    Session* finalizing_ = nullptr;
    std::shared_ptr<InkState> ink_state_;
    std::vector<Result> recent_;  // newest first
    std::optional<double> silent_since_;
    // Whether the mic's and the system sound's stop, and their device being away now, are said.
    std::array<bool, 2> cut_said_{};
    std::array<bool, 2> away_said_{};
    bool off_screen_said_ = false;
    QString enc_note_;
    // Why the running recording ended by itself, until the next one starts.
    QString failure_;
    QString sched_fired_;
    bool skip_countdown_ = false;
    Relay* relay_ = nullptr;
    QTimer* tick_ = nullptr;
    QTimer* sched_ = nullptr;
    QTimer* autostop_ = nullptr;
    RecState state_ = RecState::idle;
    int countdown_ = 0;
    // Waiting for the desktop's answer to the screen share before second 0.
    bool asking_ = false;
    ScreenSaverHold screensaver_;
    bool recovering_ = false;
    Worker recovery_;
};

}  // namespace orvane
