// The reusable controls, the level meter and the recording page, on Qt's offscreen platform.
#include <cmath>
#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "orvane/app.h"
#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/levelmeter.h"
#include "orvane/overlays.h"
#include "orvane/recentlist.h"
#include "orvane/recordscreen.h"
#include "orvane/session.h"
#include "orvane/shotpage.h"
#include "orvane/widgets.h"
#include "qtapp.h"
#include "qtwait.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;

namespace {

// Renders the widget into an image through grab(), so nothing has to be on a screen. Each call
// renders afresh and gives the colour as the widget looks at that moment.
QColor pixel(QWidget& w, int x, int y)
{
    return w.grab().toImage().pixelColor(x, y);
}

// The fixture makes sure the Qt application is there before a test body runs: Qt aborts when a
// QWidget is constructed without one.
class Widgets : public ::testing::Test {
protected:
    void SetUp() override { test::qt_app(); }
};

}  // namespace

TEST_F(Widgets, ChipsValuesAndSignals)
{
    // Keys may be of mixed types, here two ints and a string, since they are carried as QVariant.
    // The label beside a key is only what the button shows.
    Chips chips({{30, QStringLiteral("30")}, {60, QStringLiteral("60")}, {QStringLiteral("auto"), QStringLiteral("자동")}});
    QSignalSpy changed(&chips, &Chips::changed);
    EXPECT_FALSE(chips.value().isValid()) << "nothing chosen";
    for (QAbstractButton* b : chips.buttons()) {
        EXPECT_EQ(b->objectName(), "chip");
        EXPECT_TRUE(b->property("key").isValid());
    }
    // Choosing from code is kept apart from choosing by hand: set_value moves the choice silently,
    // so a page can load its settings without its own changed handler running.
    chips.set_value(60);
    EXPECT_EQ(chips.value(), QVariant(60));
    chips.set_value(45);
    EXPECT_EQ(chips.value(), QVariant(60)) << "an unknown key changes nothing";
    EXPECT_EQ(changed.count(), 0) << "set_value emits nothing";

    QTest::mouseClick(chips.buttons()[2], Qt::LeftButton);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0], QVariant(QStringLiteral("auto")));
    // The chip is already checked, so no new state arises, yet the signal comes again. Receivers
    // must stand being told the same value twice.
    QTest::mouseClick(chips.buttons()[2], Qt::LeftButton);
    EXPECT_EQ(changed.count(), 2) << "clicking the checked chip again still says so";
    QTest::mouseClick(chips.buttons()[0], Qt::LeftButton);
    // The type is checked by itself because a key that came back as text would still look right
    // when printed.
    EXPECT_EQ(changed.last()[0].typeId(), QMetaType::Int) << "whole-number keys come back as numbers";

    // The list names the keys that stay usable; the rest are switched off. 60 is missing from it,
    // so only the middle button is disabled.
    chips.set_enabled_keys({QVariant(30), QVariant(QStringLiteral("auto"))});
    EXPECT_TRUE(chips.buttons()[0]->isEnabled());
    EXPECT_FALSE(chips.buttons()[1]->isEnabled());
    EXPECT_TRUE(chips.buttons()[2]->isEnabled());

    Chips preset({{QStringLiteral("a"), QStringLiteral("A")}}, QStringLiteral("a"));
    EXPECT_EQ(preset.value(), QVariant(QStringLiteral("a")));
}

TEST_F(Widgets, CornerPicker)
{
    CornerPicker picker(QStringLiteral("lt"));
    EXPECT_EQ(picker.value(), "lt");
    QSignalSpy changed(&picker, &CornerPicker::changed);
    picker.set_value(QStringLiteral("rt"));
    EXPECT_EQ(picker.value(), "rt");
    picker.set_value(QStringLiteral("middle"));
    EXPECT_EQ(picker.value(), "rt");
    // Covers both calls above, the accepted "rt" and the refused "middle": neither one emits.
    EXPECT_EQ(changed.count(), 0);
    QTest::mouseClick(picker.button(QStringLiteral("lb")), Qt::LeftButton);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toString(), "lb");
    EXPECT_EQ(picker.button(QStringLiteral("lb"))->text(), "↙");
    EXPECT_EQ(picker.button(QStringLiteral("rb"))->objectName(), "corner");

    // An unknown start value checks no button, and value() then falls back to "rb". So value()
    // alone does not tell a chosen bottom-right corner from no choice at all; the buttons do.
    CornerPicker none(QStringLiteral("nowhere"));
    for (const char* k : {"lt", "rt", "lb", "rb"})
        EXPECT_FALSE(none.button(QString::fromLatin1(k))->isChecked());
    EXPECT_EQ(none.value(), "rb");
}

