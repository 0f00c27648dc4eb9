// The Windows capture, monitor and pointer code, cross-compiled and run under wine on the same
// X server, must see what X shows.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/screen.h"
#include "sound.h"
#include "support.h"
#include "wav.h"
#include "wine.h"
#include "xtest.h"

using namespace orvane;
using test::Bgra;

namespace {

const std::string kProbe = std::string(ORVANE_WIN_DIR) + "/capture_probe.exe";

using test::wine_run;
using test::windows_path;

// The first line a program printed: one window id, one title.
std::string first_line(const std::vector<std::string>& argv)
{
    const std::string out = run_process(argv, 10).out;
    return out.substr(0, out.find('\n'));
}

// The file in `dir` whose name ends so; empty when there is none yet.
std::string file_ending(const test::TempDir& dir, const std::string& suffix)
{
    for (const std::string& name : dir.list())
        if (name.ends_with(suffix))
            return dir.file(name);
    return {};
}

// Where an X window's own area lies on the screen, without a window manager's frame.
std::optional<Rect> x_area(xcb_window_t id)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::optional<Rect> r;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
    if (g && t)
        r = Rect{t->dst_x, t->dst_y, g->width, g->height};
    std::free(g);
    std::free(t);
    xcb_disconnect(c);
    return r;
}

RunOutput wine(const std::vector<std::string>& args)
{
    return wine_run(kProbe, args);
}

class Wine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY();
        ASSERT_TRUE(path_exists(kProbe)) << kProbe << " is built by scripts/cross-win.sh";
    }

    static bool path_exists(const std::string& p) { return std::ifstream(p).good(); }
};

}  // namespace

