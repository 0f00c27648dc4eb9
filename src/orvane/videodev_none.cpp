#include "orvane/videodev.h"

namespace orvane {

std::vector<VideoDevice> list_video_devices()
{
    return {};
}

}  // namespace orvane
