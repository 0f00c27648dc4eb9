#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/screen.h"

using namespace orvane;

TEST(Screen, Even)
{
    // Width and height go down to the nearest even number but not below 2, so 1365 × 767 becomes
    // 1364 × 766 and both 1 × 1 and 0 × 0 become 2 × 2. The position is left alone, even an odd or
    // negative one.
    struct Case {
        Rect in, out;
    } cases[] = {
        {{-5, 7, 1365, 767}, {-5, 7, 1364, 766}},
        {{0, 0, 2, 2}, {0, 0, 2, 2}},
        {{0, 0, 1, 1}, {0, 0, 2, 2}},
        {{0, 0, 0, 0}, {0, 0, 2, 2}},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.in.even(), c.out);
}

TEST(Screen, RowSpansMergeWidenAndAnswer)
{
    using Spans = std::vector<RowSpans::Span>;
    // Spans are half-open: {3, 7} holds rows 3 to 6, which is why {7, 9} touches it and joins.
    // `spans` is what the adds leave behind, sorted and merged but not cut, while `even` is what
    // make_even(100) turns that into. Starts go down and ends go up to even rows, so {3, 5} and
    // {6, 9} become {2, 6} and {6, 10} and join as {2, 10}. The frame's height cuts {99, 104} to
    // {98, 100} and drops {120, 130}.
    struct Case {
        const char* what;
        std::vector<RowSpans::Span> added;
        Spans spans;
        Spans even;  // of a frame 100 rows high
    } cases[] = {
        {"nothing", {}, {}, {}},
        {"empty and reversed spans", {{5, 5}, {9, 3}}, {}, {}},
        {"apart, added out of order", {{40, 45}, {3, 7}}, {{3, 7}, {40, 45}}, {{2, 8}, {40, 46}}},
        {"touching ones join", {{3, 7}, {7, 9}}, {{3, 9}}, {{2, 10}}},
        {"one bridging three", {{0, 2}, {10, 12}, {20, 22}, {1, 21}}, {{0, 22}}, {{0, 22}}},
        {"inside another", {{10, 30}, {12, 14}}, {{10, 30}}, {{10, 30}}},
        {"widened until they touch", {{3, 5}, {6, 9}}, {{3, 5}, {6, 9}}, {{2, 10}}},
        {"three joined by widening", {{1, 3}, {4, 5}, {6, 7}}, {{1, 3}, {4, 5}, {6, 7}}, {{0, 8}}},
        {"cut at the frame", {{-3, 2}, {99, 104}}, {{-3, 2}, {99, 104}}, {{0, 2}, {98, 100}}},
        {"below the frame", {{4, 5}, {120, 130}}, {{4, 5}, {120, 130}}, {{4, 6}}},
    };
    for (const auto& c : cases) {
        RowSpans r;
        for (const auto& [first, end] : c.added)
            r.add(first, end);
        // Compared before make_even(), which changes the same object in place.
        EXPECT_EQ(r.spans(), c.spans) << c.what;
        r.make_even(100);
        EXPECT_EQ(r.spans(), c.even) << c.what;
    }

    RowSpans r;
    r.add(10, 20);
    r.add(30, 40);
    // The spans here are 10–20 and 30–40 with a gap between them. {20, 30} is exactly that gap, so
    // it meets neither. {10, 40} meets both but is not covered, because rows 20 to 29 are missing.
    // An empty question such as {35, 35} intersects nothing and counts as covered.
    struct Ask {
        int first, end;
        bool intersects, covers;
    } asks[] = {
        {0, 10, false, false}, {0, 11, true, false},  {19, 30, true, false}, {20, 30, false, false},
        {12, 18, true, true},  {10, 40, true, false}, {35, 35, false, true}, {39, 45, true, false},
    };
    for (const auto& a : asks) {
        EXPECT_EQ(r.intersects(a.first, a.end), a.intersects) << a.first << "-" << a.end;
        EXPECT_EQ(r.covers(a.first, a.end), a.covers) << a.first << "-" << a.end;
    }
    // Ten rows in each of the two spans; the gap is not counted.
    EXPECT_EQ(r.rows(), 20);
    EXPECT_EQ(RowSpans::all(6).spans(), (Spans{{0, 6}}));
    // Replaces the spans already there: without that, the 30–40 span would still show up in the
    // next check.
    r.set_all(8);
    EXPECT_EQ(r.spans(), (Spans{{0, 8}}));
}

