#include "orvane/recovery.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "orvane/audio.h"
#include "orvane/finalize.h"
#include "orvane/fsutil.h"
#include "orvane/journal.h"
#include "orvane/naming.h"
#include "orvane/settings.h"
#include "orvane/videowriter.h"

namespace orvane {

namespace {

// Seconds of sound in one of our WAV files, from its size and header.
double wav_seconds(const std::string& path)
{
    std::ifstream in(u8path(path), std::ios::binary);
    unsigned char h[80] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h))
        return 0;
    const double byte_rate = h[64] | h[65] << 8 | h[66] << 16 | static_cast<unsigned>(h[67]) << 24;
    const std::int64_t size = file_size_or(path, 0);
    return byte_rate > 0 && size > kWavHeaderBytes ? static_cast<double>(size - kWavHeaderBytes) / byte_rate : 0;
}

bool written_lately(const std::string& path)
{
    std::error_code ec;
    if (path.empty())
        return false;
    const auto when = std::filesystem::last_write_time(u8path(path), ec);
    return !ec && std::filesystem::file_time_type::clock::now() - when < std::chrono::seconds(3);
}

// The recovered file's name: the recording's own, then ", 복구". A name made by the date rule has
// its note shortened so that it and its side files still fit; a name chosen otherwise is kept,
// and the file system has the last word.
std::string recovered_name(const Journal& j, const std::string& ext, std::chrono::system_clock::time_point when)
{
    const std::string note = clean_note(j.text("note", ""));
    const std::string name = j.text("name", "");
    // A name the date rule made, numbered when it was taken, or another.
    if (!name.empty() && !name.starts_with(strip_extension(make_name(ext, note, when))))
        return strip_extension(name) + ", 복구." + ext;
    const std::string tail = ", 복구";
    std::string kept = clean_note(note, NOTE_MAX_BYTES - tail.size());
    while (!kept.empty() && kept.back() == ' ')
        kept.pop_back();
    return make_name(ext, kept.empty() ? "복구" : kept + tail, when);
}

}  // namespace

namespace {

// When the set began, from its lock: made at the start and never written.
double lock_made(const std::string& lock)
{
    std::error_code ec;
    const auto when = std::filesystem::last_write_time(u8path(lock), ec);
    if (ec)
        return 0;
    return std::chrono::duration<double>(std::chrono::file_clock::to_sys(when).time_since_epoch()).count();
}

}  // namespace

std::vector<Leftover> find_leftovers(const std::string& folder, bool* settling)
{
    if (settling)
        *settling = false;
    std::vector<Leftover> sets;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(u8path(folder), ec)) {
        const std::string name = u8str(entry.path().filename());
        if (name.rfind("wk_", 0) != 0 || !name.ends_with(".lock"))
            continue;
        const std::string lock = u8str(entry.path());
        // A running recording, in this program or another, holds its lock.
        if (lock_held(lock))
            continue;
        Leftover set;
        set.stem = lock.substr(0, lock.size() - 5);
        set.journal = set.stem + ".journal";
        if (!path_exists(set.journal))
            continue;  // it never began: nothing was recorded
        const Journal j = read_journal(set.journal);
        auto present = [](const std::string& path) { return file_size_or(path, 0) > 0 ? path : std::string(); };
        set.video = present(set.stem + ".video.tmp.mp4");
        set.mic = present(set.stem + ".mic.tmp.wav");
        set.system = present(set.stem + ".system.tmp.wav");
        // A journal whose head was cut off: the files tell what and when.
        set.begun = j.number("begin", 0.0);
        if (set.begun <= 0)
            set.begun = lock_made(lock);
        set.mode = j.text("mode", set.video.empty() ? "audio" : "video");
        if ((set.mode == "video" && set.video.empty()) || (set.video.empty() && set.mic.empty() && set.system.empty()))
            continue;
        // An encoder that outlived its program still finishes the video for a moment.
        if (written_lately(set.video) || written_lately(set.mic) || written_lately(set.system)) {
            if (settling)
                *settling = true;
            continue;
        }
        sets.push_back(std::move(set));
    }
    std::sort(sets.begin(), sets.end(), [](const Leftover& a, const Leftover& b) { return a.begun < b.begun; });
    return sets;
}