TEST_F(Wine, CapturedPixelsMatchX)
{
    test::PaintedWindow w(Rect{300, 300, 120, 80}, 0x336699);
    w.fill(Rect{10, 10, 30, 20}, 0xFFCC00);
    test::TempDir dir;
    RunOutput r = wine({"grab", "280", "280", "160", "120", dir.file("g.raw")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string bytes = test::read_file(dir.file("g.raw"));
    ASSERT_EQ(bytes.size(), 160u * 120 * 4);
    const auto* px = reinterpret_cast<const std::uint8_t*>(bytes.data());
    EXPECT_EQ(test::pixel_at(px, 160, 20 + 60, 20 + 40), Bgra::of(0x336699));
    EXPECT_EQ(test::pixel_at(px, 160, 20 + 15, 20 + 15), Bgra::of(0xFFCC00));
    for (std::size_t i = 3; i < bytes.size(); i += 4)
        ASSERT_EQ(px[i], 255) << "alpha at byte " << i;

    // Byte for byte what the X11 code copies from the same place.
    ScreenSource x11(Rect{280, 280, 160, 120});
    ASSERT_TRUE(x11.open());
    Frame f(x11.rect().frame_bytes());
    ASSERT_TRUE(x11.grab(f.data()));
    EXPECT_TRUE(std::equal(f.begin(), f.end(), px));

    // In place: the same colours; the alpha bytes are left as GDI gives them.
    RunOutput in_place = wine({"inplace", "280", "280", "160", "120", dir.file("p.raw")});
    ASSERT_EQ(in_place.code, 0) << in_place.err;
    std::string placed = test::read_file(dir.file("p.raw"));
    ASSERT_EQ(placed.size(), bytes.size());
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (i % 4 != 3) {
            ASSERT_EQ(placed[i], bytes[i]) << "byte " << i;
        }
    }
}

TEST_F(Wine, PointerAndMonitors)
{
    ASSERT_TRUE(test::xdotool({"mousemove", "1234", "567"}));
    RunOutput pos = wine({"pos"});
    ASSERT_EQ(pos.code, 0) << pos.err;
    EXPECT_EQ(pos.out, "1234 567\n");

    RunOutput mons = wine({"monitors"});
    ASSERT_EQ(mons.code, 0) << mons.err;
    std::istringstream lines(mons.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first, "0 0 3840 1080") << "the virtual screen comes first";
    EXPECT_FALSE(second.empty()) << "then at least one monitor";
}

TEST_F(Wine, BenchOfTheWindowsEngineAnswers)
{
    // The whole engine built for Windows: what it finds under wine on this X and sound server.
    ASSERT_TRUE(path_exists(ORVANE_WIN_BENCH)) << "built by the test command into build/win-engine";
    RunOutput mons = wine_run(ORVANE_WIN_BENCH, {"monitors"});
    ASSERT_EQ(mons.code, 0) << mons.err;
    const nlohmann::json m = nlohmann::json::parse(mons.out, nullptr, false);
    ASSERT_TRUE(m.is_array() && m.size() >= 2) << mons.out;
    EXPECT_EQ(m[0], nlohmann::json::parse("[0,0,3840,1080]")) << "the virtual screen first";

    // Wine lists its own windows only: a notepad of the prefix, moved on the X server, is seen
    // under its X title, its rectangle the X window's area and the frame wine counts around it.
    test::set_wine_env();
    std::string error;
    auto notepad = test::spawn_child({"/usr/bin/wine", "notepad"}, SpawnOptions{}, &error);
    ASSERT_TRUE(notepad) << error;
    std::string xid;
    for (int i = 0; i < 300 && xid.empty(); ++i) {
        xid = first_line({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "notepad"});
        if (xid.empty())
            sleep_seconds(0.1);
    }
    ASSERT_FALSE(xid.empty()) << "notepad showed no window";
    ASSERT_TRUE(test::xdotool({"windowmove", xid, "300", "200"}));
    const std::string title = first_line({"/usr/bin/xdotool", "getwindowname", xid});
    const std::optional<Rect> area = x_area(static_cast<xcb_window_t>(std::stoul(xid)));
    ASSERT_TRUE(area);
    nlohmann::json listed;
    for (int i = 0; i < 10; ++i) {
        // Wine learns the new place from the X server shortly after the move.
        RunOutput wins = wine_run(ORVANE_WIN_BENCH, {"windows"});
        ASSERT_EQ(wins.code, 0) << wins.err;
        const nlohmann::json all = nlohmann::json::parse(wins.out, nullptr, false);
        ASSERT_TRUE(all.is_array()) << wins.out;
        for (const auto& w : all)
            if (w["title"] == title)
                listed = w;
        if (!listed.is_null() && listed["rect"][0].get<int>() > 0)
            break;
        sleep_seconds(0.5);
    }
    notepad.reset();
    ASSERT_TRUE(listed.is_object()) << title;
    const Rect r{listed["rect"][0], listed["rect"][1], listed["rect"][2], listed["rect"][3]};
    EXPECT_TRUE(r.left <= area->left && r.top <= area->top && r.left + r.width >= area->left + area->width &&
                r.top + r.height >= area->top + area->height)
        << listed << " around the X window " << area->left << "," << area->top << " " << area->width << "x" << area->height;
    EXPECT_LE(r.width - area->width, 40) << listed;
    EXPECT_LE(r.height - area->height, 60) << listed;
    EXPECT_EQ(listed["label"], title + "  (" + std::to_string(r.width) + " × " + std::to_string(r.height) + ")");

    RunOutput devs = wine_run(ORVANE_WIN_BENCH, {"devices"});
    ASSERT_EQ(devs.code, 0) << devs.err;
    const nlohmann::json d = nlohmann::json::parse(devs.out, nullptr, false);
    ASSERT_TRUE(d.is_object()) << devs.out;
    // The test server's monitor source, through both host APIs PortAudio was built with.
    std::set<std::string> apis;
    for (const auto& mic : d["mics"])
        if (mic["name"] == "Monitor of Recorder_Sink")
            apis.insert(mic["hostapi"].get<std::string>());
    EXPECT_EQ(apis, (std::set<std::string>{"MME", "Windows WASAPI"})) << devs.out;
    EXPECT_TRUE(d["default_input"].is_object()) << devs.out;
    // PortAudio 19.6 offers no loopback devices, so the program's own WASAPI backend lists the
    // outputs, the default first. Wine's loopback stream plays instead of capturing: each output
    // is reached through the input that carries what it plays.
    ASSERT_EQ(d["loopback"].size(), 2u) << devs.out;
    const struct {
        const char* name;
        const char* via;
    } outputs[] = {{"Recorder_Sink", "Monitor of Recorder_Sink"}, {"Null Output", "Monitor of Null Output"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const nlohmann::json& out = d["loopback"][i];
        EXPECT_EQ(out["name"], outputs[i].name) << out;
        EXPECT_EQ(out["via"], outputs[i].via) << out;
        EXPECT_EQ(out["hostapi"], "WASAPI") << out;
        EXPECT_EQ(out["channels"], 2) << out;
        EXPECT_TRUE(out["loopback"].get<bool>()) << out;
    }
}

TEST_F(Wine, WindowsEngineRecordsTheSimulatedMicrophoneAndThePCsSound)
{
    // The default input (PortAudio's first host API, MME) and the same source through WASAPI:
    // wine allows both, and each file holds the tone played into the simulated microphone. The
    // PC's sound through the program's own WASAPI backend holds what the default output plays.
    ORVANE_REQUIRE_SOUND();
    ASSERT_TRUE(path_exists(ORVANE_WIN_BENCH));
    test::Tone mic_tone("mic_feed", 660, 60), played("rec_sink", 1000, 60);
    ASSERT_TRUE(mic_tone.playing() && played.playing());
    sleep_seconds(0.5);
    // The default input is opened at 48 kHz (MME converts); a named device at its own rate, the
    // sound server's 44.1 kHz, so WASAPI needs no conversion.
    const struct {
        std::vector<std::string> source;
        const char* file;
        int rate;
        int tone, other;
    } cases[] = {{{"--mic", "default"}, ".mic.tmp.wav", 48000, 660, 1000},
                 {{"--mic", "PulseAudio@Windows WASAPI"}, ".mic.tmp.wav", 44100, 660, 1000},
                 {{"--system", "Recorder_Sink"}, ".system.tmp.wav", 44100, 1000, 660}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source[1]);
        test::TempDir dir;
        const std::string out = windows_path(dir.path());
        std::vector<std::string> args = {"record", "--mode", "audio", "--seconds", "2", "--audio-format", "wav", "--keep-raw",
                                         "--out", out};
        args.insert(args.end(), c.source.begin(), c.source.end());
        RunOutput r = wine_run(ORVANE_WIN_BENCH, args);
        ASSERT_EQ(r.code, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out;
        // No ffmpeg.exe under wine: the conversion fails, and the work files stay for another try.
        EXPECT_FALSE(j["ok"].get<bool>());
        EXPECT_NE(j["message"].get<std::string>().find("ffmpeg"), std::string::npos) << j["message"];
        const std::string wav = file_ending(dir, c.file);
        ASSERT_FALSE(wav.empty());
        const test::Wav w = test::read_wav(wav);
        ASSERT_EQ(w.rate, c.rate);
        EXPECT_NEAR(static_cast<double>(w.frames()) / w.rate, 2.0, 0.3);
        EXPECT_GT(test::tone_level(w.samples, w.channels, 0, w.rate, c.tone), 0.2);
        EXPECT_LT(test::tone_level(w.samples, w.channels, 0, w.rate, c.other), 0.02);
    }
}

namespace {

constexpr std::uint32_t kBefore = 0x336699, kAfter = 0xCC3300;

// Repaints the window once the raw dump holds a whole frame, so that the frames show a change.
class RepaintAfterFirstFrame {
public:
    RepaintAfterFirstFrame(test::PaintedWindow& w, std::function<std::string()> dump, std::size_t frame_bytes)
        : thread_([this, &w, dump = std::move(dump), frame_bytes] {
              while (!done_) {
                  const std::string raw = dump();
                  std::error_code ec;
                  if (!raw.empty() && std::filesystem::file_size(raw, ec) >= frame_bytes && !ec) {
                      w.fill(Rect{0, 0, 160, 120}, kAfter);
                      changed_ = true;
                      return;
                  }
                  sleep_seconds(0.02);
              }
          })
    {
    }
    ~RepaintAfterFirstFrame() { end(); }
    void end()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    bool changed() const { return changed_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<bool> changed_{false};
    std::thread thread_;
};

// The stand-in's arguments, one a line beside the dump.
std::vector<std::string> standin_args(const std::string& raw)
{
    std::istringstream listed(test::read_file(raw.substr(0, raw.size() - 4) + ".args"));
    std::vector<std::string> args;
    for (std::string line; std::getline(listed, line);)
        args.push_back(line);
    return args;
}

// The window (at 20,20 in the frame), pixel for pixel: its first colour until it changed, then
// the second, never mixed. Answers the first frame after the change, -1 without one.
long long first_changed_frame(const std::string& bytes, const Rect& rec, long long frames)
{
    const auto* px = reinterpret_cast<const std::uint8_t*>(bytes.data());
    long long first_after = -1;
    for (long long f = 0; f < frames; ++f) {
        const std::uint8_t* frame = px + f * rec.frame_bytes();
        for (const auto& [x, y] : {std::pair{20, 20}, std::pair{100, 80}, std::pair{179, 139}}) {
            Bgra c = test::pixel_at(frame, rec.width, x, y);
            c.a = 255;  // as GDI leaves it; ffmpeg reads no alpha from the stream
            const std::uint32_t want = first_after < 0 ? kBefore : kAfter;
            if (first_after < 0 && c == Bgra::of(kAfter))
                first_after = f;
            else if (c != Bgra::of(want)) {
                ADD_FAILURE() << "frame " << f << " at " << x << "," << y << ": " << c << " not " << Bgra::of(want);
                return first_after;
            }
        }
    }
    return first_after;
}

}  // namespace

TEST_F(Wine, WindowsEngineRecordsTheScreenThroughItsPipe)
{
    // GDI capture, the writer's pacing and the Windows pipe to a child, all for real; the child
    // is a stand-in for ffmpeg.exe that keeps the raw stream (wine connects no Windows pipe to
    // the Linux ffmpeg).
    ASSERT_TRUE(path_exists(ORVANE_WIN_BENCH));
    const std::string standin = std::string(ORVANE_WIN_DIR) + "/standin";
    ASSERT_TRUE(path_exists(standin + "/ffmpeg.exe")) << "built by scripts/cross-win.sh";
    test::PaintedWindow w(Rect{100, 100, 160, 120}, kBefore);
    const Rect rec{80, 80, 320, 240};
    const std::size_t frame_bytes = rec.frame_bytes();
    test::TempDir dir;
    auto dump = [&] { return file_ending(dir, ".video.tmp.mp4.raw"); };
    RepaintAfterFirstFrame painter(w, dump, frame_bytes);
    setenv("WINEPATH", windows_path(standin).c_str(), 1);
    RunOutput r = wine_run(ORVANE_WIN_BENCH, {"record", "--mode", "video", "--source", "screen", "--rect", "80,80,320,240",
                                              "--fps", "10", "--seconds", "3", "--encoder", "libx264", "--out",
                                              windows_path(dir.path())});
    unsetenv("WINEPATH");
    painter.end();
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["pipe_format"], "bgra") << "no libyuv in the Windows build";
    // The stand-in refuses the merge that follows: the work files stay for another try.
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_EQ(j["message"].get<std::string>().rfind("합치기 실패: encoder stand-in: takes only a raw stream", 0), 0u)
        << j["message"];
    EXPECT_NE(j["message"].get<std::string>().find("작업 파일을 남겼다"), std::string::npos) << j["message"];

    const std::string raw = dump();
    ASSERT_FALSE(raw.empty()) << "the stand-in got no stream";
    const std::vector<std::string> args = standin_args(raw);
    const std::vector<std::string> input = {"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "320x240", "-r", "10", "-i", "-"};
    EXPECT_NE(std::search(args.begin(), args.end(), input.begin(), input.end()), args.end())
        << testing::PrintToString(args);

    // Whole frames, as many as the writer sent: the primed one and one per tick of three seconds.
    const std::string bytes = test::read_file(raw);
    const long long sent = j["frames_sent"].get<long long>();
    ASSERT_EQ(bytes.size() % frame_bytes, 0u);
    ASSERT_EQ(static_cast<long long>(bytes.size() / frame_bytes), sent);
    // However busy the machine, no tick of the three seconds goes without a frame.
    EXPECT_GE(sent, 30);
    EXPECT_LE(sent, 36);

    ASSERT_TRUE(painter.changed());
    const long long first_after = first_changed_frame(bytes, rec, sent);
    EXPECT_GE(first_after, 1) << "the first frame shows the window before it changed";
    EXPECT_LT(first_after, sent - 5) << "and the last ones after";
}

TEST_F(Wine, LoopbackCaptureIsRefusedByWine)
{
    // Why the program reaches wine's outputs through their monitor inputs: WASAPI takes a
    // loopback stream on the default output, then refuses it a capture client
    // (AUDCLNT_E_WRONG_ENDPOINT_TYPE). When wine learns loopback, this test says so.
    ORVANE_REQUIRE_SOUND();
    const std::string probe = std::string(ORVANE_WIN_DIR) + "/loopback_probe.exe";
    ASSERT_TRUE(path_exists(probe)) << "built by scripts/cross-win.sh";
    RunOutput r = wine_run(probe, {"1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("init 0x00000000\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("service 0x88890003\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames 0\n"), std::string::npos) << r.out;
}
