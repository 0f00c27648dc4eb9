/*
 * Does the file work that needs POSIX calls: moves, locks, the home and settings folders, and
 * files held through descriptors. rename_noreplace and replace_file are the moves that the careful
 * writers finish with; the first falls back on rename_by_link. LockFile and lock_held meet through
 * flock on the same file, one keeping the lock and the other testing for it. HeldFiles gathers
 * descriptors in hold; holds, copy and found_at then search that list by the path text given to
 * hold, until the destructor closes them.
 */
#include "orvane/fsutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {

Status rename_noreplace(std::string_view from, std::string_view to)
{
    std::string src(from), dst(to);
#ifdef RENAME_NOREPLACE
    // One step that refuses an existing target.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // EINVAL can mean that the file system does not know the flag, ENOSYS that the kernel lacks
    // the call; only these lead to the fallback. Another error, such as EEXIST, is the answer
    // itself.
    if (errno != EINVAL && errno != ENOSYS)
        return Status::fail(errno_text(errno));
#endif
    return rename_by_link(src, dst);
}

Status rename_by_link(std::string_view from, std::string_view to)
{
    std::string src(from), dst(to);
    // A hard link fails when the target exists, so nothing is replaced.
    if (::link(src.c_str(), dst.c_str()) == 0) {
        if (::unlink(src.c_str()) == 0)
            return {};
        // Two names for one file would be a second copy that nobody asked for.
        const int err = errno;
        ::unlink(dst.c_str());
        // The reason is that of the first unlink, saved before the second could overwrite errno.
        return Status::fail(errno_text(err));
    }
    const int err = errno;
    if (err == EEXIST)
        return Status::fail(errno_text(err));
    // File systems without links: test, then rename.
    if (path_exists(to))
        return Status::fail(errno_text(EEXIST));
    if (std::rename(src.c_str(), dst.c_str()) != 0)
        return Status::fail(errno_text(errno));
    return {};
}

std::FILE* open_file(std::string_view path, const char* mode)
{
    return std::fopen(std::string(path).c_str(), mode);
}

const char* text_line_end()
{
    return "\n";
}