TEST_F(Widgets, HotkeyEditRecordsCombinations)
{
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* expected;  // null: nothing recorded, the old text stays
    } cases[] = {
        {Qt::Key_R, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+R"},
        // Modifiers always in the order Ctrl, Alt, Shift, Win, whatever was pressed first.
        {Qt::Key_M, Qt::MetaModifier | Qt::AltModifier, "Alt+Win+M"},
        {Qt::Key_A, Qt::MetaModifier | Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+Shift+Win+A"},
        {Qt::Key_F9, Qt::ShiftModifier | Qt::ControlModifier, "Ctrl+Shift+F9"},
        {Qt::Key_0, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+0"},
        {Qt::Key_Backspace, Qt::NoModifier, "Backspace"},
        {Qt::Key_Shift, Qt::ShiftModifier, nullptr},
        {Qt::Key_Control, Qt::ControlModifier, nullptr},
        {Qt::Key_Escape, Qt::NoModifier, nullptr},
        {Qt::Key_Escape, Qt::ControlModifier, nullptr},
    };
    // A new edit for each row, so the old text is known to be Ctrl+Alt+S and the spy counts that
    // row's signals alone.
    for (const auto& c : cases) {
        HotkeyEdit edit(QStringLiteral("Ctrl+Alt+S"));
        QSignalSpy changed(&edit, &HotkeyEdit::changed);
        // keyClick sends a press and a release. The count of exactly one below therefore also
        // shows that the release does not report the combination a second time.
        QTest::keyClick(&edit, c.key, c.mods);
        if (c.expected) {
            EXPECT_EQ(edit.text(), QString::fromLatin1(c.expected));
            ASSERT_EQ(changed.count(), 1) << c.expected;
            EXPECT_EQ(changed[0][0].toString(), QString::fromLatin1(c.expected));
        } else {
            // A modifier pressed alone is no combination yet, and Escape is refused even with Ctrl
            // held. In both cases the text stays and no signal goes out.
            EXPECT_EQ(edit.text(), "Ctrl+Alt+S") << int(c.key);
            EXPECT_EQ(changed.count(), 0) << int(c.key);
        }
    }
    // Being read-only, the field takes no typed characters as text; what it shows comes from
    // turning key presses into a combination. The placeholder tells the user how to fill an empty
    // one.
    HotkeyEdit empty;
    EXPECT_EQ(empty.placeholderText(), "칸을 누르고 키를 누른다");
    EXPECT_TRUE(empty.isReadOnly());
}

TEST_F(Widgets, CardClicksOnPressOnlyWhileEnabled)
{
    Card card(QStringLiteral("region"), QStringLiteral("영역"), QStringLiteral("끌어서 고른다"), QStringLiteral("▭"));
    card.resize(200, 100);
    card.show();
    QSignalSpy clicked(&card, &Card::clicked);
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(50, 50));
    ASSERT_EQ(clicked.count(), 1) << "on press, before any release";
    EXPECT_EQ(clicked[0][0].toString(), "region");
    // The release belongs to the press above. The next count, still 1, covers it together with the
    // right-button press.
    QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mousePress(&card, Qt::RightButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicked.count(), 1) << "only the left button";
    card.setEnabled(false);
    QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_EQ(clicked.count(), 1) << "a disabled card ignores clicks";

    card.setEnabled(true);
    const QColor before = pixel(card, 100, 5);
    card.set_on(true);
    // The state is kept as a dynamic property named "on", which other tests read too, so its name
    // is part of what the card promises.
    EXPECT_EQ(card.property("on").toBool(), true);
    EXPECT_EQ(pixel(card, 100, 50), PALETTE().panel2) << "the selected look at once";
    EXPECT_NE(pixel(card, 100, 50), before);
    test::save_picture(card, "card-on");
    card.set_sub(QStringLiteral("새 설명"));
    // The second line is found by its object name, "cardsub". The lookup gives null if that name
    // changes, and this line would then crash instead of failing.
    EXPECT_TRUE(card.findChild<QLabel*>(QStringLiteral("cardsub"))->text() == "새 설명");
}

TEST_F(Widgets, TogglePixels)
{
    // knob_x is a point inside the knob: x 31 when checked, where it sits on the right, and x 13
    // when not. A disabled toggle uses the same two grey colours in both states, so only the
    // knob's side still tells them apart.
    struct Case {
        bool enabled, checked;
        QColor track, knob;
        int knob_x;
    } cases[] = {
        {true, true, PALETTE().ok, QColor("#ffffff"), 31},
        {true, false, QColor("#3a3f47"), QColor("#ffffff"), 13},
        {false, true, QColor("#2a2e35"), QColor("#6f747c"), 31},
        {false, false, QColor("#2a2e35"), QColor("#6f747c"), 13},
    };
    for (const auto& c : cases) {
        Toggle t;
        t.setChecked(c.checked);
        t.setEnabled(c.enabled);
        // The size holds without a layout and before any show(), which is what lets the fixed
        // sample points below work. Their y of 13 is half of the height of 26.
        EXPECT_EQ(t.size(), QSize(44, 26));
        const QImage img = t.grab().toImage();
        const int track_x = c.checked ? 8 : 36;  // the side the knob is not on
        EXPECT_EQ(img.pixelColor(track_x, 13), c.track) << c.enabled << c.checked;
        EXPECT_EQ(img.pixelColor(c.knob_x, 13), c.knob) << c.enabled << c.checked;
        if (!c.enabled && c.checked)
            test::save_picture(t, "toggle-disabled");
    }
}

TEST_F(Widgets, PreviewDragMath)
{
    const Rect full{0, 0, 1000, 800};
    // The letters of a handle name the edges that move, and "move" shifts the whole box. For "se"
    // by (21, 33), a 100 × 100 box would be 121 × 133 and is cut to the even 120 × 132. For "w" by
    // 150 the left edge goes to 250 and the width would be −50, so it is held at 32 and the right
    // edge ends at 282.
    struct Case {
        const char* handle;
        double dx, dy;
        Rect start, expected;
        const char* why;
    } cases[] = {
        {"move", 5.7, 3.2, {10, 10, 100, 80}, {15, 13, 100, 80}, "fractions truncated"},
        {"e", 11, 0, {10, 10, 100, 80}, {10, 10, 110, 80}, "odd width made even"},
        {"s", 0, 33, {10, 10, 100, 80}, {10, 10, 100, 112}, "odd height made even"},
        {"n", 0, -30, {100, 100, 100, 100}, {100, 70, 100, 130}, "top edge up"},
        {"w", 150, 0, {100, 100, 100, 100}, {250, 100, 32, 100}, "past the right edge: width 32, left follows"},
        {"w", 2000, 0, {100, 100, 100, 100}, {968, 100, 32, 100}, "left at most full's right − 32"},
        {"nw", -20, -20, {100, 100, 100, 100}, {80, 80, 120, 120}, "corner"},
        {"se", 21, 33, {100, 100, 100, 100}, {100, 100, 120, 132}, "other corner"},
        {"ne", 10, 10, {100, 100, 100, 100}, {100, 110, 110, 90}, "mixed corner"},
        {"sw", -10, 10, {100, 100, 100, 100}, {90, 100, 110, 110}, "the last corner"},
        {"move", 2000, 0, {100, 100, 100, 100}, {900, 100, 100, 100}, "held inside full"},
        {"move", -500, -500, {100, 100, 100, 100}, {0, 0, 100, 100}, "held at the top-left"},
        {"move", 0, 0, {5, 5, 10, 10}, {5, 5, 32, 32}, "a small box grows to 32 × 32"},
        {"move", -50, 0, {0, 0, 1200, 100}, {0, 0, 1200, 100}, "larger than full: the left bound wins"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Preview::dragged(QString::fromLatin1(c.handle), c.dx, c.dy, c.start, full), c.expected) << c.why;

    // A monitor left of the main one has negative coordinates, where truncating and rounding down
    // differ: −1000.5 becomes −1000 here, while rounding down would give −1001 and make a box
    // creep left during small drags.
    const Rect left_monitor{-1920, 0, 1920, 1080};
    EXPECT_EQ(Preview::dragged(QStringLiteral("move"), -0.5, 0, {-1000, 100, 200, 200}, left_monitor),
              (Rect{-1000, 100, 200, 200}))
        << "truncated toward zero";
}

namespace {

// No screen to grab: the picture stays away and the image rectangle is the widget inset by one
// pixel, 400 × 300 for 4000 × 3000 screen pixels far off at (F, F).
struct BlindPreview {
    // Added to each coordinate, so the source rectangle lies far outside a usual desktop.
    // Differences between coordinates stay small and easy to follow in the tests.
    static constexpr int F = 100000;
    // The old DISPLAY is copied into a string first, as the pointer from getenv may not be used
    // after unsetenv. The variable must be gone before show(), since a preview starts grabbing
    // once it is visible.
    BlindPreview() : display(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
    {
        ::unsetenv("DISPLAY");
        // One pixel of inset on each side leaves 400 × 300, so one widget pixel stands for ten
        // screen pixels.
        p.resize(402, 302);
        p.show();
    }
    // Puts DISPLAY back for the tests that run later in the same process and need the X server. An
    // unset variable and an empty one are treated alike: neither is written back.
    ~BlindPreview()
    {
        if (!display.empty())
            ::setenv("DISPLAY", display.c_str(), 1);
    }
    std::string display;
    Preview p;
};

}  // namespace

TEST_F(Widgets, PreviewEditingWithTheMouse)
{
    BlindPreview blind;
    Preview& p = blind.p;
    const int F = BlindPreview::F;
    // The first rectangle is the whole source and the second the selection within it. The last
    // argument, true, is what turns on editing with the mouse.
    p.set_source(Rect{F, F, 4000, 3000}, Rect{F + 1000, F + 1000, 800, 600}, QStringLiteral("영역 · 끌어서 바꾼다"),
                 QString(), true);
    EXPECT_EQ(p.image_rect(), QRect(1, 1, 400, 300));
    // Screen to widget: 1000 / 10 + 1 = 101 for left and top, 800 / 10 = 80 and 600 / 10 = 60 for
    // the size. The 1 is the inset of the image rectangle.
    EXPECT_EQ(p.to_widget(*p.sel), QRectF(101, 101, 80, 60));
    QSignalSpy region(&p, &Preview::region_changed);

    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(region.count(), 0) << "a release without a press";

    // The top-left handle sits at (101, 101), so this point is 6 px off in both directions.
    EXPECT_EQ(p.handle_at(QPointF(107, 95)), "nw") << "within 7 px both ways";
    // The bottom handle is at the middle of the lower edge: x = 101 + 80 / 2 = 141, y = 101 + 60 =
    // 161.
    EXPECT_EQ(p.handle_at(QPointF(141, 161)), "s");
    // This point lies on the top edge itself. An edge can be gripped only near its handles, not
    // along its whole length.
    EXPECT_EQ(p.handle_at(QPointF(109, 101)), "") << "8 px away";

    // Drags the top-left corner by (10, 5) widget pixels, which is (100, 50) on the screen. Left
    // and top grow by that much, width and height shrink by it (800 to 700, 600 to 550), and the
    // opposite corner stays where it was.
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(101, 101));
    QTest::mouseMove(&p, QPoint(111, 106));
    // The selection and its caption follow the mouse at once, but region_changed waits for the
    // release, so a receiver gets one final rectangle per drag and not every step between.
    EXPECT_EQ(region.count(), 0) << "nothing while dragging";
    EXPECT_EQ(*p.sel, (Rect{F + 1100, F + 1050, 700, 550}));
    // The drag writes its own caption over the one handed to set_source, giving the size and the
    // top-left corner in screen coordinates.
    EXPECT_EQ(p.tag, QStringLiteral("영역 700 × 550 · 자리 (%1, %2)").arg(F + 1100).arg(F + 1050));
    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(111, 106));
    ASSERT_EQ(region.count(), 1);
    EXPECT_EQ(region[0][0].value<Rect>(), (Rect{F + 1100, F + 1050, 700, 550}));

    // Inside the box and away from handles: a move.
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(140, 135));
    // The box now covers (111, 106) to (181, 161) in the widget, and (140, 135) is more than 7 px
    // from every handle. Ten pixels to the right are 100 on the screen, so left goes from 1100 to
    // 1200 and the size stays.
    QTest::mouseMove(&p, QPoint(150, 135));
    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(150, 135));
    EXPECT_EQ(*p.sel, (Rect{F + 1200, F + 1050, 700, 550}));
    EXPECT_EQ(region.count(), 2);

    // Outside the box nothing starts.
    QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(350, 250));
    // The box ends at (191, 161) by now, so the press at (350, 250) takes hold of nothing. The
    // move and release after it must not change the box or emit a signal.
    QTest::mouseMove(&p, QPoint(360, 260));
    QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(360, 260));
    EXPECT_EQ(region.count(), 2);

    // A box so small that the handle zones overlap: the earliest handle wins.
    p.set_source(Rect{F, F, 4000, 3000}, Rect{F + 1000, F + 1000, 100, 100}, {}, {}, true);
    // The box is only 10 px wide here, from 101 to 111, so its centre is 5 px from all four
    // corners in both directions and the order in which handles are tried decides.
    EXPECT_EQ(p.handle_at(QPointF(106, 106)), "nw");
    // The left corners are 10 px away and drop out. The top handle at (106, 101) is still within 5
    // px both ways and is tried before the right one, although the point lies exactly on that one.
    EXPECT_EQ(p.handle_at(QPointF(111, 106)), "n");
}

