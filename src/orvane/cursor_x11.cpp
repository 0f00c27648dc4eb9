/*
 * Asks the X server for the pointer's place and left button over one shared connection, with a
 * round trip for each call.
 */
#include "orvane/cursor.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "orvane/x11util.h"

namespace orvane {

namespace {

struct PointerConnection {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
};

// One connection for the whole process; xcb connections are safe to share between threads.
const PointerConnection& pointer_connection()
{
    // A static local is built once even when threads arrive together. A failed connection is kept
    // as null and not tried again, so every later query finds no pointer.
    static const PointerConnection pc = [] {
        PointerConnection c;
        xcb_connection_t* conn = nullptr;
        const StatusOr<xcb_screen_t*> screen = x11_connect(conn);
        if (!screen) {
            xcb_disconnect(conn);
            return c;
        }
        c.conn = conn;
        c.root = screen.value()->root;
        return c;
    }();
    return pc;
}

// xcb hands over replies allocated with malloc, so the caller frees them.
struct QueryReply {
    void operator()(xcb_query_pointer_reply_t* r) const { std::free(r); }
};

std::unique_ptr<xcb_query_pointer_reply_t, QueryReply> query()
{
    const PointerConnection& pc = pointer_connection();
    if (!pc.conn || xcb_connection_has_error(pc.conn))
        return nullptr;
    return std::unique_ptr<xcb_query_pointer_reply_t, QueryReply>(
        xcb_query_pointer_reply(pc.conn, xcb_query_pointer(pc.conn, pc.root), nullptr));
}

}  // namespace

std::optional<Point> position()
{
    auto r = query();
    // The coordinates count only while the pointer is on this root's screen.
    if (!r || !r->same_screen)
        return std::nullopt;
    return Point{r->root_x, r->root_y};
}

bool clicked()
{
    auto r = query();
    return r && (r->mask & XCB_BUTTON_MASK_1);
}

}  // namespace orvane
