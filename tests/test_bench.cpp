// orvane-bench end to end: what a developer sees from the command line.
#include <algorithm>
#include <regex>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/fsutil.h"
#include "orvane/procio.h"
#include "orvane/clock.h"
#include "orvane/proc.h"
#include "orvane/win32util.h"
#include "support.h"
#include "sound.h"
#include "xtest.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// One finished run of the tool. `out` is a discarded JSON value when stdout was not JSON, and
// indexing such a value by key throws, so the tests check `code` before they read from `out`.
struct BenchRun {
    int code;
    nlohmann::json out;
    std::string err;
};

BenchRun bench(std::vector<std::string> args)
{
    // `args` is a copy, so putting the program and its subcommand in front leaves the caller's
    // list as it was. Callers pass just the options: {"--fps", "0"} runs as ORVANE_BENCH record
    // --fps 0.
    args.insert(args.begin(), {ORVANE_BENCH, "record"});
    RunOutput r = run_process(args, 120);
    // The last argument turns parse exceptions off, so empty or broken output gives a discarded
    // value instead of an exception. BadOptionsExitWithTwo relies on this to tell that no result
    // was printed.
    BenchRun b{r.code, nlohmann::json::parse(r.out, nullptr, false), r.err};
    return b;
}

}  // namespace

namespace {

bool near(test::Bgra a, test::Bgra b)
{
    // Room for what lossy encoding does to a flat colour: a channel may be off by 15, while 16
    // already fails. Alpha is not compared, so callers can fill it with any value.
    return std::abs(a.b - b.b) < 16 && std::abs(a.g - b.g) < 16 && std::abs(a.r - b.r) < 16;
}

}  // namespace

TEST(Bench, RecordsThreeSecondsAt720p)
{
    test::TempDir dir;
    BenchRun b = bench({"--seconds", "3", "--fps", "30", "--out", dir.path()});
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_TRUE(b.out["ok"].get<bool>()) << b.out.dump();
    // `contains` is used because `[]` on a non-const JSON object inserts a null for a missing key.
    // The loop uses EXPECT, so one run names every key that is missing.
    for (const char* key : {"ok", "path", "seconds", "message", "markers", "extras", "frames_sent", "frames_dup",
                            "ticks_lost", "encoder", "encoder_note", "wall_s", "cpu_s", "child_cpu_s", "finalize_cpu_s",
                            "max_rss_kb"})
        EXPECT_TRUE(b.out.contains(key)) << key;
    const std::string path = b.out["path"];
    // regex_match must cover the whole name, so a suffix before the extension, such as " (2)",
    // would fail. The directory is cut off first because the pattern describes the file name
    // alone.
    EXPECT_TRUE(std::regex_match(u8str(u8path(path).filename()), std::regex(R"(\d{4}\.\d\d\.\d\d\., \d\d\.\d\d\.mp4)")));
    EXPECT_EQ(b.out["ticks_lost"], 0);
    EXPECT_EQ(b.out["encoder"], "libx264");
    auto j = test::probe(path);
    // No microphone or system sound was asked for, so the file must hold the video stream and
    // nothing else. The size is asserted because the lines below index stream 0.
    ASSERT_EQ(j["streams"].size(), 1u);
    EXPECT_EQ(j["streams"][0]["width"], 1280);
    EXPECT_EQ(j["streams"][0]["height"], 720);
    EXPECT_EQ(j["streams"][0]["r_frame_rate"], "30/1");
    // At 30 fps the 0.15 s allowance is four and a half frames, room for the start and the stop
    // without hiding a lost stretch of recording.
    EXPECT_NEAR(test::probe_duration(path), 3.0, 0.15);
    EXPECT_EQ(dir.list().size(), 1u) << "no wk_ file left";
}