// The box's caption stays whole where the box meets the right edge.
TEST_F(Widgets, PreviewCaptionStaysWholeAtTheEdge)
{
    BlindPreview blind;
    Preview& p = blind.p;
    const int F = BlindPreview::F;
    // As many pixels of text as over a box in the middle.
    const QString tag = QStringLiteral("영역 400 × 300 · 자리 (0, 0)");
    // Counts the bright pixels of the rendered preview as a measure of how much caption text is
    // visible. Pixels in the exact selection colour are left out, so the box's frame does not
    // count as text. A caption cut off at the edge gives a clearly smaller number.
    auto caption_ink = [&](Rect box) {
        p.set_source(Rect{F, F, 4000, 3000}, box, {}, tag, true);
        const QImage img = p.grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixelColor(x, y).lightness() > 200 && img.pixelColor(x, y) != PALETTE().sel;
        return n;
    };
    const int middle = caption_ink(Rect{F + 1000, F + 1000, 400, 300});
    // Guards the comparison below: were no text drawn at all, the counts would be 0 everywhere and
    // would agree with each other.
    EXPECT_GT(middle, 100);
    // Both boxes end at F + 4000, the right edge of the source. The second also starts at its top,
    // so there is no room above it either. Ten per cent is allowed because the same text need not
    // give exactly the same pixels at another place.
    for (const Rect& edge : {Rect{F + 3600, F + 1000, 400, 300}, Rect{F + 3600, F, 400, 300}})
        EXPECT_NEAR(caption_ink(edge), middle, middle / 10) << edge.left << "," << edge.top;
    test::save_picture(p, "preview-caption-at-the-corner");

    p.set_source(Rect{F, F, 4000, 3000}, Rect{F + 1000, F + 1000, 100, 100}, {}, {}, true);
    p.set_cam(QStringLiteral("rb"), 25);
    test::save_picture(p, "preview-editing");
    EXPECT_FALSE(p.has_picture()) << "shows the waiting text";
}

