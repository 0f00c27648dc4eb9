#include <xcb/composite.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "orvane/clock.h"
#include "orvane/screencap.h"
#include "orvane/windowcap.h"
#include "orvane/x11util.h"

// X11 through the Composite extension: the window is kept in a pixmap of its own (redirected
// automatically, so the server still shows it as before), whose pixels stay the window's where
// others cover it. The window manager's frame around the client is what gets redirected, so the
// picture holds the decorations as the user sees them.
namespace orvane {

namespace {

constexpr std::uint32_t kBlack = 0xFF000000u;

std::string x_error(const char* what, const xcb_generic_error_t* err)
{
    return std::string(what) + "(X 오류 " + std::to_string(err ? err->error_code : 0) + ")";
}

class CompositeCapture : public WindowCapture {
public:
    ~CompositeCapture() override
    {
        if (!conn_)
            return;
        for (ShmBuffer& b : frames_)
            shm_detach(conn_, b);
        shm_detach(conn_, scratch_);
        shm_detach(conn_, kept_);
        damage_.stop();
        if (pixmap_)
            xcb_free_pixmap(conn_, pixmap_);
        // The redirect ends with the connection.
        xcb_disconnect(conn_);
    }

    Status connect(xcb_window_t client)
    {
        const StatusOr<xcb_screen_t*> screen = x11_connect(conn_);
        if (!screen)
            return screen.status();
        const xcb_window_t root = screen.value()->root;
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_composite_id);
        if (!ext || !ext->present)
            return Status::fail("X 서버에 Composite 확장이 없다");
        // Naming a window's pixmap came with version 0.2.
        XcbReply<xcb_composite_query_version_reply_t> v(
            xcb_composite_query_version_reply(conn_, xcb_composite_query_version(conn_, 0, 4), nullptr));
        if (!v || (v->major_version == 0 && v->minor_version < 2))
            return Status::fail("X 서버의 Composite 확장이 낡았다");
        has_shm_ = shm_offered(conn_);

        // The client's ancestor just below the root: the window manager's frame, or the client.
        window_ = client;
        for (;;) {
            XcbReply<xcb_generic_error_t> err;
            xcb_generic_error_t* e = nullptr;
            XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn_, xcb_query_tree(conn_, window_), &e));
            err.reset(e);
            if (!tree)
                return Status::fail(x_error("창을 찾지 못했다", err.get()));
            if (tree->parent == root || tree->parent == XCB_NONE)
                break;
            window_ = tree->parent;
        }
        // Told of its moves, resizes, maps and end without a round trip per frame.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, window_, XCB_CW_EVENT_MASK, &mask);
        if (XcbReply<xcb_generic_error_t> err(xcb_request_check(
                conn_, xcb_composite_redirect_window_checked(conn_, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC)));
            err)
            return Status::fail(x_error("창을 따로 그리게 하지 못했다", err.get()));

