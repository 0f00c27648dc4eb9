/*
 * Converts through localtime_s, which takes the result first, then the time.
 */
#include "orvane/clock.h"

namespace orvane {

std::tm local_tm(std::time_t t)
{
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

}  // namespace orvane
