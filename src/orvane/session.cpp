#include "orvane/session.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_LEAK_CHECKED 1
#endif
#endif
#if ORVANE_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <exception>
#include <filesystem>
#include <tuple>

#include <nlohmann/json.hpp>

#include "orvane/clock.h"
#include "orvane/ffmpegtool.h"
#include "orvane/portal.h"
#include "orvane/fsutil.h"
#include "orvane/ink.h"
#include "orvane/journal.h"
#include "orvane/naming.h"
#include "orvane/pip.h"
#include "orvane/pipesource.h"
#include "orvane/proc.h"
#include "orvane/settings.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

// A worker whose thread is stuck in a device or a source: the thread is given up and its object
// is never destroyed, instead of hanging its owner. The leak checker is told that it is meant.
template <typename T>
void give_up(std::unique_ptr<T>& worker)
{
    worker->abandon();
    T* kept = worker.release();
#if ORVANE_LEAK_CHECKED
    __lsan_ignore_object(kept);
#else
    (void)kept;
#endif
}

// Each worker gets this long to end after stop before finalizing goes on without it.
constexpr double kJoinLimit = 180.0;
// The first frame goes to the encoder this long before a countdown ends: time to open it.
constexpr double kPrimeLead = 0.3;
// How long a recording that begins at once waits for its encoder.
constexpr double kWarmLimit = 3.0;
// Repeated picture worth a word in the result: more than the start of any recording has.
constexpr double kRepeatNote = 0.5;

Result failed(std::string message)
{
    Result r;
    r.message = std::move(message);
    return r;
}

// Between its checks the drawing may change this long without the journal knowing.
constexpr double kInkJournalGap = 1.5;

}  // namespace

Session::Session(Plan plan) : plan_(std::move(plan)) {}

Session::~Session()
{
    if (running_)
        stop(false);
    else if (prepared_ && !stopped_)
        cancel();
    finalize_.join(-1);
    close_journal();
    abandon_stuck_workers();
    // Worker destructors stop and join what is left, killing an ffmpeg that does not end.
}

void Session::abandon_stuck_workers()
{
    // The limits of finalizing (or cancelling) have passed.
    if (video_ && !video_->join(0.0))
        give_up(video_);
    if (mic_ && !mic_->join(0.0))
        give_up(mic_);
    if (system_ && !system_->join(0.0))
        give_up(system_);
}

bool Session::asks_for_screen() const
{
    return plan_.mode == "video" && !plan_.video_source_factory && !plan_.fullscreen_idx && wayland_session();
}

bool Session::use_dda() const
{
    if (plan_.capture_mode == "dda")
        return true;
    if (plan_.capture_mode == "gdi")
        return false;
    return plan_.fps > 60;
}

double Session::elapsed() const
{
    return running_ ? clock_->media(mono_now()) : 0.0;
}

std::unique_ptr<FrameSource> Session::make_source(const Rect& rect)
{
    if (plan_.video_source_factory)
        return plan_.video_source_factory(rect);
    if (plan_.fullscreen_idx)
        return std::make_unique<DesktopDupSource>(rect, *plan_.fullscreen_idx, plan_.fps, false);
    if (use_dda()) {
        // Desktop Duplication takes whole monitors: crop the rectangle out of the one holding it.
        const int number = plan_.monitors.empty() ? 1 : monitor_of(rect, plan_.monitors);
        const Rect even = rect.even();
        const Rect ref = !plan_.monitors.empty() && number < static_cast<int>(plan_.monitors.size())
                             ? plan_.monitors[static_cast<std::size_t>(number)]
                             : Rect{0, 0, rect.width, rect.height};
        capture_note = std::to_string(plan_.fps) + "fps 는 Desktop Duplication 으로 찍었다";
        return std::make_unique<DesktopDupSource>(
            rect, number - 1, plan_.fps, false, Rect{rect.left - ref.left, rect.top - ref.top, even.width, even.height});
    }
    if (plan_.rect_provider)
        return std::make_unique<FollowSource>(rect, plan_.rect_provider, plan_.bounds, plan_.window);
    return std::make_unique<ScreenSource>(rect, CaptureWish{plan_.show_cursor, plan_.fps});
}

std::unique_ptr<Recorder> Session::make_recorder(const std::optional<Device>& device, const std::string& path)
{
    if (plan_.recorder_factory)
        return plan_.recorder_factory(device, path);
    return std::make_unique<AudioRecorder>(device, path);
}

