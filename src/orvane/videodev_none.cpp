#include "orvane/videodev.h"

namespace orvane {

std::vector<VideoDevice> list_video_devices()
{
    return {};
}

bool has_video_device_list()
{
    return false;
}

}  // namespace orvane
