// orvane-bench: runs the engine from the command line and prints what it measured as JSON.
// A developer tool; the program itself takes no options.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <numbers>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifdef ORVANE_BENCH_INK
#include <QGuiApplication>
#include <QImage>
#endif

#ifdef ORVANE_BENCH_XCB
#include <xcb/xcb.h>
#endif

#include "orvane/audio.h"
#include "orvane/clock.h"
#include "orvane/cursor.h"
#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/ink.h"
#ifdef ORVANE_BENCH_INK
#include "orvane/inklayer.h"
#endif
#include "orvane/pip.h"
#include "orvane/pipesource.h"
#include "orvane/win32util.h"
#include "orvane/screen.h"
#include "orvane/session.h"
#include "orvane/settings.h"
#include "orvane/yuv.h"
#include "orvane/videowriter.h"
#include "orvane/worker.h"
#include "usage.h"

using namespace orvane;

namespace {

constexpr int kFakeDevice = -2;

struct Usage {
    std::string text;
};

[[noreturn]] void usage_error(const std::string& text)
{
    throw Usage{text};
}

double parse_real(const std::string& opt, const std::string& v)
{
    double d = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d))
        usage_error(opt + ": not a number: " + v);
    return d;
}

int parse_int(const std::string& opt, const std::string& v)
{
    int n = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size())
        usage_error(opt + ": not a whole number: " + v);
    return n;
}

void one_of(const std::string& opt, const std::string& v, const std::set<std::string>& allowed)
{
    if (!allowed.count(v)) {
        std::string list;
        for (const auto& a : allowed)
            list += (list.empty() ? "" : "|") + a;
        usage_error(opt + ": expected " + list + ", got " + v);
    }
}

