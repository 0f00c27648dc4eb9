// Registers system-wide keys through the Windows file, so that a test can start it under wine.
// Qt-free. Prints one "key value" line per finding:
//   parse MODS VK          what the label grammar reads from "Ctrl+Alt+R"
//   first N / second N     registering Ctrl+Alt+R as id 1, then the same combination as id 2
//   again N                id 1 after every id was released
//   foreign N              a message that is not WM_HOTKEY reported as an id (0: passed on)
//   hotkey N               a WM_HOTKEY message for id 3 reported as that id

#include <windows.h>

#include <cstdio>

#undef MOD_ALT
#undef MOD_CONTROL
#undef MOD_SHIFT
#undef MOD_WIN
#undef MOD_NOREPEAT
#undef WM_HOTKEY

#include "orvane/globalkeys.h"

using namespace orvane;

int main()
{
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