Result recover(const Leftover& set)
{
    const Journal j = read_journal(set.journal);
    const bool video = set.mode == "video";
    const std::string ext = video ? "mp4" : j.choice("ext", "mp3", "audio_format");
    const auto when = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(set.begun)));
    const std::string folder = u8str(u8path(set.stem).parent_path());

    Finish f;
    f.mode = set.mode;
    f.stem = set.stem;
    // A journal without a format made the file its name says.
    FinishOptions unsaid;
    unsaid.audio_format = ext;
    f.options = read_finish_options(j, unsaid);
    f.markers = j.markers;
    // A sound file that cannot be read is left out and said; one that holds nothing goes, one
    // that holds something stays under a name the user can find.
    std::vector<std::string> empty;
    std::vector<std::pair<std::string, std::string>> unreadable;  // whose, where
    for (const auto& [kind, path] : {std::pair<std::string, std::string>{"mic", set.mic}, {"system", set.system}}) {
        if (path.empty())
            continue;
        if (const Status repaired = WavFile::repair(path); !repaired) {
            const std::string whose = kind == "mic" ? "마이크" : "시스템";
            if (file_size_or(path, 0) <= kWavHeaderBytes) {
                f.problems.push_back(whose + " 소리는 녹음된 것이 없어 빼고 만들었다");
                empty.push_back(path);
            } else {
                f.problems.push_back(whose + " 소리 파일을 읽지 못해 빼고 만들었다(" + repaired.error() + ")");
                unreadable.emplace_back(whose, path);
            }
            continue;
        }
        const auto it = j.offsets.find(kind);
        f.sounds.push_back({path, it == j.offsets.end() ? 0.0 : it->second, kind});
        f.seconds = std::max(f.seconds, wav_seconds(path));
    }
    if (video) {
        // The encoder had no end to reach: the video is what it wrote in whole fragments.
        f.video = set.video;
        // Parts after a restarted encoder, in order; a part without a frame may be missing.
        f.video_parts = {set.video};
        for (int n = 2; n <= kMaxEncoderRestarts + 1; ++n)
            if (const std::string part = video_part_path(set.video, n); file_size_or(part, 0) > 0)
                f.video_parts.push_back(part);
        f.fps = std::max(1, static_cast<int>(j.number("fps", 30)));
        f.cut = true;
        f.ink = j.ink;
        f.ink_at = j.ink_at;
        f.ink_fade = static_cast<int>(j.number("ink_fade", 0));
        f.ink_origin = j.number("origin", 0.0);
    }
    f.wanted = unique_path(folder, recovered_name(j, ext, when));
    f.fallback = u8str(u8path(folder) / u8path(make_name(ext, "복구", when)));
    f.elsewhere = {default_output_dir(), home_dir()};

    Result r = finalize(std::move(f));
    if (r.ok) {
        for (const std::string& path : {set.journal, set.stem + ".lock"})
            remove_quietly(path);
        for (const std::string& path : empty)
            remove_quietly(path);
        for (const auto& [whose, path] : unreadable) {
            const std::string kept = unique_path(folder, strip_extension(u8str(u8path(r.path).filename())) + ", " + whose + " 소리(읽지 못함).wav");
            std::error_code ec;
            std::filesystem::rename(u8path(path), u8path(kept), ec);
            r.message += (r.message.empty() ? "" : "; ") + whose + " 소리 파일은 " + u8str(u8path(ec ? path : kept).filename()) + " 으로 남겼다";
        }
    }
    return r;
}

}  // namespace orvane