        xcb_generic_error_t* e = nullptr;
        const auto attrs_cookie = xcb_get_window_attributes(conn_, window_);
        const auto geo_cookie = xcb_get_geometry(conn_, window_);
        XcbReply<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(conn_, attrs_cookie, &e));
        std::free(std::exchange(e, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(conn_, geo_cookie, &e));
        std::free(e);
        if (!attrs || !geo)
            return Status::fail("창이 사라졌다");
        if (geo->depth != 24 && geo->depth != 32)
            return Status::fail("창의 색 깊이 " + std::to_string(geo->depth) + " 는 읽을 수 없다");
        width_ = geo->width;
        height_ = geo->height;
        border_ = geo->border_width;
        mapped_ = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        renamed_ = true;
        damage_.start(conn_, window_);
        return {};
    }

    bool reports_changes() const override { return damage_.active(); }

    void changed_rows(int width, int height, RowSpans& rows) override
    {
        take_events();
        const double now = mono_now();
        if (!damage_.active() || !kept_valid_ || renamed_ || kept_w_ != width || kept_h_ != height ||
            kept_from_ != std::pair{width_, height_}) {
            // Everything is copied anew: what was reported so far is spent.
            damage_.forget();
            damaged_ = false;
            guard_at_ = now;
            rows.add(0, height);
            return;
        }
        // In the window's own coordinates, which are the frame's.
        if (damaged_) {
            damaged_ = false;
            if (!damage_.take_rows(Rect{0, 0, width, height}, rows)) {
                rows.add(0, height);
                return;
            }
        }
        if (now - guard_at_ >= kChangeGuardSeconds) {
            guard_at_ = now;
            rows.add(0, height);
        }
    }

    StatusOr<std::uint8_t*> grab_rows(int width, int height, RowSpans& rows) override
    {
        Status status;
        if (!readable(status))
            return status;
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4, stride = static_cast<std::size_t>(width) * 4;
        const bool shm = has_shm_ && shm_attach(conn_, kept_, bytes);
        if (!shm) {
            has_shm_ = false;
            heap_kept_.resize(bytes);
        }
        std::uint8_t* frame = shm ? kept_.addr : heap_kept_.data();
        const bool whole = frame != kept_at_ || !kept_valid_ || kept_w_ != width || kept_h_ != height ||
                           kept_from_ != std::pair{width_, height_};
        kept_at_ = frame;
        kept_w_ = width;
        kept_h_ = height;
        kept_from_ = {width_, height_};
        kept_valid_ = false;
        // A window narrower than the frame has rows of another length: copied whole.
        if (whole || !shm || width_ < width) {
            rows.set_all(height);
            if (!copy_into(frame, width, height, std::min(width, width_), std::min(height, height_), status))
                return status;
            kept_valid_ = true;
            return frame;
        }
        // The server writes straight into the frame's rows; one round trip for all spans. Rows
        // below a shorter window stay black from the whole copy.
        cookies_.clear();
        for (const auto& [first, end] : rows.spans()) {
            const int last = std::min(end, height_);
            if (first < last)
                cookies_.push_back(xcb_shm_get_image(conn_, pixmap_, static_cast<std::int16_t>(border_),
                                                     static_cast<std::int16_t>(border_ + first),
                                                     static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(last - first),
                                                     ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, kept_.seg,
                                                     static_cast<std::uint32_t>(first * stride)));
        }
        bool ok = true;
        for (const auto& cookie : cookies_) {
            xcb_generic_error_t* e = nullptr;
            XcbReply<xcb_shm_get_image_reply_t> img(xcb_shm_get_image_reply(conn_, cookie, &e));
            XcbReply<xcb_generic_error_t> err(e);
            ok = ok && img;
        }
        if (!ok) {
            renamed_ = true;  // the pixmap went with news still on its way
            status = Status::fail("창을 읽지 못했다");
            return status;
        }
        kept_valid_ = true;
        return frame;
    }

    const char* route() const override { return "composite"; }

    StatusOr<std::uint8_t*> grab_in_place(int width, int height) override
    {
        Status status;
        if (!readable(status))
            return status;
        const int next = turn_ ^ 1;
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        // The pixmap holds the window's border around its inside.
        const int w = std::min(width, width_), h = std::min(height, height_);
        std::uint8_t* out = nullptr;
        if (has_shm_ && shm_attach(conn_, frames_[next], bytes)) {
            out = frames_[next].addr;
            // A window as large as the frame is written by the server straight into it.
            if (w == width && h == height) {
                if (!shm_get(frames_[next], w, h, status))
                    return status;
                turn_ = next;
                return out;
            }
        } else {
            has_shm_ = false;
            heap_[next].resize(bytes);
            out = heap_[next].data();
        }
        if (!copy_into(out, width, height, w, h, status))
            return status;
        turn_ = next;
        return out;
    }

