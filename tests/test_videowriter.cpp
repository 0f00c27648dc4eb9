/*
 * Runs VideoWriter against scripted picture sources and real ffmpeg processes, then compares its
 * counters with the files it leaves behind. A recording test builds a writer around a source,
 * calls start(), lets real time pass, ends the recording with stop() or a provoked failure, and
 * waits in join() before it judges the final counts, status and file. Frame totals are derived
 * from the monotonic clock and the frame rate, so the sleeps and tolerances belong together:
 * changing one means working out the other again. Other tests need no recording and check the size
 * rules, the ffmpeg arguments and the BGRA to yuv420p conversion directly. Files live in a
 * temporary directory made inside the test, and no test depends on another having run.
 */
#include <csignal>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/mp4.h"
#include "orvane/procio.h"
#include "orvane/videowriter.h"
#include "orvane/yuv.h"
#include "sources.h"
#include "support.h"

using namespace orvane;
using test::ScriptedSource;

namespace {

// Both sides are even, so the writer's rounding leaves this area as it is and pixel offsets can be
// computed from it directly: 160 x 120 x 4 = 76,800 bytes a frame.
const Rect kSmall{0, 0, 160, 120};

// The writer takes over both the source and the options. Options can hold a webcam source in a
// unique_ptr, so it can't be copied and callers have to move theirs in.
std::unique_ptr<VideoWriter> writer_for(std::unique_ptr<FrameSource> src, const std::string& out, int fps = 20,
                                        VideoWriter::Options o = {})
{
    return std::make_unique<VideoWriter>(std::move(src), kSmall, fps, out, std::move(o));
}

// Returns the argument following the first match of key. The order of the ffmpeg command matters
// here: an option given for both input and output yields the one written first. A missing key
// gives an empty string, which is how the tests express that an option is absent.
std::string arg_after(const std::vector<std::string>& args, const std::string& key)
{
    // Comparing i + 1 with the size keeps an empty list from wrapping around and a key in last
    // place from reading past the end.
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == key)
            return args[i + 1];
    return "";
}

}  // namespace

