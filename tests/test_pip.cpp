/*
 * Checks how a webcam picture is sized, placed and painted into a recorded frame. The size follows
 * from the frame's width, the position from a corner code, and overlay then copies the pixels and
 * draws a white border around them. The area reported by pip_area is compared with the pixels
 * overlay really changes, so the two must be altered together. Frames too small for the picture
 * are covered as well, where the painting has to be cut at the edges.
 */
#include <gtest/gtest.h>

#include "orvane/pip.h"

using namespace orvane;

TEST(Pip, Size)
{
    // The share is held between 5 and 50 percent: 0 gives 96 of 1920 and 80 gives 960. Width is at
    // least 32, the shape is 4:3, and both sides are rounded down to even numbers: 25 percent of
    // 1366 is 341.5, hence 340, and three quarters of that is 255, hence 254.
    struct Case {
        int width, pct;
        Rect out;
    } cases[] = {
        {1920, 20, {0, 0, 384, 288}}, {100, 20, {0, 0, 32, 24}}, {1920, 0, {0, 0, 96, 72}},
        {1920, 80, {0, 0, 960, 720}}, {1366, 25, {0, 0, 340, 254}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pip_rect(Rect{0, 0, c.width, 1000}, c.pct), c.out) << c.width << " " << c.pct;
}

TEST(Pip, Place)
{
    // The margin is 16 pixels: 1920 - 384 - 16 = 1520 and 1080 - 288 - 16 = 776.
    const Rect out{0, 0, 1920, 1080};
    const Rect pip{0, 0, 384, 288};
    struct Case {
        std::string corner;
        Point at;
    } cases[] = {
        {"rb", {1520, 776}}, {"rt", {1520, 16}}, {"lb", {16, 776}}, {"lt", {16, 16}}, {"lxxt", {16, 16}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place(out, pip, c.corner), c.at) << c.corner;
    // The sums would be negative here, 100 - 200 - 16 = -116, so the position stops at 0.
    EXPECT_EQ(place(Rect{0, 0, 100, 50}, Rect{0, 0, 200, 150}, "rb"), (Point{0, 0}));
    EXPECT_EQ(CORNERS().front().key, std::string("rb"));
}

namespace {

Frame filled(const Rect& r, std::uint8_t v, std::uint8_t alpha)
{
    Frame f(r.frame_bytes(), v);
    // Pixels are four bytes with alpha last, so every fourth byte from index 3 is overwritten.
    for (std::size_t i = 3; i < f.size(); i += 4)
        f[i] = alpha;
    return f;
}

}  // namespace

TEST(Pip, OverlayCopiesAndBorders)
{
    const Rect out{0, 0, 100, 80}, pip{0, 0, 32, 24};
    Frame f = filled(out, 10, 200);
    const Frame small = filled(pip, 60, 33);
    ASSERT_TRUE(overlay(f, out, small, pip, "lt"));
    auto at = [&](int x, int y) { return &f[(static_cast<std::size_t>(y) * out.width + x) * 4]; };
    EXPECT_EQ(at(16, 16)[0], 60);
    EXPECT_EQ(at(16, 16)[3], 33) << "the webcam's alpha is copied";
    // This is the picture's last pixel: 16 + 32 - 1 = 47 and 16 + 24 - 1 = 39.
    EXPECT_EQ(at(47, 39)[1], 60);
    // Border: two pixels on every side, B G R white, alpha kept.
    for (auto [x, y] : {std::pair{14, 14}, std::pair{15, 30}, std::pair{48, 20}, std::pair{49, 41}, std::pair{30, 40}}) {
        EXPECT_EQ(at(x, y)[0], 255) << x << "," << y;
        EXPECT_EQ(at(x, y)[3], 200) << x << "," << y;
    }
    // The border ends at columns 14 and 49 and at rows 14 and 41, so these two points lie just
    // outside it and keep the background.
    EXPECT_EQ(at(13, 14)[0], 10);
    EXPECT_EQ(at(50, 42)[0], 10);
}

TEST(Pip, AreaIsExactlyWhatTheOverlayPaints)
{
    const Rect pip{0, 0, 32, 24};
    // The area is the picture plus two pixels of border on each side, clipped to the frame. For
    // "rb" in 100x80 the picture starts at 100 - 32 - 16 = 52 and 80 - 24 - 16 = 40, so the area
    // starts at 50 and 38.
    struct Case {
        Rect out;
        std::string corner;
        Rect area;
    } cases[] = {
        {{0, 0, 100, 80}, "lt", {14, 14, 36, 28}},
        {{0, 0, 100, 80}, "rb", {50, 38, 36, 28}},
        {{0, 0, 40, 30}, "rt", {0, 14, 34, 16}},  // cut at the bottom; no room for the margin
        {{0, 0, 20, 10}, "lb", {14, 0, 6, 10}},   // mostly beyond the frame's right edge
        {{0, 0, 20, 10}, "rb", {0, 0, 20, 10}},   // larger than the frame: the picture is all of it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pip_area(c.out, pip, c.corner), c.area) << c.corner;
        Frame f = filled(c.out, 10, 255);
        ASSERT_TRUE(overlay(f, c.out, filled(pip, 60, 255), pip, c.corner));
        for (int y = 0; y < c.out.height; ++y)
            for (int x = 0; x < c.out.width; ++x) {
                const bool inside = x >= c.area.left && x < c.area.left + c.area.width && y >= c.area.top &&
                                    y < c.area.top + c.area.height;
                // Picture (60) and border (255) both differ from the background of 10, so a
                // changed first byte marks a painted pixel. Checking the whole frame catches paint
                // outside the area as well as gaps within it.
                ASSERT_EQ(f[(static_cast<std::size_t>(y) * c.out.width + x) * 4] != 10, inside)
                    << c.corner << " at " << x << "," << y;
            }
    }
}

TEST(Pip, LargerThanTheFrameIsCut)
{
    const Rect out{0, 0, 20, 10}, pip{0, 0, 40, 30};
    Frame f = filled(out, 10, 255);
    // The picture starts at 0,0 and reaches past the far edges, so its border falls outside the
    // frame and only picture pixels remain.
    ASSERT_TRUE(overlay(f, out, filled(pip, 70, 255), pip, "rb"));
    for (std::size_t i = 0; i < f.size(); i += 4)
        ASSERT_EQ(f[i], 70);
    // A buffer one byte longer than its rectangle calls for is refused.
    Frame bad(out.frame_bytes() + 1);
    EXPECT_FALSE(overlay(bad, out, filled(pip, 70, 255), pip));
}