Status Session::build_workers()
{
    const bool video_mode = plan_.mode == "video";
    if (video_mode) {
        if (!plan_.rect)
            return Status::fail("녹화할 영역이 없다");
        temp.push_back(video_temp_);
        std::unique_ptr<FrameSource> source = make_source(*plan_.rect);
        if (!source)
            return Status::fail("영상 원천을 만들지 못했다");
        VideoWriter::Options o;
        if (plan_.pip_source_factory || plan_.webcam_device) {
            const Rect pip = pip_rect(plan_.rect->even(), plan_.webcam_width);
            if (plan_.pip_source_factory)
                o.pip_source = plan_.pip_source_factory(pip);
            else
                o.pip_source = std::make_unique<CameraSource>(pip, *plan_.webcam_device, 15);
            if (o.pip_source)
                o.pip_rect = pip;
        }
        o.quality = plan_.quality;
        o.scale = plan_.scale;
        o.show_cursor = plan_.show_cursor;
        o.cursor_pos = plan_.cursor_pos;
        o.encoder = plan_.encoder;
        o.pipe_format = plan_.pipe_format;
        o.changed_rows_only = plan_.changed_rows_only;
        o.click_effect = plan_.click_effect;
        o.cursor_down = plan_.cursor_down;
        o.pip_corner = plan_.webcam_corner;
        o.out_size = plan_.out_size;
        o.ink_state = plan_.ink_state;
        o.ink_compositor = plan_.ink_compositor;
        o.clock = clock_;
        video_ = std::make_unique<VideoWriter>(std::move(source), *plan_.rect, plan_.fps, video_temp_, std::move(o));
    }
    if (plan_.mic_enabled) {
        temp.push_back(mic_temp_);
        mic_ = make_recorder(plan_.mic, mic_temp_);
        if (!mic_)
            return Status::fail("마이크 녹음기를 만들지 못했다");
    }
    if (plan_.system_enabled && (plan_.system || plan_.recorder_factory)) {
        temp.push_back(system_temp_);
        system_ = make_recorder(plan_.system, system_temp_);
        if (!system_)
            return Status::fail("시스템 소리 녹음기를 만들지 못했다");
    }
    return {};
}

std::string Session::free_stem(const std::string& folder, const std::string& ext) const
{
    // Files of a failed recording stay; a later one never writes over them.
    const std::string base = u8str(u8path(folder) / u8path("wk_" + format_local(std::chrono::system_clock::now(), "%H%M%S") +
                                                          "_" + std::to_string(current_pid())));
    for (int n = 1;; ++n) {
        const std::string stem = n == 1 ? base : base + "_" + std::to_string(n);
        bool taken = false;
        for (const char* tail : {".video.tmp.mp4", ".mic.tmp.wav", ".system.tmp.wav", ".lock", ".journal", ".chapters.txt"})
            taken = taken || path_exists(stem + tail);
        if (!taken && !path_exists(stem + ".out." + ext))
            return stem;
    }
}

Status Session::start()
{
    if (Status s = prepare(0.0); !s)
        return s;
    begin();
    return {};
}

