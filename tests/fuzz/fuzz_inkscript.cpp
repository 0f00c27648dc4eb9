// orvane-bench's --ink script: parsed, then replayed into a drawing in time order as a recording
// replays it, while the drawing expires what has had its time.
#include <algorithm>

#include "../../bench/inkscript.h"
#include "fuzz.h"

using namespace orvane;

ORVANE_FUZZ(inkscript)(const std::uint8_t* data, std::size_t size)
{
    const StatusOr<std::vector<Stroke>> script = bench::parse_ink_script({reinterpret_cast<const char*>(data), size});
    if (!script)
        return 0;
    for (const Stroke& st : script.value())
        ORVANE_FUZZ_CHECK(!st.pts.empty());
    std::vector<bench::InkStep> steps = bench::ink_steps(script.value());
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
    InkState ink(2);
    bench::InkReplay replay(ink, script.value());
    for (const bench::InkStep& step : steps) {
        ink.expire(step.at);
        replay.step(step);
    }
    strokes_json(ink.snapshot().second, 0.0, "video.mp4");
    return 0;
}