TEST(Screen, MonitorOf)
{
    // Entry 0 is the whole desktop and the monitors follow from entry 1, so a monitor's number is
    // its index in the list. In `gap` the columns 1920 to 2079 belong to no monitor.
    const MonitorList two = {{0, 0, 3840, 1080}, {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    const MonitorList gap = {{0, 0, 4000, 1080}, {0, 0, 1920, 1080}, {2080, 0, 1920, 1080}};
    // The rectangle's centre decides. 1820 + 200 / 2 = 1920 is the first column of monitor 2, and
    // one pixel further left gives 1919, still monitor 1. In `gap`, 1900 + 100 = 2000 falls
    // between the two, and the answer is 1, as it is for a null `monitors`, which stands for an
    // empty list.
    struct Case {
        Rect rect;
        const MonitorList* monitors;
        int number;
    } cases[] = {
        {{100, 100, 640, 480}, &two, 1},
        {{2000, 100, 640, 480}, &two, 2},
        // Centred on the last column of monitor 1: the edge column belongs to monitor 2.
        {{1820, 0, 200, 100}, &two, 2},
        {{1819, 0, 200, 100}, &two, 1},
        // Centre between monitors, or off every monitor.
        {{1900, 0, 200, 100}, &gap, 1},
        {{-500, -500, 100, 100}, &two, 1},
        {{2000, 100, 640, 480}, nullptr, 1},
    };
    const MonitorList none;
    for (const auto& c : cases)
        EXPECT_EQ(monitor_of(c.rect, c.monitors ? *c.monitors : none), c.number);
}

// A bar of 400 × 40 that must stay off the recorded rectangle, on two monitors side by side.
TEST(Screen, PlaceOutsideFindsTheNearestFreeSpot)
{
    const std::vector<Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    // The last argument of place_outside() is a margin of 10, kept both from `avoid` and from the
    // edges of the area. Left of the second monitor gives x = 1920 - 10 - 400 = 1510, above the
    // region gives y = 300 - 10 - 40 = 250, and below one ending at 500 gives 510. The bar wanted
    // at 1800 would reach 2200, across the edge at 1920: moving to 1930 costs 130 pixels, moving
    // back to 1510 costs 290, so 1930 wins.
    struct Case {
        const char* what;
        Point want;
        Rect avoid;
        std::vector<Rect> areas;
        std::optional<Point> at;
    } cases[] = {
        {"already clear of it", {100, 1000}, {1920, 0, 1920, 1080}, two, Point{100, 1000}},
        {"the whole second monitor: to the first, at its edge", {2680, 10}, {1920, 0, 1920, 1080}, two, Point{1510, 10}},
        {"a region: just above it", {2680, 310}, {2200, 300, 1000, 500}, two, Point{2680, 250}},
        {"a region at the top: just below it", {2680, 10}, {2200, 0, 1000, 500}, two, Point{2680, 510}},
        {"a region filling the height: beside it", {1000, 10}, {500, 0, 1000, 1080}, {{0, 0, 1920, 1080}}, Point{1510, 10}},
        {"every monitor: nowhere", {1720, 10}, {0, 0, 3840, 1080}, two, std::nullopt},
        {"half over a monitor edge is on neither: the nearer monitor", {1800, 1000}, {0, 0, 100, 100}, two, Point{1930, 1000}},
        {"no screens", {10, 10}, {0, 0, 100, 100}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<Point> at = place_outside(400, 40, c.want, c.avoid, c.areas, 10);
        // A mismatch here does not end the test, so the points are compared only when both exist.
        // The remaining cases still run.
        EXPECT_EQ(at.has_value(), c.at.has_value()) << c.what;
        if (at && c.at) {
            EXPECT_EQ(*at, *c.at) << c.what << ": " << at->x << "," << at->y;
        }
    }
}

TEST(Screen, FakeSourceMovesAndColours)
{
    FakeSource src(Rect{0, 0, 101, 61});
    ASSERT_EQ(src.rect(), (Rect{0, 0, 100, 60}));
    Frame a(src.rect().frame_bytes()), b(src.rect().frame_bytes());
    ASSERT_TRUE(src.open());
    ASSERT_TRUE(src.grab(a.data()));
    ASSERT_TRUE(src.grab(b.data()));
    auto px = [](const Frame& f, int x, int y) { return &f[(y * 100 + x) * 4]; };
    // Frame 1: v = 37, square from column 5; frame 2: v = 44, from column 10.
    EXPECT_EQ(px(a, 0, 0)[0], 37);
    EXPECT_EQ(px(a, 0, 0)[1], 255 - 37);
    EXPECT_EQ(px(a, 0, 0)[2], 120);
    EXPECT_EQ(px(a, 0, 0)[3], 255);
    EXPECT_EQ(px(a, 5, 10)[0], 255);
    EXPECT_EQ(px(a, 44, 49)[1], 255);
    EXPECT_EQ(px(a, 45, 49)[0], 37);
    EXPECT_EQ(px(a, 5, 50)[0], 37);
    EXPECT_EQ(px(b, 0, 0)[0], 44);
    EXPECT_EQ(px(b, 5, 10)[0], 44);
    EXPECT_EQ(px(b, 10, 10)[0], 255);
}

// ---- On the X server the test command starts: two 1920×1080 monitors side by side.

#include <QGuiApplication>

#include "orvane/clock.h"
#include "orvane/cursor.h"
#include "orvane/ffmpegtool.h"
#include "orvane/inklayer.h"
#include "orvane/pip.h"
#include "orvane/procio.h"
#include "orvane/session.h"
#include "orvane/videowriter.h"
#include "orvane/win32util.h"
#include "support.h"
#include "xtest.h"

using test::Bgra;
using test::PaintedWindow;

namespace {

// The frame a grab answered, or null with `s` saying why.
std::uint8_t* frame_or_null(const StatusOr<std::uint8_t*>& got, Status& s)
{
    s = got ? Status{} : got.status();
    return got ? got.value() : nullptr;
}


// Written as 0xRRGGBB and turned into the frame's byte order by Bgra::of(). The three channels of
// kBlue all differ, so swapped bytes would show.
constexpr std::uint32_t kBlue = 0x3366CC, kRed = 0xFF0000, kGreen = 0x00FF7F;

// One whole life of a source: open, a single grab, close. The checks are EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value, so after a failure the caller
// still gets a frame, with whatever the grab left in it.
Frame grab_once(FrameSource& src)
{
    Frame f(src.rect().frame_bytes());
    Status open = src.open();
    EXPECT_TRUE(open) << open.error();
    Status s = src.grab(f.data());
    EXPECT_TRUE(s) << s.error();
    src.close();
    return f;
}

// Alpha is the last of a pixel's four bytes, hence the start at 3 and the step of 4.
bool all_opaque(const Frame& f)
{
    for (std::size_t i = 3; i < f.size(); i += 4)
        if (f[i] != 255)
            return false;
    return true;
}

}  // namespace

TEST(ScreenX11, MonitorsFromRandr)
{
    ORVANE_REQUIRE_DISPLAY();
    // The first entry is the box around all monitors, followed by the monitors from left to right.
    EXPECT_EQ(list_monitors(), (MonitorList{{0, 0, 3840, 1080}, {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}));
}

TEST(ScreenX11, GrabsWhatIsDrawnOnTheSecondMonitor)
{
    ORVANE_REQUIRE_DISPLAY();
    PaintedWindow w(Rect{2000, 100, 200, 120}, kBlue);
    w.fill(Rect{20, 10, 50, 40}, kRed);
    w.fill(Rect{100, 60, 80, 50}, kGreen);
    const Rect area{1990, 90, 220, 140};
    ScreenSource src(area);
    Frame f = grab_once(src);
    EXPECT_TRUE(all_opaque(f));
    struct Probe {
        int x, y;
        std::uint32_t rgb;
    } probes[] = {{10, 10, kBlue}, {30, 20, kRed}, {79, 59, kRed}, {80, 60, kBlue}, {110, 70, kGreen}, {209, 129, kBlue}};
    for (const auto& p : probes)
        EXPECT_EQ(test::pixel_at(f.data(), area.width, p.x, p.y), Bgra::of(p.rgb)) << p.x << "," << p.y;

    // The same rectangle recorded: the writer's published frame holds exactly those pixels.
    test::TempDir dir;
    VideoWriter writer(std::make_unique<ScreenSource>(area), area, 20, dir.file("v.mp4"));
    writer.start();
    sleep_seconds(0.5);
    writer.stop();
    ASSERT_TRUE(writer.join(30));
    EXPECT_TRUE(test::said_nothing(writer));
    ASSERT_NE(writer.last_frame(), nullptr);
    EXPECT_EQ(*writer.last_frame(), f);
}

TEST(ScreenX11, OffScreenPartsAreBlack)
{
    ORVANE_REQUIRE_DISPLAY();
    PaintedWindow w(Rect{3700, 980, 140, 100}, kGreen);
    const Rect area{3740, 1000, 200, 200};
    ScreenSource src(area);
    Frame f = grab_once(src);
    EXPECT_EQ(test::pixel_at(f.data(), 200, 10, 10), Bgra::of(kGreen));
    EXPECT_EQ(test::pixel_at(f.data(), 200, 99, 79), Bgra::of(kGreen));
    EXPECT_EQ(test::pixel_at(f.data(), 200, 100, 10), Bgra::of(0));
    EXPECT_EQ(test::pixel_at(f.data(), 200, 50, 80), Bgra::of(0));
    EXPECT_EQ(test::pixel_at(f.data(), 200, 199, 199), Bgra::of(0));

    ScreenSource nowhere(Rect{-5000, 5000, 64, 64});
    Frame n = grab_once(nowhere);
    Frame black(n.size(), 0);
    for (std::size_t i = 3; i < black.size(); i += 4)
        black[i] = 255;
    EXPECT_EQ(n, black);

    // A recording of such an area says how long it was black; one inside says nothing.
    struct Row {
        Rect area;
        bool off;
    } rows[] = {{Rect{3740, 1000, 200, 200}, true}, {Rect{100, 100, 200, 200}, false}};
    for (const Row& row : rows) {
        test::TempDir dir;
        VideoWriter writer(std::make_unique<ScreenSource>(row.area), row.area, 20, dir.file("v.mp4"));
        writer.start();
        sleep_seconds(1.0);
        EXPECT_EQ(writer.off_screen_now(), row.off);
        writer.stop();
        ASSERT_TRUE(writer.join(30));
        EXPECT_EQ(writer.frames_off_screen(), row.off ? writer.frames_sent() : 0);
        const std::vector<std::string> notes = writer.notes();
        if (row.off) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0], "녹화 영역이 화면 밖에 있어 " + fixed_decimals(writer.seconds(), 1) +
                                    "초는 검게 찍혔다(모니터를 떼었거나 해상도가 바뀌었다)");
        } else {
            EXPECT_TRUE(notes.empty());
        }
    }
}

TEST(ScreenX11, FollowSourceKeepsSizeAndStaysOnTheDesktop)
{
    ORVANE_REQUIRE_DISPLAY();
    PaintedWindow w(Rect{0, 720, 100, 100}, kRed);
    // Stands for the followed window's place. The source's provider reads it by reference, so
    // setting it moves the window and leaving it empty hides the window.
    std::optional<Rect> answer;
    FollowSource src(Rect{500, 500, 641, 361}, [&] { return answer; }, Rect{0, 0, 3840, 1080});
    EXPECT_EQ(src.rect(), (Rect{500, 500, 640, 360}));
    EXPECT_EQ(src.current(), (Rect{500, 500, 640, 360}));
    ASSERT_TRUE(src.open());
    Frame f(src.rect().frame_bytes());
    // With no answer from the provider the grab fails, but the source stays open: the grabs below
    // succeed without opening it again.
    Status hidden = src.grab(f.data());
    EXPECT_EQ(hidden.error(), "창이 보이지 않는다(최소화 또는 닫힘)");

    // The provider's position is followed but its size ignored, since the size of a video cannot
    // change halfway. The top-left is held within the desktop: x at most 3840 - 640 = 3200 and y
    // at most 1080 - 360 = 720.
    struct Case {
        Rect provided, current;
    } cases[] = {
        {{-300, 1000, 640, 360}, {0, 720, 640, 360}},        // dragged off: pushed back
        {{100, 100, 2000, 2000}, {100, 100, 640, 360}},      // grown: top-left followed, size kept
        {{3800, -50, 10, 10}, {3200, 0, 640, 360}},
    };
    for (const auto& c : cases) {
        answer = c.provided;
        ASSERT_TRUE(src.grab(f.data()));
        EXPECT_EQ(src.current(), c.current);
    }
    // The last case left the area at (3200, 0). This moves it back to (0, 720), where the red
    // window is, to show that the pixels come from the place current() names.
    answer = Rect{-300, 1000, 640, 360};
    ASSERT_TRUE(src.grab(f.data()));
    EXPECT_EQ(test::pixel_at(f.data(), 640, 5, 5), Bgra::of(kRed));
    src.close();
}

TEST(ScreenX11, MouseAreaFollowsThePointer)
{
    ORVANE_REQUIRE_DISPLAY();
    PaintedWindow w(Rect{2000, 100, 200, 120}, kBlue);
    ASSERT_TRUE(test::xdotool({"mousemove", "2100", "160"}));
    const Rect size{0, 0, 64, 48};
    const Rect desktop{0, 0, 3840, 1080};
    auto provider = mouse_provider(size, position, desktop);
    auto src = std::make_unique<FollowSource>(*provider(), provider, desktop);
    // Ownership goes to the writer with the move below. This pointer is kept to ask for the
    // position and is good only as long as the writer lives.
    FollowSource* follow = src.get();
    test::TempDir dir;
    VideoWriter::Options o;
    o.show_cursor = true;
    VideoWriter writer(std::move(src), size, 20, dir.file("v.mp4"), std::move(o));
    writer.start();
    sleep_seconds(0.5);
    // Half the size is taken off the pointer's place: 2100 - 32 = 2068 and 160 - 24 = 136. The
    // second place gives 600 - 32 = 568 and 600 - 24 = 576.
    EXPECT_EQ(follow->current(), (Rect{2068, 136, 64, 48}));
    // Kept now, while the pointer is still over the blue window; frames made after the move show
    // another part of the screen.
    FramePtr over_window = writer.last_frame();
    ASSERT_TRUE(test::xdotool({"mousemove", "600", "600"}));
    sleep_seconds(0.5);
    EXPECT_EQ(follow->current(), (Rect{568, 576, 64, 48}));
    writer.stop();
    ASSERT_TRUE(writer.join(30));
    ASSERT_NE(over_window, nullptr);
    // The area around the pointer, with the arrow at its true place: the frame's centre.
    EXPECT_EQ(test::pixel_at(over_window->data(), 64, 5, 5), Bgra::of(kBlue));
    EXPECT_EQ(test::pixel_at(over_window->data(), 64, 32, 24), Bgra::of(kBlue)) << "hotspot untouched";
    EXPECT_EQ(test::pixel_at(over_window->data(), 64, 33, 24), Bgra::of(0xFFFFFF));
    EXPECT_EQ(test::pixel_at(over_window->data(), 64, 33, 25), Bgra::of(0));
}

TEST(Screen, MouseProviderCentresAndRemembers)
{
    // The provider asks through this variable, so the test moves the pointer, or takes it away, by
    // changing it.
    std::optional<Point> pos = Point{100, 100};
    auto provider = mouse_provider(Rect{0, 0, 1281, 720}, [&] { return pos; }, Rect{-1920, 0, 3840, 1080});
    // The width 1281 is made even first, then half of each side comes off: 100 - 640 = -540 and
    // 100 - 360 = -260. The row -260 is above the desktop and is passed on like that; holding the
    // area on the desktop is FollowSource's part.
    EXPECT_EQ(provider(), (Rect{-540, -260, 1280, 720}));
    pos = Point{101, 101};
    EXPECT_EQ(provider(), (Rect{-539, -259, 1280, 720}));
    pos.reset();
    EXPECT_EQ(provider(), (Rect{-539, -259, 1280, 720})) << "stays where it was";
    // This one has never had a position to remember, so it starts from the desktop's top-left
    // corner, here (-1920, 50).
    auto fresh = mouse_provider(Rect{0, 0, 10, 10}, [] { return std::optional<Point>(); }, Rect{-1920, 50, 3840, 1080});
    EXPECT_EQ(fresh(), (Rect{-1920, 50, 10, 10}));
}

TEST(ScreenX11, InPlaceGrabsTakeTurns)
{
    ORVANE_REQUIRE_DISPLAY();
    PaintedWindow w(Rect{2000, 100, 200, 120}, kBlue);
    w.fill(Rect{20, 10, 50, 40}, kRed);
    const Rect area{1990, 90, 220, 140};
    std::optional<Rect> answer = area;
    FollowSource src(area, [&] { return answer; });
    ASSERT_TRUE(src.has_grab_in_place());
    ASSERT_TRUE(src.open());
    Frame copied(area.frame_bytes());
    ASSERT_TRUE(src.grab(copied.data()));

    Status s;
    std::uint8_t* first = frame_or_null(src.grab_in_place(), s);
    ASSERT_NE(first, nullptr) << s.error();
    answer.reset();
    EXPECT_EQ(frame_or_null(src.grab_in_place(), s), nullptr);
    EXPECT_EQ(s.error(), "창이 보이지 않는다(최소화 또는 닫힘)");
    answer = area;
    std::uint8_t* second = frame_or_null(src.grab_in_place(), s);
    ASSERT_NE(second, nullptr) << s.error();
    EXPECT_NE(second, first) << "a failed grab passes no turn";
    EXPECT_EQ(frame_or_null(src.grab_in_place(), s), first);
    // The same colours as a copied grab; only alpha is left as it comes.
    for (std::size_t i = 0; i < copied.size(); ++i) {
        if (i % 4 != 3) {
            ASSERT_EQ(first[i], copied[i]) << "byte " << i;
        }
    }
    src.close();
}

// ---- Only the rows that changed: the X server's change reports (DAMAGE) decide what is copied.

namespace {

// BGR of two frames equal (alpha comes as the screen has it).
bool same_colours(const std::uint8_t* a, const Frame& b)
{
    // Goes by the size of `b`, so `a` must point to at least that many bytes.
    for (std::size_t i = 0; i < b.size(); ++i)
        if (i % 4 != 3 && a[i] != b[i])
            return false;
    return true;
}

// Every frame of a video, decoded to BGRA.
std::vector<Frame> decode_frames(const std::string& path, const Rect& size)
{
    // ffmpeg writes the frames one after another with nothing between them, and the loop cuts them
    // apart by size alone. `size` must therefore be the video's real size. An incomplete piece at
    // the end is dropped, and a run that yields nothing shows up in the callers' checks on the
    // number of frames.
    const RunOutput r = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "bgra", "-"}, 120);
    std::vector<Frame> frames;
    const std::size_t bytes = size.frame_bytes();
    for (std::size_t at = 0; at + bytes <= r.out.size(); at += bytes)
        frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at), r.out.begin() + static_cast<std::ptrdiff_t>(at + bytes));
    return frames;
}

