// The header of a sound work file whose recorder never closed it, made to count its samples.
#include <cstring>
#include <fstream>

#include "fuzz.h"
#include "orvane/audio.h"

using namespace orvane;

namespace {

std::uint32_t u32_at(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

}  // namespace

ORVANE_FUZZ(wav)(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::input_file("sound.wav", data, size);
    const Status repaired = WavFile::repair(path);
    std::ifstream in(path, std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the sizes change, never the length of the file.
    ORVANE_FUZZ_CHECK(after.size() == size);
    if (!repaired)
        return 0;
    const std::size_t header = 80;
    ORVANE_FUZZ_CHECK(size >= header);
    const std::uint32_t align = std::max(1u, u32_at(after, 68) & 0xFFFFu);
    const std::uint64_t data_bytes = size - header - (size - header) % align;
    if (std::memcmp(after.data(), "RIFF", 4) == 0) {
        ORVANE_FUZZ_CHECK(u32_at(after, 76) == data_bytes);
        ORVANE_FUZZ_CHECK(u32_at(after, 4) == header - 8 + data_bytes);
    }
    return 0;
}
