/*
 * Checks the ink model without painting: stroke widths and boxes, the edit history, erasing,
 * expiry, the saved JSON and the geometry helpers that make and recognise shapes. The `InkState`
 * tests add strokes, act on them and read the result back through `strokes_of`; the geometry test
 * calls free functions directly. Times are plain numbers handed in, so no test waits for a clock.
 * The version counter is checked beside the strokes, both where it must rise and where it must
 * stay.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "orvane/ink.h"

using namespace orvane;

namespace {

// The drawing's strokes as they stand.
std::vector<Stroke> strokes_of(const InkState& ink)
{
    return ink.snapshot().second;
}

}  // namespace

namespace {

// Leaves `end` unset, so the stroke counts as still being drawn; a test that needs a finished one
// sets `end` itself.
Stroke line(std::string tool, double x1, double y1, double x2, double y2)
{
    Stroke s;
    s.tool = std::move(tool);
    s.pts = {{x1, y1, 0.5, 0}, {x2, y2, 0.5, 0}};
    return s;
}

}  // namespace

TEST(Ink, WidthsAndBoxes)
{
    // The strokes keep the default base width of 2, so the factor can be read off: a highlighter
    // gives 8 = 4 × 2, whether `kind` says so or, on a rule piece, `style`.
    struct Case {
        const char* what;
        std::string tool, kind, style;
        std::optional<double> pressure;
        double width;
    } cases[] = {
        {"ball pen at any pressure", "pen", "ball", "solid", 1.0, 2.0},
        {"rule at any pressure", "rule", "ball", "solid", 0.1, 2.0},
        {"fountain pen at full pressure", "pen", "fount", "solid", 1.0, 3.4},
        {"fountain pen without pressure", "pen", "fount", "solid", std::nullopt, 2.2},
        {"brush lightly", "pen", "brush", "solid", 0.05, 0.8},
        {"brush without pressure", "pen", "brush", "solid", std::nullopt, 2.6},
        {"highlighter pen", "pen", "hi", "solid", 1.0, 8.0},
        {"highlighter rule piece", "rulepart", "ball", "hi", 0.3, 8.0},
    };
    for (const auto& c : cases) {
        Stroke s;
        s.tool = c.tool;
        s.kind = c.kind;
        s.style = c.style;
        EXPECT_NEAR(s.width(c.pressure), c.width, 1e-9) << c.what;
    }
    Stroke off;
    off.kind = "brush";
    off.pressure = false;
    EXPECT_EQ(off.width(1.0), 2.0) << "pressure switched off";

    // A stroke without points has a zero box rather than an inverted or infinite one.
    const Stroke::Box none = Stroke{}.bbox();
    EXPECT_EQ((std::array{none.x1, none.y1, none.x2, none.y2}), (std::array{0.0, 0.0, 0.0, 0.0}));
    Stroke text;
    text.tool = "text";
    text.text = "메모 1";
    text.pts = {{100, 50, 0.5, 0}};
    const Stroke::Box b = text.bbox();
    // With the default width 2 the text size is 14 + 3 × 2 = 20, so the top is 50 - 3 - 20 = 27
    // and the right edge 100 + 4 × 12 + 3 = 151. The text is eight bytes in UTF-8; counting those
    // would put the edge at 199.
    const double pad = 1 + 2, size = 14 + 3 * 2.0;
    EXPECT_NEAR(b.y1, 50 - pad - size, 1e-9) << "up by the text height";
    EXPECT_NEAR(b.x2, 100 + 4 * size * 0.6 + pad, 1e-9) << "four characters, not bytes";
    // A point is 1/72 inch and a pixel 1/96, so 2 pt is 2 × 96 / 72 px; the percentage is taken of
    // the given 1080.
    EXPECT_NEAR(pt_to_px(2), 2.6667, 1e-4);
    EXPECT_NEAR(pct_to_px(0.5, 1080), 5.4, 1e-9);
}

TEST(Ink, UndoRedoClearAndTheVersion)
{
    InkState ink;
    ink.undo();
    ink.redo_one();
    EXPECT_EQ(ink.version(), 0) << "nothing to undo or redo";
    ink.clear();
    EXPECT_EQ(ink.version(), 1) << "clear raises it even on nothing";
    ink.add(line("pen", 0, 0, 10, 0));
    ink.add(line("pen", 0, 5, 10, 5));
    ink.undo();
    ASSERT_EQ(strokes_of(ink).size(), 1u);
    ink.redo_one();
    ASSERT_EQ(strokes_of(ink).size(), 2u);
    EXPECT_EQ(strokes_of(ink).back().pts[0].y, 5);
    ink.undo();
    // The undone stroke at y = 5 is forgotten here, so the redo that follows finds nothing and the
    // count stays at two.
    ink.add(line("pen", 0, 9, 10, 9));
    ink.redo_one();
    EXPECT_EQ(strokes_of(ink).size(), 2u) << "a new stroke ends redo";
    auto [version, copy] = ink.snapshot();
    EXPECT_EQ(version, ink.version());
    copy[0].pts[0].x = 99;
    EXPECT_EQ(strokes_of(ink)[0].pts[0].x, 0) << "the snapshot is a copy";
}

TEST(Ink, Eraser)
{
    // Across the middle of a two-point rule: two pieces of 2-pixel spaced points.
    InkState ink;
    ink.add(line("rule", 0, 0, 100, 0));
    // Half of the rule's width 2 is 1, so points closer than 6 to x = 50 go. With points 2 px
    // apart, 46 to 54 vanish while 44 and 56, exactly 6 away, stay as the new ends.
    ink.erase_at(50, 0, 5, "precise");
    ASSERT_EQ(strokes_of(ink).size(), 2u);
    for (const Stroke& s : strokes_of(ink)) {
        EXPECT_EQ(s.tool, "rulepart");
        for (std::size_t i = 1; i < s.pts.size(); ++i)
            EXPECT_LE(std::hypot(s.pts[i].x - s.pts[i - 1].x, s.pts[i].y - s.pts[i - 1].y), 2.0 + 1e-9);
    }
    // The eraser reaches 5 + half the rule's width: points 6 away stay.
    EXPECT_NEAR(strokes_of(ink)[0].pts.back().x, 44, 1e-9);
    EXPECT_NEAR(strokes_of(ink)[1].pts.front().x, 56, 1e-9);
    EXPECT_EQ(strokes_of(ink)[1].pts.back().x, 100);
    // One for the add and one for the erase, although the erase replaced one stroke by two.
    EXPECT_EQ(ink.version(), 2) << "once for the whole touch";

    // An arrow keeps its head only on the piece at the tip.
    InkState arrow;
    Stroke a = line("shape", 0, 0, 100, 0);
    a.kind = "arrow";
    a.arrow = true;
    arrow.add(a);
    arrow.erase_at(50, 0, 5, "part");
    ASSERT_EQ(strokes_of(arrow).size(), 2u);
    EXPECT_FALSE(strokes_of(arrow)[0].arrow);
    EXPECT_TRUE(strokes_of(arrow)[1].arrow);

    // Highlighters only; whole strokes; text only inside its own box; nothing reached.
    InkState mixed;
    Stroke hi = line("pen", 0, 20, 100, 20);
    hi.kind = "hi";
    mixed.add(line("pen", 0, 20, 100, 20));
    mixed.add(hi);
    Stroke text;
    text.tool = "text";
    text.text = "글";
    text.pts = {{200, 100, 0.5, 0}};
    mixed.add(text);
    // The last argument limits the eraser to highlighters, so of two strokes on the same line only
    // the second goes.
    mixed.erase_at(50, 20, 3, "stroke", true);
    ASSERT_EQ(strokes_of(mixed).size(), 2u);
    EXPECT_FALSE(strokes_of(mixed)[0].is_hi()) << "the pen stroke stays";
    const long long v = mixed.version();
    // The text's first point is only about 7 px away, within the radius of 10, so a plain distance
    // test would hit it. For text the eraser's centre must lie in the box, whatever the radius.
    mixed.erase_at(195, 95, 10, "stroke");  // near the text, outside its box
    mixed.erase_at(500, 500, 10, "precise");
    EXPECT_EQ(mixed.version(), v) << "nothing reached, nothing changed";
    ASSERT_EQ(strokes_of(mixed).size(), 2u);
    mixed.erase_at(205, 90, 1, "precise");
    EXPECT_EQ(strokes_of(mixed).size(), 1u) << "inside the text's box";

    // A laser trail is never erased.
    InkState laser;
    laser.add(line("laser", 0, 0, 10, 0));
    laser.erase_at(5, 0, 10, "stroke");
    EXPECT_EQ(strokes_of(laser).size(), 1u);
}

TEST(Ink, ExpiryAndAnimation)
{
    // The argument is the fade delay in seconds. A pen stroke ended at 10 goes between 13.75 and
    // 13.85, the delay plus a short fade-out; a laser trail ignores the delay and goes between
    // 10.85 and 10.95.
    InkState ink(3);
    EXPECT_FALSE(ink.animated());
    Stroke laser = line("laser", 0, 0, 1, 1);
    laser.end = 10.0;
    Stroke pen = line("pen", 0, 0, 1, 1);
    pen.end = 10.0;
    Stroke drawing = line("pen", 0, 0, 1, 1);  // still being drawn
    ink.add(laser);
    ink.add(pen);
    ink.add(drawing);
    EXPECT_TRUE(ink.animated());
    EXPECT_FALSE(ink.expire(10.85));
    EXPECT_TRUE(ink.expire(10.95));
    EXPECT_EQ(strokes_of(ink).size(), 2u) << "the laser trail went";
    EXPECT_FALSE(ink.expire(13.75));
    EXPECT_TRUE(ink.expire(13.85));
    ASSERT_EQ(strokes_of(ink).size(), 1u);
    EXPECT_FALSE(strokes_of(ink)[0].end) << "only the unfinished one stays";
    // Without a fade delay a finished pen stroke stays for good, even at time 1000.
    InkState still;
    Stroke done = line("pen", 0, 0, 1, 1);
    done.end = 1.0;
    still.add(done);
    EXPECT_FALSE(still.animated()) << "no fade, no laser";
    EXPECT_FALSE(still.expire(1000));
}

TEST(Ink, SideFileByteForByte)
{
    InkState ink;
    Stroke pen;
    pen.pts = {{10.04, 20.06, 0.333, 99.0}, {11.25, 20.0, 1.0, 100.5}};
    pen.end = 100.75;
    ink.add(pen);
    Stroke text;
    text.tool = "text";
    text.color = "#ffffff";
    text.w = 2.5;
    text.text = "회의 \"메모\"";
    text.pts = {{5, 6, 0.5, 100.0}};
    ink.add(text);
    const std::string want = R"({
 "video": "2026.12.15., 14.07., 회의.mp4",
 "strokes": [
  {
   "tool": "pen",
   "color": "#ff4b43",
   "w": 2.0,
   "alpha": 1.0,
   "kind": "ball",
   "pressure": true,
   "behind": false,
   "style": "solid",
   "closed": false,
   "arrow": false,
   "fill": false,
   "text": "",
   "pts": [
    [
     10.0,
     20.1,
     0.33,
     0.0
    ],
    [
     11.2,
     20.0,
     1.0,
     1.5
    ]
   ],
   "end": 1.75
  },
  {
   "tool": "text",
   "color": "#ffffff",
   "w": 2.5,
   "alpha": 1.0,
   "kind": "ball",
   "pressure": true,
   "behind": false,
   "style": "solid",
   "closed": false,
   "arrow": false,
   "fill": false,
   "text": "회의 \"메모\"",
   "pts": [
    [
     5.0,
     6.0,
     0.5,
     1.0
    ]
   ],
   "end": 0.0
  }
 ]
})";
    // Times are written relative to the 99.0 passed here, so 100.5 becomes 1.5 and the end 100.75
    // becomes 1.75; the text, which has no end, gets 0.0. Coordinates keep one decimal and
    // pressure two, and the exact tie 11.25 goes to the even digit, 11.2.
    EXPECT_EQ(ink.to_json(99.0, "2026.12.15., 14.07., 회의.mp4"), want);
}

TEST(InkGeometry, ShapesRecognitionAndFilling)
{
    // Rounds to three decimals, so that points computed with sines and cosines can be compared
    // exactly.
    auto xy = [](const std::vector<InkPoint>& pts) {
        std::vector<std::pair<double, double>> out;
        for (const auto& p : pts)
            out.emplace_back(std::round(p.x * 1000) / 1000, std::round(p.y * 1000) / 1000);
        return out;
    };
    using XY = std::vector<std::pair<double, double>>;
    // The corners start at the first point given and run through the box from there, so a drag up
    // and to the left is not reordered.
    EXPECT_EQ(xy(shape_points("rect", 10, 10, 0, 0)), (XY{{10, 10}, {0, 10}, {0, 0}, {10, 0}, {10, 10}}));
    EXPECT_EQ(xy(shape_points("arrow", 5, 6, 7, 8)), (XY{{5, 6}, {7, 8}}));
    struct Count {
        // The counts include the repeated first point that closes the outline: a star has ten
        // corners and eleven points. An unknown kind gets as many points as the pentagon.
        const char* kind;
        std::size_t n;
    } counts[] = {{"ellipse", 49}, {"star", 11}, {"tri", 4}, {"diamond", 5}, {"hexa", 7}, {"penta", 6}, {"other", 6}};
    for (const auto& c : counts) {
        const auto pts = shape_points(c.kind, 0, 0, 100, 60);
        ASSERT_EQ(pts.size(), c.n) << c.kind;
        EXPECT_EQ(xy({pts.front()}), xy({pts.back()})) << c.kind << " closes";
    }
    EXPECT_EQ(xy({shape_points("tri", 0, 0, 100, 60)[0]}), (XY{{50, 0}})) << "apex at the top centre";
    // Odd star points lie on an inner radius of 0.45, one tenth of a turn past the apex: x = 50 +
    // 22.5 × cos(-54°), about 63.2.
    EXPECT_NEAR(shape_points("star", 0, 0, 100, 100)[1].x, 50 + 50 * 0.45 * std::cos(-std::numbers::pi / 2 + 2 * std::numbers::pi / 10), 1e-9);
    for (const auto& p : shape_points("hexa", 7, 7, 7, 7))
        EXPECT_EQ(xy({p}), (XY{{7, 7}})) << "a zero box is its centre";

    // Almost straight; a closed square; a closed round loop; coinciding points.
    std::vector<InkPoint> bent = {{0, 0}, {50, 33.17}, {100, 0}};  // length 120, chord 100
    EXPECT_EQ(recognize(bent), "line");
    std::vector<InkPoint> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 0}};
    EXPECT_EQ(recognize(square), "rect");
    std::vector<InkPoint> loop = shape_points("ellipse", 0, 0, 100, 100);
    EXPECT_EQ(recognize(loop), "ellipse");
    EXPECT_EQ(recognize({{3, 3}, {3, 3}, {3, 3}}), "arrow");

    // Five pixels at a step of at most 2 need three segments of 5/3, hence four points. Pressure
    // is interpolated, 0.2 + 0.6 / 3 = 0.4, but an inserted point keeps the time of the segment's
    // start.
    const auto five = densify({{0, 0, 0.2, 1}, {5, 0, 0.8, 2}}, 2);
    ASSERT_EQ(five.size(), 4u);
    EXPECT_NEAR(five[1].x, 5.0 / 3, 1e-9);
    EXPECT_NEAR(five[1].pressure, 0.4, 1e-9);
    EXPECT_EQ(five[1].t, 1);
    EXPECT_EQ(five.back(), (InkPoint{5, 0, 0.8, 2}));
    EXPECT_EQ(densify({{1, 1}, {1, 1}}).size(), 2u);
    EXPECT_EQ(densify({{4, 4}}).size(), 1u);

    // A hand-drawn box becomes a closed rectangle over the drawn extent.
    Stroke hand;
    hand.tool = "shape";
    hand.kind = "auto";
    hand.fill = true;
    hand.end = 42;
    hand.pts = {{2, 3}, {102, 3}, {102, 103}, {2, 103}, {2, 4}};
    // The last drawn point is 1 px short of the first, yet the result closes exactly. The new
    // points take the stroke's end as their time, and the fill chosen before recognition survives.
    apply_recognized(hand);
    EXPECT_EQ(hand.kind, "rect");
    EXPECT_TRUE(hand.closed && hand.fill && !hand.arrow);
    EXPECT_EQ(xy(hand.pts), (XY{{2, 3}, {102, 3}, {102, 103}, {2, 103}, {2, 3}}));
    EXPECT_EQ(hand.pts[0].t, 42);
}