std::string user_dir(const char* key)
{
    std::string base = env_text("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, because it would name a different folder with each
    // working directory.
    if (base.empty() || base.front() != '/')
        base = u8str(u8path(home_dir()) / ".config");
    std::string text;
    if (std::FILE* f = open_file(u8str(u8path(base) / "user-dirs.dirs"), "rb")) {
        char buf[4096];
        // A user-dirs file is a few hundred bytes; a huge one is not one.
        for (std::size_t n; text.size() < (1u << 20) && (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    // When the file could not be opened the text is empty, and the answer is "".
    return user_dir_from(text, key, home_dir());
}

std::string settings_base_dir()
{
    return u8str(u8path(home_dir()) / ".config");
}

std::string env_text(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string home_dir()
{
    if (std::string home = env_text("HOME"); !home.empty())
        return home;
    // No HOME: the account's folder, as the shell would find it.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return "/";
}

Status replace_file(std::string_view from, std::string_view to)
{
    const std::string src(from), dst(to);
    const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Status::fail(errno_text(errno));
    // Without this flush, a power cut after the rename could leave the new name on a file whose
    // bytes never reached the disk, with the old file already gone. A read-only descriptor is
    // enough for fsync.
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0)
        return Status::fail(errno_text(err));
    if (std::rename(src.c_str(), dst.c_str()) != 0)
        return Status::fail(errno_text(errno));
    return {};
}

StatusOr<std::unique_ptr<LockFile>> LockFile::acquire(const std::string& path)
{
    // There is no O_TRUNC, so taking over a file keeps its bytes. O_CLOEXEC matters to the lock: a
    // program started meanwhile would inherit the descriptor, share the flock and keep it after
    // this object is gone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Status::fail(errno_text(errno));
    // Released by the system when the process ends, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const Status refused = Status::fail(errno_text(errno));
        ::close(fd);
        return refused;
    }
    // make_unique cannot reach the private constructor. From here on the object owns the
    // descriptor and closes it.
    return std::unique_ptr<LockFile>(new LockFile(path, fd));
}

LockFile::~LockFile()
{
    ::close(static_cast<int>(handle_));
}

bool lock_held(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Trying for the lock is the test, and a lock won here is given back by the close. A fresh
    // open counts as a separate holder, so a lock held by this same process shows as held too.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_identity(std::string_view path)
{
    struct stat st {};
    // stat follows links, so a link to a folder gives the identity of the folder it leads to.
    if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return std::pair{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

// What a descriptor link in /proc names: the file's path now, marked when it has none left.
std::string link_target(const std::string& link, bool* deleted = nullptr)
{
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(link, ec).string();
    const std::string mark = " (deleted)";
    const bool gone = !ec && target.ends_with(mark);
    // "/rec/a.mkv (deleted)" becomes "/rec/a.mkv", so hold can still match the file by its name.
    if (gone)
        target.resize(target.size() - mark.size());
    if (deleted)
        *deleted = gone;
    return ec ? std::string() : target;
}

}  // namespace

HeldFiles::~HeldFiles()
{
    for (const Held& h : held_)
        ::close(static_cast<int>(h.handle));
}

std::vector<std::string> HeldFiles::hold(std::int64_t pid, const std::vector<std::string>& paths)
{
    // Linux names each open file of a process under /proc; opening that link opens the file
    // itself, also when no folder holds it any more.
    const std::string dir = pid ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd";
    std::vector<std::string> got;
    std::error_code ec;
    // If the listing cannot be opened, as for a process that has ended, the loop has no entries
    // and nothing is held.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = u8str(u8path(link_target(entry.path().string())).filename());
        if (name.empty())
            continue;
        for (const std::string& path : paths) {
            // Only file names are compared, since the folder part may have changed by now. The
            // first descriptor that opens wins; a path already held is passed over and does not
            // appear in the returned list.
            if (holds(path) || u8str(u8path(path).filename()) != name)
                continue;
            const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            held_.push_back({path, fd});
            got.push_back(path);
        }
    }
    return got;
}

bool HeldFiles::holds(const std::string& path) const
{
    for (const Held& h : held_)
        if (h.path == path)
            return true;
    return false;
}

Status HeldFiles::copy(const std::string& path, const std::string& to) const
{
    int from = -1;
    for (const Held& h : held_)
        if (h.path == path)
            from = static_cast<int>(h.handle);
    if (from < 0)
        return Status::fail(errno_text(ENOENT));
    // O_EXCL refuses an existing target, so the unlink after a failure can only hit the file
    // created here.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return Status::fail(errno_text(errno));
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    int err = 0;
    for (;;) {
        // Reading at an explicit offset leaves the descriptor's own position alone, so a second
        // copy starts at byte 0 again. A file of 2.5 MiB comes in steps of at most 1 MiB until a
        // read returns 0.
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < n && !err;) {
            // A write may take fewer bytes than asked; the loop goes on from the first unwritten
            // one, and an interrupted call is simply repeated.
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno != EINTR)
                err = errno;
            else if (w > 0)
                done += w;
        }
        if (err)
            break;
        at += n;
    }
    // Some write errors surface only at the flush, so success is reported after it.
    if (!err && ::fsync(out) != 0)
        err = errno;
    ::close(out);
    if (err) {
        ::unlink(to.c_str());
        return Status::fail(errno_text(err));
    }
    return {};
}

std::string HeldFiles::found_at(const std::string& path) const
{
    for (const Held& h : held_) {
        if (h.path != path)
            continue;
        bool deleted = false;
        // The link follows renames: if /rec became /old, a file held as /rec/a.mkv is found at
        // /old/a.mkv.
        const std::string now = link_target("/proc/self/fd/" + std::to_string(h.handle), &deleted);
        // A folder unmounted lazily names its files from the detached root: not a path here.
        if (deleted || now.empty() || u8str(u8path(now).filename()) != u8str(u8path(path).filename()) || !path_exists(now))
            return {};
        return now;
    }
    return {};
}

}  // namespace orvane
