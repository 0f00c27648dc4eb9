/*
 * Turns UTF-8 paths into file-system paths, writes files whole, reads a user-dirs text and puts
 * failures into words. Both careful writes run through write_through_temp: the bytes go to a
 * temporary name beside the target, and a function passed in, replace_file or rename_noreplace,
 * then moves them into place. Failures come back as a Status worded by errno_text. disk_refused
 * recognises them later by comparing those same words, so a text changed in the table changes on
 * both sides at once. The counter behind the temporary names is the only changing state shared
 * between calls.
 */
#include "orvane/fsutil.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

namespace orvane {

namespace fs = std::filesystem;

fs::path u8path(std::string_view utf8)
{
    // The bytes are relabelled as char8_t, not converted: a path built from a plain std::string
    // would be read in the platform's narrow encoding, which on Windows need not be UTF-8.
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
    // The link itself is examined, not its target, so a dangling link counts as existing. A path
    // that cannot be examined counts as absent.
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
    // Buffered bytes may reach the system only now, so a full disk can first show at the close.
    // release() gives the stream up, since Closer would otherwise close it a second time.
    if (std::fclose(f.release()) != 0)
        return Status::fail(errno_text(errno));
    return {};
}

std::string user_dir_from(std::string_view text, std::string_view key, std::string_view home)
{
    std::string found;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        auto skip_blanks = [&line] {
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
        };
        skip_blanks();
        // A prefix is enough because '=' must follow: with the key XDG_VIDEOS_DIR, a line for
        // XDG_VIDEOS_DIR_OLD passes here and is dropped at the next test.
        if (line.substr(0, key.size()) != key)
            continue;
        line.remove_prefix(key.size());
        skip_blanks();
        if (line.empty() || line.front() != '=')
            continue;
        line.remove_prefix(1);
        skip_blanks();
        if (line.empty() || line.front() != '"')
            continue;
        line.remove_prefix(1);
        // Only "$HOME/…" and absolute paths are meant; a backslash quotes the next character.
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') {
                closed = true;
                break;
            }
            if (line[i] == '\\' && i + 1 < line.size())
                ++i;
            value += line[i];
        }
        if (!closed)
            continue;
        // "$HOME" is five characters: with the home /home/u, "$HOME/Videos" becomes "/home/u" +
        // "/Videos". "$HOMEX/a" fails both tests and is then dropped for not starting with '/'.
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0)
            value = std::string(home) + value.substr(5);
        else if (value.empty() || value.front() != '/')
            continue;
        // Only a well-formed line gets this far, so a malformed later line leaves an earlier good
        // value standing.
        found = std::move(value);
    }
    // Trailing slashes go from both sides before the comparison, so "$HOME/" still counts as the
    // home folder. A lone "/" is kept, being the root.
    while (found.size() > 1 && found.back() == '/')
        found.pop_back();
    std::string_view h = home;
    while (h.size() > 1 && h.back() == '/')
        h.remove_suffix(1);
    return found == h ? std::string() : found;
}

namespace {

// A name of its own beside `path`, so that two writers never share a temporary file.
std::string temp_beside(std::string_view path)
{
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // The clock helps to tell processes apart; the counter separates calls within one process,
    // even at the same tick.
    const std::string tail = ".tmp" + std::to_string(stamp % 1000000007) + "-" + std::to_string(++counter);
    // A name near the file system's 255 bytes has no room for the tail: then a short one.
    const fs::path p = u8path(path);
    // A 250-byte name with the 7-byte tail ".tmp5-1" would make 257, so "wk_tmp5-1" is used
    // instead, in the same folder, where the move stays within one file system.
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
    // This test only spares a useless write; the refusal that counts is the one rename_noreplace
    // makes at the move.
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
    // "a.tar.gz" gives ".gz", while ".profile" gives "", since a leading dot starts no extension.
    return u8str(u8path(path).extension());
}

std::string errno_text(int err)
{
    // What users meet with files and folders, in their words; the rest in the system's.
    static const std::map<int, const char*> kWords = {
        {ENOENT, "그런 파일이나 폴더가 없다"},
        {ENOSPC, "디스크가 가득 찼다"},
#ifdef EDQUOT
        {EDQUOT, "디스크 할당량을 다 썼다"},
#endif
        {EACCES, "권한이 없다"},
        {EPERM, "권한이 없다"},
        {EROFS, "읽기 전용 디스크다"},
        {EEXIST, "이미 있다"},
        {ENOTDIR, "폴더가 아니다"},
        {EISDIR, "폴더다"},
        {ENAMETOOLONG, "이름이 너무 길다"},
        {EIO, "디스크를 읽거나 쓰다 오류가 났다"},
        {EMFILE, "열린 파일이 너무 많다"},
        {ENFILE, "열린 파일이 너무 많다"},
        {EBUSY, "다른 프로그램이 쓰고 있다"},
        {ENODEV, "장치가 없다"},
        {ENXIO, "장치가 없다"},
        {EINVAL, "잘못된 값이다"},
        {EPIPE, "받는 쪽이 끝났다"},
    };
    if (const auto it = kWords.find(err); it != kWords.end())
        return it->second;
    return std::error_code(err, std::generic_category()).message();
}

std::string error_text(const std::error_code& ec)
{
    // The portable condition behind a system's own code (Windows' too) finds the same words.
    const std::error_condition cond = ec.default_error_condition();
    return cond.category() == std::generic_category() ? errno_text(cond.value()) : ec.message();
}

std::string system_words(std::string_view text)
{
    // Phrases of the system's texts as ffmpeg and the C library print them.
    static const std::pair<const char*, int> kPhrases[] = {
        {"No space left", ENOSPC},        {"No such file or directory", ENOENT},
        {"Permission denied", EACCES},    {"Read-only file system", EROFS}, {"Input/output error", EIO},
        {"Not a directory", ENOTDIR},     {"File name too long", ENAMETOOLONG},
        {"Operation not permitted", EPERM}, {"Invalid argument", EINVAL},  {"Broken pipe", EPIPE},
    };
    for (const auto& [phrase, err] : kPhrases)
        if (text.find(phrase) != std::string_view::npos)
            return errno_text(err);
    return std::string(text.substr(0, text.find('\n')));
}

bool disk_refused(std::string_view text)
{
    // Text already worded by errno_text holds none of the English phrases and comes back as it is,
    // so a Status message is recognised as well as raw ffmpeg output.
    const std::string words = system_words(text);
    for (int err : {ENOSPC,
#ifdef EDQUOT
                    EDQUOT,
#endif
                    EROFS, EACCES, EPERM, EIO})
        if (words == errno_text(err))
            return true;
    return false;
}

}  // namespace orvane
