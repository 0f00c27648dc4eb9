// The screen on Wayland desktops: the monitors from the compositor's outputs, the pictures from
// the portal's PipeWire stream of one of them.

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <fcntl.h>
#include <unistd.h>
#include <wayland-client.h>

#include "xdg-output-client.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "orvane/portal.h"
#include "orvane/screencap_impl.h"

namespace orvane {

namespace {

// The compositor's outputs, at their places in its layout (xdg-output: wl_output's own position
// is 0,0 on wlroots), in pixels of their current modes.
class OutputList {
public:
    // Connects, asks and disconnects within the call, so the list is a snapshot. The first
    // roundtrip announces the globals, the second brings the events of the proxies made since. One
    // call per object: outputs_ and manager_ are not reset at the end. Without a compositor the
    // answer is empty, which makes open_portal_capture fail.
    MonitorList read()
    {
        wl_display* display = wl_display_connect(nullptr);
        if (!display)
            return {};
        // Reserved for the full cap up front: each listener is given the address of its Output,
        // and a reallocation while more globals arrive would leave it pointing at freed memory.
        outputs_.reserve(kMaxOutputs);
        wl_registry* registry = wl_display_get_registry(display);
        static const wl_registry_listener registry_listener = {on_global, on_global_remove};
        wl_registry_add_listener(registry, &registry_listener, this);
        wl_display_roundtrip(display);  // the globals
        // Waits for the end of the first roundtrip because the manager may be announced after the
        // outputs. Without a manager, xdg stays null and on_geometry supplies the place.
        if (manager_)
            for (Output& o : outputs_) {
                o.xdg = zxdg_output_manager_v1_get_xdg_output(manager_, o.proxy);
                static const zxdg_output_v1_listener xdg_listener = {on_logical_position, on_logical_size, on_xdg_done,
                                                                     on_xdg_name, on_xdg_description};
                zxdg_output_v1_add_listener(o.xdg, &xdg_listener, &o);
            }
        wl_display_roundtrip(display);  // each output's mode and place
        std::vector<Rect> list;
        for (Output& o : outputs_) {
            // An output that reported no current mode still has size 0 and stays out of the list.
            if (o.width > 0 && o.height > 0)
                list.push_back(Rect{o.x, o.y, o.width, o.height});
            if (o.xdg)
                zxdg_output_v1_destroy(o.xdg);
            wl_output_destroy(o.proxy);
        }
        if (manager_)
            zxdg_output_manager_v1_destroy(manager_);
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return monitor_list(list);
    }

private:
    static constexpr std::size_t kMaxOutputs = 16;  // listeners keep pointers into the list

    struct Output {
        wl_output* proxy = nullptr;
        zxdg_output_v1* xdg = nullptr;
        int x = 0, y = 0, width = 0, height = 0;
    };

    static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                          std::uint32_t version)
    {
        auto* self = static_cast<OutputList*>(data);
        if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0) {
            self->manager_ = static_cast<zxdg_output_manager_v1*>(
                wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
            return;
        }
        if (std::strcmp(interface, wl_output_interface.name) != 0 || self->outputs_.size() >= kMaxOutputs)
            return;
        Output& o = self->outputs_.emplace_back();
        o.proxy = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
        // The null slots are the name and description events, which wl_output sends from version 4
        // on; binding at most version 2 keeps them from being called.
        static const wl_output_listener output_listener = {on_geometry, on_mode, on_done, on_scale, nullptr, nullptr};
        wl_output_add_listener(o.proxy, &output_listener, &o);
    }
    static void on_global_remove(void*, wl_registry*, std::uint32_t) {}
    static void on_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
                            std::int32_t, const char*, const char*, std::int32_t)
    {
        auto* o = static_cast<Output*>(data);
        // With an xdg output, on_logical_position sets the place, and this event must not
        // overwrite it.
        if (!o->xdg) {
            o->x = x;
            o->y = y;
        }
    }
    static void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                        std::int32_t)
    {
        // An output may announce several modes; only the current one gives its size.
        if (!(flags & WL_OUTPUT_MODE_CURRENT))
            return;
        auto* o = static_cast<Output*>(data);
        o->width = width;
        o->height = height;
    }
    static void on_done(void*, wl_output*) {}
    static void on_scale(void*, wl_output*, std::int32_t) {}
    static void on_logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y)
    {
        auto* o = static_cast<Output*>(data);
        o->x = x;
        o->y = y;
    }
    static void on_logical_size(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
    static void on_xdg_done(void*, zxdg_output_v1*) {}
    static void on_xdg_name(void*, zxdg_output_v1*, const char*) {}
    static void on_xdg_description(void*, zxdg_output_v1*, const char*) {}

    std::vector<Output> outputs_;
    zxdg_output_manager_v1* manager_ = nullptr;
};