TEST(Bench, PauseAndMarker)
{
    test::TempDir dir;
    // The pause takes 2.5 - 1 = 1.5 s out of the 4 s, which leaves a file of 2.5 s. The marker is
    // given on the clock that includes the pause, so 3.0 lands at 3.0 - 1.5 = 1.5 s in the file.
    // Both lists must show that shifted time.
    BenchRun b = bench({"--seconds", "4", "--pause", "1-2.5", "--marker", "3.0:NOTE", "--rect", "0,0,320,240",
                        "--out", dir.path()});
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_TRUE(b.out["ok"].get<bool>()) << b.out.dump();
    EXPECT_NEAR(test::probe_duration(b.out["path"]), 2.5, 0.2);
    ASSERT_EQ(b.out["extras"].size(), 2u);
    std::smatch m;
    std::string txt = test::read_file(b.out["extras"][0]);
    // The text list cuts the time to whole seconds, so 1.5 s reads 00:00:01. The pattern ends at
    // the end of the text, which makes this marker the last entry.
    ASSERT_TRUE(std::regex_search(txt, m, std::regex(R"(  1\. 00:00:01  NOTE\n$)"))) << txt;
    std::string csv = test::read_file(b.out["extras"][1]);
    // The CSV starts with the three bytes of a UTF-8 byte order mark and ends its lines with CR
    // LF. The comparison is byte for byte, so a change to the header's wording or line ending
    // fails here.
    ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF번호,초,시각,메모\r\n")) << csv;
    // The group captures the time with its three decimals, which the text list does not show. `m`
    // keeps iterators into `csv`, so that string has to stay alive and unchanged until the number
    // is read below.
    ASSERT_TRUE(std::regex_search(csv, m, std::regex(R"(\r\n1,(\d+\.\d{3}),00:00:01,NOTE\r\n$)"))) << csv;
    EXPECT_NEAR(std::stod(m[1]), 1.5, 0.2);
}

TEST(Bench, VoiceRecordingWithBackups)
{
    test::TempDir dir;
    BenchRun b = bench({"--mode", "audio", "--mic", "fake", "--system", "fake", "--audio-format", "mp3",
                        "--sound-backup", "mp3", "--seconds", "2", "--out", dir.path()});
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_TRUE(b.out["ok"].get<bool>()) << b.out.dump();
    EXPECT_NEAR(test::probe_duration(b.out["path"]), 2.0, 0.15);
    // In a voice recording the extras are the backups of the separate sources, the microphone
    // first and the system sound second. The checks below depend on that order.
    ASSERT_EQ(b.out["extras"].size(), 2u);
    EXPECT_TRUE(b.out["extras"][0].get<std::string>().ends_with(".mic.mp3"));
    EXPECT_TRUE(b.out["extras"][1].get<std::string>().ends_with(".system.mp3"));
    // A voice recording has no picture, so no frame goes to a video encoder. The key is still
    // present and reads zero.
    EXPECT_EQ(b.out["frames_sent"], 0);
    EXPECT_EQ(b.out["ticks_lost"], 0);
}

TEST(Bench, HardwareChoiceFallsBackToCpu)
{
    test::TempDir dir;
    // A known hardware encoder that cannot run is no error: the run exits with 0, `encoder` names
    // what really encoded, and `encoder_note` says why. An unknown name such as "nosuchenc" exits
    // with 2 instead. The expected values hold on a machine where NVENC does not work.
    BenchRun b = bench({"--encoder", "nvenc", "--seconds", "1", "--rect", "0,0,320,240", "--out", dir.path()});
    ASSERT_EQ(b.code, 0) << b.err;
    EXPECT_TRUE(b.out["ok"].get<bool>()) << b.out.dump();
    EXPECT_EQ(b.out["encoder"], "libx264");
    EXPECT_EQ(b.out["encoder_note"], "NVIDIA 인코더가 H.264 를 못 돌려 CPU 로 간다");
}

TEST(Bench, BadOptionsExitWithTwo)
{
    // Each entry is what follows `record` on the command line. {"--seconds"} is an option without
    // its value, {"--bogus"} an unknown option, and "3-1" a pause that ends before it begins.
    const std::vector<std::vector<std::string>> cases = {
        {"--fps", "x"},     {"--fps", "0"},           {"--mode", "both"}, {"--rect", "1,2,3"},
        {"--pause", "3-1"}, {"--quality", "best"},    {"--bogus"},        {"--seconds"},
        {"--source", "tv"}, {"--marker-fmt", "json"}, {"--mic", "No Such Mic"},
        // What cannot be: a length that is no number or never ends, a rate no screen has, an
        // encoder that would run as another.
        {"--seconds", "nan"}, {"--seconds", "inf"}, {"--seconds", "-1"}, {"--fps", "99999"},
        {"--encoder", "nosuchenc"}, {"--webcam-width", "1000"},
        // A flash shows only on the screen.
        {"--flash", "1"}, {"--source", "screen", "--flash", "1,x"},
    };
    for (const auto& c : cases) {
        BenchRun b = bench(c);
        // EXPECT keeps the loop going after a failure, so one run shows all the cases that broke.
        // For an entry of one word, front and back are the same string and the message prints it
        // twice.
        EXPECT_EQ(b.code, 2) << c[0] << " " << c.back();
        // Counting newlines checks that the refusal is exactly one line on stderr: a usage text or
        // a second message would raise the count, and silence would leave it at 0.
        EXPECT_EQ(std::count(b.err.begin(), b.err.end(), '\n'), 1) << c[0] << ": " << b.err;
        EXPECT_TRUE(b.out.is_discarded()) << c[0];
    }
}

