#pragma once
// orvane-bench's command line: the options of `record` as one table (name, value form, default,
// meaning, check), which the parser reads and `record --help` prints as the README's table.

#include <optional>
#include <string>
#include <vector>

#include "orvane/audio.h"
#include "orvane/ink.h"
#include "orvane/plan.h"
#include "orvane/screen.h"
#include "orvane/settings.h"

namespace bench {

// A bad command line: one line on stderr, exit code 2.
struct BadCommand {
    std::string text;
};
[[noreturn]] void usage_error(const std::string& text);

double parse_real(const std::string& opt, const std::string& v);
int parse_int(const std::string& opt, const std::string& v);
// "WxH" with both sides positive.
orvane::Rect parse_size(const std::string& opt, const std::string& v);

// How long a --flash window stays.
constexpr double kFlashLength = 0.5;

// Microphones and system sound that the bench makes up: "fake" (a tone) and "beep".
constexpr int kFakeDevice = -2;

struct Event {
    double at;
    enum Kind { Marker, Pause, Resume, InkPoint, InkEnd, FlashOn, FlashOff } kind;
    std::string note;
    // Ink: which stroke of the script, and which of its points.
    std::size_t stroke = 0, point = 0;
};

struct Options {
    // What the program's own settings and page say; the plan is made from them as the program
    // makes it.
    orvane::Settings settings;
    orvane::PlanChoice choice;
    // What the bench adds: its sources, the devices it was given, its script.
    std::string source = "fake";
    orvane::Rect rect{0, 0, 1280, 720};
    std::optional<orvane::Rect> mouse_size;
    std::string window_prefix;
    std::string encoder = "cpu";
    std::string pipe_format;
    bool damage = true;
    std::string webcam;  // "fake", "pattern" or a camera
    bool mic = false, system = false;
    std::optional<orvane::Device> mic_device, system_device;
    double seconds = 3.0;
    std::vector<Event> events;
    // Strokes of an --ink script, each with its points; replayed at the points' times.
    std::vector<orvane::Stroke> ink;
    bool flash = false;
};

struct OptionSpec {
    const char* name;
    const char* value;  // the value's form; null for a switch
    const char* fallback;  // the default as the table shows it
    bool applied;  // the default is a value, applied before the command line
    const char* meaning;
    void (*apply)(Options& o, const std::string& opt, const std::string& value);
};
const std::vector<OptionSpec>& record_options();

Options parse_record(int argc, char** argv);
// The table of record_options() as the README shows it.
std::string record_help();

// The plan the program would make of these options, with the bench's sources and devices.
struct Made {
    orvane::Plan plan;
    orvane::ResolvedEncoder encoder;
};
Made make_bench_plan(Options& o);

}  // namespace bench
