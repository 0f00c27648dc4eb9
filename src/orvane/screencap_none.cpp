/*
 * Answers each open with a failure, so no capture instance exists.
 */
#include "orvane/screencap.h"

namespace orvane {

StatusOr<std::unique_ptr<ScreenCapture>> ScreenCapture::open(const CaptureWish&)
{
    return Status::fail("이 시스템에서는 화면을 찍을 수 없다");
}

}  // namespace orvane
