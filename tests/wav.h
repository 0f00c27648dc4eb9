/*
 * Loads a whole WAV file into memory and turns its header fields and samples into one struct,
 * leaving the judging to the caller.
 */
#pragma once
// Reads back the 16-bit PCM WAV files the recorders write.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace orvane::test {

struct Wav {
    int channels = 0;
    int rate = 0;
    int bits = 0;
    // Lengths as the header states them, not checked against the file's real size.
    std::uint32_t riff_len = 0, data_len = 0;
    std::vector<std::int16_t> samples;  // interleaved
    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Walks the chunks: ffmpeg puts a LIST chunk before the data.
inline Wav read_wav(const std::string& path)
{
    std::string b = read_file(path);
    Wav w;
    // A file that is too short or not RIFF/WAVE gives the default Wav: zero channels, no samples.
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return w;
    auto u16 = [&](std::size_t at) {
        // Without the unsigned casts, bytes from 0x80 up would sign-extend; 0x80 0xBB gives
        // 0xBB80, 48000.
        return static_cast<int>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16; };
    w.riff_len = u32(4);
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id = b.substr(at, 4);
        std::uint32_t len = u32(at + 4);
        if (id == "fmt ") {
            w.channels = u16(at + 10);
            w.rate = static_cast<int>(u32(at + 12));
            w.bits = u16(at + 22);
        } else if (id == "data") {
            w.data_len = len;
            // A cut-off file yields the whole samples present: len 10 with 7 bytes left gives 3.
            std::size_t n = std::min<std::size_t>(len, b.size() - at - 8) / 2;
            w.samples.resize(n);
            std::memcpy(w.samples.data(), b.data() + at + 8, n * 2);
            break;
        }
        // Chunks are padded to even length: len 5 advances 14 bytes.
        at += 8 + len + (len & 1);
    }
    return w;
}

}  // namespace orvane::test