// Covers how the two size settings combine. A preset such as "1080p" only shrinks: 1280x720 stays
// as it is, and so does 1364x766 even with scale 75. With "orig" the scale decides, so 75 turns
// 1920x1080 into 1440x810. A bare number in out_size wins over the scale: "75" with scale 50 also
// gives 1440x810.
TEST(VideoWriter, OutputSize)
{
    // The small rows pin the rounding. Half of 1366x768 is 683x384, and the odd width drops to
    // 682; half of 2x2 would be 1x1, but the result stays at 2x2, so an encoder needing even sides
    // still gets a usable size.
    struct Case {
        Rect rect;
        std::string out_size;
        int scale;
        std::pair<int, int> size;
    } cases[] = {
        {{0, 0, 1920, 1080}, "orig", 100, {1920, 1080}},
        {{0, 0, 1920, 1080}, "orig", 75, {1440, 810}},
        {{0, 0, 1920, 1080}, "orig", 50, {960, 540}},
        {{0, 0, 2560, 1440}, "1080p", 100, {1920, 1080}},
        {{0, 0, 1280, 720}, "1080p", 100, {1280, 720}},
        {{0, 0, 1920, 1080}, "2160p", 100, {1920, 1080}},
        {{0, 0, 7680, 4320}, "1440p", 100, {2560, 1440}},
        {{0, 0, 1920, 1080}, "75", 50, {1440, 810}},
        {{0, 0, 1366, 768}, "50", 100, {682, 384}},
        {{0, 0, 2, 2}, "50", 100, {2, 2}},
        {{0, 0, 1364, 766}, "1080p", 75, {1364, 766}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(output_size(c.rect, c.out_size, c.scale), c.size) << c.out_size << " " << c.rect.width;
}

// The constructor repairs its input instead of refusing it: odd sides are cut to even ones, 0 fps
// becomes 1, an unknown quality becomes "normal", and a scale of 60 becomes 100 while 50 is kept.
// A percentage in out_size replaces the scale, so "75" with 60 reports 75.
TEST(VideoWriter, ConstructionRules)
{
    struct Case {
        Rect rect;
        int fps;
        std::string quality, out_size;
        int scale;
        Rect even;
        int want_fps, want_scale;
        std::string want_quality, want_s, want_vf;
    } cases[] = {
        {{0, 0, 1365, 767}, 30, "high", "orig", 100, {0, 0, 1364, 766}, 30, 100, "high", "1364x766", ""},
        {{0, 0, 1920, 1080}, 0, "bogus", "2160p", 100, {0, 0, 1920, 1080}, 1, 100, "normal", "1920x1080", ""},
        {{0, 0, 1920, 1080}, 60, "small", "75", 60, {0, 0, 1920, 1080}, 60, 75, "small", "1920x1080",
         "scale=1440:810:flags=bicubic"},
        {{0, 0, 1920, 1080}, 30, "normal", "orig", 60, {0, 0, 1920, 1080}, 30, 100, "normal", "1920x1080", ""},
        {{0, 0, 1920, 1080}, 30, "normal", "orig", 50, {0, 0, 1920, 1080}, 30, 50, "normal", "1920x1080",
         "scale=960:540:flags=bicubic"},
    };
    for (const auto& c : cases) {
        VideoWriter::Options o;
        o.quality = c.quality;
        o.out_size = c.out_size;
        o.scale = c.scale;
        // The writer is never started here, so no encoder runs and the output path serves only as
        // an argument to look for.
        VideoWriter w(std::make_unique<FakeSource>(c.rect), c.rect, c.fps, "/tmp/x.mp4", std::move(o));
        EXPECT_EQ(w.rect(), c.even);
        EXPECT_EQ(w.fps(), c.want_fps);
        EXPECT_EQ(w.scale(), c.want_scale);
        EXPECT_EQ(w.quality(), c.want_quality);
        auto args = w.ffmpeg_args();
        // The size given with -s is that of the captured area, even when the video is to be
        // smaller. Shrinking is left to the -vf filter, so frames enter the pipe at full size:
        // 1920x1080 in, scale=960:540 for the last row.
        EXPECT_EQ(arg_after(args, "-s"), c.want_s);
        EXPECT_EQ(arg_after(args, "-r"), std::to_string(c.want_fps));
        // An empty expectation means no filter at all: when the output size equals the captured
        // one, no scaling step is added.
        EXPECT_EQ(arg_after(args, "-vf"), c.want_vf);
        EXPECT_EQ(arg_after(args, "-crf"), c.want_quality == "high" ? "18" : c.want_quality == "small" ? "28" : "23");
        EXPECT_EQ(args.back(), "/tmp/x.mp4");
    }
}

// Checks one plain recording from three sides that have to agree: the writer's own counters, the
// packets ffprobe reads and the samples found by scan_fragments.
TEST(VideoWriter, RecordsInRealTimeAndPublishesFrames)
{
    test::TempDir dir;
    auto w = writer_for(std::make_unique<FakeSource>(kSmall), dir.file("v.mp4"));
    EXPECT_EQ(w->last_frame(), nullptr);
    const double t0 = mono_now();
    w->start();
    sleep_seconds(1.5);
    w->stop();
    ASSERT_TRUE(w->join(60));
    // Taken after join(), so the time the encoder needs to finish counts too and has to fit in the
    // tolerance of 3 frames, which is 0.15 s at 20 fps. If the first frame came 0.1 s after t0 and
    // wall were 1.6 s, about 30 frames would be due.
    const double wall = mono_now() - t0;
    EXPECT_TRUE(test::said_nothing(*w));
    ASSERT_TRUE(w->started_at());
    EXPECT_GE(*w->started_at(), t0);
    // Every tick is sent: the timeline matches the clock.
    EXPECT_NEAR(static_cast<double>(w->frames_sent()), 20 * (wall - (*w->started_at() - t0)), 3);
    FramePtr last = w->last_frame();
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->size(), kSmall.frame_bytes());
    // Byte 3 is the alpha of the first BGRA pixel, which has to be opaque.
    EXPECT_EQ((*last)[3], 255);
    auto j = test::probe(dir.file("v.mp4"));
    ASSERT_EQ(j["streams"].size(), 1u);
    EXPECT_EQ(j["streams"][0]["width"], 160);
    EXPECT_EQ(j["streams"][0]["height"], 120);
    // The work file is fragmented: its frames are counted by reading them.
    const RunOutput counted = run_process({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                           "stream=nb_read_packets", "-of", "csv=p=0", dir.file("v.mp4")},
                                          30);
    EXPECT_EQ(std::stoll(counted.out), w->frames_sent());
    const Mp4Fragments fragments = scan_fragments(dir.file("v.mp4"));
    EXPECT_EQ(fragments.samples, w->frames_sent());
    EXPECT_FALSE(fragments.truncated);
    // Length is derived from the frames sent, not from a clock: 30 frames at 20 fps are 1.5 s.
    EXPECT_NEAR(w->seconds(), w->frames_sent() / 20.0, 1e-9);
}

// A work file cut off anywhere reads up to its last complete fragment, and no further.
TEST(VideoWriter, CutOffWorkFileKeepsItsCompleteFragments)
{
    test::TempDir dir;
    auto w = writer_for(std::make_unique<FakeSource>(kSmall), dir.file("v.mp4"));
    w->start();
    sleep_seconds(2.0);
    w->stop();
    ASSERT_TRUE(w->join(60));
    // Read once after join(), when the file no longer changes. The cuts are all made from this
    // copy, so one cut can't affect the next.
    const std::string whole = test::read_file(dir.file("v.mp4"));
    const Mp4Fragments all = scan_fragments(dir.file("v.mp4"));
    ASSERT_EQ(all.samples, w->frames_sent());
    // The order of the rows matters: the first cut is the one expected to leave frames, and
    // last_kept below takes its count from the first row. Searching backwards for "mdat" finds the
    // data box of the last fragment, and 50 bytes further lies within its pictures.
    struct Cut {
        const char* what;
        std::size_t keep;  // bytes kept of the whole file
    } cuts[] = {
        {"inside the last fragment's pictures", whole.rfind("mdat") + 50},
        {"inside the first box", 20},
        {"nothing", 0},
    };
    long long last_kept = -1;
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.what);
        const std::string cut = dir.file("cut.mp4");
        ASSERT_TRUE(write_file(cut, whole.substr(0, c.keep)));
        const Mp4Fragments f = scan_fragments(cut);
        // An empty file doesn't count as truncated, since there is no unfinished box in it.
        EXPECT_EQ(f.truncated, c.keep > 0);
        // Complete bytes must stay below the cut. For the empty file the added 1 turns the check
        // into "less than 1", because 0 could never be less than 0.
        EXPECT_LT(f.complete_bytes, static_cast<long long>(c.keep) + (c.keep == 0));
        EXPECT_LT(f.samples, all.samples);
        // The initial -1 marks that no row has been scanned yet, so a first count of 0 is still
        // recorded and fails the check after the loop.
        if (last_kept < 0)
            last_kept = f.samples;
        // Without a complete fragment there is nothing for ffmpeg to copy, so the remaining steps
        // would fail for a reason this test isn't about.
        if (f.samples == 0)
            continue;
        // Cut where the scan says, the file copies into a video of exactly those frames.
        ASSERT_TRUE(write_file(cut, whole.substr(0, static_cast<std::size_t>(f.complete_bytes))));
        ASSERT_EQ(run_process({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", cut, "-c", "copy", dir.file("out.mp4")}, 30).code, 0);
        const RunOutput counted = run_process({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                               "stream=nb_read_packets", "-of", "csv=p=0", dir.file("out.mp4")},
                                              30);
        EXPECT_EQ(std::stoll(counted.out), f.samples);
    }
    EXPECT_GT(last_kept, 0) << "all but the last fragment";
}

TEST(VideoWriter, PauseAddsNoFrames)
{
    test::TempDir dir;
    auto w = writer_for(std::make_unique<FakeSource>(kSmall), dir.file("v.mp4"));
    w->start();
    sleep_seconds(0.8);
    w->pause();
    sleep_seconds(0.1);  // a frame may still be on its way
    // From here 1 s passes in the pause, which would be 20 ticks at 20 fps. The count has to stay
    // exactly the same, not merely close.
    const long long before = w->frames_sent();
    sleep_seconds(1.0);
    EXPECT_EQ(w->frames_sent(), before);
    w->resume();
    sleep_seconds(0.5);
    w->stop();
    ASSERT_TRUE(w->join(60));
    EXPECT_GT(w->frames_sent(), before);
    // After the pause the timeline goes on without a gap: the pause is neither repeated nor lost.
    EXPECT_LT(w->frames_dup(), before);
    // About 0.8 s before the pause, up to 0.1 s around it and 0.5 s after it make 1.4 s. A
    // timeline that counted the pause would be well above 2 s.
    EXPECT_LT(w->seconds(), 1.6);
}

// Calling last_frame() is also what asks for the next copy, so a reader that stops calling it
// stops the copying. This saves a full picture copy per tick while no view is open.
TEST(VideoWriter, LiveViewCopiesOnlyWhatIsTaken)
{
    test::TempDir dir;
    auto w = writer_for(std::make_unique<FakeSource>(kSmall), dir.file("v.mp4"));
    w->start();
    // Nobody looking: the first frame is copied, then nothing.
    sleep_seconds(1.0);
    EXPECT_EQ(w->frames_published(), 1);
    // A view taking frames ten times a second gets a fresh copy at most every fifth of a second.
    const FramePtr first = w->last_frame();
    for (int i = 0; i < 10; ++i) {
        sleep_seconds(0.1);
        // The result is dropped on purpose; only the request counts. One second of taking, at no
        // more than one copy in 0.2 s, gives around 5 copies besides the first, which the limits
        // of 2 and 7 enclose with room for a slow machine.
        w->last_frame();
    }
    const long long while_taken = w->frames_published();
    EXPECT_GE(while_taken, 2);
    EXPECT_LE(while_taken, 7);
    w->stop();
    ASSERT_TRUE(w->join(60));
    // The end publishes the final frame, whether taken or not.
    EXPECT_EQ(w->frames_published(), while_taken + 1);
    ASSERT_NE(w->last_frame(), nullptr);
    EXPECT_NE(*w->last_frame(), *first);
}

// A source that blocks inside one grab must not shorten the video: the missed ticks are made up
// with the previous picture, so the length still follows the clock.
TEST(VideoWriter, StallIsRepeatedForAsLongAsItLasts)
{
    test::TempDir dir;
    // A 5 s stall at 10 fps: its 50 ticks get the frame before it, and none is left out.
    auto src = std::make_unique<ScriptedSource>(kSmall, ScriptedSource::Script{.stall_at = 5, .stall_seconds = 5.0});
    auto w = writer_for(std::move(src), dir.file("v.mp4"), 10);
    w->start();
    sleep_seconds(6.0);
    // Read before stop(), so the encoder's finishing time stays out of the expected frame count,
    // whose tolerance is only 1.5 frames. The 6 s slept outlast the 5 s stall, so recording has
    // resumed by now.
    const double stopped = mono_now();
    w->stop();
    ASSERT_TRUE(w->join(60));
    EXPECT_GE(w->frames_dup(), 49);
    ASSERT_TRUE(w->started_at());
    // From the first frame (a little before second 0) to the stop, every tick.
    EXPECT_NEAR(static_cast<double>(w->frames_sent()), 10 * (stopped - *w->started_at()), 1.5);
    EXPECT_NEAR(test::probe_duration(dir.file("v.mp4")), w->seconds(), 0.15);
    EXPECT_TRUE(test::said_nothing(*w));
}

TEST(VideoWriter, FailedGrabsRepeatThePreviousFrame)
{
    test::TempDir dir;
    auto src = std::make_unique<ScriptedSource>(kSmall, ScriptedSource::Script{.fail_from = 3, .fail_until = 8});
    // Borrowed before the source is moved into the writer. It stays usable only while w exists,
    // since w owns the source from then on.
    auto* raw = src.get();
    auto w = writer_for(std::move(src), dir.file("v.mp4"));
    w->start();
    sleep_seconds(1.0);
    w->stop();
    ASSERT_TRUE(w->join(60));
    EXPECT_GT(raw->grabs.load(), 8);
    // Grabs 3 to 8 all fail, both ends included, yet a single note is left rather than six. A
    // failed grab is reported this way and doesn't end the recording once there is a picture to
    // repeat.
    EXPECT_EQ(test::said(*w), "캡처 실패, 직전 프레임 사용: grab 8 failed") << "a note, the latest failure's";
    // Failed grabs still produce a frame. The 1 subtracted is the warm-up grab, which sends none.
    EXPECT_GE(w->frames_sent(), raw->grabs.load() - 1);
}

// Without a first picture there is nothing to repeat, so the writer gives up by itself; stop() is
// never called and join() has to succeed anyway. The source's own error text is passed on, and a
// general message is used when the source gives none.
TEST(VideoWriter, EndsWithoutVideo)
{
    struct Case {
        const char* what;
        ScriptedSource::Script script;
        std::string error;
    } cases[] = {
        // Grab 1 warms the source up, grab 2 is tried before second 0 and grab 3 at it.
        {"first grab fails", {.fail_from = 1}, "grab 3 failed"},
        {"no first frame, with text", {.waits = true, .first_arrives = false, .error_text = "camera busy"}, "camera busy"},
        {"no first frame, silent", {.waits = true, .first_arrives = false}, "원천에서 프레임이 오지 않는다"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        auto w = writer_for(std::make_unique<ScriptedSource>(kSmall, c.script), dir.file("v.mp4"));
        w->start();
        ASSERT_TRUE(w->join(30)) << c.what;
        EXPECT_EQ(w->status().error(), c.error) << c.what;
        EXPECT_FALSE(w->status().ok()) << c.what;
        EXPECT_EQ(w->frames_sent(), 0) << c.what;
        // The start time is set with the first frame, so it stays empty here. Code that computes
        // with it has to test it first, as the other tests do.
        EXPECT_FALSE(w->started_at()) << c.what;
    }
}

// The error has two parts split at the first line break: the writer's own sentence that the
// receiving end is gone, then what ffmpeg printed. Both are needed, as the first alone doesn't say
// why the encoder quit.
TEST(VideoWriter, EncoderFailureEndsTheThreadWithFfmpegsText)
{
    test::TempDir dir;
    VideoWriter::Options o;
    o.encoder = "h264_nvenc";  // listed, but no device: ffmpeg exits
    auto w = writer_for(std::make_unique<FakeSource>(kSmall), dir.file("v.mp4"), 20, std::move(o));
    w->start();
    ASSERT_TRUE(w->join(30));
    std::string e = w->status().error();
    auto nl = e.find('\n');
    ASSERT_NE(nl, std::string::npos) << e;
    EXPECT_NE(e.substr(0, nl).find("받는 쪽이 끝났다"), std::string::npos) << e;
    EXPECT_FALSE(e.substr(nl + 1).empty());
}

// Paint order decides what is visible where layers overlap, so the pointer is placed on the webcam
// picture. The pixels are read from the final published frame, which spares decoding a lossy video
// and allows exact colour values.
TEST(VideoWriter, PaintsWebcamThenPointer)
{
    test::TempDir dir;
    const Rect pip{0, 0, 32, 24};
    VideoWriter::Options o;
    o.pip_source = std::make_unique<FakeSource>(pip);
    o.pip_rect = pip;
    o.pip_corner = "lt";
    o.show_cursor = true;
    o.click_effect = true;
    o.cursor_pos = [] { return std::optional<Point>(Point{20, 20}); };  // over the webcam picture
    o.cursor_down = [] { return false; };
    auto w = writer_for(std::make_unique<FakeSource>(kSmall), dir.file("v.mp4"), 20, std::move(o));
    w->start();
    sleep_seconds(0.4);
    w->stop();
    ASSERT_TRUE(w->join(30));
    FramePtr f = w->last_frame();
    ASSERT_NE(f, nullptr);
    // Finds a pixel by row, then column, at four bytes each: (14, 14) starts at (14 * 160 + 14) *
    // 4 = 9016. The pointer it returns leads into f, which has to stay alive while it is used.
    auto px = [&](int x, int y) { return &(*f)[(static_cast<std::size_t>(y) * kSmall.width + x) * 4]; };
    EXPECT_EQ(px(14, 14)[0], 255) << "border";
    // The webcam picture is 32 wide and starts at x 16, so 47 is its last column. The border lies
    // outside it, at 14, and covers none of the picture.
    EXPECT_EQ(px(16, 16)[0], px(47, 16)[0]) << "the webcam's own colour inside";
    EXPECT_EQ(px(16, 30)[0], 255) << "the webcam's white square";
    EXPECT_EQ(px(21, 20)[1], 255) << "arrow outline on top of the webcam";
    EXPECT_EQ(px(21, 21)[1], 0) << "arrow body";
    EXPECT_NE(px(60, 60)[0], 255) << "main picture elsewhere";
}

namespace {

// Only opening fails; the rest is inherited, so a writer that ignored the failed open() would
// still get pictures from it and the test would notice the missing note.
class UnopenableSource : public FakeSource {
public:
    using FakeSource::FakeSource;
    Status open() override { return Status::fail("camera busy"); }
};

}  // namespace

// The webcam is an extra, so losing it costs only the overlay. Compare a main source that gives no
// first frame, which ends the recording with an error.
TEST(VideoWriter, WebcamThatCannotOpenIsLeftOut)
{
    test::TempDir dir;
    VideoWriter::Options o;
    o.pip_source = std::make_unique<UnopenableSource>(Rect{0, 0, 32, 24});
    o.pip_rect = Rect{0, 0, 32, 24};
    auto w = writer_for(std::make_unique<FakeSource>(kSmall), dir.file("v.mp4"), 20, std::move(o));
    w->start();
    sleep_seconds(0.4);
    w->stop();
    ASSERT_TRUE(w->join(30));
    EXPECT_EQ(test::said(*w), "웹캠을 못 열어 겹치기 없이 녹화: camera busy") << "a note, not a failure";
    EXPECT_GT(w->frames_sent(), 0);
}

namespace {

// The same detailed picture on every grab: colour ramps, fine stripes and a few hard edges.
class StillSource : public FakeSource {
public:
    using FakeSource::FakeSource;
    Status grab(std::uint8_t* dst) override
    {
        // Uses the even area, as the writer does, so the row length matches the buffer it passes
        // in.
        const Rect r = rect().even();
        for (int y = 0; y < r.height; ++y) {
            for (int x = 0; x < r.width; ++x) {
                std::uint8_t* p = dst + (static_cast<std::size_t>(y) * r.width + x) * 4;
                p[0] = static_cast<std::uint8_t>(x * 255 / r.width);
                // Blocks of 3 x 3 pixels alternate between 40 and 220: x 0 to 2 in the top row
                // give 40, x 3 to 5 give 220. As 3 is odd, block edges fall inside the 2 x 2
                // groups that share colour in yuv420p, which makes the conversion work hard.
                p[1] = static_cast<std::uint8_t>((x / 3 + y / 3) % 2 ? 220 : 40);
                p[2] = static_cast<std::uint8_t>(y * 255 / r.height);
                p[3] = 255;
                // At 640x360 this white box covers x 214 to 319 and y 91 to 179.
                if (x > r.width / 3 && x < r.width / 2 && y > r.height / 4 && y < r.height / 2)
                    p[0] = p[1] = p[2] = 255;
            }
        }
        return {};
    }
};

}  // namespace

// Rows converted into a picture made of another frame make it the picture of the new frame,
// byte for byte, where only those rows differ.
TEST(VideoWriter, RowsConvertAsTheWholePictureDoes)
{
    if (!have_yuv420p())
        GTEST_SKIP() << "this build sends BGRA only";
    const int w = 64, h = 48;
    Frame before(static_cast<std::size_t>(w) * h * 4);
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::uint32_t seed = 7;
    for (auto& b : before)
        b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    // Besides a middle range there are the first and last row pairs, the whole picture and an
    // empty range, 12 to 12, which must succeed and change nothing.
    struct Case {
        int first, end;
    } cases[] = {{0, 2}, {10, 20}, {46, 48}, {0, 48}, {12, 12}};
    for (const auto& c : cases) {
        Frame after = before;
        for (int y = c.first; y < c.end; ++y)
            for (int x = 0; x < w * 4; ++x)
                after[static_cast<std::size_t>(y) * w * 4 + x] ^= 0x5A;
        // One buffer starts from the old frame and has only its changed rows converted, the other
        // is converted in full from the new frame. Any row left stale or written by mistake shows
        // up as a difference.
        Frame picture(yuv420p_bytes(w, h)), whole(yuv420p_bytes(w, h));
        ASSERT_TRUE(bgra_to_yuv420p(before.data(), w, h, picture.data()));
        ASSERT_TRUE(bgra_rows_to_yuv420p(after.data(), w, h, c.first, c.end, picture.data()));
        ASSERT_TRUE(bgra_to_yuv420p(after.data(), w, h, whole.data()));
        EXPECT_EQ(picture, whole) << c.first << "-" << c.end;
    }
    Frame picture(yuv420p_bytes(w, h));
    // In yuv420p two rows share one row of colour, so a range may not split a pair: 1 to 4 and 2
    // to 5 are refused. So are a negative start, an end beyond the 48 rows and a range that runs
    // backwards.
    for (auto [first, end] : {std::pair{1, 4}, std::pair{2, 5}, std::pair{-2, 4}, std::pair{40, 50}, std::pair{6, 4}})
        EXPECT_FALSE(bgra_rows_to_yuv420p(before.data(), w, h, first, end, picture.data())) << first << "-" << end;
}

// PSNR of the first input against the second (made yuv420p by ffmpeg), over the first's frames.
double psnr(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-hide_banner", "-nostats"};
    args.insert(args.end(), a.begin(), a.end());
    args.insert(args.end(), b.begin(), b.end());
    // The second input in yuv420p as ffmpeg makes it; the first one's length counts.
    args.insert(args.end(), {"-lavfi", "[1:v]format=yuv420p[ref];[0:v][ref]psnr=shortest=1", "-f", "null", "-"});
    const RunOutput r = run_process(args, 60);
    std::smatch m;
    // The result is read from ffmpeg's log on stderr, which is why the command doesn't lower the
    // log level. If no result is found, -1 is returned and fails the callers' lower limits.
    if (!std::regex_search(r.err, m, std::regex(R"(average:([0-9.]+|inf))")))
        return -1;
    // Identical pictures give "inf", replaced by a finite number well above the limits so that
    // comparing and subtracting still work.
    return m[1] == "inf" ? 1000.0 : std::stod(m[1]);
}

// The program's conversion is ffmpeg's to the eye (above 45 dB on a picture of fine stripes),
// and a video sent as yuv420p is as true to the picture as one ffmpeg converts itself.
TEST(VideoWriter, YuvPipeMatchesTheBgraPipe)
{
    if (!have_yuv420p())
        GTEST_SKIP() << "this build sends BGRA only";
    test::TempDir dir;
    const Rect r{0, 0, 640, 360};
    StillSource still(r);
    Frame picture(r.frame_bytes());
    ASSERT_TRUE(still.grab(picture.data()));
    ASSERT_TRUE(write_file(dir.file("still.bgra"), std::string(picture.begin(), picture.end())));
    Frame yuv(yuv420p_bytes(r.width, r.height));
    ASSERT_TRUE(bgra_to_yuv420p(picture.data(), r.width, r.height, yuv.data()));
    ASSERT_TRUE(write_file(dir.file("ours.yuv"), std::string(yuv.begin(), yuv.end())));
    const std::vector<std::string> raw_bgra = {"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "640x360", "-i",
                                               dir.file("still.bgra")};
    EXPECT_GT(psnr({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "640x360", "-i", dir.file("ours.yuv")}, raw_bgra),
              45.0);

    std::map<std::string, double> faithful;
    for (const char* format : {"yuv420p", "bgra"}) {
        VideoWriter::Options o;
        o.pipe_format = format;
        o.quality = "high";
        const std::string out = dir.file(std::string(format) + ".mp4");
        VideoWriter w(std::make_unique<StillSource>(r), r, 10, out, std::move(o));
        EXPECT_EQ(w.pipe_format(), format);
        EXPECT_EQ(arg_after(w.ffmpeg_args(), "-pix_fmt"), format) << "the raw input's format";
        w.start();
        // Waits up to 10 s for the writer to be ready, so a slow encoder start doesn't eat into
        // the second recorded next. That second gives about 10 frames at 10 fps, and more than 5
        // are required.
        for (int i = 0; i < 1000 && !w.ready(); ++i)
            sleep_seconds(0.01);
        sleep_seconds(1.0);
        w.stop();
        ASSERT_TRUE(w.join(60));
        EXPECT_TRUE(test::said_nothing(w));
        ASSERT_GT(w.frames_sent(), 5);
        std::vector<std::string> looped = raw_bgra;
        // The options must stand before the -i they apply to, hence the insertion at the front.
        // The still is a single frame, and looping it without end gives each video frame a
        // partner; the psnr filter then stops with the video.
        looped.insert(looped.begin(), {"-stream_loop", "-1"});
        faithful[format] = psnr({"-i", out}, looped);
    }
    EXPECT_GT(faithful["bgra"], 30.0) << "the measure itself works";
    // Both videos are judged against the same still, so the loss from encoding is in both figures
    // and only the pipe format differs. Half a decibel is allowed for it.
    EXPECT_GE(faithful["yuv420p"], faithful["bgra"] - 0.5)
        << "yuv420p " << faithful["yuv420p"] << " dB, bgra " << faithful["bgra"] << " dB";
}

// An encoder that dies or stops taking frames mid-recording is replaced: its part keeps its
// whole fragments, a new encoder goes on into the next part, and the parts joined are as long as
// the recording, the ticks in between repeating the last picture.
TEST(VideoWriter, AnEncoderThatEndsOrStallsIsReplaced)
{
    struct Row {
        const char* what;
        int signal;
        const char* said;
        // Well above the most the picture stands still (0.8 s killed, 4.5 s stopped here): the
        // frames in the pipe and the unwritten fragment are lost with the encoder, and a stall
        // is waited out for 2 s first. The old writer stood still until the stop.
        double bridged_seconds;
    } rows[] = {
        {"killed", SIGKILL, "에 끝나 새 인코더로 이어 녹화했다", 4},
        {"stopped", SIGSTOP, "에 멈춰 새 인코더로 이어 녹화했다", 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        test::TempDir dir;
        auto w = writer_for(std::make_unique<FakeSource>(kSmall), dir.file("v.mp4"));
        const double t0 = mono_now();
        w->start();
        // Waits up to 15 s until 20 frames are in complete fragments. Killing the encoder earlier
        // could leave a first part with nothing to join.
        for (int i = 0; i < 300 && scan_fragments(dir.file("v.mp4")).samples < 20; ++i)
            sleep_seconds(0.05);
        const std::int64_t first = w->encoder_pid();
        // Checked before the signal is sent, because kill() with 0 or a negative number addresses
        // process groups, including the test's own.
        ASSERT_GT(first, 0);
        ASSERT_EQ(::kill(static_cast<pid_t>(first), row.signal), 0);
        for (int i = 0; i < 300 && w->restarts() == 0; ++i)
            sleep_seconds(0.05);
        ASSERT_EQ(w->restarts(), 1);
        // Gives the second encoder time to record something, so the second part has pictures of
        // its own.
        sleep_seconds(1.5);
        w->stop();
        ASSERT_TRUE(w->join(60));
        const double wall = mono_now() - t0;
        // Signal 0 sends nothing and only asks whether the process exists. It also succeeds for a
        // dead child not yet waited for, so this shows the old encoder was collected as well.
        EXPECT_NE(::kill(static_cast<pid_t>(first), 0), 0) << "the old encoder is gone, not left stopped";
        EXPECT_FALSE(w->broken());
        EXPECT_TRUE(w->status().ok()) << w->status().error();

        const std::vector<std::string> parts = w->parts();
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[0], dir.file("v.mp4"));
        EXPECT_EQ(parts[1], dir.file("v.2.mp4"));
        // Joining goes through a list file that must be gone afterwards. The joined video then has
        // to hold exactly as many packets as frames were sent, bridged ones included.
        ASSERT_TRUE(join_videos(parts, dir.file("parts.txt"), dir.file("joined.mp4")));
        EXPECT_FALSE(path_exists(dir.file("parts.txt")));
        const RunOutput counted = run_process({"/usr/bin/ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                               "stream=nb_read_packets", "-of", "csv=p=0", dir.file("joined.mp4")},
                                              30);
        EXPECT_EQ(std::stoll(counted.out), w->frames_sent()) << "every tick sent is in the parts";
        ASSERT_TRUE(w->started_at());
        EXPECT_NEAR(static_cast<double>(w->frames_sent()), 20 * (wall - (*w->started_at() - t0)), 4) << "the recording's time";
        // What the killed encoder had not written, and the time until the new one took frames.
        EXPECT_GT(w->frames_bridged(), 0);
        EXPECT_LT(w->frames_bridged(), 20 * row.bridged_seconds);
        const std::vector<std::string> notes = w->notes();
        ASSERT_EQ(notes.size(), 1u);
        // Only the beginning and the ending phrase are compared, because the text between them
        // varies with the moment of the failure.
        EXPECT_TRUE(notes[0].starts_with("영상 인코더(ffmpeg)가 녹화 ")) << notes[0];
        EXPECT_NE(notes[0].find(row.said), std::string::npos) << notes[0];
    }
}

// Each new encoder killed in turn: after the last restart allowed, the recording ends with what
// the parts hold.
TEST(VideoWriter, RestartsAreBounded)
{
    test::TempDir dir;
    auto w = writer_for(std::make_unique<FakeSource>(kSmall), dir.file("v.mp4"));
    w->start();
    // Runs once more than the restarts allowed. With a limit of 2, three encoders would be killed
    // and three parts left: round 0 ends v.mp4, round 1 ends v.2.mp4, and the kill in the last
    // round gets no replacement.
    for (int round = 0; round <= kMaxEncoderRestarts; ++round) {
        const std::string part = round == 0 ? dir.file("v.mp4") : video_part_path(dir.file("v.mp4"), round + 1);
        for (int i = 0; i < 300 && scan_fragments(part).samples < 10; ++i)
            sleep_seconds(0.05);
        ASSERT_GT(w->encoder_pid(), 0) << round;
        ::kill(static_cast<pid_t>(w->encoder_pid()), SIGKILL);
        // Before the kill the restart count equals round, so a change means the replacement is
        // running. In the last round it never changes, and broken() ends the wait instead.
        for (int i = 0; i < 300 && w->restarts() == round && !w->broken(); ++i)
            sleep_seconds(0.05);
    }
    // There is no stop() before this: the writer's thread has to end by itself once its restarts
    // are used up.
    ASSERT_TRUE(w->join(30));
    EXPECT_TRUE(w->broken());
    EXPECT_EQ(w->restarts(), kMaxEncoderRestarts);
    EXPECT_EQ(w->parts().size(), static_cast<std::size_t>(kMaxEncoderRestarts + 1));
    EXPECT_FALSE(w->status().ok());
}
