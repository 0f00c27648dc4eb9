#include "orvane/yuv.h"

#include <libyuv/convert.h>

namespace orvane {

bool have_yuv420p()
{
    return true;
}

bool bgra_to_yuv420p(const std::uint8_t* bgra, int width, int height, std::uint8_t* out)
{
    // libyuv names formats by their 32-bit word: B, G, R, A in memory is its "ARGB".
    const int chroma_w = width / 2, chroma_h = height / 2;
    std::uint8_t* y = out;
    std::uint8_t* u = y + static_cast<std::size_t>(width) * height;
    std::uint8_t* v = u + static_cast<std::size_t>(chroma_w) * chroma_h;
    return libyuv::ARGBToI420(bgra, width * 4, y, width, u, chroma_w, v, chroma_w, width, height) == 0;
}

}  // namespace orvane
