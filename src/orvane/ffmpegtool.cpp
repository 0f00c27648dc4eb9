/*
 * Finds the ffmpeg executable, works out which encoders run on this machine, and builds and runs
 * the commands that join, mux and mix recordings. resolve_encoder picks an encoder from the codec
 * table, testing hardware ones with a short trial encode, and encoder_args turns an encoder's name
 * into options. mux_args and mix_audio_args build argument lists without starting anything; run
 * puts the executable and the common options in front and turns the exit into a Status. The found
 * path and the detected hardware encoders sit in one process-wide cache behind a mutex, which is
 * not held while a program runs.
 */
#include "orvane/ffmpegtool.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sstream>
#include <algorithm>
#include <string_view>

#include "orvane/fsutil.h"
#include "orvane/proc.h"
#include "orvane/procio.h"

namespace orvane {

namespace {


// Never destroyed: the encoder probe may still run on its background thread while the process exits.
struct Caches {
    // Guards both fields below; hold it for the lookup or the store, not across a child process.
    std::mutex mutex;
    // Empty until a search succeeds, so a failed search is repeated on the next call.
    std::string ffmpeg_path;
    std::map<std::string, std::string> hw;  // codec -> encoder, "" when none works
};
Caches& caches()
{
    // The initialisation of a local static is thread-safe, so the first call may come from the
    // probe's thread or another.
    static Caches* c = new Caches;
    return *c;
}

bool is_file(const std::string& path)
{
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(u8path(path), ec);
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

const std::vector<CodecInfo>& codecs()
{
    // Never destroyed, like the caches: the background probe may read it during exit.
    static const auto* table = new std::vector<CodecInfo>{
        {"h264", "libx264", {}, {"h264_nvenc", "h264_qsv", "h264_amf"}, "H.264"},
        {"hevc", "libx265", {}, {"hevc_nvenc", "hevc_qsv", "hevc_amf"}, "HEVC (H.265)"},
        {"av1", "libsvtav1", {"libaom-av1"}, {"av1_nvenc", "av1_qsv", "av1_amf"}, "AV1"},
    };
    return *table;
}

// Null for an unknown key; resolve_encoder and detect_hw_encoder both turn to "h264" then. The
// pointer goes into the static table, so it stays valid for the life of the process.
const CodecInfo* codec_info(const std::string& key)
{
    for (const auto& c : codecs())
        if (key == c.key)
            return &c;
    return nullptr;
}

const std::vector<std::string>& ENCODER_CHOICES()
{
    static const std::vector<std::string> choices = {"auto", "cpu", "nvenc", "qsv", "amf"};
    return choices;
}

// An exact, case-sensitive match: "nvenc" is a choice, "NVENC" and "h264_nvenc" are not.
bool is_encoder_choice(std::string_view choice)
{
    const auto& all = ENCODER_CHOICES();
    return std::find(all.begin(), all.end(), choice) != all.end();
}

std::string family_name(const std::string& choice)
{
    if (choice == "nvenc")
        return "NVIDIA";
    if (choice == "qsv")
        return "Intel";
    if (choice == "amf")
        return "AMD";
    return {};
}

// On the CRF scale a lower number means better quality and a larger file. An unknown quality name
// gets the middle value, 23.
int quality_crf(const std::string& quality)
{
    if (quality == "high")
        return 18;
    if (quality == "small")
        return 28;
    return 23;
}

// Filter arguments need a dot as decimal separator whatever the locale, which to_chars guarantees:
// 12.5 with 3 decimals gives "12.500".
std::string fixed_decimals(double value, int decimals)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

// The lock is taken twice, for the lookup and for the store, and is free during the file checks
// between them. Two threads may therefore search at once, which costs time but leaves a usable
// path in the cache.
std::string find_ffmpeg()
{
    {
        std::lock_guard lock(caches().mutex);
        if (!caches().ffmpeg_path.empty())
            return caches().ffmpeg_path;
    }
    // Order decides: the copy beside our own executable wins over the bundled path, and that over
    // whatever PATH offers.
    std::vector<std::string> candidates;
    std::string exe = self_exe_path();
    if (!exe.empty())
        candidates.push_back(u8str(u8path(exe).parent_path() / executable_name("ffmpeg")));
    // The packaged files live beside the executable, so the second place is the first.
    if (std::string bundled = ORVANE_BUNDLED_FFMPEG; !bundled.empty())
        candidates.push_back(bundled);
    candidates.push_back(find_in_path(executable_name("ffmpeg")));
    for (const auto& c : candidates) {
        if (is_file(c)) {
            std::lock_guard lock(caches().mutex);
            caches().ffmpeg_path = c;
            return c;
        }
    }
    return {};
}

// Starts ffmpeg on each call, as the answer is not cached. A listed encoder was merely built in;
// whether the hardware and driver are there is for _probe to find out.
bool has_encoder(const std::string& name)
{
    std::string exe = find_ffmpeg();
    if (exe.empty())
        return false;
    RunOutput r = run_process({exe, "-hide_banner", "-encoders"}, 10);
    if (!r.ran)
        return false;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // A listing line reads like " V....D libx264 description": the flags come first and the
        // name second. Comparing the whole second field keeps "h264" from matching "h264_qsv", or
        // a word in a description.
        std::istringstream fields(line);
        std::string first, second;
        if (fields >> first >> second && second == name)
            return true;
    }
    return false;
}

// Encodes 0.2 s of generated black at 10 frames a second, two frames, and discards the output
// through the null muxer, so no file is needed or left. Asking has_encoder first spares the trial
// for encoders this build lacks. A trial that exceeds the 20 s limit must not count as working,
// hence the check of both the run and the exit code.
bool _probe(const std::string& name)
{
    std::string exe = find_ffmpeg();
    if (exe.empty() || !has_encoder(name))
        return false;
    RunOutput r = run_process({exe, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "color=c=black:s=64x64:r=10:d=0.2", "-c:v", name, "-f", "null", "-"},
                              20);
    return r.ran.ok() && r.code == 0;
}

std::string detect_hw_encoder(const std::string& codec)
{
    {
        std::lock_guard lock(caches().mutex);
        if (auto it = caches().hw.find(codec); it != caches().hw.end())
            return it->second;
    }
    // Probing takes seconds: done outside the lock; two callers at once may both probe.
    const CodecInfo* info = codec_info(codec);
    // An unknown codec is probed as H.264, but the result is cached under the key the caller gave.
    if (!info)
        info = codec_info("h264");
    std::string found;
    for (const char* enc : info->hardware) {
        if (_probe(enc)) {
            found = enc;
            break;
        }
    }
    std::lock_guard lock(caches().mutex);
    // An empty result is stored too: a machine without a working hardware encoder pays for the
    // probes once per codec, not at each call.
    caches().hw[codec] = found;
    return found;
}

// Settles the codec first, then its software encoder, then the user's choice, because each step
// depends on the one before. The returned codec can differ from the requested one, so callers must
// go on with the returned value. The note is empty unless something was changed that the user
// should hear about.
ResolvedEncoder resolve_encoder(const std::string& codec_in, const std::string& choice, int out_w, int out_h)
{
    std::string note;
    std::string codec = codec_info(codec_in) ? codec_in : "h264";
    // One side over its limit is enough: 5120x1440 goes to HEVC although its height fits, while
    // exactly 4096x2304 stays H.264.
    if (codec == "h264" && (out_w > H264_MAX_W || out_h > H264_MAX_H)) {
        codec = "hevc";
        note = "출력이 H.264 한계(4096×2304)를 넘어 HEVC 로 기록한다";
    }
    const CodecInfo* info = codec_info(codec);
    std::string cpu = info->cpu;
    // Just AV1 has a second software encoder in the table, so the other codecs skip the cost of
    // listing encoders. If neither is listed, the first name stands and the later encode reports
    // the error.
    if (!info->other_cpu.empty() && !has_encoder(cpu)) {
        for (const char* other : info->other_cpu) {
            if (has_encoder(other)) {
                cpu = other;
                break;
            }
        }
    }
    if (choice == "cpu")
        return {codec, cpu, note};
    // A family named by the user is tried alone: "qsv" with "hevc" probes hevc_qsv, and on failure
    // goes to the CPU with a note instead of trying another vendor. An unrecognised choice skips
    // this block and is treated as "auto".
    if (choice != "auto" && is_encoder_choice(choice)) {
        for (const char* hw : info->hardware) {
            if (ends_with(hw, choice)) {
                if (_probe(hw))
                    return {codec, hw, note};
                break;
            }
        }
        // Keeps an earlier note about the switch to HEVC, so both changes are told.
        std::string text = note.empty() ? "" : note + "; ";
        text += family_name(choice) + " 인코더가 " + info->label + " 를 못 돌려 CPU 로 간다";
        return {codec, cpu, text};
    }
    std::string hw = detect_hw_encoder(codec);
    return {codec, hw.empty() ? cpu : hw, note};
}

// The hardware families are matched by suffix, so one branch serves their H.264, HEVC and AV1
// encoders. Names that match no branch get the libx264 options.
std::vector<std::string> encoder_args(const std::string& name, const std::string& quality)
{
    const int crf = quality_crf(quality);
    const std::string q = std::to_string(crf);
    // With "-b:v 0" no target bitrate competes with the constant quality set by -cq.
    if (ends_with(name, "_nvenc"))
        return {"-c:v", name, "-preset", "p4", "-rc", "vbr", "-cq", q, "-b:v", "0"};
    if (ends_with(name, "_qsv"))
        return {"-c:v", name, "-preset", "veryfast", "-global_quality", q};
    if (ends_with(name, "_amf"))
        return {"-c:v", name, "-quality", "balanced", "-rc", "cqp", "-qp_i", q, "-qp_p", q};
    // The hvc1 tag is the one Apple players expect for HEVC in MP4.
    if (name == "libx265")
        return {"-c:v", "libx265", "-preset", "veryfast", "-crf", q, "-tag:v", "hvc1"};
    // The AV1 encoders use a longer CRF scale, up to 63 instead of 51, so the value is shifted by
    // 5: "high" becomes 23 and "small" 33.
    if (name == "libsvtav1")
        return {"-c:v", "libsvtav1", "-preset", "10", "-crf", std::to_string(crf + 5)};
    if (name == "libaom-av1")
        return {"-c:v", "libaom-av1", "-cpu-used", "8", "-crf", std::to_string(crf + 5), "-b:v", "0"};
    return {"-c:v", "libx264", "-preset", "veryfast", "-crf", q};
}

// Blocks until ffmpeg exits or the time is up. A process that did not run to its end passes on
// run_process's own status; a non-zero exit yields ffmpeg's error text, or the exit code in words
// when it printed none.
Status run(const std::vector<std::string>& args, double timeout_seconds)
{
    std::string exe = find_ffmpeg();
    if (exe.empty())
        return Status::fail(kNoFfmpeg);
    std::vector<std::string> argv = {exe, "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOutput r = run_process(argv, timeout_seconds);
    if (!r.ran)
        return r.ran;
    if (r.code == 0)
        return {};
    const std::string said = clean_text(r.err);
    return Status::fail(said.empty() ? "ffmpeg 가 " + std::to_string(r.code) + " 으로 끝났다" : said);
}

namespace {

// Joins texts by appending into reserved room. GCC 12 at -O3 misreads `"literal" + string` here
// as an overlapping copy (-Wrestrict).
std::string concat(std::initializer_list<std::string_view> parts)
{
    std::size_t n = 0;
    for (std::string_view p : parts)
        n += p.size();
    std::string out;
    out.reserve(n);
    for (std::string_view p : parts)
        out.append(p.data(), p.size());
    return out;
}

}  // namespace

// Builds the filter chain that puts one input on the recording's time line. A positive offset, a
// source that began late, gets silence in front: 0.25 gives "adelay=250:all=1". A negative one
// loses its head: -0.25 gives "atrim=start=0.250". Offsets within half a millisecond are left
// alone, as they would round to zero.
std::string _audio_chain(int idx, double off, const std::string& tag)
{
    std::string chain = concat({"[", std::to_string(idx), ":a]aresample=48000"});
    if (off > 0.0005) {
        // nearbyint rounds a tie to the even neighbour.
        long long ms = static_cast<long long>(std::nearbyint(off * 1000.0));
        chain += ",adelay=" + std::to_string(ms) + ":all=1";
    } else if (off < -0.0005) {
        // atrim keeps the original timestamps; without asetpts the remaining sound would still
        // start late by the amount cut off.
        chain += ",atrim=start=" + fixed_decimals(-off, 3) + ",asetpts=PTS-STARTPTS";
    }
    return chain + "[" + tag + "]";
}

namespace {

// Needs at least one sound; mux_args returns before this for none, and the finisher refuses a
// sound recording without sources. Two sounds with first_input 1 and no offsets give
// "[1:a]aresample=48000[r0];[2:a]aresample=48000[r1];[r0][r1]amix=inputs=2:duration=longest:normalize=0[a]".
// The end of the graph is labelled [a], which both callers map.
std::string mix_graph(const std::vector<std::string>& audios, const std::vector<double>& offsets, int first_input,
                      const std::string& fit)
{
    const std::size_t n = audios.size();
    std::string graph;
    for (std::size_t i = 0; i < n; ++i) {
        if (i)
            graph += ";";
        // A missing offset counts as zero, so the offsets may be shorter than the list of sounds.
        double off = i < offsets.size() ? offsets[i] : 0.0;
        graph += _audio_chain(static_cast<int>(i) + first_input, off, concat({"r", std::to_string(i)}));
    }
    graph += ";";
    if (n == 1) {
        graph += "[r0]anull" + fit + "[a]";
    } else {
        for (std::size_t i = 0; i < n; ++i)
            graph += "[r" + std::to_string(i) + "]";
        // normalize=0 keeps each source at its own level; by default amix scales the inputs down
        // as their number grows.
        graph += "amix=inputs=" + std::to_string(n) + ":duration=longest:normalize=0" + fit + "[a]";
    }
    return graph;
}

}  // namespace

// Input order carries meaning: the video is 0, the sounds are 1 to n, and the chapters come last.
// Adding an input in between shifts the numbers used by mix_graph and -map_chapters. The picture
// is copied, not encoded again.
std::vector<std::string> mux_args(const std::string& video, const std::vector<std::string>& audios,
                                  const std::string& out, const std::vector<double>& audio_offsets,
                                  const std::string& bitrate, std::optional<double> duration,
                                  const std::string& chapters)
{
    std::vector<std::string> args = {"-i", video};
    for (const auto& a : audios) {
        args.push_back("-i");
        args.push_back(a);
    }
    // Markers become chapters: an ffmetadata input after the sound.
    std::vector<std::string> chapter_args;
    if (!chapters.empty()) {
        args.insert(args.end(), {"-f", "ffmetadata", "-i", chapters});
        // Inputs count from 0, so with two sounds the chapter file is input 3.
        chapter_args = {"-map_chapters", std::to_string(audios.size() + 1)};
    }
    // The work video is fragmented so that it survives a crash; the result is a plain MP4 whose
    // index comes first.
    const std::vector<std::string> tail = {"-movflags", "+faststart", out};
    if (audios.empty()) {
        args.insert(args.end(), chapter_args.begin(), chapter_args.end());
        args.insert(args.end(), {"-c:v", "copy", "-an"});
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    }
    std::string fit;
    // Pads and then trims, so the sound ends with the picture whether it was shorter or longer.
    // For 12.5 this is ",apad=whole_dur=12.500,atrim=end=12.500".
    if (duration && *duration != 0.0) {
        std::string d = fixed_decimals(*duration, 3);
        fit = ",apad=whole_dur=" + d + ",atrim=end=" + d;
    }
    args.insert(args.end(), {"-filter_complex", mix_graph(audios, audio_offsets, 1, fit), "-map", "0:v:0", "-map", "[a]"});
    args.insert(args.end(), chapter_args.begin(), chapter_args.end());
    args.insert(args.end(), {"-c:v", "copy", "-c:a", "aac", "-b:a", bitrate});
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// There is no video here, so the sounds start at input 0. An unknown format is written as AAC, and
// the bitrate matters for MP3 and AAC alone.
std::vector<std::string> mix_audio_args(const std::vector<std::string>& audios, const std::string& out,
                                        const std::string& fmt, const std::vector<double>& offsets,
                                        const std::string& bitrate, std::optional<double> at_least)
{
    std::vector<std::string> args;
    for (const auto& a : audios) {
        args.push_back("-i");
        args.push_back(a);
    }
    // Padded only: the sound itself is never cut.
    const std::string fit = at_least && *at_least > 0.0 ? ",apad=whole_dur=" + fixed_decimals(*at_least, 3) : "";
    args.insert(args.end(), {"-filter_complex", mix_graph(audios, offsets, 0, fit), "-map", "[a]"});
    if (fmt == "wav")
        args.insert(args.end(), {"-c:a", "pcm_s16le", out});
    else if (fmt == "mp3")
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", bitrate, out});
    else if (fmt == "flac")
        args.insert(args.end(), {"-c:a", "flac", out});
    else
        args.insert(args.end(), {"-c:a", "aac", "-b:a", bitrate, out});
    return args;
}

// Copies the streams without encoding, so the parts must share codec and parameters. A part named
// it's.mp4 is listed as 'it'\''s.mp4'.
Status join_videos(const std::vector<std::string>& parts, const std::string& list, const std::string& out)
{
    // The list's quoting: a quote inside a quoted name is closed, escaped and opened again.
    std::string text;
    for (const std::string& part : parts) {
        text += "file '";
        for (char c : part)
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += "'\n";
    }
    if (Status written = write_file(list, text); !written)
        return written;
    // "-safe 0" lets the list hold absolute paths, which the concat demuxer otherwise rejects. The
    // output stays fragmented because the finisher may scan the joined file by fragments when a
    // recording was cut short.
    Status joined = run({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", "-movflags",
                         "+frag_keyframe+empty_moov+default_base_moof", out});
    remove_quietly(list);
    return joined;
}

Status mux(const std::string& video, const std::vector<std::string>& audios, const std::string& out,
           const std::vector<double>& audio_offsets, const std::string& bitrate, std::optional<double> duration,
           const std::string& chapters)
{
    return run(mux_args(video, audios, out, audio_offsets, bitrate, duration, chapters));
}

Status mix_audio(const std::vector<std::string>& audios, const std::string& out, const std::string& fmt,
                 const std::vector<double>& offsets, const std::string& bitrate, std::optional<double> at_least)
{
    return run(mix_audio_args(audios, out, fmt, offsets, bitrate, at_least));
}

}  // namespace orvane
