#pragma once
// The "video" thread of a screen recording: paces frames from a source into an ffmpeg encoder.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/recclock.h"
#include "orvane/screen.h"
#include "orvane/status.h"
#include "orvane/worker.h"

namespace orvane {

class ChildProcess;
class StderrDrain;
class InkState;

// Blends a drawing into frames of one rectangle. One per thread: the video thread owns the one
// of a recording.
class InkCompositor {
public:
    virtual ~InkCompositor() = default;
    // Blends the ink into `frame` (the rectangle's width × height × 4 bytes) where it lies;
    // without ink the frame is left as it is. Fails on a frame of another size.
    virtual Status composite(std::span<std::uint8_t> frame) = 0;

    // For a writer that keeps the rows of a frame that did not change: brings the drawing up to
    // date for `now` and tells the rows [first, end) it covers (none when first == end) and
    // whether its picture changed since the last call; `blend` then blends that picture, as it
    // is, into a frame. By default the whole frame, changed every time.
    struct Rows {
        int first = 0;
        int end = 0;
        bool changed = true;
    };
    virtual Rows prepare(double /*now*/, int height) { return {0, height, true}; }
    virtual Status blend(std::span<std::uint8_t> frame) { return composite(frame); }
};
// The ink painter lives outside the engine (it needs Qt's painter): the program hands its maker
// to each recording. Without one, recordings keep their drawing only in the side file.
using InkCompositorMaker = std::function<std::unique_ptr<InkCompositor>(std::shared_ptr<InkState>, const Rect&)>;

struct SizeChoice {
    const char* key;
    const char* label;
};
// Output size choices in the order the interface lists them.
const std::vector<SizeChoice>& SIZE_CHOICES();
// Target height of a height key ("1080p" → 1080), or 0 for other keys.
int SIZE_HEIGHT(const std::string& key);

// Output width and height for a capture rectangle.
std::pair<int, int> output_size(const Rect& rect, const std::string& out_size = "orig", int scale = 100);

// Part `n` (from 2 on) of a work video whose first part is `first` ("X.mp4" → "X.n.mp4"): where
// a new encoder goes on after the one before ended or stalled.
std::string video_part_path(const std::string& first, int n);
// Grabs failing for this long end the recording: the screen is gone, not one frame.
inline constexpr double kScreenLostSeconds = 2.0;
// At most this many encoders after the first in one recording.
inline constexpr int kMaxEncoderRestarts = 3;

using PointerPos = std::function<std::optional<Point>()>;
using ButtonDown = std::function<bool()>;

class VideoWriter {
public:
    struct Options {
        std::string quality = "normal";
        int scale = 100;
        bool show_cursor = false;
        PointerPos cursor_pos;
        std::string encoder = "libx264";
        bool click_effect = false;
        ButtonDown cursor_down;
        std::unique_ptr<FrameSource> pip_source;
        std::optional<Rect> pip_rect;
        std::string pip_corner = "rb";
        std::string out_size = "orig";
        std::shared_ptr<InkState> ink_state;
        InkCompositorMaker ink_compositor;
        // The recording's timeline; without one the writer keeps its own, which begins when
        // the warm-up ends.
        std::shared_ptr<RecordingClock> clock;
        // How frames cross the pipe: "yuv420p" (converted here, after all painting) or "bgra";
        // empty for yuv420p where this build can convert, else bgra.
        std::string pipe_format;
        // Where the system tells which parts of the screen changed, only those rows (and those
        // our own layers changed) are copied and converted again, and a frame where nothing
        // changed goes again as it was. False: every frame is made whole.
        bool changed_rows_only = true;
    };

    VideoWriter(std::unique_ptr<FrameSource> source, Rect rect, int fps, std::string out_path, Options options);
    VideoWriter(std::unique_ptr<FrameSource> source, Rect rect, int fps, std::string out_path);
    // Stops, kills ffmpeg if it still runs and joins: the thread never outlives the writer.
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Controller thread.
    // Before start: the monotonic time at which to write the first frame ahead of the recording's
    // begin (a countdown's end less a moment), so that the encoder is open by second 0 and the
    // frame is not older than that; at once when not set.
    void prime_at(double mono_time) { prime_at_ = mono_time; }
    void start();
    // True when the thread has ended (and is joined); false after the time-out.
    bool join(double timeout_seconds);
    // Its thread is stuck in a source: given up, never joined; the object must then live on.
    void abandon() { thread_.abandon(); }
    // The encoder's process while it runs; 0 before it opened.
    std::int64_t encoder_pid();
    // With a clock of its own the writer moves it here; a shared clock is moved by its owner.
    void pause();
    void resume();
    // Frames due up to this moment are still written (at least one), then the thread ends.
    void stop();
    // Ends a writer that does not stop by itself: kills its ffmpeg so a blocked write returns.
    void abort();

