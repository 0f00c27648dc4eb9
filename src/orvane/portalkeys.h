#pragma once
// Keys that work outside the program's windows on Wayland desktops whose portal offers global
// shortcuts. The desktop binds them once it (and perhaps the user) agrees. Interface thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class PortalKeys {
public:
    virtual ~PortalKeys() = default;

    // Asks the desktop to bind each action (action → label such as "Ctrl+Alt+R"). `bound` is
    // called once with the actions the desktop bound, empty when it offers no global shortcuts
    // or refuses; `fired` with an action at each press. Null where there is no session bus.
    static std::unique_ptr<PortalKeys> start(const std::map<std::string, std::string>& bindings,
                                             std::function<void(std::vector<std::string>)> bound,
                                             std::function<void(const std::string&)> fired);
};

}  // namespace orvane
