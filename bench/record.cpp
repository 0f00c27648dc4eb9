// orvane-bench record: one recording through the engine, as the program plans it, with what it
// measured printed as JSON.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef ORVANE_BENCH_XCB
#include <xcb/xcb.h>
#endif

#include "orvane/audio.h"
#include "orvane/clock.h"
#include "orvane/portal.h"
#include "orvane/session.h"
#include "orvane/videowriter.h"
#include "orvane/worker.h"
#ifdef ORVANE_BENCH_INK
#include "orvane/inklayer.h"
#endif
#include "bench.h"
#include "inkscript.h"
#include "options.h"
#include "usage.h"

using namespace orvane;

namespace bench {

namespace {

struct Beeps {
    static constexpr double kLength = kFlashLength;
    std::mutex mutex;
    std::vector<double> starts;
    std::vector<double> copy()
    {
        std::lock_guard lock(mutex);
        return starts;
    }
};

Beeps& beeps()
{
    static Beeps b;
    return b;
}

// "--mic beep": silence, and a 1 kHz tone while a flash shows. Its samples are stamped with the
// time they stand for and handed over a tenth of a second later, as a device with that latency
// would, so a flash is always known before the samples of its moment are made.
class BeepRecorder : public FakeRecorder {
public:
    BeepRecorder(std::optional<Device> device, std::string path) : FakeRecorder(std::move(device), std::move(path))
    {
        block_frames_ = 480;
        latency_ = 0.1;
    }
    ~BeepRecorder() override
    {
        stop();
        join(-1);
    }

protected:
    void make_block(float* block, std::size_t frames, int channels, long long, double at) override
    {
        const std::vector<double> starts = beeps().copy();
        for (std::size_t f = 0; f < frames; ++f) {
            const double t = at + static_cast<double>(f) / samplerate_;
            const bool on = std::any_of(starts.begin(), starts.end(), [t](double s) { return t >= s && t < s + Beeps::kLength; });
            const auto v = on ? static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 1000.0 * t)) : 0.0f;
            std::fill_n(block + f * static_cast<std::size_t>(channels), channels, v);
        }
    }
};

