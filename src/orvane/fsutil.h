#pragma once
// Paths travel through the program as UTF-8 text; these turn them into file-system paths and back.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// The folder that a freedesktop user-dirs file (user-dirs.dirs) names for `key`
// ("XDG_VIDEOS_DIR"), "$HOME" put in as `home`; "" when it names none or only the home folder
// (which turns the folder off). The last line for the key counts, as the desktop reads it.
std::string user_dir_from(std::string_view text, std::string_view key, std::string_view home);
// The same from the user's own file ($XDG_CONFIG_HOME or ~/.config); "" where the system keeps
// no such file (Windows).
std::string user_dir(const char* key);

// Where programs keep their settings: %APPDATA% (else the home folder) on Windows,
// ~/.config elsewhere.
std::string settings_base_dir();

// Removes a file, ignoring failures.
void remove_quietly(std::string_view path);

// The last extension of a file name, with its dot ("" when there is none).
std::string extension_of(std::string_view path);

// The text for an errno value: in Korean for what users meet with files and folders, else the
// system's.
std::string errno_text(int err);
// The same for a failure of the standard library's file functions.
std::string error_text(const std::error_code& ec);
// A failure's text as the user reads it: the Korean words of the system text it carries (ffmpeg
// and the C library print "path: No such file or directory"), without the paths; else its first
// line.
std::string system_words(std::string_view text);
// Whether such a text says that the disk refused a write: full, over quota, read-only, no
// permission, failing.
bool disk_refused(std::string_view text);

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

// Which folder stands at `path`, as the system knows it (device and node): a folder deleted,
// renamed or unmounted and made again is another. None when nothing stands there, or where the
// system does not say (Windows, where a folder with open files cannot go).
std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_identity(std::string_view path);

// Files that a process has open, taken hold of through its descriptors: a file whose folder was
// deleted, renamed or unmounted stays readable through them for as long as they are held. Holds
// nothing where the system gives no such way.
class HeldFiles {
public:
    HeldFiles() = default;
    ~HeldFiles();
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;

    // Takes hold of each file that process `pid` (0: this one) has open under the file name of
    // one of `paths`; returns those paths now held.
    std::vector<std::string> hold(std::int64_t pid, const std::vector<std::string>& paths);
    bool holds(const std::string& path) const;
    bool empty() const { return held_.empty(); }
    // Writes the held file's bytes, as they are now, into the new file `to`.
    Status copy(const std::string& path, const std::string& to) const;
    // Where the held file still has its name (its folder was renamed); empty once it has none.
    std::string found_at(const std::string& path) const;

private:
    struct Held {
        std::string path;
        std::intptr_t handle;
    };
    std::vector<Held> held_;
};

}  // namespace orvane
