/*
 * Answers for a system without camera listing: both lists are empty, and camera_input hands the
 * device to ffmpeg unchanged.
 */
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

std::vector<std::string> camera_input(const std::string& device, int)
{
    return {"-i", device};
}

std::vector<std::string> list_cameras()
{
    return {};
}

}  // namespace orvane
