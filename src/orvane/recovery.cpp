#include "orvane/recovery.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/markers.h"
#include "orvane/naming.h"
#include "orvane/videowriter.h"

namespace orvane {

namespace {

// What the journal says; a line cut off by the end of the program is skipped.
struct Journal {
    nlohmann::json head = nlohmann::json::object();
    std::map<std::string, double> offsets;
    MarkerList markers;
};

Journal read_journal(const std::string& path)
{
    Journal j;
    std::ifstream in(u8path(path), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const nlohmann::json v = nlohmann::json::parse(line, nullptr, false);
        if (!v.is_object())
            continue;
        if (v.contains("begin"))
            j.head = v;
        else if (v.contains("offset") && v["offset"].is_string() && v.contains("seconds") && v["seconds"].is_number())
            j.offsets[v["offset"].get<std::string>()] = v["seconds"].get<double>();
        else if (v.contains("marker") && v["marker"].is_number())
            j.markers.add(v["marker"].get<double>(), v.value("note", std::string()));
    }
    return j;
}

std::string text_of(const nlohmann::json& head, const char* key, const std::string& fallback)
{
    const auto it = head.find(key);
    return it != head.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Seconds of sound in one of our WAV files, from its size and header.
double wav_seconds(const std::string& path)
{
    std::ifstream in(u8path(path), std::ios::binary);
    unsigned char h[80] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h))
        return 0;
    const double byte_rate = h[64] | h[65] << 8 | h[66] << 16 | static_cast<unsigned>(h[67]) << 24;
    const std::int64_t size = file_size_or(path, 0);
    return byte_rate > 0 && size > 80 ? static_cast<double>(size - 80) / byte_rate : 0;
}

bool written_lately(const std::string& path)
{
    std::error_code ec;
    if (path.empty())
        return false;
    const auto when = std::filesystem::last_write_time(u8path(path), ec);
    return !ec && std::filesystem::file_time_type::clock::now() - when < std::chrono::seconds(3);
}

Result failed(std::string message)
{
    Result r;
    r.message = std::move(message);
    return r;
}

}  // namespace

std::vector<Leftover> find_leftovers(const std::string& folder)
{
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
        set.begun = j.head.value("begin", 0.0);
        set.mode = text_of(j.head, "mode", "video");
        auto present = [](const std::string& path) { return file_size_or(path, 0) > 0 ? path : std::string(); };
        set.video = present(set.stem + ".video.tmp.mp4");
        set.mic = present(set.stem + ".mic.tmp.wav");
        set.system = present(set.stem + ".system.tmp.wav");
        if ((set.mode == "video" && set.video.empty()) || (set.video.empty() && set.mic.empty() && set.system.empty()))
            continue;
        // An encoder that outlived its program still finishes the video for a moment.
        if (written_lately(set.video) || written_lately(set.mic) || written_lately(set.system))
            continue;
        sets.push_back(std::move(set));
    }
    std::sort(sets.begin(), sets.end(), [](const Leftover& a, const Leftover& b) { return a.begun < b.begun; });
    return sets;
}

Result recover(const Leftover& set)
{
    const Journal j = read_journal(set.journal);
    const bool video = set.mode == "video";
    const std::string ext = text_of(j.head, "ext", video ? "mp4" : "mp3");
    const std::string bitrate = text_of(j.head, "audio_bitrate", "160k");
    const std::string apply = text_of(j.head, "sound_apply", "both");
    const std::string marker_fmt = text_of(j.head, "marker_fmt", "both");
    const int fps = std::max(1, j.head.value("fps", 30));
    const std::string folder = u8str(u8path(set.stem).parent_path());

    std::vector<std::string> sounds;
    std::vector<double> offsets;
    double sound_seconds = 0;
    for (const auto& [kind, path] : {std::pair<std::string, std::string>{"mic", set.mic}, {"system", set.system}}) {
        if (path.empty() || !WavFile::repair(path))
            continue;
        if (video && apply != "both" && apply != kind)
            continue;
        sounds.push_back(path);
        const auto it = j.offsets.find(kind);
        offsets.push_back(it == j.offsets.end() ? 0.0 : it->second);
        sound_seconds = std::max(sound_seconds, wav_seconds(path));
    }

    MarkerList markers = j.markers;
    const std::string work = set.stem + ".out." + ext;
    double seconds = sound_seconds;
    RunResult made;
    if (video) {
        const Mp4Fragments kept = scan_fragments(set.video);
        if (kept.truncated) {
            std::error_code ec;
            std::filesystem::resize_file(u8path(set.video), static_cast<std::uintmax_t>(kept.complete_bytes), ec);
        }
        if (kept.samples == 0)
            return failed("복구할 영상이 없다: " + set.stem + ".*");
        seconds = static_cast<double>(kept.samples) / fps;
        std::erase_if(markers.items, [&](const Marker& m) { return m.seconds >= seconds; });
        std::string chapters;
        if (markers.size() > 0) {
            chapters = set.stem + ".chapters.txt";
            if (!write_file(chapters, markers.chapters_text(seconds)))
                chapters.clear();
        }
        made = mux(set.video, sounds, work, offsets, bitrate, seconds, chapters);
        if (!chapters.empty())
            remove_quietly(chapters);
    } else {
        if (sounds.empty())
            return failed("복구할 소리가 없다: " + set.stem + ".*");
        made = mix_audio(sounds, work, ext, offsets, bitrate);
    }
    // The work files go only for a result that plays.
    if (made.first == 0)
        made = run({"-i", work, "-t", "1", "-f", "null", "-"}, 60);
    if (made.first != 0) {
        remove_quietly(work);
        return failed("복구 실패: " + made.second + "; 작업 파일을 남겼다: " + set.stem + ".*");
    }

    const auto when = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(set.begun)));
    Result r;
    if (!move_to_free_name(work, u8str(u8path(folder) / u8path(make_name(ext, "복구", when))), &r.path)) {
        remove_quietly(work);
        return failed("복구한 파일의 이름을 정하지 못했다; 작업 파일을 남겼다: " + set.stem + ".*");
    }
    if (markers.size() > 0) {
        const std::string txt = unique_path(folder, u8str(u8path(sidecar(r.path, "표식", "txt")).filename()));
        const std::string csv = unique_path(folder, u8str(u8path(sidecar(r.path, "표식", "csv")).filename()));
        if (markers.save(txt, csv, u8str(u8path(r.path).filename()))) {
            if (marker_fmt != "csv")
                r.extras.push_back(txt);
            else
                remove_quietly(txt);
            if (marker_fmt != "txt")
                r.extras.push_back(csv);
            else
                remove_quietly(csv);
        }
    }
    for (const std::string& path : {set.video, set.mic, set.system, set.journal, set.stem + ".lock"})
        if (!path.empty())
            remove_quietly(path);
    r.ok = true;
    r.seconds = seconds;
    r.markers = static_cast<int>(markers.size());
    return r;
}

}  // namespace orvane
