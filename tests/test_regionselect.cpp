// The region selector on an X server of its own: one screen, Qt scaling it by 1.5, and a
// compositing manager so that the dimmed window is see-through as on a desktop.
#include <unistd.h>

#include <filesystem>
#include <memory>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/proc.h"
#include "orvane/regionselect.h"
#include "qtapp.h"
#include "xtest.h"

using namespace orvane;

namespace {

// Started once per test program, before Qt connects.
void own_server()
{
    // Static, so both live on between tests; a non-null xvfb also marks the setup as begun, and
    // later calls return at once.
    static std::unique_ptr<ChildProcess> xvfb;
    static std::unique_ptr<test::Compositor> compositor;
    if (xvfb)
        return;
    int n = 140;
    // Either the socket or the lock file marks a display number as taken: with 140 in use, 141 is
    // tried next.
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        ++n;
    std::string error;
    xvfb = test::spawn_child({"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                               SpawnOptions{}, &error);
    // A failure returns from this function only, but as it is raised during SetUp, gtest skips the
    // test body too.
    ASSERT_TRUE(xvfb) << error;
    const std::string display = ":" + std::to_string(n);
    ::setenv("DISPLAY", display.c_str(), 1);
    for (int i = 0; i < 100; ++i) {
        // xcb_connect hands back an object even when it fails, so the error check decides and the
        // disconnect is due either way.
        xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
        const bool up = !xcb_connection_has_error(c);
        xcb_disconnect(c);
        if (up)
            break;
        sleep_seconds(0.1);
    }
    compositor = std::make_unique<test::Compositor>();
    ::setenv("QT_SCALE_FACTOR", "1.5", 1);
    // Qt reads DISPLAY and QT_SCALE_FACTOR while the application is built, so both must be set by
    // now.
    test::qt_app();
}

class Selector : public ::testing::Test {
protected:
    void SetUp() override { own_server(); }

    // A drag in logical window points through the real window; what it picked.
    static std::optional<std::optional<Rect>> drag(QPoint from, QPoint to)
    {
        auto* sel = new RegionSelector;
        // Connected before start(), so no early signal is missed.
        QSignalSpy picked(sel, &RegionSelector::picked);
        sel->start();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sel));
        QWindow* w = sel->windowHandle();
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        QTest::mouseMove(w, to);
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
        // The outer nullopt means the signal did not come exactly once; a cancelled drag is an
        // inner nullopt.
        if (picked.count() != 1)
            return std::nullopt;
        return picked.front().front().value<std::optional<Rect>>();
    }
};

}  // namespace

TEST_F(Selector, DragsBecomePhysicalPixelsAndSmallOnesCancel)
{
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    EXPECT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
    struct Case {
        QPoint from, to;
        // Both end points count: x 100 to 299 is 200 points, 300 pixels at 1.5. From 10 to 17 is 8
        // points, 12 pixels; 31 points high is 46.5, expected as 46.
        std::optional<Rect> want;
    } cases[] = {
        {{100, 100}, {299, 199}, Rect{150, 150, 300, 150}},
        {{10, 10}, {16, 40}, std::nullopt},  // 7 wide
        {{10, 10}, {17, 40}, Rect{15, 15, 12, 46}},
    };
    for (const Case& c : cases) {
        const auto got = drag(c.from, c.to);
        ASSERT_TRUE(got) << "picked once";
        EXPECT_EQ(*got, c.want);
    }
}

TEST_F(Selector, EscapeAndRightClickCancel)
{
    for (bool escape : {true, false}) {
        auto* sel = new RegionSelector;
        QSignalSpy picked(sel, &RegionSelector::picked);
        sel->start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sel));
        EXPECT_TRUE(sel->isFullScreen()) << "one screen";
        QWindow* w = sel->windowHandle();
        // A drag well over the minimum size is under way, so an empty result can come only from
        // the cancel.
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(w, QPoint(300, 300));
        if (escape)
            QTest::keyClick(w, Qt::Key_Escape);
        else
            QTest::mousePress(w, Qt::RightButton, {}, QPoint(300, 300));
        // Must be fatal: front() on an empty spy is undefined.
        ASSERT_EQ(picked.count(), 1);
        EXPECT_FALSE(picked.front().front().value<std::optional<Rect>>());
    }
}
