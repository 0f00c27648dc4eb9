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
    const int pct = std::clamp(width_pct, 5, 50);
    const int w = std::max(32, out.width * pct / 100);
    return Rect{0, 0, w, w * 3 / 4}.even();
}

Point place(const Rect& out, const Rect& pip, const std::string& corner)
{
    const bool left = !corner.empty() && corner.front() == 'l';
    const bool top = !corner.empty() && corner.back() == 't';
    int x = left ? MARGIN : out.width - pip.width - MARGIN;
    int y = top ? MARGIN : out.height - pip.height - MARGIN;
    return Point{std::max(0, x), std::max(0, y)};
}

Status overlay(std::span<std::uint8_t> frame, const Rect& out, std::span<const std::uint8_t> small, const Rect& pip,
               const std::string& corner)
{
    if (frame.size() != out.frame_bytes() || small.size() != pip.frame_bytes())
        return Status::fail("프레임 크기가 영역과 맞지 않다");
    const Point at = place(out, pip, corner);
    const int h = std::min(pip.height, out.height - at.y), w = std::min(pip.width, out.width - at.x);
    if (h <= 0 || w <= 0)
        return {};
    const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
    const std::size_t small_stride = static_cast<std::size_t>(pip.width) * 4;
    for (int y = 0; y < h; ++y)
        std::memcpy(frame.data() + (at.y + y) * stride + static_cast<std::size_t>(at.x) * 4,
                    small.data() + y * small_stride, static_cast<std::size_t>(w) * 4);
    // Four white bands around the block, cut at the frame's edges; alpha stays.
    auto band = [&](int x0, int x1, int y0, int y1) {
        x0 = std::max(0, x0);
        y0 = std::max(0, y0);
        x1 = std::min(out.width - 1, x1);
        y1 = std::min(out.height - 1, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                std::uint8_t* px = frame.data() + y * stride + static_cast<std::size_t>(x) * 4;
                px[0] = px[1] = px[2] = 255;
            }
    };
    const int x = at.x, y = at.y;
    band(x - BORDER, x + w + 1, y - BORDER, y - 1);
    band(x - BORDER, x + w + 1, y + h, y + h + 1);
    band(x - BORDER, x - 1, y - BORDER, y + h + 1);
    band(x + w, x + w + 1, y - BORDER, y + h + 1);
    return {};
}

}  // namespace orvane
