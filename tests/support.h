#pragma once
// Small helpers the tests share: scratch folders, reading files, asking ffprobe.

#include <cstdint>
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

// The samples of a file's sound track, decoded by ffmpeg to 48 kHz mono.
std::vector<std::int16_t> decode_mono(const std::string& path);

}  // namespace orvane::test
