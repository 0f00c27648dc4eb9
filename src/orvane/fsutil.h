#pragma once
// Paths travel through the program as UTF-8 text; these turn them into file-system paths and back.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "orvane/status.h"

namespace orvane {

std::filesystem::path u8path(std::string_view utf8);
std::string u8str(const std::filesystem::path& p);

// Anything (file, folder, link) stands at the path.
bool path_exists(std::string_view path);

// Size of a file, or -1 when it is missing or unreadable.
std::int64_t file_size_or(std::string_view path, std::int64_t missing = -1);

// Moves `from` to `to` but never replaces what stands at `to`; fails with the system's reason.
Status rename_noreplace(std::string_view from, std::string_view to);

// The fallback of rename_noreplace where the file system has no such rename: a hard link, then
// the old name removed (POSIX only).
Status rename_by_link(std::string_view from, std::string_view to);

// Writes a file that must not exist yet: whole under its name or not there at all, and never
// over a file that stands there.
Status write_file_new(std::string_view path, std::string_view bytes);

// Writes the bytes to a new or truncated file.
Status write_file(std::string_view path, std::string_view bytes);

// Moves `from` over `to`, replacing it in one step, after the bytes of `from` reached the disk.
Status replace_file(std::string_view from, std::string_view to);

// Writes the file so that it holds either the old bytes or the new ones, whatever happens
// meanwhile: a temporary file beside it replaces it once complete. A failure keeps the old file.
Status write_file_atomic(std::string_view path, std::string_view bytes);

// An environment variable as UTF-8 text; "" when unset.
std::string env_text(const char* name);

// The user's home folder: HOME elsewhere, USERPROFILE on Windows, else the account's folder.
std::string home_dir();

// Opens a file by its UTF-8 path, as std::fopen does (the platform's wide call on Windows).
std::FILE* open_file(std::string_view path, const char* mode);

// The platform's end of a text line: CR LF on Windows, LF elsewhere.
const char* text_line_end();

// Where programs keep their settings: %APPDATA% (else the home folder) on Windows,
// ~/.config elsewhere.
std::string settings_base_dir();

// Removes a file, ignoring failures.
void remove_quietly(std::string_view path);

// The last extension of a file name, with its dot ("" when there is none).
std::string extension_of(std::string_view path);

// The system's text for an errno value.
std::string errno_text(int err);

// A file created and held locked for as long as the object lives, so that other processes can
// tell a set of work files in use from one left behind. The file stays when the lock goes.
class LockFile {
public:
    // Creates (or takes over) the file and locks it; the system's reason when the folder cannot
    // be written or another holder has the lock.
    static StatusOr<std::unique_ptr<LockFile>> acquire(const std::string& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    const std::string& path() const { return path_; }

private:
    LockFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}

    std::string path_;
    std::intptr_t handle_;
};

// Whether some process holds the lock of the file at `path` now.
bool lock_held(const std::string& path);

}  // namespace orvane
