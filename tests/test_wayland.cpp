// Recording on a Wayland desktop through its portal, on the headless desktop the test command
// starts (scripts/wayland/bed.sh): two outputs side by side in solid colours, and a monitor
// chooser that answers with what the test wrote into a file.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "orvane/audio.h"
#include "orvane/clock.h"
#include "orvane/portal.h"
#include "orvane/procio.h"
#include "orvane/screen.h"
#include "orvane/session.h"
#include "sound.h"
#include "support.h"
#include "waylandbed.h"

namespace orvane {
namespace {

// Checks screen capture and recording against a desktop whose two outputs each show one known
// solid colour, so a wrong output, offset or crop shows up as a wrong pixel. A test first takes on
// the desktop's environment, then sets the kept grants and the chooser's answer, because both must
// be in place before a source or session opens. The outputs are repainted after opening, and the
// pixels are compared once the picture has settled. Grants and the chooser's answer outlive a
// single test, so the capturing tests set both again themselves.
constexpr std::uint32_t kLeftColour = 0x336699;
constexpr std::uint32_t kRightColour = 0x993366;
const Rect kLeft{0, 0, 1920, 1080};
const Rect kRight{1920, 0, 1920, 1080};

// The desktop's session in place of the X server's.
bool enter_bed()
{
    unsetenv("DISPLAY");
    return test::take_bed_env();
}

// A macro and not a function: FAIL and GTEST_SKIP return from the function they stand in, so in a
// helper they would end only the helper and the test would run on. With ORVANE_REQUIRE_SERVERS set
// a missing desktop is a failure, otherwise a skip.
#define ORVANE_REQUIRE_WAYLAND()                                                                 \
    do {                                                                                         \
        if (!enter_bed()) {                                                                      \
            if (std::getenv("ORVANE_REQUIRE_SERVERS"))                                           \
                FAIL() << "no Wayland test desktop although the test command should start one"; \
            GTEST_SKIP() << "no Wayland test desktop: ORVANE_WAYLAND_BED is not set";            \
        }                                                                                        \
    } while (0)

using test::choose;
using test::repaint;

// Grabs until the centre shows `colour` (the desktop settles after a repaint), at most 10 s.
Frame settled_grab(FrameSource& source, std::uint32_t colour)
{
    // Running out of time is not reported here: the frame comes back as it last was, so callers
    // have to check its pixels themselves.
    const Rect rect = source.rect();
    Frame frame(rect.frame_bytes());
    const double end = mono_now() + 10;
    while (mono_now() < end) {
        if (source.grab(frame.data())) {
            test::Bgra c = test::pixel_at(frame.data(), rect.width, rect.width / 2, rect.height / 2);
            // Alpha is set to opaque so that the exact comparison depends on the colour alone.
            c.a = 255;
            if (c == test::Bgra::of(colour))
                break;
        }
        sleep_seconds(0.05);
    }
    return frame;
}

// Compares channel by channel with the limit included, and ignores alpha. With a tolerance of 4, a
// channel of 102 accepts 98 to 106.
bool near(test::Bgra a, test::Bgra b, int tolerance)
{
    return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.r - b.r) <= tolerance;
}

// Ties the name the chooser answers with to the place and colour that output must then show.
struct Output {
    const char* name;
    Rect rect;
    std::uint32_t colour;
};
const Output kOutputs[] = {{"HEADLESS-1", kLeft, kLeftColour}, {"HEADLESS-2", kRight, kRightColour}};

TEST(WaylandCast, MonitorsAreTheCompositorsOutputs)
{
    ORVANE_REQUIRE_WAYLAND();
    ASSERT_TRUE(wayland_session());
    // The first entry is the box around both outputs, 1920 + 1920 = 3840 wide; the single monitors
    // follow from left to right.
    EXPECT_EQ(list_monitors(), (MonitorList{Rect{0, 0, 3840, 1080}, kLeft, kRight}));
}

TEST(WaylandCast, AGrabHasTheChosenOutputsPixels)
{
    ORVANE_REQUIRE_WAYLAND();
    struct Case {
        Output output;
        Rect rect;
    };
    const Case cases[] = {
        {kOutputs[0], kLeft},
        {kOutputs[1], kRight},
        {kOutputs[1], Rect{1920 + 300, 200, 640, 360}},  // a region is a crop of its monitor
        {kOutputs[0], Rect{1500, 800, 640, 360}},         // one that runs off its monitor is black there
    };
    for (const Case& c : cases) {
        // Without kept grants each case has to go through the chooser, so a grant from an earlier
        // case can't decide which output is shared.
        set_cast_tokens({});
        choose(c.output.name);
        ScreenSource source(c.rect, CaptureWish{false, 30});
        ASSERT_TRUE(source.open()) << c.output.name;
        repaint(c.output.name, c.output.colour);
        const Frame frame = settled_grab(source, c.output.colour);
        const Rect mon = c.output.rect;
        // Nine points: the corners, the middles of the edges and the centre, so a crop that is off
        // by one shows at its border.
        for (int y : {0, c.rect.height / 2, c.rect.height - 1})
            for (int x : {0, c.rect.width / 2, c.rect.width - 1}) {
                // Only the right and bottom edges are tested, as no case starts left of or above
                // its monitor. For the region at 1500,800, x = 320 is layout 1820 and on the
                // monitor, while x = 639 is 2139 and must be black, although the other output lies
                // there.
                const bool on = c.rect.left + x < mon.left + mon.width && c.rect.top + y < mon.top + mon.height;
                const test::Bgra want = on ? test::Bgra::of(c.output.colour) : test::Bgra::of(0);
                test::Bgra got = test::pixel_at(frame.data(), c.rect.width, x, y);
                got.a = 255;
                EXPECT_EQ(got, want) << c.output.name << " at " << x << "," << y;
            }
        EXPECT_TRUE(source.pointer_by_system());
        source.close();
    }
}

TEST(WaylandCast, ARecordingHasTheScreensColourItsTimeAndItsSound)
{
    ORVANE_REQUIRE_WAYLAND();
    ORVANE_REQUIRE_SOUND();
    const auto system = find_by_name(list_loopback_devices(), "Monitor of Recorder_Sink");
    ASSERT_TRUE(system);
    test::Tone tone("rec_sink", 440);
    for (const Output& o : kOutputs) {
        set_cast_tokens({});
        choose(o.name);
        test::TempDir dir;
        Plan p;
        p.mode = "video";
        p.output_dir = dir.path();
        p.rect = o.rect;
        p.fps = 30;
        p.system = system;
        p.system_enabled = true;
        Session s(p);
        std::optional<Result> result;
        // Prepared before the repaint and begun after it, so the change of picture happens while
        // the share is open but before the recording starts.
        ASSERT_TRUE(s.prepare()) << o.name;
        repaint(o.name, o.colour);
        sleep_seconds(1.0);  // past the grey of the repaint
        s.begin();
        const double begun = s.media_start();
        // A still screen: the desktop sends nothing for seconds.
        sleep_seconds(3.0);
        // Taken before stop(), so the time needed to finish the file does not count as recorded
        // time.
        const double wall = mono_now() - begun;
        s.stop(true);
        result = s.result();
        ASSERT_TRUE(result && result->ok) << o.name << ": " << (result ? result->message : "no result");

        const nlohmann::json j = test::probe(result->path);
        // Stays negative if the file has no video stream, which makes the duration check below
        // fail.
        double video = -1;
        int audio_streams = 0;
        for (const auto& st : j["streams"]) {
            if (st["codec_type"] == "video")
                video = std::stod(st["duration"].get<std::string>());
            audio_streams += st["codec_type"] == "audio";
        }
        // One frame at 30 fps plus 20 ms, about 53 ms in all.
        EXPECT_NEAR(video, wall, 1.0 / 30 + 0.02) << o.name << ": the video lasts the time it was recorded";
        EXPECT_EQ(audio_streams, 1) << o.name;
        // Three seconds at 30 fps are about 90 frames, so more than 60 leaves room for some that
        // were grabbed.
        EXPECT_GT(s.video()->frames_unchanged(), 60) << o.name << ": a still picture is sent again, not grabbed";
        for (double at : {0.5, 1.5, -0.2})
            for (auto [x, y] : {std::pair{8, 8}, std::pair{960, 540}, std::pair{1900, 1060}}) {
                const test::Bgra got = test::decoded_pixel(result->path, at, x, y);
                EXPECT_TRUE(near(got, test::Bgra::of(o.colour), 4)) << o.name << " at " << at << " s, " << x << "," << y
                                                                    << ": " << got;
            }
        const std::vector<std::int16_t> sound = test::decode_mono(result->path);
        EXPECT_GT(test::tone_level(sound, 1, 0, 48000, 440), 0.05) << o.name << ": the system sound is in it";
    }
}

TEST(WaylandCast, ACancelledChooserRecordsNothing)
{
    ORVANE_REQUIRE_WAYLAND();
    set_cast_tokens({});
    choose("cancel");
    test::TempDir dir;
    Plan p;
    p.mode = "video";
    p.output_dir = dir.path();
    p.rect = kLeft;
    {
        // The block destroys the session before the folder is checked, so its cleanup is covered
        // too.
        Session s(p);
        const Status st = s.start();
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().find("화면 공유를 허락하지 않아 녹화하지 않았다"), std::string::npos) << st.error();
    }
    EXPECT_TRUE(dir.list().empty());
    // A refusal must not leave a grant behind that a later recording would try to use.
    EXPECT_TRUE(cast_tokens().empty());
}

