// The targets a recording and a screenshot take, by the same rules.
#include <array>

#include <gtest/gtest.h>

#include "orvane/plan.h"

using namespace orvane;

namespace {

const Rect kDesktop{0, 0, 3840, 1080}, kFirst{0, 0, 1920, 1080}, kSecond{1920, 0, 1920, 1080};

}  // namespace

TEST(Plan, RecordingAndScreenshotTargets)
{
    const MonitorList two = {kDesktop, kFirst, kSecond};
    const struct {
        const char* what;
        bool shot;  // shot_target, else capture_target
        const char* key;
        int monitor_index;
        std::array<int, 4> region;
        MonitorList monitors;
        std::optional<Rect> want;
        PlanError error;
    } cases[] = {
        {"the chosen monitor", false, "monitor", 2, {}, two, kSecond, PlanError::none},
        {"the whole desktop, as the recording tab allows", false, "monitor", 0, {}, two, kDesktop, PlanError::none},
        {"a monitor no longer there", false, "monitor", 7, {}, two, kFirst, PlanError::none},
        {"the empty target", false, "", 2, {}, two, kSecond, PlanError::none},
        {"no region yet", false, "region", 1, {0, 0, 0, 0}, two, std::nullopt, PlanError::no_region},
        {"a region", false, "region", 1, {10, 20, 300, 200}, two, Rect{10, 20, 300, 200}, PlanError::none},
        {"a region with no screen known", false, "region", 1, {10, 20, 300, 200}, {}, Rect{10, 20, 300, 200}, PlanError::none},
        {"no window chosen", false, "window", 1, {}, two, std::nullopt, PlanError::no_window},
        {"no screen", false, "monitor", 1, {}, {}, std::nullopt, PlanError::no_screen},
        {"a shot of one monitor", true, "monitor", 2, {}, two, kSecond, PlanError::none},
        {"a shot never takes the desktop for a monitor", true, "monitor", 0, {}, two, kFirst, PlanError::none},
        {"a shot of the only monitor", true, "monitor", 1, {}, {kFirst}, kFirst, PlanError::none},
        {"a shot of all monitors", true, "all", 2, {}, two, kDesktop, PlanError::none},
        {"a shot of the region", true, "region", 1, {10, 20, 300, 200}, two, Rect{10, 20, 300, 200}, PlanError::none},
        {"a shot before a region", true, "region", 1, {0, 0, 0, 0}, two, std::nullopt, PlanError::no_region},
        {"a shot of no screen", true, "region", 1, {10, 20, 300, 200}, {}, std::nullopt, PlanError::no_screen},
        {"a shot of no window", true, "window", 1, {}, two, std::nullopt, PlanError::no_window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s;
        s.monitor_index = c.monitor_index;
        s.region = c.region;
        const CaptureTarget t = c.shot ? shot_target(c.key, std::nullopt, s, c.monitors)
                                       : capture_target(c.key, std::nullopt, s, c.monitors);
        EXPECT_EQ(t.rect, c.want);
        EXPECT_EQ(t.error, c.error);
    }
}

TEST(Plan, GameTargetIsTheChosenMonitorsSizeAtTheOrigin)
{
    Settings s;
    s.fullscreen_monitor = 1;
    const CaptureTarget t = capture_target("game", std::nullopt, s, {kDesktop, kFirst, Rect{1920, 0, 2560, 1440}});
    EXPECT_EQ(t.rect, (Rect{0, 0, 2560, 1440}));
}
