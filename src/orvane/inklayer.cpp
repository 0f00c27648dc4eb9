/*
 * Draws ink strokes with Qt's painter and blends them into recorded frames in place. The layer
 * keeps two images: a base with the strokes that no longer change, and the picture, which is the
 * base with the remaining strokes painted over it. A render compares the new snapshot with the
 * last one, repaints only the rectangle that differs, then measures which columns of each row hold
 * ink. Blending visits only those columns. A frame goes through update and then blend, either
 * inside composite or as prepare followed by blend. blend never repaints, so it shows whatever the
 * last update left.
 */
#include "orvane/inklayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include "orvane/clock.h"

namespace orvane {

// Lengths count in pen widths, so a pattern grows with its pen: "dashdot" at 2 pixels wide gives
// an 8 pixel dash, a 3 pixel gap, a 2 pixel dot and a 3 pixel gap.
QVector<qreal> _dash(const std::string& style)
{
    if (style == "dot")
        return {1.0, 1.5};
    if (style == "dashdot")
        return {4, 1.5, 1, 1.5};
    if (style == "dashdotdot")
        return {4, 1.5, 1, 1.5, 1, 1.5};
    return {};
}

namespace {

// How visible a stroke still is: lasers die out after they end, others only when fading is on.
double opacity(const Stroke& s, double now, int fade)
{
    if (!s.end)
        return 1.0;
    // With a fade of 5, a stroke that ended 6 seconds ago is 1 second into its tail and shows 1 -
    // 1 / FADE_TAIL. Lasers ignore the fade setting and start to die at once. A `now` before the
    // end can give more than 1, which paint_one clamps.
    const double age = now - *s.end;
    if (s.tool == "laser")
        return std::max(0.0, 1.0 - age / LASER_LIFE);
    if (fade > 0 && age > fade)
        return std::max(0.0, 1.0 - (age - fade) / FADE_TAIL);
    return 1.0;
}

QFont text_font(const Stroke& s, double scale);

QPen stroke_pen(const Stroke& s, const QColor& color, double scale)
{
    const bool flat = s.is_hi() || s.style == "dashdot" || s.style == "dashdotdot";
    // The floor of half a pixel keeps thin strokes visible at small scales, and keeps the width
    // off 0, which Qt would draw as a one pixel line at every scale.
    QPen pen(color, std::max(0.5, s.width() * scale), Qt::SolidLine, flat ? Qt::FlatCap : Qt::RoundCap, Qt::RoundJoin);
    if ((s.tool == "rule" || s.tool == "rulepart") && s.style != "hi" && s.style != "solid") {
        if (const QVector<qreal> dash = _dash(s.style); !dash.isEmpty()) {
            pen.setDashPattern(dash);
            // A round cap adds half a pen width at both ends of a dash: a dot of length 1 covers 2
            // and leaves 0.5 of its 1.5 gap. Flat caps keep the longer patterns at their listed
            // lengths.
            pen.setCapStyle(s.style == "dot" ? Qt::RoundCap : Qt::FlatCap);
        }
    }
    return pen;
}

// A shape or a ruled line's piece: filled inside when closed, with its arrow head.
void paint_shape(QPainter& p, const Stroke& s, const std::vector<QPointF>& pts, const QColor& color, double scale)
{
    if (s.fill && s.closed) {
        QColor inside = color;
        // A quarter of the outline's opacity. The colour already carries laser and fade opacity,
        // so the inside dies out together with the outline.
        inside.setAlphaF(0.25f * color.alphaF());
        p.setBrush(inside);
        p.drawPolygon(pts.data(), static_cast<int>(pts.size()));
        p.setBrush(Qt::NoBrush);
    }
    p.drawPolyline(pts.data(), static_cast<int>(pts.size()));
    if (!s.arrow)
        return;
    const QPointF tip = pts.back();
    // Needs two points. paint_one draws a stroke of one point as a dot and never gets here with
    // it.
    const QPointF from = pts[pts.size() - 2];
    const double phi = std::atan2(tip.y() - from.y(), tip.x() - from.x());
    // At w = 3 the sides are 16 capture pixels long, each 0.5 radians off the line's direction.
    // paint_bounds pads by this same length, so the two must change together or old arrow heads
    // stay behind in the picture.
    const double len = (10 + 2 * s.w) * scale;
    const QPointF head[3] = {
        tip,
        tip - len * QPointF(std::cos(phi - 0.5), std::sin(phi - 0.5)),
        tip - len * QPointF(std::cos(phi + 0.5), std::sin(phi + 0.5)),
    };
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(head, 3);
}

// A free line: pressure-drawn segments for a fountain pen or brush, else a smooth path through
// the midpoints, with each inner point as the control point.
void paint_line(QPainter& p, const Stroke& s, const std::vector<QPointF>& pts, QPen pen, double scale)
{
    if (s.tool == "pen" && (s.kind == "fount" || s.kind == "brush") && s.pressure) {
        // Each segment takes the width of the pressure at its far end. `pts` is the scaled copy of
        // `s.pts`, so one index serves both.
        for (std::size_t i = 1; i < pts.size(); ++i) {
            pen.setWidthF(std::max(0.5, s.width(s.pts[i].pressure) * scale));
            p.setPen(pen);
            p.drawLine(pts[i - 1], pts[i]);
        }
        return;
    }
    // For points A, B and C the curve leaves A, bends towards B, ends midway between B and C, and
    // a straight piece reaches C. Two points give just the straight piece.
    QPainterPath path(pts.front());
    for (std::size_t i = 1; i + 1 < pts.size(); ++i)
        path.quadTo(pts[i], (pts[i] + pts[i + 1]) / 2);
    path.lineTo(pts.back());
    p.drawPath(path);
}

void paint_one(QPainter& p, const Stroke& s, double now, int fade, double scale)
{
    const double a = opacity(s, now, fade);
    if (a <= 0)
        return;
    QColor color(QString::fromStdString(s.color));
    // Laser or fade opacity multiplies the stroke's own alpha, so a highlighter of 0.4 that is
    // half faded paints at 0.2.
    color.setAlphaF(static_cast<float>(std::clamp(a * s.alpha, 0.0, 1.0)));
    std::vector<QPointF> pts;
    pts.reserve(s.pts.size());
    for (const InkPoint& pt : s.pts)
        pts.push_back(QPointF(pt.x * scale, pt.y * scale));

    if (s.tool == "text") {
        p.setFont(text_font(s, scale));
        p.setPen(QPen(color));
        p.setBrush(Qt::NoBrush);
        // Qt takes this point as the left end of the text's baseline, not as its top corner.
        p.drawText(pts.front(), QString::fromStdString(s.text));
        return;
    }
    const QPen pen = stroke_pen(s, color, scale);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (s.tool == "rule") {
        // A ruled line uses just its first and last point. It is tested before the one-point case,
        // so it never becomes a dot.
        p.drawLine(pts.front(), pts.back());
    } else if (pts.size() == 1) {
        // A tap leaves one point, from which a line would draw nothing: it becomes a dot as wide
        // as the stroke at that pressure.
        const double r = s.width(s.pts.front().pressure) * scale / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(pts.front(), r, r);
    } else if (s.tool == "shape" || s.tool == "rulepart") {
        paint_shape(p, s, pts, color, scale);
    } else {
        paint_line(p, s, pts, pen, scale);
    }
}

// out = src + ⌊dst × (255 − a) / 255⌋ for B, G and R; the frame keeps its own alpha byte.
// Exact for every input: ⌊x / 255⌋ = (x + 1 + (x >> 8)) >> 8 for 0 ≤ x ≤ 255 × 255.
void blend_tail(const std::uint8_t* src, std::uint8_t* dst, int from, int pixels)
{
    for (int x = from; x < pixels; ++x) {
        const std::uint8_t* s = src + x * 4;
        std::uint8_t* d = dst + x * 4;
        const unsigned keep = 255u - s[3];
        if (keep == 255)
            continue;
        // Ink of 100 with alpha 128 over a frame value of 200: keep is 127, 200 × 127 / 255 gives
        // 99, and the sum is 199. The sum cannot pass 255, because premultiplied ink is at most
        // its alpha and the frame's share at most 255 minus alpha.
        d[0] = static_cast<std::uint8_t>(s[0] + d[0] * keep / 255);
        d[1] = static_cast<std::uint8_t>(s[1] + d[1] * keep / 255);
        d[2] = static_cast<std::uint8_t>(s[2] + d[2] * keep / 255);
    }
}

#if defined(__SSE2__)
// Gives the same bytes as blend_tail, four pixels a step. Loads and stores are unaligned because a
// span may start at any column.
void blend_span_sse2(const std::uint8_t* src, std::uint8_t* dst, int pixels)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i all = _mm_set1_epi16(255);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i alpha_bytes = _mm_set1_epi32(static_cast<int>(0xff000000u));
    auto half = [&](__m128i s, __m128i d) {
        // Copies each pixel's alpha, the fourth of its 16-bit lanes, over all four lanes, so that
        // every channel is scaled by its own pixel's alpha.
        const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xff), 0xff);
        const __m128i prod = _mm_mullo_epi16(d, _mm_sub_epi16(all, a));
        // Sixteen bits are enough: the largest product is 65025, and 65025 + 1 + 254 = 65280,
        // which shifts down to 255. The shifts must be the logical ones, since products above
        // 32767 would count as negative in an arithmetic shift.
        const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(prod, one), _mm_srli_epi16(prod, 8)), 8);
        return _mm_add_epi16(s, q);
    };
    int x = 0;
    for (; x + 4 <= pixels; x += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
        // Four pixels without ink leave the frame as it is.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alpha_bytes), zero)) == 0xffff)
            continue;
        __m128i* at = reinterpret_cast<__m128i*>(dst + x * 4);
        const __m128i d = _mm_loadu_si128(at);
        const __m128i lo = half(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        const __m128i out = _mm_packus_epi16(lo, hi);
        // The computed alpha lane is thrown away and the frame's own alpha byte put back, as
        // blend_tail leaves it untouched.
        _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(alpha_bytes, out), _mm_and_si128(alpha_bytes, d)));
    }
    // The last one to three pixels, or the whole of a span shorter than four.
    blend_tail(src, dst, x, pixels);
}

