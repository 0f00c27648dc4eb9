/*
 * Does the arithmetic on desktop rectangles and row spans, and produces frames from a fixed area,
 * from a followed one or synthetically. The real sources wrap a capture made in open(); after that
 * a caller either grabs whole frames or calls changed_rows and then grab_rows with the same spans.
 * FollowSource asks its provider for the place once per frame and publishes it in an atomic, so
 * that other threads can read it while one thread grabs. Before open() and after close(), grabbing
 * whole frames answers a failed status.
 */
#include "orvane/screen.h"

#include <algorithm>
#include <cstring>

#include "orvane/clock.h"
#include "orvane/screencap.h"
#include "orvane/windowcap.h"

namespace orvane {

int floor_div2(int v)
{
    // Plain division rounds towards zero, -3 / 2 being -1; this gives -((3 + 1) / 2) = -2, so that
    // halves step evenly across the origin.
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

Rect Rect::even() const
{
    // The doubled remainder is 1 for negative odd numbers too. 7 becomes 6, but 1 becomes 0 and is
    // raised to 2, so a tiny rectangle can grow.
    auto ev = [](int v) { return std::max(2, v - (v % 2 + 2) % 2); };
    return Rect{left, top, ev(width), ev(height)};
}

RowSpans RowSpans::all(int height)
{
    RowSpans r;
    r.set_all(height);
    return r;
}

void RowSpans::set_all(int height)
{
    spans_.clear();
    add(0, height);
}

void RowSpans::add(int first, int end)
{
    if (first >= end)
        return;
    // Spans it overlaps or touches merge into one.
    auto lo = std::lower_bound(spans_.begin(), spans_.end(), first, [](const Span& s, int v) { return s.second < v; });
    // `lo` is the first span ending at or after `first`, so one that merely touches counts. With
    // {0,4} and {10,12}, adding [4,10) takes in both and leaves {0,12}.
    auto hi = lo;
    while (hi != spans_.end() && hi->first <= end) {
        first = std::min(first, hi->first);
        end = std::max(end, hi->second);
        ++hi;
    }
    lo = spans_.erase(lo, hi);
    spans_.insert(lo, Span{first, end});
}

void RowSpans::add(const RowSpans& other)
{
    for (const Span& s : other.spans_)
        add(s.first, s.second);
}

bool RowSpans::intersects(int first, int end) const
{
    // The comparison is <= here, unlike in add: a span's end is excluded, so one ending at `first`
    // holds no row of the range.
    auto it = std::lower_bound(spans_.begin(), spans_.end(), first, [](const Span& s, int v) { return s.second <= v; });
    return first < end && it != spans_.end() && it->first < end;
}

bool RowSpans::covers(int first, int end) const
{
    if (first >= end)
        return true;
    // Spans never touch, so a covered range must lie within a single one, and looking at the first
    // that ends after `first` is enough.
    auto it = std::lower_bound(spans_.begin(), spans_.end(), first, [](const Span& s, int v) { return s.second <= v; });
    return it != spans_.end() && it->first <= first && it->second >= end;
}

void RowSpans::make_even(int height)
{
    // Widening keeps the order; a span may reach the one before it, and then joins it.
    std::size_t kept = 0;
    // Compacts in place: `kept` never passes the span being read, and `s` is a copy made before
    // the write. With height 10, {1,3} and {4,5} widen to {0,4} and {4,6} and join as {0,6}; a
    // span wholly past the height turns empty and is dropped.
    for (const Span& in : spans_) {
        const Span s{std::max(0, in.first - (in.first & 1)), std::min(height, in.second + (in.second & 1))};
        if (s.first >= s.second)
            continue;
        if (kept > 0 && spans_[kept - 1].second >= s.first)
            spans_[kept - 1].second = std::max(spans_[kept - 1].second, s.second);
        else
            spans_[kept++] = s;
    }
    spans_.resize(kept);
}

int RowSpans::rows() const
{
    int n = 0;
    for (const Span& s : spans_)
        n += s.second - s.first;
    return n;
}

bool overlaps(const Rect& a, const Rect& b)
{
    return a.width > 0 && a.height > 0 && b.width > 0 && b.height > 0 && a.left < b.left + b.width &&
           b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

std::optional<Point> place_outside(int width, int height, Point want, const Rect& avoid, const std::vector<Rect>& areas,
                                   int margin)
{
    const Rect at{want.x, want.y, width, height};
    // The wanted spot is taken as it is when it fits; `margin` counts only for the spots computed
    // below.
    for (const Rect& a : areas)
        if (at.left >= a.left && at.top >= a.top && at.left + width <= a.left + a.width &&
            at.top + height <= a.top + a.height && !overlaps(at, avoid))
            return want;
    std::optional<Point> best;
    long long best_d = 0;
    for (const Rect& a : areas) {
        // The corners the window may take on this area, then one side of `avoid` at a time.
        const int x0 = a.left + margin, x1 = a.left + a.width - margin - width;
        const int y0 = a.top + margin, y1 = a.top + a.height - margin - height;
        const int ax2 = avoid.left + avoid.width, ay2 = avoid.top + avoid.height;
        // Each entry is the inclusive range of allowed top-left corners, low x, high x, low y,
        // high y. For an area 1000 wide at 0, a window of 200, margin 10 and `avoid` from 300 to
        // 700, the left side allows x from 10 to 90 and the right side 710 to 790. A low above its
        // high means no room there.
        const std::array<std::array<int, 4>, 4> sides = {{
            {x0, std::min(x1, avoid.left - margin - width), y0, y1},  // left of it
            {std::max(x0, ax2 + margin), x1, y0, y1},                 // right of it
            {x0, x1, y0, std::min(y1, avoid.top - margin - height)},  // above it
            {x0, x1, std::max(y0, ay2 + margin), y1},                 // below it
        }};
        for (const auto& [lx, hx, ly, hy] : sides) {
            if (lx > hx || ly > hy)
                continue;
            // Clamping gives the nearest point within one range, so the smallest distance over all
            // ranges is the nearest spot overall. On a tie the earlier area and side win.
            const Point p{std::clamp(want.x, lx, hx), std::clamp(want.y, ly, hy)};
            const long long dx = p.x - want.x, dy = p.y - want.y;
            if (!best || dx * dx + dy * dy < best_d) {
                best = p;
                best_d = dx * dx + dy * dy;
            }
        }
    }
    return best;
}

FakeSource::FakeSource(Rect rect) : rect_(rect.even()) {}

Status FakeSource::grab(std::uint8_t* dst)
{
    ++n_;
    const int w = rect_.width, h = rect_.height;
    // Stays within 30 to 229, so it fits a byte; the first grab gives 37. The shade repeats after
    // 200 grabs.
    const auto v = static_cast<std::uint8_t>((7 * n_) % 200 + 30);
    const std::uint8_t pixel[4] = {v, static_cast<std::uint8_t>(255 - v), 120, 255};
    // Fill the first row, then copy it down: far cheaper than pixel by pixel.
    std::uint8_t* row0 = dst;
    for (int x = 0; x < w; ++x)
        std::memcpy(row0 + 4 * x, pixel, 4);
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    for (int y = 1; y < h; ++y)
        std::memcpy(dst + y * stride, row0, stride);
    // A white block 40 pixels wide moves 5 pixels per grab and wraps. The max keeps the divisor
    // above zero when the frame is 40 wide or less, and `x_end` cuts the block at the row's end.
    const int sx = static_cast<int>((5 * n_) % std::max(w - 40, 1));
    const int x_end = std::min(sx + 40, w);
    for (int y = 10; y < std::min(50, h); ++y) {
        std::uint8_t* p = dst + y * stride;
        for (int x = sx; x < x_end; ++x) {
            p[4 * x] = 255;
            p[4 * x + 1] = 255;
            p[4 * x + 2] = 255;
        }
    }
    return {};
}

MonitorList list_monitors()
{
    auto cap = ScreenCapture::open();
    return cap ? cap.value()->monitors() : MonitorList{};
}

ScreenSource::ScreenSource(Rect rect) : ScreenSource(rect, CaptureWish{}) {}
ScreenSource::ScreenSource(Rect rect, const CaptureWish& wish)
    : rect_(rect.even()), wish_(wish)
{
}
ScreenSource::~ScreenSource() = default;

Status ScreenSource::open()
{
    auto opened = ScreenCapture::open(wish_);
    if (!opened)
        return opened.status();
    capture_ = std::move(opened.value());
    // A capture that cannot prepare the rectangle is dropped, so that later calls find the source
    // closed instead of half open.
    if (Status s = capture_->prepare(rect_); !s) {
        capture_.reset();
        return s;
    }
    opened_at_ = mono_now();
    return {};
}

bool ScreenSource::wait_first(double timeout_seconds)
{
    if (!capture_)
        return false;
    // The allowance runs from open(), not from this call: 1.5 s after it, a timeout of 2 s waits
    // only 0.5 s. `left` is taken before waiting, so the call that uses up the rest without a
    // picture still answers false, and the next one true.
    const double left = opened_at_ + kFirstPictureWait - mono_now();
    return capture_->wait_first(std::clamp(left, 0.0, timeout_seconds)) || left <= 0;
}

bool ScreenSource::picture_arrived(double timeout_seconds)
{
    return capture_ && capture_->wait_first(timeout_seconds);
}

bool ScreenSource::unchanged() const
{
    return capture_ && capture_->unchanged();
}

bool ScreenSource::pointer_by_system() const
{
    return capture_ && capture_->pointer_by_system();
}

bool ScreenSource::off_screen() const
{
    return capture_ && capture_->off_screen();
}

Status ScreenSource::grab(std::uint8_t* dst)
{
    if (!capture_)
        return Status::fail("화면 캡처가 열리지 않았다");
    return capture_->grab(rect_, dst);
}

StatusOr<std::uint8_t*> ScreenSource::grab_in_place()
{
    if (!capture_)
        return Status::fail("화면 캡처가 열리지 않았다");
    return capture_->grab_in_place(rect_);
}

bool ScreenSource::has_changed_rows() const
{
    return capture_ && capture_->reports_changes();
}

void ScreenSource::changed_rows(RowSpans& rows)
{
    if (capture_)
        capture_->changed_rows(rect_, rows);
    else
        rows.add(0, rect_.height);
}

StatusOr<std::uint8_t*> ScreenSource::grab_rows(RowSpans& rows)
{
    if (!capture_)
        return Status::fail("화면 캡처가 열리지 않았다");
    return capture_->grab_rows(rect_, rows);
}

void ScreenSource::close() noexcept
{
    capture_.reset();
}

namespace {

std::uint64_t pack(int left, int top)
{
    // Going through 32 bits unsigned first matters: a negative `top` widened directly would fill
    // the upper half with ones and spoil `left`. current() casts each half back to a signed
    // number.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32 | static_cast<std::uint32_t>(top);
}

}  // namespace

FollowSource::FollowSource(Rect rect, RectProvider provider, std::optional<Rect> bounds, std::uint64_t window)
    : rect_(rect.even()),
      provider_(std::move(provider)),
      bounds_(bounds),
      window_(window),
      current_(pack(rect_.left, rect_.top))
{
}

FollowSource::~FollowSource() = default;

Status FollowSource::open()
{
    if (window_) {
        auto opened = WindowCapture::open(window_);
        // The reason and the route name are stored before `way_`, since readers on other threads
        // look at `way_` first and then use them.
        refused_ = opened ? std::string() : opened.error();
        window_capture_ = opened ? std::move(opened.value()) : nullptr;
        if (window_capture_) {
            window_route_ = window_capture_->route();
            way_ = 1;
            return {};
        }
    }
    auto opened = ScreenCapture::open();
    way_ = 2;
    if (!opened)
        return opened.status();
    capture_ = std::move(opened.value());
    return {};
}

void FollowSource::close() noexcept
{
    window_capture_.reset();
    capture_.reset();
}

bool FollowSource::copies_screen() const
{
    return way_ != 1;
}

std::string FollowSource::route() const
{
    // Read once, so that both tests below judge the same value even if open() is running on
    // another thread.
    const int way = way_;
    if (!window_ || way == 0)
        return {};
    return way == 1 ? window_route_ : "screen";
}

std::string FollowSource::route_note() const
{
    if (!window_ || way_ != 2)
        return {};
    return "창 자체의 그림을 읽지 못해 화면에서 창이 있는 자리를 찍었다(" + refused_ + "): 창을 가린 것도 찍혔다";
}

std::optional<Rect> FollowSource::current() const
{
    const std::uint64_t v = current_.load();
    return Rect{static_cast<std::int32_t>(v >> 32), static_cast<std::int32_t>(v & 0xFFFFFFFFu), rect_.width, rect_.height};
}

Status FollowSource::grab(std::uint8_t* dst)
{
    // Besides moving the rectangle, follow() fails when neither capture is open, which is what
    // allows the plain dereferences below.
    if (Status s = follow(); !s)
        return s;
    if (window_capture_) {
        const StatusOr<std::uint8_t*> frame = window_capture_->grab_in_place(rect_.width, rect_.height);
        if (!frame)
            return frame.status();
        std::memcpy(dst, frame.value(), rect_.frame_bytes());
        return {};
    }
    return capture_->grab(*current(), dst);
}

StatusOr<std::uint8_t*> FollowSource::grab_in_place()
{
    if (Status status = follow(); !status)
        return status;
    if (window_capture_)
        return window_capture_->grab_in_place(rect_.width, rect_.height);
    return capture_->grab_in_place(*current());
}

bool FollowSource::has_changed_rows() const
{
    if (window_capture_)
        return window_capture_->reports_changes();
    return capture_ && capture_->reports_changes();
}

void FollowSource::changed_rows(RowSpans& rows)
{
    // The answer is kept for grab_rows. When the place is unknown, all rows are marked and
    // grab_rows then hands on the failure.
    followed_ = follow();
    if (!followed_)
        rows.add(0, rect_.height);
    else if (window_capture_)
        window_capture_->changed_rows(rect_.width, rect_.height, rows);
    else
        capture_->changed_rows(*current(), rows);
}

StatusOr<std::uint8_t*> FollowSource::grab_rows(RowSpans& rows)
{
    // Does not follow again: the rows were worked out for the place changed_rows found, and a move
    // in between would copy them from elsewhere. changed_rows must therefore come first for each
    // frame.
    if (!followed_)
        return followed_;
    if (window_capture_)
        return window_capture_->grab_rows(rect_.width, rect_.height, rows);
    return capture_->grab_rows(*current(), rows);
}

Status FollowSource::follow()
{
    if (!capture_ && !window_capture_)
        return Status::fail("화면 캡처가 열리지 않았다");
    std::optional<Rect> target = provider_ ? provider_() : std::nullopt;
    if (!target)
        return Status::fail("창이 보이지 않는다(최소화 또는 닫힘)");
    // Only the place follows; the size stays that of the start, as the encoder needs. The
    // window's own picture is where the window is, also off the desktop.
    int left = target->left, top = target->top;
    if (bounds_ && !window_capture_) {
        const Rect& b = *bounds_;
        // With bounds from 0 to 1920 and a frame 800 wide, a window at 1500 is held at 1120. The
        // max comes last, so a frame larger than the bounds lines up with their left and top
        // edges.
        left = std::max(b.left, std::min(left, b.left + b.width - rect_.width));
        top = std::max(b.top, std::min(top, b.top + b.height - rect_.height));
    }
    current_ = pack(left, top);
    return {};
}

RectProvider mouse_provider(Rect size, std::function<std::optional<Point>()> pos_fn, std::optional<Rect> bounds)
{
    const Rect even = size.even();
    // `bounds` gives only the place used until the pointer is first known; the answers are not
    // held inside it. The memory lives in the closure, so a copied provider remembers on its own.
    Rect remembered{bounds ? bounds->left : 0, bounds ? bounds->top : 0, even.width, even.height};
    return [remembered, even, pos_fn = std::move(pos_fn)]() mutable -> std::optional<Rect> {
        if (std::optional<Point> p = pos_fn ? pos_fn() : std::nullopt)
            remembered = Rect{p->x - floor_div2(even.width), p->y - floor_div2(even.height), even.width, even.height};
        return remembered;
    };
}

MonitorList monitor_list(const std::vector<Rect>& monitors)
{
    if (monitors.empty())
        return {};
    // The order is kept, so the main monitor must come first in the input. {0,0,1920,1080} and
    // {-1280,0,1280,1024} get {-1280,0,3200,1080} in front.
    int l = monitors[0].left, t = monitors[0].top, r = l + monitors[0].width, b = t + monitors[0].height;
    for (const Rect& m : monitors) {
        l = std::min(l, m.left);
        t = std::min(t, m.top);
        r = std::max(r, m.left + m.width);
        b = std::max(b, m.top + m.height);
    }
    MonitorList list{Rect{l, t, r - l, b - t}};
    list.insert(list.end(), monitors.begin(), monitors.end());
    return list;
}

int monitor_of(const Rect& rect, const MonitorList& monitors)
{
    const int cx = rect.left + floor_div2(rect.width);
    const int cy = rect.top + floor_div2(rect.height);
    // Starts at 1 because entry 0 bounds all monitors and would match first. Right and bottom
    // edges are excluded, so a centre at x = 1920 belongs to the monitor that begins there, not to
    // the one that ends there.
    for (std::size_t i = 1; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        if (cx >= m.left && cx < m.left + m.width && cy >= m.top && cy < m.top + m.height)
            return static_cast<int>(i);
    }
    return 1;
}

}  // namespace orvane