// The README's table of options is the one the parser reads, as `record --help` prints it.
TEST(Bench, ReadmeShowsTheParsersTable)
{
    const RunOutput r = run_process({ORVANE_BENCH, "record", "--help"}, 30);
    ASSERT_EQ(r.code, 0) << r.err;
    // This check also gives the last one its meaning: an empty string is found in any text, so
    // help that printed nothing would otherwise pass as being in the README.
    EXPECT_NE(r.out.find("| `--encoder NAME` |"), std::string::npos) << r.out;
    const std::string readme = test::read_file(std::string(ORVANE_TEST_DATA) + "/../README.md");
    // The whole help output must appear in the README as one unbroken piece, spaces and line ends
    // included. After an option changes, the printed text has to be copied there again.
    EXPECT_NE(readme.find(r.out), std::string::npos) << "README.md differs from:\n" << r.out;
}

// ---- On the X server the test command starts.



TEST(BenchX11, Monitors)
{
    ORVANE_REQUIRE_DISPLAY();
    RunOutput r = run_process({ORVANE_BENCH, "monitors"}, 30);
    ASSERT_EQ(r.code, 0) << r.err;
    // Rectangles are left, top, width, height. Entry 0 is the whole desktop and the monitors
    // follow from 1; they stand side by side, so 1920 + 1920 gives the desktop's 3840. JSON values
    // are compared, so spacing in the output does not matter, but order does.
    EXPECT_EQ(nlohmann::json::parse(r.out), nlohmann::json::parse("[[0,0,3840,1080],[0,0,1920,1080],[1920,0,1920,1080]]"));
}

