#include "orvane/x11util.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace orvane {

xcb_screen_t* x11_connect(xcb_connection_t*& conn, std::string& error)
{
    int screen_num = 0;
    conn = xcb_connect(nullptr, &screen_num);
    if (xcb_connection_has_error(conn)) {
        error = "X 서버에 연결하지 못했다";
        return nullptr;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    for (int i = 0; i < screen_num && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        error = "X 화면이 없다";
        return nullptr;
    }
    return it.data;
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
    xcb_flush(conn);
    shmdt(b.addr);
    b = ShmBuffer{};
}

}  // namespace orvane
