/*
 * Refuses to open a capture: null, with a message when asked.
 */
#include "orvane/screencap.h"

namespace orvane {

std::unique_ptr<ScreenCapture> ScreenCapture::open(std::string* error, const CaptureWish&)
{
    if (error)
        *error = "이 시스템에서는 화면을 찍을 수 없다";
    return nullptr;
}

}  // namespace orvane
