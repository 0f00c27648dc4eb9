#include <windows.h>

// The system headers define some of the same names as macros; ours carry the same values.
#undef MOD_ALT
#undef MOD_CONTROL
#undef MOD_SHIFT
#undef MOD_WIN
#undef MOD_NOREPEAT
#undef WM_HOTKEY

#include "orvane/globalkeys.h"
#include "orvane/win32util.h"

// RegisterHotKey without a window: the keys belong to the calling (interface) thread, and
// WM_HOTKEY arrives among that thread's messages.
namespace orvane {

namespace {

class WinKeys final : public GlobalKeys {
public:
    bool add(int id, const KeyCombo& combo) override
    {
        // MOD_NOREPEAT: a combination held down fires once.
        return RegisterHotKey(nullptr, id, combo.mods | MOD_NOREPEAT, combo.vk) != 0;
    }

    void remove_all() override
    {
        for (int id = 1; id <= static_cast<int>(ACTIONS().size()); ++id)
            UnregisterHotKey(nullptr, id);
    }

    int match(std::string_view type, void* message) override
    {
        if (type != "windows_generic_MSG" && type != "windows_dispatcher_MSG")
            return 0;
        const MSG* msg = static_cast<const MSG*>(message);
        if (!msg || msg->message != WM_HOTKEY)
            return 0;
        return static_cast<int>(msg->wParam);
    }

    // Wine registers the combination but takes no key grab on the X server for it: WM_HOTKEY
    // comes only while one of wine's own windows has the focus.
    bool reaches_other_programs() const override { return wine_version().empty(); }
};

}  // namespace

std::unique_ptr<GlobalKeys> GlobalKeys::create(void*)
{
    return std::make_unique<WinKeys>();
}

}  // namespace orvane