// Reads one PipeWire video stream on PipeWire's own thread and keeps its latest picture.
class StreamReader {
public:
    ~StreamReader() { close(); }

    // Once the thread runs, PipeWire objects may be touched only under the loop lock, hence the
    // lock around connect. A failure leaves what was made so far in the members for close to
    // release. Success means only that connecting has begun: pictures and later errors arrive
    // through the callbacks.
    Status open(int portal_fd, std::uint32_t node, int fps)
    {
        static std::once_flag init;
        std::call_once(init, [] { pw_init(nullptr, nullptr); });
        loop_ = pw_thread_loop_new("orvane-cast", nullptr);
        if (!loop_)
            return Status::fail("PipeWire 를 시작하지 못했다");
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_)
            return Status::fail("PipeWire 를 시작하지 못했다");
        if (pw_thread_loop_start(loop_) < 0)
            return Status::fail("PipeWire 를 시작하지 못했다");
        pw_thread_loop_lock(loop_);
        Status s = connect(portal_fd, node, fps);
        pw_thread_loop_unlock(loop_);
        return s;
    }

    // Stops the thread first, so that no callback runs during the teardown, then destroys in the
    // reverse order of creation. Call it without the loop lock, since stopping waits for the
    // thread. The null checks cover an open that failed halfway, and the resets make a second call
    // do nothing.
    void close()
    {
        if (loop_)
            pw_thread_loop_stop(loop_);
        if (stream_)
            pw_stream_destroy(stream_);
        if (core_)
            pw_core_disconnect(core_);
        if (context_)
            pw_context_destroy(context_);
        if (loop_)
            pw_thread_loop_destroy(loop_);
        stream_ = nullptr;
        core_ = nullptr;
        context_ = nullptr;
        loop_ = nullptr;
    }

    bool wait_first(double timeout_seconds)
    {
        // A broken stream ends the wait early too. The second test of sequence_ tells the two
        // apart: a failure before any picture gives false, while a picture gives true even if the
        // stream has broken since.
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                                 [this] { return sequence_ > 0 || !failure_.ok(); }) &&
               sequence_ > 0;
    }

    std::uint64_t sequence() const
    {
        std::lock_guard lock(mutex_);
        return sequence_;
    }

    Status failure() const
    {
        std::lock_guard lock(mutex_);
        return failure_;
    }

    // Copies `rect` of the stream's picture into `dst` (rect.width × 4 bytes a row), black where
    // the picture has no pixels or none has come yet. Answers the picture's sequence number.
    std::uint64_t copy(const Rect& rect, std::uint8_t* dst) const
    {
        // Held for the whole copy, so that take cannot resize or overwrite latest_ midway.
        std::lock_guard lock(mutex_);
        const std::size_t stride = static_cast<std::size_t>(rect.width) * 4;
        // Clips to the picture. For 100 × 50 pixels at -10,0 of a 1920 × 1080 picture, l is 0 and
        // r is 90: each 400-byte row of `dst` gets 360 bytes from byte 40 on, and its first 10
        // pixels stay black.
        const int l = std::max(rect.left, 0), t = std::max(rect.top, 0);
        const int r = std::min(rect.left + rect.width, width_), b = std::min(rect.top + rect.height, height_);
        if (sequence_ == 0 || l >= r || t >= b) {
            fill_black(dst, stride * rect.height);
            return sequence_;
        }
        // A rectangle wholly inside the picture has each byte overwritten below, so only a clipped
        // one needs the fill.
        const bool whole = l == rect.left && t == rect.top && r == rect.left + rect.width && b == rect.top + rect.height;
        if (!whole)
            fill_black(dst, stride * rect.height);
        const std::size_t row = static_cast<std::size_t>(r - l) * 4;
        for (int y = t; y < b; ++y)
            std::memcpy(dst + static_cast<std::size_t>(y - rect.top) * stride + static_cast<std::size_t>(l - rect.left) * 4,
                        latest_.data() + (static_cast<std::size_t>(y) * width_ + l) * 4, row);
        return sequence_;
    }

