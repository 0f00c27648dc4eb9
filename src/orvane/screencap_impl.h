#pragma once
// The Linux screen captures, of which one is chosen at run time by the session.

#include <memory>
#include <string>

#include "orvane/screencap.h"

namespace orvane {

StatusOr<std::unique_ptr<ScreenCapture>> open_x11_capture();
StatusOr<std::unique_ptr<ScreenCapture>> open_portal_capture(const CaptureWish& wish);

}  // namespace orvane
