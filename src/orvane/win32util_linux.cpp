// The Linux desktop's answers that depend on the session: Wayland's compositor, else X11's.
#include "orvane/portal.h"
#include "orvane/win32util.h"
#include "orvane/x11util.h"

namespace orvane {

bool compositing_active()
{
    // A Wayland compositor blends every window, those of XWayland's clients too.
    return wayland_session() || x11_compositing_active();
}

bool windows_placeable()
{
    // There the compositor alone places windows.
    return !wayland_session();
}

}  // namespace orvane
