#include "orvane/screensaver.h"

namespace orvane {

// Windows keeps the display on through the execution-state flag alone.
void ScreenSaverHold::hold(bool) {}

}  // namespace orvane
