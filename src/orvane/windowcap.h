#pragma once
// The window-capture facility: one window's own picture as the system keeps it for that window,
// also where other windows cover it or it lies off the screen. An instance belongs to the
// thread that opened it.

#include <cstdint>
#include <memory>
#include <string>

#include "orvane/status.h"

namespace orvane {

class WindowCapture {
public:
    // Null where the system cannot hand out this window's own picture; `error` then says why.
    static std::unique_ptr<WindowCapture> open(std::uint64_t window, std::string* error);
    virtual ~WindowCapture() = default;

    // What the route is called where a tool reports it ("composite").
    virtual const char* route() const = 0;
    // The window's picture, frame included, into one of two buffers of its own that take
    // turns (the frame stays unchanged until the grab after next), `width` × `height` × 4
    // bytes: from its top-left corner, cut where the window is larger, black where it is
    // smaller. Alpha is left as it comes. Null on failure, with `status` set; while the window
    // is not shown (minimised) it fails and the caller keeps its last picture.
    virtual std::uint8_t* grab_in_place(int width, int height, Status& status) = 0;
};

}  // namespace orvane