TEST_F(Widgets, PreviewWithoutSourceAndFieldBuilders)
{
    Preview p;
    p.resize(300, 240);
    p.show();
    EXPECT_FALSE(p.has_picture());
    // With no source there is no aspect ratio to keep, so the image rectangle is simply the widget
    // less one pixel on each side: 298 × 238.
    EXPECT_EQ(p.image_rect(), QRect(1, 1, 298, 238));

    auto* edit = new QLineEdit;
    QFrame* f = field(QStringLiteral("저장 폴더"), edit, QStringLiteral("녹화 파일이 들어간다"));
    EXPECT_EQ(f->objectName(), "field");
    EXPECT_TRUE(f->findChild<QLabel*>(QStringLiteral("hint")));
    // The builder gives back the frame together with its layout, so that a caller can put more
    // into the row.
    auto [frame, layout] = row(QStringLiteral("마이크"), QStringLiteral("입력 장치"), new Toggle, QStringLiteral("🎙"));
    EXPECT_EQ(frame->objectName(), "row");
    EXPECT_EQ(layout->parentWidget(), frame);
    // Neither builder was given a parent, so the frames belong to the caller. The row's layout is
    // the frame's own and goes with it.
    delete f;
    delete frame;
    GlassButton g(QStringLiteral("⚑"), QStringLiteral("표식 찍기"));
    EXPECT_EQ(g.objectName(), "glass");
    EXPECT_EQ(g.toolTip(), "표식 찍기");
}

TEST_F(Widgets, LevelMeterColoursAndHold)
{
    // The colours are read at x 20 of 200, close to where the bar begins, so that quiet peaks
    // reach it too. The last row, 0.001, is −60 dB, the bottom of the scale: the bar is empty and
    // the bare background shows.
    struct Case {
        double peak;
        QColor colour;  // at the bar's start
    } cases[] = {
        {0.1, PALETTE().ok}, {0.5, PALETTE().warn}, {0.71, PALETTE().rec}, {1.5, PALETTE().rec}, {0.001, PALETTE().panel2},
    };
    for (const auto& c : cases) {
        LevelMeter m;
        m.resize(200, 14);
        m.set_peak(c.peak);
        const QImage img = m.grab().toImage();
        EXPECT_EQ(img.pixelColor(20, 7), c.colour) << c.peak;
        EXPECT_EQ(img.pixelColor(20, 1), QColor(PALETTE().bg)) << "3 px free at the top";
        if (c.peak == 0.5)
            test::save_picture(m, "level-meter");
    }
    // The scale is in decibels over a range of 60: a peak of 0.1 is −20 dB, and (−20 + 60) / 60 =
    // 40 / 60. The next two lines are the ends: 0.00001 is −100 dB and held at 0, and 1.5 is above
    // full scale and held at 1.
    EXPECT_NEAR(LevelMeter::fraction(0.1), 40.0 / 60, 1e-9);
    EXPECT_DOUBLE_EQ(LevelMeter::fraction(0.00001), 0.0);
    EXPECT_DOUBLE_EQ(LevelMeter::fraction(1.5), 1.0);

    LevelMeter m;
    m.resize(600, 14);
    m.set_peak(1.0);
    // The hold falls by a factor of 0.92 for each set_peak call and not by elapsed time, so its
    // speed on the screen depends on how often the caller reports a peak.
    for (int n = 1; n <= 20; ++n) {
        m.set_peak(0.0);
        EXPECT_NEAR(m.hold(), std::pow(0.92, n), 1e-12);
    }
    // After 20 calls the hold is about 0.189, or −14.5 dB, which is 0.759 of the scale and puts
    // the mark near x 455. The bar is empty by then, so four pixels further on only the background
    // is left.
    const double h = LevelMeter::fraction(m.hold());
    const QImage img = m.grab().toImage();
    EXPECT_EQ(img.pixelColor(static_cast<int>(600 * h), 7), PALETTE().ink_soft) << "the hold mark";
    EXPECT_EQ(img.pixelColor(static_cast<int>(600 * h) + 4, 7), PALETTE().panel2);
}

