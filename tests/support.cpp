/*
 * Gives tests a scratch folder, a sound server and an X window of their own, and measures recorded
 * files with outside programs. Most helpers build an argument list, hand it to `run_process` with
 * a time limit in seconds, and turn the exit code or captured output into a plain value. Failure
 * comes back as that value (false, nullopt, -1, an empty object, zeros), so a test has to check
 * it; a scratch folder that cannot be made throws instead. `PrivateSoundServer` keeps its socket,
 * pid file and log inside its own `TempDir`, so the folder has to outlive the server.
 * `ManagedWindow` talks to the X server directly and waits for it after each change, so a test can
 * look at the screen next.
 */
#include "support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "orvane/fsutil.h"
#include "orvane/procio.h"
#include "xtest.h"

namespace orvane::test {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
    // mkdtemp replaces the X's inside `templ` itself, so the path is copied to `path_` after the
    // call.
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::list() const
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(u8str(e.path().filename()));
    // A directory iterator gives entries in no set order; sorting lets a test compare the list
    // with a fixed one. Subfolders appear by name and are not entered.
    std::sort(names.begin(), names.end());
    return names;
}

PrivateSoundServer::PrivateSoundServer(const std::vector<std::string>& modules)
{
    const std::string run = dir_.path() + "/run";
    std::filesystem::create_directories(run + "/pulse");
    // The runtime folder is for its owner alone, mode 0700, as the XDG rules ask of
    // XDG_RUNTIME_DIR.
    std::filesystem::permissions(run, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    env_ = {"XDG_RUNTIME_DIR=" + run, "PULSE_RUNTIME_PATH=" + run + "/pulse", "PULSE_SERVER=unix:" + run + "/pulse/native"};
    // Starting through env sets the variables for the server process and leaves this process's
    // environment as it was. `pactl` does the same, so `env_` must be filled before either runs.
    std::vector<std::string> args = {"/usr/bin/env"};
    args.insert(args.end(), env_.begin(), env_.end());
    args.insert(args.end(), {"/usr/bin/pulseaudio", "--daemonize=yes", "-n", "--exit-idle-time=-1", "--disallow-exit=yes",
                             "--log-target=file:" + dir_.path() + "/pulse.log",
                             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + run + "/pulse/native"});
    for (const std::string& m : modules)
        args.push_back("--load=" + m);
    if (run_process(args, 20).code != 0)
        return;
    // The socket may not answer at once, so it is asked up to 50 times with 0.1 s between, about 5
    // s of waiting. If no try succeeds `up_` stays false.
    for (int i = 0; i < 50 && !up_; ++i) {
        up_ = pactl({"info"}).has_value();
        if (!up_)
            usleep(100000);
    }
}

PrivateSoundServer::~PrivateSoundServer()
{
    // Runs before the members are destroyed, while `dir_` still holds the pid file that `stop`
    // reads.
    stop();
}

std::string PrivateSoundServer::log() const
{
    return read_file(dir_.path() + "/pulse.log");
}

void PrivateSoundServer::use_here()
{
    for (const std::string& e : env_) {
        const std::string name = e.substr(0, e.find('='));
        const char* old = std::getenv(name.c_str());
        // An empty string stands for a variable that was not set; `stop` unsets it again.
        saved_.emplace_back(name, old ? old : "");
        ::setenv(name.c_str(), e.substr(name.size() + 1).c_str(), 1);
    }
}

std::optional<std::string> PrivateSoundServer::pactl(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv = {"/usr/bin/env"};
    argv.insert(argv.end(), env_.begin(), env_.end());
    argv.push_back("/usr/bin/pactl");
    argv.insert(argv.end(), args.begin(), args.end());
    const RunOutput r = run_process(argv, 10);
    if (r.code != 0)
        return std::nullopt;
    return r.out;
}

bool PrivateSoundServer::unload(const std::string& text) const
{
    // "INDEX\tNAME\tARGUMENTS\t..." a line per module.
    std::istringstream lines(pactl({"list", "modules", "short"}).value_or(""));
    // The first line containing `text` decides, wherever in the line it stands. From
    // "7\tmodule-x\tsink_name=a", the text "sink_name=a" leads to unload-module 7. With no match,
    // or when the listing failed, the result is false.
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos)
            return pactl({"unload-module", line.substr(0, line.find('\t'))}).has_value();
    return false;
}

