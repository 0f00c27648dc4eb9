#include "orvane/markers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "orvane/fsutil.h"

namespace orvane {

namespace {


std::string trim(std::string_view s)
{
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    std::size_t b = 0, e = s.size();
    while (b < e && ws(s[b]))
        ++b;
    while (e > b && ws(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string rtrim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

std::string csv_field(const std::string& s)
{
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// One line of text: each run of line breaks (CR, LF, and the Unicode line and paragraph
// separators and next-line mark) becomes a single space.
std::string one_line(std::string_view s)
{
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = 0;
        if (s[i] == '\r' || s[i] == '\n')
            len = 1;
        else if (s.substr(i, 2) == "\xC2\x85")
            len = 2;
        else if (s.substr(i, 3) == "\xE2\x80\xA8" || s.substr(i, 3) == "\xE2\x80\xA9")
            len = 3;
        if (len) {
            gap = true;
            i += len;
            continue;
        }
        if (gap)
            out += ' ';
        gap = false;
        out += s[i++];
    }
    return out;
}

// Fixed decimals independent of the C locale.
std::string fixed(double v, int decimals)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string hms(double seconds)
{
    // A damaged journal's time beyond any recording shows as the largest that fits, not as garbage.
    long long s = seconds > 0 ? static_cast<long long>(std::min(seconds, 1e12)) : 0;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

double round3(double seconds)
{
    return std::round(seconds * 1000.0) / 1000.0;
}

Marker MarkerList::add(double seconds, std::string_view note)
{
    items.push_back(Marker{round3(seconds), trim(note)});
    return items.back();
}

std::string MarkerList::txt_text(std::string_view title) const
{
    std::string out;
    if (!title.empty())
        out += rtrim(std::string(title)) + text_line_end();
    char num[32];
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::snprintf(num, sizeof num, "%3zu. ", i + 1);
        // A line per marker: a break inside a note would start a false one.
        out += rtrim(num + hms(items[i].seconds) + "  " + one_line(items[i].note)) + text_line_end();
    }
    return out;
}

std::string MarkerList::csv_text() const
{
    std::string out = "\xEF\xBB\xBF";
    out += "번호,초,시각,메모\r\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += std::to_string(i + 1) + "," + fixed(items[i].seconds, 3) + "," + hms(items[i].seconds) + "," +
               csv_field(items[i].note) + "\r\n";
    }
    return out;
}

Status MarkerList::save(std::string_view txt_path, std::string_view csv_path, std::string_view title) const
{
    if (items.empty())
        return {};
    // Both files whole or neither, and never over a file that stands there.
    if (Status s = write_file_new(txt_path, txt_text(title)); !s)
        return s;
    Status s = write_file_new(csv_path, csv_text());
    if (!s)
        remove_quietly(txt_path);
    return s;
}

std::string MarkerList::chapters_text(double end) const
{
    auto escaped = [](const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n')
                out += '\\';
            out += c;
        }
        return out;
    };
    auto ms = [](double seconds) { return std::to_string(static_cast<long long>(std::llround(seconds * 1000))); };
    auto chapter = [&](double from, double until, const std::string& title) {
        return "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + ms(from) + "\nEND=" + ms(until) + "\ntitle=" + escaped(title) + "\n";
    };
    std::string out = ";FFMETADATA1\n";
    // An MP4 chapter list covers the video from its start: without a first chapter there, the
    // first marker's chapter would be read as starting at 0.
    if (!items.empty() && ms(items.front().seconds) != "0" && items.front().seconds < end)
        out += chapter(0, items.front().seconds, "시작");
    for (std::size_t i = 0; i < items.size() && items[i].seconds < end; ++i) {
        const double until = i + 1 < items.size() ? std::min(items[i + 1].seconds, end) : end;
        const std::string& note = items[i].note;
        out += chapter(items[i].seconds, until, note.empty() ? "표식 " + std::to_string(i + 1) : note);
    }
    return out;
}

}  // namespace orvane
