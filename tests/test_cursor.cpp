/*
 * Checks the mouse pointer painted into captured frames: the arrow's masks, the click ring, and
 * what is left untouched. The painting tests fill a frame with one grey, let draw change it in
 * place and compare bytes at computed positions, so they need no display. Screen positions are
 * turned into frame positions by subtracting the rectangle's corner. The last test moves the real
 * pointer with xdotool and reads it back.
 */
#include <thread>

#include <gtest/gtest.h>

#include "orvane/cursor.h"

using namespace orvane;

namespace {

// A grey frame with alpha 77 (so any change to alpha shows).
Frame grey(const Rect& r)
{
    Frame f(r.frame_bytes());
    for (std::size_t i = 0; i < f.size(); i += 4) {
        f[i] = f[i + 1] = f[i + 2] = 100;
        f[i + 3] = 77;
    }
    return f;
}

// Takes x and y from the frame's corner, not the screen's: at width 100, (50, 30) starts at byte
// (30 × 100 + 50) × 4 = 12200. Nothing checks the range.
const std::uint8_t* px(const Frame& f, const Rect& r, int x, int y)
{
    return &f[(static_cast<std::size_t>(y) * r.width + x) * 4];
}

}  // namespace

TEST(Cursor, MasksAtScaleOne)
{
    const CursorMasks& m = cursor_masks(1.0);
    EXPECT_EQ(m.rows, 22);
    EXPECT_EQ(m.cols, 15);
    EXPECT_EQ(std::count(m.body.begin(), m.body.end(), 1), 118);
    EXPECT_EQ(std::count(m.outline.begin(), m.outline.end(), 1), 51);
    EXPECT_FALSE(m.body[0] || m.outline[0]) << "the hotspot belongs to neither";
    EXPECT_TRUE(m.outline[1]) << "right neighbour";
    EXPECT_TRUE(m.outline[m.cols]) << "lower neighbour";
    EXPECT_TRUE(m.body[m.cols + 1]);
}

TEST(Cursor, MaskCacheIsSharedBetweenThreads)
{
    const CursorMasks* a = nullptr;
    const CursorMasks* b = nullptr;
    // The thread writes a, so the two addresses can be compared only after the join.
    std::thread t([&] { a = &cursor_masks(2.5); });
    b = &cursor_masks(2.5);
    t.join();
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->rows, 50);  // y 19 × 2.5 = 47 + 3
    EXPECT_EQ(&cursor_masks(1.0), &cursor_masks(1.0));
}

TEST(Cursor, NothingIsPaintedOutsideTheRectangle)
{
    const Rect r{100, 50, 40, 30};
    const Frame before = grey(r);
    // The right and bottom edges are exclusive: 100 + 40 = 140 and 50 + 30 = 80 are already
    // outside. The click is on, so a ring reaching in from outside would show as well.
    const std::optional<Point> cases[] = {std::nullopt, Point{99, 60}, Point{140, 60}, Point{120, 80}, Point{120, 49}};
    for (const auto& pos : cases) {
        Frame f = before;
        ASSERT_TRUE(draw(f, r, pos, 1.0, true));
        EXPECT_EQ(f, before) << (pos ? pos->x : -1) << "," << (pos ? pos->y : -1);
    }
    Frame wrong(r.frame_bytes() - 4);
    EXPECT_FALSE(draw(wrong, r, Point{110, 60}));
}