Status Session::prepare(double begin_in)
{
    if (prepared_ || stopped_)
        return Status::fail("이미 시작한 녹화다");
    if (plan_.output_dir.empty())
        return Status::fail("저장 폴더가 정해지지 않았다");
    std::error_code ec;
    // Every path handed to ffmpeg is absolute: a relative one could begin with "-".
    const std::filesystem::path folder = std::filesystem::absolute(u8path(plan_.output_dir), ec);
    if (ec)
        return Status::fail(error_text(ec));
    plan_.output_dir = u8str(folder.lexically_normal());
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return Status::fail(error_text(ec));

    ext_ = plan_.mode == "video" ? "mp4" : plan_.finish.audio_format;
    stem_ = free_stem(plan_.output_dir, ext_);
    // The first file of the set: a folder that cannot be written fails here, not at the end.
    StatusOr<std::unique_ptr<LockFile>> lock = LockFile::acquire(stem_ + ".lock");
    if (!lock)
        return lock.status();
    lock_ = std::move(lock.value());
    folder_id_ = folder_identity(plan_.output_dir);
    work_path = stem_ + ".out." + ext_;
    for (const auto& [path, ending] : recorded_files())
        *path = stem_ + ending;

    Status built;
    try {
        built = build_workers();
    } catch (const std::exception& e) {
        built = Status::fail(e.what());
    }
    if (!built) {
        video_.reset();
        mic_.reset();
        system_.reset();
        temp.clear();
        drop_lock();
        return built;
    }

    prepared_ = true;
    if (mic_)
        mic_->start();
    if (system_)
        system_->start();
    for (Recorder* r : {mic_.get(), system_.get()})
        if (r)
            r->wait_open(3.0);
    if (video_) {
        // The encoder opens on the first frame: a moment before a countdown ends, or now.
        video_->prime_at(mono_now() + std::max(0.0, begin_in - kPrimeLead));
        video_->start();
    }
    if (video_ && begin_in <= 0) {
        // Begins at once: second 0 waits for the open encoder (the writer then has frame 0).
        const double end = mono_now() + kWarmLimit;
        while (!video_->ready() && !video_->ended() && mono_now() < end)
            sleep_seconds(0.002);
        // A source that could not be opened (a refused screen share) ends the writer before
        // anything was recorded: that is the answer, not a recording that stops by itself.
        if (video_->ended() && video_->source_refused()) {
            const Status why = video_->status();
            cancel();
            return why.ok() ? Status::fail("화면을 찍기 시작하지 못했다") : why;
        }
    }
    // A device's first block can come a quarter of a second after it opened; second 0 should
    // find every source already capturing.
    wait_first_sound(1.0);
    return {};
}

void Session::wait_first_sound(double timeout_seconds)
{
    const double end = mono_now() + timeout_seconds;
    for (Recorder* r : {mic_.get(), system_.get()})
        while (r && !r->started_at() && !r->join(0.0) && mono_now() < end)
            sleep_seconds(0.005);
}

