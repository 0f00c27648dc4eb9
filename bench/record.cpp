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

namespace {

// The scripted audio devices' recorders; real devices keep the engine's own.
void use_fake_recorders(Plan& p)
{
    if (!(p.mic && p.mic->index == kFakeDevice) && !(p.system && p.system->index == kFakeDevice))
        return;
    p.recorder_factory = [](std::optional<Device> dev, std::string path) -> std::unique_ptr<Recorder> {
        if (dev && dev->index == kFakeDevice && dev->name == "beep")
            return std::make_unique<BeepRecorder>(dev, path);
        if (dev && dev->index == kFakeDevice)
            return std::make_unique<FakeRecorder>(dev, path);
        return std::make_unique<AudioRecorder>(dev, path);
    };
}

// Looks on from its own thread every `period` seconds from second 0 until stopped.
class Watcher {
public:
    Watcher(const Watch* watch, Session& session, double t0) : watch_(watch)
    {
        if (!watch_)
            return;
        worker_.start("watch", [this, &session, t0] {
            for (int n = 1;; ++n) {
                std::unique_lock lock(mutex_);
                const auto at = std::chrono::steady_clock::now() +
                                std::chrono::duration<double>(t0 + n * watch_->period - mono_now());
                if (cv_.wait_until(lock, at, [&] { return stop_; }))
                    return;
                lock.unlock();
                watch_->each(session, n);
            }
        });
    }
    // Before the session stops: a look at the stop itself would watch a recording that is gone.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join(-1);
    }

private:
    const Watch* watch_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    Worker worker_;
};

// One scripted recording, in its steps: warm-up, second 0 to the stop with the script's events,
// the finish, and the figures of the report.
class RecordRun {
public:
    RecordRun(Options& o, Plan plan, std::optional<FlashWindow>& flash)
        : o_(o), flash_(flash), wall0_(mono_now()), session_(std::move(plan))
    {
        session_.on_done = [this](const Result& r) {
            std::lock_guard lock(m_);
            result_ = r;
            cv_.notify_all();
        };
    }

    // Warmed up first, as behind a countdown: second 0 finds source and encoder ready, and
    // --seconds is the video's length.
    Status prepare()
    {
        const Status prepared = session_.prepare();
        if (VideoWriter* v = prepared ? session_.video() : nullptr)
            while (!v->ready() && !v->ended())
                sleep_seconds(0.002);
        return prepared;
    }

    void record(const Watch* watch)
    {
        session_.begin();
        t0_ = mono_now();
        const double cpu_at_begin = self_cpu();
        Watcher watcher(watch, session_, t0_);
        if (session_.plan().ink_state)
            ink_.emplace(*session_.plan().ink_state, o_.ink);
        for (const auto& e : o_.events) {
            if (e.at >= o_.seconds)
                break;
            sleep_until(t0_ + e.at);
            play(e);
        }
        sleep_until(t0_ + o_.seconds);
        sample();
        watcher.stop();
        recording_cpu_ = self_cpu() - cpu_at_begin;
        session_.stop();
        stopped_ = mono_now();
        if (paused_at_ >= 0)
            paused_s_ += stopped_ - paused_at_;
    }

