#pragma once
// The window-capture facility: one window's own picture as the system keeps it for that window,
// also where other windows cover it or it lies off the screen. An instance belongs to the
// thread that opened it.

#include <cstdint>
#include <memory>
#include <string>

#include "orvane/screen.h"
#include "orvane/status.h"

namespace orvane {

class WindowCapture {
public:
    // Why not, where the system cannot hand out this window's own picture.
    static StatusOr<std::unique_ptr<WindowCapture>> open(std::uint64_t window);
    virtual ~WindowCapture() = default;

    // What the route is called where a tool reports it ("composite").
    virtual const char* route() const = 0;
    // The window's picture, frame included, into one of two buffers of its own that take
    // turns (the frame stays unchanged until the grab after next), `width` × `height` × 4
    // bytes: from its top-left corner, cut where the window is larger, black where it is
    // smaller. Alpha is left as it comes. Or why it failed: while the window is not shown
    // (minimised) it fails and the caller keeps its last picture.
    virtual StatusOr<std::uint8_t*> grab_in_place(int width, int height) = 0;

    // Whether the system tells where the window's picture changed: then `changed_rows` adds
    // the rows of a width × height frame that changed since the last call (all of them after
    // the window was made anew, resized or shown again, and every kChangeGuardSeconds against a
    // missed report), and `grab_rows` copies those rows into a frame of its own, kept between
    // calls, whose other rows stay as the caller left them; `rows` becomes all of them when it
    // copied the whole frame; or why it failed. A move changes nothing.
    virtual bool reports_changes() const { return false; }
    virtual void changed_rows(int /*width*/, int height, RowSpans& rows) { rows.add(0, height); }
    virtual StatusOr<std::uint8_t*> grab_rows(int /*width*/, int /*height*/, RowSpans& /*rows*/)
    {
        return Status::fail("grab_rows is not offered");
    }
};

}  // namespace orvane
