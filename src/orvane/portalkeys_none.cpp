/*
 * Answers null from PortalKeys::start without reading the map or calling either callback, so
 * callers must expect no object.
 */
#include "orvane/portalkeys.h"

namespace orvane {

std::unique_ptr<PortalKeys> PortalKeys::start(const std::map<std::string, std::string>&,
                                              std::function<void(std::vector<std::string>)>,
                                              std::function<void(const std::string&)>)
{
    return nullptr;
}

}  // namespace orvane
