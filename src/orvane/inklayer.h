#pragma once
// Painting ink with Qt's painter, and the layer that blends a drawing into recorded frames at
// capture resolution. Apart from the engine, which stays free of Qt.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QImage>
#include <QVector>

#include "orvane/ink.h"
#include "orvane/screen.h"
#include "orvane/status.h"
#include "orvane/videowriter.h"

class QPainter;

namespace orvane {

// Dash pattern of a rule style in pen widths (dash, gap, …); empty for a solid line.
QVector<qreal> _dash(const std::string& style);

// Paints `strokes` (capture pixels) at `scale` painter pixels per capture pixel. `now` is the
// monotonic time that laser and fade opacity are measured at, `fade` the state's fade seconds.
void paint_strokes(QPainter& painter, const std::vector<Stroke>& strokes, double now, int fade, double scale = 1.0);

// Blends one row span of premultiplied ink into a frame's B, G and R bytes. The ways this
// processor can do it, the fastest first; the layer uses the first.
using BlendSpan = void (*)(const std::uint8_t* src, std::uint8_t* dst, int pixels);
const std::vector<std::pair<const char*, BlendSpan>>& blend_paths();

class InkLayer final : public InkCompositor {
public:
    // Rows y1 ≤ y < y2, columns x1 ≤ x < x2.
    struct Box {
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        bool operator==(const Box&) const = default;
    };

    InkLayer(std::shared_ptr<InkState> state, const Rect& rect);

    // Blends in place, only inside the ink box; repaints first when the drawing changed, or
    // every 0.1 s while something in it moves with time.
    Status composite(std::span<std::uint8_t> frame) override;
    // The same at a given monotonic time: the moment laser and fading opacity are painted for.
    Status composite(std::span<std::uint8_t> frame, double now);
    // The picture brought up to date for that moment, without a frame: what `composite` does
    // before it blends.
    void update(double now);
    Rows prepare(double now, int height) override;
    Status blend(std::span<std::uint8_t> frame) override;

    // What the last render left: none when it was fully transparent.
    const std::optional<Box>& ink_box() const { return box_; }
    // The cached picture: premultiplied B, G, R, A.
    const QImage& picture() const { return picture_; }

private:
    void _render(double now);
    // Whether `base_` still holds exactly the first strokes of the settled ones, none fading.
    bool _base_stands(const std::vector<const Stroke*>& order, std::size_t settled, double now) const;
    void _drop_base();
    // Where the strokes over the base differ from the last render's `over_`.
    QRect _moved(const std::vector<Stroke>& over, double then, double now, int fade);
    // The dirty part of the picture made what lies under the strokes over the base.
    void _restore(const QRect& dirty);
    void _paint_over(const QRect& dirty, double now, int fade);
    // The box around the spans.
    void _find_box();
    // Paints order[first, last) into `base_`, which then holds them too; where it painted.
    QRect _settle(const std::vector<const Stroke*>& order, std::size_t first, std::size_t last);
    // The rows y1 ≤ y < y2 of the picture read again for their spans of ink.
    void _scan(int y1, int y2);

    std::shared_ptr<InkState> state_;
    int width_;
    int height_;
    // The picture is the settled strokes (`base_`), which no longer change, with the others
    // (being drawn, laser, fading: `over_`) painted over them. A change repaints only where the
    // strokes over the base were and are; the base is painted again only when one of its
    // strokes changes or goes.
    QImage picture_;
    QImage base_;
    std::vector<Stroke> base_strokes_;
    QRect base_area_;
    // When a settled stroke starts to fade.
    double base_until_;
    std::vector<Stroke> over_;
    // Per row of the box, the columns that hold ink: the blend visits only those.
    std::vector<std::pair<int, int>> spans_;
    std::optional<Box> box_;
    long long version_seen_ = -1;
    double last_render_ = 0.0;
    long long renders_ = 0;
    long long renders_told_ = -1;
};

// What a recording's writer composites its ink with.
InkCompositorMaker ink_layer_maker();

}  // namespace orvane
