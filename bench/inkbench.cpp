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

// Composites a full-screen drawing into a stream of frames: the blend alone while it stays as
// it is, the render after a change that paints the finished strokes again (undo of one), and a
// stroke drawn over it one segment at a time, from the append to the composited frame.
int bench_ink(int argc, char** argv)
{
    Rect size{0, 0, 1920, 1080};
    int frames = 300;
    int renders = 30;
    std::string png;
    // argv[1] is the command itself. Every option here takes a value, so arguments are consumed in
    // pairs and a lone last one is refused before its name is looked at.
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc)
            usage_error(opt + ": needs a value");
        const std::string v = argv[++i];
        if (opt == "--size")
            size = parse_size(opt, v);
        else if (opt == "--frames")
            frames = parse_int(opt, v);
        else if (opt == "--renders")
            renders = parse_int(opt, v);
        else if (opt == "--png")
            png = v;
        else
            usage_error("unknown option: " + opt);
    }
    // The medians and maxima at the end need at least one sample, and the CPU time is divided by
    // `frames`.
    if (frames < 1 || renders < 1)
        usage_error("--frames and --renders must be positive");
    size = size.even();
    auto state = std::make_shared<InkState>();
    for (Stroke& s : full_screen_drawing(size.width, size.height, mono_now()))
        state->add(std::move(s));
    InkLayer layer(state, size);
    // Desktop-like content, two frames taking turns as a capture's buffers do. Each is
    // written afresh before it is timed, as a capture writes it: blending into the same bytes
    // again and again is not what a recording does.
    Frame desktop(size.frame_bytes());
    // An uneven ramp that is cheap to make: the bytes run 0, 1, 2, 4, 5, 7 and wrap at 256.
    for (std::size_t k = 0; k < desktop.size(); ++k)
        desktop[k] = static_cast<std::uint8_t>(k * 7 / 5);
    Frame buffers[2] = {desktop, desktop};
    auto captured = [&](int i) -> Frame& {
        Frame& f = buffers[i % 2];
        std::memcpy(f.data(), desktop.data(), f.size());
        return f;
    };
    auto fail = [](const Status& s) {
        std::fprintf(stderr, "orvane-bench: %s\n", s.error().c_str());
        return 1;
    };

    std::vector<double> render_ms;
    for (int i = 0; i < renders; ++i) {
        // Untimed: this brings the layer up to the whole drawing, so that the timed composite
        // below has just the undo to catch up with.
        if (Status s = layer.composite(captured(i)); !s)
            return fail(s);
        state->undo();
        // The other buffer is refilled before the clock starts, which keeps the copy out of the
        // measurement.
        Frame& frame = captured(i + 1);
        const double t = mono_now();
        if (Status s = layer.composite(frame); !s)
            return fail(s);
        render_ms.push_back((mono_now() - t) * 1000);
        // Puts the undone stroke back, so that the next round starts from the whole drawing again.
        state->redo_one();
    }
    // Handwriting across the middle of the page, as the overlay adds it.
    std::vector<double> append_ms;
    std::vector<double> append_render_ms;  // the part before the blend
    {
        Stroke pen;
        pen.kind = "fount";
        pen.w = 3;
        const double x0 = size.width * 0.3, y0 = size.height * 0.45;
        pen.pts = {{x0, y0, 0.5, mono_now()}};
        const std::uint64_t id = state->add(pen);
        // Takes in the pen's first point untimed, so that the first append measured adds one
        // segment like those after it.
        if (Status s = layer.composite(buffers[0]); !s)
            return fail(s);
        for (int k = 1; k <= 240; ++k) {
            const double a = k * 0.35;
            const InkPoint pt{x0 + k * 2.5 + 14 * std::cos(a), y0 + 22 * std::sin(a), 0.4 + 0.002 * k, mono_now()};
            Frame& frame = captured(k);
            const double t = mono_now();
            // The point goes in through the state, then `update` runs ahead of the composite. That
            // lets `painted` split the total into the render and the blend.
            state->edit(id, [&](Stroke& st) { st.pts.push_back(pt); });
            layer.update(mono_now());
            const double painted = mono_now();
            if (Status s = layer.composite(frame); !s)
                return fail(s);
            append_ms.push_back((mono_now() - t) * 1000);
            append_render_ms.push_back((painted - t) * 1000);
        }
        state->finish(id, mono_now());
    }
    std::vector<double> blend_ms;
    double cpu = 0;
    for (int i = 0; i < frames; ++i) {
        Frame& frame = captured(i);
        // CPU time is read outside the wall-clock span, so the cost of `self_usage` does not count
        // in `blend_ms`.
        const double cpu0 = self_usage().cpu_s;
        const double t = mono_now();
        if (Status s = layer.composite(frame); !s)
            return fail(s);
        blend_ms.push_back((mono_now() - t) * 1000);
        cpu += self_usage().cpu_s - cpu0;
    }
    if (!png.empty()) {
        // `captured(0)` refills buffers[0], the one the image below reads. QImage wraps those
        // bytes without copying them, so they must stay untouched until the save is done.
        if (Status s = layer.composite(captured(0)); !s)
            return fail(s);
        const QImage shown(buffers[0].data(), size.width, size.height, QImage::Format_RGB32);
        if (!shown.save(QString::fromStdString(png)))
            return fail(Status::fail("cannot write " + png));
    }
    // Works on a copy, so the caller's samples keep their order. An even count gives the upper of
    // the two middle values: of 30 samples, the 16th smallest. The list must not be empty.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    long long ink_pixels = 0;
    const QImage& pic = layer.picture();
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            ink_pixels += pic.constScanLine(y)[x * 4 + 3] != 0;
    nlohmann::ordered_json out;
    out["size"] = std::to_string(size.width) + "x" + std::to_string(size.height);
    out["strokes"] = state->snapshot().second.size();
    const auto& box = layer.ink_box();
    // Written as null when the layer has no ink box.
    out["ink_box"] = box ? nlohmann::json{box->x1, box->y1, box->x2, box->y2} : nlohmann::json();
    out["ink_pixels"] = ink_pixels;
    out["frames"] = frames;
    out["blend_ms_median"] = median(blend_ms);
    out["blend_ms_max"] = *std::max_element(blend_ms.begin(), blend_ms.end());
    // Summed seconds become mean milliseconds: 0.6 s over 300 frames is 2 ms.
    out["blend_cpu_ms_per_frame"] = cpu * 1000 / frames;
    out["renders"] = renders;
    out["render_ms_median"] = median(render_ms);
    out["render_ms_max"] = *std::max_element(render_ms.begin(), render_ms.end());
    out["appends"] = append_ms.size();
    out["append_ms_median"] = median(append_ms);
    out["append_ms_max"] = *std::max_element(append_ms.begin(), append_ms.end());
    out["append_render_ms_median"] = median(append_render_ms);
    std::cout << out.dump() << std::endl;
    return 0;
}

}  // namespace bench