// Each channel may differ by up to `tolerance`, alpha is not looked at. Decoded video needs some
// tolerance because encoding is lossy; with 0 it is an exact comparison of the colours.
bool near(const test::Bgra& a, const test::Bgra& b, int tolerance)
{
    return std::abs(a.b - b.b) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.r - b.r) <= tolerance;
}

// Records `area` at 20 frames a second while `during` runs, from when the writer is ready.
std::string record_area(const test::TempDir& dir, const std::string& name, const Rect& area, VideoWriter::Options o,
                        const std::function<void()>& during, VideoWriter** seen = nullptr)
{
    o.quality = "high";
    const std::string out = dir.file(name);
    auto w = std::make_unique<VideoWriter>(std::make_unique<ScreenSource>(area), area, 20, out, std::move(o));
    w->start();
    for (int i = 0; i < 1000 && !w->ready() && !w->ended(); ++i)
        sleep_seconds(0.01);
    during();
    w->stop();
    EXPECT_TRUE(w->join(60));
    EXPECT_TRUE(test::said_nothing(*w));
    EXPECT_TRUE(w->changed_rows()) << "the X server reports changes";
    if (seen)
        *seen = w.release();  // the caller looks at its counts, then deletes it
    return out;
}

}  // namespace

// The kept frame, brought up to date from the rows the server reports, is the screen as a whole
// grab copies it; with nothing changing only the guard band is copied. With a compositing
// manager too, which draws the screen itself.
TEST(ScreenX11, ChangedRowsKeepTheFrameAWholeGrabWouldGive)
{
    ORVANE_REQUIRE_DISPLAY();
    test::on_both_desktops([&] {
        PaintedWindow w(Rect{100, 100, 400, 300}, kBlue);
        const Rect area{50, 50, 640, 360};
        ScreenSource src(area);
        ASSERT_TRUE(src.open());
        ASSERT_TRUE(src.has_changed_rows());
        RowSpans rows;
        src.changed_rows(rows);
        EXPECT_EQ(rows, RowSpans::all(area.height)) << "all of them at first";
        Status s;
        std::uint8_t* frame = frame_or_null(src.grab_rows(rows), s);
        ASSERT_NE(frame, nullptr) << s.error();
        // Settled: what the window's mapping reported is taken.
        sleep_seconds(0.5);
        rows.clear();
        src.changed_rows(rows);
        ASSERT_EQ(frame_or_null(src.grab_rows(rows), s), frame);

        // A block in the window's corner: screen rows 370 to 400, the area's 320 to 350. The
        // server says where; the copy of everything every two seconds may fall on one of them.
        int partial = 0;
        for (std::uint32_t colour : {kRed, kGreen, kRed}) {
            w.fill(Rect{350, 270, 40, 30}, colour);
            bool reported = false;
            for (int i = 0; i < 250 && !reported; ++i) {
                sleep_seconds(0.02);
                rows.clear();
                src.changed_rows(rows);
                reported = rows.intersects(320, 350);
                ASSERT_EQ(frame_or_null(src.grab_rows(rows), s), frame) << s.error();
            }
            ASSERT_TRUE(reported);
            EXPECT_TRUE(rows.covers(320, 350)) << "the whole block's rows at once";
            partial += rows.rows() < area.height;
            ScreenSource whole(area);
            EXPECT_TRUE(same_colours(frame, grab_once(whole)));
            EXPECT_TRUE(near(test::pixel_at(frame, area.width, 420, 335), Bgra::of(colour), 0));
        }
        EXPECT_GE(partial, 2) << "copied whole each time";

        // Still: nothing to copy (but now and then everything).
        sleep_seconds(0.3);
        int empty = 0;
        for (int i = 0; i < 3; ++i) {
            rows.clear();
            src.changed_rows(rows);
            frame_or_null(src.grab_rows(rows), s);
            empty += rows.empty();
            sleep_seconds(0.05);
        }
        EXPECT_GE(empty, 2) << "rows copied of a still screen";
        src.close();
    });
}