    // Set at construction, read anywhere.
    const Rect& rect() const { return rect_; }
    int fps() const { return fps_; }
    const std::string& out_path() const { return out_path_; }
    const std::string& quality() const { return quality_; }
    const std::string& pipe_format() const { return pipe_format_; }
    int scale() const { return scale_; }
    const std::string& out_size_key() const { return out_size_; }
    const std::string& encoder() const { return encoder_; }
    std::pair<int, int> output_size() const { return orvane::output_size(rect_, out_size_, scale_); }
    // The ffmpeg arguments after the executable.
    std::vector<std::string> ffmpeg_args() const;

    // Written by the video thread only; any thread reads them.
    long long frames_sent() const { return frames_sent_; }
    // Frames sent again because no fresh one was ready by its tick (the machine fell behind,
    // or the first frames while the encoder starts).
    long long frames_dup() const { return frames_dup_; }
    // Frames sent again because the source said its picture stood still (no grab, no conversion).
    long long frames_unchanged() const { return frames_unchanged_; }
    // Whether frames are made from the rows the screen reports changed (known once it runs).
    bool changed_rows() const { return changed_rows_; }
    // Rows copied and converted on that route, all frames together.
    long long rows_copied() const { return rows_copied_; }
    // Copies made for the live view.
    long long frames_published() const { return frames_published_; }
    // When the first frame was written, which may be shortly before the clock's origin (second 0
    // of the result), as the encoder is started on it.
    std::optional<double> started_at() const;
    double seconds() const { return static_cast<double>(frames_sent_) / fps_; }
    // Why the recording could not begin or go on, and once the thread has ended also an encoder
    // that exited with an error; ok otherwise.
    Status status() const;
    // What went wrong without ending the recording (the webcam left out, a failed grab's frame
    // repeated, the ink left out): the latest of each kind, in the order the kinds first came.
    std::vector<std::string> notes() const;
    // The encoder ended or refused input while frames were due and no new one could take over:
    // the recording cannot go on.
    bool broken() const { return broken_; }
    // The work video's parts in order, the first being out_path(). An encoder that ends or stops
    // taking frames mid-recording leaves its part with its whole fragments, and a new encoder
    // goes on into the next (video_part_path) from the frame after them; the ticks in between
    // repeat the last picture, so that the parts joined keep the recording's time.
    std::vector<std::string> parts() const;
    int restarts() const { return restarts_; }
    // The recorded area lies partly or wholly off the screen now, black there; and for how many
    // ticks it did.
    bool off_screen_now() const { return off_screen_now_; }
    long long frames_off_screen() const { return frames_off_screen_; }
    // The screen could not be read for kScreenLostSeconds (the display server gone): the writer
    // ended with the frames before, and status() says why.
    bool screen_lost() const { return screen_lost_; }
    // Ticks sent again to bridge a restart (not counted in frames_dup).
    long long frames_bridged() const { return frames_bridged_; }
    // The thread has ended (any thread).
    bool ended() const { return ended_; }
    // Warmed up: source and encoder ready, waiting for the recording to begin or recording.
    bool ready() const { return ready_; }
    // Whether the source could not be opened (a screen share the user refused): nothing was sent.
    bool source_refused() const { return source_refused_; }
    // Where a source that follows something (a window, the mouse) grabbed last; none otherwise.
    std::optional<Rect> followed_rect() const { return source_->current(); }
    // How the source makes its frames where it has a choice, and why when not the best way
    // (known once the source is open; empty otherwise).
    std::string capture_route() const { return source_->route(); }
    std::string capture_note() const { return source_->route_note(); }
    // The frames are the followed window's own picture: the program's windows over it are not
    // in the video (known once the source is open).
    bool window_itself() const { return source_->window_itself(); }
    // The latest frame published, null before the first. Taking it asks for the next copy, which
    // is made at most a fifth of a second later; nobody taking, no copies but the final frame's.
    FramePtr last_frame() const
    {
        frame_taken_ = true;
        return last_frame_.load();
    }

private:
    void run();
    // Source, webcam and ffmpeg made ready before the recording begins; false when cancelled.
    bool warm_up();
    class Loop;
    Status open_ffmpeg();
    void close_ffmpeg();
    // Video thread: after a failed write, a new encoder into the next part (see parts()); false
    // when the recording is stopping or the encoder cannot be started again.
    bool restart_encoder();
    std::vector<std::string> args_for(const std::string& path) const;
    // Paints the webcam picture, the ink and the pointer onto a grabbed frame.
    Status composite(std::uint8_t* frame);
    bool ink_on_screen() const;
    // Whether the next frame may be the last one sent again.
    bool repeats_unchanged() const;
    // `final`: the recording's last frame, published whether taken or not. False when it was not
    // copied (nobody looks, or the last copy is too recent).
    bool publish(const std::uint8_t* frame, bool final = false);
    // A later failure adds to the first: it says more about the same end.
    void fail(const std::string& text);
    void note(const std::string& kind, const std::string& detail);
    void forget_note(const std::string& kind);

