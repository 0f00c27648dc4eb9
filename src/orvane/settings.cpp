/*
 * Keeps the program's settings as a JSON file and works out the default output folders. One table,
 * settings_keys(), ties each JSON key to a Settings member and its limits: read() walks it to pull
 * values in, text() walks it to write them out, so a member without a row there is neither loaded
 * nor saved. Loading starts from defaults and overwrites them value by value, so one bad value
 * costs that value alone, while a file that cannot be used as a whole is renamed aside and
 * defaults are returned with a note. Saving replaces the whole file with the values in memory.
 */
#include "orvane/settings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/ink.h"
#include "orvane/pip.h"
#include "orvane/videowriter.h"

namespace orvane {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// Names the folder under the settings base as well as the one inside the video and picture
// folders, so another value here makes the program look for its settings elsewhere.
constexpr const char* kAppName = "Orvane";
constexpr const char* kFormerName = "TolvikRecording";

// The error_code overload turns a missing or unreachable path into false instead of an exception.
bool is_folder(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The folder the desktop's user dirs name for `key` where it exists, else the first of the home
// folder's named folders that exists, else the home folder, joined with the program's name.
std::string default_dir(const char* key, std::initializer_list<const char*> names)
{
    // The desktop's answer counts only if that folder exists; a stale entry falls through to the
    // names under the home folder. The program's own subfolder is appended without being created
    // or checked here.
    if (const std::string named = user_dir(key); !named.empty() && is_folder(u8path(named)))
        return u8str(u8path(named) / kAppName);
    const fs::path home = u8path(home_dir());
    for (const char* name : names)
        if (fs::path p = home / u8path(name); is_folder(p))
            return u8str(p / kAppName);
    return u8str(home / kAppName);
}

// A settings file is a few kilobytes and two levels deep; far more is not one, and the parser
// would spend the stack or the memory on it.
constexpr std::uintmax_t kMaxBytes = 4u << 20;
// The limit itself is still accepted: 32 open levels pass, the 33rd is refused.
constexpr int kMaxNesting = 32;

// Whether arrays and objects nest deeper than `limit` anywhere in the JSON text (strings skipped).
bool nested_deeper(std::string_view text, int limit)
{
    // Counts open brackets without parsing, so it uses no stack however deep the text goes. With a
    // limit of 2, "[[1]]" reaches 2 and passes, while "[[[" reaches 3 and returns true at the
    // third bracket.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and brackets after
            // it are not counted as structure.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if (c == ']' || c == '}') {
            // A stray closer can take the depth below zero; the parser stops at that closer, so
            // nesting behind it is never followed.
            --depth;
        }
    }
    return false;
}

// False when the file is missing, larger than kMaxBytes or fails while being read; the caller
// should use `out` only after true.
bool read_bytes(const fs::path& p, std::string& out)
{
    std::error_code ec;
    // The size is asked before opening, so a huge file is turned down without loading it. Exactly
    // 4 MiB still passes.
    if (const std::uintmax_t size = fs::file_size(p, ec); ec || size > kMaxBytes)
        return false;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return false;
    // The stream buffer throws on a read error (a folder, a failing disk).
    try {
        // Stream buffer iterators copy the raw bytes, white space and line ends included.
        out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    return !in.bad();
}

// Converts a JSON whole number to int, and leaves `out` alone when it returns false. A number
// written as 3.0 is a real to the parser and is refused here.
bool whole_of(const Json& v, int& out)
{
    // Unsigned comes first because the library counts unsigned values as integers too. Read as
    // signed, 18446744073709551615 would turn into -1 and slip through the range test below.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return false;
        out = static_cast<int>(u);
        return true;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
            return false;
        out = static_cast<int>(i);
        return true;
    }
    return false;
}

// "#rrggbb".
bool colour_ok(std::string_view text)
{
    // The fixed length of 7 rules out short and eight-digit forms; the search starts at 1 to step
    // over the '#'.
    return text.size() == 7 && text[0] == '#' && text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string_view::npos;
}