// The same eight pixels at a time, in the VEX encoding. Besides being wider it matters where
// other code (Qt's painting among it) leaves the upper halves of the vector registers in use:
// the older SSE encoding then runs several times slower on some processors.
// Sixteen-bit lanes of ink and frame: src + ⌊dst × (255 − a) / 255⌋.
__attribute__((target("avx2"), always_inline)) inline __m256i blend_half_avx2(__m256i s, __m256i d)
{
    // The shuffles work within each 128-bit half, which is enough here: after unpacking, each half
    // holds two whole pixels with their alpha.
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xff), 0xff);
    const __m256i prod = _mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), a));
    const __m256i q = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(prod, _mm256_set1_epi16(1)), _mm256_srli_epi16(prod, 8)), 8);
    return _mm256_add_epi16(s, q);
}

// Compiled for AVX2 whatever the build's own target is, so it may run only after the processor
// check in blend_paths.
__attribute__((target("avx2"))) void blend_span_avx2(const std::uint8_t* src, std::uint8_t* dst, int pixels)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha_bytes = _mm256_set1_epi32(static_cast<int>(0xff000000u));
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x * 4));
        // True when all eight alpha bytes are zero.
        if (_mm256_testz_si256(s, alpha_bytes))
            continue;
        __m256i* at = reinterpret_cast<__m256i*>(dst + x * 4);
        const __m256i d = _mm256_loadu_si256(at);
        // Unpacking and packing both stay within each 128-bit lane: the order comes back.
        const __m256i lo = blend_half_avx2(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero));
        const __m256i hi = blend_half_avx2(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero));
        const __m256i out = _mm256_packus_epi16(lo, hi);
        // Takes the frame's byte wherever the mask's top bit is set, which is at the alpha bytes.
        _mm256_storeu_si256(at, _mm256_blendv_epi8(out, d, alpha_bytes));
    }
    blend_tail(src, dst, x, pixels);
}
#endif

