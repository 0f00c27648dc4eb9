/*
 * Reports no position and no click, whatever the pointer does.
 */
#include "orvane/cursor.h"

namespace orvane {

std::optional<Point> position()
{
    return std::nullopt;
}

bool clicked()
{
    return false;
}

}  // namespace orvane
