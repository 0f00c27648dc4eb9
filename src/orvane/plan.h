#pragma once
// From the settings, what the machine offers and the page's choices to a recording's Plan, or
// the reason there is none. The engine names the reasons; the interface words them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane/audio.h"
#include "orvane/ffmpegtool.h"
#include "orvane/screen.h"
#include "orvane/session.h"
#include "orvane/settings.h"
#include "orvane/win32util.h"

namespace orvane {

// What this machine offers a recording.
struct Machine {
    MonitorList monitors;
    std::vector<Device> mics;
    std::vector<Device> loops;
    std::vector<std::string> cameras;
    bool has_ddagrab = false;
    // Why Desktop Duplication does not open although ffmpeg has it; empty otherwise.
    std::string dda_why;
    // A Wayland desktop: the screen only through its portal, no pointer position, no windows.
    bool wayland = false;

    static Machine probe();
};

// The five recording targets, in card order.
inline constexpr const char* TARGETS[] = {"monitor", "region", "window", "mouse", "game"};

enum class PlanError {
    none,
    no_window,        // the window target, no window chosen
    window_gone,      // the chosen window is minimised or closed
    no_region,        // the region target before a region was dragged
    no_screen,        // no monitor was found
    low_space,        // the output folder has less than kMinFreeMb left
    no_sound_source,  // a voice recording with neither microphone nor system sound on
    no_microphone,    // a voice recording of the microphone on a machine without one
    no_pointer,       // the mouse area where the desktop does not say where the pointer is
    no_window_share,  // the window target where the desktop shares no windows
};

// A recording does not start with less room than this in its folder.
inline constexpr double kMinFreeMb = 500;

// What a target records: its rectangle and, for followed targets, where it is now; or why not.
struct CaptureTarget {
    std::optional<Rect> rect;
    RectProvider provider;
    PlanError error = PlanError::none;
    // The window the provider follows, for its own picture; 0 for other targets.
    std::uint64_t window = 0;
};

// The part of `rect` that lies on the desktop (monitor list entry 0).
Rect clamp_to_desktop(const Rect& rect, const MonitorList& monitors);
// Index into `monitors` for a stored choice: itself when listed, else monitor 1 (or the only entry).
int monitor_index(const MonitorList& monitors, int wanted);
// The stored mouse-area size as width and height.
std::pair<int, int> mouse_size(const Settings& settings);
// The rectangle of target `key` ("monitor" when empty) with the settings and monitors given;
// `window` is the window chosen for the window target.
CaptureTarget capture_target(std::string_view key, const std::optional<WindowInfo>& window, const Settings& settings,
                             const MonitorList& monitors);

// The monitor a screenshot of one monitor takes: the recording's choice, but never the whole
// desktop (entry 0) while monitors are listed apart.
int shot_monitor_index(const MonitorList& monitors, int wanted);
// What a screenshot of `key` ("monitor", "all", "region" or "window") takes while no screen
// recording runs, by the rules of the recording's targets; `window` is the one chosen for
// "window" (none: no_window).
CaptureTarget shot_target(std::string_view key, const std::optional<WindowInfo>& window, const Settings& settings,
                          const MonitorList& monitors);

// What the page in front chose.
struct PlanChoice {
    std::string mode = "video";  // or "audio"
    std::string target = "monitor";
    std::optional<WindowInfo> window;
};

struct Planned {
    std::optional<Plan> plan;
    PlanError error = PlanError::none;
    // With low_space: how much there is.
    double free_mb = 0;
    // Video: the encoder chosen (with why, when it is not the one asked for) and the output size.
    ResolvedEncoder encoder;
    int out_width = 0, out_height = 0;
    // The microphone was asked for and the machine has none: the recording goes on without it.
    bool mic_dropped = false;
};

// The sound sources a recording of `mode` ("video" or "audio") takes: those switched on (system
// sound only where the machine has it), with the chosen devices, or the default input for a
// microphone no longer listed. A microphone stays on without a device when the machine has none.
struct SoundSources {
    bool mic_enabled = false;
    bool system_enabled = false;
    std::optional<Device> mic;
    std::optional<Device> system;
};
SoundSources sound_sources(const Settings& settings, const Machine& machine, const std::string& mode);

// Hooks (sources, recorders, the ink painter) are left for the caller to add.
Planned make_plan(const Settings& settings, const Machine& machine, const PlanChoice& choice);

}  // namespace orvane
