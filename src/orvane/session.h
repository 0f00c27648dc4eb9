#pragma once
// One recording, from start to the finished, named file: the workers, the clock, the markers,
// and the work after stop that muxes, renames and writes the side files.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/audio.h"
#include "orvane/finalize.h"
#include "orvane/fsutil.h"
#include "orvane/markers.h"
#include "orvane/screen.h"
#include "orvane/status.h"
#include "orvane/videowriter.h"
#include "orvane/worker.h"

namespace orvane {

class InkState;

struct Plan {
    std::string mode;  // "video" or "audio"
    std::string output_dir;
    std::string note;
    std::optional<Rect> rect;
    int fps = 30;
    std::string quality = "normal";
    int scale = 100;
    bool show_cursor = true;
    bool click_effect = true;
    std::string encoder = "libx264";
    // How frames cross the encoder's pipe ("yuv420p" or "bgra"); empty: the writer's choice.
    std::string pipe_format;
    // Only the rows the screen reports changed are copied again (false: whole frames, to compare).
    bool changed_rows_only = true;
    std::function<std::optional<Rect>()> rect_provider;
    // The followed window, whose own picture is recorded where the system hands it out.
    std::uint64_t window = 0;
    std::optional<Rect> bounds;
    std::optional<int> fullscreen_idx;
    std::optional<std::string> webcam_device;
    std::string webcam_corner = "rb";
    int webcam_width = 20;
    std::function<std::unique_ptr<FrameSource>(Rect)> pip_source_factory;
    std::optional<Device> mic;
    bool mic_enabled = false;
    std::optional<Device> system;
    bool system_enabled = false;
    std::string out_size = "orig";
    std::string capture_mode = "auto";
    MonitorList monitors;
    std::shared_ptr<InkState> ink_state;
    InkCompositorMaker ink_compositor;
    // The finish's choices, journaled with the recording.
    FinishOptions finish;
    // Hooks that let the engine run without devices.
    std::function<std::unique_ptr<FrameSource>(Rect)> video_source_factory;
    std::function<std::unique_ptr<Recorder>(std::optional<Device>, std::string)> recorder_factory;
    PointerPos cursor_pos;
    ButtonDown cursor_down;
};

class Session {
public:
    explicit Session(Plan plan);
    // Waits for finalizing; never leaves a thread or child process behind. Must not be
    // destroyed from `on_done`.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The controller thread's, unless said otherwise (the fields below say who writes them).
    bool use_dda() const;
    // Whether the desktop asks the user before it shares the screen (Wayland's portal): the
    // answer comes while the video source opens, after prepare().
    bool asks_for_screen() const;
    // Seconds recorded, without pauses, on the recording's one timeline: the time shown, the
    // markers' time and the result's length.
    double elapsed() const;
    // prepare() then begin(): the recording runs from this moment.
    Status start();
    // Everything that takes time before the first second: output folder, work names, workers,
    // sound devices opened, the video's source and encoder warmed up. Nothing is recorded yet.
    // `begin_in`: seconds until begin() is expected (a countdown); at 0 this waits for the
    // encoder to open, so that the recording may begin on return.
    Status prepare(double begin_in = 0.0);
    // Second 0 of the recording is now; the result's name takes this minute, unless
    // `final_path` was set before.
    void begin();
    // Ends a prepared recording that never began; leaves no work file. Waits for the workers.
    void cancel();
    bool prepared() const { return prepared_; }
    void pause();
    void resume();
    long long temp_bytes() const;
    double add_marker(const std::string& note = {});
    void stop(bool wait = false);
    // Waits for the work after stop (merging, renaming) to end, at most `timeout_seconds` (for
    // ever when negative); true once it has ended or when there was none.
    bool wait_finished(double timeout_seconds);
    // Monotonic time of second 0 of the result.
    double media_start() const;
    // Whether the recording can go on: a failure says why not (its encoder ended, a file could
    // not be written); the owner then stops it, and the result keeps what was recorded.
    Status condition() const;

