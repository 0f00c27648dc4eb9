/*
 * Turns the stored settings, a snapshot of the machine and the page's choices into a Plan, or into
 * the PlanError that rules one out. make_plan checks disk space first, then the picture for a
 * video, then the sound, and the first refusal stops the rest. The picture step takes its
 * rectangle from capture_target, which shot_target also uses for regions and windows, so
 * recordings and screenshots share those rules. Entry 0 of the monitor list is the whole desktop
 * and single monitors start at 1; the index helpers and the clamping rely on that order.
 */
#include "orvane/plan.h"

#include <algorithm>

#include "orvane/cursor.h"
#include "orvane/fsutil.h"
#include "orvane/ink.h"
#include "orvane/pipesource.h"
#include "orvane/portal.h"
#include "orvane/videowriter.h"

namespace orvane {

Machine Machine::probe()
{
    // `cameras` is not filled here, and plan_picture leaves the webcam out while that list is
    // empty.
    Machine m;
    m.monitors = list_monitors();
    m.mics = list_input_devices();
    m.loops = list_loopback_devices();
    const DdaCheck dda = check_ddagrab();
    m.has_ddagrab = dda.works;
    m.dda_why = dda.why;
    m.wayland = wayland_session();
    return m;
}

Rect clamp_to_desktop(const Rect& r, const MonitorList& monitors)
{
    if (monitors.empty())
        return r;
    const Rect& d = monitors[0];
    const int left = std::max(r.left, d.left), top = std::max(r.top, d.top);
    // Edges are intersected, not sizes: on a desktop from 0 to 1920, a window at left -100 and 800
    // wide becomes left 0, width 700. A window wholly outside would get a negative size, which the
    // max below turns into 0.
    const int right = std::min(r.left + r.width, d.left + d.width), bottom = std::min(r.top + r.height, d.top + d.height);
    return Rect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

int monitor_index(const MonitorList& monitors, int wanted)
{
    // An empty list gives -1, so callers rule that out before indexing. With three entries a
    // wanted 5 becomes 1; with a single entry it becomes 0.
    const int n = static_cast<int>(monitors.size());
    return std::min(wanted >= 0 && wanted < n ? wanted : 1, n - 1);
}

std::pair<int, int> mouse_size(const Settings& settings)
{
    const std::string& text = settings.mouse_size;
    const std::size_t x = text.find('x');
    // Without an "x", or with more than one, the whole text is given up for the default size.
    if (x == std::string::npos || text.find('x', x + 1) != std::string::npos)
        return {1280, 720};
    auto number = [](const std::string& digits) {
        // Six digits at most keep stoi within int, so it cannot throw. A bad half becomes 0, not
        // the default: "800xabc" gives 800 and 0, and capture_target then raises the 0 to 2.
        if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        return std::stoi(digits);
    };
    return {number(text.substr(0, x)), number(text.substr(x + 1))};
}

CaptureTarget capture_target(std::string_view target, const std::optional<WindowInfo>& window, const Settings& settings,
                             const MonitorList& monitors)
{
    const std::string_view key = target.empty() ? "monitor" : target;
    if (key == "window") {
        if (!window)
            return {std::nullopt, {}, PlanError::no_window};
        const std::optional<Rect> r = window_rect(window->hwnd);
        if (!r)
            return {std::nullopt, {}, PlanError::window_gone};
        // The provider captures the handle by value, so it does not depend on `window` staying
        // alive, and it looks the window up afresh at each call. Only this first rectangle is
        // clamped and made even here.
        return {clamp_to_desktop(*r, monitors).even(), [hwnd = window->hwnd] { return window_rect(hwnd); }, PlanError::none,
                window->hwnd};
    }
    if (key == "region") {
        const auto& g = settings.region;
        // Width and height alone decide whether a region exists, so one that starts at 0,0 is
        // accepted.
        if (g[2] == 0 && g[3] == 0)
            return {std::nullopt, {}, PlanError::no_region};
        return {Rect{g[0], g[1], g[2], g[3]}, {}};
    }
    // The targets above do without a monitor list; everything below indexes into it.
    if (monitors.empty())
        return {std::nullopt, {}, PlanError::no_screen};
    if (key == "mouse") {
        auto [w, h] = mouse_size(settings);
        // At least 2 pixels and at most the desktop: a stored 5000x3000 on a 1920x1080 desktop
        // becomes 1920x1080.
        w = std::max(2, std::min(w, monitors[0].width));
        h = std::max(2, std::min(h, monitors[0].height));
        const Rect size = Rect{0, 0, w, h}.even();
        RectProvider provider = mouse_provider(size, position, monitors[0]);
        // Asked once now for the starting rectangle, before the provider is moved into the result.
        const std::optional<Rect> first = provider();
        return {first, std::move(provider)};
    }
    if (key == "game") {
        // fullscreen_monitor counts from 0 without the desktop entry, so 0 means list entry 1. The
        // rectangle keeps only that monitor's size, with its origin at 0,0.
        const Rect& m = monitors[static_cast<std::size_t>(monitor_index(monitors, settings.fullscreen_monitor + 1))];
        return {Rect{0, 0, m.width, m.height}.even(), {}};
    }
    return {monitors[static_cast<std::size_t>(monitor_index(monitors, settings.monitor_index))], {}};
}

int shot_monitor_index(const MonitorList& monitors, int wanted)
{
    // Raising the choice to 1 skips the desktop entry; if that is the only entry, monitor_index
    // still comes back to 0.
    return monitor_index(monitors, std::max(1, wanted));
}

CaptureTarget shot_target(std::string_view key, const std::optional<WindowInfo>& window, const Settings& settings,
                          const MonitorList& monitors)
{
    if (monitors.empty())
        return {std::nullopt, {}, PlanError::no_screen};
    if (key == "all")
        return {monitors[0], {}};
    // Only these two keys go on to capture_target, because its monitor branch would accept a
    // stored 0 and return the whole desktop.
    if (key == "region" || key == "window")
        return capture_target(key, window, settings, monitors);
    return {monitors[static_cast<std::size_t>(shot_monitor_index(monitors, settings.monitor_index))], {}};
}

SoundSources sound_sources(const Settings& s, const Machine& machine, const std::string& mode)
{
    const bool video = mode == "video";
    SoundSources out;
    out.mic_enabled = video ? s.mic_enabled : s.audio_mic_enabled;
    // System sound without a loopback device counts as off, which also makes front() below valid.
    out.system_enabled = (video ? s.system_enabled : s.audio_system_enabled) && !machine.loops.empty();
    // Devices are looked up only for sources that are on.
    if (out.mic_enabled) {
        out.mic = find_by_name(machine.mics, video ? s.mic_device : s.audio_mic_device);
        if (!out.mic)
            out.mic = default_input();
    }
    if (out.system_enabled) {
        out.system = find_by_name(machine.loops, video ? s.system_device : s.audio_system_device);
        if (!out.system)
            out.system = machine.loops.front();
    }
    return out;
}

namespace {

FinishOptions finish_options(const Settings& s, bool video)
{
    FinishOptions f;
    f.keep_raw_audio = s.keep_raw_audio;
    f.audio_format = s.audio_format;
    f.audio_bitrate = s.audio_bitrate;
    f.sound_apply = s.sound_apply;
    f.sound_backup = s.sound_backup;
    f.sound_backup_fmt = s.sound_backup_fmt;
    f.marker_fmt = s.marker_fmt;
    // plan_picture creates ink for videos only, so a voice recording keeps the default here.
    if (video)
        f.ink_save_json = s.ink_save_json;
    return f;
}

// The picture's part of a video plan: area, sources, encoder, ink.
std::optional<PlanError> plan_picture(Plan& p, Planned& out, const Settings& s, const Machine& machine,
                                      const PlanChoice& choice)
{
    const MonitorList& monitors = machine.monitors;
    // Wayland's portal shares monitors; the pointer and other programs' windows stay hidden.
    if (machine.wayland && choice.target == "mouse")
        return PlanError::no_pointer;
    if (machine.wayland && choice.target == "window")
        return PlanError::no_window_share;
    CaptureTarget target = capture_target(choice.target, choice.window, s, monitors);
    if (!target.rect)
        return target.error;
    const bool game = choice.target == "game";
    p.rect = target.rect;
    p.rect_provider = std::move(target.provider);
    p.window = target.window;
    if (!monitors.empty())
        p.bounds = monitors[0];
    p.monitors = monitors;
    // The game rectangle has lost its monitor's position, so the monitor is passed on by number.
    if (game)
        p.fullscreen_idx = s.fullscreen_monitor;
    if (s.webcam_enabled && !machine.cameras.empty()) {
        // A stored camera that is not here now is not handed to ffmpeg: the first one is used,
        // as the page shows it.
        const bool here = std::find(machine.cameras.begin(), machine.cameras.end(), s.webcam_device) != machine.cameras.end();
        p.webcam_device = here ? s.webcam_device : machine.cameras.front();
        p.webcam_corner = s.webcam_corner;
        p.webcam_width = s.webcam_width;
    }
    // Without ddagrab the rate is capped at 60 and the mode falls back to gdi: 144 becomes 60,
    // while 30 stays.
    p.fps = !machine.has_ddagrab && s.fps > 60 ? 60 : s.fps;
    p.capture_mode = machine.has_ddagrab ? s.capture_mode : "gdi";
    p.quality = s.quality;
    p.scale = s.scale;
    p.out_size = s.out_size;
    p.show_cursor = s.show_cursor;
    p.click_effect = s.click_effect;
    // The size comes first because resolve_encoder takes it as input. A stored encoder that is not
    // a known choice is treated as "auto".
    std::tie(out.out_width, out.out_height) = output_size(*p.rect, p.out_size, p.scale);
    out.encoder = resolve_encoder(s.codec, is_encoder_choice(s.encoder) ? s.encoder : "auto", out.out_width, out.out_height);
    p.encoder = out.encoder.encoder;
    // A fresh drawing for each recording; a game source can be kept free of ink.
    if (!(game && s.ink_on_game == "off"))
        p.ink_state = std::make_shared<InkState>(s.ink_fade);
    return std::nullopt;
}

// The sound's part: a missing microphone is dropped where something else still records.
std::optional<PlanError> plan_sound(Plan& p, Planned& out, const Settings& s, const Machine& machine)
{
    const SoundSources sound = sound_sources(s, machine, p.mode);
    p.mic_enabled = sound.mic_enabled;
    p.system_enabled = sound.system_enabled;
    p.mic = sound.mic;
    p.system = sound.system;
    if (p.mode == "audio" && !p.mic_enabled && !p.system_enabled)
        return PlanError::no_sound_source;
    // The microphone is dropped only when none is listed at all. A video then goes on even if no
    // sound is left, while a voice recording needs system sound to continue.
    if (p.mic_enabled && !p.mic && machine.mics.empty()) {
        p.mic_enabled = false;
        if (p.mode == "audio" && !p.system_enabled)
            return PlanError::no_microphone;
        out.mic_dropped = true;
    }
    return std::nullopt;
}

}  // namespace

Planned make_plan(const Settings& s, const Machine& machine, const PlanChoice& choice)
{
    Planned out;
    Plan p;
    // Anything but "audio" becomes "video", so the steps below test p.mode and not the raw choice.
    p.mode = choice.mode == "audio" ? "audio" : "video";
    p.output_dir = s.output_dir;
    p.note = s.note;
    p.finish = finish_options(s, p.mode == "video");
    std::optional<PlanError> refused;
    // Free space that cannot be determined does not block the recording; only a known figure under
    // the limit does.
    if (const std::optional<double> mb = free_space_mb(s.output_dir); mb && *mb < kMinFreeMb) {
        out.free_mb = *mb;
        refused = PlanError::low_space;
    }
    if (!refused && p.mode == "video")
        refused = plan_picture(p, out, s, machine, choice);
    if (!refused)
        refused = plan_sound(p, out, s, machine);
    // A refusal leaves out.plan empty, so the partly filled p is discarded.
    if (refused)
        out.error = *refused;
    else
        out.plan = std::move(p);
    return out;
}

}  // namespace orvane
