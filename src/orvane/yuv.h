#pragma once
// Frames handed to the encoder as yuv420p: 1.5 bytes a pixel cross the pipe instead of 4, and
// ffmpeg no longer converts. Built with libyuv where the build has it; elsewhere frames go as
// BGRA and ffmpeg converts them.

#include <cstddef>
#include <cstdint>

namespace orvane {

// Whether this build converts frames itself.
bool have_yuv420p();
// Bytes of a width × height yuv420p picture (both even): the Y plane, then U, then V.
inline std::size_t yuv420p_bytes(int width, int height)
{
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3 / 2;
}
// BGRA rows without gaps to planar yuv420p with BT.601 limited range, as ffmpeg's own scaler
// makes it. False when the build cannot convert.
bool bgra_to_yuv420p(const std::uint8_t* bgra, int width, int height, std::uint8_t* out);
// Only rows first ≤ y < end (both even) of such a picture, the rest of `out` untouched; the
// rows come out as the whole conversion makes them.
bool bgra_rows_to_yuv420p(const std::uint8_t* bgra, int width, int height, int first, int end, std::uint8_t* out);

}  // namespace orvane