// Takes the stored value when it has the key's type and lies in its range or choices; otherwise
// the field keeps its default.
struct Take {
    // References into the caller's objects: a Take is built for one key and used up within that
    // std::visit call. The member pointer's type picks the overload, so a new field type in the
    // table needs its own operator() here.
    Settings& s;
    const Json& v;
    const SettingsKey& key;

    // Both ends belong to the range: fps with 15 and 240 accepts either number.
    bool in_range(double x) const { return x >= key.lo && x <= key.hi; }

    void operator()(std::string Settings::*f) const
    {
        if (!v.is_string())
            return;
        // Two tests follow: the list of choices, which lets any text through when the key has
        // none, then the form tied to the key's name.
        std::string text = v.get<std::string>();
        if (key.allows(text) && form_ok(key.name, text))
            s.*f = std::move(text);
    }
    void operator()(bool Settings::*f) const
    {
        if (v.is_boolean())
            s.*f = v.get<bool>();
    }
    void operator()(int Settings::*f) const
    {
        // whole_of must come first, since `n` has no value until it returns true.
        if (int n; whole_of(v, n) && in_range(n))
            s.*f = n;
    }
    void operator()(double Settings::*f) const
    {
        // Whole numbers are reals too: widths picked from whole values are stored that way.
        if (v.is_number() && std::isfinite(v.get<double>()) && in_range(v.get<double>()))
            s.*f = v.get<double>();
    }
    void operator()(std::array<int, 4> Settings::*f) const
    {
        if (!v.is_array() || v.size() != 4)
            return;
        // Filled aside, so a bad fourth number cannot leave the field half changed.
        std::array<int, 4> r{};
        for (std::size_t i = 0; i < 4; ++i)
            if (!whole_of(v[i], r[i]))
                return;
        // The size in range, the corner no farther out than a size.
        const double hi = key.hi;
        // Corners may be negative, for a screen left of or above the main one. With the region's
        // range of 0 to 65536, [-1920, 0, 1920, 1080] is taken, but [0, 0, -1, 1080] is refused
        // for its width.
        if (!in_range(r[2]) || !in_range(r[3]) || r[0] < -hi || r[0] > hi || r[1] < -hi || r[1] > hi)
            return;
        s.*f = r;
    }
    void operator()(std::vector<std::string> Settings::*f) const
    {
        if (!v.is_array())
            return;
        // One item that is not a string refuses the whole list and keeps the default; an empty
        // array is valid and empties the field.
        std::vector<std::string> list;
        for (const auto& item : v) {
            if (!item.is_string())
                return;
            list.push_back(item.get<std::string>());
        }
        s.*f = std::move(list);
    }

    // Texts of a form rather than from a list. Folders are absolute: a relative one would depend
    // on where the program was started (the screenshot folder may be empty: the default one).
    static bool form_ok(std::string_view name, const std::string& text)
    {
        // These tests go by the key's name, so renaming a key in the table can silently drop its
        // check, and a new key ending in "_color" gets the colour check by itself.
        if (name == "mouse_size")
            return size_text_ok(text);
        if (name.ends_with("_color"))
            return colour_ok(text);
        // An empty text is not absolute, so an empty output folder is refused and the default
        // stays.
        if (name == "output_dir")
            return u8path(text).is_absolute();
        if (name == "shot_dir")
            return text.empty() || u8path(text).is_absolute();
        return true;
    }

    // "1280x720": two whole numbers from 16 to 16384.
    static bool size_text_ok(const std::string& text)
    {
        // Splits at the first 'x'. In "12x34x56" the second part is "34x56", which fails the digit
        // test.
        const std::size_t x = text.find('x');
        if (x == std::string::npos)
            return false;
        auto side = [](std::string_view d) {
            // Five digits at most keep std::stoi from overflowing: the largest value it can meet
            // is 99999. The digit test also rules out signs and spaces, which stoi would accept.
            if (d.empty() || d.size() > 5 || d.find_first_not_of("0123456789") != std::string_view::npos)
                return false;
            const int n = std::stoi(std::string(d));
            return n >= 16 && n <= 16384;
        };
        return side(std::string_view(text).substr(0, x)) && side(std::string_view(text).substr(x + 1));
    }
};

