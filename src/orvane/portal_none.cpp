/*
 * Stands in where there is no portal: never Wayland, every cast fails.
 */
#include "orvane/portal.h"

namespace orvane {

bool wayland_session()
{
    return false;
}

StatusOr<std::unique_ptr<PortalCast>> PortalCast::start(const CastAsk&, double)
{
    return Status::fail("이 시스템에는 화면 공유 포털이 없다");
}

}  // namespace orvane
