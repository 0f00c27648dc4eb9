#include "orvane/fsutil.h"

#include <windows.h>

namespace orvane {

Status rename_noreplace(std::string_view from, std::string_view to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(u8path(from).c_str(), u8path(to).c_str(), MOVEFILE_COPY_ALLOWED))
        return {};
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

}  // namespace orvane