// A change in one corner of a still screen reaches the video whole in one frame and stays, also
// after a change elsewhere: the writer's two pictures take turns in the pipe.
TEST(ScreenX11, AChangeInOneCornerIsInTheNextFrameWhole)
{
    ORVANE_REQUIRE_DISPLAY();
    PaintedWindow w(Rect{100, 100, 640, 360}, kBlue);
    test::TempDir dir;
    const Rect area{100, 100, 640, 360};
    VideoWriter* writer = nullptr;
    const std::string path = record_area(
        dir, "corner.mp4", area, {},
        [&] {
            // At 20 frames a second each pause is about 12 frames, which leaves room for the
            // checks at the end that ask for more than 5 frames between the changes.
            sleep_seconds(0.6);
            w.fill(Rect{600, 330, 40, 30}, kRed);
            sleep_seconds(0.6);
            w.fill(Rect{0, 0, 40, 30}, kGreen);
            sleep_seconds(0.6);
        },
        &writer);
    ASSERT_NE(writer, nullptr);
    EXPECT_GT(writer->frames_unchanged(), 5) << "a still screen is sent again, not copied";
    delete writer;
    const std::vector<Frame> frames = decode_frames(path, area);
    ASSERT_GT(frames.size(), 20u);
    // The probes lie 2 or 3 pixels inside two opposite corners of a block and in its middle.
    // `first` is the number of the first frame that shows the block whole, -1 until then.
    struct Corner {
        std::uint32_t colour;
        std::vector<std::pair<int, int>> probes;
        int first = -1;
    } corners[] = {{kRed, {{603, 333}, {620, 345}, {637, 357}}}, {kGreen, {{2, 2}, {20, 15}, {37, 27}}}};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        for (Corner& c : corners) {
            int hits = 0;
            for (auto [x, y] : c.probes)
                hits += near(test::pixel_at(frames[i].data(), area.width, x, y), Bgra::of(c.colour), 12);
            // Three hits mean the whole block, none means it is not there yet. One or two would be
            // a frame in which only some of the changed rows arrived.
            EXPECT_TRUE(hits == 0 || hits == 3) << "frame " << i << ": a block in part";
            if (hits == 3 && c.first < 0)
                c.first = static_cast<int>(i);
            // Catches a picture that missed the change: if one of the two alternating pictures
            // kept the old rows, the block would vanish in the frame after it appeared.
            EXPECT_FALSE(hits == 0 && c.first >= 0) << "frame " << i << ": a block gone again";
        }
        EXPECT_TRUE(near(test::pixel_at(frames[i].data(), area.width, 320, 180), Bgra::of(kBlue), 12)) << "frame " << i;
    }
    EXPECT_GT(corners[0].first, 5);
    EXPECT_GT(corners[1].first, corners[0].first + 5);
}

