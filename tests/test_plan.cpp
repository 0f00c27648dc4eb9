// The targets a recording and a screenshot take, by the same rules.
#include <array>
#include <functional>

#include <gtest/gtest.h>

#include "orvane/plan.h"

using namespace orvane;

namespace {

// The desktop is the rectangle around both monitors: 1920 + 1920 = 3840 wide.
const Rect kDesktop{0, 0, 3840, 1080}, kFirst{0, 0, 1920, 1080}, kSecond{1920, 0, 1920, 1080};

}  // namespace

TEST(Plan, RecordingAndScreenshotTargets)
{
    // Entry 0 is the whole desktop and the monitors follow from 1, so monitor_index 2 means
    // kSecond.
    const MonitorList two = {kDesktop, kFirst, kSecond};
    // The two functions part ways in two places. For index 0 a recording takes the desktop, while
    // a shot falls back to the first monitor. With an empty monitor list a recording still accepts
    // a region, while a shot reports no_screen. An index past the end, such as 7, gives the first
    // monitor instead of an error, and a region of all zeros counts as not chosen.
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
        // No window is passed in any row, so the key "window" ends in no_window for both
        // functions.
        const CaptureTarget t = c.shot ? shot_target(c.key, std::nullopt, s, c.monitors)
                                       : capture_target(c.key, std::nullopt, s, c.monitors);
        // Where want is nullopt this also proves that a refused target carries no rectangle.
        EXPECT_EQ(t.rect, c.want);
        EXPECT_EQ(t.error, c.error);
    }
}

TEST(Plan, GameTargetIsTheChosenMonitorsSizeAtTheOrigin)
{
    Settings s;
    // This setting counts monitors from 0 without the desktop entry, unlike monitor_index: 1 is
    // the third list entry, the 2560x1440 one.
    s.fullscreen_monitor = 1;
    const CaptureTarget t = capture_target("game", std::nullopt, s, {kDesktop, kFirst, Rect{1920, 0, 2560, 1440}});
    // The monitor's x of 1920 is dropped; only its size is kept.
    EXPECT_EQ(t.rect, (Rect{0, 0, 2560, 1440}));
}