TEST(BenchX11, MouseAreaFollowsThePointerDuringTheRecording)
{
    ORVANE_REQUIRE_DISPLAY();
    // The pointer goes to the middle of each window: (500, 500) in the first, (2900, 550) in the
    // second. A 640 x 360 area around it covers x 180 to 820 and y 320 to 680 at first, inside the
    // window's 100 to 900 and 200 to 800, so the picture is one flat colour.
    test::PaintedWindow start(Rect{100, 200, 800, 600}, 0xDD7711);
    test::PaintedWindow w(Rect{2500, 300, 800, 500}, 0x2255DD);
    ASSERT_TRUE(test::xdotool({"mousemove", "500", "500"}));
    test::TempDir dir;
    SpawnOptions opt;
    opt.stdout_pipe = true;
    std::string error;
    // The child is spawned instead of run to its end, because the pointer has to move while it
    // records. The move comes 1.2 s after the spawn, which leaves over a second of the 2.5 s for
    // the second window.
    auto child = test::spawn_child({ORVANE_BENCH, "record", "--source", "mouse:640x360", "--seconds", "2.5", "--out", dir.path()},
                                     opt, &error);
    ASSERT_TRUE(child) << error;
    sleep_seconds(1.2);
    ASSERT_TRUE(test::xdotool({"mousemove", "2900", "550"}));
    std::string out;
    char buf[4096];
    // The pipe is read to its end before the wait. A child blocked on a full pipe would not exit,
    // and waiting first could then hang both sides.
    for (std::ptrdiff_t n; (n = child->read_stdout(buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ASSERT_EQ(child->wait(60), 0);
    auto j = nlohmann::json::parse(out);
    ASSERT_TRUE(j["ok"].get<bool>()) << out;
    const std::string video = j["path"];
    EXPECT_EQ(test::probe(video)["streams"][0]["width"], 640);
    EXPECT_TRUE(near(test::decoded_pixel(video, 0, 320, 180), test::Bgra::of(0xDD7711))) << "starts over the first window";
    // A negative time counts back from the end of the video, so this looks at a frame 0.2 s before
    // it. The centre of the 640 x 360 picture is where the pointer stands.
    EXPECT_TRUE(near(test::decoded_pixel(video, -0.2, 320, 180), test::Bgra::of(0x2255DD))) << "ends over the window";
}

TEST(BenchX11, FlashAndBeepLandTogether)
{
    // The screen turns white and the beep microphone sounds at the same moments: in the result
    // the picture shows the flash in the frame of the beep or the next one (the screen is
    // sampled once a frame), never before it, and the file lasts as long as the recording.
    ORVANE_REQUIRE_DISPLAY();
    test::PaintedWindow backdrop(Rect{0, 0, 320, 240}, 0x203040);
    test::TempDir dir;
    constexpr int kFps = 30;
    BenchRun b = bench({"--source", "screen", "--rect", "0,0,320,240", "--fps", std::to_string(kFps), "--seconds", "4",
                        "--mic", "beep", "--flash", "1,2.6", "--out", dir.path()});
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_TRUE(b.out["ok"].get<bool>()) << b.out.dump();
    const std::string path = b.out["path"];
    EXPECT_NEAR(test::probe_duration(path), b.out["seconds"].get<double>(), 0.1);

    // ffmpeg shrinks the picture to 16 x 12 grey cells of one byte, so a frame is 192 bytes of raw
    // output and frame k starts at k * 192.
    const RunOutput grey = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-vf",
                                        "scale=16:12:flags=area,format=gray", "-f", "rawvideo", "-"},
                                       60);
    std::vector<double> flashes;
    bool white_before = false;
    for (std::size_t k = 0; (k + 1) * 192 <= grey.out.size(); ++k) {
        const auto* cells = reinterpret_cast<const unsigned char*>(grey.out.data()) + k * 192;
        // The darkest cell decides, so a frame that is white in part does not count. The dark
        // backdrop keeps the frames between flashes well below 240.
        const bool white = *std::min_element(cells, cells + 192) >= 240;
        // Just the change from dark to white is noted, so a flash that lasts several frames counts
        // once, at its first. Frame 30 gives 30 / 30 = 1.0 s.
        if (white && !white_before)
            flashes.push_back(static_cast<double>(k) / kFps);
        white_before = white;
    }
    std::vector<double> beeps;
    const std::vector<std::int16_t> sound = test::decode_mono(path);
    // Starting a second before sample 0 lets a beep in the very first samples count, since the gap
    // to `last` is already above 4800.
    long long last = -48000;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        if (std::abs(sound[i]) > 4000) {
            // A loud sample opens a new beep if more than 4800 samples, 0.1 s at 48 kHz, have
            // passed since the previous loud one. `last` moves with each loud sample, so the
            // swings of one tone stay one beep however long it lasts.
            if (static_cast<long long>(i) - last > 4800)
                beeps.push_back(static_cast<double>(i) / 48000);
            last = static_cast<long long>(i);
        }
    }
    ASSERT_EQ(flashes.size(), 2u);
    ASSERT_EQ(beeps.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(beeps[i], i == 0 ? 1.0 : 2.6, 0.1) << i;
        EXPECT_GE(flashes[i] - beeps[i], -0.005) << i;
        // The upper limit is two frames and 5 ms, 2 / 30 + 0.005 = 0.072 s. The lower limit above
        // lets the picture lead by no more than 5 ms.
        EXPECT_LE(flashes[i] - beeps[i], 2.0 / kFps + 0.005) << i;
    }
}