private:
    // Whether the window is shown and its pixmap named, after the server's news; a pixmap named
    // anew holds nothing of the kept frame.
    bool readable(Status& status)
    {
        take_events();
        if (gone_ || !mapped_) {
            status = Status::fail("창이 보이지 않는다(최소화 또는 닫힘)");
            return false;
        }
        if (renamed_) {
            if (!name_pixmap(status))
                return false;
            kept_valid_ = false;
        }
        return true;
    }

    void take_events()
    {
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
            switch (ev->response_type & 0x7F) {
            case XCB_CONFIGURE_NOTIFY: {
                const auto* c = reinterpret_cast<const xcb_configure_notify_event_t*>(ev);
                if (c->window == window_ && (c->width != width_ || c->height != height_ || c->border_width != border_)) {
                    width_ = c->width;
                    height_ = c->height;
                    border_ = c->border_width;
                    renamed_ = true;  // the server made the window a new pixmap
                }
                break;
            }
            case XCB_MAP_NOTIFY:
                if (reinterpret_cast<const xcb_map_notify_event_t*>(ev)->window == window_) {
                    mapped_ = true;
                    renamed_ = true;
                }
                break;
            case XCB_UNMAP_NOTIFY:
                if (reinterpret_cast<const xcb_unmap_notify_event_t*>(ev)->window == window_)
                    mapped_ = false;
                break;
            case XCB_DESTROY_NOTIFY:
                if (reinterpret_cast<const xcb_destroy_notify_event_t*>(ev)->window == window_)
                    gone_ = true;
                break;
            default:
                if (damage_.is_report(ev))
                    damaged_ = true;
                break;
            }
            std::free(ev);
        }
    }

    bool name_pixmap(Status& status)
    {
        if (pixmap_)
            xcb_free_pixmap(conn_, pixmap_);
        pixmap_ = xcb_generate_id(conn_);
        if (XcbReply<xcb_generic_error_t> err(
                xcb_request_check(conn_, xcb_composite_name_window_pixmap_checked(conn_, window_, pixmap_)));
            err) {
            // Not viewable (an unmap on its way): tried again at the next grab.
            pixmap_ = 0;
            status = Status::fail("창이 보이지 않는다(최소화 또는 닫힘)");
            return false;
        }
        renamed_ = false;
        return true;
    }

    bool shm_get(const ShmBuffer& b, int w, int h, Status& status)
    {
        xcb_generic_error_t* e = nullptr;
        XcbReply<xcb_shm_get_image_reply_t> img(xcb_shm_get_image_reply(
            conn_,
            xcb_shm_get_image(conn_, pixmap_, static_cast<std::int16_t>(border_), static_cast<std::int16_t>(border_),
                              static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              b.seg, 0),
            &e));
        XcbReply<xcb_generic_error_t> err(e);
        if (img)
            return true;
        // The pixmap went with a resize or unmap whose news is still on its way.
        renamed_ = true;
        status = Status::fail(x_error("창을 읽지 못했다", err.get()));
        return false;
    }

    // The window's w × h top-left part into a frame of width × height, black beyond it.
    bool copy_into(std::uint8_t* out, int width, int height, int w, int h, Status& status)
    {
        const std::uint8_t* src = nullptr;
        XcbReply<xcb_get_image_reply_t> img;
        const std::size_t part = static_cast<std::size_t>(w) * h * 4;
        if (has_shm_ && shm_attach(conn_, scratch_, part)) {
            if (!shm_get(scratch_, w, h, status))
                return false;
            src = scratch_.addr;
        } else {
            has_shm_ = false;
            xcb_generic_error_t* e = nullptr;
            img.reset(xcb_get_image_reply(
                conn_,
                xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, static_cast<std::int16_t>(border_),
                              static_cast<std::int16_t>(border_), static_cast<std::uint16_t>(w),
                              static_cast<std::uint16_t>(h), ~0u),
                &e));
            XcbReply<xcb_generic_error_t> err(e);
            if (!img || static_cast<std::size_t>(xcb_get_image_data_length(img.get())) < part) {
                renamed_ = true;
                status = Status::fail(x_error("창을 읽지 못했다", err.get()));
                return false;
            }
            src = xcb_get_image_data(img.get());
        }
        const std::size_t stride = static_cast<std::size_t>(width) * 4, row = static_cast<std::size_t>(w) * 4;
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<std::uint32_t*>(out + y * stride);
            if (y < h) {
                std::memcpy(line, src + y * row, row);
                std::fill(line + w, line + width, kBlack);
            } else {
                std::fill(line, line + width, kBlack);
            }
        }
        return true;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t window_ = 0;  // the redirected top-level
    xcb_pixmap_t pixmap_ = 0;
    int width_ = 0;
    int height_ = 0;
    int border_ = 0;
    bool mapped_ = false;
    bool gone_ = false;
    bool renamed_ = true;  // the pixmap is to be named (again)
    bool has_shm_ = false;
    ShmBuffer frames_[2];
    std::vector<std::uint8_t> heap_[2];
    ShmBuffer scratch_;
    int turn_ = 0;

    // Copies of what changed: one frame kept between grabs, of kept_w_ × kept_h_, made from a
    // window of `kept_from_`.
    DamageWatch damage_;
    bool damaged_ = false;
    ShmBuffer kept_;
    std::vector<std::uint8_t> heap_kept_;
    const std::uint8_t* kept_at_ = nullptr;
    int kept_w_ = 0;
    int kept_h_ = 0;
    std::pair<int, int> kept_from_{0, 0};
    bool kept_valid_ = false;
    std::vector<xcb_shm_get_image_cookie_t> cookies_;  // kept for its storage
    double guard_at_ = 0.0;
};

}  // namespace

StatusOr<std::unique_ptr<WindowCapture>> WindowCapture::open(std::uint64_t window)
{
    if (window == 0 || window > 0xFFFFFFFFu)
        return Status::fail("창이 없다");
    auto cap = std::make_unique<CompositeCapture>();
    if (Status s = cap->connect(static_cast<xcb_window_t>(window)); !s)
        return s;
    return cap;
}

}  // namespace orvane
