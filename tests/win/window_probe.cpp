// Runs the Windows window helpers on windows of its own, so that a test can start it under wine.
// Qt-free. Prints one "key value" line per finding:
//   listed NAME L T W H | LABEL      a window of its own in list_windows(another pid)
//   own_listed N                      how many of its own windows list_windows() offers (0)
//   rect NAME L T W H | rect NAME none
//   exclude N / exclude0 N            exclude_from_capture on its window / on handle 0
//   exclusion_works N                 what capture_exclusion_works answers
//   wine VERSION                      wine_version(), "-" when empty
//   free_existing MB / free_missing none|MB
//   lock_acquired 1, lock_held 1, lock_second 0, lock_after 0   a work-file lock and its release

#include <windows.h>

#include <cstdio>
#include <string>

#undef WDA_NONE
#undef WDA_EXCLUDEFROMCAPTURE
#undef VK_LBUTTON

#include "orvane/fsutil.h"
#include "orvane/win32util.h"

using namespace orvane;

namespace {

void pump()
{
    MSG msg;
    for (int i = 0; i < 20; ++i) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(25);
    }
}

HWND make(const wchar_t* title, int x, int y, int w, int h)
{
    HWND hwnd = CreateWindowExW(0, L"ProbeWindow", title, WS_POPUP | WS_VISIBLE, x, y, w, h, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    return hwnd;
}

std::uint64_t id(HWND h)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h));
}

void print_listed(const char* name, HWND h)
{
    for (const WindowInfo& w : list_windows(1)) {
        if (w.hwnd == id(h))
            std::printf("listed %s %d %d %d %d | %s\n", name, w.rect.left, w.rect.top, w.rect.width, w.rect.height,
                        w.label().c_str());
    }
}

void print_rect(const char* name, HWND h)
{
    if (auto r = window_rect(id(h)))
        std::printf("rect %s %d %d %d %d\n", name, r->left, r->top, r->width, r->height);
    else
        std::printf("rect %s none\n", name);
}

}  // namespace

int main()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ProbeWindow";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassW(&wc);

    HWND main = make(L"  한글 창 テスト  ", 200, 150, 320, 240);
    HWND narrow = make(L"narrow", 600, 150, 39, 500);
    HWND square = make(L"square", 700, 150, 40, 40);
    HWND blank = make(L"   ", 800, 150, 100, 100);
    pump();

    print_listed("main", main);
    print_listed("narrow", narrow);
    print_listed("square", square);
    print_listed("blank", blank);
    int own = 0;
    for (const WindowInfo& w : list_windows())
        own += w.hwnd == id(main) || w.hwnd == id(square);
    std::printf("own_listed %d\n", own);
    print_rect("main", main);

    SetWindowPos(main, nullptr, 260, 170, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    pump();
    print_rect("moved", main);

    std::printf("exclude %d\n", exclude_from_capture(id(main)) ? 1 : 0);
    std::printf("exclude0 %d\n", exclude_from_capture(0) ? 1 : 0);
    std::printf("exclusion_works %d\n", capture_exclusion_works() ? 1 : 0);
    std::printf("wine %s\n", wine_version().empty() ? "-" : wine_version().c_str());

    ShowWindow(main, SW_MINIMIZE);
    pump();
    print_listed("minimised", main);
    print_rect("minimised", main);

    ShowWindow(main, SW_RESTORE);
    pump();
    DestroyWindow(main);
    pump();
    print_rect("destroyed", main);

    if (auto mb = free_space_mb("C:\\no\\such\\folder\\yet"))
        std::printf("free_existing %.1f\n", *mb);
    else
        std::printf("free_existing none\n");
    if (auto mb = free_space_mb("Q:\\gone\\x"))
        std::printf("free_missing %.1f\n", *mb);
    else
        std::printf("free_missing none\n");

    const std::string lock_path = "C:\\orvane-잠금.lock";
    {
        const auto lock = LockFile::acquire(lock_path);
        std::printf("lock_acquired %d\n", lock ? 1 : 0);
        std::printf("lock_held %d\n", lock_held(lock_path) ? 1 : 0);
        const auto second = LockFile::acquire(lock_path);
        std::printf("lock_second %d\n", second ? 1 : 0);
    }
    std::printf("lock_after %d\n", lock_held(lock_path) ? 1 : 0);
    remove_quietly(lock_path);
    return 0;
}