void Session::begin()
{
    if (!prepared_ || running_ || stopped_)
        return;
    const auto now = std::chrono::system_clock::now();
    begun_ = now;
    if (final_path.empty())
        final_path = unique_path(plan_.output_dir, make_name(ext_, plan_.note, now));
    clock_->begin(mono_now());
    running_ = true;
    // Enough for a recovery of the work files if the program never gets to finish them.
    journal_ = open_file(stem_ + ".journal", "ab");
    nlohmann::json head = {{"begin", std::chrono::duration<double>(now.time_since_epoch()).count()},
                           {"mode", plan_.mode},
                           {"ext", ext_},
                           {"fps", video_ ? video_->fps() : plan_.fps},
                           {"note", plan_.note},
                           {"name", u8str(u8path(final_path).filename())},
                           {"ink_fade", plan_.ink_state ? plan_.ink_state->fade : 0},
                           {"origin", media_start()}};
    write_finish_options(head, plan_.finish);
    journal(head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    const double zero = media_start();
    for (auto [rec, kind] : {std::pair{mic_.get(), "mic"}, std::pair{system_.get(), "system"}})
        if (rec && rec->started_at())
            journal(nlohmann::json{{"offset", kind}, {"seconds", *rec->started_at() - zero}}.dump());
    if (video_ && plan_.ink_state && plan_.finish.ink_save_json)
        ink_journal_.start("ink journal", [this] { _journal_ink(); });
}

void Session::_journal_ink()
{
    InkJournal ink;
    long long seen = -1;
    for (;;) {
        {
            std::unique_lock lock(ink_journal_mutex_);
            if (ink_journal_cv_.wait_for(lock, std::chrono::duration<double>(kInkJournalGap), [this] { return ink_journal_stop_; }))
                return;
        }
        // Every change raises the version: an unchanged drawing is not copied.
        if (plan_.ink_state->version() == seen)
            continue;
        auto [version, strokes] = plan_.ink_state->snapshot();
        seen = version;
        if (const std::string record = ink.record(strokes, mono_now()); !record.empty())
            journal(record);
    }
}

void Session::_stop_ink_journal()
{
    {
        std::lock_guard lock(ink_journal_mutex_);
        ink_journal_stop_ = true;
    }
    ink_journal_cv_.notify_all();
    ink_journal_.join(-1);
}

void Session::journal(const std::string& line)
{
    std::lock_guard lock(journal_mutex_);
    if (!journal_)
        return;
    // A line at a time, handed to the system at once: a killed program loses no marker.
    std::fputs((line + "\n").c_str(), journal_);
    std::fflush(journal_);
}

void Session::close_journal()
{
    std::lock_guard lock(journal_mutex_);
    if (journal_)
        std::fclose(journal_);
    journal_ = nullptr;
}

void Session::cancel()
{
    if (!prepared_ || running_ || stopped_)
        return;
    stopped_ = true;
    clock_->cancel();
    if (video_)
        video_->stop();
    for (Recorder* r : {mic_.get(), system_.get()})
        if (r)
            r->stop();
    // Nothing was recorded yet: a warm-up ends at once, unless a device or source is stuck.
    end_workers(10.0);
    for (const auto& t : temp)
        remove_quietly(t);
    remove_quietly(work_path);
    drop_lock();
}

void Session::drop_lock()
{
    close_journal();
    remove_quietly(stem_ + ".journal");
    if (!lock_)
        return;
    const std::string path = lock_->path();
    lock_.reset();
    remove_quietly(path);
}

bool Session::folder_gone() const
{
    return folder_id_ && folder_identity(plan_.output_dir) != folder_id_;
}

Status Session::condition() const
{
    if (!running_)
        return {};
    // The writers go on into files that no folder holds: only a look at the folder tells.
    if (folder_gone())
        return Status::fail("저장 폴더 " + plan_.output_dir + " 가 녹화 도중 없어졌다(지웠거나, 이름을 바꿨거나, 디스크를 뗐다)");
    std::string what, reason;
    // The screen is gone: what was recorded is finished.
    if (video_ && video_->screen_lost())
        return video_->status();
    if (video_ && video_->broken()) {
        what = "영상 인코더(ffmpeg)가 멈췄다";
        reason = system_words(video_->status().error());
    } else if (mic_ && mic_->broken()) {
        what = "마이크 소리를 파일에 쓰지 못했다";
        reason = system_words(mic_->status().error());
    } else if (system_ && system_->broken()) {
        what = "시스템 소리를 파일에 쓰지 못했다";
        reason = system_words(system_->status().error());
    } else {
        return {};
    }
    // The encoder only says its pipe broke; the folder says why.
    if (const std::optional<double> mb = free_space_mb(plan_.output_dir); mb && *mb < 1.0)
        reason = "디스크가 가득 찼다";
    return Status::fail(what + ": " + reason);
}

// The video follows the shared clock; the recorders drop what they capture while paused.
void Session::pause()
{
    if (!running_ || paused())
        return;
    clock_->pause(mono_now());
    for (Recorder* r : {mic_.get(), system_.get()})
        if (r)
            r->pause();
}

void Session::resume()
{
    if (!running_ || !paused())
        return;
    clock_->resume(mono_now());
    for (Recorder* r : {mic_.get(), system_.get()})
        if (r)
            r->resume();
}

long long Session::temp_bytes() const
{
    long long total = 0;
    for (const auto& t : temp)
        total += std::max<long long>(0, file_size_or(t));
    return total;
}

double Session::add_marker(const std::string& note)
{
    // After stop the finalize thread owns the markers.
    if (!running_)
        return 0.0;
    const double at = elapsed();
    const Marker added = markers.add(at, note);
    journal(nlohmann::json{{"marker", added.seconds}, {"note", added.note}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return at;
}

void Session::stop(bool wait)
{
    if (!running_)
        return;
    if (paused())
        resume();
    // Every worker ends its timeline at this moment: the video writes the frames due until now.
    const double now = mono_now();
    stopped_at_ = now;
    clock_->stop(now);
    const double seconds = clock_->media(now);
    running_ = false;
    stopped_ = true;
    _stop_ink_journal();
    // Before the writers end and close the only way left to what they wrote.
    if (folder_gone())
        hold_work_files();
    if (video_)
        video_->stop();
    for (Recorder* r : {mic_.get(), system_.get()})
        if (r)
            r->stop();
    finalize_.start("finalize", [this, seconds] { _finalize(seconds); });
    if (wait)
        finalize_.join(-1);
}

bool Session::wait_finished(double timeout_seconds)
{
    return finalize_.join(timeout_seconds);
}

double Session::media_start() const
{
    // Every source is placed on the one timeline, which begins when the recording does.
    return clock_->origin().value_or(0.0);
}

std::optional<Result> Session::result() const
{
    std::lock_guard lock(result_mutex_);
    return result_;
}

void Session::end_workers(double limit)
{
    if (video_ && !video_->join(limit)) {
        // A writer that ignores its stop is ended by killing its encoder.
        video_->abort();
        video_->join(5.0);
    }
    for (Recorder* r : {mic_.get(), system_.get()})
        if (r)
            r->join(limit);
}

std::array<std::pair<std::string*, const char*>, 3> Session::recorded_files()
{
    return {{{&video_temp_, ".video.tmp.mp4"}, {&mic_temp_, ".mic.tmp.wav"}, {&system_temp_, ".system.tmp.wav"}}};
}

std::vector<std::string> Session::work_files()
{
    std::vector<std::string> all;
    for (const auto& [path, ending] : recorded_files())
        all.push_back(*path);
    all.push_back(stem_ + ".journal");
    all.push_back(stem_ + ".lock");
    return all;
}

void Session::hold_work_files()
{
    // The video is open in the encoder only; the rest in this process.
    if (video_)
        if (const std::int64_t pid = video_->encoder_pid())
            held_.hold(pid, {video_temp_});
    held_.hold(0, work_files());
}

std::string Session::move_held_files()
{
    close_journal();
    const std::vector<std::string> folders = {plan_.output_dir, default_output_dir()};
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        std::error_code ec;
        std::filesystem::create_directories(u8path(folder), ec);
        if (!folder_identity(folder))
            continue;
        const std::string stem = free_stem(folder, ext_);
        StatusOr<std::unique_ptr<LockFile>> lock = LockFile::acquire(stem + ".lock");
        if (!lock)
            continue;
        std::vector<std::pair<std::string*, std::string>> copied;
        bool whole = true;
        if (held_.holds(stem_ + ".journal"))
            (void)held_.copy(stem_ + ".journal", stem + ".journal");
        for (const auto& [path, ending] : recorded_files()) {
            if (!held_.holds(*path))
                continue;
            if (!held_.copy(*path, stem + ending)) {
                whole = false;
                break;
            }
            copied.emplace_back(path, stem + ending);
        }
        if (!whole) {
            for (const auto& [from, to] : copied)
                remove_quietly(to);
            remove_quietly(stem + ".journal");
            remove_quietly(stem + ".lock");
            continue;
        }
        // A renamed folder still holds the originals: they live on in the copies.
        for (const std::string& old : work_files())
            if (const std::string at = held_.found_at(old); !at.empty())
                remove_quietly(at);
        for (const auto& [path, to] : copied) {
            std::replace(temp.begin(), temp.end(), *path, to);
            *path = to;
        }
        lock_ = std::move(lock.value());
        stem_ = stem;
        work_path = stem_ + ".out." + ext_;
        final_path = unique_path(folder, u8str(u8path(final_path).filename()));
        return i == 0 ? "녹화 도중 없어진 저장 폴더를 다시 만들어 거기에 저장했다"
                      : "녹화 도중 저장 폴더가 없어져 동영상 폴더 " + folder + " 에 저장했다";
    }
    return "녹화 도중 저장 폴더가 없어졌고, 녹화를 옮겨 둘 폴더를 만들지 못했다";
}

void Session::_finalize(double seconds)
{
    end_workers(kJoinLimit);
    std::string moved;
    if (!held_.empty())
        moved = move_held_files();

    Result r;
    try {
        r = _finish(seconds, moved);
    } catch (const std::exception& e) {
        r = failed(std::string("마무리 실패: ") + e.what());
        if (std::any_of(temp.begin(), temp.end(), [](const std::string& t) { return path_exists(t); }))
            r.message += "; 작업 파일을 남겼다: " + stem_ + ".*";
    }
    if (r.ok) {
        final_path = r.path;
        ascii_only = r.ascii_only;
        drop_lock();
    } else {
        close_journal();
        lock_.reset();
    }
    {
        std::lock_guard lock(result_mutex_);
        result_ = r;
    }
    if (on_done)
        on_done(r);
}

std::vector<SoundPart> Session::_audio_parts() const
{
    std::vector<SoundPart> parts;
    const double zero = media_start();
    for (auto [rec, path, kind] : {std::tuple{mic_.get(), &mic_temp_, "mic"}, std::tuple{system_.get(), &system_temp_, "system"}}) {
        // The work file's path, not the recorder's: a lost folder's files were moved.
        if (!rec || rec->frames_written() == 0 || !path_exists(*path))
            continue;
        auto t = rec->started_at();
        parts.push_back({*path, t ? *t - zero : 0.0, kind});
    }
    return parts;
}

std::string Session::_disk_stop(const Status& said)
{
    return "저장 폴더에 더 쓸 수 없어(" + system_words(said.error()) + ") 녹화를 멈췄다";
}

std::vector<std::string> Session::_problems(bool cut) const
{
    std::vector<std::string> problems;
    if (video_) {
        if (const Status said = video_->status(); !cut && !said)
            problems.push_back(disk_refused(said.error()) ? _disk_stop(said) : system_words(said.error()));
        for (const std::string& note : video_->notes())
            problems.push_back(system_words(note));
    }
    for (Recorder* rec : {mic_.get(), system_.get()}) {
        if (!rec)
            continue;
        if (const Status said = rec->status(); rec->cut_off()) {
            // Which source, and that nothing else was lost: the raw reason alone says neither.
            problems.push_back(std::string(rec == mic_.get() ? "마이크" : "시스템") + " 소리가 녹음 도중 끊겼다(" +
                               system_words(said.error()) + "). 그때까지 받은 소리와 나머지는 남겼다");
        } else if (!said && disk_refused(said.error())) {
            // A full or refusing disk stops every writer with the same words: said once, as
            // the cause (by the video's end when it has one).
            if (!cut)
                problems.push_back(_disk_stop(said));
        } else if (!said) {
            problems.push_back(system_words(said.error()));
        }
        for (const std::string& note : rec->notes())
            problems.push_back(system_words(note));
    }
    std::erase_if(problems, [](const std::string& e) { return e.empty(); });
    return problems;
}

Result Session::_finish(double seconds, const std::string& moved)
{
    Finish f;
    f.mode = plan_.mode;
    f.stem = stem_;
    f.seconds = seconds;
    // An encoder that ended early cut the video short, as does a disk that refused its last
    // writes: the rest of the recording ends with what the file holds whole.
    const bool cut = video_ && (video_->broken() || (!video_->status() && disk_refused(video_->status().error())));
    f.problems = _problems(cut);
    if (video_) {
        f.video = video_temp_;
        f.video_parts = video_->parts();
        f.fps = video_->fps();
        f.video_seconds = video_->seconds();
        f.cut = cut;
        if (const Status said = video_->status(); cut)
            f.cut_reason = disk_refused(said.error()) ? _disk_stop(said) : "영상 인코더(ffmpeg)가 도중에 끝났다: " + system_words(said.error());
    }
    f.sounds = _audio_parts();
    f.markers = markers;
    if (plan_.ink_state) {
        f.ink = plan_.ink_state->snapshot().second;
        f.ink_fade = plan_.ink_state->fade;
        f.ink_at = stopped_at_;
        f.ink_origin = media_start();
    }
    f.wanted = final_path;
    f.elsewhere = {default_output_dir(), home_dir()};
    f.fallback = u8str(u8path(final_path).parent_path() / u8path(make_name(ext_, {}, begun_)));
    f.options = plan_.finish;

    f.remarks.push_back(moved);
    f.remarks.push_back(capture_note);
    if (video_)
        f.remarks.push_back(video_->capture_note());
    if (video_ && !cut && !video_->screen_lost()) {
        // Time missing from the video (a writer that ended early): the frames sent fall short
        // of the recording.
        const double missing = seconds - video_->seconds();
        if (missing > 1.0 / video_->fps() + 1e-6) {
            f.remarks.push_back("PC 가 못 따라가 " + fixed_decimals(missing, 1) + "초를 놓쳤다(중복 " +
                                std::to_string(video_->frames_dup()) + "장). 초당 프레임이나 출력 크기를 낮추면 좋다");
        }
        // A machine that fell behind keeps the time by repeating the picture: say how much of it.
        const double repeated = static_cast<double>(video_->frames_dup()) / video_->fps();
        if (repeated >= kRepeatNote && video_->seconds() > 0) {
            const auto share = static_cast<int>(std::lround(100.0 * repeated / video_->seconds()));
            f.remarks.push_back("PC 가 못 따라가 영상 가운데 " + fixed_decimals(repeated, 1) + "초(" + std::to_string(share) +
                                "%)는 앞 장면을 되풀이했다. 초당 프레임이나 출력 크기를 낮추면 좋다");
        }
    }
    return finalize(std::move(f));
}

}  // namespace orvane
