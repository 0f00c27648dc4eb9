#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "orvane/naming.h"
#include "orvane/win32util.h"
#include "orvane/x11util.h"

// X11 through the window manager's EWMH hints: the client list, names, owners, frame extents.
namespace orvane {


namespace {


xcb_get_property_cookie_t ask(X11Link& x, xcb_window_t w, const char* property, xcb_atom_t type, std::uint32_t words = 1024)
{
    return xcb_get_property(x.c(), 0, w, x.atom(property), type, 0, words);
}

// The property's 32-bit values; empty when it is missing or of another kind.
std::vector<std::uint32_t> words_of(X11Link& x, xcb_get_property_cookie_t cookie)
{
    xcb_generic_error_t* err = nullptr;
    XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(x.c(), cookie, &err));
    std::free(err);
    if (!r || r->format != 32)
        return {};
    const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return std::vector<std::uint32_t>(v, v + xcb_get_property_value_length(r.get()) / 4);
}

// The property's bytes and their type.
std::string bytes_of(X11Link& x, xcb_get_property_cookie_t cookie, xcb_atom_t* type)
{
    xcb_generic_error_t* err = nullptr;
    XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(x.c(), cookie, &err));
    std::free(err);
    if (!r || r->format != 8)
        return {};
    *type = r->type;
    return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

std::string latin1_to_utf8(const std::string& s)
{
    std::string out;
    for (unsigned char ch : s) {
        if (ch < 0x80) {
            out += static_cast<char>(ch);
        } else {
            out += static_cast<char>(0xC0 | (ch >> 6));
            out += static_cast<char>(0x80 | (ch & 0x3F));
        }
    }
    return out;
}

bool valid_utf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = utf8_at(s, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

// What one round trip tells about a client window.
struct Facts {
    bool exists = false;
    bool shown = false;  // mapped and not minimised
    std::string title;
    std::optional<std::int64_t> pid;
    std::optional<Rect> rect;
};

Facts facts_of(X11Link& x, xcb_window_t w, bool want_names)
{
    xcb_connection_t* c = x.c();
    // Every request first, then every reply: one wait instead of six.
    const auto attrs = xcb_get_window_attributes(c, w);
    const auto geo = xcb_get_geometry(c, w);
    const auto where = xcb_translate_coordinates(c, w, x.root(), 0, 0);
    const auto state = ask(x, w, "_NET_WM_STATE", XCB_ATOM_ATOM);
    const auto extents = ask(x, w, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL, 4);
    xcb_get_property_cookie_t net_name{}, wm_name{}, pid{};
    if (want_names) {
        // Whatever type a client gave it, _NET_WM_NAME holds UTF-8.
        net_name = ask(x, w, "_NET_WM_NAME", XCB_GET_PROPERTY_TYPE_ANY);
        wm_name = ask(x, w, "WM_NAME", XCB_GET_PROPERTY_TYPE_ANY);
        pid = ask(x, w, "_NET_WM_PID", XCB_ATOM_CARDINAL, 1);
    }

    Facts f;
    xcb_generic_error_t* err = nullptr;
    XcbReply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(c, attrs, &err));
    std::free(std::exchange(err, nullptr));
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c, geo, &err));
    std::free(std::exchange(err, nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(c, where, &err));
    std::free(std::exchange(err, nullptr));
    const std::vector<std::uint32_t> states = words_of(x, state);
    const std::vector<std::uint32_t> frame = words_of(x, extents);
    if (want_names) {
        xcb_atom_t type = XCB_ATOM_NONE;
        f.title = bytes_of(x, net_name, &type);
        std::string legacy = bytes_of(x, wm_name, &type);
        // STRING is Latin-1 by the book, but many clients put UTF-8 there: bytes that are valid
        // UTF-8 (non-ASCII ones are seldom that by chance) are read as such.
        if (f.title.empty())
            f.title = type == XCB_ATOM_STRING && !valid_utf8(legacy) ? latin1_to_utf8(legacy) : legacy;
        if (const auto p = words_of(x, pid); !p.empty())
            f.pid = p[0];
    }
    if (!a || !g || !t)
        return f;
    f.exists = true;
    const bool hidden = std::find(states.begin(), states.end(), x.atom("_NET_WM_STATE_HIDDEN")) != states.end();
    f.shown = a->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;
    // The frame the user sees: the client area grown by the decorations around it.
    const int left = frame.size() == 4 ? static_cast<int>(frame[0]) : 0;
    const int right = frame.size() == 4 ? static_cast<int>(frame[1]) : 0;
    const int top = frame.size() == 4 ? static_cast<int>(frame[2]) : 0;
    const int bottom = frame.size() == 4 ? static_cast<int>(frame[3]) : 0;
    const int w_ = g->width + left + right, h_ = g->height + top + bottom;
    if (w_ > 0 && h_ > 0)
        f.rect = Rect{t->dst_x - left, t->dst_y - top, w_, h_};
    return f;
}

}  // namespace

