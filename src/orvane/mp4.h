#pragma once
// Reading a fragmented MP4 that a crash or a kill may have cut: how much of it is whole.

#include <string>

namespace orvane {

// What a fragmented MP4 holds up to its last complete fragment.
struct Mp4Fragments {
    long long complete_bytes = 0;  // the file up to the end of its last complete box
    long long samples = 0;         // samples in the complete fragments
    bool truncated = false;        // bytes follow that belong to no complete box
};
Mp4Fragments scan_fragments(const std::string& path);

}  // namespace orvane
