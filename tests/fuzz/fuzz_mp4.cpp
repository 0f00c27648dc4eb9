// The walker that finds how much of a cut work video is whole, and the trim that keeps only that.
#include <filesystem>

#include "fuzz.h"
#include "orvane/mp4.h"

using namespace orvane;

ORVANE_FUZZ(mp4)(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::input_file("video.mp4", data, size);
    const auto bytes = static_cast<long long>(size);
    const Mp4Fragments seen = scan_fragments(path);
    ORVANE_FUZZ_CHECK(seen.complete_bytes >= 0 && seen.complete_bytes <= bytes);
    ORVANE_FUZZ_CHECK(seen.samples >= 0);
    ORVANE_FUZZ_CHECK(seen.truncated == (seen.complete_bytes < bytes));
    if (seen.truncated) {
        // What a finish keeps reads back whole, with every sample it counted.
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(seen.complete_bytes));
        const Mp4Fragments kept = scan_fragments(path);
        ORVANE_FUZZ_CHECK(!kept.truncated);
        ORVANE_FUZZ_CHECK(kept.samples == seen.samples);
        ORVANE_FUZZ_CHECK(kept.complete_bytes == seen.complete_bytes);
    }
    return 0;
}
