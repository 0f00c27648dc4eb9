// The ink overlay, its bar and option boxes on the X server: strokes from real pointer input.
// Built twice: once plain, once for a screen scaled by 1.5 (ORVANE_HIDPI).
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include <functional>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointingDevice>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabletEvent>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/clock.h"
#include "orvane/inkbar.h"
#include "orvane/inklayer.h"
#include "orvane/inkoverlay.h"
#include "qtapp.h"
#include "qtwait.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;

namespace {

using test::wait_until;

// Shared ground for both builds. SetUp readies the application, a test calls open() to put an
// overlay on the screen, and the helpers then feed it input and read the result back from state.
// The overlay lives on after the test body, and TearDown closes and frees it even when an ASSERT
// left the test early.
class InkOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY();
#if ORVANE_HIDPI
        // Qt reads this variable while the application object is being made, so it has to be in
        // the environment before qt_app() is called; set later, it would leave the ratio at 1.
        qputenv("QT_SCALE_FACTOR", "1.5");
#endif
        test::qt_app();
    }
    void TearDown() override
    {
        // ov is null when a test ended before open() and after a loop that freed its own overlay.
        // Some tests have closed the overlay already, so close_overlay() has to bear a second
        // call.
        if (ov)
            ov->close_overlay();
        delete ov;
    }

    // Puts a new overlay over r, given in screen pixels, and returns once its window is exposed.
    // It overwrites ov without freeing the old one, so a test that opens more than once must close
    // and delete the previous overlay first.
    InkOverlay& open(const Rect& r = {0, 0, 1920, 1080})
    {
        ov = new InkOverlay(state, r, settings);
        ov->open();
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a reference.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(ov));
        return *ov;
    }

    // Events go to the native window and not to the widget, so Qt does its own delivery from
    // there. The handle exists only once the window has been created, so press, moveto and release
    // all need open() first.
    QWindow* win() { return ov->windowHandle(); }
    // toPoint() rounds to whole pixels, so a fractional position reaches the overlay up to half a
    // pixel off on each axis. Tolerances in the tests have to allow for that.
    void press(QPointF p, Qt::KeyboardModifiers m = {}) { QTest::mousePress(win(), Qt::LeftButton, m, p.toPoint()); }
    void moveto(QPointF p, Qt::KeyboardModifiers m = {})
    {
        // A move changes no button, hence NoButton; the button counts as held because of the press
        // sent before.
        QTest::mouseEvent(QTest::MouseMove, win(), Qt::NoButton, m, p.toPoint());
    }
    void release(QPointF p) { QTest::mouseRelease(win(), Qt::LeftButton, {}, p.toPoint()); }
    // A drag in logical window points.
    void drag(std::vector<QPointF> pts, Qt::KeyboardModifiers m = {})
    {
        press(pts.front(), m);
        for (std::size_t i = 1; i < pts.size(); ++i)
            moveto(pts[i], m);
        release(pts.back());
    }

    // Returns a copy of the drawn strokes, so a result kept in a variable does not follow later
    // changes. It reads whatever state points to at the time of the call, which matters where a
    // test swaps in a new InkState.
    std::vector<Stroke> strokes() { return state->snapshot().second; }

    // Finds a button at any depth by its whole text, so "1" does not hit "1.5" and "지우기" does not
    // hit "모두 지우기". Gives null without a match.
    static QPushButton* button(QWidget* in, const QString& text)
    {
        for (QPushButton* b : in->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    // Matches only the start of the text, so a test can leave out whatever follows the part it
    // cares about. Gives null when no label begins that way.
    static QLabel* label_starting(QWidget* in, const QString& start)
    {
        for (QLabel* l : in->findChildren<QLabel*>())
            if (l->text().startsWith(start))
                return l;
        return nullptr;
    }

    // The overlay works on this very object: tests flip a setting while it is open and read the
    // kept options from it after closing. It must therefore outlive ov, which TearDown deletes
    // before the fixture's members go.
    Settings settings;
    // Shared with the overlay, so tests can add or remove strokes behind its back and still read
    // the drawing after it has closed.
    std::shared_ptr<InkState> state = std::make_shared<InkState>();
    // Owned by the fixture through open() and TearDown. Whoever deletes it inside a test must set
    // it back to null, or TearDown deletes it twice.
    InkOverlay* ov = nullptr;
};

}  // namespace

#if ORVANE_HIDPI

// On a screen of ratio 1.5 a full-HD capture gets a 1280 × 720 overlay, and the pen's width is
// counted in logical pixels: width 2 draws 3 capture pixels. The drag comes from xdotool.
TEST_F(InkOverlayTest, ScaledScreenDrawsInCapturePixels)
{
    // The default area is given in screen pixels: 1920 / 1.5 = 1280 and 1080 / 1.5 = 720 logical
    // ones.
    InkOverlay& o = open();
    EXPECT_DOUBLE_EQ(o.dpr, 1.5);
    EXPECT_EQ(o.geometry(), QRect(0, 0, 1280, 720));
    ASSERT_TRUE(test::pointer_stroke(300, 900, 450));
    // The pointer input arrives through the X server some time after the tool has returned. A
    // stroke gets its end when the button is lifted, so waiting for the end makes sure that all
    // its points are in.
    ASSERT_TRUE(wait_until([&] { return !strokes().empty() && strokes().back().end; }, 5));
    const Stroke s = strokes().back();
    EXPECT_DOUBLE_EQ(s.w, 3.0);
    // The tolerance is one logical pixel, which is 1.5 capture pixels here. Logical coordinates
    // would give 200 in place of 300 and fail clearly.
    EXPECT_NEAR(s.pts.front().x, 300, 1.5) << "capture pixels, not logical ones";
    EXPECT_NEAR(s.pts.front().y, 450, 1.5);
    EXPECT_NEAR(s.pts.back().x, 900, 1.5);

    // 1 % of the video height: 7.2 logical pixels here, again 10.8 capture pixels.
    o.cfg.unit = "pct";
    // The unit is set before the box is opened, so the button "1" stands for one percent and not
    // for one point.
    o.bar->show_options("pen");
    QTest::mouseClick(button(o.bar->opt, "1"), Qt::LeftButton);
    EXPECT_NEAR(o.cfg["pen"].w, 7.2, 1e-9);
    EXPECT_NEAR(o.px(o.cfg["pen"].w), 10.8, 1e-9);
}

