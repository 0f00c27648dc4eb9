#pragma once
// The Wayland test desktop the test command starts (scripts/wayland/bed.sh): two outputs side by
// side in solid colours, and a monitor chooser that answers with what the test wrote into a file.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "orvane/procio.h"

namespace orvane::test {

inline std::string bed_dir()
{
    const char* dir = std::getenv("ORVANE_WAYLAND_BED");
    return dir ? dir : "";
}

// Takes on the desktop's session (its bus, compositor and PipeWire); false without one.
inline bool take_bed_env()
{
    std::ifstream env(bed_dir() + "/env");
    std::string line;
    bool any = false;
    while (std::getline(env, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
        any = true;
    }
    return any;
}

// What the chooser answers next: an output's name, or anything else for the user's cancel.
inline void choose(const std::string& answer)
{
    std::ofstream(bed_dir() + "/cast-output") << answer << "\n";
}

// wlroots sends nothing for an output cast before until its picture changes: setting its
// background again is such a change. The background is redrawn on the way, so the first
// pictures after it may be grey.
inline void repaint(const std::string& output, std::uint32_t colour)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%06X", static_cast<unsigned>(colour));
    run_process({"/usr/bin/swaymsg", "output", output, "bg", hex, "solid_color"}, 10);
}

}  // namespace orvane::test
