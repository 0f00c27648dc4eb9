// orvane-bench: runs the engine from the command line and prints what it measured as JSON.
// A developer tool; the program itself takes no options.

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#ifdef ORVANE_BENCH_INK
#include <QGuiApplication>
#endif

#include "orvane/audio.h"
#include "orvane/ffmpegtool.h"
#include "orvane/pipesource.h"
#include "orvane/screen.h"
#include "orvane/win32util.h"
#include "bench.h"
#include "options.h"
#include "usage.h"

using namespace orvane;

namespace {

// Each monitor becomes four numbers in the order left, top, width, height, so a single 1920 by
// 1080 screen at the origin prints as [[0,0,1920,1080]].
int print_monitors()
{
    // Made an array up front: a default json value is null, and with no monitors the output would
    // be null instead of [].
    nlohmann::json list = nlohmann::json::array();
    for (const Rect& r : list_monitors())
        list.push_back({r.left, r.top, r.width, r.height});
    std::cout << list.dump() << std::endl;
    return 0;
}

int print_cameras()
{
    std::cout << nlohmann::json(list_cameras()).dump() << std::endl;
    return 0;
}

// The ordered type keeps keys in the order they are assigned here. "via" is left out when empty,
// so a reader has to treat it as optional.
nlohmann::ordered_json device_json(const Device& d)
{
    nlohmann::ordered_json j;
    j["index"] = d.index;
    j["name"] = d.name;
    j["channels"] = d.channels;
    j["hostapi"] = d.hostapi;
    j["loopback"] = d.loopback;
    if (!d.via.empty())
        j["via"] = d.via;
    return j;
}

int print_devices()
{
    nlohmann::ordered_json out;
    out["mics"] = nlohmann::json::array();
    for (const Device& d : list_input_devices())
        out["mics"].push_back(device_json(d));
    out["loopback"] = nlohmann::json::array();
    for (const Device& d : list_loopback_devices())
        out["loopback"].push_back(device_json(d));
    std::optional<Device> def = default_input();
    // With no default input the key is still written, with the value null.
    out["default_input"] = def ? device_json(*def) : nlohmann::ordered_json();
    std::cout << out.dump() << std::endl;
    return 0;
}

int print_windows()
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const WindowInfo& w : list_windows()) {
        nlohmann::ordered_json j;
        j["hwnd"] = w.hwnd;
        j["title"] = w.title;
        j["rect"] = {w.rect.left, w.rect.top, w.rect.width, w.rect.height};
        j["label"] = w.label();
        list.push_back(j);
    }
    // dump() throws on strings that are not valid UTF-8, so titles and labels must already be in
    // that encoding.
    std::cout << list.dump() << std::endl;
    return 0;
}

// The answer is only in the printed JSON boolean; the exit code is 0 either way.
int print_dda()
{
    std::cout << (has_ddagrab() ? "true" : "false") << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace bench;
    start_counting();
    const std::string command = argc > 1 ? argv[1] : "";
    // The listing commands take no options.
    const std::pair<const char*, int (*)()> listings[] = {
        {"monitors", print_monitors}, {"cameras", print_cameras}, {"devices", print_devices},
        {"windows", print_windows},   {"dda", print_dda},
    };
    // A listing with anything after it, such as "monitors x", does not match and ends at the usage
    // line with code 2.
    for (const auto& [name, print] : listings)
        if (command == name && argc == 2)
            return print();
#ifdef ORVANE_BENCH_INK
    // Ink is painted with Qt: fonts need an application object, and no screen is wanted for it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt holds argc by reference and may remove arguments it recognises, so the checks below see
    // what it left. The object has to outlive all painting, hence its place in main's scope.
    QGuiApplication qt(argc, argv);
    if (command == "ink") {
        try {
            return bench_ink(argc, argv);
        } catch (const BadCommand& u) {
            std::fprintf(stderr, "orvane-bench: %s\n", u.text.c_str());
            return 2;
        }
    }
#endif
    if (command == "record" && argc == 3 && std::string(argv[2]) == "--help") {
        std::cout << record_help();
        return 0;
    }
    // In a build without ORVANE_BENCH_INK, "ink" ends here too.
    if (command != "record" && command != "soak") {
        std::fprintf(stderr, "orvane-bench: usage: orvane-bench record [options] | soak [--minutes N] [record options] | ink [options] | monitors | windows | cameras | dda | devices\n");
        return 2;
    }
    try {
        // A recording that could not be prepared still prints its JSON, with "ok" false, and
        // "record" returns 0; callers must read that field.
        return command == "soak" ? bench::bench_soak(argc, argv) : bench::bench_record(argc, argv);
    } catch (const bench::BadCommand& u) {
        // BadCommand has no base class, so a handler for std::exception would not catch it.
        std::fprintf(stderr, "orvane-bench: %s\n", u.text.c_str());
        return 2;
    }
}