#else

TEST_F(InkOverlayTest, PenDragFromTheRealPointerAddsAStroke)
{
    // The area starts at x = 1920, so screen positions and stroke positions differ by that much:
    // the press at 2020 has to be stored as 100 and the last move to 2300 as 380.
    InkOverlay& o = open(Rect{1920, 0, 1920, 1080});
    EXPECT_EQ(o.geometry(), QRect(1920, 0, 1920, 1080)) << "over the second monitor";
    EXPECT_EQ(o.tool(), "pen");
    ASSERT_TRUE(test::xdotool({"mousemove", "2020", "200", "mousedown", "1"}));
    for (int x = 2050; x <= 2300; x += 50) {
        ASSERT_TRUE(test::xdotool({"mousemove", std::to_string(x), "220"}));
        QTest::qWait(20);  // each move its own event, not one merged jump
    }
    ASSERT_TRUE(test::xdotool({"mouseup", "1"}));
    ASSERT_TRUE(wait_until([&] { return !strokes().empty() && strokes().back().end; }, 5));
    const Stroke s = strokes().back();
    EXPECT_EQ(s.tool, "pen");
    EXPECT_EQ(s.color, "#ff4b43");
    EXPECT_DOUBLE_EQ(s.w, 2.0);
    EXPECT_NEAR(s.pts.front().x, 100, 1) << "relative to the capture area";
    EXPECT_NEAR(s.pts.back().x, 380, 1);
    // Six moves are sent, but the check asks for only three points, so it still passes if some of
    // them are merged on the way.
    EXPECT_GE(s.pts.size(), 3u);
}

TEST_F(InkOverlayTest, ShapesAndRules)
{
    InkOverlay& o = open();

    // A click with the shape tool leaves nothing, not even something to redo.
    o.set_tool("shape");
    o.cfg["shape"].kind = "rect";
    drag({{100, 100}});
    EXPECT_TRUE(strokes().empty());
    o.act("redo");
    EXPECT_TRUE(strokes().empty()) << "nothing to redo";

    // An ellipse dragged past its first corner ends inscribed in the final box.
    o.cfg["shape"].kind = "ellipse";
    drag({{100, 100}, {300, 200}, {400, 300}});
    ASSERT_EQ(strokes().size(), 1u);
    Stroke e = strokes().back();
    // Bounds start far outside the screen and inverted, so the first point replaces all four of
    // them.
    double x1 = 1e9, x2 = -1e9, y1 = 1e9, y2 = -1e9;
    for (const InkPoint& p : e.pts) {
        x1 = std::min(x1, p.x), x2 = std::max(x2, p.x), y1 = std::min(y1, p.y), y2 = std::max(y2, p.y);
    }
    // The drag passed through (300, 200) before ending at (400, 300). The box must span the press
    // and the last point, 100 to 400 by 100 to 300, with nothing left of the smaller ellipse in
    // between.
    EXPECT_NEAR(x1, 100, 0.5);
    EXPECT_NEAR(x2, 400, 0.5);
    EXPECT_NEAR(y1, 100, 0.5);
    EXPECT_NEAR(y2, 300, 0.5);
    EXPECT_TRUE(e.closed);
    // Empties the drawing so that the next count of one stroke means the new one alone.
    o.act("clear");

    // "auto": a hand-drawn closed loop becomes a rectangle or an ellipse when the pointer lifts.
    o.cfg["shape"].kind = "auto";
    std::vector<QPointF> loop;
    // 41 points around the centre (500, 400), the last falling on the first, so the loop is closed
    // as the pointer lifts.
    for (int k = 0; k <= 40; ++k) {
        const double a = k * 2 * std::numbers::pi / 40;
        loop.push_back({500 + 150 * std::cos(a), 400 + 100 * std::sin(a)});
    }
    drag(loop);
    ASSERT_EQ(strokes().size(), 1u);
    const Stroke r = strokes().back();
    // One count belongs to the rectangle and the other to the ellipse. The loop was fed in with 41
    // points, so either of them shows that the raw drawing was replaced, without fixing which
    // shape the recognition picks.
    EXPECT_TRUE(r.pts.size() == 5 || r.pts.size() == 49) << r.pts.size() << " points";
    EXPECT_NE(r.kind, "auto");
    o.act("clear");

    // Rules: "free" with Shift snaps 40° to 45°; "h" stays on the press row.
    struct Case {
        const char* dir;
        bool shift;
        double angle_deg;
    } cases[] = {{"free", true, 45}, {"free", false, 40}, {"h", false, 0}};
    o.set_tool("rule");
    for (const Case& c : cases) {
        o.cfg["rule"].dir = c.dir;
        const double a = 40 * std::numbers::pi / 180;
        // The end point (276.6, 264.3) is rounded to (277, 264), which gives atan(64 / 77), about
        // 39.7°. The tolerance of 1° takes that in and still keeps 40° and 45° apart.
        drag({{200, 200}, {200 + 100 * std::cos(a), 200 + 100 * std::sin(a)}}, c.shift ? Qt::ShiftModifier : Qt::NoModifier);
        // The drawing is not cleared between cases, so the rule just drawn is the last stroke and
        // not the only one.
        const Stroke s = strokes().back();
        ASSERT_EQ(s.pts.size(), 2u) << c.dir;
        const double got = std::atan2(s.pts[1].y - s.pts[0].y, s.pts[1].x - s.pts[0].x) * 180 / std::numbers::pi;
        EXPECT_NEAR(got, c.angle_deg, 1.0) << c.dir << (c.shift ? " with Shift" : "");
    }
}

