/*
 * Sizes the webcam picture, places it in a corner of the output frame and paints it there.
 * pip_rect gives the size, place the position, and shown_part cuts the result to the frame.
 * pip_area and overlay both build on shown_part, so the reported area and the painted pixels
 * agree. The functions keep no state besides the constant corner table, and coordinates count from
 * the frame's own top-left, not from the desktop.
 */
#include "orvane/pip.h"

#include <algorithm>
#include <cstring>

namespace orvane {

const std::vector<Corner>& CORNERS()
{
    static const std::vector<Corner> table = {
        {"rb", "오른쪽 아래"}, {"rt", "오른쪽 위"}, {"lb", "왼쪽 아래"}, {"lt", "왼쪽 위"}};
    return table;
}

Rect pip_rect(const Rect& out, int width_pct)
{
    // Limited to 5 to 50 percent and at least 32 pixels wide. A 1920 wide capture at 20 percent
    // gives 384 x 288.
    const int pct = std::clamp(width_pct, 5, 50);
    const int w = std::max(32, out.width * pct / 100);
    return Rect{0, 0, w, w * 3 / 4}.even();
}

Point place(const Rect& out, const Rect& pip, const std::string& corner)
{
    // The first letter picks the side and the last the height, so an empty or unknown key falls to
    // the bottom right. For "rb", a 384 x 288 picture in 1920 x 1080 lands at (1520, 776).
    const bool left = !corner.empty() && corner.front() == 'l';
    const bool top = !corner.empty() && corner.back() == 't';
    int x = left ? MARGIN : out.width - pip.width - MARGIN;
    int y = top ? MARGIN : out.height - pip.height - MARGIN;
    return Point{std::max(0, x), std::max(0, y)};
}

namespace {

// The picture's own pixels within `out`, at its place.
Rect shown_part(const Rect& out, const Rect& pip, const std::string& corner)
{
    const Point at = place(out, pip, corner);
    // Width or height can come out zero or negative when the frame is smaller than the margin;
    // callers must test for that.
    return Rect{at.x, at.y, std::min(pip.width, out.width - at.x), std::min(pip.height, out.height - at.y)};
}

}  // namespace

Rect pip_area(const Rect& out, const Rect& pip, const std::string& corner)
{
    const Rect p = shown_part(out, pip, corner);
    if (p.width <= 0 || p.height <= 0)
        return {};
    // The border is cut at the frame's edges too. A 384 x 288 picture at (1520, 776) gives an area
    // of 388 x 292 at (1518, 774).
    const int left = std::max(0, p.left - BORDER), top = std::max(0, p.top - BORDER);
    return Rect{left, top, std::min(out.width, p.left + p.width + BORDER) - left,
                std::min(out.height, p.top + p.height + BORDER) - top};
}

Status overlay(std::span<std::uint8_t> frame, const Rect& out, std::span<const std::uint8_t> small, const Rect& pip,
               const std::string& corner)
{
    // The copies below do no bounds checks of their own and rely on both sizes matching exactly.
    if (frame.size() != out.frame_bytes() || small.size() != pip.frame_bytes())
        return Status::fail("프레임 크기가 영역과 맞지 않다");
    const Rect area = pip_area(out, pip, corner);
    if (area.width <= 0)
        return {};
    const Rect p = shown_part(out, pip, corner);
    const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
    const std::size_t small_stride = static_cast<std::size_t>(pip.width) * 4;
    // The two buffers have different strides. Where the picture is cut, its right columns and
    // bottom rows are dropped.
    for (int y = 0; y < p.height; ++y)
        std::memcpy(frame.data() + (p.top + y) * stride + static_cast<std::size_t>(p.left) * 4,
                    small.data() + y * small_stride, static_cast<std::size_t>(p.width) * 4);
    // The rest of the area is the white border; alpha stays.
    for (int y = area.top; y < area.top + area.height; ++y) {
        const bool beside = y >= p.top && y < p.top + p.height;
        for (int x = area.left; x < area.left + area.width; ++x) {
            // Jumps to the picture's last column, and the loop's ++x then lands on the right
            // border, so the copied pixels are not painted over.
            if (beside && x == p.left) {
                x = p.left + p.width - 1;
                continue;
            }
            std::uint8_t* px = frame.data() + y * stride + static_cast<std::size_t>(x) * 4;
            px[0] = px[1] = px[2] = 255;
        }
    }
    return {};
}

}  // namespace orvane
