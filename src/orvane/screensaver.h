#pragma once
// Keeps the PC and its display awake while a recording runs: Windows by the thread's execution
// state, a Linux desktop through its screen-saver service where there is one; elsewhere it does
// nothing. Interface thread only.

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
