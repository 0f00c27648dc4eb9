#pragma once
// The screen-capture facility: the monitor list and copies of any rectangle of the virtual
// desktop, in physical pixels, as BGRA with opaque alpha and without the pointer. An instance
// belongs to the thread that opened it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "orvane/screen.h"
#include "orvane/status.h"

namespace orvane {

class ScreenCapture {
public:
    // Why not, when the system offers no screen here.
    static StatusOr<std::unique_ptr<ScreenCapture>> open(const CaptureWish& wish = {});
    virtual ~ScreenCapture() = default;

    // Gets ready to copy `rect`: where the desktop hands out the screen only with the user's
    // consent (Wayland), this asks for it and may take as long as the user does.
    virtual Status prepare(const Rect& /*rect*/) { return {}; }
    // Waits at most `timeout_seconds` for the system's first picture; false while there is none
    // yet (the grabs are black until then).
    virtual bool wait_first(double /*timeout_seconds*/) { return true; }
    // Whether the screen is as the last grab found it, known without copying it.
    virtual bool unchanged() const { return false; }
    // Whether the pointer is the system's business: drawn into the frames by it as asked, or left
    // out because it cannot be located.
    virtual bool pointer_by_system() const { return false; }
    // Whether the last grab's rectangle lay partly or wholly off the screen, black there (a
    // monitor removed, a resolution lowered); where the system cannot tell, false.
    virtual bool off_screen() const { return false; }

    // The rectangle of all monitors, then each monitor, the main one first; empty on failure.
    virtual MonitorList monitors() = 0;
    // Copies `rect` (any place, also partly or wholly off the screen, where it is black) to `dst`,
    // rect.width × rect.height × 4 bytes.
    virtual Status grab(const Rect& rect, std::uint8_t* dst) = 0;
    // The same into one of two buffers of its own, which take turns: the frame stays unchanged
    // until the grab after next. The alpha bytes are left as they come (the encoder ignores
    // them), except that off-screen parts are opaque black; or why it failed.
    virtual StatusOr<std::uint8_t*> grab_in_place(const Rect& rect) = 0;

    // Whether the system tells where the screen changed: then `changed_rows` adds the rows of
    // `rect` that changed since the last call for it (all of them for another rectangle, after
    // the screen's size changed, and every kChangeGuardSeconds against a missed report), and `grab_rows`
    // copies rows of `rect` into a frame of its own, kept between calls, whose other rows stay
    // as the caller left them; `rows` becomes all of them when it copied the whole frame. Or
    // why it failed.
    virtual bool reports_changes() const { return false; }
    virtual void changed_rows(const Rect& rect, RowSpans& rows) { rows.add(0, rect.height); }
    virtual StatusOr<std::uint8_t*> grab_rows(const Rect& /*rect*/, RowSpans& /*rows*/)
    {
        return Status::fail("grab_rows is not offered");
    }
};

// How often a capture that copies changed rows copies all of them, against a missed report.
inline constexpr double kChangeGuardSeconds = 2.0;

// What `monitors()` answers for these monitors (the main one first): their bounding box, then
// each; empty for none.
MonitorList monitor_list(const std::vector<Rect>& monitors);

}  // namespace orvane