namespace {

// A recording of `mode` into `dir` with the fake microphone.
Plan fake_mic_plan(const std::string& mode, const std::string& dir)
{
    Plan p;
    p.mode = mode;
    p.output_dir = dir;
    p.mic_enabled = true;
    // The session gets its recorder from this factory, which is how a test replaces the
    // microphone. Device and path are handed on unchanged, so the fake records into the file the
    // session expects.
    p.recorder_factory = [](std::optional<Device> d, std::string path) -> std::unique_ptr<Recorder> {
        return std::make_unique<FakeRecorder>(d, path);
    };
    return p;
}

// The time, the frame rate, the drops, the size and the levels as the running session has them;
// the round buttons over the picture.
void expect_live_figures(RecordScreen& page, Session& s)
{
    // The label is written by the page at its own pace, so it can lag behind this reading.
    // Accepting the text of 0.3 s earlier as well covers a second that turned over since the last
    // update.
    const double elapsed = s.elapsed();
    EXPECT_TRUE(page.time->text() == QString::fromStdString(hms(elapsed)) ||
                page.time->text() == QString::fromStdString(hms(elapsed - 0.3)))
        << page.time->text().toStdString() << " at " << elapsed;
    EXPECT_TRUE(page.stat_fps->text().startsWith("실제 프레임   ")) << page.stat_fps->text().toStdString();
    EXPECT_TRUE(page.stat_fps->text().endsWith(" fps")) << page.stat_fps->text().toStdString();
    // Frames that catch up after the warm-up count for the seconds they belong to: never more
    // than the frame rate (15 here), however late the first frame came.
    const double shown_fps = page.stat_fps->text().section(QStringLiteral("   "), 1).section(' ', 0, 0).toDouble();
    EXPECT_GT(shown_fps, 0.0);
    EXPECT_LE(shown_fps, 15.0 + 1.5) << page.stat_fps->text().toStdString();
    EXPECT_EQ(page.stat_drop->text(), QStringLiteral("놓친 프레임   %1").arg(s.video()->frames_dup()));
    EXPECT_TRUE(page.stat_size->text().endsWith(" MB"));
    EXPECT_GT(page.meter_mic->peak(), 0.1) << "the fake microphone's tone";
    EXPECT_EQ(page.meter_system->peak(), 0.0);
    // The buttons are placed from the picture's rectangle and not the view's, because a scaled
    // picture may leave margins that they must not drift into.
    const QRect r = page.view->image_rect();
    EXPECT_EQ(page.glass_marker->pos(), QPoint(r.left() + 14, r.bottom() - 60));
    EXPECT_EQ(page.glass_shot->pos(), QPoint(r.left() + 14 + 112, r.bottom() - 60));
    EXPECT_EQ(page.not_captured->pos(), QPoint(r.left() + 14 + 172, r.bottom() - 60 + 16));

}

// Markers newest first with their memo, the free space, ink, and a marker pressed from the memo.
void expect_markers_and_extras(RecordScreen& page)
{
    page.add_marker(1, 3.0, QStringLiteral("첫 번째"));
    // Left in the field on purpose: adding a marker clears the memo, even when the marker itself
    // comes with an empty text, as the next one does.
    page.memo->setText(QStringLiteral("지울 글"));
    page.add_marker(2, 65.0, QString());
    EXPECT_EQ(page.memo->text(), "");
    ASSERT_EQ(page.markers->count(), 2);
    EXPECT_EQ(page.markers->item(0)->text(), "#2  00:01:05  (메모 없음)");
    EXPECT_EQ(page.markers->item(1)->text(), "#1  00:00:03  첫 번째");
    page.set_free(QStringLiteral("12.3 GB"));
    EXPECT_EQ(page.stat_free->text(), "여유 공간   12.3 GB");
    // Three places show whether ink is on: the round button, the plain button and the view. One
    // call must keep them in step.
    page.set_ink(true);
    EXPECT_TRUE(page.glass_ink->isChecked() && page.btn_ink->isChecked() && page.view->ink_on);

    QSignalSpy marker(&page, &RecordScreen::marker_clicked);
    // Return in the memo field acts as the marker button. The text is trimmed before it goes out,
    // so the blanks on both sides are gone in the signal.
    page.memo->setText(QStringLiteral("  칠판  "));
    QTest::keyClick(page.memo, Qt::Key_Return);
    ASSERT_EQ(marker.count(), 1);
    EXPECT_EQ(marker[0][0].toString(), "칠판");
}

}  // namespace

TEST_F(Widgets, RecordScreenFollowsARealSession)
{
    test::TempDir dir;
    Plan p = fake_mic_plan("video", dir.path());
    p.rect = Rect{0, 0, 320, 240};
    p.fps = 15;
    p.video_source_factory = [](Rect r) { return std::make_unique<FakeSource>(r); };
    // Declared before the page, so it is destroyed after it. The page reads the session while
    // following it and must not outlive it in that state.
    Session s(p);
    RecordScreen page;
    page.resize(1200, 800);
    page.show();
    EXPECT_FALSE(page.view->has_picture());
    // There is no picture yet, so the whole view stands in for the image rectangle with the same
    // offsets.
    EXPECT_EQ(page.glass_marker->pos(), QPoint(page.view->rect().left() + 14, page.view->rect().bottom() - 60))
        << "before the first frame the buttons sit at the view's bottom-left";
    ASSERT_TRUE(s.start());
    page.begin(&s, QStringLiteral("2026-12-15 회의.mp4"), QStringLiteral("모니터 1"), QString(), false);
    EXPECT_EQ(page.badge->text(), "● REC");
    EXPECT_TRUE(page.btn_ink->isEnabled());
    EXPECT_EQ(page.stat_fps->text(), "실제 프레임   —") << "first recording of the run";
    // A busy machine may take a moment to send the first frame; the time runs from the start.
    for (int i = 0; i < 50 && !page.view->has_picture(); ++i)
        QTest::qWait(100);
    EXPECT_TRUE(page.view->has_picture()) << "the frame appears";
    // The wait gives the time, the frame rate and the meter something to show before they are
    // read.
    QTest::qWait(1200);
    expect_live_figures(page, s);

    // The pause is made on the session and not through the page, so the changed button text shows
    // that the page picks up the state by itself. The resume below is tested the same way.
    s.pause();
    QTest::qWait(300);
    EXPECT_EQ(page.btn_pause->text(), "▶ 재개");
    EXPECT_EQ(page.time->palette().color(page.time->foregroundRole()), PALETTE().ink_faint);
    s.resume();
    QTest::qWait(300);
    EXPECT_EQ(page.btn_pause->text(), "❚❚ 일시정지");

    expect_markers_and_extras(page);
    test::save_picture(page, "record-screen");

    // The page still follows the session here: finalizing comes between stop() and end(), and the
    // time on the page must not run on during it.
    s.stop(true);
    const QString frozen = page.time->text();
    QTest::qWait(300);
    EXPECT_EQ(page.time->text(), frozen) << "frozen while finalizing";
    page.end();
    EXPECT_FALSE(page.following()) << "the page lets go of the session and stops reading it";
}