    // The finalize step (merging, naming) on its own: from the moment the encoder has ended.
    void finish()
    {
        if (VideoWriter* v = session_.video())
            while (!v->ended())
                sleep_seconds(0.001);
        const double before_finalize = self_cpu() + children_cpu();
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return result_.has_value(); });
        lock.unlock();
        session_.wait_finished(-1);
        finalize_cpu_ = self_cpu() + children_cpu() - before_finalize;
    }

    void report_result(nlohmann::ordered_json& out, const Status& prepared) const
    {
        if (!prepared) {
            out["ok"] = false;
            out["path"] = "";
            out["seconds"] = 0.0;
            out["message"] = prepared.error();
            out["markers"] = 0;
            out["extras"] = nlohmann::json::array();
            return;
        }
        out["ok"] = result_->ok;
        out["path"] = result_->path;
        out["seconds"] = result_->seconds;
        out["message"] = result_->message;
        out["markers"] = result_->markers;
        out["extras"] = result_->extras;
        // The wall clock from second 0 to the stop, less the paused time: what the file should last.
        out["wall_recorded_s"] = stopped_ - t0_ - paused_s_;
    }

    void report_frames(nlohmann::ordered_json& out, const ResolvedEncoder& enc)
    {
        VideoWriter* v = session_.video();
        out["frames_sent"] = v ? v->frames_sent() : 0;
        out["frames_dup"] = v ? v->frames_dup() : 0;
        out["frames_unchanged"] = v ? v->frames_unchanged() : 0;
        // Ticks of the recording's time that have no frame in the video.
        const long long due =
            v && result_ ? std::max(1LL, static_cast<long long>(std::ceil(result_->seconds * v->fps() - 1e-6))) : 0;
        out["ticks_lost"] = v ? std::max(0LL, due - v->frames_sent()) : 0;
        out["frames_dup_after_1s"] = v && dup_first_second_ >= 0 ? v->frames_dup() - dup_first_second_ : 0;
        out["start_s"] = v && v->started_at() ? *v->started_at() - wall0_ : 0.0;
        out["encoder"] = enc.encoder;
        if (v) {
            out["pipe_format"] = v->pipe_format();
            out["damage"] = v->changed_rows();
            // Rows copied and converted again, per frame made (a frame sent again makes none).
            out["rows_per_frame"] = v->frames_sent() > 0 ? static_cast<double>(v->rows_copied()) / static_cast<double>(v->frames_sent()) : 0.0;
        }
        out["encoder_note"] = enc.note;
    }

    void report_costs(nlohmann::ordered_json& out)
    {
        VideoWriter* v = session_.video();
        out["wall_s"] = mono_now() - wall0_;
        out["cpu_s"] = self_cpu();
        const long long frames = v ? v->frames_sent() : 0;
        out["cpu_ms_per_frame"] = frames > 0 ? self_cpu() * 1000.0 / static_cast<double>(frames) : 0.0;
        // From second 0 to the stop: the frames' own cost, without start-up and finalize.
        out["recording_cpu_s"] = recording_cpu_;
        out["recording_ms_per_frame"] = frames > 0 ? recording_cpu_ * 1000.0 / static_cast<double>(frames) : 0.0;
        // The screen's route: the desktop portal on Wayland sessions, else the system's own copy; a
        // window's own picture where the source read it.
        const std::string route = v ? v->capture_route() : std::string();
        out["capture"] = !route.empty() ? route
                         : o_.source == "screen" || o_.source == "mouse" || o_.source == "window"
                             ? (wayland_session() ? "portal" : "screen")
                             : o_.source;
        out["child_cpu_s"] = children_cpu();
        // Part of the two above: after the encoder ended.
        out["finalize_cpu_s"] = finalize_cpu_;
        out["max_rss_kb"] = self_usage().max_rss_kb;
        out["child_max_rss_kb"] = children_usage().max_rss_kb;
    }

private:
    // Repeats in the first second come from start-up; later ones mean the pipeline fell behind.
    void sample()
    {
        if (!sampled_ && session_.video() && mono_now() >= t0_ + 1.0) {
            dup_first_second_ = session_.video()->frames_dup();
            sampled_ = true;
        }
    }

    void sleep_until(double when)
    {
        if (!sampled_ && when > t0_ + 1.0) {
            sleep_seconds(t0_ + 1.0 - mono_now());
            sample();
        }
        sleep_seconds(when - mono_now());
    }

    void play(const Event& e)
    {
        if (e.kind == Event::Marker) {
            session_.add_marker(e.note);
        } else if (e.kind == Event::Pause) {
            session_.pause();
            if (paused_at_ < 0)
                paused_at_ = mono_now();
        } else if (e.kind == Event::Resume) {
            session_.resume();
            if (paused_at_ >= 0)
                paused_s_ += mono_now() - paused_at_;
            paused_at_ = -1.0;
        } else if (e.kind == Event::FlashOn || e.kind == Event::FlashOff) {
            flash_->show(e.kind == Event::FlashOn);
            if (e.kind == Event::FlashOn) {
                std::lock_guard lock(beeps().mutex);
                beeps().starts.push_back(mono_now());
            }
        } else if (ink_) {
            // The script's strokes go into the drawing as the overlay would put them there.
            const double t = session_.media_start() + e.at;
            if (e.kind == Event::InkPoint)
                ink_->point(e.stroke, e.point, t);
            else
                ink_->end(e.stroke, t);
        }
    }

    Options& o_;
    std::optional<FlashWindow>& flash_;
    const double wall0_;
    Session session_;
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<Result> result_;
    std::optional<InkReplay> ink_;
    double t0_ = 0;
    double stopped_ = 0;
    // Paused time as it passed, for the length the file should have.
    double paused_s_ = 0.0;
    double paused_at_ = -1.0;
    bool sampled_ = false;
    long long dup_first_second_ = -1;
    double recording_cpu_ = 0.0;
    double finalize_cpu_ = 0.0;
};

}  // namespace

std::optional<nlohmann::ordered_json> run_record(Options& o, const Watch* watch)
{
    Made made = make_bench_plan(o);
    Plan& p = made.plan;
#ifdef ORVANE_BENCH_INK
    if (p.ink_state)
        p.ink_compositor = ink_layer_maker();
#endif
    use_fake_recorders(p);
    std::optional<FlashWindow> flash;
    if (o.flash) {
        flash.emplace(*p.rect);
        if (!flash->ok()) {
            std::fprintf(stderr, "orvane-bench: --flash: cannot open a window on the X server\n");
            return std::nullopt;
        }
    }
    RecordRun run(o, std::move(p), flash);
    const Status prepared = run.prepare();
    if (prepared) {
        run.record(watch);
        run.finish();
    }
    nlohmann::ordered_json out;
    run.report_result(out, prepared);
    run.report_frames(out, made.encoder);
    run.report_costs(out);
    return out;
}

}  // namespace bench
