/*
 * Copies rectangles of the X root window into 32-bit frames, through shared memory while the
 * server accepts it and through ordinary image replies after that. A frame goes to a caller's
 * buffer, to one of two alternating buffers, or to a kept frame in which changed rows alone can be
 * renewed. For the kept frame, changed_rows() first turns damage reports into row spans and
 * grab_rows() then fetches them. root_rect() drains the event queue on the way and so feeds the
 * root size and the change flags.
 */
#include "orvane/screencap_impl.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "orvane/clock.h"
#include "orvane/pixels.h"
#include "orvane/x11util.h"

namespace orvane {

namespace {

template <class T>
using Reply = XcbReply<T>;

// Copies `rows` rows of `width` pixels, making every alpha byte opaque on the way.
void copy_rows_opaque(std::uint8_t* dst, std::size_t dst_stride, const std::uint8_t* src, std::size_t src_stride,
                      int width, int rows)
{
    // Rows packed tightly on both sides are one run of pixels: at width 100 both strides are 400.
    // Part of a wider frame goes row by row.
    if (dst_stride == src_stride && dst_stride == static_cast<std::size_t>(width) * 4) {
        copy_opaque(dst, src, static_cast<std::size_t>(width) * rows);
        return;
    }
    for (int y = 0; y < rows; ++y)
        copy_opaque(dst + y * dst_stride, src + y * src_stride, static_cast<std::size_t>(width));
}

void fill_black(std::uint8_t* dst, std::size_t bytes)
{
    auto* p = reinterpret_cast<std::uint32_t*>(dst);
    std::fill(p, p + bytes / 4, 0xFF000000u);
}

class X11Capture : public ScreenCapture {
public:
    ~X11Capture() override
    {
        for (ShmBuffer* b : {&scratch_, &frames_[0], &frames_[1], &kept_})
            detach(*b);
        if (conn_) {
            damage_.stop();
            xcb_disconnect(conn_);
        }
    }