Rect parse_rect(const std::string& v)
{
    int vals[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = v.find(',', pos);
        if ((i < 3) != (end != std::string::npos))
            usage_error("--rect: expected L,T,W,H, got " + v);
        vals[i] = parse_int("--rect", v.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end + 1;
    }
    if (vals[2] <= 0 || vals[3] <= 0)
        usage_error("--rect: width and height must be positive");
    return Rect{vals[0], vals[1], vals[2], vals[3]};
}

struct Event {
    double at;
    enum Kind { Marker, Pause, Resume, InkPoint, InkEnd, FlashOn, FlashOff } kind;
    std::string note;
    // Ink: which stroke of the script, and which of its points.
    std::size_t stroke = 0, point = 0;
};

struct Options {
    Plan plan;
    double seconds = 3.0;
    std::string codec = "h264";
    std::string encoder = "cpu";
    std::string source = "fake";
    std::optional<Rect> mouse_size;
    std::string window_prefix;
    std::string webcam;  // "fake", "pattern" or a camera
    std::vector<Event> events;
    // Strokes of an --ink script, each with its points; replayed at the points' times.
    std::vector<Stroke> ink;
    bool flash = false;
};

// When each --flash began (monotonic): the beep microphone sounds from those moments.
struct Beeps {
    static constexpr double kLength = 0.5;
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

// An --ink script: a JSON list of strokes, each with "pts" as [x, y, pressure, seconds after
// second 0]; "tool", "color", "w", "kind", "style", "text" are taken when given.
std::vector<Stroke> read_ink_script(const std::string& path)
{
    std::ifstream in(u8path(path), std::ios::binary);
    const nlohmann::json list = nlohmann::json::parse(in, nullptr, false);
    if (!list.is_array())
        usage_error("--ink: " + path + " is not a JSON list of strokes");
    std::vector<Stroke> strokes;
    for (const auto& j : list) {
        if (!j.is_object() || !j.contains("pts") || !j["pts"].is_array() || j["pts"].empty())
            usage_error("--ink: every stroke needs \"pts\"");
        Stroke st;
        st.tool = j.value("tool", st.tool);
        st.color = j.value("color", st.color);
        st.w = j.value("w", st.w);
        st.kind = j.value("kind", st.kind);
        st.style = j.value("style", st.style);
        st.text = j.value("text", st.text);
        st.alpha = j.value("alpha", st.alpha);
        st.behind = j.value("behind", st.behind);
        st.closed = j.value("closed", st.closed);
        st.fill = j.value("fill", st.fill);
        st.arrow = j.value("arrow", st.arrow);
        for (const auto& pt : j["pts"]) {
            if (!pt.is_array() || pt.size() != 4 || !std::all_of(pt.begin(), pt.end(), [](auto& v) { return v.is_number(); }))
                usage_error("--ink: a point is [x, y, pressure, seconds]");
            st.pts.push_back({pt[0].get<double>(), pt[1].get<double>(), pt[2].get<double>(), pt[3].get<double>()});
        }
        strokes.push_back(std::move(st));
    }
    return strokes;
}

Rect parse_size(const std::string& opt, const std::string& v)
{
    std::size_t x = v.find('x');
    if (x == std::string::npos)
        usage_error(opt + ": expected WxH, got " + v);
    Rect r{0, 0, parse_int(opt, v.substr(0, x)), parse_int(opt, v.substr(x + 1))};
    if (r.width <= 0 || r.height <= 0)
        usage_error(opt + ": width and height must be positive");
    return r;
}

// A device by its name, or by "NAME@HOST API" where several host APIs offer one name.
std::optional<Device> pick_device(const std::vector<Device>& devices, const std::string& v)
{
    if (std::optional<Device> d = find_by_name(devices, v))
        return d;
    const std::size_t at = v.rfind('@');
    if (at == std::string::npos)
        return std::nullopt;
    for (const Device& d : devices)
        if (d.name == v.substr(0, at) && d.hostapi == v.substr(at + 1))
            return d;
    return std::nullopt;
}

Options parse(int argc, char** argv)
{
    Options o;
    Plan& p = o.plan;
    p.mode = "video";
    p.output_dir = ".";
    p.rect = Rect{0, 0, 1280, 720};
    p.encoder = "";
    p.show_cursor = false;
    p.click_effect = false;
    bool any_fake = false;
    for (int i = 2; i < argc; ++i) {
        std::string opt = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage_error(opt + ": needs a value");
            return argv[++i];
        };
        if (opt == "--mode") {
            p.mode = value();
            one_of(opt, p.mode, {"video", "audio"});
        } else if (opt == "--source") {
            o.source = value();
            if (o.source.rfind("mouse:", 0) == 0) {
                o.mouse_size = parse_size(opt, o.source.substr(6));
                o.source = "mouse";
            } else if (o.source.rfind("window:", 0) == 0) {
                o.window_prefix = o.source.substr(7);
                o.source = "window";
            }
            one_of(opt, o.source, {"fake", "screen", "mouse", "pattern", "window"});
        } else if (opt == "--cursor") {
            p.show_cursor = true;
        } else if (opt == "--click-ring") {
            p.click_effect = true;
        } else if (opt == "--webcam") {
            o.webcam = value();
            if (o.webcam.empty())
                usage_error("--webcam: expected fake, pattern or a camera");
        } else if (opt == "--webcam-corner") {
            p.webcam_corner = value();
            one_of(opt, p.webcam_corner, {"rb", "rt", "lb", "lt"});
        } else if (opt == "--webcam-width") {
            p.webcam_width = parse_int(opt, value());
            if (p.webcam_width < 1 || p.webcam_width > 100)
                usage_error("--webcam-width: a percentage from 1 to 100");
        } else if (opt == "--rect") {
            p.rect = parse_rect(value());
        } else if (opt == "--fps") {
            p.fps = parse_int(opt, value());
            if (p.fps < 1 || p.fps > FPS_ALL[std::size(FPS_ALL) - 1])
                usage_error("--fps: from 1 to " + std::to_string(FPS_ALL[std::size(FPS_ALL) - 1]));
        } else if (opt == "--seconds") {
            o.seconds = parse_real(opt, value());
            if (o.seconds <= 0 || o.seconds > 24 * 3600)
                usage_error("--seconds: more than 0, at most a day");
        } else if (opt == "--quality") {
            p.quality = value();
            one_of(opt, p.quality, {"high", "normal", "small"});
        } else if (opt == "--out-size") {
            p.out_size = value();
            std::set<std::string> keys;
            for (const auto& c : SIZE_CHOICES())
                keys.insert(c.key);
            one_of(opt, p.out_size, keys);
        } else if (opt == "--codec") {
            o.codec = value();
            one_of(opt, o.codec, {"h264", "hevc", "av1"});
        } else if (opt == "--encoder") {
            o.encoder = value();
            // A choice, or an encoder the program knows how to drive: any other name would be
            // run as libx264 and reported as itself.
            std::set<std::string> known = {"auto", "cpu", "nvenc", "qsv", "amf", "libx264", "libx265", "libsvtav1",
                                            "libaom-av1"};
            for (const char* codec : {"h264", "hevc", "av1"})
                for (const char* hw : {"_nvenc", "_qsv", "_amf"})
                    known.insert(std::string(codec) + hw);
            one_of(opt, o.encoder, known);
        } else if (opt == "--pipe-format") {
            p.pipe_format = value();
            one_of(opt, p.pipe_format, {"bgra", "yuv420p"});
            if (p.pipe_format == "yuv420p" && !have_yuv420p())
                usage_error("--pipe-format: this build cannot convert to yuv420p (no libyuv)");
        } else if (opt == "--out") {
            p.output_dir = value();
        } else if (opt == "--note") {
            p.note = value();
        } else if (opt == "--mic") {
            std::string v = value();
            p.mic_enabled = true;
            if (v == "fake" || v == "beep") {
                p.mic = Device{kFakeDevice, v, 2, "", false};
                any_fake = true;
            } else if (v != "default") {
                p.mic = pick_device(list_input_devices(), v);
                if (!p.mic)
                    usage_error("--mic: no such microphone: " + v);
            }
        } else if (opt == "--system") {
            std::string v = value();
            p.system_enabled = true;
            if (v == "fake") {
                p.system = Device{kFakeDevice, "fake", 2, "", true};
                any_fake = true;
            } else {
                p.system = pick_device(list_loopback_devices(), v);
                if (!p.system)
                    usage_error("--system: no such system-sound device: " + v);
            }
        } else if (opt == "--sound-apply") {
            p.sound_apply = value();
            one_of(opt, p.sound_apply, {"both", "mic", "system", "none"});
        } else if (opt == "--audio-format") {
            p.audio_format = value();
            one_of(opt, p.audio_format, {"mp3", "m4a", "wav", "flac"});
        } else if (opt == "--audio-bitrate") {
            p.audio_bitrate = value();
            if (p.audio_bitrate.empty() || p.audio_bitrate.find_first_not_of("0123456789kKmM") != std::string::npos)
                usage_error("--audio-bitrate: expected a bit rate such as 160k, got " + p.audio_bitrate);
        } else if (opt == "--sound-backup") {
            p.sound_backup = true;
            p.sound_backup_fmt = value();
            one_of(opt, p.sound_backup_fmt, {"wav", "mp3", "m4a", "flac"});
        } else if (opt == "--keep-raw") {
            p.keep_raw_audio = true;
        } else if (opt == "--marker-fmt") {
            p.marker_fmt = value();
            one_of(opt, p.marker_fmt, {"both", "txt", "csv"});
        } else if (opt == "--marker") {
            std::string v = value();
            std::size_t colon = v.find(':');
            double at = parse_real(opt, v.substr(0, colon));
            o.events.push_back({at, Event::Marker, colon == std::string::npos ? "" : v.substr(colon + 1)});
        } else if (opt == "--ink") {
            o.ink = read_ink_script(value());
            for (std::size_t i = 0; i < o.ink.size(); ++i) {
                const std::vector<orvane::InkPoint>& pts = o.ink[i].pts;
                for (std::size_t k = 0; k < pts.size(); ++k)
                    o.events.push_back({pts[k].t, Event::InkPoint, "", i, k});
                o.events.push_back({pts.back().t, Event::InkEnd, "", i, 0});
            }
            o.plan.ink_state = std::make_shared<InkState>();
        } else if (opt == "--flash") {
            // A,B,…: seconds into the recording at which the recorded rectangle turns white for
            // half a second (and "--mic beep" sounds).
            const std::string v = value();
            for (std::size_t from = 0; from <= v.size();) {
                const std::size_t comma = std::min(v.find(',', from), v.size());
                const double at = parse_real(opt, v.substr(from, comma - from));
                if (at < 0)
                    usage_error("--flash: times from 0 on, got " + v);
                o.events.push_back({at, Event::FlashOn, ""});
                o.events.push_back({at + Beeps::kLength, Event::FlashOff, ""});
                from = comma + 1;
            }
            o.flash = true;
        } else if (opt == "--pause") {
            std::string v = value();
            std::size_t dash = v.find('-');
            if (dash == std::string::npos)
                usage_error("--pause: expected A-B, got " + v);
            double a = parse_real(opt, v.substr(0, dash)), b = parse_real(opt, v.substr(dash + 1));
            if (a < 0 || b <= a)
                usage_error("--pause: expected 0 <= A < B, got " + v);
            o.events.push_back({a, Event::Pause, ""});
            o.events.push_back({b, Event::Resume, ""});
        } else {
            usage_error("unknown option: " + opt);
        }
    }
    if (any_fake) {
        p.recorder_factory = [](std::optional<Device> dev, std::string path) -> std::unique_ptr<Recorder> {
            if (dev && dev->index == kFakeDevice && dev->name == "beep")
                return std::make_unique<BeepRecorder>(dev, path);
            if (dev && dev->index == kFakeDevice)
                return std::make_unique<FakeRecorder>(dev, path);
            return std::make_unique<AudioRecorder>(dev, path);
        };
    }
    if (o.source == "fake") {
        p.video_source_factory = [](Rect r) { return std::make_unique<FakeSource>(r); };
    } else if (o.source == "pattern") {
        const int fps = p.fps;
        p.video_source_factory = [fps](Rect r) { return std::make_unique<PatternSource>(r, fps); };
    } else if (o.source == "mouse") {
        // A rectangle of the given size (or of --rect's) centred on the pointer, kept on the desktop.
        MonitorList monitors = list_monitors();
        if (monitors.empty())
            usage_error("--source mouse: no screen to follow the mouse on");
        Rect size = o.mouse_size.value_or(Rect{0, 0, p.rect->width, p.rect->height});
        p.bounds = monitors[0];
        p.rect_provider = mouse_provider(size, position, p.bounds);
        p.rect = p.rect_provider();
    } else if (o.source == "window") {
        // The first listed window whose title starts with the prefix, followed as it moves; its
        // rectangle clipped to the desktop and made even, as the window page does.
        MonitorList monitors = list_monitors();
        if (monitors.empty())
            usage_error("--source window: no screen to record from");
        std::optional<WindowInfo> found;
        for (WindowInfo& w : list_windows())
            if (!found && w.title.rfind(o.window_prefix, 0) == 0)
                found = std::move(w);
        if (!found)
            usage_error("--source window: no window whose title starts with \"" + o.window_prefix + "\"");
        const Rect& d = monitors[0];
        const Rect& r = found->rect;
        const int left = std::max(r.left, d.left), top = std::max(r.top, d.top);
        const int right = std::min(r.left + r.width, d.left + d.width), bottom = std::min(r.top + r.height, d.top + d.height);
        if (right - left < 2 || bottom - top < 2)
            usage_error("--source window: the window lies off the desktop");
        p.rect = Rect{left, top, right - left, bottom - top}.even();
        p.bounds = d;
        p.rect_provider = [hwnd = found->hwnd] { return window_rect(hwnd); };
    }
    if (o.flash && o.source != "screen")
        usage_error("--flash: only a recording of the screen shows it (--source screen)");
    if (o.webcam == "fake")
        p.pip_source_factory = [](Rect r) { return std::make_unique<FakeSource>(r); };
    else if (o.webcam == "pattern")
        p.pip_source_factory = [](Rect r) { return std::make_unique<PatternSource>(r); };
    else if (!o.webcam.empty())
        p.webcam_device = o.webcam;
    std::stable_sort(o.events.begin(), o.events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return o;
}

double self_cpu()
{
    return bench::self_usage().cpu_s;
}

double children_cpu()
{
    return bench::children_usage().cpu_s;
}

}  // namespace

#ifdef ORVANE_BENCH_INK
// A drawing over the whole picture: handwriting in a grid of words, highlighter bands, shapes,
// arrows and text.
std::vector<Stroke> full_screen_drawing(int width, int height, double t)
{
    std::vector<Stroke> list;
    for (int row = 0; row < 12; ++row)
        for (int col = 0; col < 8; ++col) {
            Stroke s;
            const int i = row * 8 + col;
            s.kind = i % 3 == 0 ? "fount" : "ball";
            s.color = INK_PALETTE()[static_cast<std::size_t>(i) % INK_PALETTE().size()];
            s.w = 2 + i % 3;
            const double x0 = (col + 0.1) * width / 8.0, y0 = (row + 0.5) * height / 12.0;
            // Loops along a line, as cursive writing runs.
            for (int k = 0; k <= 48; ++k) {
                const double a = k * 0.6;
                s.pts.push_back({x0 + k * 3.0 + 12 * std::cos(a), y0 + 16 * std::sin(a), 0.3 + 0.01 * k, t});
            }
            s.end = t;
            list.push_back(s);
        }
    for (int i = 0; i < 8; ++i) {
        Stroke s;
        s.tool = "rule";
        s.style = "hi";
        s.color = "#f0b429";
        s.alpha = 0.4;
        s.w = 6;
        s.behind = true;
        s.pts = {{0, (i + 0.5) * height / 8.0, 0.5, t}, {double(width), (i + 0.5) * height / 8.0, 0.5, t}};
        s.end = t;
        list.push_back(s);
    }
    for (int i = 0; i < 12; ++i) {
        Stroke s;
        s.tool = "shape";
        s.w = 3;
        s.fill = i % 2 == 0;
        s.closed = i % 4 != 3;
        s.arrow = i % 4 == 3;
        const double cx = (i % 4 + 0.5) * width / 4.0, cy = (i / 4 + 0.5) * height / 3.0;
        const std::string kind = s.arrow ? "arrow" : (i % 4 == 1 ? "ellipse" : "rect");
        s.pts = shape_points(kind, cx - width / 10.0, cy - height / 8.0, cx + width / 10.0, cy + height / 8.0);
        for (InkPoint& p : s.pts)
            p.t = t;
        s.end = t;
        list.push_back(s);
    }
    for (int i = 0; i < 6; ++i) {
        Stroke s;
        s.tool = "text";
        s.text = "필기 성능 측정 " + std::to_string(i);
        s.color = "#ffffff";
        s.w = 4;
        s.pts = {{width * 0.05 + i * width / 6.0, height * 0.95, 0.5, t}};
        s.end = t;
        list.push_back(s);
    }
    return list;
}

// Composites a full-screen drawing into a stream of frames: the blend alone while it stays as
// it is, the render after a change that paints the finished strokes again (undo of one), and a
// stroke drawn over it one segment at a time, from the append to the composited frame.
int bench_ink(int argc, char** argv)
{
    Rect size{0, 0, 1920, 1080};
    int frames = 300;
    int renders = 30;
    std::string png;
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc)
            usage_error(opt + ": needs a value");
        const std::string v = argv[++i];
        if (opt == "--size")
            size = parse_size(opt, v);
        else if (opt == "--frames")
            frames = parse_int(opt, v);
        else if (opt == "--renders")
            renders = parse_int(opt, v);
        else if (opt == "--png")
            png = v;
        else
            usage_error("unknown option: " + opt);
    }
    if (frames < 1 || renders < 1)
        usage_error("--frames and --renders must be positive");
    size = size.even();
    auto state = std::make_shared<InkState>();
    for (Stroke& s : full_screen_drawing(size.width, size.height, mono_now()))
        state->add(std::move(s));
    InkLayer layer(state, size);
    // Desktop-like content, two frames taking turns as a capture's buffers do. Each is
    // written afresh before it is timed, as a capture writes it: blending into the same bytes
    // again and again is not what a recording does.
    Frame desktop(size.frame_bytes());
    for (std::size_t k = 0; k < desktop.size(); ++k)
        desktop[k] = static_cast<std::uint8_t>(k * 7 / 5);
    Frame buffers[2] = {desktop, desktop};
    auto captured = [&](int i) -> Frame& {
        Frame& f = buffers[i % 2];
        std::memcpy(f.data(), desktop.data(), f.size());
        return f;
    };
    auto fail = [](const Status& s) {
        std::fprintf(stderr, "orvane-bench: %s\n", s.error().c_str());
        return 1;
    };

    std::vector<double> render_ms;
    for (int i = 0; i < renders; ++i) {
        if (Status s = layer.composite(captured(i)); !s)
            return fail(s);
        state->undo();
        Frame& frame = captured(i + 1);
        const double t = mono_now();
        if (Status s = layer.composite(frame); !s)
            return fail(s);
        render_ms.push_back((mono_now() - t) * 1000);
        state->redo_one();
    }
    // Handwriting across the middle of the page, as the overlay adds it.
    std::vector<double> append_ms;
    std::vector<double> append_render_ms;  // the part before the blend
    {
        Stroke pen;
        pen.kind = "fount";
        pen.w = 3;
        const double x0 = size.width * 0.3, y0 = size.height * 0.45;
        pen.pts = {{x0, y0, 0.5, mono_now()}};
        const std::uint64_t id = state->add(pen);
        if (Status s = layer.composite(buffers[0]); !s)
            return fail(s);
        for (int k = 1; k <= 240; ++k) {
            const double a = k * 0.35;
            const InkPoint pt{x0 + k * 2.5 + 14 * std::cos(a), y0 + 22 * std::sin(a), 0.4 + 0.002 * k, mono_now()};
            Frame& frame = captured(k);
            const double t = mono_now();
            state->edit(id, [&](Stroke& st) { st.pts.push_back(pt); });
            layer.update(mono_now());
            const double painted = mono_now();
            if (Status s = layer.composite(frame); !s)
                return fail(s);
            append_ms.push_back((mono_now() - t) * 1000);
            append_render_ms.push_back((painted - t) * 1000);
        }
        state->finish(id, mono_now());
    }
    std::vector<double> blend_ms;
    double cpu = 0;
    for (int i = 0; i < frames; ++i) {
        Frame& frame = captured(i);
        const double cpu0 = self_cpu();
        const double t = mono_now();
        if (Status s = layer.composite(frame); !s)
            return fail(s);
        blend_ms.push_back((mono_now() - t) * 1000);
        cpu += self_cpu() - cpu0;
    }
    if (!png.empty()) {
        if (Status s = layer.composite(captured(0)); !s)
            return fail(s);
        const QImage shown(buffers[0].data(), size.width, size.height, QImage::Format_RGB32);
        if (!shown.save(QString::fromStdString(png)))
            return fail(Status::fail("cannot write " + png));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    long long ink_pixels = 0;
    const QImage& pic = layer.picture();
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            ink_pixels += pic.constScanLine(y)[x * 4 + 3] != 0;
    nlohmann::ordered_json out;
    out["size"] = std::to_string(size.width) + "x" + std::to_string(size.height);
    out["strokes"] = state->snapshot().second.size();
    const auto& box = layer.ink_box();
    out["ink_box"] = box ? nlohmann::json{box->x1, box->y1, box->x2, box->y2} : nlohmann::json();
    out["ink_pixels"] = ink_pixels;
    out["frames"] = frames;
    out["blend_ms_median"] = median(blend_ms);
    out["blend_ms_max"] = *std::max_element(blend_ms.begin(), blend_ms.end());
    out["blend_cpu_ms_per_frame"] = cpu * 1000 / frames;
    out["renders"] = renders;
    out["render_ms_median"] = median(render_ms);
    out["render_ms_max"] = *std::max_element(render_ms.begin(), render_ms.end());
    out["appends"] = append_ms.size();
    out["append_ms_median"] = median(append_ms);
    out["append_ms_max"] = *std::max_element(append_ms.begin(), append_ms.end());
    out["append_render_ms_median"] = median(append_render_ms);
    std::cout << out.dump() << std::endl;
    return 0;
}
#endif