TEST_F(InkOverlayTest, FastEraserTouchesEveryFewPixels)
{
    InkOverlay& o = open();
    // Dots along a line, and two beside it out of the eraser's reach.
    for (int x = 104; x <= 196; x += 4) {
        Stroke dot;
        dot.w = 1;
        dot.pts = {{double(x), 100, 0.5, mono_now()}};
        state->add(dot);
    }
    // This dot lies 30 px below the path. It has to survive, which shows that the eraser did not
    // simply empty the drawing.
    Stroke away;
    away.w = 1;
    away.pts = {{150, 130, 0.5, mono_now()}};
    state->add(away);
    o.set_tool("erase");
    o.cfg["erase"].w = 6;
    o.cfg["erase"].mode = "stroke";
    // One move of 100 px: without filling in, only its two ends would erase.
    drag({{100, 100}, {200, 100}});
    const auto left = strokes();
    // Fatal on purpose: the next line reads front(), which must not happen on an empty list.
    ASSERT_EQ(left.size(), 1u) << "every dot on the way is gone";
    EXPECT_EQ(left.front().pts.front().y, 130);
}

TEST_F(InkOverlayTest, PenOnlyIgnoresTouch)
{
    settings.ink_pen_only = true;
    InkOverlay& o = open();
    QPointingDevice* touch = QTest::createTouchDevice();
    // The sequence object is a temporary that sends its event when it is destroyed at the end of
    // the statement. Press, move and release therefore arrive as three separate events.
    QTest::touchEvent(&o, touch).press(0, {100, 100});
    QTest::touchEvent(&o, touch).move(0, {200, 150});
    QTest::touchEvent(&o, touch).release(0, {200, 150});
    EXPECT_TRUE(strokes().empty()) << "touch draws nothing in pen-only mode";
    drag({{100, 100}, {200, 150}});
    EXPECT_EQ(strokes().size(), 1u) << "the mouse still draws";

    // Changed while the overlay is open: the setting has to count from the next touch on, with no
    // reopening.
    settings.ink_pen_only = false;
    QTest::touchEvent(&o, touch).press(0, {300, 100});
    QTest::touchEvent(&o, touch).move(0, {400, 150});
    QTest::touchEvent(&o, touch).release(0, {400, 150});
    EXPECT_EQ(strokes().size(), 2u) << "touch draws otherwise";
}

