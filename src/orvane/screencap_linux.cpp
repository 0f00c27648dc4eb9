#include "orvane/portal.h"
#include "orvane/screencap_impl.h"

namespace orvane {

// A Wayland session gives the screen only through the portal, also to programs on XWayland,
// whose X server sees nothing but its own clients.
StatusOr<std::unique_ptr<ScreenCapture>> ScreenCapture::open(const CaptureWish& wish)
{
    return wayland_session() ? open_portal_capture(wish) : open_x11_capture();
}

}  // namespace orvane
