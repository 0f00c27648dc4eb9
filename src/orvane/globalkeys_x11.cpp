/*
 * Grabs key combinations on the X root window and turns the native events that follow into action
 * ids. add() translates a combination into a keycode and a modifier mask and records it in grabs_;
 * match() compares later key events with that list, and remove_all() gives the grabs back. The
 * connection is borrowed and must outlive the object, because the destructor still sends requests
 * on it.
 */
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <tuple>
#include <vector>

#include "orvane/globalkeys.h"

// Passive key grabs on the root window, made on the toolkit's own connection so that the
// presses arrive among its native messages.
namespace orvane {

namespace {

constexpr std::uint16_t kShift = XCB_MOD_MASK_SHIFT, kLock = XCB_MOD_MASK_LOCK, kControl = XCB_MOD_MASK_CONTROL,
                        kAlt = XCB_MOD_MASK_1, kNumLock = XCB_MOD_MASK_2, kSuper = XCB_MOD_MASK_4;
// Caps Lock and Num Lock must not stop a combination from working.
constexpr std::uint16_t kIgnored[] = {0, kLock, kNumLock, kLock | kNumLock};

// 'A' (65) becomes 'a' (97) and 116 becomes 0xffc2, which is F5. A result of 0 means the key has
// no translation here, and add() then refuses it.
xcb_keysym_t keysym_of(unsigned vk)
{
    if (vk >= 'A' && vk <= 'Z')
        return 'a' + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return vk;
    if (vk >= 112 && vk <= 135)
        return 0xffbe + (vk - 112);  // F1 …
    return 0;
}

class X11Keys final : public GlobalKeys {
public:
    explicit X11Keys(xcb_connection_t* c) : c_(c), syms_(xcb_key_symbols_alloc(c))
    {
        // The root of the first screen; grabs are made there and match() ignores key events
        // reported on another window.
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~X11Keys() override
    {
        remove_all();
        xcb_key_symbols_free(syms_);
    }

    bool add(int id, const KeyCombo& combo) override
    {
        const xcb_keysym_t sym = keysym_of(combo.vk);
        // The array is allocated by the library and ends with XCB_NO_SYMBOL, so it must be freed
        // here, and its first entry can already be the end mark.
        xcb_keycode_t* codes = sym ? xcb_key_symbols_get_keycode(syms_, sym) : nullptr;
        if (!codes)
            return false;
        const xcb_keycode_t code = codes[0];
        std::free(codes);
        if (code == XCB_NO_SYMBOL)
            return false;
        std::uint16_t mods = 0;
        if (combo.mods & MOD_CONTROL)
            mods |= kControl;
        if (combo.mods & MOD_ALT)
            mods |= kAlt;
        if (combo.mods & MOD_SHIFT)
            mods |= kShift;
        if (combo.mods & MOD_WIN)
            mods |= kSuper;
        // Masks grabbed so far, so that a refusal halfway can be rolled back: a combination is
        // held in all its lock-key variants or not at all.
        std::vector<std::uint16_t> done;
        // A passive grab matches its modifiers exactly, hence one grab per lock state: Ctrl+Shift
        // (5) is grabbed as 5, 7, 21 and 23.
        for (std::uint16_t extra : kIgnored) {
            // Not owner_events: the press is always reported on the root, whoever has the focus.
            xcb_void_cookie_t cookie =
                xcb_grab_key_checked(c_, 0, root_, mods | extra, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            if (xcb_generic_error_t* e = xcb_request_check(c_, cookie)) {
                // BadAccess: another client holds it.
                std::free(e);
                for (std::uint16_t m : done)
                    xcb_ungrab_key(c_, code, root_, m);
                xcb_flush(c_);
                return false;
            }
            done.push_back(mods | extra);
        }
        grabs_.push_back({id, code, mods});
        return true;
    }

    void remove_all() override
    {
        for (const Grab& g : grabs_)
            for (std::uint16_t extra : kIgnored)
                xcb_ungrab_key(c_, g.code, root_, g.mods | extra);
        grabs_.clear();
        xcb_flush(c_);
    }

    // Returns 0 for an event that is not ours, -1 for one to swallow without acting, and otherwise
    // the id given to add().
    int match(std::string_view type, void* message) override
    {
        if (type != "xcb_generic_event_t" || !message)
            return 0;
        const auto* ev = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client and is not part of the type.
        const std::uint8_t kind = ev->response_type & 0x7f;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
            return 0;
        const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(ev);
        if (k->event != root_)
            return 0;
        const std::uint16_t state = k->state & static_cast<std::uint16_t>(~(kLock | kNumLock));
        for (Grab& g : grabs_) {
            if (g.code != k->detail)
                continue;
            // Modifiers are not compared on release, since they may have been let go before the
            // key.
            if (kind == XCB_KEY_RELEASE) {
                g.released = true;
                g.release_time = k->time;
                return -1;
            }
            if ((state & (kShift | kControl | kAlt | kSuper)) != g.mods)
                continue;
            // Auto-repeat sends a release and a press of the same moment (or, with detectable
            // auto-repeat, presses alone): one action per real press.
            const bool repeat = g.down && (!g.released || g.release_time == k->time);
            // A release at 5000 and a press at 5000 is a repeat; a press at 5180 after that
            // release is a new one and returns the id.
            g.down = true;
            g.released = false;
            return repeat ? -1 : g.id;
        }
        return 0;
    }

private:
    struct Grab {
        int id;
        xcb_keycode_t code;
        std::uint16_t mods;
        bool down = false;
        bool released = false;
        xcb_timestamp_t release_time = 0;
    };
    xcb_connection_t* c_;
    xcb_key_symbols_t* syms_;
    xcb_window_t root_ = 0;
    std::vector<Grab> grabs_;
};

}  // namespace

std::unique_ptr<GlobalKeys> GlobalKeys::create(void* display)
{
    // With a null result Hotkeys::install() turns to window shortcuts.
    if (!display || xcb_connection_has_error(static_cast<xcb_connection_t*>(display)))
        return nullptr;
    return std::make_unique<X11Keys>(static_cast<xcb_connection_t*>(display));
}

}  // namespace orvane