// The program's pointer over a still screen: in every frame once, where it is then, and never
// left behind where it was.
TEST(ScreenX11, APointerMovingOverAStillScreenIsWhereItIsOnly)
{
    ORVANE_REQUIRE_DISPLAY();
    constexpr std::uint32_t kGrey = 0xC0C0C0;
    PaintedWindow w(Rect{100, 100, 640, 360}, kGrey);
    test::TempDir dir;
    const Rect area{100, 100, 640, 360};
    VideoWriter::Options o;
    o.show_cursor = true;
    const double t0 = mono_now();
    // A new place every 0.15 s, across the area.
    o.cursor_pos = [t0] {
        // The place depends on the time alone. The ten places run from (150, 130) to (645, 382) on
        // the screen and then start over, all of them inside the area.
        const int k = static_cast<int>((mono_now() - t0) / 0.15) % 10;
        return std::optional<Point>(Point{150 + 55 * k, 130 + 28 * k});
    };
    const std::string path = record_area(dir, "pointer.mp4", area, std::move(o), [] { sleep_seconds(1.6); });
    const std::vector<Frame> frames = decode_frames(path, area);
    ASSERT_GT(frames.size(), 20u);
    const CursorMasks& arrow = cursor_masks(_SCALE);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The box begins inside out, so x2 stays at -1 when no dark pixel is found.
        int x1 = area.width, y1 = area.height, x2 = -1, y2 = -1;
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                const Bgra p = test::pixel_at(frames[i].data(), area.width, x, y);
                // Finds the black inside of the arrow: the window's grey is 192 in every channel,
                // far above 70. An arrow left at an earlier place would stretch the box by at
                // least a step, 55 columns and 28 rows, beyond the size of one arrow.
                if (p.b < 70 && p.g < 70 && p.r < 70) {
                    x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
                }
            }
        ASSERT_GE(x2, 0) << "frame " << i << " without the pointer";
        EXPECT_LE(x2 - x1 + 1, arrow.cols) << "frame " << i << ": more than one pointer";
        EXPECT_LE(y2 - y1 + 1, arrow.rows) << "frame " << i << ": more than one pointer";
    }
}