    Status connect()
    {
        const StatusOr<xcb_screen_t*> screen = x11_connect(conn_);
        if (!screen)
            return screen.status();
        screen_ = screen.value();
        root_ = screen_->root;
        if (screen_->root_depth != 24 && screen_->root_depth != 32)
            return Status::fail("X 화면의 색 깊이 " + std::to_string(screen_->root_depth) + " 는 찍을 수 없다");
        has_shm_ = shm_offered(conn_);
        damage_.start(conn_, root_);
        // The root grows and shrinks with RandR changes: its configure events keep the size current
        // without a round trip per frame.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Events are selected before the size is asked for: a resize between the two then arrives
        // as an event instead of being missed.
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, root_), nullptr));
        root_w_ = g ? g->width : screen_->width_in_pixels;
        root_h_ = g ? g->height : screen_->height_in_pixels;
        return {};
    }

    MonitorList monitors() override
    {
        MonitorList singles;
        Reply<xcb_randr_query_version_reply_t> ver(
            xcb_randr_query_version_reply(conn_, xcb_randr_query_version(conn_, 1, 5), nullptr));
        // GetMonitors came with RandR 1.5. A server that reports 1.4, or gives no answer, leaves
        // the list empty for the fallback below.
        if (ver && (ver->major_version > 1 || ver->minor_version >= 5)) {
            Reply<xcb_randr_get_monitors_reply_t> mons(
                xcb_randr_get_monitors_reply(conn_, xcb_randr_get_monitors(conn_, root_, 1), nullptr));
            if (mons) {
                for (auto it = xcb_randr_get_monitors_monitors_iterator(mons.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
                    Rect r{it.data->x, it.data->y, it.data->width, it.data->height};
                    if (it.data->primary)
                        singles.insert(singles.begin(), r);
                    else
                        singles.push_back(r);
                }
            }
        }
        if (singles.empty())
            singles.push_back(Rect{0, 0, screen_->width_in_pixels, screen_->height_in_pixels});
        return monitor_list(singles);
    }

    // dst must hold width * height * 4 bytes, and success means that all of them were written.
    Status grab(const Rect& rect, std::uint8_t* dst) override
    {
        if (rect.width <= 0 || rect.height <= 0)
            return Status::fail("빈 영역은 찍을 수 없다");
        // Only the part on the root window is asked for; the rest stays black.
        const Rect root = root_rect();
        off_screen_ = !inside(rect, root);
        const int l = std::max(rect.left, root.left), t = std::max(rect.top, root.top);
        const int r = std::min(rect.left + rect.width, root.left + root.width);
        const int b = std::min(rect.top + rect.height, root.top + root.height);
        const std::size_t stride = static_cast<std::size_t>(rect.width) * 4;
        // No overlap is a black frame and a success. Past this point w and h are at least 1, as
        // the unsigned sizes in the requests need.
        if (l >= r || t >= b) {
            fill_black(dst, stride * rect.height);
            return {};
        }
        const bool partial = l != rect.left || t != rect.top || r != rect.left + rect.width || b != rect.top + rect.height;
        if (partial)
            fill_black(dst, stride * rect.height);
        // An 800 by 600 rect at (-100, 50) on a 1920 by 1080 root gives l = 0, t = 50 and w = 700.
        // The copy starts 400 bytes into the first row, and the stride of 3200 keeps the left 100
        // pixels of each row black.
        std::uint8_t* at = dst + (t - rect.top) * stride + static_cast<std::size_t>(l - rect.left) * 4;
        const int w = r - l, h = b - t;
        // The server packs rows at w * 4 bytes, which differs from the stride of a clipped frame,
        // hence the detour through scratch_. If either step fails, the plain request below still
        // has its chance at this frame.
        if (has_shm_ && attach(scratch_, static_cast<std::size_t>(w) * h * 4)) {
            if (shm_get(scratch_, Rect{l, t, w, h})) {
                copy_rows_opaque(at, stride, scratch_.addr, static_cast<std::size_t>(w) * 4, w, h);
                return {};
            }
        }
        xcb_generic_error_t* err = nullptr;
        Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
            conn_,
            xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(l),
                          static_cast<std::int16_t>(t), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
            &err));
        if (!img) {
            int code = err ? err->error_code : 0;
            std::free(err);
            if (xcb_connection_has_error(conn_))
                return Status::fail("X 서버와의 연결이 끊겼다");
            return Status::fail("화면을 읽지 못했다(X 오류 " + std::to_string(code) + ")");
        }
        // The copy reads w * h * 4 bytes from the reply, so a shorter one must stop here.
        if (xcb_get_image_data_length(img.get()) < w * h * 4)
            return Status::fail("화면을 읽지 못했다(크기가 맞지 않다)");
        copy_rows_opaque(at, stride, xcb_get_image_data(img.get()), static_cast<std::size_t>(w) * 4, w, h);
        return {};
    }

    // A returned frame survives the next call that succeeds; the call after that writes over it.
    // With turn_ at 0 the work goes to buffer 1, and a failure leaves turn_ at 0, so the next try
    // uses buffer 1 again.
    StatusOr<std::uint8_t*> grab_in_place(const Rect& rect) override
    {
        Status status;
        // Never the buffer of the last good frame; the turn passes only when a grab succeeds.
        const int next = turn_ ^ 1;
        const std::size_t bytes = rect.frame_bytes();
        ShmBuffer& shm = frames_[next];
        std::uint8_t* out = nullptr;
        if (has_shm_ && attach(shm, bytes)) {
            out = shm.addr;
            const Rect root = root_rect();
            const bool inside = rect.left >= root.left && rect.top >= root.top &&
                                rect.left + rect.width <= root.left + root.width &&
                                rect.top + rect.height <= root.top + root.height;
            // The server writes straight into the frame.
            if (inside && shm_get(shm, rect)) {
                off_screen_ = false;
                turn_ = next;
                return out;
            }
        } else {
            heap_frames_[next].resize(bytes);
            out = heap_frames_[next].data();
        }
        // Copies when the rect reaches past the root, shared memory was refused, or the frame is
        // on the heap. Alpha becomes opaque here, while the direct read above leaves it as the
        // server wrote it.
        status = grab(rect, out);
        if (!status)
            return status;
        turn_ = next;
        return out;
    }

    bool reports_changes() const override { return damage_.active(); }
    bool off_screen() const override { return off_screen_; }

    // Spans are added to rows, and the reports behind them are used up: the rows have to reach
    // grab_rows() with the same rect, or the kept frame goes stale there.
    void changed_rows(const Rect& rect, RowSpans& rows) override
    {
        // Goes first because it reads the events that set damaged_ and resized_, tested below.
        const Rect root = root_rect();
        const double now = mono_now();
        if (!damage_.active() || !kept_valid_ || rect != kept_rect_ || resized_ || !inside(rect, root)) {
            // Everything is copied anew: what was reported so far is spent.
            damage_.forget();
            damaged_ = false;
            resized_ = false;
            guard_at_ = now;
            rows.add(0, rect.height);
            return;
        }
        if (damaged_) {
            damaged_ = false;
            if (!damage_.take_rows(rect, rows)) {
                rows.add(0, rect.height);
                return;
            }
        }
        // Now and then everything, reported or not: a change the system never reports shows
        // within that time.
        if (now - guard_at_ >= kChangeGuardSeconds) {
            guard_at_ = now;
            rows.add(0, rect.height);
        }
    }

    // rows is both input and output: it names the rows to renew and comes back widened to the full
    // height when the whole frame had to be copied. Rows outside the spans keep their pixels from
    // earlier calls.
    StatusOr<std::uint8_t*> grab_rows(const Rect& rect, RowSpans& rows) override
    {
        Status status;
        const std::size_t bytes = rect.frame_bytes(), stride = static_cast<std::size_t>(rect.width) * 4;
        const bool shm = has_shm_ && attach(kept_, bytes);
        if (!shm)
            heap_kept_.resize(bytes);
        std::uint8_t* frame = shm ? kept_.addr : heap_kept_.data();
        // A frame that is new here has no rows worth keeping.
        const bool whole = frame != kept_at_ || rect != kept_rect_ || !kept_valid_;
        kept_at_ = frame;
        kept_rect_ = rect;
        // Stays false until every span has arrived: an early return leaves a half-renewed frame,
        // and the next call then copies it whole.
        kept_valid_ = false;
        const Rect root = root_rect();
        if (!inside(rect, root)) {
            rows.set_all(rect.height);
            status = grab(rect, frame);
            kept_valid_ = status.ok();
            if (!kept_valid_)
                return status;
            return frame;
        }
        off_screen_ = false;
        if (whole)
            rows.set_all(rect.height);
        if (shm) {
            // The server writes straight into the frame's rows; one round trip for all spans.
            cookies_.clear();
            // With rect.width 800 and rect.top 100, rows 10 to 30 (end excluded) are read from y =
            // 110 with height 20 and land at byte 10 * 3200 = 32000 of the segment.
            for (const auto& [first, end] : rows.spans())
                cookies_.push_back(xcb_shm_get_image(
                    conn_, root_, static_cast<std::int16_t>(rect.left), static_cast<std::int16_t>(rect.top + first),
                    static_cast<std::uint16_t>(rect.width), static_cast<std::uint16_t>(end - first), ~0u,
                    XCB_IMAGE_FORMAT_Z_PIXMAP, kept_.seg, static_cast<std::uint32_t>(first * stride)));
            bool ok = true;
            // Goes on after a failure too: an unread reply would stay queued in the connection,
            // and the server must be done with the segment before the frame is used.
            for (const auto& cookie : cookies_) {
                xcb_generic_error_t* err = nullptr;
                Reply<xcb_shm_get_image_reply_t> img(xcb_shm_get_image_reply(conn_, cookie, &err));
                ok = ok && img;
                std::free(err);
            }
            if (ok) {
                kept_valid_ = true;
                return frame;
            }
            // A server that refuses shared memory once will again; the new frame is copied whole.
            has_shm_ = false;
            heap_kept_.resize(bytes);
            frame = heap_kept_.data();
            kept_at_ = frame;
            rows.set_all(rect.height);
        }
        for (const auto& [first, end] : rows.spans()) {
            if (status = grab(Rect{rect.left, rect.top + first, rect.width, end - first}, frame + first * stride); !status)
                return status;
        }
        kept_valid_ = true;
        return frame;
    }

