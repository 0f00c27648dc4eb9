#pragma once
// An --ink script: strokes to replay into a recording's drawing, as the overlay would put them
// there. A JSON list of strokes, each with "pts" as [x, y, pressure, seconds after second 0];
// "tool", "color", "w", "kind", "style", "text", "alpha", "behind", "closed", "fill" and "arrow"
// are taken when given.

#include <cstdint>
#include <string_view>
#include <vector>

#include "orvane/ink.h"
#include "orvane/status.h"

namespace bench {

// The strokes, or what is wrong with the script.
orvane::StatusOr<std::vector<orvane::Stroke>> parse_ink_script(std::string_view text);

// One step of a replay: a stroke's point at its time, or the stroke's end after its last point.
struct InkStep {
    double at;
    std::size_t stroke, point;
    bool end;
};

// Every step of the script, stroke by stroke, each end after its stroke's points. Sorted stably by
// time with whatever else happens in the recording, they replay as they were drawn.
std::vector<InkStep> ink_steps(const std::vector<orvane::Stroke>& script);

// Puts a script's strokes into a drawing point by point. Each stroke is known by the identity
// the drawing gave it, so that what the drawing does meanwhile (expiry, fading) cannot point a
// later point at another stroke.
class InkReplay {
public:
    InkReplay(orvane::InkState& ink, const std::vector<orvane::Stroke>& script);
    // The stroke's point `k` at the drawing's time `t`: the first begins the stroke.
    void point(std::size_t stroke, std::size_t k, double t);
    void end(std::size_t stroke, double t);
    void step(const InkStep& s) { s.end ? end(s.stroke, s.at) : point(s.stroke, s.point, s.at); }

private:
    orvane::InkState& ink_;
    const std::vector<orvane::Stroke>& script_;
    // The drawing's identity for each stroke; 0 until it begins (the drawing counts from 1).
    std::vector<std::uint64_t> ids_;
};

}  // namespace bench
