#pragma once
// What the X11 captures share: the connection to the display, and shared-memory segments that the
// X server writes pictures into (MIT-SHM).

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace orvane {

template <class T>
struct XcbFree {
    void operator()(T* p) const { std::free(p); }
};
// A reply or error from xcb, freed when it goes.
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree<T>>;

// Connects to the display DISPLAY names: its default screen, or null with `error` set. The
// caller disconnects `conn` in either case.
xcb_screen_t* x11_connect(xcb_connection_t*& conn, std::string& error);

struct ShmBuffer {
    xcb_shm_seg_t seg = 0;
    std::uint8_t* addr = nullptr;
    std::size_t size = 0;
};

// Whether the server offers shared memory at all.
bool shm_offered(xcb_connection_t* conn);
// A segment of at least `bytes`, made once and kept while big enough; false when the server
// cannot share our memory (a remote one), which it will not later either.
bool shm_attach(xcb_connection_t* conn, ShmBuffer& b, std::size_t bytes);
void shm_detach(xcb_connection_t* conn, ShmBuffer& b);

}  // namespace orvane
