#pragma once
// Small helpers the tests share: scratch folders, reading files, asking ffprobe.

#include <cstdint>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/proc.h"

namespace orvane::test {

// A child started from `argv`, or null with `error` set, for a test to say why.
inline std::unique_ptr<ChildProcess> spawn_child(const std::vector<std::string>& argv, const SpawnOptions& options,
                                                 std::string* error)
{
    StatusOr<std::unique_ptr<ChildProcess>> child = ChildProcess::spawn(argv, options);
    if (!child) {
        if (error)
            *error = child.error();
        return nullptr;
    }
    return std::move(child.value());
}

// What a worker (a video writer, a recorder) said: its failure, then its notes, a line each.
template <typename Worker>
std::string said(const Worker& w)
{
    std::string text = w.status().ok() ? std::string() : "failed: " + w.status().error();
    for (const std::string& note : w.notes())
        text += (text.empty() ? "" : "\n") + note;
    return text;
}

// A worker that neither failed nor noted anything.
template <typename Worker>
::testing::AssertionResult said_nothing(const Worker& w)
{
    const std::string text = said(w);
    if (text.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text;
}

// A worker that went on, with a note holding `part`.
template <typename Worker>
::testing::AssertionResult noted(const Worker& w, const std::string& part)
{
    if (!w.status().ok())
        return ::testing::AssertionFailure() << said(w);
    for (const std::string& note : w.notes())
        if (note.find(part) != std::string::npos)
            return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no note with \"" << part << "\" in: " << said(w);
}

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

// A sound server of the test's own, with the modules given, which the test may take away piece by
// piece or stop whole; stopped at the end. Its clients need `env` (or `use_here`).
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const std::vector<std::string>& modules);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Whether it came up; else `log` says why.
    bool up() const { return up_; }
    std::string log() const;
    // "NAME=VALUE" for each variable that points a client at it.
    const std::vector<std::string>& env() const { return env_; }
    // Points this process's later clients at it, until the server goes.
    void use_here();
    // pactl against it: its output, or nothing when it failed.
    std::optional<std::string> pactl(const std::vector<std::string>& args) const;
    // Unloads the module whose argument line contains `text`.
    bool unload(const std::string& text) const;
    void stop();

private:
    TempDir dir_;
    std::vector<std::string> env_;
    std::vector<std::pair<std::string, std::string>> saved_;
    bool up_ = false;
    bool stopped_ = false;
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

// The measures of sync, a clap seen and heard at once: seconds into the file of its first
// mostly white frame, and of the moment its sound first gets loud; -1 when there is none.
double first_white_frame(const std::string& path);
double sound_onset(const std::string& path);

}  // namespace orvane::test
