/*
 * Checks how ink is painted and blended into video frames, from single pixels up to a recorded
 * file. Most tests fill a shared `InkState`, let an `InkLayer` composite it into a frame and read
 * the bytes back; others call `paint_strokes` through `painted` with a chosen time and look at the
 * image alone. The layer keeps its picture and ink box between calls, so several tests composite
 * repeatedly on one layer and compare it with a fresh result. The last test runs the same layer
 * inside `VideoWriter` and decodes what was recorded.
 */
#include <array>
#include <functional>
#include <optional>
#include <cstring>
#include <memory>
#include <random>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/inklayer.h"
#include "orvane/videowriter.h"
#include "support.h"

using namespace orvane;

namespace {

// Qt needs one application object before it can lay out text. It keeps a reference to `argc` and
// uses `argv` for its whole life, so both are static, and it is never deleted, which avoids
// tearing Qt down among other static objects at exit.
QGuiApplication& qt()
{
    static int argc = 1;
    static char name[] = "orvane-test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* a = new QGuiApplication(argc, argv);
    return *a;
}

class InkLayerTest : public ::testing::Test {
protected:
    void SetUp() override { qt(); }

    // Points get a middling pressure and the current time, but no `end`, so the stroke counts as
    // still being drawn and does not fade.
    static Stroke stroke(std::string tool, std::vector<std::array<double, 2>> points, std::string color = "#ffffff",
                         double w = 2.0)
    {
        Stroke s;
        s.tool = std::move(tool);
        s.color = std::move(color);
        s.w = w;
        for (auto [x, y] : points)
            s.pts.push_back({x, y, 0.5, mono_now()});
        return s;
    }

    // A frame of one colour: B, G, R, and an alpha the blend must leave alone.
    static Frame plain(const Rect& r, std::array<std::uint8_t, 4> bgra)
    {
        Frame f(r.frame_bytes());
        for (std::size_t i = 0; i < f.size(); i += 4)
            std::memcpy(&f[i], bgra.data(), 4);
        return f;
    }

