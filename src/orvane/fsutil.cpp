#include "orvane/fsutil.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

fs::path u8path(std::string_view utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string u8str(const fs::path& p)
{
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

bool path_exists(std::string_view path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(u8path(path), ec));
}

std::int64_t file_size_or(std::string_view path, std::int64_t missing)
{
    std::error_code ec;
    auto n = fs::file_size(u8path(path), ec);
    return ec ? missing : static_cast<std::int64_t>(n);
}

Status write_file(std::string_view path, std::string_view bytes)
{
    std::error_code ec;
    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> f(open_file(path, "wb"));
    if (!f)
        return Status::fail(errno_text(errno));
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return Status::fail(errno_text(errno));
    if (std::fclose(f.release()) != 0)
        return Status::fail(errno_text(errno));
    return {};
}

namespace {

// A name of its own beside `path`, so that two writers never share a temporary file.
std::string temp_beside(std::string_view path)
{
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::string tail = ".tmp" + std::to_string(stamp % 1000000007) + "-" + std::to_string(++counter);
    // A name near the file system's 255 bytes has no room for the tail: then a short one.
    const fs::path p = u8path(path);
    if (u8str(p.filename()).size() + tail.size() > 255)
        return u8str(p.parent_path() / ("wk_" + tail.substr(1)));
    return std::string(path) + tail;
}

// Writes the bytes to a temporary file beside `path` and moves it there with `place`; the
// temporary file never stays.
Status write_through_temp(std::string_view path, std::string_view bytes,
                          Status (*place)(std::string_view from, std::string_view to))
{
    const std::string tmp = temp_beside(path);
    Status s = write_file(tmp, bytes);
    if (s)
        s = place(tmp, path);
    if (!s)
        remove_quietly(tmp);
    return s;
}

}  // namespace

Status write_file_atomic(std::string_view path, std::string_view bytes)
{
    return write_through_temp(path, bytes, &replace_file);
}

Status write_file_new(std::string_view path, std::string_view bytes)
{
    if (path_exists(path))
        return Status::fail(errno_text(EEXIST));
    return write_through_temp(path, bytes, &rename_noreplace);
}

void remove_quietly(std::string_view path)
{
    std::error_code ec;
    fs::remove(u8path(path), ec);
}

std::string extension_of(std::string_view path)
{
    return u8str(u8path(path).extension());
}

std::string errno_text(int err)
{
    return std::error_code(err, std::generic_category()).message();
}

}  // namespace orvane
