#pragma once
// The journal beside a recording's work files: one JSON object per line, each handed to the
// system as it is written, holding what finishing the recording needs when the program never
// gets to (the head with its name and options, sound offsets, markers, the drawing). Reading it
// back skips a line cut off by the end of the program.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/finalize.h"
#include "orvane/ink.h"
#include "orvane/markers.h"

namespace orvane {

struct Journal {
    nlohmann::json head = nlohmann::json::object();
    // Per sound kind ("mic", "system"), its first sample's second on the recording's timeline.
    std::map<std::string, double> offsets;
    MarkerList markers;
    // The drawing as its last record left it, and that record's monotonic time.
    std::vector<Stroke> ink;
    double ink_at = 0.0;

    // A head value of the right type, else `fallback`.
    std::string text(const char* key, const std::string& fallback) const;
    // A text only when it is one of the choices of the settings key `as` (by default the key's
    // own name): the values go into file names and ffmpeg's arguments.
    std::string choice(const char* key, const std::string& fallback, const char* as = nullptr) const;
    double number(const char* key, double fallback) const;
    bool flag(const char* key, bool fallback) const;
};

Journal read_journal(const std::string& path);

// The finish's choices in a journal's head, and back: a choice the head lacks (an older
// journal) or holds with the wrong type is `unsaid`'s.
void write_finish_options(nlohmann::json& head, const FinishOptions& options);
FinishOptions read_finish_options(const Journal& journal, const FinishOptions& unsaid = {});

// The drawing's changes as journal records: each holds the strokes that are new or changed since
// the one before and the order of all that stand, so that a long drawing is not written again
// and again. One per recording, on one thread.
class InkJournal {
public:
    // The record that brings a reader to `strokes` at the monotonic time `at`; empty when nothing
    // changed since the last one.
    std::string record(const std::vector<Stroke>& strokes, double at);

private:
    std::map<std::uint64_t, Stroke> written_;
    std::vector<std::uint64_t> order_;
};

}  // namespace orvane