private:
    static void fill_black(std::uint8_t* dst, std::size_t bytes)
    {
        for (std::size_t i = 0; i < bytes; i += 4) {
            dst[i] = dst[i + 1] = dst[i + 2] = 0;
            dst[i + 3] = 255;
        }
    }

    Status connect(int portal_fd, std::uint32_t node, int fps)
    {
        // PipeWire closes the descriptor it is given; the cast keeps its own.
        const int fd = fcntl(portal_fd, F_DUPFD_CLOEXEC, 3);
        if (fd < 0)
            return Status::fail("화면 공유 스트림을 열지 못했다");
        core_ = pw_context_connect_fd(context_, fd, nullptr, 0);
        if (!core_)
            return Status::fail("화면 공유 스트림에 연결하지 못했다");
        stream_ = pw_stream_new(core_, "orvane",
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                  PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!stream_)
            return Status::fail("화면 공유 스트림을 만들지 못했다");
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = on_state_changed;
            e.param_changed = on_param_changed;
            e.process = on_process;
            return e;
        }();
        pw_stream_add_listener(stream_, &listener_, &events, this);

        // Only formats of 4 bytes a pixel in BGR order are offered, which is why take can copy
        // rows without converting them.
        std::uint8_t buffer[1024];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, buffer, sizeof buffer);
        spa_rectangle size_default{1920, 1080}, size_min{1, 1}, size_max{16384, 16384};
        // A framerate of 0/1 means a variable rate in PipeWire, so the limit goes into
        // maxFramerate: with fps 30, anything from 0/1 to 30/1, preferably 30/1.
        spa_fraction rate{0, 1}, max_default{static_cast<std::uint32_t>(fps), 1}, max_min{0, 1},
            max_max{static_cast<std::uint32_t>(fps), 1};
        // The portal's compositor sends at most the rate asked for here.
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate), SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&max_default, &max_min, &max_max)))};
        // MAP_BUFFERS has PipeWire map the memory, so on_process finds a plain pointer in d.data.
        // Without the RT_PROCESS flag, on_process runs on the loop thread, where waiting for
        // mutex_ and copying a picture do not hold up realtime work.
        const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
        if (pw_stream_connect(stream_, PW_DIRECTION_INPUT, node, flags, params, 1) < 0)
            return Status::fail("화면 공유 스트림에 연결하지 못했다");
        return {};
    }

    static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* self = static_cast<StreamReader*>(data);
        if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED)
            return;
        // Nothing clears failure_ again, so from here on each grab fails with this message. The
        // notification ends a wait_first that is still waiting.
        std::lock_guard lock(self->mutex_);
        self->failure_ = Status::fail(std::string("화면 공유 스트림이 끊겼다") + (error ? std::string(": ") + error : ""));
        self->arrived_.notify_all();
    }

    static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param)
    {
        auto* self = static_cast<StreamReader*>(data);
        if (!param || id != SPA_PARAM_Format)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        {
            // Kept apart from width_ and height_, which must go on describing latest_ until take
            // stores a picture of the new size.
            std::lock_guard lock(self->mutex_);
            self->format_width_ = static_cast<int>(info.size.width);
            self->format_height_ = static_cast<int>(info.size.height);
        }
        std::uint8_t buffer[512];
        spa_pod_builder b{};
        spa_pod_builder_init(&b, buffer, sizeof buffer);
        // Asks for 4 buffers, accepting 2 to 8, in ordinary or memfd memory only. DMA-BUF is left
        // out because take reads the pixels with the CPU.
        const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
        pw_stream_update_params(self->stream_, params, 1);
    }

    // Each dequeued buffer is queued again, used or not, or the stream would run out of them. That
    // can happen at once because take copies the pixels. An empty or corrupted chunk is skipped:
    // the last good picture stays and sequence_ does not move.
    static void on_process(void* data)
    {
        auto* self = static_cast<StreamReader*>(data);
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
        if (!buffer)
            return;
        const spa_data& d = buffer->buffer->datas[0];
        if (d.data && d.chunk && d.chunk->size > 0 && !(d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
            self->take(d);
        pw_stream_queue_buffer(self->stream_, buffer);
    }

    void take(const spa_data& d)
    {
        std::lock_guard lock(mutex_);
        const int w = format_width_, h = format_height_;
        const std::size_t row = static_cast<std::size_t>(w) * 4;
        // Rows may be padded: 1366 pixels take 5464 bytes, while the stride may be 5504. A stride
        // of 0 or less is read as no padding. The copy below drops the padding, so latest_ can be
        // indexed by width_ alone.
        const std::size_t stride = d.chunk->stride > 0 ? static_cast<std::size_t>(d.chunk->stride) : row;
        const std::size_t offset = d.chunk->offset;
        // The size is 0 until a format has come. The last row needs only `row` bytes, not a full
        // stride: 768 rows of the example above end at offset + 5504 × 767 + 5464.
        if (w <= 0 || h <= 0 || stride < row || offset + stride * (h - 1) + row > d.maxsize)
            return;
        width_ = w;
        height_ = h;
        latest_.resize(row * h);
        const auto* src = static_cast<const std::uint8_t*>(d.data) + offset;
        for (int y = 0; y < h; ++y)
            std::memcpy(latest_.data() + y * row, src + y * stride, row);
        // Counts pictures, not changes: one that equals its predecessor also makes
        // PortalCapture::unchanged answer false.
        ++sequence_;
        arrived_.notify_all();
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    int format_width_ = 0, format_height_ = 0;
    int width_ = 0, height_ = 0;
    Frame latest_;
    std::uint64_t sequence_ = 0;
    Status failure_;
};

// Joins the monitor list, the portal's grant and the reader of its stream. The first successful
// prepare settles the stream for good, so whatever later rectangles cover outside it comes out
// black.
class PortalCapture final : public ScreenCapture {
public:
    // The outputs are read once, here; a monitor added later does not appear in the list.
    explicit PortalCapture(const CaptureWish& wish) : wish_(wish), monitors_(OutputList().read()) {}

    MonitorList monitors() override { return monitors_; }

    Status prepare(const Rect& rect) override
    {
        // Makes later calls do nothing, so that grab can call prepare each time.
        if (cast_)
            return {};
        // The monitor holding the rectangle's centre is the one asked for; its grant is kept.
        const int number = monitors_.size() > 1 ? monitor_of(rect, monitors_) : 0;
        // Index 0 is the bounding box of all monitors, so only a number above 0 names a single
        // one. Otherwise a rectangle of the asked size at 0,0 takes its place, for the token's key
        // as well as for stream_origin.
        const Rect monitor = number > 0 ? monitors_[static_cast<std::size_t>(number)] : Rect{0, 0, rect.width, rect.height};
        const std::string key = cast_key(monitor);
        CastAsk ask;
        ask.pointer = wish_.pointer;
        const auto tokens = cast_tokens();
        if (auto it = tokens.find(key); it != tokens.end())
            ask.restore_token = it->second;
        auto cast = PortalCast::start(ask, 300.0);
        if (!cast)
            return cast.status();
        cast_ = std::move(cast.value());
        // A restore token of the portal is good for one use, so the new one replaces the one just
        // spent.
        set_cast_token(key, cast_->restore_token());
        const CastStream& stream = cast_->streams().front();
        origin_ = stream_origin(stream, monitor);
        // At least 1, because connect casts the rate to an unsigned number.
        return reader_.open(cast_->pipewire_fd(), stream.node, std::max(1, wish_.fps));
    }

    bool wait_first(double timeout_seconds) override { return cast_ && reader_.wait_first(timeout_seconds); }

    // Also while no picture has come: the black frame stands until one does.
    bool unchanged() const override { return cast_ && grabbed_ && reader_.sequence() == *grabbed_; }

    bool pointer_by_system() const override { return true; }

    Status grab(const Rect& rect, std::uint8_t* dst) override
    {
        if (rect.width <= 0 || rect.height <= 0)
            return Status::fail("빈 영역은 찍을 수 없다");
        // Without an earlier prepare, the user is asked here, and the grab blocks for as long.
        if (Status s = prepare(rect); !s)
            return s;
        // Checked before copying, or a broken stream would go on passing off its last picture as
        // the present screen.
        if (Status failure = reader_.failure(); !failure)
            return failure;
        // Turns desktop into stream coordinates: with the origin at 1920,0, a rectangle at
        // 2000,100 is read from 80,100. The number kept is that of the very picture copied, so one
        // arriving right afterwards makes unchanged answer false.
        grabbed_ = reader_.copy(Rect{rect.left - origin_.x, rect.top - origin_.y, rect.width, rect.height}, dst);
        return {};
    }

    StatusOr<std::uint8_t*> grab_in_place(const Rect& rect) override
    {
        Status status;
        // The buffer not handed out last. turn_ moves only on success, so a failed grab leaves the
        // last good frame alone.
        const int next = turn_ ^ 1;
        frames_[next].resize(rect.frame_bytes());
        status = grab(rect, frames_[next].data());
        if (!status)
            return status;
        turn_ = next;
        return frames_[next].data();
    }

private:
    // Where the stream's top-left lies on the desktop: the monitor asked for, if the sizes agree,
    // else the only monitor of the stream's size. The position the portal may give is no help:
    // wlroots says 0,0 for every monitor.
    Point stream_origin(const CastStream& stream, const Rect& asked) const
    {
        auto fits = [&](const Rect& m) { return m.width == stream.width && m.height == stream.height; };
        if (fits(asked) || stream.width == 0)
            return {asked.left, asked.top};
        const Rect* only = nullptr;
        int count = 0;
        // Starts after the bounding box, which would otherwise count a lone monitor twice.
        for (std::size_t i = 1; i < monitors_.size(); ++i)
            if (fits(monitors_[i])) {
                only = &monitors_[i];
                ++count;
            }
        // With 1920 × 1080 at 0,0 asked for and 2560 × 1440 at 1920,0 beside it, a stream of 2560
        // × 1440 fits only the second, so the origin is 1920,0. If several or none fit, the
        // monitor asked for is assumed.
        return count == 1 ? Point{only->left, only->top} : Point{asked.left, asked.top};
    }

    CaptureWish wish_;
    MonitorList monitors_;
    // Declared before reader_ and so destroyed after it: the stream closes while the grant it came
    // from is still held.
    std::unique_ptr<PortalCast> cast_;
    StreamReader reader_;
    Point origin_;
    std::optional<std::uint64_t> grabbed_;  // the picture of the last grab
    Frame frames_[2];
    int turn_ = 0;
};

}  // namespace

StatusOr<std::unique_ptr<ScreenCapture>> open_portal_capture(const CaptureWish& wish)
{
    // Opening needs only the monitors; consent is asked for by the first prepare or grab.
    auto capture = std::make_unique<PortalCapture>(wish);
    if (capture->monitors().empty())
        return Status::fail("Wayland 데스크톱의 모니터를 알 수 없다");
    return capture;
}

}  // namespace orvane
