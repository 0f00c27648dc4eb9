// orvane-bench soak: one long recording of the screen as a user makes it (ink, markers, pauses),
// watched each minute for what the process holds, and measured at the end for its length and for
// how sound and picture keep together from the first minute to the last.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/videowriter.h"
#include "bench.h"
#include "inkscript.h"
#include "usage.h"

using namespace orvane;

namespace bench {

namespace {

constexpr int kSoundRate = 48000;


// A stroke every 20 seconds across the middle of `r`: pens that fade after a while and lasers, as
// a presenter draws.
std::vector<Stroke> presenter_strokes(const Rect& r, double seconds)
{
    std::vector<Stroke> strokes;
    int n = 0;
    for (double at = 5.0; at + 1.0 < seconds; at += 20.0, ++n) {
        Stroke st;
        st.tool = n % 2 ? "laser" : "pen";
        st.color = n % 2 ? "#FF3030" : "#2060FF";
        st.w = 4.0;
        for (int k = 0; k < 30; ++k) {
            const double x = r.left + r.width * (0.2 + 0.02 * k);
            const double y = r.top + r.height * (0.5 + 0.1 * std::sin(k * 0.4 + n));
            st.pts.push_back({x, y, 0.5, at + k / 30.0});
        }
        strokes.push_back(std::move(st));
    }
    return strokes;
}

// ffmpeg's raw output for a stretch of the file, read from `from` seconds on.
std::string decoded(const std::string& path, double from, double length, const std::vector<std::string>& output)
{
    std::vector<std::string> args = {find_ffmpeg(), "-v", "error", "-ss", fixed_decimals(std::max(0.0, from), 3), "-t", fixed_decimals(length, 3), "-i", path};
    args.insert(args.end(), output.begin(), output.end());
    args.push_back("-");
    return run_process(args, 600).out;
}

// Seconds into the stretch at which the picture first turns white and the sound first beeps; the
// difference is how far the picture lags the sound there.
struct Meeting {
    std::optional<double> flash, beep;
    std::optional<double> offset_ms() const
    {
        if (!flash || !beep)
            return std::nullopt;
        return (*flash - *beep) * 1000.0;
    }
};

Meeting meeting(const std::string& path, double from, double length, int fps)
{
    Meeting m;
    constexpr std::size_t kCells = 16 * 12;
    const std::string grey = decoded(path, from, length, {"-map", "0:v", "-vf", "scale=16:12:flags=area,format=gray", "-f", "rawvideo"});
    for (std::size_t k = 0; (k + 1) * kCells <= grey.size(); ++k) {
        const auto* cells = reinterpret_cast<const unsigned char*>(grey.data()) + k * kCells;
        // Most of the picture: a stroke drawn across the flash leaves it a flash.
        if (std::count_if(cells, cells + kCells, [](unsigned char c) { return c >= 240; }) >= static_cast<long>(kCells * 8 / 10)) {
            m.flash = static_cast<double>(k) / fps;
            break;
        }
    }
    const std::string sound = decoded(path, from, length, {"-map", "0:a", "-ac", "1", "-ar", std::to_string(kSoundRate), "-f", "s16le"});
    for (std::size_t i = 0; (i + 1) * 2 <= sound.size(); ++i) {
        const auto v = static_cast<std::int16_t>(static_cast<unsigned char>(sound[2 * i]) | (static_cast<unsigned char>(sound[2 * i + 1]) << 8));
        if (std::abs(v) > 4000) {
            m.beep = static_cast<double>(i) / kSoundRate;
            break;
        }
    }
    return m;
}

double file_length(const std::string& path)
{
    const std::string probe = u8str(u8path(find_ffmpeg()).parent_path() / u8path(executable_name("ffprobe")));
    const RunOutput r = run_process({probe, "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}, 60);
    return std::atof(r.out.c_str());
}

nlohmann::ordered_json json_offset(const Meeting& m)
{
    const std::optional<double> ms = m.offset_ms();
    return ms ? nlohmann::ordered_json(std::round(*ms * 10.0) / 10.0) : nlohmann::ordered_json();
}

}  // namespace

int bench_soak(int argc, char** argv)
{
    double minutes = 60.0;
    // The recording a soak makes unless told otherwise; any record option after these counts.
    std::vector<std::string> args = {"orvane-bench", "record", "--source", "screen", "--rect", "0,0,1920,1080",
                                     "--fps", "30", "--mic", "beep"};
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--minutes") {
            if (i + 1 >= argc)
                usage_error("--minutes: needs a value");
            minutes = parse_real(opt, argv[++i]);
            if (!(minutes >= 0.5 && minutes <= 24 * 60))
                usage_error("--minutes: from 0.5 to 1440");
            continue;
        }
        if (opt == "--seconds" || opt == "--flash" || opt == "--ink" || opt == "--source" || opt == "--mic")
            usage_error(opt + ": the soak sets it itself");
        args.push_back(opt);
    }
    const double seconds = minutes * 60.0;
    args.insert(args.end(), {"--seconds", fixed_decimals(seconds, 3)});
    // A flash with its beep near the start and near the end; neither falls in a pause.
    const double last_flash = seconds - 4.0;
    args.insert(args.end(), {"--flash", "2," + fixed_decimals(last_flash, 3)});
    // A marker each minute; a five-second pause in every ten minutes.
    for (double at = 30.0; at < seconds - 5.0; at += 60.0)
        args.insert(args.end(), {"--marker", fixed_decimals(at, 3) + ":soak"});
    for (double at = 45.0; at + 5.0 < last_flash - 1.0; at += 600.0)
        args.insert(args.end(), {"--pause", fixed_decimals(at, 3) + "-" + fixed_decimals(at + 5.0, 3)});
    std::vector<char*> argv_record;
    for (std::string& a : args)
        argv_record.push_back(a.data());
    Options o = parse_record(static_cast<int>(argv_record.size()), argv_record.data());
    o.settings.ink_fade = 10;
    o.ink = presenter_strokes(o.rect, seconds);
    for (const InkStep& s : ink_steps(o.ink))
        o.events.push_back({s.at, s.end ? Event::InkEnd : Event::InkPoint, "", s.stroke, s.point});
    std::stable_sort(o.events.begin(), o.events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

    Watch watch;
    watch.each = [](Session& session, int n) {
        const Holding h = holding_now();
        nlohmann::ordered_json line;
        line["minute"] = n;
        line["rss_kb"] = h.rss_kb;
        line["fds"] = h.fds;
        line["threads"] = h.threads;
        line["recorded_s"] = std::round(session.elapsed() * 1000.0) / 1000.0;
        if (const VideoWriter* v = session.video()) {
            line["frames_sent"] = v->frames_sent();
            line["frames_dup"] = v->frames_dup();
        }
        std::cout << line.dump() << std::endl;
    };
    const std::optional<nlohmann::ordered_json> recorded = run_record(o, &watch);
    if (!recorded)
        return 2;
    nlohmann::ordered_json out;
    out["ok"] = (*recorded)["ok"];
    out["path"] = (*recorded)["path"];
    out["message"] = (*recorded)["message"];
    const std::string path = (*recorded)["path"];
    if (out["ok"].get<bool>()) {
        const double length = file_length(path);
        const double wall = (*recorded).value("wall_recorded_s", 0.0);
        out["length_s"] = std::round(length * 1000.0) / 1000.0;
        out["wall_less_pauses_s"] = std::round(wall * 1000.0) / 1000.0;
        out["length_off_s"] = std::round((length - wall) * 1000.0) / 1000.0;
        // The start's flash is at 2 s in the file; the end's is in its last seconds.
        const Meeting start = meeting(path, 0.0, 5.0, o.settings.fps);
        const Meeting end = meeting(path, length - 8.0, 8.0, o.settings.fps);
        out["av_offset_start_ms"] = json_offset(start);
        out["av_offset_end_ms"] = json_offset(end);
    }
    for (const char* key : {"frames_sent", "frames_dup", "frames_dup_after_1s", "ticks_lost", "max_rss_kb", "child_max_rss_kb", "cpu_s", "child_cpu_s"})
        out[key] = (*recorded)[key];
    std::cout << out.dump() << std::endl;
    return out["ok"].get<bool>() ? 0 : 1;
}

}  // namespace bench