TEST_F(InkOverlayTest, TextAndEscape)
{
    InkOverlay& o = open();
    QSignalSpy closed(&o, &InkOverlay::closed);
    o.set_tool("text");
    // A single point is a click, which with the text tool opens an edit field there instead of
    // starting a stroke.
    drag({{200, 300}});
    ASSERT_TRUE(o.text_edit);
    o.text_edit->setText(QStringLiteral("메모"));
    // Return goes to the field and not to the overlay; it turns the typed text into a stroke.
    QTest::keyClick(o.text_edit, Qt::Key_Return);
    ASSERT_EQ(strokes().size(), 1u);
    EXPECT_EQ(strokes().back().text, "메모");
    EXPECT_NEAR(strokes().back().pts.front().y, 306, 1e-9) << "the baseline 6 px below the press";

    // Esc while typing throws the text away and keeps the overlay; a second Esc closes it.
    drag({{200, 400}});
    ASSERT_TRUE(o.text_edit);
    o.text_edit->setText(QStringLiteral("버림"));
    QTest::keyClick(o.text_edit, Qt::Key_Escape);
    EXPECT_FALSE(o.text_edit);
    EXPECT_EQ(strokes().size(), 1u);
    EXPECT_TRUE(o.isVisible());
    EXPECT_EQ(closed.count(), 0);
    // With the field gone the key is sent to the overlay itself, where the same key now means
    // close.
    QTest::keyClick(&o, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(o.isVisible());
}

TEST_F(InkOverlayTest, KeysPickToolsAndUndo)
{
    InkOverlay& o = open();
    QSignalSpy changed(&o, &InkOverlay::tool_changed);
    struct Case {
        QString text;
        std::string tool;
    } cases[] = {{"e", "erase"}, {"H", "rule"}, {"s", "shape"}, {"l", "lasso"}, {"t", "text"}, {"q", "laser"},
                 {"x", "laser"}, {"p", "pen"}};
    for (const Case& c : cases) {
        // The key code is left at 0 and only the text is filled in, so the tool has to be chosen
        // by the letter. "H" checks that a capital works too.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, c.text);
        QApplication::sendEvent(&o, &press);
        EXPECT_EQ(o.tool(), c.tool) << c.text.toStdString();
    }
    // Eight keys are sent and seven of them name a tool different from the current one. "x" comes
    // while the laser is active and must leave it so, without a signal. The final "p" brings back
    // the pen for the drag below.
    EXPECT_EQ(changed.count(), 7) << "an unknown letter changes nothing";
    drag({{100, 100}, {200, 100}});
    QTest::keyClick(&o, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(strokes().empty());
    QTest::keyClick(&o, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(strokes().size(), 1u);

    // Another tool drops the selection and its box.
    o.set_tool("lasso");
    // The loop runs around the stroke at y = 100, from x = 100 to 200, with about 20 px to spare,
    // so the whole stroke lies inside it.
    drag({{80, 80}, {220, 80}, {220, 130}, {80, 130}});
    ASSERT_EQ(o.selection().size(), 1u);
    QTest::mouseClick(o.bar->buttons["pen"], Qt::LeftButton);
    EXPECT_TRUE(o.selection().empty());
    EXPECT_FALSE(o.selection_box());
}

// Pass-through lets the real pointer reach the window under the overlay; the drawing stays.
TEST_F(InkOverlayTest, PassThroughReachesTheWindowBelow)
{
    QPushButton below(QStringLiteral("아래"));
    // Without a frame the window manager adds no title bar, so the button covers just 2520 to 2720
    // by 500 to 600, and the click at (2600, 550) falls inside it.
    below.setWindowFlags(Qt::FramelessWindowHint);
    below.setGeometry(1920 + 600, 500, 200, 100);
    // Shown before the overlay opens, so that the overlay comes to lie above it.
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    QSignalSpy clicked(&below, &QPushButton::clicked);
    InkOverlay& o = open(Rect{1920, 0, 1920, 1080});
    auto click = [&] {
        EXPECT_TRUE(test::xdotool({"mousemove", "2600", "550", "click", "1"}));
        // A fixed wait, as some of these clicks must have no effect on the button and there would
        // be nothing to wait for. Without it a count of 0 could only mean that the click had not
        // arrived yet.
        QTest::qWait(300);
    };
    click();
    EXPECT_EQ(clicked.count(), 0) << "the overlay takes the pointer";
    EXPECT_EQ(strokes().size(), 1u) << "a dot where it was pressed";

    QTest::mouseClick(o.bar->btn_pass, Qt::LeftButton);
    ASSERT_TRUE(o.passing());
    // The window has to be back on the screen before the next real click, or that click could
    // reach the button for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&o)) << "shown again after the flag change";
    click();
    EXPECT_EQ(clicked.count(), 1) << "passed to the window below";
    EXPECT_EQ(strokes().size(), 1u);

    QTest::mouseClick(o.bar->btn_pass, Qt::LeftButton);
    ASSERT_FALSE(o.passing());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&o));
    click();
    EXPECT_EQ(clicked.count(), 1);
    // The dot from the first click and the one from this last click; the click made while passing
    // added none.
    EXPECT_EQ(strokes().size(), 2u);
}

// The bar's undo, redo and clear, the eraser box's clear and the selection box's colour and
// delete, each pressed on its window.
TEST_F(InkOverlayTest, ActionButtonsOfBarAndBoxes)
{
    InkOverlay& o = open();
    drag({{100, 100}, {200, 100}});
    drag({{100, 300}, {200, 300}});
    QTest::mouseClick(o.bar->btn_undo, Qt::LeftButton);
    EXPECT_EQ(strokes().size(), 1u);
    QTest::mouseClick(o.bar->btn_redo, Qt::LeftButton);
    EXPECT_EQ(strokes().size(), 2u);

    o.set_tool("lasso");
    // Goes around the upper stroke only, so the colour and the delete below can be told apart from
    // changes to the whole drawing.
    drag({{80, 80}, {220, 80}, {220, 130}, {80, 130}});
    ASSERT_TRUE(o.bar->opt);
    QPushButton* colour = nullptr;
    for (QPushButton* b : o.bar->opt->findChildren<QPushButton*>())
        if (b->toolTip() == "#3d8bff")
            colour = b;
    ASSERT_TRUE(colour);
    QTest::mouseClick(colour, Qt::LeftButton);
    EXPECT_EQ(strokes().front().color, "#3d8bff");
    EXPECT_EQ(strokes().back().color, "#ff4b43") << "only the selected stroke";
    QTest::mouseClick(button(o.bar->opt, "지우기"), Qt::LeftButton);
    ASSERT_EQ(strokes().size(), 1u);
    // The remaining stroke is the one drawn at y = 300, outside the lasso, so the right one was
    // deleted.
    EXPECT_EQ(strokes().front().pts.front().y, 300);
    EXPECT_FALSE(o.bar->opt);

    o.set_tool("erase");
    o.bar->show_options("erase");
    QTest::mouseClick(button(o.bar->opt, "모두 지우기"), Qt::LeftButton);
    EXPECT_TRUE(strokes().empty());
    EXPECT_FALSE(o.bar->opt) << "the box closes";
    drag({{100, 500}, {200, 500}});
    o.set_tool("pen");
    // Gives the bar's clear button something to remove; the box's clear has just emptied the
    // drawing, and the check after it would prove nothing on an empty one.
    drag({{100, 500}, {200, 500}});
    QTest::mouseClick(o.bar->btn_clear, Qt::LeftButton);
    EXPECT_TRUE(strokes().empty());
}

// X11 cannot keep the bar out of a recording: it goes beside the drawing, nearest to the spot the
// setting gives, and says whether the recording holds it.
TEST_F(InkOverlayTest, BarStaysOffTheRecordedAreaNearItsSetting)
{
    // Each setting comes with a function that works out the bar's expected left edge from the
    // overlay's geometry and the bar's width. QRect::right() is the last column inside, left +
    // width - 1. "top" and "middle" expect the same centred place.
    struct Case {
        std::string pos;
        std::function<int(const QRect&, int)> left;
    } cases[] = {
        {"left", [](const QRect& g, int) { return g.left() + 10; }},
        {"right", [](const QRect& g, int w) { return g.right() - w - 10; }},
        {"top", [](const QRect& g, int w) { return g.left() + (g.width() - w) / 2; }},
        {"middle", [](const QRect& g, int w) { return g.left() + (g.width() - w) / 2; }},
    };
    // Opens a fresh overlay for each setting, freeing the last one first because open() would lose
    // the pointer. The bar may appear a little after the overlay, so its visibility is awaited
    // before its position is read.
    auto reopen = [&](const Rect& r) -> InkOverlay& {
        if (ov) {
            ov->close_overlay();
            delete ov;
            ov = nullptr;
        }
        InkOverlay& o = open(r);
        EXPECT_TRUE(wait_until([&] { return o.bar->isVisible(); }, 2));
        return o;
    };
    // A region of the second monitor: just above it, along its top as the setting says.
    for (const Case& c : cases) {
        settings.ink_bar_pos = c.pos;
        InkOverlay& o = reopen(Rect{2200, 300, 1000, 500});
        const QRect g = o.geometry();
        EXPECT_EQ(o.bar->x(), c.left(g, o.bar->width())) << c.pos;
        // The region begins at y = 300, so the bar's lower edge must leave a gap of 10 px above
        // it, whatever the bar's height.
        EXPECT_EQ(o.bar->y(), g.top() - 10 - o.bar->height()) << c.pos;
        EXPECT_EQ(o.bar->label->text(), "녹화에 안 찍힘") << c.pos;
    }
    // The whole second monitor: on the first, at the edge they share.
    settings.ink_bar_pos = "top";
    InkOverlay& beside = reopen(Rect{1920, 0, 1920, 1080});
    // The first monitor's last column is 1919, and the bar stays 10 px away from the shared edge:
    // 1919 - 10 = 1909.
    EXPECT_EQ(beside.bar->frameGeometry().right(), 1909);
    EXPECT_FALSE(beside.bar->frameGeometry().intersects(beside.geometry()));
    beside.bar->show_options("pen");
    ASSERT_TRUE(beside.bar->opt);
    EXPECT_FALSE(beside.bar->opt->frameGeometry().intersects(beside.geometry())) << "the option box too";
    // Every monitor: nowhere else to go, and the bar says it is recorded.
    InkOverlay& over = reopen(Rect{0, 0, 3840, 1080});
    EXPECT_EQ(over.bar->pos(), QPoint((3840 - over.bar->width()) / 2, 10));
    EXPECT_EQ(over.bar->label->text(), "녹화에 찍힘");
    test::save_picture(*over.bar, "ink-bar-recorded");
}

// The bar and its box lie above the see-through overlay for the window manager too: clicks of
// the real pointer at their places on the screen work them, and none of them draws.
TEST_F(InkOverlayTest, BarAndBoxTakeThePointerAboveTheOverlay)
{
    test::Compositor compositor;
    InkOverlay& o = open(Rect{0, 0, 3840, 1080});  // all monitors: the bar has to lie over it
    InkBar* bar = o.bar;
    ASSERT_TRUE(wait_until([&] { return bar->isVisible(); }, 2));
    QTest::qWait(300);
    auto click = [](QWidget* w) { EXPECT_TRUE(test::pointer_click(w)); };
    // Looks up a button by text or by tooltip, afresh for each click, since a click may close the
    // box and a kept pointer could then dangle. Gives null without a box or a match, which is why
    // callers assert before clicking.
    auto in_box = [&](const QString& text_or_tip) -> QPushButton* {
        if (!bar->opt)
            return nullptr;
        for (QPushButton* b : bar->opt->findChildren<QPushButton*>())
            if (b->text() == text_or_tip || b->toolTip() == text_or_tip)
                return b;
        return nullptr;
    };
    // Drags the real pointer from x = 600 to 800 at height y, then gives the events time to arrive
    // before the strokes are counted.
    auto draw = [](int y) {
        EXPECT_TRUE(test::pointer_stroke(600, 800, y));
        QTest::qWait(250);
    };

    click(bar->buttons["rule"]);
    EXPECT_EQ(o.tool(), "rule");
    // The first click picked the rule; now that it is the current tool, the same button opens the
    // option box.
    click(bar->buttons["rule"]);
    ASSERT_TRUE(bar->opt) << "the current tool's button opens its box";
    QTest::qWait(300);
    ASSERT_TRUE(in_box("#3d8bff"));
    click(in_box("#3d8bff"));
    EXPECT_EQ(o.cfg["rule"].color, "#3d8bff");
    ASSERT_TRUE(in_box("2"));
    click(in_box("2"));
    // Points are stored as pixels at 96 to the inch: 2 × 96 / 72 = 2.6667.
    EXPECT_NEAR(o.cfg["rule"].w, 2.6667, 1e-4);
    click(bar->buttons["pen"]);
    EXPECT_EQ(o.tool(), "pen");
    EXPECT_FALSE(bar->opt);
    EXPECT_TRUE(o.state->snapshot().second.empty()) << "no click on the bar or the box drew";

    draw(600);
    ASSERT_EQ(o.state->snapshot().second.size(), 1u) << "the overlay beside the bar still draws";
    click(bar->btn_undo);
    EXPECT_TRUE(o.state->snapshot().second.empty());
    click(bar->btn_redo);
    EXPECT_EQ(o.state->snapshot().second.size(), 1u);
    click(bar->btn_clear);
    EXPECT_TRUE(o.state->snapshot().second.empty());
    draw(700);
    click(bar->btn_pass);
    EXPECT_TRUE(o.passing());
    // This click must still reach the bar while the overlay lets the pointer through; otherwise
    // there would be no way back by the same button.
    click(bar->btn_pass);
    EXPECT_FALSE(o.passing());
    test::save_desktop("desktop-ink-overlay-composited");
    click(bar->btn_close);
    EXPECT_FALSE(o.isVisible());
    const nlohmann::json side = nlohmann::json::parse(o.state->to_json(0, "v.mp4"));
    // The stroke at y = 600 was cleared and the one at y = 700 came afterwards, so just one is
    // left to be written.
    EXPECT_EQ(side["strokes"].size(), 1u) << "the side file holds the one drawn stroke, nothing from the clicks";
}

TEST_F(InkOverlayTest, SelectionNeverActsOnAStrokeThatMoved)
{
    InkOverlay& o = open();
    drag({{100, 100}, {150, 120}});
    drag({{400, 100}, {450, 120}});
    o.set_tool("lasso");
    drag({{80, 80}, {200, 80}, {200, 150}, {80, 150}});
    ASSERT_EQ(o.selection().size(), 1u);
    ASSERT_TRUE(o.bar->opt) << "the selection box";
    EXPECT_TRUE(label_starting(o.bar->opt, "고른 것 1개"));
    test::save_picture(*o.bar->opt, "ink-selection-box");

    // The first stroke goes away under the selection (as the eraser or a clear could do it).
    state->change_all([](std::vector<Stroke>& strokes) { strokes.erase(strokes.begin()); });
    o.selection_delete();
    ASSERT_EQ(strokes().size(), 1u) << "the stroke now at that position is kept";
    EXPECT_EQ(strokes().front().pts.front().x, 400);
    EXPECT_TRUE(o.selection().empty());

    // A valid selection: copy lands 20 px right and down.
    drag({{380, 80}, {480, 80}, {480, 150}, {380, 150}});
    ASSERT_EQ(o.selection().size(), 1u);
    QTest::mouseClick(button(o.bar->opt, "복사"), Qt::LeftButton);
    ASSERT_EQ(strokes().size(), 2u);
    // The copy is appended behind its source, so it is the last stroke, and it begins at 400 + 20
    // and 100 + 20.
    EXPECT_EQ(strokes().back().pts.front().x, 420);
    EXPECT_EQ(strokes().back().pts.front().y, 120);
    EXPECT_FALSE(o.bar->opt);
}

TEST_F(InkOverlayTest, BarButtonsAndOptionBoxes)
{
    InkOverlay& o = open();
    InkBar* bar = o.bar;
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->label->text(), "녹화에 안 찍힘") << "beside the drawing, on the other monitor";
    test::save_picture(*bar, "ink-bar");

    // The current tool's button opens its box; another tool's button picks that tool.
    QTest::mouseClick(bar->buttons["pen"], Qt::LeftButton);
    ASSERT_TRUE(bar->opt);
    // The stored width is in pixels and the label is in points: 2.0 × 72 / 96 = 1.5.
    EXPECT_TRUE(label_starting(bar->opt, "두께 · 지금 1.5 pt")) << "the default 2.0";
    EXPECT_TRUE(button(bar->opt, "1.5")->isChecked());
    QTest::mouseClick(bar->buttons["rule"], Qt::LeftButton);
    EXPECT_EQ(o.tool(), "rule");
    EXPECT_FALSE(bar->opt);
    EXPECT_TRUE(bar->buttons["rule"]->isChecked());
    // Walks through all the tools, checking that each one has a box to show and saving a picture
    // of it.
    for (const ToolIcon& t : TOOL_ICONS()) {
        o.set_tool(t.key);
        bar->show_options(t.key);
        ASSERT_TRUE(bar->opt) << t.key;
        test::save_picture(*bar->opt, (std::string("ink-options-") + t.key).c_str());
    }
    o.set_tool("pen");
    bar->show_options("pen");

    // Widths: 2 pt stores 2.6667 and reads 2.0 pt; bad direct input changes nothing.
    QTest::mouseClick(button(bar->opt, "2"), Qt::LeftButton);
    EXPECT_NEAR(o.cfg["pen"].w, 2.6667, 1e-4);
    EXPECT_TRUE(label_starting(bar->opt, "두께 · 지금 2.0 pt"));
    for (const char* bad : {"0", "-3", "abc"}) {
        // The field is looked up again on every pass, so the test does not rely on the box keeping
        // the same field after an entry.
        auto* edit = bar->opt->findChild<QLineEdit*>();
        edit->setText(QString::fromLatin1(bad));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_NEAR(o.cfg["pen"].w, 2.6667, 1e-4) << bad;
    }
    auto* edit = bar->opt->findChild<QLineEdit*>();
    edit->setText(QStringLiteral("5"));
    QTest::keyClick(edit, Qt::Key_Return);
    // 5 pt × 96 / 72 = 6.6667 px, so typed widths go through the same conversion as the buttons.
    EXPECT_NEAR(o.cfg["pen"].w, 6.6667, 1e-4);

    // Percent of the video height: 1 % of 1080 pixels.
    QTest::mouseClick(button(bar->opt, "% (영상 높이)"), Qt::LeftButton);
    EXPECT_EQ(o.cfg.unit, "pct");
    QTest::mouseClick(button(bar->opt, "1"), Qt::LeftButton);
    EXPECT_NEAR(o.cfg["pen"].w, 10.8, 1e-9);

    // The fine slider stores at once and only updates its label.
    auto* slider = bar->opt->findChild<QSlider*>();
    // setValue sends the same change signal as dragging the handle. The slider counts in percent,
    // so 5 is stored as 0.05.
    slider->setValue(5);
    EXPECT_NEAR(o.cfg["pen"].alpha, 0.05, 1e-9);
    EXPECT_TRUE(label_starting(bar->opt, "5%"));

    // A colour from the box marks the bar's button; pass-through flips the mode and its button.
    QPushButton* blue = nullptr;
    for (QPushButton* b : bar->opt->findChildren<QPushButton*>())
        if (b->toolTip() == "#3d8bff")
            blue = b;
    ASSERT_TRUE(blue);
    QTest::mouseClick(blue, Qt::LeftButton);
    EXPECT_EQ(o.cfg["pen"].color, "#3d8bff");
    EXPECT_TRUE(bar->buttons["pen"]->styleSheet().contains("#3d8bff"));
    QTest::mouseClick(bar->btn_pass, Qt::LeftButton);
    EXPECT_TRUE(o.passing());
    EXPECT_TRUE(bar->btn_pass->isChecked());
    // QTest hands this drag to the window without the X server, so the Qt side has to ignore it as
    // well; the pass-through test covers the real pointer.
    drag({{500, 500}, {600, 600}});
    EXPECT_TRUE(strokes().empty()) << "nothing begins while passing";
    QTest::mouseClick(bar->btn_pass, Qt::LeftButton);
    EXPECT_FALSE(o.passing());
    EXPECT_FALSE(bar->btn_pass->isChecked());

    // Closing keeps the kept options in the settings record, and the tool.
    QTest::mouseClick(bar->btn_close, Qt::LeftButton);
    EXPECT_FALSE(o.isVisible());
    // The options were changed in o.cfg; closing is what has carried them over into the settings
    // by now.
    EXPECT_EQ(settings.ink_pen_color, "#3d8bff");
    EXPECT_EQ(settings.ink_unit, "pct");
    EXPECT_EQ(settings.ink_tool, "pen");
}

