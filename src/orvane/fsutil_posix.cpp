#include "orvane/fsutil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvane {

Status rename_noreplace(std::string_view from, std::string_view to)
{
    std::string src(from), dst(to);
#ifdef RENAME_NOREPLACE
    // One step that refuses an existing target.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0)
        return {};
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Status::fail(errno_text(errno));
    // Released by the system when the process ends, however it ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const Status refused = Status::fail(errno_text(errno));
        ::close(fd);
        return refused;
    }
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
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace orvane