// Highlighters marked "behind" lie under everything else, each group in its drawing order.
std::vector<const Stroke*> paint_order(const std::vector<Stroke>& strokes)
{
    // Pointers into the caller's vector: they hold only while that vector lives and is not
    // changed.
    std::vector<const Stroke*> order;
    order.reserve(strokes.size());
    for (const Stroke& s : strokes)
        order.push_back(&s);
    std::stable_sort(order.begin(), order.end(), [](const Stroke* a, const Stroke* b) {
        // The comparison puts true before false, and the stable sort keeps the drawing order
        // within both groups.
        return (a->is_hi() && a->behind) > (b->is_hi() && b->behind);
    });
    return order;
}

QFont text_font(const Stroke& s, double scale)
{
    QFont font = QGuiApplication::font();
    font.setBold(true);
    // The size in pixels is 14 + 3w, and 0.75 turns pixels into points at 96 dots per inch: w = 2
    // gives 20 pixels, or 15 points.
    font.setPointSizeF(std::max(6.0, (14 + 3 * s.w) * scale * 0.75));
    return font;
}

// Every pixel that painting the stroke at scale 1 can touch, antialiasing included.
QRect paint_bounds(const Stroke& s, const QPaintDevice* device)
{
    if (s.pts.empty())
        return {};
    double x1 = s.pts[0].x, y1 = s.pts[0].y, x2 = x1, y2 = y1;
    // The widest point decides the margin, since pressure can make a stroke wider in places than
    // its plain width. _moved clears and repaints only these bounds, so a box too small would
    // leave traces of old ink.
    double pad = s.width() / 2;
    for (const InkPoint& p : s.pts) {
        x1 = std::min(x1, p.x);
        y1 = std::min(y1, p.y);
        x2 = std::max(x2, p.x);
        y2 = std::max(y2, p.y);
        pad = std::max(pad, s.width(p.pressure) / 2);
    }
    if (s.arrow)
        pad += 10 + 2 * s.w;
    QRectF r(QPointF(x1, y1), QPointF(x2, y2));
    r.adjust(-pad, -pad, pad, pad);
    if (s.tool == "text") {
        // The font's own box, and room for glyphs wider than it says.
        const QString text = QString::fromStdString(s.text);
        const double size = 14 + 3 * s.w;
        r |= QFontMetricsF(text_font(s, 1.0), const_cast<QPaintDevice*>(device)).boundingRect(text).translated(x1, y1);
        // For three characters at w = 2 the size is 20: the box is 120 pixels wide from 20 left of
        // the start, and reaches from 30 above the baseline to 20 below it.
        r |= QRectF(x1 - size, y1 - 1.5 * size, (text.size() + 2) * size * 1.2, 2.5 * size);
    }
    return r.toAlignedRect().adjusted(-2, -2, 2, 2);
}

}  // namespace

