#include "orvane/screensaver.h"

namespace orvane {

QString keep_awake_hint()
{
    return QStringLiteral("녹화 중 화면 꺼짐·절전을 막는다");
}

// Nothing here to ask.
void ScreenSaverHold::hold(bool) {}

}  // namespace orvane
