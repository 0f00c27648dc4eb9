#pragma once
// A small, failure-free view of the desktop: the capturable top-level windows and their
// rectangles, leaving the program's windows out of captures, the left button, and free space.
// Failures answer with nothing (an empty list, absent, false); none escapes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/screen.h"

namespace orvane {

// Windows smaller than this either way are not offered.
inline constexpr int MIN_WINDOW_SIDE = 40;

struct WindowInfo {
    std::uint64_t hwnd = 0;
    std::string title;  // trimmed
    Rect rect;
    // "{title}  ({width} × {height})"
    std::string label() const;
};

// Capturable top-level windows, top-most first, leaving out process `exclude_pid` (this process
// when absent). Interface thread.
std::vector<WindowInfo> list_windows(std::optional<std::int64_t> exclude_pid = std::nullopt);

// The window's rectangle now, as the user sees it; absent when it is gone, minimised or
// unreadable. Any thread; keeps no state between calls that matters.
std::optional<Rect> window_rect(std::uint64_t hwnd);

// Leaves the native window out of screen captures (or takes it back); true when the system
// accepted. Callers may ignore the answer.
bool exclude_from_capture(std::uint64_t winid, bool on = true);

// Whether the system keeps a window out of screen captures when asked (exclude_from_capture).
// Where it cannot, the program's own windows over the recorded area are in the recording.
bool capture_exclusion_works();

// The version of wine this Windows program runs under ("8.0"); empty on Windows itself and on
// other systems. Wine answers some calls as Windows does but does not do what they ask.
std::string wine_version();

// Whether a compositing manager blends see-through windows over what lies beneath. Without one
// a see-through window shows black on the screen and in every screen copy. Any thread.
bool compositing_active();

// Whether the see-through ink overlay can lie over a recording here.
enum class OverlayUse { works, no_compositing, not_under_wine };
OverlayUse ink_overlay_use();

// Whether the program may place its own top-level windows where it likes.
bool windows_placeable();

// Lets all pointer input through the window to what lies beneath (or takes it back), also
// through a window manager's frame around it; true when the system accepted. Interface thread.
bool pass_input_through(std::uint64_t winid, bool on);

bool left_button_down();

// Whether this system can list windows at all (an empty list then means none is open).
bool window_list_supported();

// Free space in MiB of the file system holding `path` or its nearest existing ancestor; absent
// when it cannot be told.
std::optional<double> free_space_mb(const std::string& path);

// True for titles that belong to the desktop shell and are never listed.
bool is_shell_title(const std::string& trimmed_title);
// The title without surrounding white space.
std::string trim_title(const std::string& title);

}  // namespace orvane
