#pragma once
// The system's video capture devices (webcams), where it can list them itself.

#include <string>
#include <vector>

namespace orvane {

struct VideoDevice {
    std::string name;  // what the user sees; unique in the list
    std::string path;  // what the capture input opens
};

// Capture devices in the system's order; empty where the system offers no such list.
std::vector<VideoDevice> list_video_devices();

// Whether this system can list its capture devices at all (an empty list then means none).
bool has_video_device_list();

}  // namespace orvane
