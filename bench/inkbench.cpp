// orvane-bench ink: the ink compositing of the video thread on a full-screen drawing.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <QImage>
#include <nlohmann/json.hpp>

#include "orvane/clock.h"
#include "orvane/ink.h"
#include "orvane/inklayer.h"
#include "bench.h"
#include "options.h"
#include "usage.h"

using namespace orvane;

namespace bench {

// A drawing over the whole picture: handwriting in a grid of words, highlighter bands, shapes,
// arrows and text.
std::vector<Stroke> full_screen_drawing(int width, int height, double t)
{
    // There are 96 pen strokes, 8 highlighter bands, 12 shapes and 6 texts, 122 strokes in all.
    // Every point and every end carries the same time `t`, so each stroke is already finished when
    // it enters the drawing.
    std::vector<Stroke> list;
    for (int row = 0; row < 12; ++row)
        for (int col = 0; col < 8; ++col) {
            Stroke s;
            const int i = row * 8 + col;
            s.kind = i % 3 == 0 ? "fount" : "ball";
            // The index wraps around, so the palette may hold fewer colours than there are words.
            s.color = INK_PALETTE()[static_cast<std::size_t>(i) % INK_PALETTE().size()];
            s.w = 2 + i % 3;
            const double x0 = (col + 0.1) * width / 8.0, y0 = (row + 0.5) * height / 12.0;
            // Loops along a line, as cursive writing runs.
            for (int k = 0; k <= 48; ++k) {
                // A word's 49 points advance 3 pixels each, 144 in all, whatever the picture's
                // width. At 1920 a column is 240 wide, so neighbouring words stay apart; a much
                // narrower picture makes them overlap.
                const double a = k * 0.6;
                s.pts.push_back({x0 + k * 3.0 + 12 * std::cos(a), y0 + 16 * std::sin(a), 0.3 + 0.01 * k, t});
            }
            s.end = t;
            list.push_back(s);
        }
    for (int i = 0; i < 8; ++i) {
        Stroke s;
        s.tool = "rule";
        s.style = "hi";
        s.color = "#f0b429";
        s.alpha = 0.4;
        s.w = 6;
        s.behind = true;
        s.pts = {{0, (i + 0.5) * height / 8.0, 0.5, t}, {double(width), (i + 0.5) * height / 8.0, 0.5, t}};
        s.end = t;
        list.push_back(s);
    }
    for (int i = 0; i < 12; ++i) {
        Stroke s;
        s.tool = "shape";
        s.w = 3;
        // An even `i` is a rectangle (0 or 2 of each four), so the fill falls on rectangles alone.
        // The ellipse (1) is a closed outline and the arrow (3) stays open.
        s.fill = i % 2 == 0;
        s.closed = i % 4 != 3;
        s.arrow = i % 4 == 3;
        // Four columns by three rows, the integer division picking the row: at 1920x1080, i = 5 is
        // centred at 1.5 * 480 = 720 and 1.5 * 360 = 540.
        const double cx = (i % 4 + 0.5) * width / 4.0, cy = (i / 4 + 0.5) * height / 3.0;
        const std::string kind = s.arrow ? "arrow" : (i % 4 == 1 ? "ellipse" : "rect");
        s.pts = shape_points(kind, cx - width / 10.0, cy - height / 8.0, cx + width / 10.0, cy + height / 8.0);
        for (InkPoint& p : s.pts)
            p.t = t;
        s.end = t;
        list.push_back(s);
    }
    for (int i = 0; i < 6; ++i) {
        Stroke s;
        s.tool = "text";
        s.text = "필기 성능 측정 " + std::to_string(i);
        s.color = "#ffffff";
        s.w = 4;
        s.pts = {{width * 0.05 + i * width / 6.0, height * 0.95, 0.5, t}};
        s.end = t;
        list.push_back(s);
    }
    return list;
}

namespace {

struct InkOptions {
    Rect size{0, 0, 1920, 1080};
    int frames = 300;
    int renders = 30;
    std::string png;
};

InkOptions parse_ink(int argc, char** argv)
{
    InkOptions o;
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc)
            usage_error(opt + ": needs a value");
        const std::string v = argv[++i];
        if (opt == "--size")
            o.size = parse_size(opt, v);
        else if (opt == "--frames")
            o.frames = parse_int(opt, v);
        else if (opt == "--renders")
            o.renders = parse_int(opt, v);
        else if (opt == "--png")
            o.png = v;
        else
            usage_error("unknown option: " + opt);
    }
    if (o.frames < 1 || o.renders < 1)
        usage_error("--frames and --renders must be positive");
    o.size = o.size.even();
    return o;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double longest(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

// The three timings over one drawing and one pair of capture buffers.
class InkBench {
public:
    explicit InkBench(const InkOptions& o)
        : o_(o), state_(std::make_shared<InkState>()), layer_(fill(state_, o.size), o.size), desktop_(o.size.frame_bytes())
    {
        // Desktop-like content, two frames taking turns as a capture's buffers do.
        for (std::size_t k = 0; k < desktop_.size(); ++k)
            desktop_[k] = static_cast<std::uint8_t>(k * 7 / 5);
        buffers_[0] = buffers_[1] = desktop_;
    }

    // The render after a change that paints the finished strokes again (undo of one).
    Status time_renders()
    {
        for (int i = 0; i < o_.renders; ++i) {
            if (Status s = layer_.composite(captured(i)); !s)
                return s;
            state_->undo();
            Frame& frame = captured(i + 1);
            const double t = mono_now();
            if (Status s = layer_.composite(frame); !s)
                return s;
            render_ms_.push_back((mono_now() - t) * 1000);
            state_->redo_one();
        }
        return {};
    }

    // Handwriting across the middle of the page, as the overlay adds it, from the append to the
    // composited frame.
    Status time_appends()
    {
        Stroke pen;
        pen.kind = "fount";
        pen.w = 3;
        const double x0 = o_.size.width * 0.3, y0 = o_.size.height * 0.45;
        pen.pts = {{x0, y0, 0.5, mono_now()}};
        const std::uint64_t id = state_->add(pen);
        if (Status s = layer_.composite(buffers_[0]); !s)
            return s;
        for (int k = 1; k <= 240; ++k) {
            const double a = k * 0.35;
            const InkPoint pt{x0 + k * 2.5 + 14 * std::cos(a), y0 + 22 * std::sin(a), 0.4 + 0.002 * k, mono_now()};
            Frame& frame = captured(k);
            const double t = mono_now();
            state_->edit(id, [&](Stroke& st) { st.pts.push_back(pt); });
            layer_.update(mono_now());
            const double painted = mono_now();
            if (Status s = layer_.composite(frame); !s)
                return s;
            append_ms_.push_back((mono_now() - t) * 1000);
            append_render_ms_.push_back((painted - t) * 1000);
        }
        state_->finish(id, mono_now());
        return {};
    }

    // The blend alone while the drawing stays as it is.
    Status time_blends()
    {
        for (int i = 0; i < o_.frames; ++i) {
            Frame& frame = captured(i);
            const double cpu0 = self_usage().cpu_s;
            const double t = mono_now();
            if (Status s = layer_.composite(frame); !s)
                return s;
            blend_ms_.push_back((mono_now() - t) * 1000);
            cpu_ += self_usage().cpu_s - cpu0;
        }
        return {};
    }

    Status write_png()
    {
        if (o_.png.empty())
            return {};
        if (Status s = layer_.composite(captured(0)); !s)
            return s;
        const QImage shown(buffers_[0].data(), o_.size.width, o_.size.height, QImage::Format_RGB32);
        if (!shown.save(QString::fromStdString(o_.png)))
            return Status::fail("cannot write " + o_.png);
        return {};
    }

    nlohmann::ordered_json report() const
    {
        long long ink_pixels = 0;
        const QImage& pic = layer_.picture();
        for (int y = 0; y < pic.height(); ++y)
            for (int x = 0; x < pic.width(); ++x)
                ink_pixels += pic.constScanLine(y)[x * 4 + 3] != 0;
        nlohmann::ordered_json out;
        out["size"] = std::to_string(o_.size.width) + "x" + std::to_string(o_.size.height);
        out["strokes"] = state_->snapshot().second.size();
        const auto& box = layer_.ink_box();
        out["ink_box"] = box ? nlohmann::json{box->x1, box->y1, box->x2, box->y2} : nlohmann::json();
        out["ink_pixels"] = ink_pixels;
        out["frames"] = o_.frames;
        out["blend_ms_median"] = median(blend_ms_);
        out["blend_ms_max"] = longest(blend_ms_);
        out["blend_cpu_ms_per_frame"] = cpu_ * 1000 / o_.frames;
        out["renders"] = o_.renders;
        out["render_ms_median"] = median(render_ms_);
        out["render_ms_max"] = longest(render_ms_);
        out["appends"] = append_ms_.size();
        out["append_ms_median"] = median(append_ms_);
        out["append_ms_max"] = longest(append_ms_);
        out["append_render_ms_median"] = median(append_render_ms_);
        return out;
    }

private:
    static std::shared_ptr<InkState> fill(std::shared_ptr<InkState> state, const Rect& size)
    {
        for (Stroke& s : full_screen_drawing(size.width, size.height, mono_now()))
            state->add(std::move(s));
        return state;
    }

    // Each buffer is written afresh before it is timed, as a capture writes it: blending into
    // the same bytes again and again is not what a recording does.
    Frame& captured(int i)
    {
        Frame& f = buffers_[i % 2];
        std::memcpy(f.data(), desktop_.data(), f.size());
        return f;
    }

    const InkOptions& o_;
    std::shared_ptr<InkState> state_;
    InkLayer layer_;
    Frame desktop_;
    Frame buffers_[2];
    std::vector<double> render_ms_, append_ms_, blend_ms_;
    std::vector<double> append_render_ms_;  // the part before the blend
    double cpu_ = 0;
};

}  // namespace

// Composites a full-screen drawing into a stream of frames: the blend alone while it stays as
// it is, the render after a change that paints the finished strokes again (undo of one), and a
// stroke drawn over it one segment at a time, from the append to the composited frame.
int bench_ink(int argc, char** argv)
{
    const InkOptions o = parse_ink(argc, argv);
    InkBench bench(o);
    Status s = bench.time_renders();
    if (s)
        s = bench.time_appends();
    if (s)
        s = bench.time_blends();
    if (s)
        s = bench.write_png();
    if (!s) {
        std::fprintf(stderr, "orvane-bench: %s\n", s.error().c_str());
        return 1;
    }
    std::cout << bench.report().dump() << std::endl;
    return 0;
}

}  // namespace bench
