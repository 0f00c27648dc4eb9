#include "orvane/win32util.h"

// No desktop to ask: nothing is listed, nothing is excluded, no button is down.
namespace orvane {


std::vector<WindowInfo> list_windows(std::optional<std::int64_t>)
{
    return {};
}

std::optional<Rect> window_rect(std::uint64_t)
{
    return std::nullopt;
}

bool exclude_from_capture(std::uint64_t, bool)
{
    return false;
}

std::string wine_version()
{
    return {};
}

bool capture_exclusion_works()
{
    return false;
}

bool compositing_active()
{
    return false;
}

bool windows_placeable()
{
    return false;
}

bool pass_input_through(std::uint64_t, bool)
{
    return false;
}

bool left_button_down()
{
    return false;
}

bool window_list_supported()
{
    return false;
}

}  // namespace orvane