// The first free name of "settings.json.bad", "settings.json.bad.2", … beside `file`.
fs::path bad_name(const fs::path& file)
{
    fs::path p = file;
    p += ".bad";
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as a taken name and is
    // not replaced by the rename.
    for (int n = 2; fs::exists(fs::symlink_status(p, ec)); ++n) {
        p = file;
        p += ".bad." + std::to_string(n);
    }
    return p;
}

// Temporary files of a save that never finished: older than a minute, so that another copy of
// the program saving right now keeps its own.
void remove_stale_temps(const fs::path& file)
{
    // Errors end the sweep quietly: leftovers cost disk space but must not stop the settings from
    // loading.
    std::error_code ec;
    const std::string prefix = u8str(file.filename()) + ".tmp";
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = u8str(it->path().filename());
        if (name.rfind(prefix, 0) != 0)
            continue;
        // A separate error code, so that one entry vanishing or refusing removal does not end the
        // loop, which watches `ec`.
        std::error_code tec;
        const auto when = fs::last_write_time(it->path(), tec);
        // A file dated in the future gives a negative age and is kept.
        if (!tec && now - when > std::chrono::minutes(1))
            fs::remove(it->path(), tec);
    }
}

}  // namespace

// Creates the folder on each call and returns the path even when that fails; the failure then
// shows up when the file is read or written.
std::string config_dir()
{
    const fs::path dir = u8path(settings_base_dir()) / kAppName;
    std::error_code ec;
    fs::create_directories(dir, ec);
    return u8str(dir);
}

std::string default_output_dir()
{
    return default_dir("XDG_VIDEOS_DIR", {"Videos", "동영상"});
}

std::string default_shot_dir()
{
    return default_dir("XDG_PICTURES_DIR", {"Pictures", "사진"});
}

// Looks at the disk to find the default folder, so building a Settings is not free of file access.
Settings::Settings() : output_dir(default_output_dir()) {}

std::string Settings::path()
{
    return u8str(u8path(config_dir()) / "settings.json");
}

// An empty shot_dir stands for the default, which is worked out anew at each call and so follows a
// change in the desktop's folders.
std::string shot_folder(const Settings& s)
{
    return s.shot_dir.empty() ? default_shot_dir() : s.shot_dir;
}

// Drops the note, so a caller that wants to tell the user about a set-aside file needs
// load_noted().
Settings Settings::load()
{
    return load_noted().settings;
}

// The order matters: stale temporaries go first, then the former file is copied if there is none
// yet, then the file is read, and only an unusable one is moved aside. The note is empty unless
// that last step was reached.
LoadedSettings Settings::load_noted()
{
    Settings s;
    const fs::path file = u8path(path());
    remove_stale_temps(file);
    std::error_code ec;
    // A dangling link counts as present here, so the former settings are not written over it; it
    // fails the regular-file test below and is set aside.
    if (!fs::exists(fs::symlink_status(file, ec))) {
        // First start after the rename: the former program's settings carry over; that file stays.
        const fs::path former = file.parent_path().parent_path() / kFormerName / "settings.json";
        if (std::string text; fs::is_regular_file(former, ec) && read_bytes(former, text))
            (void)write_file_atomic(u8str(file), text);
    }
    // Still no file is an ordinary first start: defaults and no note.
    if (!fs::exists(fs::symlink_status(file, ec)))
        return {s, {}};
    // Anything else than a file we can read and use is kept aside: the next save would destroy it.
    std::string text;
    // Each test guards the next, so read() sees only text that was loaded in full.
    const bool used = fs::is_regular_file(file, ec) && read_bytes(file, text) && s.read(text);
    if (used)
        return {s, {}};
    const fs::path aside = bad_name(file);
    fs::rename(file, aside, ec);
    // `ec` from the rename picks the sentence: either the file stayed where it was, or it now has
    // the name given in the note.
    return {Settings(), ec ? "설정 파일을 읽지 못해 기본값으로 시작했다. 그 파일은 손대지 않았다."
                           : "설정 파일을 읽지 못해 기본값으로 시작했다. 원래 파일은 " + u8str(aside.filename()) + " 로 남겼다."};
}

