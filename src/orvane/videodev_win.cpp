#include "orvane/videodev.h"

#include "orvane/ffmpegtool.h"
#include "orvane/procio.h"

// Windows lists its cameras through ffmpeg's DirectShow input, by name.
namespace orvane {

std::vector<VideoDevice> list_video_devices()
{
    return {};
}

bool has_video_device_list()
{
    return true;  // through ffmpeg (list_cameras)
}

std::vector<std::string> camera_input(const std::string& device, int)
{
    return {"-f", "dshow", "-rtbufsize", "32M", "-i", "video=" + device};
}

std::vector<std::string> list_cameras()
{
    std::string exe = find_ffmpeg();
    if (exe.empty())
        return {};
    RunOutput r = run_process({exe, "-hide_banner", "-list_devices", "true", "-f", "dshow", "-i", "dummy"}, 15);
    if (!r.ran)
        return {};
    return _parse_dshow_listing(clean_text(r.err));
}

}  // namespace orvane