TEST(Cursor, ArrowAndRingPixels)
{
    const Rect r{-200, 10, 100, 80};
    Frame f = grey(r);
    const Point hot{-150, 40};  // frame (50, 30)
    ASSERT_TRUE(draw(f, r, hot, 1.0, true));
    const std::uint8_t* h = px(f, r, 50, 30);
    // The hotspot pixel itself only gets the ring, which is clear at its centre.
    EXPECT_EQ(h[0], 100);
    EXPECT_EQ(h[2], 100);
    for (auto [x, y] : {std::pair{51, 30}, std::pair{50, 31}}) {
        const std::uint8_t* p = px(f, r, x, y);
        EXPECT_EQ(p[0], 255);
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 255);
    }
    const std::uint8_t* body = px(f, r, 51, 31);
    EXPECT_EQ(body[0] + body[1] + body[2], 0);
    // 15 px straight right: alpha 0.85 × 0.8 = 0.68 towards B, G, R = 40, 200, 255.
    const float a = ring_alpha()[18 * 37 + 18 + 15];
    // The table is 37 wide with its centre at 18, so that index is the centre row, 15 columns to
    // the right.
    EXPECT_NEAR(a, 0.68f, 1e-6);
    const std::uint8_t* ring = px(f, r, 65, 30);
    // The blend is truncated: blue is 32 + 27.2 = 59.2, stored as 59, and red is 32 + 173.4 =
    // 205.4, stored as 205.
    EXPECT_EQ(ring[0], static_cast<int>(100 * (1 - a) + 40 * a));
    EXPECT_EQ(ring[1], static_cast<int>(100 * (1 - a) + 200 * a));
    EXPECT_EQ(ring[2], static_cast<int>(100 * (1 - a) + 255 * a));
    EXPECT_EQ(ring[0], 59);
    EXPECT_EQ(ring[2], 205);
    // 13 lies inside the ring, 18 is the table's last column and 19 is past it; the arrow must
    // leave these pixels alone too.
    for (int dx : {13, 18, 19}) {
        const std::uint8_t* p = px(f, r, 50 + dx, 30);
        EXPECT_EQ(p[0], 100) << dx;
        EXPECT_EQ(p[2], 100) << dx;
    }
    for (std::size_t i = 3; i < f.size(); i += 4)
        ASSERT_EQ(f[i], 77) << "alpha changed at byte " << i;
}

TEST(Cursor, CutAtTheFrameEdges)
{
    const Rect r{0, 0, 30, 20};
    struct Case {
        Point pos;
        bool clicked;
    } cases[] = {{{29, 10}, true}, {{10, 19}, true}, {{29, 19}, false}, {{0, 0}, true}};
    for (const auto& c : cases) {
        Frame f = grey(r);
        ASSERT_TRUE(draw(f, r, c.pos, 1.0, c.clicked));
        for (std::size_t i = 3; i < f.size(); i += 4)
            ASSERT_EQ(f[i], 77);
    }
    // At x = 0 the whole arrow fits; the ring is cut on the left.
    const Rect big{0, 0, 60, 60};
    Frame f = grey(big);
    ASSERT_TRUE(draw(f, big, Point{0, 5}, 1.0, true));
    int black = 0;
    for (std::size_t i = 0; i < f.size(); i += 4)
        black += f[i] == 0 && f[i + 1] == 0 && f[i + 2] == 0;
    // The same number as the body mask at scale 1, so neither the frame edge nor the ring costs
    // the arrow a black pixel.
    EXPECT_EQ(black, 118);
    EXPECT_NE(px(f, big, 15, 5)[2], 100) << "ring right of the hotspot";
}

// ---- On the X server the test command starts.

#include "xtest.h"

TEST(CursorX11, PositionAndButtonFollowTheRealPointer)
{
    ORVANE_REQUIRE_DISPLAY();
    struct Case {
        int x, y;
    } cases[] = {{2100, 300}, {0, 0}, {3839, 1079}};
    // The last case needs a screen of at least 3840 × 1080, since the X server keeps the pointer
    // on the screen.
    for (const auto& c : cases) {
        ASSERT_TRUE(test::xdotool({"mousemove", std::to_string(c.x), std::to_string(c.y)}));
        EXPECT_EQ(position(), (Point{c.x, c.y}));
    }
    EXPECT_FALSE(clicked());
    ASSERT_TRUE(test::xdotool({"mousedown", "1"}));
    // EXPECT lets the test go on after a failure, so the button is still released below.
    EXPECT_TRUE(clicked());
    ASSERT_TRUE(test::xdotool({"mouseup", "1"}));
    EXPECT_FALSE(clicked());
}