// Without the change reports the frames are the ones every frame made whole gives.
TEST(ScreenX11, FramesMadeFromChangedRowsAreTheWholeFrames)
{
    ORVANE_REQUIRE_DISPLAY();
    PaintedWindow w(Rect{100, 100, 640, 360}, kBlue);
    w.fill(Rect{20, 20, 200, 100}, kRed);
    w.fill(Rect{300, 200, 120, 90}, kGreen);
    test::TempDir dir;
    const Rect area{100, 100, 640, 360};
    std::map<bool, std::vector<std::string>> md5s;
    for (bool rows_only : {true, false}) {
        VideoWriter::Options o;
        o.changed_rows_only = rows_only;
        o.show_cursor = true;
        // A pointer that stands still, so both recordings show the same picture from start to end
        // and can be compared frame by frame although they were made one after the other.
        o.cursor_pos = [] { return std::optional<Point>(Point{400, 250}); };
        const std::string out = dir.file(rows_only ? "rows.mp4" : "whole.mp4");
        auto writer = std::make_unique<VideoWriter>(std::make_unique<ScreenSource>(area), area, 20, out, std::move(o));
        writer->start();
        sleep_seconds(1.5);
        writer->stop();
        ASSERT_TRUE(writer->join(60));
        // Makes sure that the two runs really worked in different ways, otherwise equal sums would
        // prove nothing.
        EXPECT_EQ(writer->changed_rows(), rows_only);
        // framemd5 prints header lines beginning with # and then one line for each frame, with the
        // checksum after the last comma.
        const RunOutput r = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", out, "-f", "framemd5", "-"}, 60);
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] != '#')
                md5s[rows_only].push_back(line.substr(line.rfind(',') + 1));
    }
    // The runs are timed by the clock and may differ by a few frames, so only the part both have
    // is compared.
    const std::size_t n = std::min(md5s[true].size(), md5s[false].size());
    ASSERT_GT(n, 10u);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(md5s[true][i], md5s[false][i]) << "frame " << i;
}

namespace {

// A webcam whose picture turns from red to green and back with every grab.
class BlinkingCam : public FrameSource {
public:
    explicit BlinkingCam(Rect rect) : rect_(rect) {}
    Rect rect() const override { return rect_; }
    Status open() override { return {}; }
    Status grab(std::uint8_t* dst) override
    {
        // The count goes up after it is read: the first grab is red, the second green. Two frames
        // in a row therefore differ in every pixel of the picture, and a mix of both is easy to
        // see.
        const Bgra c = Bgra::of(n_++ % 2 ? kGreen : kRed);
        for (std::size_t i = 0; i < rect_.frame_bytes(); i += 4) {
            dst[i] = c.b;
            dst[i + 1] = c.g;
            dst[i + 2] = c.r;
            dst[i + 3] = 255;
        }
        return {};
    }
    void close() noexcept override {}

private:
    Rect rect_;
    long long n_ = 0;
};

// A straight line of two points. The layer test gives them in the area's coordinates, not the
// screen's: a line at y = 280 is found in row 280 of the frame.
Stroke pen_line(Point from, Point to, const char* colour = "#ff00ff")
{
    Stroke s;
    s.tool = "pen";
    s.color = colour;
    s.w = 8;
    for (Point p : {from, to})
        s.pts.push_back({static_cast<double>(p.x), static_cast<double>(p.y), 0.5, mono_now()});
    // Taken after the points got their times, so the stroke does not end before its last point.
    s.end = mono_now();
    return s;
}

}  // namespace

namespace {

// The box round the frame's near-black pixels (the pointer's), or none.
std::optional<Rect> dark_box(const Frame& f, const Rect& area)
{
    int x1 = area.width, y1 = area.height, x2 = -1, y2 = -1;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const Bgra p = test::pixel_at(f.data(), area.width, x, y);
            if (p.b < 70 && p.g < 70 && p.r < 70)
                x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
        }
    if (x2 < 0)
        return std::nullopt;
    return Rect{x1, y1, x2 - x1 + 1, y2 - y1 + 1};
}

// A blinking webcam in the bottom-right corner, the drawing, and the pointer moving down the
// diagonal every 0.1 s, over the second line and the webcam's picture.
VideoWriter::Options layered_options(const Rect& pip, std::shared_ptr<InkState> ink)
{
    VideoWriter::Options o;
    o.pip_source = std::make_unique<BlinkingCam>(pip);
    o.pip_rect = pip;
    o.pip_corner = "rb";
    o.ink_state = std::move(ink);
    o.ink_compositor = ink_layer_maker();
    o.show_cursor = true;
    const double t0 = mono_now();
    o.cursor_pos = [t0] {
        const int k = static_cast<int>((mono_now() - t0) / 0.1) % 10;
        return std::optional<Point>(Point{120 + 60 * k, 120 + 30 * k});
    };
    return o;
}

