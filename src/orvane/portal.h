#pragma once
// Screen casting through the desktop portal, the only way to read the screen on Wayland
// desktops: the desktop asks the user, then hands out a PipeWire stream of the chosen monitor.
// Elsewhere nothing is offered.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/screen.h"
#include "orvane/status.h"

namespace orvane {

// Whether the desktop session is a Wayland one (also for programs running on XWayland in it).
bool wayland_session();

struct CastAsk {
    bool pointer = false;       // the pointer drawn into the picture
    std::string restore_token;  // an earlier grant to take up without asking again
};

struct CastStream {
    std::uint32_t node = 0;
    int width = 0;  // 0 when the portal did not say
    int height = 0;
    std::optional<Point> position;
};

// One granted cast; the desktop ends it when this goes away.
class PortalCast {
public:
    // Asks the desktop (it may show its chooser) and waits at most `timeout_seconds` for the
    // answer. A refusal or cancel, or a desktop without the portal, is a failure that says so.
    static StatusOr<std::unique_ptr<PortalCast>> start(const CastAsk& ask, double timeout_seconds);
    virtual ~PortalCast() = default;

    // The PipeWire connection to read the streams from; stays owned by the cast.
    virtual int pipewire_fd() const = 0;
    virtual const std::vector<CastStream>& streams() const = 0;
    // Given with the grant where the portal keeps grants; empty otherwise.
    virtual const std::string& restore_token() const = 0;
    // Whether the desktop draws the pointer into the picture.
    virtual bool pointer_drawn() const = 0;
};

// Grants kept for the next cast, by monitor (its `cast_key`). Process-wide; the interface loads
// them from the settings and saves them back.
std::string cast_key(const Rect& monitor);
std::map<std::string, std::string> cast_tokens();
void set_cast_tokens(std::map<std::string, std::string> tokens);
void set_cast_token(const std::string& key, const std::string& token);
// The kept grants as "KEY TOKEN" lines, and back; malformed lines are left out.
std::vector<std::string> cast_token_lines();
void load_cast_token_lines(const std::vector<std::string>& lines);

}  // namespace orvane