// A stroke cut short while the button is still down ends all the same, and nothing else in the
// drawing changes: a laser then fades out of the video like any other.
TEST_F(InkOverlayTest, StrokesCutShortStillEnd)
{
    // One step of input. Down, Move, Up and Key go through the X server, while the touch kinds are
    // sent straight to the overlay. x and y mean nothing for Key and Up, and key is read for Key
    // alone.
    struct Act {
        enum Kind { Down, Move, Up, Key, TouchDown, TouchMove, TouchUp } kind;
        int x = 0, y = 0;
        const char* key = "";
    };
    using Check = std::function<void(InkOverlay&, const std::vector<Stroke>& drawn, const std::vector<Stroke>& redo)>;
    struct Case {
        const char* what;
        std::string tool;
        std::vector<Act> acts;
        Check check;
    };
    const Case cases[] = {
        {"Esc while drawing a laser",
         "laser",
         {{Act::Down, 300, 300}, {Act::Move, 400, 300}, {Act::Move, 500, 320}, {Act::Key, 0, 0, "Escape"}, {Act::Up}},
         [](InkOverlay& o, const std::vector<Stroke>& drawn, const std::vector<Stroke>&) {
             EXPECT_FALSE(o.isVisible()) << "Esc closed the overlay";
             ASSERT_EQ(drawn.size(), 2u);
             EXPECT_EQ(drawn[1].tool, "laser");
         }},
        {"a touch starting during a mouse stroke",
         "pen",
         {{Act::Down, 300, 300},
          {Act::Move, 400, 300},
          {Act::TouchDown, 300, 500},
          {Act::TouchMove, 400, 500},
          {Act::TouchUp, 400, 500},
          {Act::Move, 500, 300},
          {Act::Up}},
         [](InkOverlay&, const std::vector<Stroke>& drawn, const std::vector<Stroke>&) {
             ASSERT_EQ(drawn.size(), 3u) << "the mouse's stroke and the touch's";
             // The mouse moves on to x = 500 after the touch. That point must not appear, or the
             // stroke went on after its end.
             for (const InkPoint& p : drawn[1].pts)
                 EXPECT_TRUE(p.y == 300 && p.x <= 400) << "the mouse stroke ends where the touch began";
             for (const InkPoint& p : drawn[2].pts)
                 EXPECT_EQ(p.y, 500) << "the touch has its own stroke";
         }},
        {"\"e\" pressed mid-stroke",
         "pen",
         {{Act::Down, 300, 300}, {Act::Move, 400, 300}, {Act::Key, 0, 0, "e"}, {Act::Move, 300, 100}, {Act::Up}},
         [](InkOverlay& o, const std::vector<Stroke>& drawn, const std::vector<Stroke>&) {
             EXPECT_EQ(o.tool(), "erase");
             ASSERT_EQ(drawn.size(), 2u) << "the eraser did not take over the held button";
             EXPECT_EQ(drawn[1].pts.back().x, 400);
         }},
        {"undo during a drag",
         "laser",
         {{Act::Down, 300, 300}, {Act::Move, 400, 300}, {Act::Key, 0, 0, "ctrl+z"}, {Act::Move, 500, 300}, {Act::Up}},
         [this](InkOverlay&, const std::vector<Stroke>& drawn, const std::vector<Stroke>& redo) {
             EXPECT_EQ(drawn.size(), 1u);
             ASSERT_EQ(redo.size(), 1u);
             // The check runs before the frames are compared, so the laser brought back here is
             // part of the drawing again and has to be gone from the video as well.
             state->redo_one();
             EXPECT_TRUE(strokes().back().end) << "brought back finished, so it fades";
         }},
    };
    QPointingDevice* touch = QTest::createTouchDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from an empty drawing. The swap has to come before open(), which hands
        // the current state to the overlay.
        state = std::make_shared<InkState>();
        Stroke bystander;
        bystander.pts = {{100, 100, 0.5, mono_now()}, {200, 120, 0.5, mono_now()}};
        bystander.end = mono_now();
        state->add(bystander);
        // Kept as a whole copy, so that any change to the stroke, not just to its points, shows in
        // the comparison.
        const Stroke before = strokes().front();
        InkOverlay& o = open();
        o.set_tool(c.tool);
        QTest::qWait(100);
        for (const Act& a : c.acts) {
            const std::string x = std::to_string(a.x), y = std::to_string(a.y);
            switch (a.kind) {
            case Act::Down:
                ASSERT_TRUE(test::xdotool({"mousemove", x, y, "mousedown", "1"}));
                break;
            case Act::Move:
                ASSERT_TRUE(test::xdotool({"mousemove", x, y}));
                break;
            case Act::Up:
                // Sent even where Esc has closed the overlay, since the X server would otherwise
                // keep the button down into the next case.
                ASSERT_TRUE(test::xdotool({"mouseup", "1"}));
                break;
            case Act::Key:
                ASSERT_TRUE(test::xdotool({"key", a.key}));
                break;
            case Act::TouchDown:
                QTest::touchEvent(&o, touch).press(0, {a.x, a.y});
                break;
            case Act::TouchMove:
                QTest::touchEvent(&o, touch).move(0, {a.x, a.y});
                break;
            case Act::TouchUp:
                QTest::touchEvent(&o, touch).release(0, {a.x, a.y});
                break;
            }
            // Real input takes time to come through the server while touches arrive at once; the
            // pause after each step keeps them in the order of the list.
            QTest::qWait(60);
        }
        const auto [version, drawn] = state->snapshot();
        const std::vector<Stroke> redo = state->redo_list();
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn.front(), before) << "the stroke drawn before is as it was";
        double last_end = 0;
        // Undone strokes are checked too, because redo can bring them back and one without an end
        // would stay for good. last_end becomes the latest end in both lists, the moment from
        // which the fading is measured.
        for (const std::vector<Stroke>* list : std::initializer_list<const std::vector<Stroke>*>{&drawn, &redo})
            for (const Stroke& s : *list) {
                ASSERT_TRUE(s.end) << s.tool << " stroke without its end";
                last_end = std::max(last_end, *s.end);
            }
        c.check(o, drawn, redo);

        // One second after the last end, the frame holds no laser.
        auto alone = std::make_shared<InkState>();
        for (const Stroke& s : state->snapshot().second)
            if (s.tool != "laser")
                alone->add(s);
        const Rect r{0, 0, 1920, 1080};
        InkLayer layer(state, r), reference(alone, r);
        Frame frame(r.frame_bytes(), 40), expected(r.frame_bytes(), 40);
        ASSERT_TRUE(layer.composite(frame, last_end + 1.0));
        ASSERT_TRUE(reference.composite(expected, last_end + 1.0));
        EXPECT_TRUE(frame == expected) << "a laser left in the video";
        // Guards the comparison above: two frames without any ink would be equal as well.
        EXPECT_TRUE(layer.ink_box()) << "the first stroke stays";

        ov->close_overlay();
        delete ov;
        // Keeps TearDown from deleting the overlay a second time after the last case.
        ov = nullptr;
    }
}

