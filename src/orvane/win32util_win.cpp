#include <windows.h>

#include <dwmapi.h>

#include "orvane/fsutil.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

HWND handle_of(std::uint64_t h)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(h));
}

// The visible frame (no shadow, no invisible resize border), else the window rectangle.
std::optional<Rect> read_rect(HWND hwnd)
{
    RECT r{};
    if (DwmGetWindowAttribute(hwnd, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r) != S_OK && !GetWindowRect(hwnd, &r))
        return std::nullopt;
    // RECT's right and bottom lie just outside, so plain differences are sizes: left 100 and right
    // 900 give 800.
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return std::nullopt;
    return Rect{r.left, r.top, w, h};
}

struct Enum {
    DWORD exclude;
    std::vector<WindowInfo> found;
};

// Skipped windows answer TRUE too, as FALSE would end EnumWindows. It goes from the top-most
// window down, which gives the list its order.
BOOL CALLBACK each_window(HWND hwnd, LPARAM param)
{
    auto* e = reinterpret_cast<Enum*>(param);
    if (!IsWindowVisible(hwnd) || IsIconic(hwnd))
        return TRUE;
    const int length = GetWindowTextLengthW(hwnd);
    if (length <= 0)
        return TRUE;
    // One more for the closing null: 5 characters need 6. The title can change between the two
    // calls, so the count from GetWindowTextW sets the final length.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(hwnd, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    const std::string title = trim_title(u8str(std::filesystem::path(text)));
    if (title.empty() || is_shell_title(title))
        return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == e->exclude)
        return TRUE;
    const std::optional<Rect> rect = read_rect(hwnd);
    if (!rect || rect->width < MIN_WINDOW_SIDE || rect->height < MIN_WINDOW_SIDE)
        return TRUE;
    e->found.push_back(WindowInfo{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hwnd)), title, *rect});
    return TRUE;
}

}  // namespace

std::vector<WindowInfo> list_windows(std::optional<std::int64_t> exclude_pid)
{
    Enum e{exclude_pid ? static_cast<DWORD>(*exclude_pid) : GetCurrentProcessId(), {}};
    // EnumWindows returns only after the last callback, so the pointer to the local stays valid
    // throughout.
    EnumWindows(each_window, reinterpret_cast<LPARAM>(&e));
    return std::move(e.found);
}

std::optional<Rect> window_rect(std::uint64_t h)
{
    HWND hwnd = handle_of(h);
    if (!IsWindow(hwnd) || IsIconic(hwnd))
        return std::nullopt;
    return read_rect(hwnd);
}

bool exclude_from_capture(std::uint64_t winid, bool on)
{
    if (winid == 0)
        return false;
    return SetWindowDisplayAffinity(handle_of(winid), static_cast<DWORD>(on ? WDA_EXCLUDEFROMCAPTURE : WDA_NONE)) != 0;
}

std::string wine_version()
{
    using WineVersionFn = const char*(CDECL*)();
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll ? reinterpret_cast<WineVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")))
                           : nullptr;
    const char* v = get ? get() : nullptr;
    return v ? std::string(v) : std::string();
}

namespace {

// The version Windows really is: GetVersionEx lies to programs without a manifest, ntdll tells
// the truth. Zeros when it cannot be read.
OSVERSIONINFOW real_version()
{
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto get = ntdll ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                           : nullptr;
    if (!get || get(&v) != 0)
        v = OSVERSIONINFOW{};
    return v;
}

}  // namespace

bool capture_exclusion_works()
{
    // Wine takes the call and refuses it (SetWindowDisplayAffinity fails), whatever version it
    // plays.
    if (!wine_version().empty())
        return false;
    // The affinity that leaves a window out came with Windows 10 version 2004 (build 19041).
    const OSVERSIONINFOW v = real_version();
    return v.dwMajorVersion > 10 || (v.dwMajorVersion == 10 && v.dwBuildNumber >= 19041);
}

bool compositing_active()
{
    // From Windows 8 (6.2) on the desktop is always composed and the DWM call may say otherwise;
    // wine plays whatever version its prefix names and composes nothing.
    const OSVERSIONINFOW v = real_version();
    if (wine_version().empty() && (v.dwMajorVersion > 6 || (v.dwMajorVersion == 6 && v.dwMinorVersion >= 2)))
        return true;
    BOOL on = FALSE;
    return DwmIsCompositionEnabled(&on) == S_OK && on;
}

bool windows_placeable()
{
    return true;
}

bool pass_input_through(std::uint64_t winid, bool on)
{
    if (winid == 0)
        return false;
    HWND h = handle_of(winid);
    // A layered window that is transparent to hit tests lets the pointer through.
    LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
    ex = on ? (ex | WS_EX_LAYERED | WS_EX_TRANSPARENT) : (ex & ~static_cast<LONG_PTR>(WS_EX_TRANSPARENT));
    // The call below returns the previous style, which may rightly be 0; with the error cleared
    // first, 0 and no error counts as success.
    SetLastError(0);
    return SetWindowLongPtrW(h, GWL_EXSTYLE, ex) != 0 || GetLastError() == 0;
}

bool left_button_down()
{
    return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
}

bool window_list_supported()
{
    return true;
}

}  // namespace orvane
