// The settings file as the program reads it at start: whatever it holds, what is taken from it
// writes back and reads again to the same record.
//
// Inputs are short, and a settings file that hurts the parser is long and repetitive (a nest
// 150,000 deep): a byte 0xFE followed by a count n repeats the byte before it 1,024·n times more,
// so that the fuzzer reaches such files from a few bytes. 0xFE is never part of UTF-8 text.
#include "fuzz.h"
#include "orvane/settings.h"

using namespace orvane;

namespace {

std::string expand(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && i + 1 < size && !text.empty()) {
            text.append(std::size_t{1024} * data[i + 1], text.back());
            ++i;
        } else {
            text += static_cast<char>(data[i]);
        }
    }
    return text;
}

}  // namespace

ORVANE_FUZZ(settings)(const std::uint8_t* data, std::size_t size)
{
    Settings first;
    if (!first.read(expand(data, size)))
        return 0;
    const std::string text = first.text();
    Settings again;
    ORVANE_FUZZ_CHECK(again.read(text));
    ORVANE_FUZZ_CHECK(again.text() == text);
    return 0;
}
