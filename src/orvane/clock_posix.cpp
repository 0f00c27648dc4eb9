/*
 * Converts through localtime_r, which fills the caller's own tm.
 */
#include "orvane/clock.h"

namespace orvane {

std::tm local_tm(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace orvane
