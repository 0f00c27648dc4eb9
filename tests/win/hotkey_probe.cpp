// Registers system-wide keys through the Windows file, so that a test can start it under wine.
// Qt-free. Prints one "key value" line per finding:
//   parse MODS VK          what the label grammar reads from "Ctrl+Alt+R"
//   first N / second N     registering Ctrl+Alt+R as id 1, then the same combination as id 2
//   again N                id 1 after every id was released
//   foreign N              a message that is not WM_HOTKEY reported as an id (0: passed on)
//   hotkey N               a WM_HOTKEY message for id 3 reported as that id
// With "wait SECONDS" it registers Ctrl+Alt+R and listens instead:
//   registered N           1 when the combination was taken
//   delivered N            WM_HOTKEY messages for it that arrived in that time
//   posted N               one it posted to itself, seen by the same loop (1: the loop works)
//   reaches N              what reaches_other_programs answers

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#undef MOD_ALT
#undef MOD_CONTROL
#undef MOD_SHIFT
#undef MOD_WIN
#undef MOD_NOREPEAT
#undef WM_HOTKEY

#include "orvane/globalkeys.h"

using namespace orvane;

int wait_for_presses(double seconds)
{
    auto keys = GlobalKeys::create(nullptr);
    const auto combo = parse("Ctrl+Alt+R");
    if (!keys || !combo)
        return 1;
    std::printf("registered %d\n", keys->add(1, *combo) ? 1 : 0);
    std::fflush(stdout);
    // Its own message, told apart by an empty lParam: a pressed key carries modifiers and key.
    PostThreadMessageW(GetCurrentThreadId(), 0x0312, 1, 0);
    int delivered = 0, posted = 0;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            if (keys->match("windows_generic_MSG", &msg) == 1)
                ++(msg.lParam ? delivered : posted);
    }
    std::printf("delivered %d\nposted %d\n", delivered, posted);
    std::printf("reaches %d\n", keys->reaches_other_programs() ? 1 : 0);
    keys->remove_all();
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "wait")
        return wait_for_presses(std::atof(argv[2]));
    const auto combo = parse("Ctrl+Alt+R");
    std::printf("parse %u %u\n", combo ? combo->mods : 0u, combo ? combo->vk : 0u);
    auto keys = GlobalKeys::create(nullptr);
    if (!keys || !combo)
        return 1;
    std::printf("first %d\n", keys->add(1, *combo) ? 1 : 0);
    std::printf("second %d\n", keys->add(2, *combo) ? 1 : 0);
    keys->remove_all();
    std::printf("again %d\n", keys->add(1, *combo) ? 1 : 0);
    MSG other{};
    other.message = 0x0100;  // WM_KEYDOWN
    std::printf("foreign %d\n", keys->match("windows_generic_MSG", &other));
    MSG hot{};
    hot.message = 0x0312;
    hot.wParam = 3;
    std::printf("hotkey %d\n", keys->match("windows_dispatcher_MSG", &hot));
    keys->remove_all();
    return 0;
}
