/*
 * Polls Win32 on each call; GetAsyncKeyState's high bit means the button is down now.
 */
#include "orvane/cursor.h"

#include <windows.h>

namespace orvane {

std::optional<Point> position()
{
    POINT p;
    if (!GetCursorPos(&p))
        return std::nullopt;
    return Point{p.x, p.y};
}

bool clicked()
{
    return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
}

}  // namespace orvane
