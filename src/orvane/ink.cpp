/*
 * Holds a drawing as a list of strokes behind a lock, with a version that rises on changes so that
 * a painter can tell when its snapshot is stale. A stroke enters through add(), grows through
 * edit() and is closed by finish(), which may replace a hand-drawn outline with a regular shape.
 * Erasing, selecting and moving work on boxes and filled-in points from the geometry at the end.
 * Callers keep identities, not positions or pointers, since each call may find the list changed.
 * The JSON functions write and read single strokes in the form that StrokeForm selects.
 */
#include "orvane/ink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

#include <nlohmann/json.hpp>

namespace orvane {

namespace {

// Code points of a UTF-8 text, as a user counts characters.
std::size_t characters(const std::string& text)
{
    std::size_t n = 0;
    // Continuation bytes of UTF-8 have the form 10xxxxxx and are skipped: "볼펜" is six bytes and
    // counts as 2.
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

double distance(double x1, double y1, double x2, double y2)
{
    return std::hypot(x2 - x1, y2 - y1);
}

// The smallest box holding the points (which are not none).
Stroke::Box extent(const std::vector<InkPoint>& pts)
{
    Stroke::Box b{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const InkPoint& p : pts) {
        b.x1 = std::min(b.x1, p.x);
        b.y1 = std::min(b.y1, p.y);
        b.x2 = std::max(b.x2, p.x);
        b.y2 = std::max(b.y2, p.y);
    }
    return b;
}

void shift(Stroke& s, double dx, double dy)
{
    for (InkPoint& p : s.pts) {
        p.x += dx;
        p.y += dy;
    }
}

// The value a decimal formatter shows with `decimals` places, read back.
double rounded(double v, int decimals)
{
    // Going through text leaves a double that prints briefly: 2.345678 with 3 places becomes
    // 2.346.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return std::strtod(buf, nullptr);
}

}  // namespace

const std::vector<std::string>& TOOLS()
{
    // "rulepart" is not among the offered tools: it is what erased() makes of a rule it has cut.
    // The keys here and in the lists below are compared as strings in this code and stored in
    // strokes, so changing one also affects saved drawings.
    static const std::vector<std::string> t = {"pen", "erase", "rule", "shape", "lasso", "text", "laser"};
    return t;
}

const InkChoices& PEN_KINDS()
{
    static const InkChoices c = {{"ball", "볼펜"}, {"fount", "만년필"}, {"brush", "붓"}, {"hi", "형광펜"}};
    return c;
}

const InkChoices& ERASE_MODES()
{
    // erased() tells only "stroke" from the rest: the first two modes cut in the same way, and the
    // caller's radius decides how wide.
    static const InkChoices c = {{"precise", "지나간 자리만"}, {"part", "지나간 자리 넓게"}, {"stroke", "획 통째로"}};
    return c;
}

const InkChoices& RULE_STYLES()
{
    static const InkChoices c = {
        {"hi", "형광"}, {"solid", "실선"}, {"dot", "점선"}, {"dashdot", "일점쇄선"}, {"dashdotdot", "이점쇄선"}};
    return c;
}

const InkChoices& RULE_DIRS()
{
    static const InkChoices c = {{"h", "가로"}, {"v", "세로"}, {"free", "자유 각도"}};
    return c;
}

const InkChoices& SHAPE_KINDS()
{
    static const InkChoices c = {{"auto", "손으로 그림"}, {"line", "직선"},   {"arrow", "화살표"}, {"rect", "상자"},
                                 {"ellipse", "타원"},    {"tri", "삼각형"},   {"diamond", "마름모"}, {"penta", "오각형"},
                                 {"hexa", "육각형"},     {"star", "별"}};
    return c;
}

const std::vector<std::string>& INK_PALETTE()
{
    static const std::vector<std::string> p = {"#ff4b43", "#f0b429", "#4cc38a", "#3d8bff", "#b06cff", "#ff7ab6",
                                               "#ffffff", "#111111", "#ff9f43", "#2ec4b6", "#8d99ae", "#6c757d",
                                               "#ffd166", "#06d6a0", "#118ab2", "#ef476f"};
    return p;
}

const std::vector<double>& PT_VALUES()
{
    static const std::vector<double> v = {0.5, 1, 1.5, 2, 3, 4, 6, 8, 12, 16, 24};
    return v;
}

const std::vector<double>& PCT_VALUES()
{
    static const std::vector<double> v = {0.1, 0.2, 0.3, 0.5, 0.8, 1, 1.5, 2, 3, 4, 6};
    return v;
}

double pt_to_px(double pt)
{
    // A point is 1/72 inch and a pixel is taken as 1/96 inch: 12 pt gives 16 px.
    return pt * 96.0 / 72.0;
}

double pct_to_px(double pct, double height)
{
    // 0.5 percent of a height of 1080 gives 5.4 px.
    return pct / 100.0 * height;
}

// ---- Stroke

bool Stroke::is_hi() const
{
    // The tool decides which field counts: a pen is judged by `kind`, a rule by `style`. A cut
    // rule must be included, or its pieces would shrink to a quarter of their width.
    return (tool == "pen" && kind == "hi") || ((tool == "rule" || tool == "rulepart") && style == "hi");
}

double Stroke::width(std::optional<double> given) const
{
    const double base = is_hi() ? 4 * w : w;
    if (tool != "pen" || kind == "hi" || kind == "ball" || !pressure)
        return base;
    // Without a given pressure the middle value is used. For w = 2 a "fount" pen is then 2.2 px
    // wide and the remaining kind 2.6 px; at full pressure they reach 3.4 and 4.6.
    const double pr = given.value_or(0.5);
    return kind == "fount" ? base * (0.5 + 1.2 * pr) : base * (0.3 + 2.0 * pr);
}

Stroke::Box Stroke::bbox() const
{
    if (pts.empty())
        return {};
    // Full pressure gives the widest line the stroke can have for pressures up to 1, so the box
    // covers it wherever it was pressed hardest; 2 px more are left as a margin.
    const double pad = width(1.0) / 2 + 2;
    double th = 0, tw = 0;
    if (tool == "text") {
        // An estimate, with no font measured: for w = 2 a text is 20 px high and 12 px wide per
        // character. The box grows up and to the right from the text's point.
        th = 14 + 3 * w;
        tw = static_cast<double>(characters(text)) * (14 + 3 * w) * 0.6;
    }
    const Box e = extent(pts);
    return {e.x1 - pad, e.y1 - pad - th, e.x2 + tw + pad, e.y2 + pad};
}

// ---- InkState

std::uint64_t InkState::add(Stroke stroke)
{
    std::lock_guard guard(lock_);
    // Identities start at 1 and are not reused, not even after clear(), so a stale one finds
    // nothing instead of another stroke.
    stroke.id = ++next_id_;
    strokes_.push_back(std::move(stroke));
    // A new stroke ends the chance to redo what was undone before it.
    redo_.clear();
    ++version_;
    return next_id_;
}

void InkState::touch()
{
    // Needs no lock: the version is atomic and the list is not touched.
    ++version_;
}

void InkState::undo()
{
    std::lock_guard guard(lock_);
    if (strokes_.empty())
        return;
    // The stroke keeps its identity while it waits here, so a selection made before the undo is
    // valid again after the redo.
    redo_.push_back(std::move(strokes_.back()));
    strokes_.pop_back();
    ++version_;
}

void InkState::redo_one()
{
    std::lock_guard guard(lock_);
    if (redo_.empty())
        return;
    strokes_.push_back(std::move(redo_.back()));
    redo_.pop_back();
    ++version_;
}

std::vector<Stroke> InkState::redo_list() const
{
    std::lock_guard guard(lock_);
    return redo_;
}

void InkState::change_all(const std::function<void(std::vector<Stroke>&)>& change)
{
    std::lock_guard guard(lock_);
    // The callback runs under the lock, which is not recursive: calling a method of this state
    // that takes it would deadlock. The same holds for the callbacks of edit() and select().
    change(strokes_);
    ++version_;
}

void InkState::clear()
{
    std::lock_guard guard(lock_);
    strokes_.clear();
    redo_.clear();
    ++version_;
}

namespace {

// What the eraser at (x, y) with radius `r` leaves of `s`: none when it misses the stroke, else
// the pieces that stay (none at all when it is gone whole). Whole strokes go in "stroke" mode
// and for texts and dots; elsewhere the rubbed part is cut out.
std::optional<std::vector<Stroke>> erased(const Stroke& s, double x, double y, double r, const std::string& mode,
                                          bool only_hi)
{
    if (s.tool == "laser" || (only_hi && !s.is_hi()))
        return std::nullopt;
    // The eraser touches a stroke when its rim reaches the ink's edge, not the centre line, so
    // half the widest line is added to the radius.
    const double rr = r + s.width(1.0) / 2;
    // The box test is a cheap way out before the points are filled in.
    const Stroke::Box b = s.bbox();
    if (x < b.x1 - rr || x > b.x2 + rr || y < b.y1 - rr || y > b.y2 + rr)
        return std::nullopt;
    const auto near = [&](const InkPoint& p) { return distance(p.x, p.y, x, y) < rr; };
    const auto whole = [](bool hit) { return hit ? std::optional(std::vector<Stroke>{}) : std::nullopt; };
    if (s.tool == "text")
        return whole(b.x1 <= x && x <= b.x2 && b.y1 <= y && y <= b.y2);
    if (mode == "stroke") {
        // Points may lie far apart, a straight rule having perhaps just two; without filling in,
        // an eraser crossing the middle would miss it.
        const std::vector<InkPoint> dense = densify(s.pts, 3);
        return whole(std::any_of(dense.begin(), dense.end(), near));
    }
    if (s.pts.size() == 1)
        return whole(near(s.pts.front()));
    const std::vector<InkPoint> dense = densify(s.pts, 2.0);
    if (std::none_of(dense.begin(), dense.end(), near))
        return std::nullopt;
    // Collects the stretches between hits. A hit opens a new run only when the last one holds
    // points, so neighbouring hits do not pile up empty runs: with points at 0, 2, 4, 6, 8 and a
    // hit at 4 alone, the runs are {0, 2} and {6, 8}.
    std::vector<std::vector<InkPoint>> runs(1);
    for (const InkPoint& p : dense) {
        if (near(p)) {
            if (!runs.back().empty())
                runs.emplace_back();
        } else {
            runs.back().push_back(p);
        }
    }
    std::vector<Stroke> pieces;
    for (std::vector<InkPoint>& run : runs) {
        // A single leftover point would show as a stray dot.
        if (run.size() < 2)
            continue;
        // The copy keeps the end time, so the pieces fade when the whole stroke would have.
        Stroke piece = s;
        // The head stays only on the piece that still ends at the tip.
        piece.arrow = s.arrow && run.back() == dense.back();
        piece.pts = std::move(run);
        // A cut outline no longer encloses an area.
        piece.fill = false;
        piece.closed = false;
        if (s.tool == "rule")
            piece.tool = "rulepart";
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace

void InkState::erase_at(double x, double y, double r, const std::string& mode, bool only_hi)
{
    std::lock_guard guard(lock_);
    bool changed = false;
    // From the last to the first: replacing one never moves those still to come.
    for (std::size_t i = strokes_.size(); i-- > 0;) {
        std::optional<std::vector<Stroke>> pieces = erased(strokes_[i], x, y, r, mode, only_hi);
        if (!pieces)
            continue;
        // The pieces are new strokes. Whoever still holds the old identity, be it a selection or a
        // stroke being drawn, learns from a failed lookup that it has gone.
        for (Stroke& piece : *pieces)
            piece.id = ++next_id_;
        const auto at = strokes_.begin() + static_cast<std::ptrdiff_t>(i);
        strokes_.insert(strokes_.erase(at), std::make_move_iterator(pieces->begin()), std::make_move_iterator(pieces->end()));
        changed = true;
    }
    if (changed)
        ++version_;
}

bool InkState::expire(double now)
{
    std::lock_guard guard(lock_);
    // A stroke without an end is still being drawn and stays. A laser goes 0.9 s after its end
    // whatever `fade` is; other ink goes only with a positive `fade`, so with 3 it is removed
    // after 3.8 s.
    const auto gone = [&](const Stroke& s) {
        if (!s.end)
            return false;
        if (s.tool == "laser")
            return now - *s.end > LASER_LIFE + 0.1;
        return fade > 0 && now - *s.end > fade + FADE_TAIL;
    };
    const std::size_t before = strokes_.size();
    std::erase_if(strokes_, gone);
    if (strokes_.size() == before)
        return false;
    ++version_;
    return true;
}

void InkState::set_on_screen(std::optional<Rect> rect)
{
    // A lock of its own, so that asking for the rectangle does not wait for work on the strokes.
    std::lock_guard g(screen_lock_);
    on_screen_ = rect;
}

std::optional<Rect> InkState::on_screen() const
{
    std::lock_guard g(screen_lock_);
    return on_screen_;
}

bool InkState::animated() const
{
    std::lock_guard guard(lock_);
    // A laser counts even while it is drawn; other strokes change by themselves only once ended,
    // and only when fading is on.
    return std::any_of(strokes_.begin(), strokes_.end(),
                       [&](const Stroke& s) { return s.tool == "laser" || (fade > 0 && s.end.has_value()); });
}

std::pair<long long, std::vector<Stroke>> InkState::snapshot() const
{
    std::lock_guard guard(lock_);
    // Version and list are read under one lock and so belong together. The list is a copy, which
    // lets the caller paint or write it without holding up the drawing.
    return {version_.load(), strokes_};
}

std::string InkState::to_json(double t0, const std::string& video_name) const
{
    return strokes_json(snapshot().second, t0, video_name);
}

nlohmann::ordered_json stroke_to_json(const Stroke& s, const StrokeForm& form)
{
    // With an origin of 100, a time of 102.34567 is written as 2.346, and times before the origin
    // become 0.
    auto when = [&](double t) { return form.origin ? rounded(std::max(0.0, t - *form.origin), 3) : t; };
    nlohmann::ordered_json pts = nlohmann::ordered_json::array();
    for (const InkPoint& p : s.pts) {
        if (form.origin)
            pts.push_back({rounded(p.x, 1), rounded(p.y, 1), rounded(p.pressure, 2), when(p.t)});
        else
            pts.push_back({p.x, p.y, p.pressure, p.t});
    }
    nlohmann::ordered_json o;
    if (form.ids)
        o["id"] = s.id;
    o["tool"] = s.tool;
    o["color"] = s.color;
    o["w"] = s.w;
    o["alpha"] = s.alpha;
    o["kind"] = s.kind;
    o["pressure"] = s.pressure;
    o["behind"] = s.behind;
    o["style"] = s.style;
    o["closed"] = s.closed;
    o["arrow"] = s.arrow;
    o["fill"] = s.fill;
    o["text"] = s.text;
    o["pts"] = std::move(pts);
    if (form.origin)
        o["end"] = s.end ? when(*s.end) : 0.0;
    else if (s.end)
        o["end"] = *s.end;
    return o;
}

namespace {

// A field of the record into `into`: false when it has the wrong type.
template <typename T>
bool take_field(const nlohmann::json& o, const char* key, T& into)
{
    // A missing field is no error: `into` keeps its default. Only a value of another type, or a
    // number that is not finite, fails.
    const auto it = o.find(key);
    if (it == o.end())
        return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return false;
        into = it->get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string())
            return false;
        into = it->get<std::string>();
    } else {
        if (!it->is_number() || !std::isfinite(it->template get<double>()))
            return false;
        into = it->template get<T>();
    }
    return true;
}

}  // namespace

StatusOr<Stroke> stroke_from_json(const nlohmann::json& o, const StrokeForm& form)
{
    const auto pts = o.is_object() ? o.find("pts") : o.end();
    if (pts == o.end() || !pts->is_array())
        return Status::fail("every stroke needs \"pts\"");
    Stroke s;
    if (form.ids) {
        const auto id = o.find("id");
        if (id == o.end() || !id->is_number_unsigned())
            return Status::fail("a journal's stroke has its \"id\"");
        s.id = id->get<std::uint64_t>();
    }
    bool typed = true;
    // take_field stands before `&& typed` so that one bad field does not stop the loop from
    // reading those after it.
    for (auto [key, field] : {std::pair{"tool", &s.tool}, {"color", &s.color}, {"kind", &s.kind}, {"style", &s.style}, {"text", &s.text}})
        typed = take_field(o, key, *field) && typed;
    for (auto [key, field] : {std::pair{"pressure", &s.pressure}, {"behind", &s.behind}, {"closed", &s.closed}, {"fill", &s.fill},
                              {"arrow", &s.arrow}})
        typed = take_field(o, key, *field) && typed;
    typed = take_field(o, "w", s.w) && take_field(o, "alpha", s.alpha) && typed;
    if (!typed && form.strict)
        return Status::fail("a stroke's field has the wrong type");
    for (const nlohmann::json& p : *pts) {
        // Bad points fail the stroke even when the form is not strict: unlike a field, a point has
        // no default to fall back on.
        if (!p.is_array() || p.size() != 4 ||
            !std::all_of(p.begin(), p.end(), [](const auto& v) { return v.is_number() && std::isfinite(v.template get<double>()); }))
            return Status::fail("a point is [x, y, pressure, seconds]");
        s.pts.push_back({p[0].get<double>(), p[1].get<double>(), p[2].get<double>(), p[3].get<double>()});
    }
    if (const auto end = o.find("end"); end != o.end() && end->is_number())
        s.end = end->get<double>();
    return s;
}

std::string strokes_json(const std::vector<Stroke>& strokes, double t0, const std::string& video_name)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Stroke& s : strokes)
        list.push_back(stroke_to_json(s, StrokeForm{.ids = false, .origin = t0, .strict = false}));
    nlohmann::ordered_json doc;
    doc["video"] = video_name;
    doc["strokes"] = std::move(list);
    // Non-ASCII text stays readable as UTF-8, and invalid bytes are replaced where dump() would
    // otherwise throw.
    return doc.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The pointer is good only while the lock is held and the list keeps its elements in place.
Stroke* InkState::_find(std::uint64_t id)
{
    // Most often the newest.
    for (auto it = strokes_.rbegin(); it != strokes_.rend(); ++it)
        if (it->id == id)
            return &*it;
    return nullptr;
}

std::optional<std::vector<std::size_t>> InkState::_positions(const std::vector<std::uint64_t>& ids) const
{
    std::vector<std::size_t> at;
    at.reserve(ids.size());
    for (std::uint64_t id : ids) {
        auto it = std::find_if(strokes_.begin(), strokes_.end(), [id](const Stroke& s) { return s.id == id; });
        if (it == strokes_.end())
            return std::nullopt;
        at.push_back(static_cast<std::size_t>(it - strokes_.begin()));
    }
    // An empty selection counts as none, so the operations on it return false and leave the
    // version alone.
    if (at.empty())
        return std::nullopt;
    return at;
}

bool InkState::edit(std::uint64_t id, const std::function<void(Stroke&)>& change)
{
    std::lock_guard guard(lock_);
    Stroke* s = _find(id);
    if (!s)
        return false;
    change(*s);
    ++version_;
    return true;
}

void InkState::finish(std::uint64_t id, double now)
{
    std::lock_guard guard(lock_);
    Stroke* s = _find(id);
    // Ending a stroke twice keeps the first end time.
    if (!s || s->end)
        return;
    s->end = now;
    if (s->tool == "shape") {
        // Comes after the end is set, because the new points take their time from it.
        apply_recognized(*s);
        if (s->pts.size() < 2) {
            // A click without a drag: no shape, and nothing to bring back.
            strokes_.erase(strokes_.begin() + (s - strokes_.data()));
            redo_.clear();
        }
    }
    ++version_;
}

std::vector<std::uint64_t> InkState::select(const std::function<bool(double x, double y)>& inside) const
{
    std::lock_guard guard(lock_);
    std::vector<std::uint64_t> ids;
    for (const Stroke& s : strokes_) {
        if (s.tool == "laser" || s.pts.empty())
            continue;
        const Stroke::Box b = s.bbox();
        // The middle of the box decides: a stroke may stick out of the selected area and still be
        // chosen, or reach into it and not be.
        if (inside((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2))
            ids.push_back(s.id);
    }
    return ids;
}

std::optional<Stroke::Box> InkState::box_of(const std::vector<std::uint64_t>& ids) const
{
    std::lock_guard guard(lock_);
    const auto at = _positions(ids);
    if (!at)
        return std::nullopt;
    // Starts from a real box; an empty one would pull the result to (0, 0).
    Stroke::Box box = strokes_[at->front()].bbox();
    for (std::size_t i : *at) {
        const Stroke::Box b = strokes_[i].bbox();
        box = {std::min(box.x1, b.x1), std::min(box.y1, b.y1), std::max(box.x2, b.x2), std::max(box.y2, b.y2)};
    }
    return box;
}

bool InkState::_each(const std::vector<std::uint64_t>& ids, const std::function<void(Stroke&)>& change)
{
    std::lock_guard guard(lock_);
    const auto at = _positions(ids);
    if (!at)
        return false;
    for (std::size_t i : *at)
        change(strokes_[i]);
    ++version_;
    return true;
}

bool InkState::move_strokes(const std::vector<std::uint64_t>& ids, double dx, double dy)
{
    return _each(ids, [&](Stroke& s) { shift(s, dx, dy); });
}

bool InkState::recolor(const std::vector<std::uint64_t>& ids, const std::string& color)
{
    return _each(ids, [&](Stroke& s) { s.color = color; });
}

bool InkState::remove(const std::vector<std::uint64_t>& ids)
{
    std::lock_guard guard(lock_);
    // Checked before anything is erased, so that a selection with one lost stroke removes nothing.
    if (!_positions(ids))
        return false;
    std::erase_if(strokes_, [&](const Stroke& s) { return std::find(ids.begin(), ids.end(), s.id) != ids.end(); });
    ++version_;
    return true;
}

bool InkState::copy(const std::vector<std::uint64_t>& ids, double dx, double dy)
{
    std::lock_guard guard(lock_);
    const auto at = _positions(ids);
    if (!at)
        return false;
    for (std::size_t i : *at) {
        // Copied out first, since push_back may move the list's storage. Appending leaves the
        // positions in `at` valid.
        Stroke c = strokes_[i];
        shift(c, dx, dy);
        c.id = ++next_id_;
        strokes_.push_back(std::move(c));
    }
    ++version_;
    return true;
}

// ---- Geometry

bool inside_path(const std::vector<std::pair<double, double>>& path, double qx, double qy)
{
    bool in = false;
    // For each edge, j is the point before i, and the first edge joins the last point to the
    // first. An edge counts when it crosses the height qy to the right of qx: for (5, 5) in a
    // square from 0 to 10 only the right side does, and one crossing means inside. An empty path
    // never enters the loop.
    for (std::size_t i = 0, j = path.size() - 1; i < path.size(); j = i++) {
        const auto [xi, yi] = path[i];
        const auto [xj, yj] = path[j];
        const double dy = (yj - yi) == 0 ? 1e-9 : (yj - yi);
        if ((yi > qy) != (yj > qy) && qx < (xj - xi) * (qy - yi) / dy + xi)
            in = !in;
    }
    return in;
}

std::vector<InkPoint> shape_points(const std::string& kind, double x1, double y1, double x2, double y2)
{
    auto at = [](double x, double y) { return InkPoint{x, y, 0.5, 0}; };
    if (kind == "line" || kind == "arrow")
        return {at(x1, y1), at(x2, y2)};
    // The first corner is repeated at the end, as the other outlines do with their start, so that
    // the closing side is part of the points.
    if (kind == "rect")
        return {at(x1, y1), at(x2, y1), at(x2, y2), at(x1, y2), at(x1, y1)};
    const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = std::abs(x2 - x1) / 2, ry = std::abs(y2 - y1) / 2;
    std::vector<InkPoint> out;
    if (kind == "ellipse") {
        for (int i = 0; i <= 48; ++i) {
            const double th = 2 * std::numbers::pi * i / 48;
            out.push_back(at(cx + rx * std::cos(th), cy + ry * std::sin(th)));
        }
        return out;
    }
    int n = 5;
    if (kind == "tri")
        n = 3;
    else if (kind == "diamond")
        n = 4;
    else if (kind == "hexa")
        n = 6;
    else if (kind == "star")
        n = 10;
    for (int i = 0; i <= n; ++i) {
        // Begins at the top, as y grows downwards: a diamond in a box from 0 to 10 runs (5, 0),
        // (10, 5), (5, 10), (0, 5) and back. A star has ten corners, each second one drawn in to
        // 0.45 of the radius.
        const double a = -std::numbers::pi / 2 + 2 * std::numbers::pi * i / n;
        const double f = kind == "star" && i % 2 == 1 ? 0.45 : 1.0;
        out.push_back(at(cx + rx * f * std::cos(a), cy + ry * f * std::sin(a)));
    }
    return out;
}

std::string recognize(const std::vector<InkPoint>& points)
{
    // The list must not be empty: extent() reads its first point.
    const Stroke::Box e = extent(points);
    const double w = e.x2 - e.x1, h = e.y2 - e.y1;
    double length = 0;
    for (std::size_t i = 1; i < points.size(); ++i)
        length += distance(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
    const double chord = distance(points.front().x, points.front().y, points.back().x, points.back().y);
    // Compares the path drawn with the straight way between its ends: 120 px for a chord of 100 is
    // a line. A longer path whose ends stay well apart is an arrow; otherwise it counts as closed.
    if (length < 1.3 * chord)
        return "line";
    if (chord >= 0.35 * std::max(w, h))
        return "arrow";
    // Closed outlines are told apart by length alone. In a box of 100 by 50 a rectangle measures
    // 300 and an ellipse about 248, so 290 drawn gives "rect" and 255 gives "ellipse".
    const double box = 2 * (w + h);
    const double oval = std::numbers::pi * std::sqrt((w * w + h * h) / 2);
    return std::abs(length - box) < std::abs(length - oval) ? "rect" : "ellipse";
}

std::vector<InkPoint> densify(const std::vector<InkPoint>& points, double step)
{
    std::vector<InkPoint> out;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        const InkPoint& a = points[i];
        const InkPoint& b = points[i + 1];
        // A gap of 5 with step 2 is split in three. At least one part is kept, so coinciding
        // points stay and nothing is divided by zero.
        const int n = std::max(1, static_cast<int>(std::ceil(distance(a.x, a.y, b.x, b.y) / step)));
        for (int k = 0; k < n; ++k) {
            const double f = static_cast<double>(k) / n;
            out.push_back({a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.pressure + (b.pressure - a.pressure) * f, a.t});
        }
    }
    if (!points.empty())
        out.push_back(points.back());
    return out;
}

void apply_recognized(Stroke& s)
{
    if (s.tool != "shape" || s.kind != "auto" || s.pts.size() < 3)
        return;
    const std::string kind = recognize(s.pts);
    std::vector<InkPoint> pts;
    if (kind == "line" || kind == "arrow") {
        // Lines and arrows use the ends as drawn, since the box would lose their direction.
        pts = shape_points(kind, s.pts.front().x, s.pts.front().y, s.pts.back().x, s.pts.back().y);
    } else {
        const Stroke::Box e = extent(s.pts);
        pts = shape_points(kind, e.x1, e.y1, e.x2, e.y2);
    }
    for (InkPoint& p : pts)
        p.t = s.end.value_or(0.0);
    s.pts = std::move(pts);
    // No longer "auto", so a second call leaves the stroke alone.
    s.kind = kind;
    s.closed = kind == "rect" || kind == "ellipse";
    s.arrow = kind == "arrow";
    // A wish to fill survives only on an outline that encloses something.
    s.fill = s.fill && s.closed;
}

}  // namespace orvane