TEST_F(Widgets, RecordScreenForAVoiceRecording)
{
    test::TempDir dir;
    Plan p = fake_mic_plan("audio", dir.path());
    p.finish.audio_format = "wav";
    Session s(p);
    RecordScreen page;
    page.resize(1200, 800);
    page.show();
    ASSERT_TRUE(s.start());
    page.begin(&s, QStringLiteral("voice.wav"), QString(), QString(), false);
    QTest::qWait(500);
    EXPECT_EQ(page.badge->text(), "● 녹음");
    // Drawing needs a picture to draw on, so a sound-only recording switches off both ink buttons.
    // The frame figures below keep their dash for the same reason.
    EXPECT_FALSE(page.btn_ink->isEnabled());
    EXPECT_FALSE(page.glass_ink->isEnabled());
    EXPECT_EQ(page.stat_fps->text(), "실제 프레임   —");
    EXPECT_EQ(page.stat_drop->text(), "놓친 프레임   —");
    EXPECT_FALSE(page.view->has_picture()) << "the placeholder stays";
    s.stop(true);
    page.end();
}

// These checks call only functions that make text, so they need neither the fixture nor a Qt
// application.
TEST(RecordScreenText, Sizes)
{
    struct Case {
        double mb;
        const char* text;
    } cases[] = {{9.96, "10.0 MB"}, {10.4, "10 MB"}, {0.5, "0.5 MB"}, {0, "0.0 MB"}, {1234.6, "1235 MB"}};
    // One decimal is shown below 10 MB and none from there on, and the choice is made before
    // rounding: 9.96 still counts as below and reads "10.0 MB", while 10.4 reads "10 MB". A
    // megabyte is 1048576 bytes here.
    for (const auto& c : cases)
        EXPECT_EQ(size_mb_text(std::llround(c.mb * 1048576)), QString::fromLatin1(c.text)) << c.mb;
}

TEST(RecordScreenText, MarkerTimes)
{
    struct Case {
        const char* clock;
        double seconds;
        const char* text;
    } cases[] = {
        {"elapsed", 207.9, "00:03:27"}, {"wall", 207.9, "14:33:07"}, {"both", 3725, "01:02:05 · 14:33:07"},
        {"unknown", 5, "00:00:05"},
    };
    // The wall clock is passed in, which keeps the result fixed. Fractions are cut and not
    // rounded: 207.9 s is 3 min 27 s. An unknown clock setting falls back to the elapsed time.
    for (const auto& c : cases)
        EXPECT_EQ(marker_time_text(QString::fromLatin1(c.clock), c.seconds, QTime(14, 33, 7)).toStdString(), c.text)
            << c.clock;
}

TEST_F(Widgets, PreviewGrabsTheScreenOnlyWhileShown)
{
    // Unlike the blind preview above, this test reads real screen pixels, so it needs an X display
    // with a window of known colour on it.
    ORVANE_REQUIRE_DISPLAY();
    test::PaintedWindow w(Rect{2600, 500, 400, 300}, 0x1188EE);
    Preview p;
    p.resize(402, 302);
    // The source is set while the widget is hidden, which only stores it; the first picture comes
    // after show().
    p.set_source(Rect{2600, 500, 400, 300}, Rect{2700, 550, 100, 100}, QStringLiteral("영역"));
    EXPECT_FALSE(p.has_picture()) << "hidden: nothing is grabbed";
    p.show();
    QTest::qWait(200);
    ASSERT_TRUE(p.has_picture()) << "grabbed 50 ms after showing";
    EXPECT_EQ(p.image_rect().width(), 402) << "scaled to the widget, keeping the aspect ratio";
    const QImage img = p.grab().toImage();
    // The selection begins 100 px right and 50 px down in the source and is 100 px wide and high.
    // At a scale of nearly 1, (150, 100) is its middle.
    EXPECT_EQ(img.pixelColor(150, 100), QColor("#1188ee")) << "inside the selection the picture is plain";
    test::save_picture(p, "preview-screen");

    // Once a second while shown: a new colour shows up without another set_source.
    w.fill(Rect{0, 0, 400, 300}, 0xEE8811);
    // Longer than the one-second refresh, so at least one new grab falls within the wait.
    QTest::qWait(1300);
    EXPECT_EQ(p.grab().toImage().pixelColor(150, 100), QColor("#ee8811"));
    p.hide();
    w.fill(Rect{0, 0, 400, 300}, 0x11EE88);
    QTest::qWait(1300);
    // Even an explicit refresh grabs nothing while hidden. It drops the old picture instead, so a
    // stale one cannot show up later.
    p.refresh();
    EXPECT_FALSE(p.has_picture()) << "hidden: the picture is dropped, nothing grabbed";
}