// False means the text as a whole is unusable, and is returned before any field changes. True does
// not mean that each value was taken: a refused value keeps what the field held, and keys outside
// the table are ignored.
bool Settings::read(const std::string& text)
{
    if (text.size() > kMaxBytes || nested_deeper(text, kMaxNesting))
        return false;
    // The parser skips a byte-order mark by itself; numbers it cannot hold make the file invalid.
    Json j;
    // The callback sees values while they are parsed and records a number that is not finite at
    // any depth; returning true keeps the value in the result.
    bool finite = true;
    try {
        j = Json::parse(text, [&finite](int, Json::parse_event_t event, Json& v) {
            if (event == Json::parse_event_t::value && v.is_number_float() && !std::isfinite(v.get<double>()))
                finite = false;
            return true;
        });
    } catch (const Json::exception&) {
        return false;
    }
    if (!finite)
        return false;
    // Valid JSON such as [] or 5 has no keys to look up, so it counts as unusable.
    if (!j.is_object())
        return false;
    for (const auto& key : settings_keys())
        if (auto it = j.find(key.name); it != j.end())
            std::visit(Take{*this, *it, key}, key.field);
    return true;
}

std::string Settings::text() const
{
    Json j = Json::object();
    // The ordered JSON type keeps insertion order, so the file lists its keys in the table's
    // order.
    for (const auto& key : settings_keys())
        std::visit([&](auto f) { j[key.name] = this->*f; }, key.field);
    // Two-space indent, with text outside ASCII written as it is. Invalid UTF-8 becomes a
    // replacement character; the default handler would throw and the save would be lost.
    std::string out = j.dump(2, ' ', false, Json::error_handler_t::replace);
    // The platform's line ends; ordered_json writes LF.
    if (const std::string_view end = text_line_end(); end != "\n") {
        // Only layout is touched: a line feed inside a value has already been escaped by the dump
        // as a backslash and an n.
        std::string lines;
        lines.reserve(out.size() + out.size() / 16);
        for (char c : out) {
            if (c == '\n')
                lines += end;
            else
                lines += c;
        }
        out.swap(lines);
    }
    return out;
}

// Puts the new paths ahead of the stored ones, drops later duplicates and stops at 20. With newest
// {b, c} and stored {a, b} the result is {b, c, a}.
void Settings::put_recent(const std::vector<std::string>& newest)
{
    std::vector<std::string> list;
    const std::vector<std::string>& stored = recent;
    for (const std::vector<std::string>* from : {&newest, &stored})
        for (const std::string& p : *from)
            if (list.size() < 20 && std::find(list.begin(), list.end(), p) == list.end())
                list.push_back(p);
    recent = std::move(list);
}

// Writes the table's keys and nothing else, so a key in the old file that the table lacks is gone
// after a save.
void Settings::save() const
{
    // Failures keep the old file and are ignored: the values stay in memory for this run.
    (void)write_file_atomic(path(), text());
}

namespace {

// The keys of a table of choices: its texts, its pairs' first halves, its rows' keys.
template <class Table>
std::vector<std::string> keys_of(const Table& table)
{
    // The shape of a row is settled at compile time: a pair gives its first half, a struct its
    // `key`, and anything else must itself convert to a string.
    std::vector<std::string> keys;
    for (const auto& row : table) {
        if constexpr (requires { row.first; })
            keys.emplace_back(row.first);
        else if constexpr (requires { row.key; })
            keys.emplace_back(row.key);
        else
            keys.emplace_back(row);
    }
    return keys;
}

// Shared by the recording's format and the backup's, so the two lists stay alike.
std::vector<std::string> sound_formats()
{
    return {"mp3", "m4a", "wav", "flac"};
}

}  // namespace

