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
