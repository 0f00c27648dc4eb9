#include "orvane/globalkeys.h"

namespace orvane {

// No system-wide keys here: the interface falls back to window shortcuts.
std::unique_ptr<GlobalKeys> GlobalKeys::create(void*)
{
    return nullptr;
}

}  // namespace orvane