void PrivateSoundServer::stop()
{
    if (stopped_)
        return;
    // Set first, so that a stop by the test and the later one from the destructor signal the
    // server and restore the environment once.
    stopped_ = true;
    const std::string pid = read_file(dir_.path() + "/run/pulse/pid");
    if (!pid.empty())
        run_process({"/bin/kill", pid.substr(0, pid.find('\n'))}, 5);
    for (const auto& [name, value] : saved_) {
        if (value.empty())
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    saved_.clear();
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened reads as "", which `stop` takes as no pid to signal.
    std::ifstream in(u8path(path), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string read_file_head(const std::string& path, std::size_t bytes)
{
    std::ifstream in(u8path(path), std::ios::binary);
    std::string s(bytes, '\0');
    in.read(s.data(), static_cast<std::streamsize>(bytes));
    // Cut to what was really read: asking 100 bytes of a 40-byte file gives 40, and a missing file
    // gives none.
    s.resize(static_cast<std::size_t>(in.gcount()));
    return s;
}

nlohmann::json probe(const std::string& path)
{
    RunOutput r = run_process({"/usr/bin/ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path}, 30);
    if (r.code != 0)
        return nlohmann::json::object();
    // Parsing without exceptions: broken output gives a discarded value, in which `probe_duration`
    // finds no "format" and so answers -1.
    return nlohmann::json::parse(r.out, nullptr, false);
}

std::vector<std::int16_t> decode_mono(const std::string& path)
{
    RunOutput r = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-ac", "1", "-ar", "48000", "-f",
                               "s16le", "-"},
                              60);
    // Two bytes make a sample; an odd last byte is dropped. Failed decoding with no output gives
    // an empty vector.
    std::vector<std::int16_t> s(r.out.size() / 2);
    std::memcpy(s.data(), r.out.data(), s.size() * 2);
    return s;
}

double first_white_frame(const std::string& path)
{
    RunOutput r = run_process({"/usr/bin/ffmpeg", "-hide_banner", "-i", path, "-map", "0:v", "-vf", "showinfo", "-f", "null", "-"}, 60);
    // showinfo writes a line per frame to the error stream at info level, hence no "-v error"
    // here. The dot does not cross a line end, so time and mean belong to the same frame. The mean
    // taken is the first plane's, 0 to 255 for 8-bit video.
    static const std::regex line(R"(pts_time:([0-9.]+).*mean:\[([0-9]+))");
    const std::string& err = r.err;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
        if (std::stoi((*it)[2]) > 128)
            return std::stod((*it)[1]);
    return -1;
}

double sound_onset(const std::string& path)
{
    // Decoded samples count from the track's own start, so its start time is added: sample 24000
    // of a track starting at 0.5 s is at 1.0 s.
    double start = 0;
    const nlohmann::json probed = probe(path);
    for (const auto& st : probed["streams"])
        if (st["codec_type"] == "audio" && st.contains("start_time"))
            start = std::stod(st["start_time"].get<std::string>());
    std::vector<std::int16_t> mono = decode_mono(path);
    // Loud means above a tenth of full scale, 3276.8, so a sample of 3277 or -3277 is the first to
    // count.
    for (std::size_t i = 0; i < mono.size(); ++i)
        if (std::abs(mono[i]) > 0.1 * 32768)
            return start + static_cast<double>(i) / 48000;
    return -1;
}

Bgra decoded_pixel(const std::string& video, double seconds, int x, int y)
{
    std::vector<std::string> args = {"/usr/bin/ffmpeg", "-v", "error"};
    args.insert(args.end(), {seconds < 0 ? "-sseof" : "-ss", std::to_string(seconds)});
    args.insert(args.end(), {"-i", video, "-frames:v", "1", "-vf", "crop=2:2:" + std::to_string(x) + ":" + std::to_string(y),
                             "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    RunOutput r = run_process(args, 30);
    // A 2 by 2 crop at 4 bytes a pixel is 16 bytes; any other size means no frame came. The first
    // four bytes are the pixel at (x, y).
    if (r.out.size() != 16)
        return {0, 0, 0, 0};
    return {static_cast<std::uint8_t>(r.out[0]), static_cast<std::uint8_t>(r.out[1]), static_cast<std::uint8_t>(r.out[2]),
            static_cast<std::uint8_t>(r.out[3])};
}

double probe_duration(const std::string& path)
{
    auto j = probe(path);
    if (!j.contains("format"))
        return -1;
    return std::stod(j["format"]["duration"].get<std::string>());
}

}  // namespace orvane::test

namespace orvane::test {

bool xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, 10).code == 0;
}

std::optional<std::pair<int, int>> tray_icon_at(const std::string& title)
{
    const RunOutput found = run_process({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "^" + title + "$"}, 10);
    std::istringstream ids(found.out);
    for (std::string id; ids >> id;) {
        const RunOutput g = run_process({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}, 10);
        // Missing keys read as 0, so a window whose geometry could not be had fails the size test
        // below. With X=100 and WIDTH=24 the middle is at 112.
        std::map<std::string, int> v;
        std::istringstream lines(g.out);
        for (std::string line; std::getline(lines, line);)
            if (const auto eq = line.find('='); eq != std::string::npos && line.substr(0, eq) != "SCREEN")
                v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        // The icon is a small square; the program's own windows are larger.
        if (v["WIDTH"] == v["HEIGHT"] && v["WIDTH"] >= 16 && v["WIDTH"] <= 48)
            return std::pair{v["X"] + v["WIDTH"] / 2, v["Y"] + v["HEIGHT"] / 2};
    }
    return std::nullopt;
}

}  // namespace orvane::test

namespace orvane::test {

ManagedWindow::ManagedWindow(const std::string& title, Rect at, std::uint32_t rgb, Options o)
{
    conn_ = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    win_ = xcb_generate_id(conn_);
    const std::uint32_t values[] = {rgb};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win_, screen->root, static_cast<std::int16_t>(at.left),
                      static_cast<std::int16_t>(at.top), static_cast<std::uint16_t>(at.width),
                      static_cast<std::uint16_t>(at.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, values);
    auto set = [this](const char* name, xcb_atom_t type, std::uint8_t format, std::uint32_t count, const void* data) {
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, atom(name), type, format, count, data);
    };
    if (o.net_name_type)
        set("_NET_WM_NAME", atom(o.net_name_type), 8, static_cast<std::uint32_t>(title.size()), title.data());
    // The older title property can differ from the newer one, so tests can see which is read; with
    // no `wm_name` given it repeats `title`.
    const std::string legacy = o.wm_name.empty() ? title : o.wm_name;
    set("WM_NAME", atom(o.wm_name_type), 8, static_cast<std::uint32_t>(legacy.size()), legacy.data());
    const std::uint32_t pid = o.pid.value_or(static_cast<std::uint32_t>(::getpid()));
    set("_NET_WM_PID", XCB_ATOM_CARDINAL, 32, 1, &pid);
    // Placed and sized by the program's request (USPosition | USSize).
    std::uint32_t hints[18] = {1 | 2, static_cast<std::uint32_t>(at.left), static_cast<std::uint32_t>(at.top),
                               static_cast<std::uint32_t>(at.width), static_cast<std::uint32_t>(at.height)};
    set("WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    if (!o.decorated) {
        const std::uint32_t motif[5] = {2, 0, 0, 0, 0};  // decorations: none
        set("_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), 32, 5, motif);
    }
    xcb_map_window(conn_, win_);
    sync();
}

void ManagedWindow::recolour(std::uint32_t rgb)
{
    xcb_change_window_attributes(conn_, win_, XCB_CW_BACK_PIXEL, &rgb);
    // A new background pixel does not repaint what is already shown. Clearing does, and zero width
    // and height reach to the window's far edges.
    xcb_clear_area(conn_, 0, win_, 0, 0, 0, 0);
    sync();
}

void ManagedWindow::destroy()
{
    if (!conn_)
        return;
    xcb_destroy_window(conn_, win_);
    // Waits until the server has removed the window before the connection closes. The null `conn_`
    // afterwards makes a second call do nothing.
    sync();
    xcb_disconnect(conn_);
    conn_ = nullptr;
}

xcb_atom_t ManagedWindow::atom(const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

void ManagedWindow::sync()
{
    // The answer itself is thrown away. The server handles a connection's requests in order, so
    // once this reply arrives the earlier ones have been processed.
    std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

}  // namespace orvane::test