// A minute's soak: a line for the minute, then the file's length against the wall clock less its
// pause, and the flash and beep found together at both ends.
TEST(BenchX11, SoakOfAMinuteMeasuresLengthAndSync)
{
    ORVANE_REQUIRE_DISPLAY();
    test::PaintedWindow backdrop(Rect{0, 0, 320, 240}, 0x203040);
    test::TempDir dir;
    const RunOutput r = run_process({ORVANE_BENCH, "soak", "--minutes", "1", "--rect", "0,0,320,240", "--out", dir.path()}, 240);
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    std::vector<nlohmann::json> lines;
    for (std::size_t from = 0; from < r.out.size();) {
        // When the last line has no newline, find returns npos and min turns it into the end of
        // the text. `from` then lies past the end and the loop stops.
        const std::size_t eol = std::min(r.out.find('\n', from), r.out.size());
        lines.push_back(nlohmann::json::parse(r.out.substr(from, eol - from), nullptr, false));
        from = eol + 1;
    }
    ASSERT_FALSE(lines.empty());
    const nlohmann::json& end = lines.back();
    // is_object comes first because a last line that was not JSON is a discarded value, and
    // looking up a key in it would throw.
    ASSERT_TRUE(end.is_object() && end["ok"].get<bool>()) << r.out;
    // Each line before the last is a minute's figures.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i]["minute"], i + 1) << lines[i];
        EXPECT_GT(lines[i]["rss_kb"].get<long long>(), 0);
        EXPECT_GT(lines[i]["fds"].get<long long>(), 2);
        EXPECT_GT(lines[i]["threads"].get<long long>(), 1);
    }
    // The five-second pause is left out of both.
    EXPECT_NEAR(end["wall_less_pauses_s"].get<double>(), 55.0, 0.5) << end;
    EXPECT_NEAR(end["length_off_s"].get<double>(), 0.0, 0.1) << end;
    for (const char* key : {"av_offset_start_ms", "av_offset_end_ms"}) {
        ASSERT_TRUE(end[key].is_number()) << key << ": the flash or the beep was not found";
        EXPECT_GE(end[key].get<double>(), -5.0) << key;
        // The same window as in FlashAndBeepLandTogether, in milliseconds: from -5 to 2000 / 30 +
        // 5 = 71.7. Checking both ends of the file shows a drift that one check at the start would
        // miss.
        EXPECT_LE(end[key].get<double>(), 2000.0 / 30 + 5.0) << key;
    }
}