    // Rows are packed without padding, four bytes a pixel: in a frame 160 wide, pixel 80, 60
    // starts at byte (60 × 160 + 80) × 4 = 38720.
    static std::array<int, 4> at(const Frame& f, const Rect& r, int x, int y)
    {
        const std::uint8_t* p = &f[(static_cast<std::size_t>(y) * r.width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    // The strokes painted alone, as the layer paints them, at a chosen time.
    static QImage painted(const std::vector<Stroke>& strokes, double now, int fade, int w = 100, int h = 100)
    {
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        // A new `QImage` holds undefined pixels, so it must be cleared before anything is painted
        // over it.
        img.fill(Qt::transparent);
        QPainter p(&img);
        paint_strokes(p, strokes, now, fade);
        return img;
    }

    const Rect rect_{0, 0, 160, 120};
};

TEST_F(InkLayerTest, NoInkLeavesTheFrameAsItCame)
{
    auto state = std::make_shared<InkState>();
    // The layer shares the state rather than taking a copy, so strokes added or cleared later show
    // up at the next `composite`.
    InkLayer layer(state, rect_);
    Frame frame = plain(rect_, {10, 20, 30, 77});
    const Frame before = frame;
    ASSERT_TRUE(layer.composite(frame));
    EXPECT_EQ(frame, before);
    EXPECT_FALSE(layer.ink_box());

    // Drawn, then cleared: the next frame renders again, finds nothing and passes untouched.
    state->add(stroke("pen", {{20, 20}, {60, 40}}));
    ASSERT_TRUE(layer.composite(frame));
    EXPECT_NE(frame, before);
    EXPECT_TRUE(layer.ink_box());
    state->clear();
    // The previous call blended ink into this frame for good, so it is reset before the layer is
    // asked to leave it alone.
    frame = before;
    ASSERT_TRUE(layer.composite(frame));
    EXPECT_EQ(frame, before);
    EXPECT_FALSE(layer.ink_box());
}

TEST_F(InkLayerTest, BlendIsExactEverywhereAndOnlyInsideTheBox)
{
    auto state = std::make_shared<InkState>();
    // Three kinds of partial alpha meet here: the translucent highlighter, smoothed stroke edges
    // and the light filling of a closed shape.
    Stroke hi = stroke("pen", {{10, 30}, {150, 35}}, "#f0b429", 6);
    hi.kind = "hi";
    hi.alpha = 0.4;
    state->add(hi);
    state->add(stroke("pen", {{30, 10}, {40, 100}, {90, 60}}, "#3d8bff", 5));
    Stroke rect = stroke("shape", {{100, 70}, {150, 70}, {150, 110}, {100, 110}, {100, 70}}, "#ffffff", 2);
    rect.fill = rect.closed = true;
    state->add(rect);
    InkLayer layer(state, rect_);

    // A frame of noise, alpha included: every channel value meets every ink alpha somewhere.
    Frame frame(rect_.frame_bytes());
    // The fixed seed gives the same noise at every run, so a failing pixel can be found again.
    std::mt19937 rng(7);
    for (auto& b : frame)
        b = static_cast<std::uint8_t>(rng());
    const Frame before = frame;
    ASSERT_TRUE(layer.composite(frame));
    ASSERT_TRUE(layer.ink_box());
    const InkLayer::Box box = *layer.ink_box();
    const QImage& pic = layer.picture();
    int inked = 0, partial = 0;
    for (int y = 0; y < rect_.height; ++y)
        for (int x = 0; x < rect_.width; ++x) {
            // The picture's rows are found through Qt, the frame's by plain arithmetic. On a
            // little-endian machine a premultiplied ARGB pixel lies in memory as B, G, R, A, the
            // frame's own order, so channel c is the same on both sides.
            const std::uint8_t* src = pic.constScanLine(y) + x * 4;
            const std::size_t i = (static_cast<std::size_t>(y) * rect_.width + x) * 4;
            // The box is half open: `x2` and `y2` lie one past the last inked pixel.
            const bool inside = x >= box.x1 && x < box.x2 && y >= box.y1 && y < box.y2;
            if (src[3] != 0) {
                ASSERT_TRUE(inside) << x << "," << y << " has ink outside the box";
                ++inked;
                partial += src[3] < 255;
            }
            // The ink is premultiplied, so its colour is added as it is and only the frame is
            // scaled, rounding down. With ink alpha 102 a frame value of 100 gives 100 × 153 / 255
            // = 60 plus the ink. The sum cannot pass 255, because the ink's colour is at most its
            // alpha.
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(frame[i + c], src[c] + before[i + c] * (255 - src[3]) / 255) << x << "," << y << " channel " << c;
            ASSERT_EQ(frame[i + 3], before[i + 3]) << "the frame's alpha stays";
        }
    // Without these counts the loop would also pass on an empty picture.
    EXPECT_GT(inked, 500);
    EXPECT_GT(partial, 100) << "translucent ink is part of the check";
}

// Every way this processor can blend gives the same bytes as the plain formula, at every span
// length and offset (the vector loops leave tails of up to seven pixels).
TEST_F(InkLayerTest, EveryBlendPathIsExact)
{
    const int n = 300;
    std::vector<std::uint8_t> ink(n * 4), base(n * 4);
    std::mt19937 rng(11);
    for (int i = 0; i < n; ++i) {
        // One pixel in seven is fully transparent, so that the loops also meet the case where the
        // base must come through unchanged.
        const int a = i % 7 == 0 ? 0 : static_cast<int>(rng() % 256);
        // Keeps each colour at or below its alpha, as premultiplied pixels require. Otherwise the
        // sum could pass 255, and the paths might differ in how they overflow.
        for (int c = 0; c < 3; ++c)
            ink[i * 4 + c] = static_cast<std::uint8_t>(a == 0 ? 0 : rng() % (a + 1));
        ink[i * 4 + 3] = static_cast<std::uint8_t>(a);
    }
    for (auto& b : base)
        b = static_cast<std::uint8_t>(rng());
    ASSERT_GE(blend_paths().size(), 2u) << "at least one vector path beside the plain one";
    for (const auto& [name, blend] : blend_paths())
        for (int from : {0, 1, 3})
            for (int len : {0, 1, 7, 8, 9, 31, 250}) {
                std::vector<std::uint8_t> out = base;
                // The offset moves both pointers by 0, 4 or 12 bytes, which breaks vector
                // alignment. The longest span ends at pixel 253 of 300, so the check of all pixels
                // below also catches a path that writes before or after its span.
                blend(ink.data() + from * 4, out.data() + from * 4, len);
                for (int i = 0; i < n; ++i) {
                    const bool in = i >= from && i < from + len;
                    for (int c = 0; c < 4; ++c) {
                        const int want = in && c < 3 ? ink[i * 4 + c] + base[i * 4 + c] * (255 - ink[i * 4 + 3]) / 255
                                                     : base[i * 4 + c];
                        ASSERT_EQ(out[i * 4 + c], want) << name << " from " << from << " length " << len << " pixel " << i;
                    }
                }
            }
}

TEST_F(InkLayerTest, PixelsOfStrokesOverAFrame)
{
    struct Case {
        const char* what;
        Stroke s;
        int x, y;
        std::array<std::uint8_t, 4> under;
        std::array<int, 3> expect;  // B, G, R
        int tolerance;
    };
    Stroke white = stroke("pen", {{20, 60}, {140, 60}}, "#ffffff", 8);
    Stroke hi = stroke("pen", {{20, 60}, {140, 60}}, "#f0b429", 4);
    hi.kind = "hi";
    hi.alpha = 0.4;
    // The inside of a filled shape is painted at a quarter of the colour's strength, 255 / 4 or
    // about 64 over black, while the outline stays opaque.
    Stroke filled = stroke("shape", {{20, 20}, {140, 20}, {140, 100}, {20, 100}, {20, 20}}, "#ffffff", 2);
    filled.fill = filled.closed = true;
    Stroke open = filled;
    open.fill = false;
    // 40 % highlighter: 60 % of the frame (rounded down) plus the colour premultiplied by 0.4.
    const std::array<int, 3> hi_over = {16 + 100 * 153 / 255, 72 + 150 * 153 / 255, 96 + 200 * 153 / 255};
    const Case cases[] = {
        {"opaque white stroke", white, 80, 60, {10, 20, 30, 255}, {255, 255, 255}, 0},
        {"highlighter", hi, 80, 60, {100, 150, 200, 255}, hi_over, 1},
        {"filled shape, inside at a quarter", filled, 80, 60, {0, 0, 0, 255}, {64, 64, 64}, 1},
        {"filled shape, its outline opaque", filled, 80, 20, {0, 0, 0, 255}, {255, 255, 255}, 0},
        {"open shape, nothing inside", open, 80, 60, {0, 0, 0, 255}, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // A new state and layer for each case, so no ink carries over from the one before.
        auto state = std::make_shared<InkState>();
        state->add(c.s);
        InkLayer layer(state, rect_);
        Frame frame = plain(rect_, c.under);
        ASSERT_TRUE(layer.composite(frame)) << c.what;
        const auto got = at(frame, rect_, c.x, c.y);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(got[ch], c.expect[ch], c.tolerance) << c.what << ", channel " << ch;
        EXPECT_EQ(got[3], c.under[3]) << c.what;
    }
}

TEST_F(InkLayerTest, DottedRuleShowsDotsEveryTenPixels)
{
    Stroke rule = stroke("rule", {{10, 50}, {150, 50}}, "#ffffff", 4);
    rule.style = "dot";
    const QImage img = painted({rule}, mono_now(), 0, 160, 100);
    // Runs of solid ink along the centre line: 4 px dashes grown by their round caps.
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < img.width(); ++x) {
        // The threshold counts a smoothed edge pixel as ink only if it is more than half covered.
        const bool on = qAlpha(img.pixel(x, 50)) > 128;
        // Runs are half open, so a run goes on when its end equals the current x; otherwise a gap
        // came first and a new one starts.
        if (on && (runs.empty() || runs.back().second != x))
            runs.push_back({x, x + 1});
        else if (on)
            runs.back().second = x + 1;
    }
    ASSERT_GE(runs.size(), 10u);
    // The last run is left out because the end of the rule may cut it short; the first serves only
    // as the start of the first distance. The count checked before also keeps `size() - 1` from
    // wrapping around.
    for (std::size_t i = 1; i < runs.size() - 1; ++i) {
        EXPECT_EQ(runs[i].first - runs[i - 1].first, 10) << "dot " << i;
        EXPECT_NEAR(runs[i].second - runs[i].first, 4 + 4, 1) << "dot " << i << ": 4 px and two caps of 2";
    }
    // Qt reads dash lengths in units of the pen's width, so one pattern serves rules of any
    // thickness. An empty pattern means an unbroken line.
    EXPECT_EQ(_dash("dashdotdot"), (QVector<qreal>{4, 1.5, 1, 1.5, 1, 1.5}));
    EXPECT_TRUE(_dash("hi").isEmpty());
}

TEST_F(InkLayerTest, LaserAndFadeOpacityAtTheirTimes)
{
    struct Case {
        const char* what;
        std::string tool;
        bool ended;
        int fade;
        double age;  // seconds since the stroke ended
        int alpha;
    } cases[] = {
        {"laser just ended", "laser", true, 0, 0.0, 255},
        {"laser halfway", "laser", true, 0, 0.4, 128},
        {"laser gone at 0.8 s", "laser", true, 0, 0.8, 0},
        {"laser still drawn", "laser", false, 0, 5.0, 255},
        {"pen without fading", "pen", true, 0, 100.0, 255},
        {"pen before its fade", "pen", true, 3, 3.0, 255},
        {"pen fading", "pen", true, 3, 3.4, 128},
        {"pen faded out", "pen", true, 3, 3.8, 0},
    };
    // The time is handed to the painter, so the ages are exact and nothing has to wait. Fading out
    // takes 0.8 s: a laser begins at its end, a pen stroke only after the delay, so with a delay
    // of 3 it is half gone at 3.4 and invisible at 3.8.
    const double end = 1000.0;
    for (const Case& c : cases) {
        Stroke s = stroke(c.tool, {{20, 50}, {80, 50}}, "#ffffff", 8);
        // Without an `end` there is no age to fade by, so a laser that is still being drawn stays
        // opaque.
        if (c.ended)
            s.end = end;
        const QImage img = painted({s}, end + c.age, c.fade);
        EXPECT_NEAR(qAlpha(img.pixel(50, 50)), c.alpha, 1) << c.what;
    }
}

TEST_F(InkLayerTest, OrderArrowAndText)
{
    // A pen stroke drawn first, a highlighter crossing it later: "behind" keeps the pen on top.
    Stroke pen = stroke("pen", {{50, 10}, {50, 90}}, "#000000", 6);
    // Over black the highlighter alone brings red, 240 × 0.4 = 96, which explains the limit of 80;
    // with the pen on top red is 0.
    Stroke hi = stroke("pen", {{10, 50}, {90, 50}}, "#f0b429", 4);
    hi.kind = "hi";
    hi.alpha = 0.4;
    for (bool behind : {true, false}) {
        hi.behind = behind;
        const QImage img = painted({pen, hi}, mono_now(), 0);
        const QRgb c = img.pixel(50, 50);
        if (behind)
            EXPECT_EQ(qRed(c), 0) << "pen over the highlighter";
        else
            EXPECT_GT(qRed(c), 80) << "highlighter over the pen";
    }

    // An arrow's head at its tip only: wide beside the tip, a bare shaft at the tail.
    Stroke arrow = stroke("shape", {{10, 50}, {90, 50}}, "#ffffff", 2);
    arrow.arrow = true;
    const QImage a = painted({arrow}, mono_now(), 0);
    EXPECT_GT(qAlpha(a.pixel(82, 53)), 128) << "head beside the shaft near the tip";
    EXPECT_EQ(qAlpha(a.pixel(18, 53)), 0) << "no head at the tail";

    // Text sits on its baseline at the first point.
    Stroke text = stroke("text", {{10, 60}}, "#ffffff", 2);
    text.text = "필기";
    const QImage t = painted({text}, mono_now(), 0);
    int above = 0, below = 0;
    // Row 60 is the baseline. Some glyph parts may reach below it, so less than a quarter of the
    // count above is allowed rather than none.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            (y < 60 ? above : below) += qAlpha(t.pixel(x, y)) > 0;
    EXPECT_GT(above, 30);
    EXPECT_LT(below, above / 4);
}

TEST_F(InkLayerTest, LaserLeavesTheVideoOnItsOwn)
{
    auto state = std::make_shared<InkState>();
    Stroke laser = stroke("laser", {{20, 60}, {140, 60}}, "#ff0000", 8);
    // A laser trail is visible for 0.8 s after its end, so about 0.1 s is left for the first
    // `composite`, which here goes by the real clock. After the sleep the age is at least 0.95 s,
    // past both the fade and the removal from the state.
    laser.end = mono_now() - 0.7;
    state->add(laser);
    InkLayer layer(state, rect_);
    Frame frame = plain(rect_, {0, 0, 0, 255});
    ASSERT_TRUE(layer.composite(frame));
    EXPECT_TRUE(layer.ink_box()) << "still visible just before its end";
    // No edit in between: the 0.1 s refresh of moving ink alone removes it.
    sleep_seconds(0.25);
    frame = plain(rect_, {0, 0, 0, 255});
    const Frame before = frame;
    ASSERT_TRUE(layer.composite(frame));
    EXPECT_FALSE(layer.ink_box());
    EXPECT_EQ(frame, before);
    EXPECT_TRUE(state->snapshot().second.empty()) << "expired from the drawing too";
}

// The layer's picture and box are what painting the whole drawing at `at` gives, byte for byte.
void expect_full_render(const InkLayer& layer, const Rect& area, const std::vector<Stroke>& strokes, double at, int fade)
{
    QImage full(area.width, area.height, QImage::Format_ARGB32_Premultiplied);
    full.fill(Qt::transparent);
    // 3780 dots per metre is 96 dpi. Qt scales fonts given in points by this value, so the
    // comparison image must use a fixed one and not take the screen's.
    full.setDotsPerMeterX(3780);
    full.setDotsPerMeterY(3780);
    {
        // The inner block ends the painter before the image is read or compared.
        QPainter p(&full);
        paint_strokes(p, strokes, at, fade);
    }
    if (layer.picture().isNull()) {
        EXPECT_TRUE(full.isNull() || full == QImage(full.size(), full.format()).convertToFormat(full.format()));
        return;
    }
    // A fatal check, since `memcmp` would read past the smaller buffer if the sizes differed.
    // Pixels of four bytes leave no padding in a row, so the whole buffer can be compared at once.
    ASSERT_EQ(layer.picture().sizeInBytes(), full.sizeInBytes());
    EXPECT_EQ(std::memcmp(layer.picture().constBits(), full.constBits(), static_cast<std::size_t>(full.sizeInBytes())), 0);
    // Rows are visited from top to bottom, so `y + 1` is already the largest bottom edge, while x
    // needs the minimum and maximum. A picture without ink leaves the box empty, which must match
    // an empty `ink_box`.
    std::optional<InkLayer::Box> box;
    for (int y = 0; y < full.height(); ++y)
        for (int x = 0; x < full.width(); ++x)
            if (qAlpha(full.pixel(x, y)) != 0)
                box = box ? InkLayer::Box{std::min(box->x1, x), std::min(box->y1, y), std::max(box->x2, x + 1), y + 1}
                          : InkLayer::Box{x, y, x + 1, y + 1};
    EXPECT_EQ(layer.ink_box(), box);
}

// The layer repaints only what changed; after every step its picture must be byte for byte what
// painting the whole drawing gives at that moment.
TEST_F(InkLayerTest, PartialRepaintsEqualAFullRender)
{
    const Rect area{0, 0, 320, 200};
    // An arbitrary moment; the steps pass their own times to `composite`, so fades are hit
    // exactly.
    const double T = 1000.0;
    // The id of the stroke being drawn: `begin` sets it, and `extend` and `finish` read it when
    // they run. The steps therefore hold it by reference and work only in their listed order.
    std::uint64_t live = 0;
    auto pen = [&](std::vector<std::array<double, 2>> pts, const char* color, double w, double end) {
        Stroke s = stroke("pen", std::move(pts), color, w);
        s.end = end;
        return s;
    };
    auto behind_hi = [&](std::vector<std::array<double, 2>> pts, std::optional<double> end) {
        Stroke s = stroke("pen", std::move(pts), "#f0b429", 5);
        s.kind = "hi";
        s.alpha = 0.4;
        s.behind = true;
        s.end = end;
        return s;
    };
    auto begin = [&](Stroke s) { return [&live, s](InkState& ink) { live = ink.add(s); }; };
    auto extend = [&](double x, double y) {
        return [&live, x, y](InkState& ink) { ink.edit(live, [&](Stroke& s) { s.pts.push_back({x, y, 0.6, 0}); }); };
    };
    auto finish = [&](double at) { return [&live, at](InkState& ink) { ink.finish(live, at); }; };
    // Looks the id up when the step runs, because indices shift with earlier edits. In the last
    // case index 3 exists only once the eraser has split the first of three strokes; `at` would
    // throw otherwise.
    auto nth = [](InkState& ink, std::size_t i) { return std::vector<std::uint64_t>{ink.snapshot().second.at(i).id}; };
    auto nothing = [](InkState&) {};

    struct Step {
        double at;
        std::function<void(InkState&)> change;
    };
    struct Case {
        const char* what;
        int fade;
        std::vector<Stroke> drawn;
        std::vector<Step> steps;
    };
    // Ends at T + 1, between its neighbours, so with a delay of 3 the strokes fade one after
    // another: the first from T + 3 to T + 3.8, the text from T + 4 to T + 4.8, the last from T +
    // 5.5 to T + 6.3. The steps fall inside each fade and after it.
    Stroke text = stroke("text", {{40, 150}}, "#ffffff", 4);
    text.text = "필기 시험 Ag";
    text.end = T + 1;
    Stroke laser = stroke("laser", {{20, 100}}, "#ff0000", 6);
    // A fountain pen's width follows pressure, and the points added later carry 0.6 against the
    // 0.5 here, so the line changes thickness while it grows.
    Stroke drawn_pen = stroke("pen", {{150, 20}}, "#3d8bff", 3);
    drawn_pen.kind = "fount";
    const std::vector<Case> cases = {
        {"highlighters behind, one drawn under finished strokes",
         0,
         {pen({{20, 20}, {200, 120}}, "#ffffff", 4, T), behind_hi({{10, 60}, {300, 60}}, T),
          pen({{40, 180}, {280, 30}}, "#ff4b43", 6, T)},
         {{T, begin(behind_hi({{30, 100}}, std::nullopt))},
          {T, extend(120, 90)},
          {T, extend(250, 110)},
          {T, finish(T)},
          {T, begin(drawn_pen)},
          {T, extend(170, 60)},
          {T, extend(160, 190)},
          {T, finish(T)},
          {T, [](InkState& ink) { ink.undo(); }},
          {T, [](InkState& ink) { ink.redo_one(); }}}},
        {"a fading stroke under later ones, text among them",
         3,
         {pen({{20, 30}, {300, 170}}, "#ffffff", 8, T), text, pen({{20, 170}, {300, 30}}, "#ff4b43", 5, T + 2.5)},
         {{T + 1, nothing},
          {T + 3.2, nothing},
          {T + 3.5, nothing},
          {T + 3.95, nothing},
          {T + 4.3, nothing},
          {T + 5.7, nothing},
          {T + 6.5, nothing}}},
        {"a laser drawn over a still drawing",
         0,
         {pen({{20, 20}, {300, 180}}, "#ffffff", 4, T), text},
         {{T, begin(laser)},
          {T + 0.05, extend(160, 90)},
          {T + 0.1, extend(300, 120)},
          {T + 0.15, finish(T + 0.15)},
          {T + 0.4, nothing},
          {T + 0.75, nothing},
          {T + 1.1, nothing}}},
        {"edits of finished strokes",
         0,
         {pen({{20, 20}, {300, 20}}, "#ffffff", 4, T), pen({{20, 100}, {300, 100}}, "#4cc38a", 6, T), text},
         {{T, [](InkState& ink) { ink.erase_at(160, 20, 8, "precise"); }},
          {T, [&](InkState& ink) { ink.recolor(nth(ink, 2), "#b06cff"); }},
          {T, [&](InkState& ink) { ink.move_strokes(nth(ink, 2), 0, 30); }},
          {T, [&](InkState& ink) { ink.copy(nth(ink, 3), 20, 20); }},
          {T, [&](InkState& ink) { ink.remove(nth(ink, 0)); }},
          {T, [](InkState& ink) { ink.clear(); }}}},
    };
    for (const Case& c : cases) {
        auto state = std::make_shared<InkState>(c.fade);
        for (const Stroke& s : c.drawn)
            state->add(s);
        // One layer lives through all steps of a case. Its picture from the step before is what
        // the next one repaints in part; a new layer each time would only test full renders.
        InkLayer layer(state, area);
        int step = 0;
        for (const Step& st : c.steps) {
            st.change(*state);
            Frame frame = plain(area, {0, 0, 0, 255});
            ASSERT_TRUE(layer.composite(frame, st.at));
            SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(step++));
            // The helper's fatal checks end only the helper, so this wrapper is needed to stop the
            // test at the first wrong step. The strokes are read after `composite`, which may have
            // dropped expired ones.
            ASSERT_NO_FATAL_FAILURE(expect_full_render(layer, area, state->snapshot().second, st.at, c.fade));
        }
    }
}

TEST_F(InkLayerTest, FrameOfAnotherSizeFails)
{
    auto state = std::make_shared<InkState>();
    state->add(stroke("pen", {{20, 20}, {60, 40}}));
    InkLayer layer(state, Rect{0, 0, 161, 121});  // made even: 160 × 120
    // Two pixels narrower than the layer's 160. The error must name the size expected, and the
    // frame must keep every byte, so the check comes before any blending.
    Frame small(static_cast<std::size_t>(158) * 120 * 4, 9);
    const Frame before = small;
    const Status s = layer.composite(small);
    EXPECT_FALSE(s);
    EXPECT_NE(s.error().find("160x120"), std::string::npos) << s.error();
    EXPECT_EQ(small, before);
    // The same layer still works after the failure once a frame of the right size comes.
    Frame right = plain(rect_, {0, 0, 0, 255});
    EXPECT_TRUE(layer.composite(right));
}

// The video writer paints the ink into what it records; a layer that cannot blend is dropped
// with a message and the recording goes on.
TEST_F(InkLayerTest, WriterRecordsTheInkOrGoesOnWithout)
{
    test::TempDir dir;
    const Rect r{0, 0, 320, 240};
    struct Case {
        const char* what;
        bool broken_layer;
    } cases[] = {{"ink painted", false}, {"layer fails", true}};
    for (const Case& c : cases) {
        auto state = std::make_shared<InkState>();
        state->add(stroke("pen", {{40, 150}, {280, 150}}, "#ff00ff", 10));
        VideoWriter::Options o;
        o.ink_state = state;
        if (c.broken_layer)
            o.ink_compositor = [](std::shared_ptr<InkState> st, const Rect&) -> std::unique_ptr<InkCompositor> {
                // A layer for 64 × 64 pixels refuses the writer's frames of 320 × 240, which
                // brings about the blending failure in a real recording.
                return std::make_unique<InkLayer>(std::move(st), Rect{0, 0, 64, 64});
            };
        else
            o.ink_compositor = ink_layer_maker();
        const std::string out = dir.file(std::string(c.broken_layer ? "broken" : "ink") + ".mp4");
        VideoWriter w(std::make_unique<FakeSource>(r), r, 15, out, std::move(o));
        w.start();
        // The recording's second starts when the encoder is open, however long that takes.
        for (int i = 0; i < 1000 && !w.ready(); ++i)
            sleep_seconds(0.01);
        sleep_seconds(1.0);
        w.stop();
        // The file is decoded only after the writer has finished, so `stop` and `join` must come
        // before the pixel is read.
        ASSERT_TRUE(w.join(30)) << c.what;
        EXPECT_GT(w.frames_sent(), 5) << c.what;
        // The pixel is the middle of the stroke, which runs from x 40 to 280 at y 150 and is 10 px
        // wide. The colour is magenta, so red and blue must be high and green low; the limits are
        // loose because video compression shifts colours.
        const test::Bgra px = test::decoded_pixel(out, -0.2, 160, 150);
        if (c.broken_layer) {
            EXPECT_TRUE(test::noted(w, "필기 합성 실패, 획 없이 녹화: "));
            EXPECT_LT(px.r, 160) << "no ink in the frame";
        } else {
            EXPECT_TRUE(test::said_nothing(w));
            EXPECT_GT(px.r, 200) << c.what;
            EXPECT_LT(px.g, 60) << c.what;
            EXPECT_GT(px.b, 200) << c.what;
        }
    }
}

}  // namespace
