#pragma once
// The mouse pointer: where it is, whether the left button is down, and a uniform arrow
// (black body, white outline) with an optional amber click ring painted into frames.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orvane/screen.h"
#include "orvane/status.h"

namespace orvane {

// The pointer's hotspot in physical screen pixels; none where it cannot be read. Any thread.
std::optional<Point> position();
// The left button is held; false where it cannot be read. Any thread.
bool clicked();

struct CursorMasks {
    int rows = 0;
    int cols = 0;
    std::vector<std::uint8_t> body;     // rows × cols, 1 where the arrow is black
    std::vector<std::uint8_t> outline;  // rows × cols, 1 where it is white
};

inline constexpr double _SCALE = 1.0;
inline constexpr int _RING_R = 18;

// Masks for a scale, built once per scale and then shared (safe from several threads).
const CursorMasks& cursor_masks(double scale);
// The 37 × 37 alpha of the click ring, built once.
const std::vector<float>& ring_alpha();

// The rows [first, end) of a frame of `rect` that draw() may paint for the pointer at `pos`
// (arrow and ring); an empty span when it paints none.
std::pair<int, int> pointer_rows(const Rect& rect, std::optional<Point> pos, double scale = _SCALE);

// Paints the arrow (and the ring when `clicked`) into a frame of the even rectangle `rect`, in place.
// Nothing is painted for an absent pointer or one outside the rectangle. Fails when the frame's size
// does not match the rectangle.
Status draw(std::span<std::uint8_t> frame, const Rect& rect, std::optional<Point> pos, double scale = _SCALE,
            bool clicked = false);

}  // namespace orvane
