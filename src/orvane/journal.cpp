/*
 * Turns a journal of JSON lines back into a Journal and makes the ink lines that go into it.
 * read_journal sorts lines by the keys they hold, and the typed getters then read the head with a
 * fallback for what is absent or of the wrong type. InkJournal::record writes only the strokes
 * that differ from its last record plus the full order of ids, so the reader has to gather strokes
 * across lines to rebuild a drawing. Both sides share one stroke form, which keeps the ids that
 * link `put` and `keep`.
 */
#include "orvane/journal.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <type_traits>

#include "orvane/fsutil.h"
#include "orvane/settings.h"

namespace orvane {

namespace {

// A stroke as the journal keeps it: its identity and raw monotonic times.
constexpr StrokeForm kJournalStroke{.ids = true, .origin = std::nullopt, .strict = false};

}  // namespace

std::string Journal::text(const char* key, const std::string& fallback) const
{
    const auto it = head.find(key);
    return it != head.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The fallback is returned unchecked, and a key the settings do not know gives the fallback too,
// whatever the head holds.
std::string Journal::choice(const char* key, const std::string& fallback, const char* as) const
{
    std::string value = text(key, fallback);
    const SettingsKey* k = settings_key(as ? as : key);
    return k && k->allows(value) ? value : fallback;
}

double Journal::number(const char* key, double fallback) const
{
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

namespace {

// The range is half open: 0 is a marker, 31536000 (365 days in seconds) is not.
bool is_marker_line(const nlohmann::json& v)
{
    const auto m = v.find("marker");
    return m != v.end() && m->is_number() && m->get<double>() >= 0 && m->get<double>() < kLongestRecording;
}

// An ink line: the strokes it puts (by id, into `strokes`) and the ids it keeps, in order.
void read_ink_line(const nlohmann::json& ink, std::map<std::uint64_t, Stroke>& strokes, Journal& j)
{
    // Checked before anything is touched, so a malformed line leaves the earlier drawing standing;
    // `[]` on a const object also needs the key to exist.
    if (!ink.contains("keep") || !ink["keep"].is_array() || !ink.contains("at") || !ink["at"].is_number())
        return;
    if (const auto put = ink.find("put"); put != ink.end() && put->is_array())
        for (const nlohmann::json& o : *put)
            if (StatusOr<Stroke> s = stroke_from_json(o, kJournalStroke))
                strokes[s->id] = std::move(s.value());
    // `keep` is the whole drawing, not an addition: with strokes 1 and 2 known, a line with an
    // empty `put` and `keep` [1] leaves just stroke 1.
    j.ink.clear();
    for (const nlohmann::json& id : ink["keep"]) {
        if (!id.is_number_unsigned())
            continue;
        // An id whose stroke was never read is passed over. The stroke is copied, not moved,
        // because a later line may keep it again without putting it.
        if (const auto it = strokes.find(id.get<std::uint64_t>()); it != strokes.end())
            j.ink.push_back(it->second);
    }
    j.ink_at = ink["at"].get<double>();
}

}  // namespace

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
        // The order of these tests decides what a line counts as. A later head replaces an earlier
        // one whole, and a later offset of the same name overwrites the first.
        if (v.contains("begin")) {
            j.head = v;
        } else if (v.contains("offset") && v["offset"].is_string() && v.contains("seconds") && v["seconds"].is_number()) {
            j.offsets[v["offset"].get<std::string>()] = v["seconds"].get<double>();
        } else if (is_marker_line(v)) {
            const auto note = v.find("note");
            j.markers.add(v["marker"].get<double>(), note != v.end() && note->is_string() ? note->get<std::string>() : "");
        } else if (v.contains("ink") && v["ink"].is_object()) {
            read_ink_line(v["ink"], strokes, j);
        }
    }
    return j;
}

std::string InkJournal::record(const std::vector<Stroke>& strokes, double at)
{
    nlohmann::ordered_json put = nlohmann::ordered_json::array();
    std::vector<std::uint64_t> order;
    order.reserve(strokes.size());
    for (const Stroke& s : strokes) {
        order.push_back(s.id);
        const auto it = written_.find(s.id);
        if (it != written_.end() && it->second == s)
            continue;
        put.push_back(stroke_to_json(s, kJournalStroke));
        written_[s.id] = s;
    }
    // An empty `put` alone is not enough: removing or reordering strokes changes only the order,
    // and that still needs a record.
    if (put.empty() && order == order_)
        return {};
    // Strokes gone for good need not be remembered; an undone one comes back through `put`.
    std::vector<std::uint64_t> standing = order;
    std::sort(standing.begin(), standing.end());
    // Forgetting a removed stroke is what makes its return a new `put`. binary_search needs the
    // ids sorted, hence the separate copy; `order` itself must keep the drawing's order.
    std::erase_if(written_, [&](const auto& kv) { return !std::binary_search(standing.begin(), standing.end(), kv.first); });
    order_ = order;
    // `order` is moved from here, so order_ has to be set before.
    const nlohmann::ordered_json line = {{"ink", {{"at", at}, {"put", std::move(put)}, {"keep", std::move(order)}}}};
    // Invalid UTF-8 is replaced rather than thrown on, and without indentation the record stays on
    // one line, as the line-wise reader needs.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write_finish_options(nlohmann::json& head, const FinishOptions& o)
{
    head["audio_format"] = o.audio_format;
    head["audio_bitrate"] = o.audio_bitrate;
    head["sound_apply"] = o.sound_apply;
    head["marker_fmt"] = o.marker_fmt;
    head["keep_raw_audio"] = o.keep_raw_audio;
    head["sound_backup"] = o.sound_backup;
    head["sound_backup_fmt"] = o.sound_backup_fmt;
    head["ink_save_json"] = o.ink_save_json;
}

// Texts pass through `choice`, so a value outside the settings' choices also falls back; flags are
// checked for type alone. The key names must match those in write_finish_options.
FinishOptions read_finish_options(const Journal& j, const FinishOptions& unsaid)
{
    FinishOptions o;
    o.audio_format = j.choice("audio_format", unsaid.audio_format);
    o.audio_bitrate = j.choice("audio_bitrate", unsaid.audio_bitrate);
    o.sound_apply = j.choice("sound_apply", unsaid.sound_apply);
    o.marker_fmt = j.choice("marker_fmt", unsaid.marker_fmt);
    o.keep_raw_audio = j.flag("keep_raw_audio", unsaid.keep_raw_audio);
    o.sound_backup = j.flag("sound_backup", unsaid.sound_backup);
    o.sound_backup_fmt = j.choice("sound_backup_fmt", unsaid.sound_backup_fmt);
    o.ink_save_json = j.flag("ink_save_json", unsaid.ink_save_json);
    return o;
}

}  // namespace orvane
