// The settings file as the program reads it at start: whatever it holds, what is taken from it
// writes back and reads again to the same record.
#include "fuzz.h"
#include "orvane/settings.h"

using namespace orvane;

ORVANE_FUZZ(settings)(const std::uint8_t* data, std::size_t size)
{
    Settings first;
    if (!first.read(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    const std::string text = first.text();
    Settings again;
    ORVANE_FUZZ_CHECK(again.read(text));
    ORVANE_FUZZ_CHECK(again.text() == text);
    return 0;
}
