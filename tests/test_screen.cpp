#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/screen.h"

using namespace orvane;

TEST(Screen, Even)
{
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

TEST(Screen, MonitorOf)
{
    const MonitorList two = {{0, 0, 3840, 1080}, {0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    const MonitorList gap = {{0, 0, 4000, 1080}, {0, 0, 1920, 1080}, {2080, 0, 1920, 1080}};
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

#include "orvane/clock.h"
#include "orvane/cursor.h"
#include "orvane/videowriter.h"
#include "support.h"
#include "xtest.h"

using test::Bgra;
using test::PaintedWindow;

namespace {

constexpr std::uint32_t kBlue = 0x3366CC, kRed = 0xFF0000, kGreen = 0x00FF7F;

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
    EXPECT_EQ(writer.error(), "");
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
}

TEST(ScreenX11, FollowSourceKeepsSizeAndStaysOnTheDesktop)
{
    ORVANE_REQUIRE_DISPLAY();
    PaintedWindow w(Rect{0, 720, 100, 100}, kRed);
    std::optional<Rect> answer;
    FollowSource src(Rect{500, 500, 641, 361}, [&] { return answer; }, Rect{0, 0, 3840, 1080});
    EXPECT_EQ(src.rect(), (Rect{500, 500, 640, 360}));
    EXPECT_EQ(src.current(), (Rect{500, 500, 640, 360}));
    ASSERT_TRUE(src.open());
    Frame f(src.rect().frame_bytes());
    Status hidden = src.grab(f.data());
    EXPECT_EQ(hidden.error(), "창이 보이지 않는다(최소화 또는 닫힘)");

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
    FollowSource* follow = src.get();
    test::TempDir dir;
    VideoWriter::Options o;
    o.show_cursor = true;
    VideoWriter writer(std::move(src), size, 20, dir.file("v.mp4"), std::move(o));
    writer.start();
    sleep_seconds(0.5);
    EXPECT_EQ(follow->current(), (Rect{2068, 136, 64, 48}));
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
    std::optional<Point> pos = Point{100, 100};
    auto provider = mouse_provider(Rect{0, 0, 1281, 720}, [&] { return pos; }, Rect{-1920, 0, 3840, 1080});
    EXPECT_EQ(provider(), (Rect{-540, -260, 1280, 720}));
    pos = Point{101, 101};
    EXPECT_EQ(provider(), (Rect{-539, -259, 1280, 720}));
    pos.reset();
    EXPECT_EQ(provider(), (Rect{-539, -259, 1280, 720})) << "stays where it was";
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
    std::uint8_t* first = src.grab_in_place(s);
    ASSERT_NE(first, nullptr) << s.error();
    answer.reset();
    EXPECT_EQ(src.grab_in_place(s), nullptr);
    EXPECT_EQ(s.error(), "창이 보이지 않는다(최소화 또는 닫힘)");
    answer = area;
    std::uint8_t* second = src.grab_in_place(s);
    ASSERT_NE(second, nullptr) << s.error();
    EXPECT_NE(second, first) << "a failed grab passes no turn";
    EXPECT_EQ(src.grab_in_place(s), first);
    // The same colours as a copied grab; only alpha is left as it comes.
    for (std::size_t i = 0; i < copied.size(); ++i) {
        if (i % 4 != 3) {
            ASSERT_EQ(first[i], copied[i]) << "byte " << i;
        }
    }
    src.close();
}