// With pen-only on, a resting palm's touch is nothing: its moves and its lift do not reach the
// stroke the pen is drawing.
TEST_F(InkOverlayTest, PenOnlyKeepsThePalmOutOfThePensStroke)
{
    settings.ink_pen_only = true;
    InkOverlay& o = open();
    QPointingDevice pen("test pen", 77, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    // Builds a pen event by hand with a pressure of 0.7. buttons is what is held after the event,
    // so the press and the moves pass the left button and the release passes none.
    auto tablet = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QTabletEvent e(type, &pen, at, o.mapToGlobal(at), 0.7, 0, 0, 0, 0, 0, Qt::NoModifier, Qt::LeftButton, buttons);
        QApplication::sendEvent(&o, &e);
    };
    QPointingDevice* touch = QTest::createTouchDevice();
    tablet(QEvent::TabletPress, {300, 300}, Qt::LeftButton);
    tablet(QEvent::TabletMove, {350, 300}, Qt::LeftButton);
    // The palm comes down between two pen moves and lifts before the last one, so its press, move
    // and lift all fall inside the pen's stroke.
    QTest::touchEvent(&o, touch).press(0, {300, 600});
    tablet(QEvent::TabletMove, {400, 300}, Qt::LeftButton);
    QTest::touchEvent(&o, touch).move(0, {320, 620});
    QTest::touchEvent(&o, touch).release(0, {320, 620});
    ASSERT_EQ(strokes().size(), 1u);
    // Checked before the pen itself lifts, as afterwards the end would be there in any case.
    EXPECT_FALSE(strokes().front().end) << "the palm's lift did not end the pen's stroke";
    tablet(QEvent::TabletMove, {450, 300}, Qt::LeftButton);
    tablet(QEvent::TabletRelease, {450, 300}, Qt::NoButton);
    const Stroke s = strokes().front();
    EXPECT_TRUE(s.end);
    std::vector<double> xs;
    for (const InkPoint& p : s.pts) {
        EXPECT_EQ(p.y, 300) << "a palm position in the pen's stroke";
        xs.push_back(p.x);
    }
    // The exact list also shows that no pen position was lost while the palm rested on the screen.
    EXPECT_EQ(xs, (std::vector<double>{300, 350, 400, 450}));
}

