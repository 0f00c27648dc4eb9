// orvane-bench's --ink script: parsed, then replayed into a drawing in time order as a recording
// replays it, while the drawing expires what has had its time.
#include <algorithm>
#include <tuple>

#include "../../bench/inkscript.h"
#include "fuzz.h"

using namespace orvane;

ORVANE_FUZZ(inkscript)(const std::uint8_t* data, std::size_t size)
{
    const StatusOr<std::vector<Stroke>> script = bench::parse_ink_script({reinterpret_cast<const char*>(data), size});
    if (!script)
        return 0;
    // (time, stroke, point; the end after the points) as the bench orders its events.
    std::vector<std::tuple<double, std::size_t, std::size_t>> events;
    for (std::size_t i = 0; i < script.value().size(); ++i) {
        const auto& pts = script.value()[i].pts;
        ORVANE_FUZZ_CHECK(!pts.empty());
        for (std::size_t k = 0; k < pts.size(); ++k)
            events.emplace_back(pts[k].t, i, k);
        events.emplace_back(pts.back().t, i, pts.size());
    }
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    InkState ink(2);
    bench::InkReplay replay(ink, script.value());
    for (const auto& [t, stroke, point] : events) {
        ink.expire(t);
        if (point < script.value()[stroke].pts.size())
            replay.point(stroke, point, t);
        else
            replay.end(stroke, t);
    }
    strokes_json(ink.snapshot().second, 0.0, "video.mp4");
    return 0;
}
