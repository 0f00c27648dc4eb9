#pragma once
// Pixel loops on the per-frame path, written so that every compiler we use turns them into
// wide vector moves even at -O2.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane {

// Copies `count` BGRA pixels and makes each alpha byte 255 on the way.
inline void copy_opaque(std::uint8_t* dst, const std::uint8_t* src, std::size_t count)
{
    using u32x4 = std::uint32_t __attribute__((vector_size(16)));
    constexpr u32x4 alpha = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    const std::uint8_t* const end = src + 4 * count;
    const std::uint8_t* const wide_end = src + 64 * (count / 16);
    for (; src != wide_end; src += 64, dst += 64) {
        u32x4 v[4];
        std::memcpy(v, src, sizeof v);
        v[0] |= alpha;
        v[1] |= alpha;
        v[2] |= alpha;
        v[3] |= alpha;
        std::memcpy(dst, v, sizeof v);
    }
    for (; src != end; src += 4, dst += 4) {
        std::uint32_t p;
        std::memcpy(&p, src, 4);
        p |= 0xFF000000u;
        std::memcpy(dst, &p, 4);
    }
}

}  // namespace orvane