TEST(WaylandCast, AGrantIsUsedAgainWithoutAsking)
{
    ORVANE_REQUIRE_WAYLAND();
    set_cast_tokens({});
    choose("HEADLESS-2");
    // Each call opens a source of its own, which is gone when the call returns, so the next call
    // has to obtain the share anew. A failed open gives nullopt, which compares unequal to any
    // colour.
    auto grab_centre = [](const Rect& rect) -> std::optional<test::Bgra> {
        ScreenSource source(rect, CaptureWish{});
        if (!source.open())
            return std::nullopt;
        repaint("HEADLESS-2", kRightColour);
        const Frame frame = settled_grab(source, kRightColour);
        test::Bgra c = test::pixel_at(frame.data(), rect.width, rect.width / 2, rect.height / 2);
        c.a = 255;
        return c;
    };
    ASSERT_EQ(grab_centre(kRight), test::Bgra::of(kRightColour));
    const auto kept = cast_tokens();
    // Has to stop the test when it fails: begin() of an empty map must not be dereferenced on the
    // next line.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->first, cast_key(kRight));

    // Asking again would now be cancelled: only the grant gets the picture.
    choose("cancel");
    EXPECT_EQ(grab_centre(kRight), test::Bgra::of(kRightColour)) << "the grant was not used";

    // A grant the desktop no longer knows: it asks again.
    set_cast_tokens({{cast_key(kRight), "e3b0c442-0000-0000-0000-000000000000"}});
    // The chooser has to accept again before the grab, since the unknown grant leads back to it
    // and it was last told to cancel.
    choose("HEADLESS-2");
    EXPECT_EQ(grab_centre(kRight), test::Bgra::of(kRightColour));
}

}  // namespace
}  // namespace orvane