const std::vector<std::pair<const char*, BlendSpan>>& blend_paths()
{
    // Built once, at the first call. The plain path is added on every processor, so the list is
    // never empty and its front can be taken unchecked.
    static const std::vector<std::pair<const char*, BlendSpan>> paths = [] {
        std::vector<std::pair<const char*, BlendSpan>> p;
#if defined(__SSE2__)
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2"))
            p.emplace_back("avx2", blend_span_avx2);
        p.emplace_back("sse2", blend_span_sse2);
#endif
        p.emplace_back("plain", [](const std::uint8_t* src, std::uint8_t* dst, int pixels) { blend_tail(src, dst, 0, pixels); });
        return p;
    }();
    return paths;
}

void paint_strokes(QPainter& painter, const std::vector<Stroke>& strokes, double now, int fade, double scale)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const Stroke* s : paint_order(strokes))
        if (!s->pts.empty())
            paint_one(painter, *s, now, fade, scale);
}

// ---- InkLayer

InkLayer::InkLayer(std::shared_ptr<InkState> state, const Rect& rect)
    : state_(std::move(state)),
      width_(rect.even().width),
      height_(rect.even().height),
      base_until_(std::numeric_limits<double>::infinity())
{
}

QRect InkLayer::_settle(const std::vector<const Stroke*>& order, std::size_t first, std::size_t last)
{
    // Returning here also means that no base image is allocated before a first stroke has settled.
    if (first >= last)
        return {};
    if (base_.isNull()) {
        base_ = QImage(width_, height_, QImage::Format_ARGB32_Premultiplied);
        base_.fill(Qt::transparent);
        // 96 dots per inch: a text's point size is then the pixel size it was meant to have.
        base_.setDotsPerMeterX(3780);
        base_.setDotsPerMeterY(3780);
    }
    // The picture may still share these pixels after a full restore. Qt gives the base its own
    // copy before painting, so the picture keeps its old content until _restore.
    QPainter painter(&base_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QRect area;
    for (std::size_t i = first; i < last; ++i) {
        const Stroke& s = *order[i];
        paint_one(painter, s, last_render_, state_->fade, 1.0);
        area |= paint_bounds(s, &base_);
        base_strokes_.push_back(s);
        // The earliest fade decides for the whole base: strokes ended at 10 and 12 with a fade of
        // 5 make it valid until 15. Every stroke passed in must have an end, as settled_count
        // ensures.
        if (state_->fade > 0)
            base_until_ = std::min(base_until_, *s.end + state_->fade);
    }
    base_area_ |= area;
    return area;
}

void InkLayer::_scan(int y1, int y2)
{
    for (int y = y1; y < y2; ++y) {
        const std::uint8_t* row = picture_.constScanLine(y);
        int x1 = 0;
        while (x1 < width_ && row[x1 * 4 + 3] == 0)
            ++x1;
        if (x1 == width_) {
            spans_[static_cast<std::size_t>(y)] = {0, 0};
            continue;
        }
        // Ink in columns 5 and 9 gives {5, 10}; the gap between them stays in the span. The search
        // from the right needs no bound, because the pixel at x1 is known to hold ink.
        int x2 = width_;
        while (row[(x2 - 1) * 4 + 3] == 0)
            --x2;
        spans_[static_cast<std::size_t>(y)] = {x1, x2};
    }
}

namespace {

// How many strokes at the front of the paint order no longer change: ended, not a laser, not
// fading yet.
std::size_t settled_count(const std::vector<const Stroke*>& order, double now, int fade)
{
    std::size_t settled = 0;
    // Stops at the first stroke that can still change, even if later ones have ended. Those lie
    // above it, and in the base they would end up beneath it: ended, being drawn, ended counts as
    // 1.
    while (settled < order.size()) {
        const Stroke& s = *order[settled];
        if (s.pts.empty() || !s.end || s.tool == "laser" || (fade > 0 && now >= *s.end + fade))
            break;
        ++settled;
    }
    return settled;
}

}  // namespace

bool InkLayer::_base_stands(const std::vector<const Stroke*>& order, std::size_t settled, double now) const
{
    // While its strokes are the first settled ones, unchanged and not fading.
    if (now >= base_until_ || base_strokes_.size() > settled)
        return false;
    // Compared by value, so a base stroke that was moved, recoloured or removed is noticed. The
    // size check above keeps the index within `order`.
    for (std::size_t i = 0; i < base_strokes_.size(); ++i)
        if (!(base_strokes_[i] == *order[i]))
            return false;
    return true;
}

void InkLayer::_drop_base()
{
    // Painted again from nothing: let go of the pixels the picture shares, clear in place.
    picture_ = QImage();
    // Only the rows and columns that were painted are cleared. The area must already be cut to the
    // image, as _render does after settling, since this writes raw memory. An empty area runs no
    // row.
    if (!base_.isNull())
        for (int y = base_area_.top(); y <= base_area_.bottom(); ++y)
            std::memset(base_.scanLine(y) + base_area_.left() * 4, 0, static_cast<std::size_t>(base_area_.width()) * 4);
    base_strokes_.clear();
    base_area_ = {};
    base_until_ = std::numeric_limits<double>::infinity();
}

QRect InkLayer::_moved(const std::vector<Stroke>& over, double then, double now, int fade)
{
    // Where a stroke over the base came, went, changed or changes with time.
    QRect dirty;
    // Each old stroke is paired at most once, so strokes that share an id are matched one to one.
    std::vector<bool> matched(over_.size());
    for (const Stroke& s : over) {
        std::size_t k = 0;
        while (k < over_.size() && (matched[k] || over_[k].id != s.id))
            ++k;
        if (k < over_.size()) {
            matched[k] = true;
            // An unchanged stroke still counts as moved when its opacity differs between the two
            // renders, as for a dying laser.
            if (over_[k] == s && opacity(s, then, fade) == opacity(s, now, fade))
                continue;
            dirty |= paint_bounds(over_[k], &picture_);
        }
        dirty |= paint_bounds(s, &picture_);
    }
    // Left over are strokes that were removed and those that have settled into the base since the
    // last render.
    for (std::size_t k = 0; k < over_.size(); ++k)
        if (!matched[k])
            dirty |= paint_bounds(over_[k], &picture_);
    return dirty;
}

void InkLayer::_restore(const QRect& dirty)
{
    // The base where it stands, transparent where there is none.
    if (dirty == QRect(0, 0, width_, height_)) {
        if (!base_.isNull()) {
            picture_ = base_;  // shared until painted over
            return;
        }
        if (picture_.isNull()) {
            picture_ = QImage(width_, height_, QImage::Format_ARGB32_Premultiplied);
            picture_.setDotsPerMeterX(3780);
            picture_.setDotsPerMeterY(3780);
        }
        picture_.fill(Qt::transparent);
        return;
    }
    // The rectangle must lie inside the image, for whole row pieces are copied without a check. A
    // picture already exists here, because a missing one makes everything dirty.
    for (int y = dirty.top(); y <= dirty.bottom(); ++y) {
        std::uint8_t* to = picture_.scanLine(y) + dirty.left() * 4;
        const std::size_t bytes = static_cast<std::size_t>(dirty.width()) * 4;
        if (base_.isNull())
            std::memset(to, 0, bytes);
        else
            std::memcpy(to, base_.constScanLine(y) + dirty.left() * 4, bytes);
    }
}

void InkLayer::_paint_over(const QRect& dirty, double now, int fade)
{
    if (over_.empty())
        return;
    const bool whole = dirty == QRect(0, 0, width_, height_);
    QPainter painter(&picture_);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The clip keeps ink outside the rectangle from being painted a second time, which would make
    // translucent strokes denser there.
    if (!whole)
        painter.setClipRect(dirty);
    for (const Stroke& s : over_)
        if (!s.pts.empty() && (whole || paint_bounds(s, &picture_).intersects(dirty)))
            paint_one(painter, s, now, fade, 1.0);
}

void InkLayer::_find_box()
{
    // Starts inside out, so the first row with ink sets all four sides. Spans {5, 10} in row 3 and
    // {2, 6} in row 7 give columns 2 to 10 and rows 3 to 8, the ends excluded.
    Box box{width_, height_, 0, 0};
    for (int y = 0; y < height_; ++y)
        if (const auto [x1, x2] = spans_[static_cast<std::size_t>(y)]; x2 > x1)
            box = {std::min(box.x1, x1), std::min(box.y1, y), std::max(box.x2, x2), y + 1};
    box_.reset();
    if (box.x2 > box.x1)
        box_ = box;
}

void InkLayer::_render(double now)
{
    ++renders_;
    auto [version, strokes] = state_->snapshot();
    version_seen_ = version;
    const double then = last_render_;
    last_render_ = now;
    // Most recordings never get ink: no picture until the first stroke.
    if (strokes.empty() && picture_.isNull())
        return;
    const int fade = state_->fade;
    const std::vector<const Stroke*> order = paint_order(strokes);
    const std::size_t settled = settled_count(order, now, fade);

    QRect dirty;
    const QRect all(0, 0, width_, height_);
    if (picture_.isNull())
        dirty = all;
    if (!_base_stands(order, settled, now)) {
        _drop_base();
        dirty = all;
    }
    // Only strokes that settled since the last render are added, or all settled ones after a
    // dropped base, whose list is then empty. This comes before _restore, which copies from the
    // base.
    dirty |= _settle(order, base_strokes_.size(), settled);
    base_area_ &= all;

    std::vector<Stroke> over;
    over.reserve(order.size() - settled);
    for (std::size_t i = settled; i < order.size(); ++i)
        over.push_back(*order[i]);
    if (dirty != all)
        dirty |= _moved(over, then, now, fade);
    // Bounds can reach past the picture's edge, and the row copies in _restore and _scan rely on
    // staying inside it.
    dirty &= all;
    over_ = std::move(over);
    if (dirty.isEmpty())
        return;

    _restore(dirty);
    _paint_over(dirty, now, fade);
    spans_.resize(static_cast<std::size_t>(height_));
    // QRect's bottom is the last row inside, while _scan wants the row after it.
    _scan(dirty.top(), dirty.bottom() + 1);
    _find_box();
}

Status InkLayer::composite(std::span<std::uint8_t> frame)
{
    return composite(frame, mono_now());
}

void InkLayer::update(double now)
{
    if (state_->animated() && now - last_render_ > 0.1) {
        state_->expire(now);
        // No stroke has this version, so the picture is rendered again even when nothing but
        // opacity has changed.
        version_seen_ = -1;
    }
    if (version_seen_ != state_->version())
        _render(now);
}

Status InkLayer::composite(std::span<std::uint8_t> frame, double now)
{
    if (frame.size() != static_cast<std::size_t>(width_) * height_ * 4)
        return Status::fail("프레임 크기 " + std::to_string(frame.size()) + " 바이트가 필기 영역 " +
                            std::to_string(width_) + "x" + std::to_string(height_) + " 와 맞지 않는다");
    update(now);
    return blend(frame);
}

InkCompositor::Rows InkLayer::prepare(double now, int /*height*/)
{
    update(now);
    // Compares render counts rather than pictures. The told count starts at -1, so the first call
    // reports a change even without ink.
    const bool changed = renders_ != renders_told_;
    renders_told_ = renders_;
    return box_ ? Rows{box_->y1, box_->y2, changed} : Rows{0, 0, changed};
}

Status InkLayer::blend(std::span<std::uint8_t> frame)
{
    // Checked here too, since blend can be called without composite: four bytes a pixel with no
    // padding between rows, as the row offsets below assume.
    if (frame.size() != static_cast<std::size_t>(width_) * height_ * 4)
        return Status::fail("프레임 크기 " + std::to_string(frame.size()) + " 바이트가 필기 영역 " +
                            std::to_string(width_) + "x" + std::to_string(height_) + " 와 맞지 않는다");
    if (!box_)
        return {};
    const BlendSpan mix = blend_paths().front().second;
    for (int y = box_->y1; y < box_->y2; ++y) {
        const auto [x1, x2] = spans_[static_cast<std::size_t>(y)];
        // A row without ink inside the box has the span {0, 0} and passes zero pixels.
        mix(picture_.constScanLine(y) + x1 * 4, frame.data() + (static_cast<std::size_t>(y) * width_ + x1) * 4,
                   x2 - x1);
    }
    return {};
}

InkCompositorMaker ink_layer_maker()
{
    return [](std::shared_ptr<InkState> state, const Rect& rect) -> std::unique_ptr<InkCompositor> {
        return std::make_unique<InkLayer>(std::move(state), rect);
    };
}

}  // namespace orvane