std::vector<WindowInfo> list_windows(std::optional<std::int64_t> exclude_pid)
{
    X11Link& x = X11Link::mine();
    if (!x.ready())
        return {};
    std::vector<std::uint32_t> clients =
        words_of(x, ask(x, x.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, 1 << 16));
    // The stacking list runs bottom to top; the list offers the top-most first.
    std::reverse(clients.begin(), clients.end());
    const std::int64_t exclude = exclude_pid.value_or(static_cast<std::int64_t>(::getpid()));
    std::vector<WindowInfo> out;
    for (const std::uint32_t w : clients) {
        const Facts f = facts_of(x, w, true);
        if (!f.exists || !f.shown)
            continue;
        const std::string title = trim_title(f.title);
        if (title.empty() || is_shell_title(title))
            continue;
        if (f.pid && *f.pid == exclude)
            continue;
        if (!f.rect || f.rect->width < MIN_WINDOW_SIDE || f.rect->height < MIN_WINDOW_SIDE)
            continue;
        out.push_back(WindowInfo{w, title, *f.rect});
    }
    return out;
}

std::optional<Rect> window_rect(std::uint64_t hwnd)
{
    X11Link& x = X11Link::mine();
    if (hwnd == 0 || hwnd > 0xFFFFFFFFu || !x.ready())
        return std::nullopt;
    const Facts f = facts_of(x, static_cast<xcb_window_t>(hwnd), false);
    if (!f.exists || !f.shown)
        return std::nullopt;
    return f.rect;
}

bool exclude_from_capture(std::uint64_t, bool)
{
    // X has no way to keep a window out of other programs' captures.
    return false;
}

std::string wine_version()
{
    return {};
}

bool capture_exclusion_works()
{
    return false;
}

bool x11_compositing_active()
{
    X11Link& x = X11Link::mine();
    if (!x.ready())
        return false;
    // A compositing manager owns this selection for as long as it runs (EWMH).
    const std::string name = "_NET_WM_CM_S" + std::to_string(x.screen());
    const xcb_atom_t selection = x.atom(name.c_str());
    if (selection == XCB_ATOM_NONE)
        return false;
    XcbReply<xcb_get_selection_owner_reply_t> r(
        xcb_get_selection_owner_reply(x.c(), xcb_get_selection_owner(x.c(), selection), nullptr));
    return r && r->owner != XCB_NONE;
}

bool pass_input_through(std::uint64_t winid, bool on)
{
    X11Link& x = X11Link::mine();
    if (!x.ready() || winid == 0)
        return false;
    xcb_connection_t* c = x.c();
    // Input shapes came with XFixes 2.
    XcbReply<xcb_xfixes_query_version_reply_t> v(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    if (!v || v->major_version < 2)
        return false;
    // The window and its ancestors below the root: a reparenting window manager's frame would
    // otherwise still take the pointer, and not every manager copies the client's input shape.
    std::vector<xcb_window_t> chain;
    for (auto w = static_cast<xcb_window_t>(winid); w != XCB_NONE && w != x.root();) {
        chain.push_back(w);
        XcbReply<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!t)
            return false;
        w = t->parent;
    }
    xcb_xfixes_region_t region = XCB_NONE;  // none gives the window its whole area back
    if (on) {
        region = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region, 0, nullptr);
    }
    for (xcb_window_t w : chain)
        xcb_xfixes_set_window_shape_region(c, w, XCB_SHAPE_SK_INPUT, 0, 0, region);
    if (on)
        xcb_xfixes_destroy_region(c, region);
    return xcb_flush(c) > 0;
}

bool left_button_down()
{
    X11Link& x = X11Link::mine();
    if (!x.ready())
        return false;
    XcbReply<xcb_query_pointer_reply_t> r(xcb_query_pointer_reply(x.c(), xcb_query_pointer(x.c(), x.root()), nullptr));
    return r && (r->mask & XCB_KEY_BUT_MASK_BUTTON_1);
}

bool window_list_supported()
{
    return true;
}

}  // namespace orvane
