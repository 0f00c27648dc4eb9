/*
 * Opening fails for every window id, zero included, yielding a message instead of a capture.
 */
#include "orvane/windowcap.h"

namespace orvane {

StatusOr<std::unique_ptr<WindowCapture>> WindowCapture::open(std::uint64_t)
{
    return Status::fail("이 시스템에서는 창 자체의 그림을 읽을 수 없다");
}

}  // namespace orvane
