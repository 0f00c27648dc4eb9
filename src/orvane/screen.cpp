#include "orvane/screen.h"

#include <algorithm>
#include <cstring>

namespace orvane {

namespace {

int floor_div2(int v)
{
    return v >= 0 ? v / 2 : -((-v + 1) / 2);
}

}  // namespace

Rect Rect::even() const
{
    auto ev = [](int v) { return std::max(2, v - (v % 2 + 2) % 2); };
    return Rect{left, top, ev(width), ev(height)};
}

FakeSource::FakeSource(Rect rect) : rect_(rect.even()) {}

Status FakeSource::grab(std::uint8_t* dst)
{
    ++n_;
    const int w = rect_.width, h = rect_.height;
    const auto v = static_cast<std::uint8_t>((7 * n_) % 200 + 30);
    const std::uint8_t pixel[4] = {v, static_cast<std::uint8_t>(255 - v), 120, 255};
    // Fill the first row, then copy it down: far cheaper than pixel by pixel.
    std::uint8_t* row0 = dst;
    for (int x = 0; x < w; ++x)
        std::memcpy(row0 + 4 * x, pixel, 4);
    const std::size_t stride = static_cast<std::size_t>(w) * 4;
    for (int y = 1; y < h; ++y)
        std::memcpy(dst + y * stride, row0, stride);
    const int sx = static_cast<int>((5 * n_) % std::max(w - 40, 1));
    const int x_end = std::min(sx + 40, w);
    for (int y = 10; y < std::min(50, h); ++y) {
        std::uint8_t* p = dst + y * stride;
        for (int x = sx; x < x_end; ++x) {
            p[4 * x] = 255;
            p[4 * x + 1] = 255;
            p[4 * x + 2] = 255;
        }
    }
    return {};
}

int monitor_of(const Rect& rect, const MonitorList& monitors)
{
    const int cx = rect.left + floor_div2(rect.width);
    const int cy = rect.top + floor_div2(rect.height);
    for (std::size_t i = 1; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        if (cx >= m.left && cx < m.left + m.width && cy >= m.top && cy < m.top + m.height)
            return static_cast<int>(i);
    }
    return 1;
}

}  // namespace orvane
