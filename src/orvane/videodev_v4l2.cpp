/*
 * Finds webcams by walking the video4linux nodes in sysfs, keeping those that can capture and
 * giving each a distinct display name. list_cameras hands out just the names, and camera_input
 * runs the same search again to turn a name back into its device path.
 */
#include "orvane/videodev.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace orvane {

namespace {

// Only nodes that capture pictures: a camera also shows up as metadata nodes.
bool can_capture(const std::string& path)
{
    // Querying needs no write access, and O_NONBLOCK keeps the open from waiting on the device.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability cap{};
    bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
    ::close(fd);
    if (!ok)
        return false;
    // `capabilities` describes the whole device, `device_caps` this node alone. Without the
    // latter, a metadata node would pass for a camera because its sibling captures.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
}

}  // namespace

bool has_video_device_list()
{
    return true;
}

std::vector<VideoDevice> list_video_devices()
{
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    // With the error code, a missing directory yields an empty list instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/video4linux", ec)) {
        const std::string node = e.path().filename().string();
        if (node.rfind("video", 0) != 0)
            continue;
        // stoi throws when no number follows "video", and such a node is skipped.
        try {
            nodes.emplace_back(std::stoi(node.substr(5)), node);
        } catch (...) {
        }
    }
    // Sorting by number puts video2 before video10, which text order would reverse.
    std::sort(nodes.begin(), nodes.end());
    std::vector<VideoDevice> list;
    for (const auto& [number, node] : nodes) {
        const std::string path = "/dev/" + node;
        if (!can_capture(path))
            continue;
        std::string name;
        // If the file cannot be read, the name stays empty and the node's own name is used.
        std::ifstream in("/sys/class/video4linux/" + node + "/name");
        std::getline(in, name);
        if (name.empty())
            name = node;
        // Two cameras of the same make get their node in the name, so names stay unique.
        for (const auto& d : list)
            if (d.name == name)
                name += " (" + node + ")";
        list.push_back({name, path});
    }
    return list;
}

std::vector<std::string> camera_input(const std::string& device, int)
{
    // An empty device means the first node, and a /dev/ path is used as given. A name that matches
    // no camera is passed on unchanged for ffmpeg to refuse.
    std::string path = device;
    if (path.empty()) {
        path = "/dev/video0";
    } else if (path.rfind("/dev/", 0) != 0) {
        // A name from list_cameras: open the device it stands for.
        for (const auto& d : list_video_devices())
            if (d.name == device)
                path = d.path;
    }
    return {"-f", "v4l2", "-i", path};
}

std::vector<std::string> list_cameras()
{
    std::vector<std::string> names;
    for (const auto& d : list_video_devices())
        names.push_back(d.name);
    return names;
}

}  // namespace orvane