// The ink layer paints with QPainter, which wants a Qt application; no window is shown.
void offscreen_gui()
{
    static int argc = 1;
    static char name[] = "orvane-test";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

constexpr std::uint32_t kStill = 0xC0C0C0, kInk = 0xFF00FF;

// What each frame of the layered recording must hold, and the order in which the ink comes and
// goes across the frames.
class LayeredFrames {
public:
    explicit LayeredFrames(const Rect& area) : area_(area) {}

    void check(const Frame& f)
    {
        ASSERT_NO_FATAL_FAILURE(webcam(f));
        ASSERT_NO_FATAL_FAILURE(ink(f));
        ASSERT_NO_FATAL_FAILURE(see_through(f));
        ASSERT_NO_FATAL_FAILURE(pointer(f));
    }

    void end() const
    {
        EXPECT_GE(cam_.count(kRed) ? cam_.at(kRed) : 0, 5);
        EXPECT_GE(cam_.count(kGreen) ? cam_.at(kGreen) : 0, 5);
        for (const Probe& p : probes_)
            EXPECT_EQ(p.state, 2) << "ink drawn, then wiped, at " << p.x << "," << p.y;
        EXPECT_TRUE(see_through_ && see_through_wiped_);
    }

private:
    bool is(const Frame& f, int x, int y, std::uint32_t colour) const
    {
        return near(test::pixel_at(f.data(), area_.width, x, y), Bgra::of(colour), 40);
    }

    // One colour in all four corners, never torn between two; its border; the screen beside it.
    void webcam(const Frame& f)
    {
        const std::uint32_t colour = is(f, 472, 232, kRed) ? kRed : kGreen;
        for (auto [x, y] : {std::pair{472, 232}, std::pair{616, 232}, std::pair{472, 336}, std::pair{616, 336}})
            ASSERT_TRUE(is(f, x, y, colour)) << "webcam at " << x << "," << y;
        ++cam_[colour];
        ASSERT_TRUE(is(f, 462, 300, 0xFFFFFF)) << "the webcam's border";
        ASSERT_TRUE(is(f, 320, 60, kStill));
    }

    // Each probe is not inked yet (0), inked (1), then wiped (2), in that order only.
    void ink(const Frame& f)
    {
        for (Probe& p : probes_) {
            if (is(f, p.x, p.y, kInk)) {
                ASSERT_NE(p.state, 2) << "ink back at " << p.x << "," << p.y;
                p.state = 1;
                continue;
            }
            if (p.state == 1)
                p.state = 2;
            ASSERT_TRUE(p.under == 0 || is(f, p.x, p.y, p.under)) << "no ink, and not what was under it";
        }
    }

    // The see-through line keeps the colour it first had, until it is wiped.
    void see_through(const Frame& f)
    {
        const Bgra under_hi = test::pixel_at(f.data(), area_.width, 300, 180);
        if (is(f, 300, 180, kStill)) {
            see_through_wiped_ = see_through_wiped_ || see_through_.has_value();
            return;
        }
        ASSERT_FALSE(see_through_wiped_) << "see-through ink back";
        if (!see_through_)
            see_through_ = under_hi;
        ASSERT_TRUE(near(under_hi, *see_through_, 12)) << "see-through ink painted again over itself";
    }

    void pointer(const Frame& f) const
    {
        const CursorMasks& arrow = cursor_masks(_SCALE);
        const std::optional<Rect> dark = dark_box(f, area_);
        ASSERT_TRUE(dark) << "no pointer";
        ASSERT_LE(dark->width, arrow.cols) << "more than one pointer";
        ASSERT_LE(dark->height, arrow.rows) << "more than one pointer";
    }

    struct Probe {
        int x, y;
        std::uint32_t under;
        int state = 0;
    };
    Rect area_;
    std::map<std::uint32_t, int> cam_;
    Probe probes_[3] = {{300, 280, kStill}, {540, 280, 0}, {250, 100, kStill}};
    std::optional<Bgra> see_through_;
    bool see_through_wiped_ = false;
};

}  // namespace

// Over a still screen our own layers change the picture by themselves: a webcam picture new in
// every frame, ink drawn over it and beside it, then wiped, and the pointer crossing both. Each
// frame made from changed rows has the webcam picture whole, the ink while it is there and
// nowhere after, and the pointer once.
TEST(ScreenX11, LayersOverAStillScreenAreWholeInEveryFrame)
{
    ORVANE_REQUIRE_DISPLAY();
    offscreen_gui();
    PaintedWindow w(Rect{100, 100, 640, 360}, kStill);
    test::TempDir dir;
    const Rect area{100, 100, 640, 360};
    const Rect pip{0, 0, 160, 120};
    ASSERT_EQ(pip_area(area, pip, "rb"), (Rect{462, 222, 164, 124}));

    auto ink = std::make_shared<InkState>();
    ink->add(pen_line({100, 280}, {600, 280}));  // through the webcam picture
    // See-through, down into the webcam's rows: painted twice, it would show darker.
    Stroke hi = pen_line({300, 150}, {300, 250}, "#0000ff");
    hi.kind = "hi";
    hi.alpha = 0.5;
    hi.w = 16;
    ink->add(hi);
    VideoWriter::Options o = layered_options(pip, ink);
    const std::string path = record_area(dir, "layers.mp4", area, std::move(o), [&] {
        sleep_seconds(0.6);
        ink->add(pen_line({100, 100}, {400, 100}));
        sleep_seconds(0.6);
        ink->clear();
        sleep_seconds(0.6);
    });
    const std::vector<Frame> frames = decode_frames(path, area);
    ASSERT_GT(frames.size(), 25u);
    LayeredFrames checks(area);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(checks.check(frames[i]));
    }
    checks.end();
}

namespace {

// Frames as they are now: taking one asks for the next, made at most a fifth of a second later.
FramePtr fresh_frame(VideoWriter& writer)
{
    writer.last_frame();
    sleep_seconds(0.4);
    return writer.last_frame();
}

std::optional<Rect> wait_window(std::uint64_t id)
{
    std::optional<Rect> at;
    for (int i = 0; i < 100 && !(at = window_rect(id)); ++i)
        sleep_seconds(0.05);
    return at;
}

}  // namespace