// Each row adjusts a common starting state through setup, lets make_plan work on it, and looks at
// the result through check. The machine is filled in by hand, so no real camera or sound device
// from the list is needed; only the default input is asked of the real system.
TEST(Plan, MakePlanTakesTheDevicesTheWebcamAndTheFinishFromTheSettings)
{
    const Device mic{3, "USB Mic", 1, "ALSA"}, other_mic{4, "Headset", 1, "ALSA"};
    const Device speakers{7, "Speakers", 2, "ALSA", true}, hdmi{8, "HDMI", 2, "ALSA", true};
    // Where PortAudio offers a default input of its own, a missing microphone is not dropped.
    const bool no_default_input = !default_input().has_value();
    // The lambdas that capture by reference use the devices and no_default_input above, which
    // outlive the loop that calls them.
    const struct {
        const char* what;
        PlanChoice choice;
        std::function<void(Settings&, Machine&)> setup;
        PlanError error;
        std::function<void(const Planned&)> check;
    } cases[] = {
        {"120 frames with Desktop Duplication", {"video", "monitor", std::nullopt},
         [](Settings& s, Machine& machine) {
             // The flag stands in for an ffmpeg with ddagrab, so the 120 can be checked on any
             // platform.
             s.fps = 120;
             machine.has_ddagrab = true;
         },
         PlanError::none, [](const Planned& m) { EXPECT_EQ(m.plan->fps, 120); }},
        {"the webcam: the first camera when none is chosen", {"video", "monitor", std::nullopt},
         [](Settings& s, Machine& machine) {
             s.webcam_enabled = true;
             machine.cameras = {"cam0", "cam1"};
         },
         PlanError::none, [](const Planned& m) { EXPECT_EQ(m.plan->webcam_device, "cam0"); }},
        {"the webcam asked for on a machine without one", {"video", "monitor", std::nullopt},
         [](Settings& s, Machine&) { s.webcam_enabled = true; },
         PlanError::none, [](const Planned& m) { EXPECT_FALSE(m.plan->webcam_device); }},
        {"the devices chosen by name", {"video", "monitor", std::nullopt},
         [&](Settings& s, Machine& machine) {
             // Both chosen devices are second in their lists; a lookup that ignored the name and
             // took the first would fail here.
             s.mic_enabled = s.system_enabled = true;
             s.mic_device = "Headset";
             s.system_device = "HDMI";
             machine.mics = {mic, other_mic};
             machine.loops = {speakers, hdmi};
         },
         PlanError::none,
         [](const Planned& m) {
             // The pointers or optionals are tested before they are dereferenced. A failed ASSERT
             // leaves only this lambda, and the loop goes on with the next row.
             ASSERT_TRUE(m.plan->mic && m.plan->system);
             EXPECT_EQ(m.plan->mic->name, "Headset");
             EXPECT_EQ(m.plan->system->name, "HDMI");
         }},
        {"a system-sound device gone: the first there is", {"audio", "", std::nullopt},
         [&](Settings& s, Machine& machine) {
             // An audio recording reads the audio_ settings, which the common starting state does
             // not touch, so this row sets both switches itself. "Gone" matches neither loop
             // device, and the first one, Speakers, is taken.
             s.audio_mic_enabled = false;
             s.audio_system_enabled = true;
             s.audio_system_device = "Gone";
             machine.loops = {speakers, hdmi};
         },
         PlanError::none,
         [](const Planned& m) {
             ASSERT_TRUE(m.plan->system);
             EXPECT_EQ(m.plan->system->name, "Speakers");
             EXPECT_FALSE(m.plan->mic_enabled);
         }},
        {"system sound on a machine without any", {"video", "monitor", std::nullopt},
         [](Settings& s, Machine&) { s.system_enabled = true; },
         PlanError::none, [](const Planned& m) { EXPECT_FALSE(m.plan->system_enabled); }},
        {"a voice recording of a microphone the machine lacks", {"audio", "", std::nullopt},
         [](Settings& s, Machine&) {
             // With system sound off, the microphone is the only source. The machine lists none,
             // so unless there is a default input nothing is left to record and the plan is
             // refused.
             s.audio_mic_enabled = true;
             s.audio_system_enabled = false;
         },
         no_default_input ? PlanError::no_microphone : PlanError::none, nullptr},
        {"a video goes on without the microphone it lacks", {"video", "monitor", std::nullopt},
         [](Settings& s, Machine&) { s.mic_enabled = true; },
         PlanError::none,
         [&](const Planned& m) {
             // The same lack does not stop a video: the microphone is switched off in the plan and
             // mic_dropped reports it. With a default input, neither happens.
             EXPECT_EQ(m.mic_dropped, no_default_input);
             EXPECT_EQ(m.plan->mic_enabled, !no_default_input);
         }},
        {"the finish takes the settings' options", {"audio", "", std::nullopt},
         [&](Settings& s, Machine& machine) {
             // A listed microphone keeps this row from depending on the real default input, so
             // that it tests the finish options alone.
             s.audio_mic_enabled = true;
             machine.mics = {mic};
             s.audio_format = "flac";
             s.marker_fmt = "csv";
         },
         PlanError::none,
         [](const Planned& m) {
             EXPECT_EQ(m.plan->finish.audio_format, "flac");
             EXPECT_EQ(m.plan->finish.marker_fmt, "csv");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh settings and a fresh machine for each row keep one setup from leaking into the
        // next.
        Settings s;
        s.output_dir = ::testing::TempDir();
        // Sound for video starts switched off; rows that need it turn it on in setup, which
        // therefore has to run after this.
        s.mic_enabled = s.system_enabled = false;
        Machine machine;
        machine.monitors = {kDesktop, kFirst, kSecond};
        c.setup(s, machine);
        const Planned made = make_plan(s, machine, c.choice);
        EXPECT_EQ(made.error, c.error);
        // A plan is present exactly when there is no error.
        EXPECT_EQ(made.plan.has_value(), c.error == PlanError::none);
        // A refused row has no plan to look at, and calling an empty check would throw.
        if (made.plan && c.check)
            c.check(made);
    }
}
