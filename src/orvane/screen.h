#pragma once
// Rectangles of the virtual desktop, frames, and the sources that produce them.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/status.h"

namespace orvane {

// Physical pixels of the virtual desktop; left and top may be negative.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    // Width and height rounded down to even numbers, at least 2: encoders need even sizes.
    Rect even() const;
    std::size_t frame_bytes() const { return static_cast<std::size_t>(width) * height * 4; }
    bool operator==(const Rect&) const = default;
};

// Half of v, rounded down also left of the origin.
int floor_div2(int v);

// Rows of a frame, as sorted spans [first, end) that neither overlap nor touch.
class RowSpans {
public:
    using Span = std::pair<int, int>;

    static RowSpans all(int height);
    // Every row of [0, height), keeping the storage (the frame loop allocates nothing per tick).
    void set_all(int height);
    void add(int first, int end);
    void add(const RowSpans& other);
    bool empty() const { return spans_.empty(); }
    void clear() { spans_.clear(); }
    bool intersects(int first, int end) const;
    // Whether every row of [first, end) is in.
    bool covers(int first, int end) const;
    // Widens to even rows (yuv420p pairs rows) and cuts to [0, height), in place.
    void make_even(int height);
    int rows() const;
    const std::vector<Span>& spans() const { return spans_; }
    bool operator==(const RowSpans&) const = default;

private:
    std::vector<Span> spans_;
};

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

// Whether the two rectangles share a pixel.
bool overlaps(const Rect& a, const Rect& b);

// Where a window of `width` × `height` goes so that it stays off `avoid`: at `want` (its top-left
// corner) when it lies there whole on one of `areas` without touching `avoid`, else at the spot
// nearest to `want` that keeps `margin` pixels from `avoid` and from the areas' edges. None when
// no area has room beside `avoid`. For the program's windows where the system cannot keep them
// out of a recording of `avoid`.
std::optional<Point> place_outside(int width, int height, Point want, const Rect& avoid, const std::vector<Rect>& areas,
                                   int margin);

// One picture: width × height × 4 bytes, BGRA, rows top to bottom without gaps.
using Frame = std::vector<std::uint8_t>;
// A frame that nobody changes once published; shared between threads.
using FramePtr = std::shared_ptr<const Frame>;

// Buffers for frames handed to other threads, reused once nobody holds them any more, so that
// publishing a frame allocates nothing in steady state. Used by one producer thread.
template <std::size_t N>
class FramePool {
public:
    // A buffer of `bytes` that is not `shown` and that no reader holds; a fresh one otherwise.
    std::shared_ptr<Frame> take(const Frame* shown, std::size_t bytes)
    {
        for (auto& slot : slots_)
            if (slot && slot.get() != shown && slot.use_count() == 1)
                return slot;
        for (auto& slot : slots_) {
            if (!slot || slot.get() != shown) {
                slot = std::make_shared<Frame>(bytes);  // a reader still holding the old one keeps it
                return slot;
            }
        }
        return std::make_shared<Frame>(bytes);
    }

private:
    std::array<std::shared_ptr<Frame>, N> slots_;
};

// Monitor list: index 0 bounds all monitors, 1.. are the monitors, 1 the main one.
using MonitorList = std::vector<Rect>;

// A producer of frames for one even rectangle. open, grab and close run on one thread,
// the one that grabs; the optional parts may be read from others where they say so.
class FrameSource {
public:
    virtual ~FrameSource() = default;

    // The even rectangle whose size every frame has.
    virtual Rect rect() const = 0;
    virtual Status open() = 0;
    // Writes exactly rect().frame_bytes() bytes to `dst`; on failure `dst` may be partly written.
    virtual Status grab(std::uint8_t* dst) = 0;
    // Releases everything; safe after a failed or missing open.
    virtual void close() noexcept = 0;

    // Sources that can grab into memory of their own save the copy into the caller's buffer:
    // the answer is the frame, which the caller may paint on and which stays unchanged until the
    // second successful grab after it (two buffers take turns; a failed grab passes no turn).
    // Its alpha bytes are left as the screen had them: a caller that shows the frame as a
    // picture makes it opaque when it copies it; or why the grab failed.
    virtual bool has_grab_in_place() const { return false; }
    virtual StatusOr<std::uint8_t*> grab_in_place() { return Status::fail("grab_in_place is not offered"); }

    // Sources fed by another process can wait for their first frame.
    virtual bool has_wait_first() const { return false; }
    virtual bool wait_first(double /*timeout_seconds*/) { return true; }
    // A failure the source met by itself between grabs (its feeding process ended); any thread.
    virtual Status status() const { return {}; }
    // The rectangle of the latest grab, for sources that follow something (any thread).
    virtual std::optional<Rect> current() const { return std::nullopt; }
    // Whether frames are copies of what the screen shows there, the program's own windows
    // included where the system does not keep them out.
    virtual bool copies_screen() const { return false; }
    // Whether a grab now would give the picture the last one gave, known without grabbing: the
    // caller may send that picture again instead.
    virtual bool unchanged() const { return false; }
    // Whether the frames come with the pointer as the system draws it (or deliberately without
    // it), so that nothing is to be painted over them.
    virtual bool pointer_by_system() const { return false; }
    // The last frame's area lay partly or wholly off the screen, black there.
    virtual bool off_screen() const { return false; }
    // Sources with more than one way to make their frames: the way taken at open ("composite",
    // "screen"), and the note that says why when it is the lesser one; empty otherwise (any
    // thread, once opened).
    virtual std::string route() const { return {}; }
    virtual std::string route_note() const { return {}; }
    // Whether the frames are a window's own picture, in which nothing that covers the window
    // (the program's bars included) appears (any thread, once opened).
    virtual bool window_itself() const { return false; }