    std::unique_ptr<FrameSource> source_;
    Rect rect_;
    int fps_;
    std::string out_path_;
    std::string quality_;
    int scale_;
    std::string out_size_;
    bool show_cursor_;
    bool click_effect_;
    PointerPos cursor_pos_;
    ButtonDown cursor_down_;
    std::string encoder_;
    std::string pipe_format_;
    bool changed_rows_only_;
    std::unique_ptr<FrameSource> pip_source_;
    std::optional<Rect> pip_rect_;
    std::string pip_corner_;
    std::shared_ptr<InkState> ink_state_;
    InkCompositorMaker ink_compositor_;
    // Made when the thread starts; dropped for good when it fails.
    std::unique_ptr<InkCompositor> ink_layer_;
    std::shared_ptr<RecordingClock> clock_;
    bool owns_clock_;

    std::atomic<bool> ended_{false};
    std::atomic<bool> broken_{false};
    std::atomic<bool> ready_{false};
    std::atomic<long long> frames_sent_{0};
    std::atomic<long long> frames_dup_{0};
    std::atomic<long long> frames_unchanged_{0};
    std::atomic<bool> changed_rows_{false};
    std::atomic<long long> rows_copied_{0};
    std::atomic<bool> source_refused_{false};
    std::atomic<long long> frames_published_{0};
    mutable std::atomic<bool> frame_taken_{true};
    std::atomic<double> prime_at_{0.0};
    std::atomic<double> started_at_{-1.0};
    std::atomic<FramePtr> last_frame_;
    mutable std::mutex said_mutex_;  // guards failure_ and notes_
    Status failure_;
    std::vector<std::pair<std::string, std::string>> notes_;  // kind, text

    // Owned by the video thread; `ffmpeg_mutex_` lets abort() and the stall watch reach the
    // child, and others read the parts.
    mutable std::mutex ffmpeg_mutex_;
    std::shared_ptr<ChildProcess> ffmpeg_;
    std::vector<std::string> parts_;
    // Whole frames in the parts before the last one.
    long long frames_in_parts_ = 0;
    std::atomic<int> restarts_{0};
    std::atomic<long long> frames_bridged_{0};
    // Where each restart happened (seconds of the video) and whether its encoder had stalled;
    // guarded by `said_mutex_`.
    std::vector<std::pair<double, bool>> restarted_at_;
    // When the write under way began (the stall watch's clock); negative between writes.
    std::atomic<double> write_since_{-1.0};
    std::atomic<bool> stalled_{false};
    std::atomic<bool> aborted_{false};
    std::atomic<bool> screen_lost_{false};
    std::atomic<bool> off_screen_now_{false};
    std::atomic<long long> frames_off_screen_{0};
    std::unique_ptr<StderrDrain> ffmpeg_stderr_;
    // What an encoder that was not replaced printed, for close_ffmpeg.
    std::string ffmpeg_said_;
    // The view may still hold the copy before the one shown while it takes the next.
    FramePool<3> publish_pool_;
    Frame pip_frame_;
    double last_publish_ = -1.0;

    Worker thread_;
};

}  // namespace orvane
