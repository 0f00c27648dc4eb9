#pragma once
// What the X11 captures share: the connection to the display, and shared-memory segments that the
// X server writes pictures into (MIT-SHM).

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "orvane/screen.h"

#include "orvane/status.h"

namespace orvane {

template <class T>
struct XcbFree {
    void operator()(T* p) const { std::free(p); }
};
// A reply or error from xcb, freed when it goes.
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree<T>>;

// Connects to the display DISPLAY names: its default screen (its number to `number`), or why
// not. The caller disconnects `conn` in either case.
StatusOr<xcb_screen_t*> x11_connect(xcb_connection_t*& conn, int* number = nullptr);

// This thread's connection to the display, made on first use, kept (window_rect runs once per
// frame) and made again after the server dropped it; with the atoms it has looked up. Each
// thread has its own.
class X11Link {
public:
    static X11Link& mine();
    ~X11Link();
    // Whether the connection is up, connecting when it is not.
    bool ready();
    xcb_connection_t* c() const { return c_; }
    xcb_window_t root() const { return root_; }
    int screen() const { return screen_; }
    // XCB_ATOM_NONE where the server has none of that name.
    xcb_atom_t atom(const char* name);

private:
    X11Link() = default;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    int screen_ = 0;
    std::map<std::string, xcb_atom_t> atoms_;
};

// Whether a compositing manager runs on the display (EWMH's selection).
bool x11_compositing_active();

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

// The server's change reports (DAMAGE) for one drawable: once something is drawn there after the
// last look, one event says so; the look asks where (an XFIXES region).
class DamageWatch {
public:
    // Watches nothing where the server lacks DAMAGE or XFIXES 2, or refuses the drawable.
    void start(xcb_connection_t* conn, xcb_drawable_t drawable);
    // Before the connection closes.
    void stop();
    bool active() const { return damage_ != 0; }
    // Whether `ev` is this watch's report that something changed.
    bool is_report(const xcb_generic_event_t* ev) const;
    // What was reported so far is spent (everything is being copied anew).
    void forget();
    // Adds the rows of `area` (the drawable's coordinates) that changed since the last look, and
    // spends them; false when the server did not say where.
    bool take_rows(const Rect& area, RowSpans& rows);

private:
    xcb_connection_t* conn_ = nullptr;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;
    std::uint8_t event_ = 0;
};

}  // namespace orvane