#ifdef ORVANE_BENCH_XCB
// A white window over the recorded rectangle, shown at the --flash times.
class FlashWindow {
public:
    explicit FlashWindow(const Rect& r)
    {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        win_ = xcb_generate_id(c_);
        const std::uint32_t values[] = {screen->white_pixel, 1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, screen->root, static_cast<std::int16_t>(r.left),
                          static_cast<std::int16_t>(r.top), static_cast<std::uint16_t>(r.width),
                          static_cast<std::uint16_t>(r.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        ok_ = sync();
    }
    ~FlashWindow()
    {
        if (ok_)
            xcb_destroy_window(c_, win_);
        xcb_disconnect(c_);
    }
    bool ok() const { return ok_; }
    // Returns once the server has shown or hidden it.
    void show(bool on)
    {
        if (!ok_)
            return;
        if (on)
            xcb_map_window(c_, win_);
        else
            xcb_unmap_window(c_, win_);
        sync();
    }

private:
    bool sync()
    {
        xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        std::free(r);
        return r != nullptr;
    }
    xcb_connection_t* c_ = nullptr;
    xcb_window_t win_ = 0;
    bool ok_ = false;
};
#else
class FlashWindow {
public:
    explicit FlashWindow(const Rect&) {}
    bool ok() const { return false; }
    void show(bool) {}
};
#endif

double self_cpu()
{
    return self_usage().cpu_s;
}

double children_cpu()
{
    return children_usage().cpu_s;
}

}  // namespace

int bench_record(int argc, char** argv)
{
    Options o = parse_record(argc, argv);
    const std::optional<nlohmann::ordered_json> out = run_record(o);
    if (!out)
        return 2;
    std::cout << out->dump() << std::endl;
    return 0;
}

std::optional<nlohmann::ordered_json> run_record(Options& o, const Watch* watch)
{
    Made made = make_bench_plan(o);
    Plan& p = made.plan;
    const ResolvedEncoder& enc = made.encoder;
#ifdef ORVANE_BENCH_INK
    if (p.ink_state)
        p.ink_compositor = ink_layer_maker();
#endif
    if ((p.mic && p.mic->index == kFakeDevice) || (p.system && p.system->index == kFakeDevice)) {
        p.recorder_factory = [](std::optional<Device> dev, std::string path) -> std::unique_ptr<Recorder> {
            if (dev && dev->index == kFakeDevice && dev->name == "beep")
                return std::make_unique<BeepRecorder>(dev, path);
            if (dev && dev->index == kFakeDevice)
                return std::make_unique<FakeRecorder>(dev, path);
            return std::make_unique<AudioRecorder>(dev, path);
        };
    }

    std::optional<FlashWindow> flash;
    if (o.flash) {
        flash.emplace(*p.rect);
        if (!flash->ok()) {
            std::fprintf(stderr, "orvane-bench: --flash: cannot open a window on the X server\n");
            return std::nullopt;
        }
    }
    const double wall0 = mono_now();
    Session session(std::move(p));
    long long dup_first_second = -1;
    std::mutex m;
    std::condition_variable cv;
    std::optional<Result> result;
    session.on_done = [&](const Result& r) {
        std::lock_guard lock(m);
        result = r;
        cv.notify_all();
    };
    nlohmann::ordered_json out;
    double finalize_cpu = 0.0;
    double recording_cpu = 0.0;
    // Warmed up first, as behind a countdown: second 0 finds source and encoder ready, and
    // --seconds is the video's length.
    const Status prepared = session.prepare();
    if (VideoWriter* v = prepared ? session.video() : nullptr)
        while (!v->ready() && !v->ended())
            sleep_seconds(0.002);
    if (!prepared) {
        out["ok"] = false;
        out["path"] = "";
        out["seconds"] = 0.0;
        out["message"] = prepared.error();
        out["markers"] = 0;
        out["extras"] = nlohmann::json::array();
    } else {
        session.begin();
        const double t0 = mono_now();
        const double cpu_at_begin = self_cpu();
        // The watcher looks on from its own thread until the recording stops.
        std::mutex watch_mutex;
        std::condition_variable watch_cv;
        bool watch_stop = false;
        Worker watcher;
        if (watch)
            watcher.start("watch", [&] {
                for (int n = 1;; ++n) {
                    std::unique_lock lock(watch_mutex);
                    if (watch_cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::duration<double>(t0 + n * watch->period - mono_now()),
                                            [&] { return watch_stop; }))
                        return;
                    lock.unlock();
                    watch->each(session, n);
                }
            });
        // Paused time as it passed, for the length the file should have.
        double paused_s = 0.0;
        double paused_at = -1.0;
        // Repeats in the first second come from start-up; later ones mean the pipeline fell behind.
        bool sampled = false;
        auto sample = [&] {
            if (!sampled && session.video() && mono_now() >= t0 + 1.0) {
                dup_first_second = session.video()->frames_dup();
                sampled = true;
            }
        };
        auto sleep_until = [&](double when) {
            if (!sampled && when > t0 + 1.0) {
                sleep_seconds(t0 + 1.0 - mono_now());
                sample();
            }
            sleep_seconds(when - mono_now());
        };
        // The script's strokes go into the drawing as the overlay would put them there.
        std::optional<InkReplay> ink;
        if (session.plan().ink_state)
            ink.emplace(*session.plan().ink_state, o.ink);
        auto replay_ink = [&](const Event& e) {
            if (!ink)
                return;
            const double t = session.media_start() + e.at;
            if (e.kind == Event::InkPoint)
                ink->point(e.stroke, e.point, t);
            else
                ink->end(e.stroke, t);
        };
        for (const auto& e : o.events) {
            if (e.at >= o.seconds)
                break;
            sleep_until(t0 + e.at);
            if (e.kind == Event::Marker) {
                session.add_marker(e.note);
            } else if (e.kind == Event::Pause) {
                session.pause();
                if (paused_at < 0)
                    paused_at = mono_now();
            } else if (e.kind == Event::Resume) {
                session.resume();
                if (paused_at >= 0)
                    paused_s += mono_now() - paused_at;
                paused_at = -1.0;
            } else if (e.kind == Event::FlashOn || e.kind == Event::FlashOff) {
                flash->show(e.kind == Event::FlashOn);
                if (e.kind == Event::FlashOn) {
                    std::lock_guard lock(beeps().mutex);
                    beeps().starts.push_back(mono_now());
                }
            } else {
                replay_ink(e);
            }
        }
        sleep_until(t0 + o.seconds);
        sample();
        // Ended before the stop: a tick at the stop itself would watch a recording that is gone.
        {
            std::lock_guard lock(watch_mutex);
            watch_stop = true;
        }
        watch_cv.notify_all();
        watcher.join(-1);
        recording_cpu = self_cpu() - cpu_at_begin;
        session.stop();
        const double stopped = mono_now();
        if (paused_at >= 0)
            paused_s += stopped - paused_at;
        // The finalize step (merging, naming) on its own: from the moment the encoder has ended.
        if (VideoWriter* v = session.video())
            while (!v->ended())
                sleep_seconds(0.001);
        const double before_finalize = self_cpu() + children_cpu();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return result.has_value(); });
        lock.unlock();
        session.wait_finished(-1);
        finalize_cpu = self_cpu() + children_cpu() - before_finalize;
        out["ok"] = result->ok;
        out["path"] = result->path;
        out["seconds"] = result->seconds;
        out["message"] = result->message;
        out["markers"] = result->markers;
        out["extras"] = result->extras;
        // The wall clock from second 0 to the stop, less the paused time: what the file should last.
        out["wall_recorded_s"] = stopped - t0 - paused_s;
    }
    VideoWriter* v = session.video();
    out["frames_sent"] = v ? v->frames_sent() : 0;
    out["frames_dup"] = v ? v->frames_dup() : 0;
    out["frames_unchanged"] = v ? v->frames_unchanged() : 0;
    // Ticks of the recording's time that have no frame in the video.
    const long long due = v && result ? std::max(1LL, static_cast<long long>(std::ceil(result->seconds * v->fps() - 1e-6))) : 0;
    out["ticks_lost"] = v ? std::max(0LL, due - v->frames_sent()) : 0;
    out["frames_dup_after_1s"] = v && dup_first_second >= 0 ? v->frames_dup() - dup_first_second : 0;
    out["start_s"] = v && v->started_at() ? *v->started_at() - wall0 : 0.0;
    out["encoder"] = enc.encoder;
    if (v) {
        out["pipe_format"] = v->pipe_format();
        out["damage"] = v->changed_rows();
        // Rows copied and converted again, per frame made (a frame sent again makes none).
        out["rows_per_frame"] = v->frames_sent() > 0 ? static_cast<double>(v->rows_copied()) / static_cast<double>(v->frames_sent()) : 0.0;
    }
    out["encoder_note"] = enc.note;
    out["wall_s"] = mono_now() - wall0;
    out["cpu_s"] = self_cpu();
    const long long frames = v ? v->frames_sent() : 0;
    out["cpu_ms_per_frame"] = frames > 0 ? self_cpu() * 1000.0 / static_cast<double>(frames) : 0.0;
    // From second 0 to the stop: the frames' own cost, without start-up and finalize.
    out["recording_cpu_s"] = recording_cpu;
    out["recording_ms_per_frame"] = frames > 0 ? recording_cpu * 1000.0 / static_cast<double>(frames) : 0.0;
    // The screen's route: the desktop portal on Wayland sessions, else the system's own copy; a
    // window's own picture where the source read it.
    const std::string route = v ? v->capture_route() : std::string();
    out["capture"] = !route.empty() ? route
                     : o.source == "screen" || o.source == "mouse" || o.source == "window"
                         ? (wayland_session() ? "portal" : "screen")
                         : o.source;
    out["child_cpu_s"] = children_cpu();
    // Part of the two above: after the encoder ended.
    out["finalize_cpu_s"] = finalize_cpu;
    out["max_rss_kb"] = self_usage().max_rss_kb;
    out["child_max_rss_kb"] = children_usage().max_rss_kb;
    return out;
}

}  // namespace bench
