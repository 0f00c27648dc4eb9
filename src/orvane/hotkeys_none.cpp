#include "orvane/hotkeys.h"

namespace orvane {

// Nothing to pass: the system's hotkeys need no display connection (Windows), or there are none.
void* _display_connection()
{
    return nullptr;
}

}  // namespace orvane