private:
    // Waits for the reply, so the pixels are in the segment on return. r must lie within the root:
    // the server refuses an area beyond it, and any refusal ends shared memory for this object.
    bool shm_get(const ShmBuffer& b, const Rect& r)
    {
        xcb_generic_error_t* err = nullptr;
        Reply<xcb_shm_get_image_reply_t> img(xcb_shm_get_image_reply(
            conn_,
            xcb_shm_get_image(conn_, root_, static_cast<std::int16_t>(r.left), static_cast<std::int16_t>(r.top),
                              static_cast<std::uint16_t>(r.width), static_cast<std::uint16_t>(r.height), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, b.seg, 0),
            &err));
        if (img)
            return true;
        std::free(err);
        has_shm_ = false;  // a server that refuses shared memory once will again
        return false;
    }

    static bool inside(const Rect& rect, const Rect& root)
    {
        return rect.left >= root.left && rect.top >= root.top && rect.left + rect.width <= root.left + root.width &&
               rect.top + rect.height <= root.top + root.height;
    }

    // Takes the waiting events without blocking. The size is the newest one the server has told,
    // while damaged_ and resized_ stay set until changed_rows() has dealt with them.
    Rect root_rect()
    {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            const std::uint8_t type = ev->response_type & 0x7F;
            if (type == XCB_CONFIGURE_NOTIFY) {
                auto* cn = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
                if (cn->window == root_ && (cn->width != root_w_ || cn->height != root_h_)) {
                    root_w_ = cn->width;
                    root_h_ = cn->height;
                    resized_ = true;
                }
            } else if (damage_.is_report(ev)) {
                damaged_ = true;
            }
            std::free(ev);
        }
        return Rect{0, 0, root_w_, root_h_};
    }

    // One failure, for any buffer, turns shared memory off for all of them.
    bool attach(ShmBuffer& b, std::size_t bytes)
    {
        if (shm_attach(conn_, b, bytes))
            return true;
        has_shm_ = false;  // a remote server cannot share our memory
        return false;
    }

    void detach(ShmBuffer& b) { shm_detach(conn_, b); }

    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t root_ = 0;
    bool off_screen_ = false;
    int root_w_ = 0;
    int root_h_ = 0;
    bool has_shm_ = false;
    ShmBuffer scratch_;
    ShmBuffer frames_[2];
    std::vector<std::uint8_t> heap_frames_[2];
    int turn_ = 0;

    // Damage-driven copies: one frame kept between grabs, of `kept_rect_`.
    DamageWatch damage_;
    bool damaged_ = false;
    bool resized_ = false;
    ShmBuffer kept_;
    std::vector<std::uint8_t> heap_kept_;
    // Compared, never read through: another address means that the earlier pixels are not in this
    // buffer.
    const std::uint8_t* kept_at_ = nullptr;
    Rect kept_rect_;
    bool kept_valid_ = false;
    std::vector<xcb_shm_get_image_cookie_t> cookies_;  // kept for its storage
    double guard_at_ = 0.0;
};

}  // namespace

StatusOr<std::unique_ptr<ScreenCapture>> open_x11_capture()
{
    // On failure the object is destroyed here, and its destructor closes a connection that was
    // already open.
    auto cap = std::make_unique<X11Capture>();
    if (Status s = cap->connect(); !s)
        return s;
    return cap;
}

}  // namespace orvane
