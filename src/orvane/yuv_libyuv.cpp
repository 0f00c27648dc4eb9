/*
 * Converts BGRA rows to planar yuv420p through libyuv; the whole picture is simply the row range
 * from 0 to height.
 */
#include "orvane/yuv.h"

#include <libyuv/convert.h>

namespace orvane {

bool have_yuv420p()
{
    return true;
}

bool bgra_to_yuv420p(const std::uint8_t* bgra, int width, int height, std::uint8_t* out)
{
    return bgra_rows_to_yuv420p(bgra, width, height, 0, height, out);
}

bool bgra_rows_to_yuv420p(const std::uint8_t* bgra, int width, int height, int first, int end, std::uint8_t* out)
{
    // One chroma row serves two luma rows, so an odd bound would split a pair.
    if (first < 0 || end > height || first % 2 || end % 2 || first > end)
        return false;
    if (first == end)
        return true;
    // libyuv names formats by their 32-bit word: B, G, R, A in memory is its "ARGB".
    const int chroma_w = width / 2, chroma_h = height / 2;
    const std::size_t luma = static_cast<std::size_t>(width) * height, chroma = static_cast<std::size_t>(chroma_w) * chroma_h;
    // For a 4 × 4 picture with first = 2, this is 2: Y starts at byte 8, U at 16 + 2 = 18 and V at
    // 16 + 4 + 2 = 22.
    const std::size_t chroma_at = static_cast<std::size_t>(first / 2) * chroma_w;
    std::uint8_t* y = out + static_cast<std::size_t>(first) * width;
    std::uint8_t* u = out + luma + chroma_at;
    std::uint8_t* v = out + luma + chroma + chroma_at;
    return libyuv::ARGBToI420(bgra + static_cast<std::size_t>(first) * width * 4, width * 4, y, width, u, chroma_w, v,
                              chroma_w, width, end - first) == 0;
}

}  // namespace orvane
