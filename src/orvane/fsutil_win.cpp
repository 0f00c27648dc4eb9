#include "orvane/fsutil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <windows.h>

namespace orvane {

namespace {

Status last_error()
{
    DWORD err = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string msg = text ? u8str(std::filesystem::path(text)) : "error " + std::to_string(err);
    if (text)
        LocalFree(text);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' '))
        msg.pop_back();
    return Status::fail(msg);
}

}  // namespace

std::FILE* open_file(std::string_view path, const char* mode)
{
    // The narrow fopen reads the path in the ANSI code page: Korean names need the wide call.
    std::wstring wmode;
    for (const char* c = mode; *c; ++c)
        wmode += static_cast<wchar_t>(*c);
    return _wfopen(u8path(path).c_str(), wmode.c_str());
}

const char* text_line_end()
{
    return "\r\n";
}

std::string settings_base_dir()
{
    std::string base = env_text("APPDATA");
    return base.empty() ? home_dir() : base;
}

std::string env_text(const char* name)
{
    const std::wstring wide(name, name + std::strlen(name));
    const wchar_t* v = _wgetenv(wide.c_str());
    return v ? u8str(std::filesystem::path(v)) : "";
}

std::string user_dir(const char*)
{
    return {};
}

std::string home_dir()
{
    if (std::string home = env_text("USERPROFILE"); !home.empty())
        return home;
    const std::string drive = env_text("HOMEDRIVE"), path = env_text("HOMEPATH");
    if (!drive.empty() && !path.empty())
        return drive + path;
    return "C:\\";
}

Status rename_noreplace(std::string_view from, std::string_view to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(u8path(from).c_str(), u8path(to).c_str(), MOVEFILE_COPY_ALLOWED))
        return {};
    return last_error();
}

Status replace_file(std::string_view from, std::string_view to)
{
    const std::wstring src = u8path(from).wstring();
    HANDLE h = CreateFileW(src.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    const BOOL flushed = FlushFileBuffers(h);
    Status s = flushed ? Status{} : last_error();
    CloseHandle(h);
    if (!s)
        return s;
    if (MoveFileExW(src.c_str(), u8path(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return last_error();
}

StatusOr<std::unique_ptr<LockFile>> LockFile::acquire(const std::string& path)
{
    // Opened without sharing: while it is open nobody else can open it for writing. The system
    // closes it when the process ends, however it ends.
    HANDLE h = CreateFileW(u8path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return last_error();
    return std::unique_ptr<LockFile>(new LockFile(path, reinterpret_cast<std::intptr_t>(h)));
}

LockFile::~LockFile()
{
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool lock_held(const std::string& path)
{
    HANDLE h = CreateFileW(u8path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

// A folder with files open in it cannot be deleted or renamed here: there is nothing to notice,
// and no open file to take hold of.
std::optional<std::pair<std::uint64_t, std::uint64_t>> folder_identity(std::string_view)
{
    return std::nullopt;
}

HeldFiles::~HeldFiles() = default;

std::vector<std::string> HeldFiles::hold(std::int64_t, const std::vector<std::string>&)
{
    return {};
}

bool HeldFiles::holds(const std::string&) const
{
    return false;
}

Status HeldFiles::copy(const std::string&, const std::string&) const
{
    return Status::fail("이 시스템에서는 열린 파일을 따로 붙잡을 수 없다");
}

std::string HeldFiles::found_at(const std::string&) const
{
    return {};
}

}  // namespace orvane

