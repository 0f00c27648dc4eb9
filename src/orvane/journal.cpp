/*
 * Turns a drawing into journal lines and reads a whole journal back into a Journal.
 * InkJournal::record puts new and changed strokes in full under `put` and the ids of those
 * standing, in order, under `keep`. read_journal collects the strokes in a map and rebuilds the
 * drawing from each `keep`. Records are differences, so they must be written and read in the same
 * order. Values are type-checked before use, and one of the wrong type is passed over.
 */
#include "orvane/journal.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <type_traits>

#include "orvane/fsutil.h"

namespace orvane {

namespace {

// A stroke as the journal keeps it: raw monotonic times and its identity.
nlohmann::json stroke_record(const Stroke& s)
{
    nlohmann::json pts = nlohmann::json::array();
    // Four numbers per point; stroke_of relies on both this order and this length.
    for (const InkPoint& p : s.pts)
        pts.push_back({p.x, p.y, p.pressure, p.t});
    nlohmann::json o = {{"id", s.id},         {"tool", s.tool},       {"color", s.color},   {"w", s.w},
                        {"alpha", s.alpha},   {"kind", s.kind},       {"pressure", s.pressure},
                        {"behind", s.behind}, {"style", s.style},     {"closed", s.closed}, {"arrow", s.arrow},
                        {"fill", s.fill},     {"text", s.text},       {"pts", std::move(pts)}};
    if (s.end)
        o["end"] = *s.end;
    return o;
}

// Leaves `into` as it was when the key is missing or has another JSON type, so the caller's
// default stands.
template <typename T>
void take(const nlohmann::json& o, const char* key, T& into)
{
    const auto it = o.find(key);
    if (it == o.end())
        return;
    // A JSON true is not a number, so bool needs a branch of its own.
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean())
            into = it->get<bool>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (it->is_string())
            into = it->get<std::string>();
    } else {
        if (it->is_number())
            into = it->get<T>();
    }
}

// Null when the record is not a stroke.
std::optional<Stroke> stroke_of(const nlohmann::json& o)
{
    // Without an id or a point list there is no stroke; the fields below may be missing. A
    // negative or fractional id fails the unsigned test.
    if (!o.is_object() || !o.contains("id") || !o["id"].is_number_unsigned() || !o.contains("pts") || !o["pts"].is_array())
        return std::nullopt;
    Stroke s;
    s.id = o["id"].get<std::uint64_t>();
    take(o, "tool", s.tool);
    take(o, "color", s.color);
    take(o, "w", s.w);
    take(o, "alpha", s.alpha);
    take(o, "kind", s.kind);
    take(o, "pressure", s.pressure);
    take(o, "behind", s.behind);
    take(o, "style", s.style);
    take(o, "closed", s.closed);
    take(o, "arrow", s.arrow);
    take(o, "fill", s.fill);
    take(o, "text", s.text);
    for (const nlohmann::json& p : o["pts"]) {
        // One bad point rejects the whole stroke, and read_journal then keeps the version of that
        // id it read earlier, if there is one.
        if (!p.is_array() || p.size() != 4 || !std::all_of(p.begin(), p.end(), [](const auto& v) { return v.is_number(); }))
            return std::nullopt;
        s.pts.push_back({p[0].get<double>(), p[1].get<double>(), p[2].get<double>(), p[3].get<double>()});
    }
    if (const auto it = o.find("end"); it != o.end() && it->is_number())
        s.end = it->get<double>();
    return s;
}

}  // namespace

std::string Journal::text(const char* key, const std::string& fallback) const
{
    const auto it = head.find(key);
    return it != head.end() && it->is_string() ? it->get<std::string>() : fallback;
}

double Journal::number(const char* key, double fallback) const
{
    // Integers pass as well and are converted to double.
    const auto it = head.find(key);
    return it != head.end() && it->is_number() ? it->get<double>() : fallback;
}

bool Journal::flag(const char* key, bool fallback) const
{
    const auto it = head.find(key);
    return it != head.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Longer than any recording (a year): a marker time past it comes from a damaged line.
constexpr double kLongestRecording = 365.0 * 24 * 3600;

Journal read_journal(const std::string& path)
{
    Journal j;
    std::map<std::uint64_t, Stroke> strokes;
    std::ifstream in(u8path(path), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions off, a broken line parses to a discarded value, which is not an object
        // and is skipped below.
        const nlohmann::json v = nlohmann::json::parse(line, nullptr, false);
        if (!v.is_object())
            continue;
        if (v.contains("begin")) {
            j.head = v;
        } else if (v.contains("offset") && v["offset"].is_string() && v.contains("seconds") && v["seconds"].is_number()) {
            j.offsets[v["offset"].get<std::string>()] = v["seconds"].get<double>();
        } else if (v.contains("marker") && v["marker"].is_number() && v["marker"].get<double>() >= 0 &&
                   v["marker"].get<double>() < kLongestRecording) {
            const auto note = v.find("note");
            j.markers.add(v["marker"].get<double>(), note != v.end() && note->is_string() ? note->get<std::string>() : "");
        } else if (v.contains("ink") && v["ink"].is_object()) {
            const nlohmann::json& ink = v["ink"];
            // Checked before j.ink is touched, so a malformed record leaves the previous drawing
            // in place.
            if (!ink.contains("keep") || !ink["keep"].is_array() || !ink.contains("at") || !ink["at"].is_number())
                continue;
            // Has to come before `keep` is resolved, since that list names strokes which arrive in
            // this same record.
            if (const auto put = ink.find("put"); put != ink.end() && put->is_array())
                for (const nlohmann::json& o : *put)
                    if (std::optional<Stroke> s = stroke_of(o))
                        strokes[s->id] = std::move(*s);
            j.ink.clear();
            for (const nlohmann::json& id : ink["keep"]) {
                if (!id.is_number_unsigned())
                    continue;
                // An id whose stroke could not be read drops out, and the rest keep their order.
                if (const auto it = strokes.find(id.get<std::uint64_t>()); it != strokes.end())
                    j.ink.push_back(it->second);
            }
            j.ink_at = ink["at"].get<double>();
        }
    }
    return j;
}

std::string InkJournal::record(const std::vector<Stroke>& strokes, double at)
{
    nlohmann::json put = nlohmann::json::array();
    std::vector<std::uint64_t> order;
    order.reserve(strokes.size());
    for (const Stroke& s : strokes) {
        order.push_back(s.id);
        const auto it = written_.find(s.id);
        if (it != written_.end() && it->second == s)
            continue;
        put.push_back(stroke_record(s));
        written_[s.id] = s;
    }
    // The order is compared too because a deletion changes no stroke: going from 7, 9 to 9 leaves
    // `put` empty but still needs a record with `keep` 9.
    if (put.empty() && order == order_)
        return {};
    // Strokes gone for good need not be remembered; an undone one comes back through `put`.
    std::vector<std::uint64_t> standing = order;
    // The binary search needs ascending ids while `keep` needs the drawing's order, hence the
    // sorted copy.
    std::sort(standing.begin(), standing.end());
    std::erase_if(written_, [&](const auto& kv) { return !std::binary_search(standing.begin(), standing.end(), kv.first); });
    order_ = order;
    const nlohmann::json line = {{"ink", {{"at", at}, {"put", std::move(put)}, {"keep", std::move(order)}}}};
    // No indentation keeps the record on one line, as the reader expects; invalid UTF-8 in a text
    // is replaced instead of throwing.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane
