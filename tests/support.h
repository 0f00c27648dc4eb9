#pragma once
// Small helpers the tests share: scratch folders, reading files, asking ffprobe.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::test {

// A fresh empty folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries, sorted.
    std::vector<std::string> list() const;

private:
    std::string path_;
};

std::string read_file(const std::string& path);
// The first `bytes` bytes of a file.
std::string read_file_head(const std::string& path, std::size_t bytes);

// ffprobe's JSON for the file's streams and format.
nlohmann::json probe(const std::string& path);
double probe_duration(const std::string& path);

// The frame bytes of a 0xRRGGBB colour.
struct Bgra {
    std::uint8_t b, g, r, a;
    static Bgra of(std::uint32_t rgb)
    {
        return {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb >> 16),
                255};
    }
    bool operator==(const Bgra&) const = default;
};

inline Bgra pixel_at(const std::uint8_t* frame, int width, int x, int y)
{
    const std::uint8_t* p = frame + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

inline std::ostream& operator<<(std::ostream& os, const Bgra& c)
{
    return os << "BGRA(" << int(c.b) << "," << int(c.g) << "," << int(c.r) << "," << int(c.a) << ")";
}

// The colour at (x, y) of a video's frame at `seconds`, decoded by ffmpeg; a negative time
// counts from the end. All zero when ffmpeg finds no such frame.
Bgra decoded_pixel(const std::string& video, double seconds, int x, int y);

// The samples of a file's sound track, decoded by ffmpeg to 48 kHz mono.
std::vector<std::int16_t> decode_mono(const std::string& path);

}  // namespace orvane::test
