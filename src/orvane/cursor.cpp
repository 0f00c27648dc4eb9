/*
 * Paints the pointer into four-byte pixels in place. build_masks() scales an arrow polygon and
 * fills it into a body mask with a one-pixel outline around it; cursor_masks() keeps one result
 * per scale. draw() clips to the frame, blends the click ring first and lays the arrow over it.
 * pointer_rows() foretells the rows that draw() can touch, so the two must change together.
 */
#include "orvane/cursor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace orvane {

namespace {

// Corners in drawing order, closed from last to first; the hotspot is (0, 0).
constexpr Point kArrow[] = {{0, 0}, {0, 16}, {4, 12}, {7, 19}, {10, 18}, {7, 11}, {12, 11}};
constexpr std::uint8_t kRingColour[3] = {40, 200, 255};  // B, G, R

std::unique_ptr<CursorMasks> build_masks(double scale)
{
    std::vector<Point> pts;
    int max_x = 0, max_y = 0;
    for (const Point& p : kArrow) {
        // The cast drops the fraction: at scale 1.5 the corner (7, 19) becomes (10, 28).
        Point q{static_cast<int>(p.x * scale), static_cast<int>(p.y * scale)};
        max_x = std::max(max_x, q.x);
        max_y = std::max(max_y, q.y);
        pts.push_back({q.x + 1, q.y + 1});  // the body sits one pixel right of and below the hotspot
    }
    auto m = std::make_unique<CursorMasks>();
    // One pixel for the shift, one for the outline beyond the body, and one to turn the largest
    // index into a count. Scale 1 gives 22 rows and 15 columns.
    m->rows = max_y + 3;
    m->cols = max_x + 3;
    m->body.assign(static_cast<std::size_t>(m->rows) * m->cols, 0);
    m->outline.assign(m->body.size(), 0);

    // Scanline fill: half-open vertical spans, crossings paired in order.
    const std::size_t n = pts.size();
    for (int y = 0; y < m->rows; ++y) {
        std::vector<double> xs;
        for (std::size_t i = 0; i < n; ++i) {
            const Point& a = pts[i];
            const Point& b = pts[(i + 1) % n];
            // The half-open test counts a corner shared by two edges once as the side passes
            // through it, and skips level edges, which would divide by zero below.
            if ((a.y <= y && y < b.y) || (b.y <= y && y < a.y))
                xs.push_back(a.x + static_cast<double>(y - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(xs.begin(), xs.end());
        // At scale 1, row 6 is crossed at x = 1 and about 6.45, so pixels 1 to 6 are filled.
        for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
            int from = std::max(0, static_cast<int>(xs[i]));
            int to = std::min(m->cols - 1, static_cast<int>(xs[i + 1]));
            for (int x = from; x <= to; ++x)
                m->body[static_cast<std::size_t>(y) * m->cols + x] = 1;
        }
    }
    auto body_at = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < m->cols && y < m->rows && m->body[static_cast<std::size_t>(y) * m->cols + x];
    };
    // An empty pixel becomes outline when a direct neighbour is body; diagonal neighbours do not
    // count.
    for (int y = 0; y < m->rows; ++y)
        for (int x = 0; x < m->cols; ++x)
            if (!body_at(x, y) && (body_at(x - 1, y) || body_at(x + 1, y) || body_at(x, y - 1) || body_at(x, y + 1)))
                m->outline[static_cast<std::size_t>(y) * m->cols + x] = 1;
    return m;
}

}  // namespace

const CursorMasks& cursor_masks(double scale)
{
    static std::mutex mutex;
    static std::map<double, std::unique_ptr<CursorMasks>> cache;
    // Held while building too, so two threads asking for a new scale build it once. Entries are
    // never removed, so the returned reference outlives the lock.
    std::lock_guard lock(mutex);
    auto& slot = cache[scale];
    if (!slot)
        slot = build_masks(scale);
    return *slot;
}

const std::vector<float>& ring_alpha()
{
    static const std::vector<float> alpha = [] {
        const int size = 2 * _RING_R + 1;
        std::vector<float> a(static_cast<std::size_t>(size) * size);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                double d = std::hypot(x - _RING_R, y - _RING_R);
                // Strongest at 15.5 pixels from the centre, fading to nothing at 13 and 18, the
                // latter being _RING_R. At 14.25 v is 0.5, so the alpha is 0.425.
                double v = std::clamp(1.0 - std::fabs(d - 15.5) / 2.5, 0.0, 1.0);
                a[static_cast<std::size_t>(y) * size + x] = static_cast<float>(0.85 * v);
            }
        return a;
    }();
    return alpha;
}