int print_monitors()
{
    nlohmann::json list = nlohmann::json::array();
    for (const Rect& r : list_monitors())
        list.push_back({r.left, r.top, r.width, r.height});
    std::cout << list.dump() << std::endl;
    return 0;
}

int main(int argc, char** argv)
{
    bench::start_counting();
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "monitors" && argc == 2)
        return print_monitors();
    if (command == "cameras" && argc == 2) {
        std::cout << nlohmann::json(list_cameras()).dump() << std::endl;
        return 0;
    }
    if (command == "devices" && argc == 2) {
        auto json_of = [](const Device& d) {
            nlohmann::ordered_json j;
            j["index"] = d.index;
            j["name"] = d.name;
            j["channels"] = d.channels;
            j["hostapi"] = d.hostapi;
            j["loopback"] = d.loopback;
            return j;
        };
        nlohmann::ordered_json out;
        out["mics"] = nlohmann::json::array();
        for (const Device& d : list_input_devices())
            out["mics"].push_back(json_of(d));
        out["loopback"] = nlohmann::json::array();
        for (const Device& d : list_loopback_devices())
            out["loopback"].push_back(json_of(d));
        std::optional<Device> def = default_input();
        out["default_input"] = def ? json_of(*def) : nlohmann::ordered_json();
        std::cout << out.dump() << std::endl;
        return 0;
    }
    if (command == "windows" && argc == 2) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const WindowInfo& w : list_windows()) {
            nlohmann::ordered_json j;
            j["hwnd"] = w.hwnd;
            j["title"] = w.title;
            j["rect"] = {w.rect.left, w.rect.top, w.rect.width, w.rect.height};
            j["label"] = w.label();
            list.push_back(j);
        }
        std::cout << list.dump() << std::endl;
        return 0;
    }
    if (command == "dda" && argc == 2) {
        std::cout << (has_ddagrab() ? "true" : "false") << std::endl;
        return 0;
    }