    // Sources that learn from the system where the screen changed keep one frame of their own
    // and copy again only the rows that changed. `changed_rows` adds the rows that differ from
    // the kept frame (all of them before the first grab, after a move, or where the system cannot
    // tell); `grab_rows` copies `rows` into it (widening them to all rows when it had to copy
    // the whole frame) and answers the frame, whose other rows are as the caller left them, or
    // why it failed. Open, grab and close run on one thread.
    virtual bool has_changed_rows() const { return false; }
    virtual void changed_rows(RowSpans& rows) { rows = RowSpans::all(rect().height); }
    virtual StatusOr<std::uint8_t*> grab_rows(RowSpans& /*rows*/) { return Status::fail("grab_rows is not offered"); }
};

// A synthetic picture that changes every frame: the engine runs without a screen.
class FakeSource : public FrameSource {
public:
    explicit FakeSource(Rect rect);
    Rect rect() const override { return rect_; }
    Status open() override { return {}; }
    Status grab(std::uint8_t* dst) override;
    void close() noexcept override {}

private:
    Rect rect_;
    long long n_ = 0;
};

class ScreenCapture;

// On wlroots a monitor cast before sends nothing until its picture changes: a recording does not
// wait longer than this for the first picture, and shows black until it comes.
inline constexpr double kFirstPictureWait = 2.0;

// What a recording wants from a capture whose frames the system makes (Wayland's portal).
struct CaptureWish {
    bool pointer = false;
    int fps = 30;
};

// The monitor list of the capture facility; empty when no screen can be read.
MonitorList list_monitors();

// Copies a fixed rectangle of the screen.
class ScreenSource : public FrameSource {
public:
    explicit ScreenSource(Rect rect);
    ScreenSource(Rect rect, const CaptureWish& wish);
    ~ScreenSource() override;
    Rect rect() const override { return rect_; }
    Status open() override;
    Status grab(std::uint8_t* dst) override;
    void close() noexcept override;
    bool has_grab_in_place() const override { return true; }
    StatusOr<std::uint8_t*> grab_in_place() override;
    bool copies_screen() const override { return true; }
    // A recording waits for the system's first picture at most kFirstPictureWait after open.
    bool has_wait_first() const override { return true; }
    bool wait_first(double timeout_seconds) override;
    // Whether the system has sent a picture, waiting at most `timeout_seconds` for one.
    bool picture_arrived(double timeout_seconds);
    bool unchanged() const override;
    bool pointer_by_system() const override;
    bool off_screen() const override;
    bool has_changed_rows() const override;
    void changed_rows(RowSpans& rows) override;
    StatusOr<std::uint8_t*> grab_rows(RowSpans& rows) override;

private:
    Rect rect_;
    CaptureWish wish_;
    double opened_at_ = 0;
    std::unique_ptr<ScreenCapture> capture_;
};

// The current rectangle to follow (a window or the mouse), or none while it is not visible.
using RectProvider = std::function<std::optional<Rect>()>;

class WindowCapture;

// Copies a rectangle of fixed size whose top-left follows what the provider answers, kept inside
// `bounds` when given. Given the `window` the provider follows, it reads that window's own
// picture where the system hands it out (frame size fixed: a smaller window at the top left on
// black, a larger one cut), so that what covers the window is not recorded; elsewhere, and where
// that fails, the screen at the window's place.
class FollowSource : public FrameSource {
public:
    FollowSource(Rect rect, RectProvider provider, std::optional<Rect> bounds = std::nullopt, std::uint64_t window = 0);
    ~FollowSource() override;
    Rect rect() const override { return rect_; }
    Status open() override;
    Status grab(std::uint8_t* dst) override;
    void close() noexcept override;
    std::optional<Rect> current() const override;
    bool has_grab_in_place() const override { return true; }
    StatusOr<std::uint8_t*> grab_in_place() override;
    bool copies_screen() const override;
    // On the screen a move changes every row; in the window's own picture it changes none.
    bool has_changed_rows() const override;
    void changed_rows(RowSpans& rows) override;
    StatusOr<std::uint8_t*> grab_rows(RowSpans& rows) override;
    std::string route() const override;
    std::string route_note() const override;
    bool window_itself() const override { return window_ && way_ == 1; }

private:
    // Moves the rectangle to where the provider says; fails while it is not visible.
    Status follow();
    // What the last follow() answered, for the grab that comes after the rows.
    Status followed_;

    Rect rect_;
    RectProvider provider_;
    std::optional<Rect> bounds_;
    std::uint64_t window_;
    // Left and top packed in one word: a reader on another thread never sees half a move.
    std::atomic<std::uint64_t> current_;
    std::unique_ptr<ScreenCapture> capture_;
    std::unique_ptr<WindowCapture> window_capture_;
    // How open() went, kept after close for those who ask later: 0 not yet, 1 the window's own
    // picture, 2 the screen. What the window's route is called and why it was refused are
    // written before it.
    std::atomic<int> way_{0};
    const char* window_route_ = "";
    std::string refused_;
};

// A provider that keeps a rectangle of `size` centred on the pointer; it stays where it was while
// `pos_fn` answers none. Called from one thread.
RectProvider mouse_provider(Rect size, std::function<std::optional<Point>()> pos_fn,
                            std::optional<Rect> bounds = std::nullopt);

// 1-based number of the monitor holding the rectangle's centre; 1 when none does.
int monitor_of(const Rect& rect, const MonitorList& monitors);

}  // namespace orvane
