/*
 * Turns a JSON list of strokes into checked `Stroke` objects, lays them out as timed steps and
 * plays those steps into a live drawing. The parser refuses the whole script at the first thing
 * wrong, so the later stages can count on strokes with at least one point and times that never go
 * back. Steps refer to strokes and points by index, so the script must stay as it was when the
 * steps were made.
 */
#include "inkscript.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace bench {

using orvane::InkPoint;
using orvane::Status;
using orvane::Stroke;

namespace {

// A field of the stroke, taken when the script gives it with the right type.
template <typename T>
bool take(const nlohmann::json& j, const char* key, T& into)
{
    // A missing key is no error: `into` keeps the default that the stroke came with. False means
    // the key is there with the wrong type.
    const auto it = j.find(key);
    if (it == j.end())
        return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string())
            return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return false;
    } else {
        if (!it->is_number() || !std::isfinite(it->template get<double>()))
            return false;
    }
    into = it->template get<T>();
    return true;
}

}  // namespace

orvane::StatusOr<std::vector<Stroke>> parse_ink_script(std::string_view text)
{
    // With exceptions off, text that is not JSON yields a discarded value, which is no array and
    // gets the same error as a wrong top level. An empty list passes and gives no strokes.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array())
        return Status::fail("not a JSON list of strokes");
    std::vector<Stroke> strokes;
    for (const auto& j : list) {
        const auto pts = j.is_object() ? j.find("pts") : j.end();
        if (!j.is_object() || pts == j.end() || !pts->is_array() || pts->empty())
            return Status::fail("every stroke needs \"pts\"");
        Stroke st;
        bool typed = true;
        for (auto [key, field] : {std::pair{"tool", &st.tool}, {"color", &st.color}, {"kind", &st.kind}, {"style", &st.style}, {"text", &st.text}})
            typed = typed && take(j, key, *field);
        for (auto [key, field] : {std::pair{"behind", &st.behind}, {"closed", &st.closed}, {"fill", &st.fill}, {"arrow", &st.arrow}})
            typed = typed && take(j, key, *field);
        typed = typed && take(j, "w", st.w) && take(j, "alpha", st.alpha);
        if (!typed)
            return Status::fail("a stroke's field has the wrong type");
        if (std::find(orvane::TOOLS().begin(), orvane::TOOLS().end(), st.tool) == orvane::TOOLS().end())
            return Status::fail("unknown tool " + st.tool);
        // A width of 0 is refused, while an alpha of 0 is allowed.
        if (!(st.w > 0 && st.w <= 1000) || !(st.alpha >= 0 && st.alpha <= 1))
            return Status::fail("\"w\" is in (0, 1000] and \"alpha\" in [0, 1]");
        for (const auto& pt : *pts) {
            if (!pt.is_array() || pt.size() != 4 ||
                !std::all_of(pt.begin(), pt.end(), [](auto& v) { return v.is_number() && std::isfinite(v.template get<double>()); }))
                return Status::fail("a point is [x, y, pressure, seconds]");
            const InkPoint p{pt[0].get<double>(), pt[1].get<double>(), pt[2].get<double>(), pt[3].get<double>()};
            // Replayed in time order: a point before its stroke's last would come before the stroke.
            if (p.t < 0 || (!st.pts.empty() && p.t < st.pts.back().t))
                return Status::fail("a stroke's seconds start at 0 or later and never go back");
            st.pts.push_back(p);
        }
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
        // The end takes the last point's time and an index one past it: points at 0, 0.1 and 0.2
        // give a fourth step at 0.2 with `point` 3.
        if (!pts.empty())
            steps.push_back({pts.back().t, i, pts.size(), true});
    }
    return steps;
}

// Both arguments are kept by reference and must outlive the replay.
InkReplay::InkReplay(orvane::InkState& ink, const std::vector<Stroke>& script)
    : ink_(ink), script_(script), ids_(script.size())
{
}

void InkReplay::point(std::size_t stroke, std::size_t k, double t)
{
    // A copy, since the script stays unchanged while the point takes the drawing's own time.
    InkPoint pt = script_.at(stroke).pts.at(k);
    pt.t = t;
    // The first call for a stroke adds it with this one point in place of the script's full list;
    // later calls append to it by its identity.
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
    // A stroke that never began has identity 0 and is left alone.
    if (ids_.at(stroke) != 0 && ink_.edit(ids_[stroke], [&](Stroke& st) { st.end = t; }))
        ink_.touch();
}

}  // namespace bench