TEST_F(Widgets, Gallery)
{
    // Every control once, for a person to look at.
    QWidget panel;
    // The layout makes the panel the parent of each widget added to it, so the controls created
    // with new below are freed with the panel.
    auto* v = new QVBoxLayout(&panel);
    auto* on = new Toggle;
    on->setChecked(true);
    v->addWidget(on);
    v->addWidget(new Toggle);
    auto* card = new Card(QStringLiteral("monitor"), QStringLiteral("모니터"), QStringLiteral("모니터 1 · 1920 × 1080"),
                          QStringLiteral("🖥"));
    card->set_on(true);
    v->addWidget(card);
    v->addWidget(new Card(QStringLiteral("region"), QStringLiteral("영역"), QStringLiteral("끌어서 고른다"), QStringLiteral("▭")));
    v->addWidget(new Chips({{15, QStringLiteral("15")}, {30, QStringLiteral("30")}, {60, QStringLiteral("60")}}, 30));
    v->addWidget(new CornerPicker(QStringLiteral("rb")));
    v->addWidget(field(QStringLiteral("녹화 시작/정지"), new HotkeyEdit(QStringLiteral("Ctrl+Alt+R")),
                       QStringLiteral("칸을 누르고 키를 누른다")));
    v->addWidget(row(QStringLiteral("마이크"), QStringLiteral("기본 장치"), new Toggle, QStringLiteral("🎙")).first);
    v->addWidget(new GlassButton(QStringLiteral("⚑"), QStringLiteral("표식 찍기")));
    panel.resize(520, 900);
    panel.show();
    QTest::qWait(50);
    // Nothing is asserted in this test; the saved picture is its result.
    test::save_picture(panel, "widgets");
}

TEST_F(Widgets, CountdownCountsFromAtLeastOneAndEscapeCancels)
{
    // Anything below one second still counts once: 0 and −2 both start at 1.
    struct Case {
        int seconds, counts;
    } cases[] = {{0, 1}, {-2, 1}, {1, 1}, {2, 2}};
    for (const auto& k : cases) {
        // Created with new and not deleted here, because a countdown deletes itself when it is
        // over. On the stack it would be destroyed twice.
        auto* c = new Countdown(k.seconds);
        EXPECT_EQ(c->n(), k.counts);
        QSignalSpy finished(c, &Countdown::finished);
        QElapsedTimer since;
        // Started before the countdown, so the measured time cannot come out shorter than the
        // count itself.
        since.start();
        c->start();
        EXPECT_TRUE(finished.wait(k.counts * 1000 + 1500)) << k.seconds;
        // No allowance is made downwards. Qt's coarse timers may fire up to five per cent early,
        // so a plain interval of the full length could break this.
        EXPECT_GE(since.elapsed(), k.counts * 1000) << k.seconds << ": a count never ends early";
    }
    auto* c = new Countdown(3);
    // The raw pointer dangles once the countdown has deleted itself; the QPointer turns null then
    // and can still be asked.
    QPointer<Countdown> alive(c);
    QSignalSpy finished(c, &Countdown::finished), cancelled(c, &Countdown::cancelled);
    c->start();
    EXPECT_EQ(c->size(), QSize(220, 220));
    QTest::qWait(1100);
    EXPECT_EQ(c->n(), 2);
    test::save_picture(*c, "countdown");
    QTest::keyClick(c, Qt::Key_Escape);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_FALSE(c->isVisible());
    // Just under two seconds of the count were left at the cancel, so a timer that was still
    // running would have finished within this wait. It also lets the event loop carry out the
    // deletion.
    QTest::qWait(2500);
    EXPECT_EQ(finished.count(), 0) << "a cancelled countdown never finishes";
    EXPECT_TRUE(alive.isNull()) << "it deletes itself";
}

