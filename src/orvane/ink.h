#pragma once
// The ink drawn over a recording: the vocabulary of tools and options, the stroke record, the
// shared state that the interface edits and the video thread paints, and the geometry of
// shapes, recognition and filled-in point lists. Coordinates and widths are capture pixels,
// times seconds of the monotonic clock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/screen.h"
#include "orvane/status.h"

namespace orvane {

// (key, Korean label) pairs, in the order they are offered.
using InkChoices = std::vector<std::pair<std::string, std::string>>;
const std::vector<std::string>& TOOLS();
const InkChoices& PEN_KINDS();
const InkChoices& ERASE_MODES();
const InkChoices& RULE_STYLES();
const InkChoices& RULE_DIRS();
const InkChoices& SHAPE_KINDS();
// The ink colours, two rows of eight.
const std::vector<std::string>& INK_PALETTE();
const std::vector<double>& PT_VALUES();
const std::vector<double>& PCT_VALUES();
inline constexpr double LASER_LIFE = 0.8;
inline constexpr double FADE_TAIL = 0.8;

double pt_to_px(double pt);
double pct_to_px(double pct, double height);

struct InkPoint {
    double x = 0, y = 0, pressure = 0.5, t = 0;
    bool operator==(const InkPoint&) const = default;
};

struct Stroke {
    std::string tool = "pen";
    std::string color = "#ff4b43";
    double w = 2.0;
    double alpha = 1.0;
    std::string kind = "ball";
    bool pressure = true;
    bool behind = false;
    std::string style = "solid";
    bool closed = false;
    bool arrow = false;
    bool fill = false;
    std::string text;
    std::vector<InkPoint> pts;
    std::optional<double> end;
    // Who the stroke is within its drawing, given by InkState; not in the side file.
    std::uint64_t id = 0;

    bool operator==(const Stroke&) const = default;
    bool is_hi() const;
    double width(std::optional<double> pressure = std::nullopt) const;
    struct Box {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    };
    Box bbox() const;
};

// How a stroke is written and read: the journal keeps identities and monotonic times; the side
// file neither, its times seconds from second 0, rounded, and always an end (0 while drawn); a
// script gives seconds from its start and is read strictly (a field of the wrong type fails the
// stroke, where a journal keeps the field's default).
struct StrokeForm {
    bool ids = false;
    std::optional<double> origin;  // written as seconds from it, rounded; none: as they are
    bool strict = false;
};
nlohmann::ordered_json stroke_to_json(const Stroke& stroke, const StrokeForm& form);
StatusOr<Stroke> stroke_from_json(const nlohmann::json& record, const StrokeForm& form);

class InkState {
public:
    explicit InkState(int fade = 0) : fade(fade) {}
    // A drawing read back (from the journal), to be expired and written out.
    InkState(int fade, std::vector<Stroke> strokes) : fade(fade), strokes_(std::move(strokes)) {}

    // Returns the identity the stroke now has.
    std::uint64_t add(Stroke stroke);
    void touch();
    void undo();
    void redo_one();
    void clear();
    void erase_at(double x, double y, double r, const std::string& mode, bool only_hi = false);
    bool expire(double now);
    bool animated() const;
    std::pair<long long, std::vector<Stroke>> snapshot() const;
    std::string to_json(double t0, const std::string& video_name) const;

    // The stroke being drawn, known by its identity: the list may change under it (erasing,
    // expiry, undo). `edit` changes it in place; false when it is no longer in the drawing.
    bool edit(std::uint64_t id, const std::function<void(Stroke&)>& change);
    // Ends it: its end time; a hand-drawn shape becomes the shape it resembles, and a shape
    // that never spanned two points goes, with nothing to redo.
    void finish(std::uint64_t id, double now);

    // Selections are lists of identities. Each operation checks that every selected stroke is
    // still in the drawing and edits in the same hold of the lock; it does nothing and returns
    // false (none) when one has gone.
    std::vector<std::uint64_t> select(const std::function<bool(double x, double y)>& inside) const;
    std::optional<Stroke::Box> box_of(const std::vector<std::uint64_t>& ids) const;
    bool move_strokes(const std::vector<std::uint64_t>& ids, double dx, double dy);
    bool recolor(const std::vector<std::uint64_t>& ids, const std::string& color);
    bool remove(const std::vector<std::uint64_t>& ids);
    // Copies appended at the end, moved by (dx, dy); not through `add`, so redo survives.
    bool copy(const std::vector<std::uint64_t>& ids, double dx, double dy);

    long long version() const { return version_; }
    // What undo took, last undone last.
    std::vector<Stroke> redo_list() const;
    // Changes the list as it stands, under one hold of the lock, and raises the version: for
    // tests that edit as a careless caller would (by position, or behind a selection's back).
    void change_all(const std::function<void(std::vector<Stroke>&)>& change);

    // Where the screen itself shows this drawing to screen copies, in physical pixels: an overlay
    // that the system cannot keep out of captures. A copy of exactly that rectangle already holds
    // the ink and must not blend it again. Set by the interface thread, read by any.
    void set_on_screen(std::optional<Rect> rect);
    std::optional<Rect> on_screen() const;

    const int fade;

private:
    // Under `lock`: the stroke with that identity, or null.
    Stroke* _find(std::uint64_t id);
    // Under `lock`: the positions of all of them, or none when one has gone.
    std::optional<std::vector<std::size_t>> _positions(const std::vector<std::uint64_t>& ids) const;
    // Changes every one of them under one hold of the lock, or none when one has gone.
    bool _each(const std::vector<std::uint64_t>& ids, const std::function<void(Stroke&)>& change);

    // Every thread that draws, paints or expires takes `lock_` for the lists.
    mutable std::mutex lock_;
    std::vector<Stroke> strokes_;
    std::vector<Stroke> redo_;
    std::atomic<long long> version_{0};
    std::uint64_t next_id_ = 0;
    mutable std::mutex screen_lock_;
    std::optional<Rect> on_screen_;
};

// The side file of a drawing: its strokes with times from `t0`, for the video named.
std::string strokes_json(const std::vector<Stroke>& strokes, double t0, const std::string& video_name);

// The outline of a SHAPE_KINDS shape spanned by (x1, y1), where the drag began, and (x2, y2).
std::vector<InkPoint> shape_points(const std::string& kind, double x1, double y1, double x2, double y2);
// "line", "arrow", "rect" or "ellipse": the simple shape a hand-drawn stroke resembles.
std::string recognize(const std::vector<InkPoint>& points);
// The points filled in so that neighbours are at most `step` apart.
std::vector<InkPoint> densify(const std::vector<InkPoint>& points, double step = 2.0);
// Even-odd test of a point against a path closed from its last point back to its first.
bool inside_path(const std::vector<std::pair<double, double>>& path, double x, double y);
// A finished "auto" shape of at least three points becomes the shape it resembles.
void apply_recognized(Stroke& stroke);

}  // namespace orvane
