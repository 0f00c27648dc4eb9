#include "orvane/screensaver.h"

#include <QString>

#include <windows.h>

namespace orvane {

QString keep_awake_hint()
{
    return QStringLiteral("녹화 중 화면 꺼짐·절전을 막는다");
}

// Windows keeps the system and the display on while the thread's execution state says so.
void ScreenSaverHold::hold(bool on)
{
    if (on == cookie_.has_value())
        return;
    const EXECUTION_STATE flags = on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED) : ES_CONTINUOUS;
    if (SetThreadExecutionState(flags) == 0)
        return;
    if (on)
        cookie_ = 1;
    else
        cookie_.reset();
}

}  // namespace orvane