// The followed window's own picture: what covers it is not recorded, and the frame's size rule
// holds when it moves to the other monitor, shrinks, is minimised and comes back. With a
// compositing manager too, which redirects every window itself.
TEST(ScreenX11, AWindowIsRecordedAsItselfWhateverCoversIt)
{
    ORVANE_REQUIRE_DISPLAY();
    test::on_both_desktops([&] {
        test::ManagedWindow win("덮인 창", Rect{300, 200, 400, 300}, kGreen);
        const std::uint64_t id = win.id();
        const std::optional<Rect> at = wait_window(id);
        ASSERT_TRUE(at);
        const Rect rect = at->even();
        PaintedWindow cover(Rect{at->left - 20, at->top - 20, at->width + 40, at->height + 40}, kRed);
        auto src = std::make_unique<FollowSource>(rect, [id] { return window_rect(id); }, Rect{0, 0, 3840, 1080}, id);
        FollowSource* follow = src.get();
        test::TempDir dir;
        const std::string video = dir.file("w.mp4");
        VideoWriter writer(std::move(src), rect, 20, video);
        writer.start();
        for (int i = 0; i < 1000 && !writer.ready() && !writer.ended(); ++i)
            sleep_seconds(0.01);
        EXPECT_EQ(writer.capture_route(), "composite");
        EXPECT_EQ(writer.capture_note(), "");
        EXPECT_TRUE(writer.changed_rows()) << "the server reports what changed in the window";
        const int w = rect.width;
        const int cx = w / 2, cy = rect.height / 2 + 10;  // inside the client, below its title
        FramePtr f = fresh_frame(writer);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(test::pixel_at(f->data(), w, cx, cy), Bgra::of(kGreen)) << "covered by red";

        ASSERT_TRUE(test::xdotool({"windowmove", std::to_string(id), "2300", "300"}));
        sleep_seconds(0.5);
        f = fresh_frame(writer);
        EXPECT_GE(follow->current()->left, 1920) << "followed onto the right monitor";
        EXPECT_EQ(test::pixel_at(f->data(), w, cx, cy), Bgra::of(kGreen)) << "on the right monitor";

        ASSERT_TRUE(test::xdotool({"windowsize", std::to_string(id), "200", "150"}));
        sleep_seconds(0.5);
        const std::optional<Rect> small = window_rect(id);
        ASSERT_TRUE(small);
        ASSERT_LT(small->width, rect.width);
        f = fresh_frame(writer);
        EXPECT_EQ(test::pixel_at(f->data(), w, small->width / 2, small->height / 2 + 5), Bgra::of(kGreen)) << "top left";
        EXPECT_EQ(test::pixel_at(f->data(), w, small->width + 4, small->height / 2), Bgra::of(0)) << "black beyond";
        EXPECT_EQ(test::pixel_at(f->data(), w, w - 1, rect.height - 1), Bgra::of(0)) << "black beyond";

        // Minimised: the last picture goes on. Back again, it is the window's live picture.
        const FramePtr before = fresh_frame(writer);
        ASSERT_TRUE(test::xdotool({"windowminimize", std::to_string(id)}));
        sleep_seconds(0.5);
        for (int i = 0; i < 2; ++i) {
            f = fresh_frame(writer);
            EXPECT_EQ(*f, *before) << "while minimised";
        }
        ASSERT_TRUE(test::xdotool({"windowactivate", std::to_string(id)}));
        ASSERT_TRUE(wait_window(id));
        sleep_seconds(0.3);
        f = fresh_frame(writer);
        EXPECT_EQ(test::pixel_at(f->data(), w, small->width / 2, small->height / 2 + 5), Bgra::of(kGreen)) << "restored";
        win.recolour(kBlue);
        sleep_seconds(0.2);
        f = fresh_frame(writer);
        EXPECT_EQ(test::pixel_at(f->data(), w, small->width / 2, small->height / 2 + 5), Bgra::of(kBlue)) << "live again";

        writer.stop();
        ASSERT_TRUE(writer.join(60));
        EXPECT_TRUE(test::noted(writer, "창이 보이지 않는다(최소화 또는 닫힘)"));
        EXPECT_EQ(writer.capture_route(), "composite") << "still said after the end";
        EXPECT_TRUE(near(test::decoded_pixel(video, 0.1, cx, cy), Bgra::of(kGreen), 12)) << "the video starts green";
        EXPECT_TRUE(near(test::decoded_pixel(video, -0.1, small->width / 2, small->height / 2 + 5), Bgra::of(kBlue), 12))
            << "and ends with the window's last picture";
        EXPECT_TRUE(near(test::decoded_pixel(video, -0.1, w - 4, rect.height - 4), Bgra::of(0), 12)) << "on black";
    });
}

// A window the server will not keep apart (here the root) is recorded from the screen, and the
// note says so.
TEST(ScreenX11, AWindowThatCannotBeRedirectedIsRecordedFromTheScreen)
{
    ORVANE_REQUIRE_DISPLAY();
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn)).data->root;
    xcb_disconnect(conn);
    PaintedWindow cover(Rect{400, 300, 200, 100}, kRed);
    const Rect rect{380, 280, 240, 140};
    FollowSource src(rect, [rect] { return rect; }, Rect{0, 0, 3840, 1080}, root);
    Frame f = grab_once(src);
    EXPECT_EQ(src.route(), "screen");
    EXPECT_NE(src.route_note().find("창 자체의 그림을 읽지 못해 화면에서 창이 있는 자리를 찍었다"), std::string::npos)
        << src.route_note();
    EXPECT_TRUE(src.copies_screen());
    EXPECT_EQ(test::pixel_at(f.data(), rect.width, 120, 70), Bgra::of(kRed));
}

// The display server goes mid-recording (one of the test's own: the others share the common
// one): after 2 s of failed grabs the recording says so and finishes with what it had.
TEST(ScreenX11, AScreenThatGoesEndsTheRecordingWithWhatItHad)
{
    ORVANE_REQUIRE_DISPLAY();
    int n = 170;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) || std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        ++n;
    const std::string display = ":" + std::to_string(n);
    std::string error;
    auto xvfb = test::spawn_child({"/usr/bin/Xvfb", display, "-screen", "0", "640x480x24", "-nolisten", "tcp"}, SpawnOptions{}, &error);
    ASSERT_TRUE(xvfb) << error;
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        up = !xcb_connection_has_error(c);
        xcb_disconnect(c);
        if (!up)
            sleep_seconds(0.1);
    }
    ASSERT_TRUE(up);
    const std::string shared = std::getenv("DISPLAY");
    ::setenv("DISPLAY", display.c_str(), 1);

    test::TempDir dir;
    Plan p;
    p.mode = "video";
    p.output_dir = dir.path();
    p.rect = Rect{0, 0, 320, 240};
    p.fps = 15;
    p.video_source_factory = [](Rect r) { return std::make_unique<ScreenSource>(r); };
    Session s(p);
    ASSERT_TRUE(s.start());
    ::setenv("DISPLAY", shared.c_str(), 1);
    for (int i = 0; i < 100 && s.elapsed() < 2.5; ++i)
        sleep_seconds(0.05);
    const double gone_at = s.elapsed();
    xvfb->kill();
    xvfb->wait(10);
    Status said;
    for (int i = 0; i < 200 && (said = s.condition()); ++i)
        sleep_seconds(0.05);
    EXPECT_EQ(said.error(), "화면을 2초 넘게 읽지 못했다(X 서버와의 연결이 끊겼다)");
    s.stop(true);
    const std::optional<Result> r = s.result();
    ASSERT_TRUE(r && r->ok) << (r ? r->message : "no result");
    EXPECT_EQ(r->message, "화면을 2초 넘게 읽지 못했다(X 서버와의 연결이 끊겼다)");
    const double video = test::probe_duration(r->path);
    EXPECT_GE(video, gone_at - 0.2) << "what was recorded before";
    EXPECT_LE(video, gone_at + 4.0) << "not repeated on to the stop";
}
