#pragma once
// One still picture of a rectangle of the screen: grabbed once, with ink and pointer painted in,
// saved as PNG, JPEG or WebP under the naming rule, optionally copied to the clipboard.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvane/screen.h"
#include "orvane/status.h"
#include "orvane/videowriter.h"

namespace orvane {

class InkState;

using ShotChoices = std::vector<std::pair<std::string, std::string>>;
const ShotChoices& FORMATS();
const std::vector<std::pair<int, std::string>>& DELAYS();
// Named apart from the recording targets of the controller.
const ShotChoices& SHOT_TARGETS();

struct ShotResult {
    bool ok = false;
    std::string path;
    std::string message;
    int width = 0;
    int height = 0;
};

// The frame of `rect` made even, into `out`.
Status grab(const Rect& rect, Frame& out, bool with_cursor = true, std::shared_ptr<InkState> ink_state = nullptr,
            PointerPos cursor_pos = {});
// `raw` is the frame of `rect` made even.
ShotResult save(const Frame& raw, const Rect& rect, const std::string& folder, const std::string& fmt,
                const std::string& note = {}, bool clipboard = false);

}  // namespace orvane