// Where no trash can be made (here the data folder cannot be), moving a recording to the trash
// fails and says so, and the file stays where it was: it is never moved anywhere else.
TEST_F(Widgets, RecentRecordingStaysWhereNoTrashCanBeMade)
{
    test::TempDir home;
    const std::string path = home.path() + "/2026.12.15., 14.07.mp4";
    ASSERT_TRUE(write_file(path, "video"));
    // The variables belong to the whole process, so the old values are kept for the tests that
    // follow.
    const QByteArray old_home = qgetenv("HOME"), old_data = qgetenv("XDG_DATA_HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    // Nobody can create a folder directly under /proc, not even root, so making the trash fails
    // whoever runs the test.
    qputenv("XDG_DATA_HOME", "/proc/orvane-no-such-folder");
    Settings settings;
    settings.recent = {home.path() + "/gone.mp4", path, home.path() + "/voice.mp3"};
    RecentList list(settings, {QStringLiteral("mp4")});
    ASSERT_EQ(list.list->count(), 1) << "missing files and other kinds are left out";
    QSignalSpy said(&list, &RecentList::status);
    // Set before the click, because the click opens a modal question and does not return until it
    // is answered. The timer fires inside that box's own event loop and presses Yes.
    QTimer::singleShot(300, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    list.btn_trash->click();
    // Put back before the first check: a failing ASSERT leaves the test at once and would pass the
    // changed folders on to later tests.
    qputenv("HOME", old_home);
    qputenv("XDG_DATA_HOME", old_data);
    EXPECT_TRUE(std::filesystem::exists(u8path(path)));
    EXPECT_FALSE(std::filesystem::exists("files")) << "nothing moved beside the working folder";
    ASSERT_EQ(said.count(), 1);
    EXPECT_EQ(said.front().at(0).toString(), QStringLiteral("휴지통으로 옮기지 못했다: %1").arg(QString::fromStdString(path)));
    EXPECT_TRUE(said.front().at(1).toBool());
    // The entry stays in the list as well, since the file it names is still there.
    EXPECT_EQ(list.list->count(), 1);
}

TEST_F(Widgets, MiniBarStateAndPlace)
{
    MiniBar bar;
    // The first two rows are one byte apart at the 10 MB limit, 10485760 bytes: at the limit the
    // decimal goes, just below it the text is "10.0 MB". The marker count is added only when there
    // are markers.
    struct Case {
        double seconds;
        bool paused;
        long long bytes;
        int markers;
        const char* time;
        const char* size;
        const char* pause;
    } cases[] = {
        {125.9, false, 10485760, 0, "00:02:05", "10 MB", "일시정지"},
        {0, false, 10485759, 0, "00:00:00", "10.0 MB", "일시정지"},
        {3600, true, 0, 3, "01:00:00", "0.0 MB · 표식 3", "재개"},
    };
    for (const auto& c : cases) {
        bar.set_state(c.seconds, c.paused, c.bytes, c.markers);
        EXPECT_EQ(bar.lbl_time->text(), QString::fromLatin1(c.time));
        EXPECT_EQ(bar.lbl_size->text(), QString::fromUtf8(c.size));
        EXPECT_EQ(bar.btn_pause->text(), QString::fromUtf8(c.pause));
        EXPECT_EQ(bar.lbl_time->styleSheet().contains(PALETTE().ink_faint.name()), c.paused);
    }
    QSignalSpy stop(&bar, &MiniBar::stop_clicked), show(&bar, &MiniBar::show_clicked);
    bar.btn_stop->click();
    bar.btn_show->click();
    EXPECT_EQ(stop.count(), 1);
    EXPECT_EQ(show.count(), 1);
    bar.place_default();
    // The available area leaves out desktop panels, so the bar does not land under one. It sits 16
    // px from the right and the bottom edge.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(bar.pos(), QPoint(area.right() - bar.width() - 16, area.bottom() - bar.height() - 16));
    bar.show_bar();
    test::save_picture(bar, "minibar");
}

TEST_F(Widgets, ShotPageStoresChoicesAndRecentPictures)
{
    test::TempDir dir;
    // Writes a real, small picture and returns its path. The list shows an icon for each entry, so
    // an empty file with the right name would not do.
    auto picture = [&](const std::string& name) {
        const std::string path = dir.file(name);
        QImage img(32, 18, QImage::Format_RGB32);
        img.fill(Qt::red);
        img.save(QString::fromStdString(path));
        return path;
    };
    // The page works on this object directly and writes choices into it, so it is declared first
    // and outlives the page.
    Settings s;
    // Twelve stored, newest first; the third is gone from the disk.
    for (int i = 0; i < 12; ++i)
        s.shot_recent.push_back(i == 2 ? dir.file("gone.png") : picture("p" + std::to_string(i) + ".png"));
    ShotPage page(s);
    page.resize(700, 600);
    page.show();
    EXPECT_EQ(page.recent->count(), 11) << "a missing file is not listed";
    EXPECT_EQ(page.lbl_count->text(), "11 장");
    EXPECT_EQ(page.recent->item(0)->text(), "p0.png") << "newest on top";
    EXPECT_FALSE(page.recent->item(0)->icon().isNull());
    // The entry whose file is gone is hidden but not removed, so it still takes up one of the
    // twelve places.
    EXPECT_EQ(s.shot_recent.size(), 12u) << "restoring leaves the stored list alone";

    page.add_recent(picture("new.png"));
    ASSERT_EQ(s.shot_recent.size(), 12u);
    EXPECT_EQ(s.shot_recent.front(), dir.file("new.png"));
    // The new picture makes thirteen and the list is cut to twelve from the end, so p11 goes and
    // p10 becomes the last.
    EXPECT_EQ(s.shot_recent.back(), dir.file("p10.png")) << "the oldest dropped";
    page.add_recent(dir.file("p5.png"));
    EXPECT_EQ(s.shot_recent.front(), dir.file("p5.png"));
    EXPECT_EQ(std::count(s.shot_recent.begin(), s.shot_recent.end(), dir.file("p5.png")), 1) << "moved, not doubled";
    // Each add_recent puts one more row on the screen, 11 + 1 + 1 = 13, while the stored list is
    // cut to twelve and keeps each path once.
    EXPECT_EQ(page.lbl_count->text(), "13 장") << "the list on screen may hold more";

    // Chips and extras write the settings at once; the region card always asks for a pick.
    for (QAbstractButton* b : page.findChildren<QAbstractButton*>())
        if (b->text() == "5초")
            QTest::mouseClick(b, Qt::LeftButton);
    // The button is found by its label, so a changed label means no click; this check then fails
    // instead of the loop passing unnoticed.
    EXPECT_EQ(s.shot_delay, 5);
    for (QAbstractButton* b : page.findChildren<QAbstractButton*>())
        if (b->text() == "클립보드에도 복사")
            QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(s.shot_clipboard);
    QSignalSpy picks(&page, &ShotPage::pick_region);
    // The second press hits a card that is already selected. It must ask again, as that is how a
    // user picks a different region.
    QTest::mousePress(page.cards["region"], Qt::LeftButton);
    QTest::mousePress(page.cards["region"], Qt::LeftButton);
    EXPECT_EQ(picks.count(), 2);
    EXPECT_EQ(s.shot_target, "region");
    EXPECT_TRUE(page.cards["region"]->property("on").toBool());
    EXPECT_FALSE(page.cards["monitor"]->property("on").toBool());

    // The round shoot button keeps to the preview's lower left corner.
    page.resize(900, 700);
    // The button is moved when the new size reaches the preview through the event loop, so its
    // place cannot be read right after resize().
    QTest::qWait(50);
    EXPECT_EQ(page.glass_shoot->x(), 12);
    EXPECT_EQ(page.glass_shoot->y(), page.preview->height() - 46 - 12);
    QSignalSpy shots(&page, &ShotPage::shoot);
    // Both buttons send the same signal, so whoever takes the picture need not know which one was
    // pressed.
    QTest::mouseClick(page.glass_shoot, Qt::LeftButton);
    QTest::mouseClick(page.btn_shoot, Qt::LeftButton);
    EXPECT_EQ(shots.count(), 2);

    // "변경" asks for a folder; the chosen one is shown and stored.
    const std::string chosen = dir.path() + "/그림";
    std::filesystem::create_directories(chosen);
    QString title;
    // Prepared before the click, as the answer has to be ready when the chooser opens. The title
    // is written through the pointer, so the string must live until the click is done.
    test::answer_folder_chooser(chosen, &title);
    QTest::mouseClick(page.btn_dir, Qt::LeftButton);
    EXPECT_EQ(title, "스크린샷 폴더");
    EXPECT_EQ(s.shot_dir, chosen);
    // The folder name is not ASCII, so this also checks that the path survives the way through
    // QString and back as UTF-8.
    EXPECT_EQ(page.lbl_dir->text().toStdString(), chosen);
}
