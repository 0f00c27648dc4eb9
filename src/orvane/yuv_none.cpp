/*
 * Answers false throughout and leaves the output buffer untouched, so callers must send BGRA.
 */
#include "orvane/yuv.h"

namespace orvane {

bool have_yuv420p()
{
    return false;
}

bool bgra_to_yuv420p(const std::uint8_t*, int, int, std::uint8_t*)
{
    return false;
}

bool bgra_rows_to_yuv420p(const std::uint8_t*, int, int, int, int, std::uint8_t*)
{
    return false;
}

}  // namespace orvane
