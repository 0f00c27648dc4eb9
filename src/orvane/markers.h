#pragma once
// Time markers of a recording and their text and CSV side files.

#include <string>
#include <string_view>
#include <vector>

#include "orvane/status.h"

namespace orvane {

// Whole seconds as HH:MM:SS (hours may have more digits).
std::string hms(double seconds);

struct Marker {
    double seconds = 0.0;  // rounded to three decimals
    std::string note;
};

// Three decimals, as the side files and the result store them.
double round3(double seconds);

class MarkerList {
public:
    Marker add(double seconds, std::string_view note = {});
    // Writes both side files; nothing when the list is empty.
    Status save(std::string_view txt_path, std::string_view csv_path, std::string_view title = {}) const;

    std::string txt_text(std::string_view title = {}) const;
    std::string csv_text() const;
    // An ffmetadata file with one chapter per marker before `end` seconds, each lasting until
    // the next or the end, titled by its note, else "표식 {n}"; a chapter "시작" leads up to the
    // first marker.
    std::string chapters_text(double end) const;

    std::vector<Marker> items;
    std::size_t size() const { return items.size(); }
};

}  // namespace orvane
