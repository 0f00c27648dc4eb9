#pragma once
// The webcam picture: its size, its corner, and its copy into a frame with a white border.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "orvane/screen.h"
#include "orvane/status.h"

namespace orvane {

struct Corner {
    const char* key;
    const char* label;
};
// "rb" (the default), "rt", "lb", "lt" with their Korean names, in this order.
const std::vector<Corner>& CORNERS();

inline constexpr int MARGIN = 16;
inline constexpr int BORDER = 2;

// The picture's rectangle at (0, 0) for a capture rectangle: 4:3, `width_pct` of its width.
Rect pip_rect(const Rect& out, int width_pct);
// Top-left of the picture inside `out` for a corner key.
Point place(const Rect& out, const Rect& pip, const std::string& corner);
// What `overlay` paints for a corner key, picture and border, cut to `out`; empty when nothing fits.
Rect pip_area(const Rect& out, const Rect& pip, const std::string& corner);
// Copies `small` (a frame of `pip`'s size) into `frame` (of `out`'s size) in place, with the border.
// Nothing changes when no part of the picture fits. Fails when a size does not match.
Status overlay(std::span<std::uint8_t> frame, const Rect& out, std::span<const std::uint8_t> small, const Rect& pip,
               const std::string& corner = "rb");

}  // namespace orvane
