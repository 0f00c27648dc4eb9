#pragma once
// Keeps the desktop's screen saver away while a recording runs, through the desktop's own
// service where there is one; elsewhere it does nothing. Interface thread only.

#include <optional>

#include <QString>
#include <QtGlobal>

namespace orvane {

// The settings' hint for keeping the screen on: what it does, and where this system can.
QString keep_awake_hint();

class ScreenSaverHold {
public:
    // Asks once per change; asking again for the same state does nothing.
    void hold(bool on);

private:
    std::optional<quint32> cookie_;
};

}  // namespace orvane
