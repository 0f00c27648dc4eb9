#pragma once
// System-wide key combinations: the actions they trigger, the grammar of their labels, and the
// registration with the system (one file per platform). No toolkit here: the interface passes
// its native messages in and gets the pressed combination's id back.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// Action keys in their fixed order; an action's id is its position counted from 1.
const std::vector<std::string>& ACTIONS();
const std::map<std::string, std::string>& NAMES();
const std::map<std::string, std::string>& DEFAULTS();

inline constexpr unsigned MOD_ALT = 1;
inline constexpr unsigned MOD_CONTROL = 2;
inline constexpr unsigned MOD_SHIFT = 4;
inline constexpr unsigned MOD_WIN = 8;
inline constexpr unsigned MOD_NOREPEAT = 0x4000;
inline constexpr unsigned WM_HOTKEY = 0x0312;

struct KeyCombo {
    unsigned mods = 0;  // MOD_* flags
    unsigned vk = 0;    // Windows virtual-key code
    bool operator==(const KeyCombo&) const = default;
};

// "Ctrl+Alt+R" → (MOD_CONTROL | MOD_ALT, 'R'); absent for a label it cannot read.
std::optional<KeyCombo> parse(std::string_view label);

// A label as a Wayland desktop's shortcut trigger ("Ctrl+Alt+R" → "CTRL+ALT+r"); empty for a
// label `parse` cannot read.
std::string portal_trigger(std::string_view label);

class GlobalKeys {
public:
    // `display` is the toolkit's own connection to the display server where there is one (the
    // X11 connection), so that the grabbed keys arrive among its native messages. Null where
    // the system offers no system-wide keys.
    static std::unique_ptr<GlobalKeys> create(void* display);
    virtual ~GlobalKeys() = default;

    // Registers `combo` as `id`; false when another program holds it or the system refuses.
    virtual bool add(int id, const KeyCombo& combo) = 0;
    // Releases every id from 1 to 7, registered or not.
    virtual void remove_all() = 0;
    // For one native message of kind `type` (the toolkit's name): the id of a registered
    // combination it reports pressed (> 0), -1 for a message of ours that fires nothing (a key
    // held down, its release), 0 for anything else.
    virtual int match(std::string_view type, void* message) = 0;
    // Whether a registered combination arrives while another program has the focus; where it
    // does not, the keys work only in this program's windows.
    virtual bool reaches_other_programs() const { return true; }
};

}  // namespace orvane
