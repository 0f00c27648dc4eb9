#pragma once
// The one settings record of the program and its file, settings.json in the configuration folder.
// The key table is the single source of the keys, their types, defaults and file order.

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvane {

// Folders, as UTF-8 paths. `config_dir` creates itself (with its parents) on every call.
std::string config_dir();
std::string default_output_dir();
std::string default_shot_dir();

// The frame rates offered everywhere a rate is chosen.
inline constexpr int FPS_ALL[] = {15, 24, 30, 60, 120, 144, 240};

// Interface thread only; worker threads get what they need through a Plan.
struct Settings {
    // Every key at its default; the recording folder is worked out now.
    Settings();

    // The settings file's full path (creates the configuration folder).
    static std::string path();
    // Defaults, overlaid by the file's values that have the table's type, range or choices (a
    // recording folder that is empty or relative counts as wrong). A file that cannot be used (not
    // JSON, not an object, nested deeper or larger than any settings file) is moved aside (settings.json.bad, numbered when taken) so that the next save
    // does not destroy it; load_noted's note then says so (the program goes on with the
    // defaults). Temporary files that a crash during a save left behind are removed.
    static Settings load();
    static struct LoadedSettings load_noted();
    // Reads the record from JSON text as load() does; false when the text is not a JSON object.
    bool read(const std::string& text);
    // The file's bytes, with the platform's line ending.
    std::string text() const;
    // Replaces the file in one step; a failure keeps the old file and is ignored.
    void save() const;
    // `newest` (this run's files, newest first) before what was stored, each once, at most 20.
    void put_recent(const std::vector<std::string>& newest);

    std::string mode = "video";
    std::string output_dir;
    std::string note;
    bool keep_raw_audio = false;
    std::string source = "monitor";
    std::string mouse_size = "1280x720";
    int fullscreen_monitor = 0;
    bool webcam_enabled = false;
    std::string webcam_device;
    std::string webcam_corner = "rb";
    int webcam_width = 20;
    std::string window_title;
    int monitor_index = 1;
    std::array<int, 4> region{0, 0, 0, 0};
    int fps = 30;
    std::string quality = "normal";
    int scale = 100;
    bool show_cursor = true;
    bool click_effect = true;
    std::string encoder = "auto";
    int countdown = 3;
    int auto_stop_min = 0;
    bool minibar = true;
    bool mic_enabled = true;
    bool system_enabled = true;
    std::string mic_device;
    std::string system_device;
    std::string audio_format = "mp3";
    std::string audio_bitrate = "160k";
    bool audio_mic_enabled = true;
    bool audio_system_enabled = false;
    std::string audio_mic_device;
    std::string audio_system_device;
    bool minimize_on_start = true;
    bool hotkeys_enabled = true;
    std::string hotkey_toggle = "Ctrl+Alt+R";
    std::string hotkey_pause = "Ctrl+Alt+P";
    std::string hotkey_marker = "Ctrl+Alt+M";
    std::string hotkey_shot = "Ctrl+Alt+S";
    std::vector<std::string> recent;
    std::string window_geometry;
    std::string codec = "h264";
    std::string out_size = "orig";
    std::string capture_mode = "auto";
    std::string sound_apply = "both";
    bool sound_backup = false;
    std::string sound_backup_fmt = "wav";
    std::string marker_fmt = "both";
    std::string marker_clock = "elapsed";
    bool marker_memo = true;
    std::string marker_beep = "sound";
    std::string ink_tool = "pen";
    std::string ink_pen_kind = "ball";
    bool ink_pen_pressure = true;
    double ink_pen_w = 2.0;
    std::string ink_pen_color = "#ff4b43";
    double ink_pen_alpha = 1.0;
    double ink_hi_alpha = 0.4;
    bool ink_hi_behind = true;
    std::string ink_erase_mode = "precise";
    double ink_erase_w = 6.0;
    std::string ink_rule_style = "hi";
    std::string ink_rule_dir = "h";
    double ink_rule_w = 3.0;
    std::string ink_rule_color = "#f0b429";
    double ink_rule_alpha = 0.4;
    std::string ink_shape_kind = "auto";
    bool ink_shape_fill = false;
    double ink_shape_w = 2.0;
    std::string ink_shape_color = "#ff4b43";
    double ink_text_w = 2.0;
    std::string ink_text_color = "#ffffff";
    std::string ink_unit = "pt";
    int ink_fade = 0;
    bool ink_pen_only = false;
    bool ink_save_json = true;
    std::string ink_on_game = "off";
    std::string ink_bar_pos = "top";
    std::string hotkey_ink = "Ctrl+Alt+D";
    std::string hotkey_ink_pass = "Ctrl+Alt+G";
    std::string hotkey_ink_clear = "Ctrl+Alt+0";
    std::string shot_target = "monitor";
    std::string shot_fmt = "png";
    int shot_delay = 0;
    bool shot_cursor = true;
    bool shot_ink = true;
    bool shot_clipboard = false;
    std::string shot_dir;
    std::vector<std::string> shot_recent;
    std::string auto_start_at;
    int auto_silence_min = 0;
    bool keep_awake = true;
    bool tray_on_start = true;
    // Screen-sharing grants of a Wayland desktop, one "MONITOR TOKEN" line each (see cast_key),
    // so that later recordings of a monitor need not ask again.
    std::vector<std::string> cast_tokens;
};

// One key of the file and the field that holds it.
// Where screenshots go: `shot_dir`, or the default pictures folder when it is empty.
std::string shot_folder(const Settings& settings);

// The settings as loaded, and what the user is told of the file; empty when it was fine.
struct LoadedSettings {
    Settings settings;
    std::string note;
};

struct SettingsKey {
    using Field = std::variant<std::string Settings::*, bool Settings::*, int Settings::*, double Settings::*,
                               std::array<int, 4> Settings::*, std::vector<std::string> Settings::*>;
    SettingsKey(const char* name, Field field, double lo = -1e300, double hi = 1e300)
        : name(name), field(field), lo(lo), hi(hi)
    {
    }
    SettingsKey(const char* name, Field field, std::vector<std::string> choices)
        : name(name), field(field), choices(std::move(choices))
    {
    }

    // Whether a text is one of the choices (any text when the key has none).
    bool allows(std::string_view text) const;

    const char* name;
    Field field;
    // Numbers outside [lo, hi] count as wrong and leave the default (for the region: its size).
    double lo = -1e300;
    double hi = 1e300;
    // The only texts the key takes; anything else leaves the default.
    std::vector<std::string> choices;
};

// Every key, in file order.
const std::vector<SettingsKey>& settings_keys();
// The key of that name, or null.
const SettingsKey* settings_key(std::string_view name);

}  // namespace orvane
