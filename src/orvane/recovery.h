#pragma once
// Work files that a recording left behind when the program never got to finish it (killed, a
// crash, a power cut), found by their lock that nobody holds, and made into a file again.

#include <optional>
#include <string>
#include <vector>

#include "orvane/finalize.h"

namespace orvane {

struct Leftover {
    std::string stem;  // folder and "wk_…" name, without the file's own ending
    std::string video, mic, system;  // the work files there are; empty when absent
    std::string journal;
    // Wall-clock seconds since 1970 at the recording's second 0.
    double begun = 0;
    std::string mode;  // "video" or "audio"
};

// The recoverable sets in `folder`: a journal says the recording began, some sound or video is
// there, no running recording holds the set's lock and nothing has written to it for seconds.
// `settling` becomes true when a set was left out only because its files are still written (an
// encoder that outlived its program finishes its file): ask again in a moment.
std::vector<Leftover> find_leftovers(const std::string& folder, bool* settling = nullptr);

// Muxes what the set holds, with its markers, into a file named by the date rule for the
// recording's own start with the note "복구". The work files go only once the result plays.
Result recover(const Leftover& set);

}  // namespace orvane