    const Plan& plan() const { return plan_; }
    bool running() const { return running_; }
    bool paused() const { return clock_->paused(); }
    VideoWriter* video() const { return video_.get(); }
    Recorder* mic() const { return mic_.get(); }
    Recorder* system() const { return system_.get(); }
    // The result once finalizing has ended (any thread).
    std::optional<Result> result() const;

    // The controller thread adds markers while the recording runs; the finalize thread reads
    // them after the stop.
    MarkerList markers;
    // Written by prepare() and begin() on the controller thread, and by the finalize thread
    // while it rescues a lost folder's files and names the result: read them from elsewhere only
    // before prepare() or once wait_finished() has said yes. A test may set `final_path` before
    // begin().
    std::vector<std::string> temp;  // video, microphone, system, as created
    std::string final_path;
    std::string work_path;
    bool ascii_only = false;
    std::string capture_note;
    // Called once, on the finalize thread, with the result.
    std::function<void(const Result&)> on_done;

private:
    Status build_workers();
    std::unique_ptr<FrameSource> make_source(const Rect& rect);
    std::unique_ptr<Recorder> make_recorder(const std::optional<Device>& device, const std::string& path);
    void _finalize(double seconds);
    // What finishing needs, from the workers as they ended.
    // The one sentence for writers that the folder's disk refused.
    static std::string _disk_stop(const Status& said);
    // What the writers said went wrong, for the result; `cut`: the video's end says the cause.
    std::vector<std::string> _problems(bool cut) const;
    Result _finish(double seconds, const std::string& moved);
    std::vector<SoundPart> _audio_parts() const;
    // Waits until every recorder has captured its first sample, at most `timeout_seconds`.
    void wait_first_sound(double timeout_seconds);
    // Picks a work stem whose files do not exist yet.
    std::string free_stem(const std::string& folder, const std::string& ext) const;
    // Joins the workers, each within `limit` seconds; a writer past it has its encoder killed.
    void end_workers(double limit);
    // Gives up on a worker that never ends: it is kept alive, never destroyed under its thread.
    void abandon_stuck_workers();
    // Releases the work files' lock and removes its file.
    void drop_lock();
    // The output folder was deleted, renamed or unmounted during the recording.
    bool folder_gone() const;
    // The files the workers record into, each with the ending after the stem.
    std::array<std::pair<std::string*, const char*>, 3> recorded_files();
    // Every file of the set beside the stem that a lost folder takes with it.
    std::vector<std::string> work_files();
    // Takes hold of the work files through the descriptors that write them, before the writers
    // end and close them.
    void hold_work_files();
    // Copies the held work files into the output folder made again, or into the user's video
    // folder when that fails, and goes on with them there; says where, or why it could not.
    std::string move_held_files();
    // Appends one line to the journal beside the work files: what a recovery needs to know.
    void journal(const std::string& line);
    void close_journal();
    // The drawing's changes go to the journal, at most this long after they were made, until stop.
    void _journal_ink();
    void _stop_ink_journal();

    Plan plan_;
    std::unique_ptr<VideoWriter> video_;
    std::unique_ptr<Recorder> mic_;
    std::unique_ptr<Recorder> system_;
    std::string stem_;
    // Held while the work files are in use; a set without a held lock was left behind.
    std::unique_ptr<LockFile> lock_;
    std::FILE* journal_ = nullptr;
    std::mutex journal_mutex_;
    std::string video_temp_, mic_temp_, system_temp_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_id_;
    HeldFiles held_;
    std::string ext_;
    std::chrono::system_clock::time_point begun_;
    Worker ink_journal_;
    std::mutex ink_journal_mutex_;
    std::condition_variable ink_journal_cv_;
    bool ink_journal_stop_ = false;
    double stopped_at_ = 0.0;
    std::atomic<bool> running_{false};
    std::shared_ptr<RecordingClock> clock_ = std::make_shared<RecordingClock>();
    bool prepared_ = false;
    bool stopped_ = false;

    mutable std::mutex result_mutex_;
    std::optional<Result> result_;
    Worker finalize_;
};

}  // namespace orvane