#ifdef ORVANE_BENCH_INK
    // Ink is painted with Qt: fonts need an application object, and no screen is wanted for it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qt(argc, argv);
    install_ink_layer();
    if (command == "ink") {
        try {
            return bench_ink(argc, argv);
        } catch (const Usage& u) {
            std::fprintf(stderr, "orvane-bench: %s\n", u.text.c_str());
            return 2;
        }
    }
#endif
    if (command != "record") {
        std::fprintf(stderr, "orvane-bench: usage: orvane-bench record [options] | ink [options] | monitors | windows | cameras | dda | devices\n");
        return 2;
    }
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const Usage& u) {
        std::fprintf(stderr, "orvane-bench: %s\n", u.text.c_str());
        return 2;
    }
    Plan& p = o.plan;
    ResolvedEncoder enc{o.codec, o.encoder, ""};
    if (o.encoder == "auto" || o.encoder == "cpu" || o.encoder == "nvenc" || o.encoder == "qsv" ||
        o.encoder == "amf") {
        auto [w, h] = output_size(p.rect->even(), p.out_size, p.scale);
        enc = resolve_encoder(o.codec, o.encoder, w, h);
    }
    p.encoder = enc.encoder;

    std::optional<FlashWindow> flash;
    if (o.flash) {
        flash.emplace(*p.rect);
        if (!flash->ok()) {
            std::fprintf(stderr, "orvane-bench: --flash: cannot open a window on the X server\n");
            return 2;
        }
    }
    const double wall0 = mono_now();
    Session session(std::move(o.plan));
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
        InkState* ink = session.plan().ink_state.get();
        std::vector<std::size_t> placed(o.ink.size());
        auto replay_ink = [&](const Event& e) {
            orvane::InkPoint pt = o.ink[e.stroke].pts[e.point];
            pt.t = session.media_start() + e.at;
            if (e.kind == Event::InkPoint && e.point == 0) {
                Stroke st = o.ink[e.stroke];
                st.pts = {pt};
                ink->add(std::move(st));
                std::lock_guard lock(ink->lock);
                placed[e.stroke] = ink->strokes.size() - 1;
                return;
            }
            {
                std::lock_guard lock(ink->lock);
                Stroke& st = ink->strokes[placed[e.stroke]];
                if (e.kind == Event::InkPoint)
                    st.pts.push_back(pt);
                else
                    st.end = pt.t;
            }
            ink->touch();
        };
        for (const auto& e : o.events) {
            if (e.at >= o.seconds)
                break;
            sleep_until(t0 + e.at);
            if (e.kind == Event::Marker) {
                session.add_marker(e.note);
            } else if (e.kind == Event::Pause) {
                session.pause();
            } else if (e.kind == Event::Resume) {
                session.resume();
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
        session.stop();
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
    }
    VideoWriter* v = session.video();
    out["frames_sent"] = v ? v->frames_sent() : 0;
    out["frames_dup"] = v ? v->frames_dup() : 0;
    // Ticks of the recording's time that have no frame in the video.
    const long long due = v && result ? std::max(1LL, static_cast<long long>(std::ceil(result->seconds * v->fps() - 1e-6))) : 0;
    out["ticks_lost"] = v ? std::max(0LL, due - v->frames_sent()) : 0;
    out["frames_dup_after_1s"] = v && dup_first_second >= 0 ? v->frames_dup() - dup_first_second : 0;
    out["start_s"] = v && v->started_at() ? *v->started_at() - wall0 : 0.0;
    out["encoder"] = enc.encoder;
    if (session.video())
        out["pipe_format"] = session.video()->pipe_format();
    out["encoder_note"] = enc.note;
    out["wall_s"] = mono_now() - wall0;
    out["cpu_s"] = self_cpu();
    out["child_cpu_s"] = children_cpu();
    // Part of the two above: after the encoder ended.
    out["finalize_cpu_s"] = finalize_cpu;
    out["max_rss_kb"] = bench::self_usage().max_rss_kb;
    out["child_max_rss_kb"] = bench::children_usage().max_rss_kb;
    std::cout << out.dump() << std::endl;
    return 0;
}
