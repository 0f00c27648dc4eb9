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

// Whether this system can list its cameras at all (an empty list then means none).
bool has_video_device_list();

// The ffmpeg input arguments that open camera `device`: a name list_cameras gave, or, where the
// system has device files, a path.
std::vector<std::string> camera_input(const std::string& device, int fps);

// Webcams ffmpeg can open: DirectShow names on Windows, V4L2 devices on Linux.
std::vector<std::string> list_cameras();
// Names of the video devices in a DirectShow device listing.
std::vector<std::string> _parse_dshow_listing(const std::string& listing);

}  // namespace orvane