// No choices means no restriction from here. The comparison is exact, so "PNG" does not match
// "png".
bool SettingsKey::allows(std::string_view text) const
{
    return choices.empty() || std::find(choices.begin(), choices.end(), text) != choices.end();
}

// Built on the first call and kept until the program ends, so references and pointers into it stay
// valid. The names are what stored files use: renaming one makes the old value unreadable and the
// field falls back to its default.
const std::vector<SettingsKey>& settings_keys()
{
    // A row is a name and a member, followed where needed by the texts allowed or by the lowest
    // and highest number. Narrowing a range or removing a choice makes stored values outside it
    // revert to the default at the next load.
    static const std::vector<SettingsKey> keys = {
        {"mode", &Settings::mode, {"video", "audio", "shot"}},
        {"output_dir", &Settings::output_dir},
        {"note", &Settings::note},
        {"keep_raw_audio", &Settings::keep_raw_audio},
        {"source", &Settings::source, {"monitor", "region", "window", "mouse", "game", "fullscreen"}},
        {"mouse_size", &Settings::mouse_size},
        {"fullscreen_monitor", &Settings::fullscreen_monitor, 0, 63},
        {"webcam_enabled", &Settings::webcam_enabled},
        {"webcam_device", &Settings::webcam_device},
        {"webcam_corner", &Settings::webcam_corner, keys_of(CORNERS())},
        {"webcam_width", &Settings::webcam_width, 15, 33},
        {"window_title", &Settings::window_title},
        {"monitor_index", &Settings::monitor_index, 0, 64},
        {"region", &Settings::region, 0, 65536},
        {"fps", &Settings::fps, 15, 240},
        {"quality", &Settings::quality, {"high", "normal", "small"}},
        {"scale", &Settings::scale, 50, 100},
        {"show_cursor", &Settings::show_cursor},
        {"click_effect", &Settings::click_effect},
        {"encoder", &Settings::encoder, keys_of(ENCODER_CHOICES())},
        {"countdown", &Settings::countdown, 0, 5},
        {"auto_stop_min", &Settings::auto_stop_min, 0, 180},
        {"minibar", &Settings::minibar},
        {"mic_enabled", &Settings::mic_enabled},
        {"system_enabled", &Settings::system_enabled},
        {"mic_device", &Settings::mic_device},
        {"system_device", &Settings::system_device},
        {"audio_format", &Settings::audio_format, sound_formats()},
        {"audio_bitrate", &Settings::audio_bitrate, {"96k", "128k", "160k", "256k", "320k"}},
        {"audio_mic_enabled", &Settings::audio_mic_enabled},
        {"audio_system_enabled", &Settings::audio_system_enabled},
        {"audio_mic_device", &Settings::audio_mic_device},
        {"audio_system_device", &Settings::audio_system_device},
        {"minimize_on_start", &Settings::minimize_on_start},
        {"hotkeys_enabled", &Settings::hotkeys_enabled},
        {"hotkey_toggle", &Settings::hotkey_toggle},
        {"hotkey_pause", &Settings::hotkey_pause},
        {"hotkey_marker", &Settings::hotkey_marker},
        {"hotkey_shot", &Settings::hotkey_shot},
        {"recent", &Settings::recent},
        {"window_geometry", &Settings::window_geometry},
        {"codec", &Settings::codec, keys_of(codecs())},
        {"out_size", &Settings::out_size, keys_of(SIZE_CHOICES())},
        {"capture_mode", &Settings::capture_mode, {"auto", "gdi", "dda"}},
        {"sound_apply", &Settings::sound_apply, {"both", "mic", "system", "none"}},
        {"sound_backup", &Settings::sound_backup},
        {"sound_backup_fmt", &Settings::sound_backup_fmt, sound_formats()},
        {"marker_fmt", &Settings::marker_fmt, {"both", "txt", "csv"}},
        {"marker_clock", &Settings::marker_clock, {"elapsed", "wall", "both"}},
        {"marker_memo", &Settings::marker_memo},
        {"marker_beep", &Settings::marker_beep, {"sound", "flash", "none"}},
        {"ink_tool", &Settings::ink_tool, keys_of(TOOLS())},
        {"ink_pen_kind", &Settings::ink_pen_kind, keys_of(PEN_KINDS())},
        {"ink_pen_pressure", &Settings::ink_pen_pressure},
        {"ink_pen_w", &Settings::ink_pen_w, 0.05, 1000},
        {"ink_pen_color", &Settings::ink_pen_color},
        {"ink_pen_alpha", &Settings::ink_pen_alpha, 0, 1},
        {"ink_hi_alpha", &Settings::ink_hi_alpha, 0, 1},
        {"ink_hi_behind", &Settings::ink_hi_behind},
        {"ink_erase_mode", &Settings::ink_erase_mode, keys_of(ERASE_MODES())},
        {"ink_erase_w", &Settings::ink_erase_w, 0.05, 1000},
        {"ink_rule_style", &Settings::ink_rule_style, keys_of(RULE_STYLES())},
        {"ink_rule_dir", &Settings::ink_rule_dir, keys_of(RULE_DIRS())},
        {"ink_rule_w", &Settings::ink_rule_w, 0.05, 1000},
        {"ink_rule_color", &Settings::ink_rule_color},
        {"ink_rule_alpha", &Settings::ink_rule_alpha, 0, 1},
        {"ink_shape_kind", &Settings::ink_shape_kind, keys_of(SHAPE_KINDS())},
        {"ink_shape_fill", &Settings::ink_shape_fill},
        {"ink_shape_w", &Settings::ink_shape_w, 0.05, 1000},
        {"ink_shape_color", &Settings::ink_shape_color},
        {"ink_text_w", &Settings::ink_text_w, 0.05, 1000},
        {"ink_text_color", &Settings::ink_text_color},
        {"ink_unit", &Settings::ink_unit, {"pt", "pct"}},
        {"ink_fade", &Settings::ink_fade, 0, 10},
        {"ink_pen_only", &Settings::ink_pen_only},
        {"ink_save_json", &Settings::ink_save_json},
        {"ink_on_game", &Settings::ink_on_game, {"off", "video_only"}},
        {"ink_bar_pos", &Settings::ink_bar_pos, {"top", "left", "right"}},
        {"hotkey_ink", &Settings::hotkey_ink},
        {"hotkey_ink_pass", &Settings::hotkey_ink_pass},
        {"hotkey_ink_clear", &Settings::hotkey_ink_clear},
        {"shot_target", &Settings::shot_target, {"monitor", "all", "region", "window"}},
        {"shot_fmt", &Settings::shot_fmt, {"png", "jpg", "webp"}},
        {"shot_delay", &Settings::shot_delay, 0, 10},
        {"shot_cursor", &Settings::shot_cursor},
        {"shot_ink", &Settings::shot_ink},
        {"shot_clipboard", &Settings::shot_clipboard},
        {"shot_dir", &Settings::shot_dir},
        {"shot_recent", &Settings::shot_recent},
        {"auto_start_at", &Settings::auto_start_at},
        {"auto_silence_min", &Settings::auto_silence_min, 0, 30},
        {"keep_awake", &Settings::keep_awake},
        {"tray_on_start", &Settings::tray_on_start},
        {"cast_tokens", &Settings::cast_tokens},
    };
    return keys;
}

// An exact, linear search; null for an unknown name, so the result needs a check before use.
const SettingsKey* settings_key(std::string_view name)
{
    for (const SettingsKey& k : settings_keys())
        if (name == k.name)
            return &k;
    return nullptr;
}

}  // namespace orvane
