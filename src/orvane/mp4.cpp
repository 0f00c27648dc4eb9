/*
 * Walks the top-level boxes of an MP4 from the start and keeps the last offset at which the file
 * is still whole. A moof box only promises samples; they count once the mdat after it is found
 * complete, so scan_fragments carries the count from one box to the next. The walk stops at the
 * first box that does not fit in the file, and what was gathered until then is the answer.
 */
#include "orvane/mp4.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "orvane/fsutil.h"

namespace orvane {

namespace {

std::uint64_t be(const unsigned char* p, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Samples in the track runs of one movie fragment box's payload.
long long fragment_samples(const std::vector<unsigned char>& moof)
{
    long long samples = 0;
    auto walk = [&](auto&& self, std::size_t from, std::size_t to) -> void {
        while (from + 8 <= to) {
            const std::uint64_t size = be(&moof[from], 4);
            // Sizes below 8 would not move past the box header, and a size of 0 would loop
            // forever.
            if (size < 8 || from + size > to)
                return;
            const std::string type(reinterpret_cast<const char*>(&moof[from + 4]), 4);
            // Track runs sit inside traf boxes, so the walk descends into them; a trun needs 16
            // bytes to hold its sample count.
            if (type == "traf")
                self(self, from + 8, from + size);
            else if (type == "trun" && size >= 16)
                samples += static_cast<long long>(be(&moof[from + 12], 4));  // after version and flags
            from += size;
        }
    };
    walk(walk, 0, moof.size());
    return samples;
}

}  // namespace

Mp4Fragments scan_fragments(const std::string& path)
{
    Mp4Fragments out;
    std::ifstream f(u8path(path), std::ios::binary);
    std::error_code ec;
    const auto file_bytes = static_cast<long long>(std::filesystem::file_size(u8path(path), ec));
    // A file that cannot be opened or measured gives zero samples and truncated false.
    if (!f || ec)
        return out;
    long long pos = 0;
    long long pending = -1;  // samples of a fragment box whose media data has not come yet
    unsigned char head[16];
    auto read = [&](unsigned char* to, std::size_t n) {
        return static_cast<bool>(f.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(n)));
    };
    while (pos + 8 <= file_bytes) {
        f.seekg(pos);
        if (!read(head, 8))
            break;
        long long size = static_cast<long long>(be(head, 4));
        int header = 8;
        if (size == 1) {
            if (!read(head + 8, 8))
                break;
            size = static_cast<long long>(be(head + 8, 8));
            header = 16;
        }
        // A 64-bit size too large for long long turns negative and stops here too.
        if (size < header || size > file_bytes - pos)
            break;  // a box cut off (a size of 0, "to the end", only closes a finished file)
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (type == "moof") {
            std::vector<unsigned char> body(static_cast<std::size_t>(size - header));
            if (!read(body.data(), body.size()))
                break;
            pending = fragment_samples(body);
        } else if (type == "mdat" && pending >= 0) {
            out.samples += pending;
            pending = -1;
            out.complete_bytes = pos + size;
        } else if (pending < 0) {
            out.complete_bytes = pos + size;
        }
        pos += size;
    }
    out.truncated = out.complete_bytes < file_bytes;
    return out;
}

}  // namespace orvane
