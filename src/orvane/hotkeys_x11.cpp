#include <QGuiApplication>

#include "orvane/hotkeys.h"

namespace orvane {

// Qt's own X connection: keys grabbed on it arrive among Qt's native events. None when Qt runs
// on another display server (Wayland): window shortcuts only then.
void* _display_connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace orvane
