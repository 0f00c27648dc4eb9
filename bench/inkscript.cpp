/*
 * Turns a JSON stroke script into checked strokes, lays their points and ends out as timed steps,
 * and plays those steps into a live drawing. Checks are made while parsing, so the replay starts
 * from strokes that have points and whose times do not go back. The steps carry indices into the
 * script, which must therefore stay unchanged until the replay is over.
 */
#include "inkscript.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace bench {

using orvane::InkPoint;
using orvane::Status;
using orvane::StatusOr;
using orvane::Stroke;

orvane::StatusOr<std::vector<Stroke>> parse_ink_script(std::string_view text)
{
    // Parsing with exceptions off gives a discarded value for malformed text; that is no array, so
    // it ends in the error below.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array())
        return Status::fail("not a JSON list of strokes");
    std::vector<Stroke> strokes;
    for (const auto& j : list) {
        StatusOr<Stroke> read = orvane::stroke_from_json(j, orvane::StrokeForm{.ids = false, .origin = std::nullopt, .strict = true});
        if (!read)
            return read.status();
        Stroke st = std::move(read.value());
        // The replay ends each stroke after its last point.
        st.end.reset();
        if (st.pts.empty())
            return Status::fail("every stroke needs \"pts\"");
        if (std::find(orvane::TOOLS().begin(), orvane::TOOLS().end(), st.tool) == orvane::TOOLS().end())
            return Status::fail("unknown tool " + st.tool);
        // The ranges are tested in the negative so that a NaN, which fails every comparison, is
        // refused too.
        if (!(st.w > 0 && st.w <= 1000) || !(st.alpha >= 0 && st.alpha <= 1))
            return Status::fail("\"w\" is in (0, 1000] and \"alpha\" in [0, 1]");
        // Replayed in time order: a point before its stroke's last would come before the stroke.
        for (std::size_t k = 0; k < st.pts.size(); ++k)
            if (st.pts[k].t < 0 || (k > 0 && st.pts[k].t < st.pts[k - 1].t))
                return Status::fail("a stroke's seconds start at 0 or later and never go back");
        strokes.push_back(std::move(st));
    }
    return strokes;
}

std::vector<InkStep> ink_steps(const std::vector<Stroke>& script)
{
    std::vector<InkStep> steps;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const std::vector<InkPoint>& pts = script[i].pts;
        for (std::size_t k = 0; k < pts.size(); ++k)
            steps.push_back({pts[k].t, i, k, false});
        // The end shares the last point's time: points at 0 and 0.5 give steps at 0, 0.5 and 0.5,
        // which a stable sort keeps in order.
        if (!pts.empty())
            steps.push_back({pts.back().t, i, pts.size(), true});
    }
    return steps;
}

InkReplay::InkReplay(orvane::InkState& ink, const std::vector<Stroke>& script)
    : ink_(ink), script_(script), ids_(script.size())
{
}

void InkReplay::point(std::size_t stroke, std::size_t k, double t)
{
    InkPoint pt = script_.at(stroke).pts.at(k);
    pt.t = t;
    // The first point adds a copy of the script's stroke, with its points cut down to this one.
    if (ids_[stroke] == 0) {
        Stroke st = script_[stroke];
        st.pts = {pt};
        ids_[stroke] = ink_.add(std::move(st));
        return;
    }
    if (ink_.edit(ids_[stroke], [&](Stroke& st) { st.pts.push_back(pt); }))
        ink_.touch();
}

void InkReplay::end(std::size_t stroke, double t)
{
    // A stroke that has not begun has no identity yet, so there is nothing to end.
    if (ids_.at(stroke) != 0 && ink_.edit(ids_[stroke], [&](Stroke& st) { st.end = t; }))
        ink_.touch();
}

}  // namespace bench
