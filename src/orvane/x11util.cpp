/*
 * Connects to the X display, hands the server shared memory to write into, and tracks which rows
 * of a drawable changed. Each thread keeps one link, revived by ready(), which must succeed before
 * atom() is used. A watch is started on an open connection; an event that is_report() accepts is
 * followed by take_rows() for the changed places, or by forget() when they do not matter.
 */
#include "orvane/x11util.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace orvane {

StatusOr<xcb_screen_t*> x11_connect(xcb_connection_t*& conn, int* number)
{
    int screen_num = 0;
    conn = xcb_connect(nullptr, &screen_num);
    if (number)
        *number = screen_num;
    // xcb_connect does not return null: failure shows only here, and even a failed connection has
    // to be disconnected.
    if (xcb_connection_has_error(conn))
        return Status::fail("X 서버에 연결하지 못했다");
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // With screen_num 1 and two screens this steps once, leaving rem at 1; a number past the last
    // screen runs rem down to 0.
    for (int i = 0; i < screen_num && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem)
        return Status::fail("X 화면이 없다");
    return it.data;
}

void DamageWatch::start(xcb_connection_t* conn, xcb_drawable_t drawable)
{
    conn_ = conn;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(conn, &xcb_damage_id);
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(conn, &xcb_xfixes_id);
    if (!damage || !damage->present || !fixes || !fixes->present)
        return;
    // XFIXES and DAMAGE both expect the client to announce its version before other requests, and
    // region objects came with XFIXES 2.
    XcbReply<xcb_xfixes_query_version_reply_t> fv(
        xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 2, 0), nullptr));
    XcbReply<xcb_damage_query_version_reply_t> dv(
        xcb_damage_query_version_reply(conn, xcb_damage_query_version(conn, 1, 1), nullptr));
    if (!fv || fv->major_version < 2 || !dv)
        return;
    region_ = xcb_generate_id(conn);
    xcb_xfixes_create_region(conn, region_, 0, nullptr);
    const xcb_damage_damage_t id = xcb_generate_id(conn);
    if (XcbReply<xcb_generic_error_t> err(
            xcb_request_check(conn, xcb_damage_create_checked(conn, id, drawable, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
        err)
        return;
    // Set only after the server accepted the watch, so a refusal leaves active() false; stop()
    // still frees the region made above.
    damage_ = id;
    event_ = static_cast<std::uint8_t>(damage->first_event + XCB_DAMAGE_NOTIFY);
}

void DamageWatch::stop()
{
    if (damage_)
        xcb_damage_destroy(conn_, damage_);
    if (region_)
        xcb_xfixes_destroy_region(conn_, region_);
    damage_ = 0;
    region_ = 0;
}

bool DamageWatch::is_report(const xcb_generic_event_t* ev) const
{
    // The top bit marks events sent by another client with SendEvent; masking it leaves the event
    // code.
    return damage_ && (ev->response_type & 0x7F) == event_;
}

void DamageWatch::forget()
{
    if (damage_)
        xcb_damage_subtract(conn_, damage_, XCB_NONE, XCB_NONE);
}

// Needs an active watch. Subtracting moves the gathered damage into region_ and empties it, so
// later drawing raises a new report. Rectangles beside the area are skipped, the others clipped to
// its rows: with top 100 and height 50, one at y 90 of height 30 adds rows 0 to 20.
bool DamageWatch::take_rows(const Rect& area, RowSpans& rows)
{
    xcb_damage_subtract(conn_, damage_, XCB_NONE, region_);
    XcbReply<xcb_xfixes_fetch_region_reply_t> region(
        xcb_xfixes_fetch_region_reply(conn_, xcb_xfixes_fetch_region(conn_, region_), nullptr));
    if (!region)
        return false;
    const xcb_rectangle_t* r = xcb_xfixes_fetch_region_rectangles(region.get());
    for (int i = 0, n = xcb_xfixes_fetch_region_rectangles_length(region.get()); i < n; ++i)
        if (r[i].x < area.left + area.width && r[i].x + r[i].width > area.left)
            rows.add(std::max<int>(r[i].y, area.top) - area.top,
                     std::min<int>(r[i].y + r[i].height, area.top + area.height) - area.top);
    return true;
}

bool shm_offered(xcb_connection_t* conn)
{
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_shm_id);
    if (!ext || !ext->present)
        return false;
    XcbReply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr));
    return v != nullptr;
}

bool shm_attach(xcb_connection_t* conn, ShmBuffer& b, std::size_t bytes)
{
    // A larger segment serves smaller requests, so size may exceed `bytes`.
    if (b.addr && bytes <= b.size)
        return true;
    shm_detach(conn, b);
    int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    b.seg = xcb_generate_id(conn);
    // Waiting for the server's answer ensures its attach is settled before the id is removed.
    XcbReply<xcb_generic_error_t> err(
        xcb_request_check(conn, xcb_shm_attach_checked(conn, b.seg, static_cast<std::uint32_t>(id), 0)));
    // Once both ends are attached the id can go: the segment lives until both detach.
    shmctl(id, IPC_RMID, nullptr);
    if (err) {
        shmdt(addr);
        b = ShmBuffer{};
        return false;
    }
    b.addr = static_cast<std::uint8_t*>(addr);
    b.size = bytes;
    return true;
}

void shm_detach(xcb_connection_t* conn, ShmBuffer& b)
{
    if (!b.addr)
        return;
    xcb_shm_detach(conn, b.seg);
    // Sends the buffered detach now; the memory is released only once the server has let go too.
    xcb_flush(conn);
    shmdt(b.addr);
    b = ShmBuffer{};
}

X11Link& X11Link::mine()
{
    thread_local X11Link link;
    return link;
}

X11Link::~X11Link()
{
    if (c_)
        xcb_disconnect(c_);
}

bool X11Link::ready()
{
    if (c_ && xcb_connection_has_error(c_)) {
        xcb_disconnect(c_);
        c_ = nullptr;
        // Atom numbers belong to one run of the server, so they cannot outlive the connection.
        atoms_.clear();
    }
    if (c_)
        return true;
    const StatusOr<xcb_screen_t*> screen = x11_connect(c_, &screen_);
    if (!screen) {
        xcb_disconnect(c_);
        // Null makes the next call try again.
        c_ = nullptr;
        return false;
    }
    root_ = screen.value()->root;
    return true;
}

xcb_atom_t X11Link::atom(const char* name)
{
    if (auto it = atoms_.find(name); it != atoms_.end())
        return it->second;
    // The 0 lets the server create an unknown name, so NONE here means that no reply came.
    XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    atoms_[name] = a;
    return a;
}

}  // namespace orvane