TEST(BenchX11, WindowFollowedAsItMovesAndAfterItWasMinimised)
{
    ORVANE_REQUIRE_DISPLAY();
    const std::uint32_t first = 0x22CC44, later = 0xCC2244;
    test::ManagedWindow w("녹화할 창 — 따라가기", Rect{100, 150, 320, 240}, first, {false, {}});
    const std::string id = std::to_string(w.id());
    // Waits up to 100 x 0.05 = 5 s for the window to get a rectangle. Running out of time is not
    // reported here; the listing below then fails to show the window.
    for (int i = 0; i < 100 && !window_rect(w.id()); ++i)
        sleep_seconds(0.05);
    RunOutput listing = run_process({ORVANE_BENCH, "windows"}, 30);
    ASSERT_EQ(listing.code, 0) << listing.err;
    bool found = false;
    for (const auto& e : nlohmann::json::parse(listing.out))
        found |= e["hwnd"] == w.id() && e["title"] == "녹화할 창 — 따라가기" &&
                 e["rect"] == nlohmann::json({100, 150, 320, 240}) && e["label"] == "녹화할 창 — 따라가기  (320 × 240)";
    EXPECT_TRUE(found) << listing.out;

    test::TempDir dir;
    SpawnOptions opt;
    opt.stdout_pipe = true;
    std::string error;
    // The source gives just the first part of the title, so this also checks that a piece of it is
    // enough to find the window.
    auto child = test::spawn_child({ORVANE_BENCH, "record", "--source", "window:녹화할 창", "--fps", "10", "--seconds",
                                      "6", "--out", dir.path()},
                                     opt, &error);
    ASSERT_TRUE(child) << error;
    // Counted from the spawn, the window moves at 2.0 s, is minimised at 3.5 s and comes back at
    // about 4.7 s. That leaves roughly a second of the six for the new colour.
    sleep_seconds(2.0);
    ASSERT_TRUE(test::xdotool({"windowmove", id, "1500", "600"}));
    sleep_seconds(1.5);
    ASSERT_TRUE(test::xdotool({"windowminimize", id}));
    sleep_seconds(1.2);
    ASSERT_TRUE(test::xdotool({"windowactivate", id}));
    // The new colour tells a resumed capture from a repeated picture. Without it, frames still
    // held from before the minimising would look the same as fresh ones.
    w.recolour(later);
    std::string out;
    char buf[4096];
    for (std::ptrdiff_t n; (n = child->read_stdout(buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ASSERT_EQ(child->wait(60), 0);
    auto j = nlohmann::json::parse(out);
    ASSERT_TRUE(j["ok"].get<bool>()) << out;
    EXPECT_EQ(j["capture"], "composite") << "the window's own picture";
    EXPECT_NE(j["message"].get<std::string>().find("캡처 실패, 직전 프레임 사용: 창이 보이지 않는다(최소화 또는 닫힘)"),
              std::string::npos)
        << out;
    // The centre of every frame shows the window: followed after the move, repeated while minimised.
    const std::string video = j["path"];
    // The crop takes the four pixels in the middle of the 320 x 240 picture, columns 159 and 160,
    // rows 119 and 120, and scales them to one. Each frame thus becomes four bytes of BGRA.
    RunOutput px = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", video, "-vf", "crop=2:2:159:119,scale=1:1",
                                "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                               60);
    ASSERT_EQ(px.code, 0) << px.err;
    // Forty bytes are ten frames, one second at 10 fps. The assertion also makes the reads of the
    // first and last frame below valid.
    ASSERT_GE(px.out.size(), 40u);
    const auto* p = reinterpret_cast<const std::uint8_t*>(px.out.data());
    const std::size_t frames = px.out.size() / 4;
    for (std::size_t i = 0; i < frames; ++i) {
        const test::Bgra c{p[i * 4], p[i * 4 + 1], p[i * 4 + 2], 255};
        // One frame with the desktop or black in its centre stops the test and is named by its
        // number, which shows whether the move or the minimising caused it.
        ASSERT_TRUE(near(c, test::Bgra::of(first)) || near(c, test::Bgra::of(later))) << "frame " << i << ": " << c;
    }
    EXPECT_TRUE(near(test::Bgra{p[0], p[1], p[2], 255}, test::Bgra::of(first)));
    const std::size_t last = (frames - 1) * 4;
    EXPECT_TRUE(near(test::Bgra{p[last], p[last + 1], p[last + 2], 255}, test::Bgra::of(later)))
        << "following resumed after the window came back";
}

TEST(Bench, WebcamPatternInTheTopLeftCorner)
{
    test::TempDir dir;
    // Long enough for the webcam's own ffmpeg to deliver on a busy machine.
    BenchRun b = bench({"--source", "fake", "--webcam", "pattern", "--webcam-corner", "lt", "--seconds", "4", "--out",
                        dir.path()});
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_TRUE(b.out["ok"].get<bool>()) << b.out.dump();
    const std::string video = b.out["path"];
    // Encoding blurs a 2-pixel line a little into its neighbours.
    auto white = [](test::Bgra c) { return c.b >= 220 && c.g >= 220 && c.r >= 220; };
    // A 2-pixel white border around the picture, whose top-left is 16 px from the edges.
    // The side bands, where the pattern next to them is calm enough to survive the encoder.
    EXPECT_TRUE(white(test::decoded_pixel(video, -0.2, 14, 100)));
    EXPECT_TRUE(white(test::decoded_pixel(video, -0.2, 14, 150)));
    // The picture covers columns 16 to 271, so its border lies in columns 14 and 15 on the left
    // and 272 and 273 on the right. Column 10 is outside both.
    EXPECT_TRUE(white(test::decoded_pixel(video, -0.2, 272, 100))) << "right band: 16 + 256 px";
    EXPECT_FALSE(white(test::decoded_pixel(video, -0.2, 10, 10))) << "outside: the main picture";
    EXPECT_FALSE(near(test::decoded_pixel(video, -0.2, 10, 10), test::decoded_pixel(video, -0.2, 40, 100))) << "inside: the pattern";
}

TEST(Bench, CamerasAndDesktopDuplication)
{
    RunOutput cams = run_process({ORVANE_BENCH, "cameras"}, 30);
    ASSERT_EQ(cams.code, 0) << cams.err;
    // Expects a machine without a camera: the command still succeeds and prints an empty list.
    // Desktop Duplication is a Windows interface, so here the second command answers false.
    EXPECT_EQ(nlohmann::json::parse(cams.out), nlohmann::json::array());
    RunOutput dda = run_process({ORVANE_BENCH, "dda"}, 30);
    ASSERT_EQ(dda.code, 0) << dda.err;
    EXPECT_EQ(dda.out, "false\n");
}

TEST(Bench, WithoutASoundServerListsAreEmptyAndFakeSoundStillWorks)
{
    const char* old = std::getenv("PULSE_SERVER");
    // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards
    // `old` serves just to tell an unset variable from an empty one.
    const std::string saved = old ? old : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    // Both child processes inherit the changed variable. The checks on them wait until it is
    // restored, because a failed ASSERT returns at once and would leave later tests without their
    // sound server.
    RunOutput devices = run_process({ORVANE_BENCH, "devices"}, 30);
    test::TempDir dir;
    BenchRun voice = bench({"--mode", "audio", "--mic", "fake", "--seconds", "1", "--out", dir.path()});
    if (old)
        setenv("PULSE_SERVER", saved.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    ASSERT_EQ(devices.code, 0) << devices.err;
    auto j = nlohmann::json::parse(devices.out);
    EXPECT_EQ(j["mics"], nlohmann::json::array());
    EXPECT_EQ(j["loopback"], nlohmann::json::array());
    EXPECT_TRUE(j["default_input"].is_null());
    ASSERT_EQ(voice.code, 0) << voice.err;
    EXPECT_TRUE(voice.out["ok"].get<bool>()) << voice.out.dump();
}

TEST(BenchSound, Devices)
{
    ORVANE_REQUIRE_SOUND();
    RunOutput r = run_process({ORVANE_BENCH, "devices"}, 30);
    ASSERT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(r.out);
    ASSERT_FALSE(j["mics"].empty());
    EXPECT_EQ(j["mics"][0]["name"], "pulse");
    for (const char* key : {"index", "name", "channels", "hostapi", "loopback"})
        EXPECT_TRUE(j["mics"][0].contains(key)) << key;
    bool monitor = false;
    for (const auto& d : j["loopback"])
        monitor = monitor || d["name"] == "Monitor of Recorder_Sink";
    EXPECT_TRUE(monitor);
    EXPECT_EQ(j["default_input"]["name"], "default");
}

TEST(Bench, InkScriptLeavesItsSideFile)
{
    test::TempDir dir;
    const std::string script = dir.file("ink.json");
    ASSERT_TRUE(write_file(script, R"([
        {"tool": "pen", "color": "#3d8bff", "w": 4, "pts": [[10, 10, 0.5, 0.5], [50, 40, 0.6, 0.8], [90, 20, 0.7, 1.0]]},
        {"tool": "text", "text": "메모", "pts": [[20, 60, 0.5, 1.2]]}
    ])"));
    BenchRun b = bench({"--seconds", "2", "--fps", "15", "--ink", script, "--out", dir.path()});
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_TRUE(b.out["ok"].get<bool>()) << b.out;
    // The side file is found by its ending, not by its place in the list. If none matches, the
    // string stays empty and the assertion below stops the test before it is read.
    std::string side;
    for (const auto& e : b.out["extras"])
        if (e.get<std::string>().ends_with(".필기.json"))
            side = e;
    ASSERT_FALSE(side.empty()) << b.out;
    const nlohmann::json ink = nlohmann::json::parse(test::read_file(side), nullptr, false);
    ASSERT_EQ(ink["strokes"].size(), 2u);
    EXPECT_EQ(ink["video"], u8str(u8path(b.out["path"].get<std::string>()).filename()));
    const auto& pen = ink["strokes"][0];
    EXPECT_EQ(pen["color"], "#3d8bff");
    ASSERT_EQ(pen["pts"].size(), 3u);
    // Times are seconds after the first frame.
    const double times[] = {0.5, 0.8, 1.0};
    // The fourth number of a point is its time, in the script and in the side file alike. At 15
    // fps a frame lasts 0.067 s, so 0.1 s allows for a start between two frames.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(pen["pts"][i][3].get<double>(), times[i], 0.1) << i;
    EXPECT_NEAR(pen["end"].get<double>(), 1.0, 0.1);
    EXPECT_EQ(ink["strokes"][1]["text"], "메모");

    EXPECT_EQ(bench({"--ink", dir.file("missing.json")}).code, 2) << "not a stroke list";
}

TEST(Bench, InkScriptIsPaintedWhereDrawn)
{
    test::TempDir dir;
    const std::string script = dir.file("ink.json");
    ASSERT_TRUE(write_file(script, R"([
        {"tool": "pen", "color": "#ff00ff", "w": 8, "pts": [[40, 150, 0.5, 0.2], [280, 150, 0.5, 0.4]]},
        {"tool": "laser", "color": "#00ff00", "w": 8, "pts": [[40, 200, 0.5, 0.3], [160, 200, 0.5, 0.45], [280, 200, 0.5, 0.6]]}
    ])"));
    BenchRun b = bench({"--source", "fake", "--rect", "0,0,320,240", "--seconds", "3", "--fps", "15", "--ink", script,
                        "--out", dir.path()});
    ASSERT_EQ(b.code, 0) << b.err;
    ASSERT_TRUE(b.out["ok"].get<bool>()) << b.out;
    const std::string video = b.out["path"];
    // The fake picture's red is 120 everywhere; the pen is magenta, the laser green.
    const auto pen = [&](double t) { return test::decoded_pixel(video, t, 160, 150); };
    const auto laser = [&](double t) { return test::decoded_pixel(video, t, 160, 200); };
    // Red alone separates the three states: about 120 for the bare picture, near 255 under the
    // magenta pen, near 0 under the green laser. At 0.1 s the pen's first point, at 0.2 s, is
    // still to come.
    EXPECT_NEAR(pen(0.1).r, 120, 25) << "nothing before it is drawn";
    EXPECT_GT(pen(1.0).r, 200);
    EXPECT_LT(pen(1.0).g, 60);
    EXPECT_GT(pen(2.8).r, 200) << "a pen stroke stays";
    EXPECT_LT(laser(0.7).r, 60) << "the laser shows while fresh";
    EXPECT_GT(laser(0.7).g, 180);
    EXPECT_NEAR(laser(1.6).r, 120, 25) << "gone 0.8 s after it ended";
    EXPECT_NEAR(laser(2.8).r, 120, 25);
}

// The sound server going away in the middle of a recording (a private one: the tests share the
// common one): the recording goes on to its end, and the result says in Korean which sources
// stopped and that the rest was kept.
TEST(BenchSound, SoundServerGoneMidwaySaysWhichSourcesStopped)
{
    ORVANE_REQUIRE_SOUND();
    test::TempDir dir;
    test::PrivateSoundServer server({"module-null-sink sink_name=gone_sink sink_properties=device.description=Gone_Sink"});
    ASSERT_TRUE(server.up()) << server.log();
    // Builds /usr/bin/env, the server's variables, then the command. Just the recording process
    // gets the private server; this process's own environment stays as it is.
    auto with_env = [&](std::vector<std::string> args) {
        args.insert(args.begin(), server.env().begin(), server.env().end());
        args.insert(args.begin(), "/usr/bin/env");
        return args;
    };

    RunOutput rec;
    // run_process blocks until the recording ends, so it runs on a thread while the test stops the
    // server. `rec` belongs to that thread until join; reading it earlier would be a data race.
    std::thread recording([&] {
        rec = run_process(with_env({ORVANE_BENCH, "record", "--source", "fake", "--mic", "default", "--system",
                                    "Monitor of Gone_Sink", "--seconds", "4", "--out", dir.path()}),
                          60);
    });
    // Both sources are recording (their work files grow) before the server goes.
    auto growing = [&](const std::string& kind) {
        for (const std::string& name : dir.list())
            if (name.find("." + kind + ".") != std::string::npos && fs::file_size(dir.file(name)) > 16384)
                return true;
        return false;
    };
    for (int i = 0; i < 200 && !(growing("mic") && growing("system")); ++i)
        sleep_seconds(0.05);
    // EXPECT matters here: a failed ASSERT would return with the thread still joinable, and
    // destroying such a std::thread ends the whole program.
    EXPECT_TRUE(growing("mic") && growing("system"));
    sleep_seconds(0.3);
    server.stop();
    recording.join();
    const std::string out = rec.out;
    const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << out << rec.ran.error() << rec.err.substr(rec.err.size() > 800 ? rec.err.size() - 800 : 0);
    ASSERT_TRUE(j["ok"].get<bool>()) << j.dump();
    // Each source as itself, silent from where the server went.
    const std::regex said("마이크가 녹음 [0-9.]+초에 끊겼다\\(소리 서버가 꺼져 연결이 끊겼다\\)\\. 그 뒤는 무음으로 채웠다; "
                          "시스템 소리가 녹음 [0-9.]+초에 끊겼다\\(소리 서버가 꺼져 연결이 끊겼다\\)\\. 그 뒤는 무음으로 채웠다");
    // The whole message must match: the microphone first, then the system sound, joined by "; ".
    // Any further warning would fail the test.
    EXPECT_TRUE(std::regex_match(j["message"].get<std::string>(), said)) << j["message"];
    const nlohmann::json probed = test::probe(j["path"].get<std::string>());
    for (const auto& stream : probed["streams"])
        EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), 4.0, 0.2) << stream["codec_type"] << " goes on to the end";
}
