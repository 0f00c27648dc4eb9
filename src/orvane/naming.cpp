/*
 * Builds file names from a date and a user's note, and finds names not yet taken. A note is
 * decoded to code points, folded and cut there, then encoded again, so a cut cannot split a
 * character. unique_path only looks at what exists, so its answer can be outdated by the time it
 * is used; move_to_free_name closes that gap by pairing it with a rename that refuses to replace
 * and by trying again.
 */
#include "orvane/naming.h"

#include <string>
#include <vector>

#include "orvane/clock.h"
#include "orvane/fsutil.h"

namespace orvane {

namespace {

// Decodes UTF-8 leniently: a stray byte stands for itself, so nothing is lost.
std::vector<char32_t> decode(std::string_view s)
{
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        const std::size_t len = utf8_at(s, i, cp);
        out.push_back(len ? cp : static_cast<unsigned char>(s[i]));
        i += len ? len : 1;
    }
    return out;
}

void encode(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// clean_note turns a hit into a gap instead of deleting it: "a/b" becomes "a b", not "ab".
bool is_forbidden(char32_t c)
{
    // Control characters and the marks that reorder text (a right-to-left override can make
    // "gpj.exe" read as "exe.jpg") never reach a file name.
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    const bool bidi = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                      (c >= 0x2066 && c <= 0x2069);
    return control || bidi || c == U'\\' || c == U'/' || c == U':' || c == U'*' || c == U'?' || c == U'"' ||
           c == U'<' || c == U'>' || c == U'|';
}

// Must keep the same limits as encode, because clean_note counts bytes with it before anything is
// encoded.
std::size_t utf8_length(char32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

}  // namespace

// Leaves cp untouched when it returns 0, also for a character cut off by the end of the text.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp)
{
    if (i >= s.size())
        return 0;
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    // The mask drops the length bits of the first byte: for ED 95 9C it is 0x0F, leaving 0xD, and
    // the two following bytes add six bits each to give U+D55C.
    char32_t v = len == 1 ? c : c & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (b & 0x3F);
    }
    cp = v;
    return len;
}

bool is_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string clean_note(std::string_view note, std::size_t max_bytes)
{
    // Forbidden runs become one space; then all white space folds to single spaces.
    std::vector<char32_t> chars = decode(note);
    std::vector<char32_t> folded;
    bool in_gap = false;
    for (char32_t c : chars) {
        if (is_forbidden(c) || is_space(c)) {
            in_gap = true;
            continue;
        }
        // The space is written only when a kept character follows, so gaps at the start and the
        // end leave nothing.
        if (in_gap && !folded.empty())
            folded.push_back(U' ');
        in_gap = false;
        folded.push_back(c);
    }
    if (folded.size() > 80)
        folded.resize(80);
    // Also few enough bytes that the longest name made from it fits a file system's 255.
    std::size_t bytes = 0, keep = 0;
    while (keep < folded.size() && bytes + utf8_length(folded[keep]) <= max_bytes)
        bytes += utf8_length(folded[keep++]);
    folded.resize(keep);
    std::string out;
    for (char32_t c : folded)
        encode(c, out);
    return out;
}

std::string make_name(std::string_view ext, std::string_view note,
                      std::optional<std::chrono::system_clock::time_point> when)
{
    while (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    std::string stamp = format_local(when.value_or(std::chrono::system_clock::now()), "%Y.%m.%d., %H.%M.");
    std::string cleaned = clean_note(note);
    if (!cleaned.empty())
        return stamp + ", " + cleaned + "." + std::string(ext);
    // The stamp ends in a dot, which would double with the one before the extension: "14.07..mp4".
    stamp.pop_back();
    return stamp + "." + std::string(ext);
}

std::string unique_path(std::string_view folder, std::string_view name)
{
    auto dir = u8path(folder);
    std::string first = u8str(dir / u8path(name));
    if (!path_exists(first))
        return first;
    // The number goes before the last extension only: "a.mp4" becomes "a (2).mp4", and
    // "a.system.flac" becomes "a.system (2).flac".
    auto n = u8path(name);
    std::string base = u8str(n.stem());
    std::string ext = u8str(n.extension());
    for (int i = 2;; ++i) {
        std::string candidate = u8str(dir / u8path(base + " (" + std::to_string(i) + ")" + ext));
        if (!path_exists(candidate))
            return candidate;
    }
}

// Expects a path that has its extension: a bare "2024.03.05., 14.07" would lose ".07".
std::string strip_extension(std::string_view path)
{
    auto p = u8path(path);
    return u8str(p.parent_path() / p.stem());
}

// With "system" and "flac", "a.mp4" gives "a.system.flac"; leading dots of the extension are
// dropped, so ".flac" gives the same.
std::string sidecar(std::string_view path, std::string_view suffix, std::string_view ext)
{
    while (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    return strip_extension(path) + "." + std::string(suffix) + "." + std::string(ext);
}

StatusOr<std::string> move_to_free_name(const std::string& from, const std::string& wanted)
{
    const std::string folder = u8str(u8path(wanted).parent_path());
    const std::string name = u8str(u8path(wanted).filename());
    Status last;
    // Each round looks for a free name afresh, since another file may have taken the last one. The
    // limit of 20 keeps a folder that fills all the time from holding the caller; the last refusal
    // is then returned.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::string target = unique_path(folder, name);
        last = rename_noreplace(from, target);
        if (last)
            return target;
        if (!path_exists(target))
            return last;  // refused for another reason than a taken name
    }
    return last;
}

}  // namespace orvane