// After undo, clear or expiry took the selected strokes, no selection box is drawn.
TEST_F(InkOverlayTest, SelectionBoxGoesWithItsStrokes)
{
    InkOverlay& o = open();
    // Added straight to the state and already finished, so the stroke's place is known exactly
    // without any pointer input.
    state->add([] {
        Stroke s;
        s.pts = {{100, 100, 0.5, 0}, {200, 150, 0.5, 0}};
        s.end = mono_now();
        return s;
    }());
    o.set_tool("lasso");
    drag({{80, 80}, {220, 80}, {220, 170}, {80, 170}});
    ASSERT_EQ(o.selection().size(), 1u);
    // Draws the overlay into an image. Where nothing is painted the overlay is fully transparent,
    // so any alpha above 0 means ink or a dash at that pixel.
    auto dashes_at = [&](int x, int y) {
        const QImage shot = o.grab().toImage();
        return shot.pixelColor(x, y).alpha() > 0;
    };
    // The box stands 6 px outside the strokes' padded box.
    const int left = static_cast<int>(std::floor(o.selection_box()->x1)) - 6;
    bool seen = false;
    // The side is dashed, so a single row could fall into a gap. Rows 100 to 149 run along the
    // stroke's height, and one painted pixel among them is enough.
    for (int y = 100; y < 150 && !seen; ++y)
        seen = dashes_at(left, y);
    EXPECT_TRUE(seen) << "the box is drawn while its stroke stands";
    QTest::keyClick(&o, Qt::Key_Z, Qt::ControlModifier);
    QTest::qWait(50);
    // Here each row has to be empty, since a single dash would mean that the box is still drawn.
    // The column lies outside the stroke, so ink cannot be mistaken for a dash.
    for (int y = 100; y < 150; ++y)
        ASSERT_FALSE(dashes_at(left, y)) << "box left behind at " << y;
    EXPECT_TRUE(o.selection().empty());
}

#endif
