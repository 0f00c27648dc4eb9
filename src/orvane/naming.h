#pragma once
// Result file names: date and note, numbered when taken, and side-file names.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/status.h"

namespace orvane {

// The UTF-8 character at byte `i`: its length in bytes, with its code point in `cp`; 0 when no
// valid character starts there.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp);

// Unicode white space, as a user would count it.
bool is_space(char32_t c);

// The longest note in bytes: the date (21 bytes with its comma), a number " (9999)" and the longest
// side-file ending (".system.flac", ".필기.json": 12 bytes) leave room for 215 in 255.
inline constexpr std::size_t NOTE_MAX_BYTES = 255 - 21 - 7 - 12;

// Note made safe for a file name: forbidden characters (also control characters and text direction
// marks) and white space folded, at most 80 characters and NOTE_MAX_BYTES bytes.
// `max_bytes` leaves room for what a caller adds after it.
std::string clean_note(std::string_view note, std::size_t max_bytes = NOTE_MAX_BYTES);

// "2024.03.05., 14.07., Weekly.mp4", or "2024.03.05., 14.07.mp4" without a note.
std::string make_name(std::string_view ext, std::string_view note = {},
                      std::optional<std::chrono::system_clock::time_point> when = std::nullopt);

// The folder joined with the name, or "{base} (n){ext}" with the first free n from 2. Creates nothing.
std::string unique_path(std::string_view folder, std::string_view name);

// Moves `from` to the first free name like `wanted`: a file that appeared meanwhile is never
// replaced. Answers the name it took.
StatusOr<std::string> move_to_free_name(const std::string& from, const std::string& wanted);

// The path without its last extension, then ".{suffix}.{ext}".
std::string sidecar(std::string_view path, std::string_view suffix, std::string_view ext);

// The path without its last extension.
std::string strip_extension(std::string_view path);

}  // namespace orvane