std::pair<int, int> pointer_rows(const Rect& rect, std::optional<Point> pos, double scale)
{
    if (!pos)
        return {0, 0};
    const int x = pos->x - rect.left, y = pos->y - rect.top;
    if (x < 0 || y < 0 || x >= rect.width || y >= rect.height)
        return {0, 0};
    // The click is not known here, so the ring's rows are always included. At scale 1 the arrow's
    // 22 rows exceed the ring's 19: a pointer at y = 100 gives rows 82 to 122, end excluded.
    const int below = std::max(cursor_masks(scale).rows, _RING_R + 1);
    return {std::max(0, y - _RING_R), std::min(rect.height, y + below)};
}

Status draw(std::span<std::uint8_t> frame, const Rect& rect, std::optional<Point> pos, double scale, bool is_clicked)
{
    // Everything below indexes by the rectangle, so a buffer of another size must be turned away
    // first.
    if (frame.size() != rect.frame_bytes())
        return Status::fail("프레임 크기가 영역과 맞지 않다");
    if (!pos)
        return {};
    const int x = pos->x - rect.left, y = pos->y - rect.top;
    if (x < 0 || y < 0 || x >= rect.width || y >= rect.height)
        return {};
    const CursorMasks& m = cursor_masks(scale);
    const std::size_t stride = static_cast<std::size_t>(rect.width) * 4;

    if (is_clicked) {
        const std::vector<float>& alpha = ring_alpha();
        const int size = 2 * _RING_R + 1;
        // Clipped to the frame, while the alpha is still indexed from the ring's own corner: with
        // x = 5 the ring would begin at -13, so frame column 0 reads alpha column 13.
        const int x0 = std::max(0, x - _RING_R), y0 = std::max(0, y - _RING_R);
        const int x1 = std::min(rect.width, x - _RING_R + size), y1 = std::min(rect.height, y - _RING_R + size);
        for (int fy = y0; fy < y1; ++fy) {
            std::uint8_t* row = frame.data() + fy * stride;
            const float* a_row = &alpha[static_cast<std::size_t>(fy - (y - _RING_R)) * size];
            for (int fx = x0; fx < x1; ++fx) {
                const float a = a_row[fx - (x - _RING_R)];
                if (a <= 0.0f)
                    continue;
                std::uint8_t* px = row + 4 * fx;
                // Only the three colour bytes are blended; the fourth keeps its value.
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<std::uint8_t>(px[c] * (1.0f - a) + kRingColour[c] * a);
            }
        }
    }

    // The hotspot lies inside the frame, so the arrow can only run over the right and bottom
    // edges.
    const int rows = std::min(m.rows, rect.height - y), cols = std::min(m.cols, rect.width - x);
    for (int my = 0; my < rows; ++my) {
        std::uint8_t* row = frame.data() + (y + my) * stride + static_cast<std::size_t>(x) * 4;
        const std::size_t mrow = static_cast<std::size_t>(my) * m.cols;
        for (int mx = 0; mx < cols; ++mx) {
            std::uint8_t* px = row + 4 * mx;
            if (m.body[mrow + mx])
                px[0] = px[1] = px[2] = 0;
            else if (m.outline[mrow + mx])
                px[0] = px[1] = px[2] = 255;
        }
    }
    return {};
}

}  // namespace orvane
