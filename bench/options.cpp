/*
 * Reads the command line of a bench recording into Options and turns those into a plan to record
 * by. One table of options drives both the parser, which applies defaults first and then the
 * arguments in order, and the help text. For the plan, the options are first written into the
 * program's own settings and a description of the machine, make_plan works from these, and the
 * bench then overrides the parts it decides itself. Bad input leaves as a BadCommand exception, so
 * code after a failed check does not run.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/pipesource.h"
#include "orvane/videowriter.h"
#include "orvane/win32util.h"
#include "orvane/yuv.h"

#include "inkscript.h"

using namespace orvane;

namespace bench {

// Does not return. The parsers rely on that: after a call they go on using the value as checked,
// with no else or return.
void usage_error(const std::string& text)
{
    throw BadCommand{text};
}

double parse_real(const std::string& opt, const std::string& v)
{
    double d = 0;
    // The end pointer must reach the end of the text, so "3s" is refused and not read as 3.
    // from_chars accepts "inf" and "nan" as numbers, hence the isfinite test.
    auto r = std::from_chars(v.data(), v.data() + v.size(), d);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size() || !std::isfinite(d))
        usage_error(opt + ": not a number: " + v);
    return d;
}

int parse_int(const std::string& opt, const std::string& v)
{
    int n = 0;
    // An empty text and a number too large for an int both set the error code, so neither comes
    // back as 0.
    auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (r.ec != std::errc() || r.ptr != v.data() + v.size())
        usage_error(opt + ": not a whole number: " + v);
    return n;
}

Rect parse_size(const std::string& opt, const std::string& v)
{
    // The first x splits the text: "1280x720" gives 1280 and 720. In "1x2x3" the height would be
    // "2x3", which parse_int refuses.
    std::size_t x = v.find('x');
    if (x == std::string::npos)
        usage_error(opt + ": expected WxH, got " + v);
    Rect r{0, 0, parse_int(opt, v.substr(0, x)), parse_int(opt, v.substr(x + 1))};
    if (r.width <= 0 || r.height <= 0)
        usage_error(opt + ": width and height must be positive");
    return r;
}

namespace {

std::string one_of(const std::string& opt, const std::string& v, const std::set<std::string>& allowed)
{
    if (!allowed.count(v)) {
        // The set is sorted, so the message lists the values alphabetically and not as the caller
        // wrote them: video and audio read "audio|video".
        std::string list;
        for (const auto& a : allowed)
            list += (list.empty() ? "" : "|") + a;
        usage_error(opt + ": expected " + list + ", got " + v);
    }
    return v;
}

Rect parse_rect(const std::string& v)
{
    int vals[4];
    std::size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = v.find(',', pos);
        // The first three numbers need a comma after them and the fourth must have none.
        // "0,0,1280" fails at i = 2, where the comma is missing, and "0,0,1280,720,5" at i = 3,
        // where there is one too many.
        if ((i < 3) != (end != std::string::npos))
            usage_error("--rect: expected L,T,W,H, got " + v);
        vals[i] = parse_int("--rect", v.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end + 1;
    }
    // Left and top may be negative, since a desktop can reach left of or above its origin; the
    // size may not.
    if (vals[2] <= 0 || vals[3] <= 0)
        usage_error("--rect: width and height must be positive");
    return Rect{vals[0], vals[1], vals[2], vals[3]};
}

std::vector<Stroke> read_ink_script(const std::string& path)
{
    // Binary mode hands the parser the file's bytes as they are, without line-end translation.
    std::ifstream in(u8path(path), std::ios::binary);
    if (!in)
        usage_error("--ink: cannot read " + path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    orvane::StatusOr<std::vector<Stroke>> strokes = parse_ink_script(text);
    if (!strokes)
        usage_error("--ink: " + path + ": " + strokes.error());
    return std::move(strokes.value());
}

// A device by its name, or by "NAME@HOST API" where several host APIs offer one name.
std::optional<Device> pick_device(const std::vector<Device>& devices, const std::string& v)
{
    // The whole text is tried as a name first, so a device with an @ in its own name can still be
    // found. Otherwise the last @ separates name and host API: "PulseAudio@Windows WASAPI" must
    // match both parts exactly.
    if (std::optional<Device> d = find_by_name(devices, v))
        return d;
    const std::size_t at = v.rfind('@');
    if (at == std::string::npos)
        return std::nullopt;
    for (const Device& d : devices)
        if (d.name == v.substr(0, at) && d.hostapi == v.substr(at + 1))
            return d;
    return std::nullopt;
}

std::set<std::string> known_encoders()
{
    // A choice, or an encoder the program knows how to drive: any other name would be run as
    // libx264 and reported as itself.
    std::set<std::string> known(ENCODER_CHOICES().begin(), ENCODER_CHOICES().end());
    for (const char* cpu : {"libx264", "libx265", "libsvtav1", "libaom-av1"})
        known.insert(cpu);
    // Joins codec and hardware family, so h264 and nvenc give h264_nvenc. The choices auto and cpu
    // are no hardware families and are left out.
    for (const char* codec : {"h264", "hevc", "av1"})
        for (const std::string& family : ENCODER_CHOICES())
            if (family != "auto" && family != "cpu")
                known.insert(std::string(codec) + "_" + family);
    return known;
}

}  // namespace

// The table is built once, on the first call. An entry holds the option's name, the form of its
// value (null for a switch), the default as text, whether that default is applied before parsing,
// the meaning, and the function that stores the value. Where the default is not applied, its text
// is for the help alone. The order of entries is the order of the help and of the defaults.
const std::vector<OptionSpec>& record_options()
{
    using O = Options;
    using S = const std::string&;
    static const std::vector<OptionSpec> table = {
        {"--mode", "video|audio", "video", true, "screen or voice recording",
         [](O& o, S opt, S v) { o.choice.mode = one_of(opt, v, {"video", "audio"}); }},
        {"--source", "fake|screen|pattern|mouse[:WxH]|window:PREFIX", "fake", true,
         "frame source: synthetic, the screen at `--rect`, ffmpeg's test pattern, an area that follows the pointer (of "
         "`--rect`'s size unless given), or the first listed window whose title starts with PREFIX, followed as it moves",
         [](O& o, S opt, S v) {
             // The forms with a colon are cut down to their bare kind before the check:
             // "mouse:640x360" sets mouse_size to 640x360 and source to "mouse". The rest of the
             // code compares source with the bare words.
             o.source = v;
             if (v.rfind("mouse:", 0) == 0) {
                 o.mouse_size = parse_size(opt, v.substr(6));
                 o.source = "mouse";
             } else if (v.rfind("window:", 0) == 0) {
                 o.window_prefix = v.substr(7);
                 o.source = "window";
             }
             one_of(opt, o.source, {"fake", "screen", "mouse", "pattern", "window"});
         }},
        {"--cursor", nullptr, "off", false, "paint the pointer", [](O& o, S, S) { o.settings.show_cursor = true; }},
        {"--click-ring", nullptr, "off", false, "paint a ring around the pointer while the left button is down",
         [](O& o, S, S) { o.settings.click_effect = true; }},
        {"--webcam", "fake|pattern|DEVICE", "off", false, "a webcam picture in a corner",
         [](O& o, S, S v) {
             // An empty name stands for no webcam in Options, so an empty value would be silently
             // taken as off.
             if (v.empty())
                 usage_error("--webcam: expected fake, pattern or a camera");
             o.webcam = v;
         }},
        {"--webcam-corner", "rb|rt|lb|lt", "rb", true, "the webcam's corner",
         [](O& o, S opt, S v) { o.settings.webcam_corner = one_of(opt, v, {"rb", "rt", "lb", "lt"}); }},
        {"--webcam-width", "PCT", "20", true, "the webcam's width in percent of the picture's",
         [](O& o, S opt, S v) {
             o.settings.webcam_width = parse_int(opt, v);
             if (o.settings.webcam_width < 1 || o.settings.webcam_width > 100)
                 usage_error("--webcam-width: a percentage from 1 to 100");
         }},
        {"--rect", "L,T,W,H", "0,0,1280,720", true, "capture rectangle", [](O& o, S, S v) { o.rect = parse_rect(v); }},
        {"--fps", "N", "30", true, "frames per second, 1 to 240",
         [](O& o, S opt, S v) {
             const int fps = parse_int(opt, v);
             // The upper limit is the last entry of FPS_ALL, which works as a maximum as long as
             // that list ascends.
             if (fps < 1 || fps > FPS_ALL[std::size(FPS_ALL) - 1])
                 usage_error("--fps: from 1 to " + std::to_string(FPS_ALL[std::size(FPS_ALL) - 1]));
             o.settings.fps = fps;
         }},
        {"--seconds", "S", "3", true,
         "length, pauses included, counted from second 0 (the recording begins once source and encoder are warm); more "
         "than 0, at most a day",
         [](O& o, S opt, S v) {
             o.seconds = parse_real(opt, v);
             if (o.seconds <= 0 || o.seconds > 24 * 3600)
                 usage_error("--seconds: more than 0, at most a day");
         }},
        {"--quality", "high|normal|small", "normal", true, "encoder quality",
         [](O& o, S opt, S v) { o.settings.quality = one_of(opt, v, {"high", "normal", "small"}); }},
        {"--out-size", "KEY", "orig", true, "orig, 1080p, 1440p, 2160p, 4320p, 75, 50",
         [](O& o, S opt, S v) {
             // The accepted keys come from the program's own list of sizes, while the help text
             // above spells them out by hand; a new size needs adding there too.
             std::set<std::string> keys;
             for (const auto& c : SIZE_CHOICES())
                 keys.insert(c.key);
             o.settings.out_size = one_of(opt, v, keys);
         }},
        {"--codec", "h264|hevc|av1", "h264", true, "video codec",
         [](O& o, S opt, S v) { o.settings.codec = one_of(opt, v, {"h264", "hevc", "av1"}); }},
        {"--encoder", "NAME", "cpu", true,
         "libx264, libx265, libsvtav1, libaom-av1, {h264,hevc,av1}_{nvenc,qsv,amf}, or a choice of the settings: "
         "auto/cpu/nvenc/qsv/amf",
         [](O& o, S opt, S v) { o.encoder = one_of(opt, v, known_encoders()); }},
        {"--pipe-format", "bgra|yuv420p", "yuv420p where the build has libyuv", false,
         "how frames cross ffmpeg's pipe: converted to yuv420p by the program (libyuv), or BGRA that ffmpeg converts; "
         "reported as `pipe_format`",
         [](O& o, S opt, S v) {
             // The default is not applied for this option, so pipe_format keeps its initial value
             // unless a format is asked for, and the libyuv check concerns an explicit request.
             o.pipe_format = one_of(opt, v, {"bgra", "yuv420p"});
             if (v == "yuv420p" && !have_yuv420p())
                 usage_error("--pipe-format: this build cannot convert to yuv420p (no libyuv)");
         }},
        {"--no-damage", nullptr, "off", false,
         "copy and convert every frame whole, as without the screen's change reports (X11's DAMAGE), to compare; "
         "reported as `damage`",
         [](O& o, S, S) { o.damage = false; }},
        {"--out", "DIR", ".", true, "output folder", [](O& o, S, S v) { o.settings.output_dir = v; }},
        {"--note", "TEXT", "", false, "note in the file name", [](O& o, S, S v) { o.settings.note = v; }},
        {"--mic", "fake|beep|default|NAME", "off", false,
         "record a microphone (`NAME@HOST API` where host APIs share a name, e.g. `PulseAudio@Windows WASAPI`); `beep` "
         "is silent but for a 1 kHz tone while a flash shows, its samples stamped with the time they stand for",
         [](O& o, S, S v) {
             o.mic = true;
             // With mic set and no device, the system's default input is meant. The reset lets a
             // later "--mic default" replace a device named earlier on the line.
             o.mic_device.reset();
             if (v == "fake" || v == "beep") {
                 // Both synthetic microphones carry kFakeDevice; the name, "fake" or "beep", is
                 // what tells them apart.
                 o.mic_device = Device{kFakeDevice, v, 2, "", false};
             } else if (v != "default") {
                 o.mic_device = pick_device(list_input_devices(), v);
                 if (!o.mic_device)
                     usage_error("--mic: no such microphone: " + v);
             }
         }},
        {"--system", "fake|NAME", "off", false, "record system sound (also `NAME@HOST API`)",
         [](O& o, S, S v) {
             o.system = true;
             if (v == "fake") {
                 o.system_device = Device{kFakeDevice, "fake", 2, "", true};
             } else {
                 // Unlike --mic there is no "default" here: a value other than "fake" has to match
                 // a listed loopback device.
                 o.system_device = pick_device(list_loopback_devices(), v);
                 if (!o.system_device)
                     usage_error("--system: no such system-sound device: " + v);
             }
         }},
        {"--sound-apply", "both|mic|system|none", "both", true, "sound that goes into a video",
         [](O& o, S opt, S v) { o.settings.sound_apply = one_of(opt, v, {"both", "mic", "system", "none"}); }},
        {"--audio-format", "mp3|m4a|wav|flac", "mp3", true, "voice recording format",
         [](O& o, S opt, S v) { o.settings.audio_format = one_of(opt, v, {"mp3", "m4a", "wav", "flac"}); }},
        {"--audio-bitrate", "RATE", "160k", true, "AAC/MP3 bit rate",
         [](O& o, S, S v) {
             if (v.empty() || v.find_first_not_of("0123456789kKmM") != std::string::npos)
                 usage_error("--audio-bitrate: expected a bit rate such as 160k, got " + v);
             o.settings.audio_bitrate = v;
         }},
        {"--sound-backup", "wav|mp3|m4a|flac", "off", false, "keep each sound source as its own file",
         [](O& o, S opt, S v) {
             // Naming a format is also what turns the backup on; parse_record switches it off
             // beforehand.
             o.settings.sound_backup = true;
             o.settings.sound_backup_fmt = one_of(opt, v, {"wav", "mp3", "m4a", "flac"});
         }},
        {"--keep-raw", nullptr, "off", false, "keep the raw WAV of each source", [](O& o, S, S) { o.settings.keep_raw_audio = true; }},
        {"--marker-fmt", "both|txt|csv", "both", true, "marker side files to keep",
         [](O& o, S opt, S v) { o.settings.marker_fmt = one_of(opt, v, {"both", "txt", "csv"}); }},
        {"--marker", "T[:NOTE]", "", false, "a marker T seconds after second 0 (repeatable)",
         [](O& o, S opt, S v) {
             // The first colon ends the time, so later ones belong to the note: "12.5:part 2: end"
             // is a marker at 12.5 with the note "part 2: end". Without a colon the whole value is
             // the time.
             const std::size_t colon = v.find(':');
             const double at = parse_real(opt, v.substr(0, colon));
             o.events.push_back({at, Event::Marker, colon == std::string::npos ? "" : v.substr(colon + 1)});
         }},
        {"--pause", "A-B", "", false, "pause from A to B seconds after second 0 (repeatable)",
         [](O& o, S opt, S v) {
             // The first dash splits the range, so "2-5" pauses at 2 and resumes at 5. A leading
             // minus leaves nothing before the dash, and parse_real refuses the empty text.
             const std::size_t dash = v.find('-');
             if (dash == std::string::npos)
                 usage_error("--pause: expected A-B, got " + v);
             const double a = parse_real(opt, v.substr(0, dash)), b = parse_real(opt, v.substr(dash + 1));
             if (a < 0 || b <= a)
                 usage_error("--pause: expected 0 <= A < B, got " + v);
             o.events.push_back({a, Event::Pause, ""});
             o.events.push_back({b, Event::Resume, ""});
         }},
        {"--ink", "FILE", "", false, "replay a stroke script into the recording's drawing (below)",
         [](O& o, S, S v) {
             o.ink = read_ink_script(v);
             // The events refer to strokes and points by their index in o.ink, so the script must
             // not be reordered or shortened once they are made.
             for (const bench::InkStep& s : bench::ink_steps(o.ink))
                 o.events.push_back({s.at, s.end ? Event::InkEnd : Event::InkPoint, "", s.stroke, s.point});
         }},
        {"--flash", "A[,B…]", "", false,
         "at these seconds after second 0 a white window covers `--rect` for half a second (with `--source screen`)",
         [](O& o, S opt, S v) {
             // The loop runs while from is at most the size, not below it, so that an empty value
             // or a trailing comma gives an empty piece that parse_real refuses. For "1,2.5" the
             // pieces start at 0 and 2; from then becomes 6, past the size of 5, and the loop
             // ends.
             for (std::size_t from = 0; from <= v.size();) {
                 const std::size_t comma = std::min(v.find(',', from), v.size());
                 const double at = parse_real(opt, v.substr(from, comma - from));
                 if (at < 0)
                     usage_error("--flash: times from 0 on, got " + v);
                 o.events.push_back({at, Event::FlashOn, ""});
                 o.events.push_back({at + kFlashLength, Event::FlashOff, ""});
                 from = comma + 1;
             }
             o.flash = true;
         }},
    };
    return table;
}

Options parse_record(int argc, char** argv)
{
    Options o;
    // The program's settings where the bench has no option, and nothing recorded but what is asked.
    Settings& s = o.settings;
    s.show_cursor = s.click_effect = false;
    s.mic_enabled = s.system_enabled = s.audio_mic_enabled = s.audio_system_enabled = false;
    s.webcam_enabled = false;
    s.keep_raw_audio = s.sound_backup = false;
    s.note.clear();
    s.scale = 100;
    const std::vector<OptionSpec>& table = record_options();
    // Defaults pass through the same functions as typed values, so they are parsed and checked
    // alike. They must come before the arguments, which overwrite them. An option that appends
    // events must not have its default applied: that event would stay beside the user's own.
    for (const OptionSpec& spec : table)
        if (spec.applied)
            spec.apply(o, spec.name, spec.fallback);
    // The arguments start at 2, after the program's name and the command.
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        const auto spec = std::find_if(table.begin(), table.end(), [&](const OptionSpec& t) { return opt == t.name; });
        if (spec == table.end())
            usage_error("unknown option: " + opt);
        // A switch gets an empty value and leaves the next argument to be read as an option.
        if (!spec->value) {
            spec->apply(o, opt, "");
            continue;
        }
        if (i + 1 >= argc)
            usage_error(opt + ": needs a value");
        // The next argument is the value even if it starts with a dash, which lets --rect take
        // "-1280,0,1280,720".
        spec->apply(o, opt, argv[++i]);
    }
    // Checked after the loop because --source may follow --flash on the line.
    if (o.flash && o.source != "screen")
        usage_error("--flash: only a recording of the screen shows it (--source screen)");
    // Events at the same time must keep the order they were added in: a stroke's end has the time
    // of its last point and has to stay behind it.
    std::stable_sort(o.events.begin(), o.events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
    return o;
}

std::string record_help()
{
    std::string out = "| option | meaning | default |\n|---|---|---|\n";
    for (const OptionSpec& spec : record_options()) {
        std::string name = std::string("`") + spec.name + (spec.value ? std::string(" ") + spec.value : "") + "`";
        std::string cell;
        // A bare bar would end the table cell, so each one in the name and value form gets a
        // backslash. The meaning and default are copied as they stand and must not contain a bar.
        for (char c : name)
            c == '|' ? cell += "\\|" : cell += c;
        out += "| " + cell + " | " + spec.meaning + " | " + spec.fallback + " |\n";
    }
    return out;
}

namespace {

// What the program would find on this machine for these options, with the choices on the pages
// put where the page would keep them: the region, or the mouse area's size, or the window.
Machine bench_machine(Options& o)
{
    Settings& s = o.settings;
    PlanChoice& c = o.choice;
    Machine machine;
    // The synthetic sources need no screen, so for them neither the monitors nor ffmpeg's
    // abilities are looked up.
    if (o.source == "screen" || o.source == "mouse" || o.source == "window") {
        machine.monitors = list_monitors();
        // Above 60 frames a second the program takes Desktop Duplication where ffmpeg has it.
        machine.has_ddagrab = s.fps > 60 && has_ddagrab();
    }
    // The region is the starting point for every source, the synthetic ones included; mouse and
    // window change the target below.
    c.target = "region";
    s.region = {o.rect.left, o.rect.top, o.rect.width, o.rect.height};
    if (o.source == "mouse") {
        c.target = "mouse";
        // The size goes into the settings as text. Plain "mouse" with the default rectangle gives
        // "1280x720", while "mouse:640x360" gives "640x360".
        const Rect size = o.mouse_size.value_or(o.rect);
        s.mouse_size = std::to_string(size.width) + "x" + std::to_string(size.height);
    } else if (o.source == "window") {
        c.target = "window";
        // The first listed window that matches is kept: once c.window is set, the test fails for
        // the rest. A match must start at position 0 of the title.
        for (WindowInfo& w : list_windows())
            if (!c.window && w.title.rfind(o.window_prefix, 0) == 0)
                c.window = std::move(w);
        if (!c.window)
            usage_error("--source window: no window whose title starts with \"" + o.window_prefix + "\"");
    }
    // The devices given are what this machine offers the plan.
    s.mic_enabled = s.audio_mic_enabled = o.mic;
    s.system_enabled = s.audio_system_enabled = o.system;
    if (o.mic_device) {
        // The list holds the chosen device alone, so a name that several host APIs share cannot
        // lead to another one when it is looked up by name.
        machine.mics = {*o.mic_device};
        s.mic_device = s.audio_mic_device = o.mic_device->name;
    }
    if (o.system_device) {
        machine.loops = {*o.system_device};
        s.system_device = s.audio_system_device = o.system_device->name;
    }
    return machine;
}

[[noreturn]] void refuse_plan(const Options& o, const Planned& made)
{
    // Words the planner's error in terms of the option to change. The cases need no break, since
    // usage_error throws.
    switch (made.error) {
    case PlanError::no_screen:
        usage_error("--source " + o.source + ": no screen to record from");
    case PlanError::window_gone:
        usage_error("--source window: the window is minimised or closed");
    case PlanError::low_space:
        usage_error("--out: " + std::to_string(static_cast<int>(made.free_mb)) + " MB free, a recording needs " +
                    std::to_string(static_cast<int>(kMinFreeMb)));
    case PlanError::no_sound_source:
        usage_error("--mode audio: needs --mic or --system");
    case PlanError::no_microphone:
        usage_error("--mic default: this machine has no microphone");
    // Also catches errors without a case of their own, so the function cannot run off its end.
    default:
        usage_error("no recording can be made of these options");
    }
}

// The synthetic sources the options ask for, in place of the screen and the camera.
void use_bench_sources(const Options& o, Plan& p)
{
    // For screen, mouse and window the plan's own video source is left as make_plan set it.
    if (o.source == "fake") {
        p.video_source_factory = [](Rect r) { return std::make_unique<FakeSource>(r); };
    } else if (o.source == "pattern") {
        // The rate is copied into the factory, which may run after the plan has been moved to the
        // caller; a reference to p.fps would then dangle.
        const int fps = p.fps;
        p.video_source_factory = [fps](Rect r) { return std::make_unique<PatternSource>(r, fps); };
    }
    // A name other than "fake" and "pattern" is taken as a real camera, and an empty one leaves
    // the webcam out.
    if (o.webcam == "fake")
        p.pip_source_factory = [](Rect r) { return std::make_unique<FakeSource>(r); };
    else if (o.webcam == "pattern")
        p.pip_source_factory = [](Rect r) { return std::make_unique<PatternSource>(r); };
    else if (!o.webcam.empty())
        p.webcam_device = o.webcam;
}

}  // namespace

Made make_bench_plan(Options& o)
{
    Settings& s = o.settings;
    const Machine machine = bench_machine(o);
    // Any encoder by name is run as itself; a choice is resolved as the program resolves it.
    const bool choice = is_encoder_choice(o.encoder);
    // An encoder given by name is not one of the settings' choices, so the plan is made with "cpu"
    // in its place and the name is put in afterwards. With --encoder hevc_qsv, make_plan sees
    // "cpu" and the result carries "hevc_qsv".
    s.encoder = choice ? o.encoder : "cpu";
    Planned made = make_plan(s, machine, o.choice);
    // refuse_plan does not return, so the plan can be dereferenced below.
    if (!made.plan)
        refuse_plan(o, made);
    Plan& p = *made.plan;
    // A plan can be made for such a window although its rectangle has next to no area, so the size
    // is tested here, before anything is recorded.
    if (o.source == "window" && (p.rect->width < 2 || p.rect->height < 2))
        usage_error("--source window: the window lies off the desktop");
    // The bench records at the rate asked for, also above 60 where the program would not.
    p.fps = s.fps;
    p.pipe_format = o.pipe_format;
    // False after --no-damage, which makes whole frames be copied and converted for comparison.
    p.changed_rows_only = o.damage;
    p.webcam_corner = s.webcam_corner;
    p.webcam_width = s.webcam_width;
    if (!choice)
        made.encoder = {s.codec, o.encoder, ""};
    // Must follow the replacement above, so that the plan and the encoder returned beside it name
    // the same one.
    p.encoder = made.encoder.encoder;
    // The devices given, as given ("default" is the system's input).
    p.mic_enabled = o.mic;
    // With --mic default, mic_enabled is true and mic stays empty.
    p.mic = o.mic_device;
    p.system_enabled = o.system;
    p.system = o.system_device;
    // A drawing only for a script: the program's drawing without ink costs the bench nothing.
    p.ink_state = o.ink.empty() ? nullptr : std::make_shared<InkState>(o.settings.ink_fade);
    // Comes after the frame rate is set, because the test pattern's factory takes its rate from
    // the plan.
    use_bench_sources(o, p);
    return {std::move(p), made.encoder};
}

}  // namespace bench
