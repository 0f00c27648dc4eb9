#include "orvane/videowriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>

#include "orvane/clock.h"
#include "orvane/cursor.h"
#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/ink.h"
#include "orvane/mp4.h"
#include "orvane/naming.h"
#include "orvane/pip.h"
#include "orvane/pixels.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/win32util.h"
#include "orvane/yuv.h"

namespace orvane {

namespace {

// The live view refreshes five times a second; a fresh copy as often is enough, and each costs
// a whole frame's copy.
constexpr double kPublishPeriod = 0.2;
// A larger pipe halves the time a big frame spends in write().
constexpr std::size_t kPipeBytes = 1 << 20;
// An encoder that takes no frame for this long has stopped (a stopped or hung process): it is
// ended and a new one takes over. A busy machine's encoder takes a frame within a fraction of it.
constexpr double kStallSeconds = 2.0;
constexpr const char* kGrabFailed = "캡처 실패, 직전 프레임 사용";

bool known_quality(const std::string& q)
{
    return q == "high" || q == "normal" || q == "small";
}

}  // namespace

const std::vector<SizeChoice>& SIZE_CHOICES()
{
    static const std::vector<SizeChoice> table = {
        {"orig", "원본"},   {"1080p", "1080p"}, {"1440p", "1440p"}, {"2160p", "4K (2160p)"},
        {"4320p", "8K (4320p)"}, {"75", "75%"},      {"50", "50%"},
    };
    return table;
}

int SIZE_HEIGHT(const std::string& key)
{
    if (key == "1080p")
        return 1080;
    if (key == "1440p")
        return 1440;
    if (key == "2160p")
        return 2160;
    if (key == "4320p")
        return 4320;
    return 0;
}

std::string video_part_path(const std::string& first, int n)
{
    return strip_extension(first) + "." + std::to_string(n) + ".mp4";
}

std::pair<int, int> output_size(const Rect& rect, const std::string& out_size, int scale)
{
    const int w = rect.width, h = rect.height;
    double f;
    if (int target = SIZE_HEIGHT(out_size); target > 0)
        f = static_cast<double>(std::min(h, target)) / h;
    else if (out_size == "75" || out_size == "50")
        f = std::stoi(out_size) / 100.0;
    else
        f = scale / 100.0;
    auto side = [f](int v) {
        long long n = static_cast<long long>(v * f);
        n -= n % 2;
        return static_cast<int>(std::max(2LL, n));
    };
    return {side(w), side(h)};
}


// ---- VideoWriter

VideoWriter::VideoWriter(std::unique_ptr<FrameSource> source, Rect rect, int fps, std::string out_path)
    : VideoWriter(std::move(source), rect, fps, std::move(out_path), Options{})
{
}

VideoWriter::VideoWriter(std::unique_ptr<FrameSource> source, Rect rect, int fps, std::string out_path,
                         Options o)
    : source_(std::move(source)),
      rect_(rect.even()),
      fps_(std::max(1, fps)),
      out_path_(std::move(out_path)),
      quality_(known_quality(o.quality) ? o.quality : "normal"),
      scale_(o.scale == 100 || o.scale == 75 || o.scale == 50 ? o.scale : 100),
      out_size_(o.out_size),
      show_cursor_(o.show_cursor),
      click_effect_(o.click_effect),
      cursor_pos_(std::move(o.cursor_pos)),
      cursor_down_(std::move(o.cursor_down)),
      encoder_(o.encoder.empty() ? "libx264" : o.encoder),
      pipe_format_(o.pipe_format == "bgra" || !have_yuv420p() ? "bgra" : "yuv420p"),
      changed_rows_only_(o.changed_rows_only),
      pip_source_(std::move(o.pip_source)),
      pip_rect_(o.pip_rect),
      pip_corner_(o.pip_corner),
      ink_state_(std::move(o.ink_state)),
      ink_compositor_(std::move(o.ink_compositor)),
      clock_(o.clock ? o.clock : std::make_shared<RecordingClock>()),
      owns_clock_(!o.clock)
{
    if (out_size_ == "75")
        scale_ = 75;
    else if (out_size_ == "50")
        scale_ = 50;
    if (!cursor_pos_)
        cursor_pos_ = [] { return position(); };
    if (!cursor_down_)
        cursor_down_ = [] { return clicked(); };
    if (pip_source_ && !pip_rect_)
        pip_source_.reset();
    parts_.push_back(out_path_);
}

VideoWriter::~VideoWriter()
{
    stop();
    if (!thread_.join(5.0)) {
        abort();
        thread_.join(-1);
    }
}

void VideoWriter::start()
{
    thread_.start("video", [this] {
        if (Status failure = run_guarded([this] { run(); }); !failure)
            fail(failure.error());
        ended_ = true;
    });
}

bool VideoWriter::join(double timeout_seconds)
{
    return thread_.join(timeout_seconds);
}

void VideoWriter::pause()
{
    if (owns_clock_)
        clock_->pause(mono_now());
}

void VideoWriter::resume()
{
    if (owns_clock_)
        clock_->resume(mono_now());
}

void VideoWriter::stop()
{
    // A shared clock was stopped by its owner at the same moment; the first stop counts.
    clock_->stop(mono_now());
}

void VideoWriter::abort()
{
    stop();
    aborted_ = true;
    std::lock_guard lock(ffmpeg_mutex_);
    if (ffmpeg_)
        ffmpeg_->kill();
}

std::optional<double> VideoWriter::started_at() const
{
    double t = started_at_.load();
    return t < 0 ? std::nullopt : std::optional<double>(t);
}

Status VideoWriter::status() const
{
    std::lock_guard lock(said_mutex_);
    return failure_;
}

std::vector<std::string> VideoWriter::notes() const
{
    std::lock_guard lock(said_mutex_);
    std::vector<std::string> texts;
    for (const auto& kept : notes_)
        texts.push_back(kept.second);
    if (frames_off_screen_ > 0)
        texts.push_back("녹화 영역이 화면 밖에 있어 " + fixed_decimals(static_cast<double>(frames_off_screen_) / fps_, 1) +
                        "초는 검게 찍혔다(모니터를 떼었거나 해상도가 바뀌었다)");
    if (!restarted_at_.empty()) {
        std::string when;
        bool stalled = false, ended = false;
        for (const auto& [at, stall] : restarted_at_) {
            when += (when.empty() ? "" : ", ") + fixed_decimals(at, 1) + "초";
            (stall ? stalled : ended) = true;
        }
        texts.push_back("영상 인코더(ffmpeg)가 녹화 " + when + "에 " + (stalled && ended ? "끝나거나 멈춰" : stalled ? "멈춰" : "끝나") +
                        " 새 인코더로 이어 녹화했다. 그 사이 " + fixed_decimals(static_cast<double>(frames_bridged_) / fps_, 1) +
                        "초는 직전 장면으로 채웠다");
    }
    return texts;
}

void VideoWriter::forget_note(const std::string& kind)
{
    std::lock_guard lock(said_mutex_);
    std::erase_if(notes_, [&](const auto& kept) { return kept.first == kind; });
}

std::vector<std::string> VideoWriter::parts() const
{
    std::lock_guard lock(ffmpeg_mutex_);
    return parts_;
}

void VideoWriter::fail(const std::string& text)
{
    std::lock_guard lock(said_mutex_);
    failure_ = Status::fail(failure_.ok() ? text : failure_.error() + "\n" + text);
}

void VideoWriter::note(const std::string& kind, const std::string& detail)
{
    std::lock_guard lock(said_mutex_);
    std::string text = kind + ": " + detail;
    auto same = std::ranges::find(notes_, kind, &std::pair<std::string, std::string>::first);
    if (same != notes_.end())
        same->second = std::move(text);
    else
        notes_.emplace_back(kind, std::move(text));
}

std::vector<std::string> VideoWriter::ffmpeg_args() const
{
    return args_for(out_path_);
}

std::vector<std::string> VideoWriter::args_for(const std::string& path) const
{
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", pipe_format_,
                                     "-s", std::to_string(rect_.width) + "x" + std::to_string(rect_.height),
                                     "-r", std::to_string(fps_), "-i", "-", "-an"};
    auto [ow, oh] = output_size();
    if (ow != rect_.width || oh != rect_.height) {
        args.push_back("-vf");
        args.push_back("scale=" + std::to_string(ow) + ":" + std::to_string(oh) + ":flags=bicubic");
    }
    const std::vector<std::string> encoder = encoder_args(encoder_, quality_);
    args.insert(args.end(), encoder.begin(), encoder.end());
    // Frames the encoder holds back are lost when it is killed: x264's lookahead thread need not
    // hold more.
    if (encoder.size() > 1 && encoder[1] == "libx264")
        args.insert(args.end(), {"-x264-params", "sync-lookahead=0"});
    // Fragments of half a second, each written out at once: a recording cut off by a crash, a
    // killed encoder or a full disk keeps everything up to its last complete fragment.
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-movflags", "+frag_keyframe+empty_moov+default_base_moof",
                             "-frag_duration", "500000", "-flush_packets", "1"});
    args.push_back(path);
    return args;
}

Status VideoWriter::open_ffmpeg()
{
    std::string exe = find_ffmpeg();
    if (exe.empty())
        return Status::fail(kNoFfmpeg);
    std::vector<std::string> argv;
    {
        std::lock_guard lock(ffmpeg_mutex_);
        argv = args_for(parts_.back());
    }
    argv.insert(argv.begin(), exe);
    SpawnOptions opt;
    opt.stdin_pipe = true;
    opt.stderr_pipe = true;
    opt.stdin_pipe_bytes = kPipeBytes;
    StatusOr<std::unique_ptr<ChildProcess>> spawned = ChildProcess::spawn(argv, opt);
    if (!spawned)
        return spawned.status();
    std::shared_ptr<ChildProcess> child = std::move(spawned.value());
    ffmpeg_stderr_ = std::make_unique<StderrDrain>();
    ffmpeg_stderr_->start(child.get());
    std::lock_guard lock(ffmpeg_mutex_);
    ffmpeg_ = std::move(child);
    return {};
}

std::int64_t VideoWriter::encoder_pid()
{
    std::lock_guard lock(ffmpeg_mutex_);
    return ffmpeg_ ? ffmpeg_->pid() : 0;
}

void VideoWriter::close_ffmpeg()
{
    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard lock(ffmpeg_mutex_);
        child = ffmpeg_;
    }
    if (!child)
        return;
    child->close_stdin();
    std::optional<int> code = child->wait(120.0);
    if (!code) {
        fail("ffmpeg 가 120초 안에 끝나지 않아 멈췄다");
        child->kill();
        child->wait(-1);
    }
    // What it printed, unless a restart that did not happen has read it already.
    std::string err = ffmpeg_stderr_ ? clean_text(ffmpeg_stderr_->finish()) : std::exchange(ffmpeg_said_, {});
    if (code && *code != 0 && !err.empty())
        fail(err);
    ffmpeg_stderr_.reset();
    std::lock_guard lock(ffmpeg_mutex_);
    ffmpeg_.reset();
}

namespace {

// The folder of `path` cannot take a new encoder's file: little room, or the encoder said the
// disk refused it.
bool folder_refuses(const std::string& path, const std::string& said)
{
    if (const std::optional<double> mb = free_space_mb(u8str(u8path(path).parent_path())); mb && *mb < 16.0)
        return true;
    return disk_refused(said);
}

}  // namespace

bool VideoWriter::restart_encoder()
{
    const bool stalled = stalled_.exchange(false);
    if (aborted_ || clock_->read(mono_now()).stopped || restarts_ >= kMaxEncoderRestarts)
        return false;
    std::shared_ptr<ChildProcess> old;
    std::string part;
    {
        std::lock_guard lock(ffmpeg_mutex_);
        old = ffmpeg_;
        part = parts_.back();
    }
    // Gone, or made to go: its part is then as it will stay.
    old->kill();
    old->wait(10.0);
    if (ffmpeg_stderr_) {
        ffmpeg_said_ = clean_text(ffmpeg_stderr_->finish());
        ffmpeg_stderr_.reset();
    }
    // The part keeps its whole fragments; one with none is not a part. An encoder that ended by
    // itself before its first fragment cannot run here, and one that the folder refused (full,
    // read-only) would meet the same: no new one then, and close_ffmpeg says what it printed.
    const Mp4Fragments kept = scan_fragments(part);
    if ((kept.samples == 0 && !stalled) || folder_refuses(part, ffmpeg_said_))
        return false;
    ffmpeg_said_.clear();
    // Where the picture stands still until the new encoder's first fresh frame.
    const double at = static_cast<double>(frames_in_parts_ + kept.samples) / fps_;
    std::error_code ec;
    if (kept.truncated)
        std::filesystem::resize_file(u8path(part), static_cast<std::uintmax_t>(kept.complete_bytes), ec);
    {
        std::lock_guard lock(ffmpeg_mutex_);
        ffmpeg_.reset();
        if (kept.samples == 0 && parts_.size() > 1) {
            parts_.pop_back();
            remove_quietly(part);
        }
        frames_in_parts_ += kept.samples;
        parts_.push_back(video_part_path(out_path_, restarts_ + 2));
    }
    ++restarts_;
    if (Status opened = open_ffmpeg(); !opened) {
        fail(opened.error());
        return false;
    }
    std::lock_guard lock(said_mutex_);
    restarted_at_.emplace_back(at, stalled);
    return true;
}

Status VideoWriter::composite(std::uint8_t* frame)
{
    const std::span<std::uint8_t> view(frame, rect_.frame_bytes());
    // Later layers paint over earlier ones: webcam picture, then ink, then the pointer.
    if (pip_source_) {
        // A webcam without a frame yet, or any failure here, only leaves this frame without it.
        if (pip_source_->grab(pip_frame_.data()))
            overlay(view, rect_, pip_frame_, *pip_rect_, pip_corner_);
    }
    if (ink_layer_ && !ink_on_screen()) {
        if (Status s = ink_layer_->composite(view); !s) {
            note("필기 합성 실패, 획 없이 녹화", s.error());
            ink_layer_.reset();
        }
    }
    if (show_cursor_) {
        const std::optional<Rect> followed = source_->current();
        const bool down = click_effect_ && cursor_down_();
        if (Status s = draw(view, followed.value_or(rect_), cursor_pos_(), _SCALE, down); !s)
            return s;
    }
    return {};
}

bool VideoWriter::ink_on_screen() const
{
    // Where the screen copy already holds the overlay's ink, once is enough.
    return source_->copies_screen() && ink_state_ && ink_state_->on_screen() == source_->current().value_or(rect_);
}

bool VideoWriter::repeats_unchanged() const
{
    // Only while no layer of ours changes the picture by itself.
    return source_->unchanged() && !pip_source_ && !show_cursor_ && (!ink_layer_ || ink_on_screen());
}

bool VideoWriter::publish(const std::uint8_t* frame, bool final)
{
    // Each copy costs a whole frame: none while nobody looks (the window hidden while recording).
    if (!final && !frame_taken_)
        return false;
    const double now = mono_now();
    if (!final && last_publish_ >= 0 && now - last_publish_ < kPublishPeriod)
        return false;
    last_publish_ = now;
    frame_taken_ = false;
    ++frames_published_;
    std::shared_ptr<Frame> target = publish_pool_.take(last_frame_.load().get(), rect_.frame_bytes());
    // In-place grabs leave alpha as the screen had it; a published frame is a picture.
    copy_opaque(target->data(), frame, target->size() / 4);
    last_frame_.store(target);
    return true;
}

bool VideoWriter::warm_up()
{
    if (ink_state_ && ink_compositor_)
        ink_layer_ = ink_compositor_(ink_state_, rect_);
    if (Status s = source_->open(); !s) {
        fail(s.error());
        source_refused_ = true;
        return false;
    }
    if (source_->pointer_by_system())
        show_cursor_ = false;
    if (source_->has_wait_first()) {
        // In slices, so that a recording cancelled meanwhile does not wait for it.
        bool first = false;
        for (int slice = 0; slice < 100 && !first && !clock_->cancelled(); ++slice)
            first = source_->wait_first(0.1);
        if (clock_->cancelled())
            return false;
        if (!first) {
            const Status said = source_->status();
            fail(said.ok() ? "원천에서 프레임이 오지 않는다" : said.error());
            return false;
        }
    }
    if (pip_source_) {
        if (Status p = pip_source_->open(); !p) {
            note("웹캠을 못 열어 겹치기 없이 녹화", p.error());
            pip_source_->close();
            pip_source_.reset();
        } else {
            pip_frame_.resize(pip_rect_->frame_bytes());
        }
    }
    if (Status f = open_ffmpeg(); !f) {
        fail(f.error());
        return false;
    }
    return !clock_->cancelled();
}

// The frame loop of one recording on the video thread: tick k of the timeline is due at second
// k / fps; each due tick gets the freshest picture the machine can make, and ticks that fell due
// meanwhile repeat the one before it.
class VideoWriter::Loop {
public:
    explicit Loop(VideoWriter& w);
    void run();

private:
    // Ticks that belong in the video by the reading. After stop, every tick that began before the
    // stop, and at least one.
    long long due_by(const RecordingClock::Reading& r) const;
    // Sends `sent_` once more; false when the encoder no longer takes frames.
    bool write_frame();
    // Grabs and paints the next frame; null on failure, with `status` set.
    std::uint8_t* next_frame(Status& status);
    // The same where the source copies only changed rows: `rows_` gets the rows that differ
    // from the frame before (none: the picture stands as it was sent).
    std::uint8_t* next_rows(Status& status);
    // The rows each of our layers covers on this frame, where the pointer is, and what the
    // followed target's area is.
    struct Layers {
        Rect followed;
        std::optional<Point> pointer_at;
        bool down = false;
        std::pair<int, int> arrow{0, 0};
        std::pair<int, int> pip{0, 0};
        std::pair<int, int> ink{0, 0};
    };
    // Each layer adds to `rows_` what it covered and covers now when it changed.
    void pointer_layer(Layers& layers);
    void pip_layer(Layers& layers);
    void ink_layer(Layers& layers);
    // Grows `rows_` until every layer it touches lies wholly in it.
    void cover_layers(const Layers& layers);
    // Paints the layers over the rows copied afresh; a failed ink layer is dropped with a note.
    Status paint_layers(std::span<std::uint8_t> view, const Layers& layers);
    // Converts the rows that changed into the picture that goes next.
    void take_rows(std::uint8_t* frame);
    // A fresh frame becomes `cur_`, and `sent_` its bytes as they cross the pipe.
    void take_fresh(std::uint8_t* frame);
    // The picture for the tick at hand, by the route this loop takes: `sent_` once made, kept
    // as it was when nothing changed or the frame failed (`status` says why).
    enum class Made { fresh, unchanged, failed };
    Made make_picture(Status& status);
    // The same without noting whether the area lies off the screen.
    Made make_picture_by_route(Status& status);
    // Tick 0's frame goes to the encoder shortly before second 0: the encoder opens on it (tens
    // of milliseconds for x264, during which ffmpeg reads nothing) while no tick is due yet.
    bool prime();
    bool before_begin() const;
    // Writes the ticks due by `due`; false when the loop must end.
    bool catch_up(long long due);

    VideoWriter& w_;
    const std::size_t bytes_;
    // What crosses the pipe: the painted frame itself, or its yuv420p picture in one of two
    // buffers of our own (a repeat sends the same picture again, unconverted).
    const bool yuv_;
    const std::size_t sent_bytes_;
    PipeMemory pictures_[2];
    int picture_turn_ = 0;
    // Sources that copy into our buffers get two: a failed grab never spoils the frame that is
    // sent again. Sources that grab in place keep two of their own.
    const bool in_place_;
    Frame own_[2];
    int own_turn_ = 0;
    // The previous frame, when an in-place grab succeeded but the frame failed.
    Frame held_;
    // Pages handed to the pipe without a copy must stay unchanged until ffmpeg has read them.
    // That holds for the frame sent before the last one when a frame is larger than the pipe.
    const bool shared_pages_;
    std::uint8_t* cur_ = nullptr;
    const std::uint8_t* sent_ = nullptr;  // the bytes of `cur_` as they cross the pipe
    // `cur_` is newer than the frame published last: a still picture that follows it is
    // published then, or the live view would keep the older one.
    bool unpublished_ = false;
    long long tick_ = 0;
    // Ticks before this one repeat the picture across an encoder's restart.
    long long bridge_until_ = 0;
    // Since when every grab has failed; negative while they succeed.
    double failing_since_ = -1.0;

    // Changed rows only: the source keeps one frame, on which our layers stay painted where
    // nothing under them changed. Each picture buffer knows the rows it lags the frame by.
    const bool by_rows_;
    RowSpans rows_;
    RowSpans stale_[2];
    RowSpans convert_;  // kept for its storage
    // The kept frame is to be made whole again (a grab or a layer failed on it).
    bool lost_ = false;
    // What our layers painted on the kept frame: the pointer at a place of the frame (with the
    // ring when down), the webcam picture, the ink.
    std::optional<Point> pointer_at_;
    bool pointer_down_ = false;
    std::pair<int, int> pointer_rows_{0, 0};
    bool pip_shown_ = false;
    std::pair<int, int> ink_rows_{0, 0};
};

VideoWriter::Loop::Loop(VideoWriter& w)
    : w_(w),
      bytes_(w.rect_.frame_bytes()),
      yuv_(w.pipe_format_ == "yuv420p"),
      sent_bytes_(yuv_ ? yuv420p_bytes(w.rect_.width, w.rect_.height) : bytes_),
      in_place_(w.source_->has_grab_in_place()),
      shared_pages_(sent_bytes_ >= 2 * w.ffmpeg_->stdin_capacity()),
      by_rows_(w.changed_rows_only_ && yuv_ && w.source_->has_changed_rows())
{
    stale_[0] = stale_[1] = RowSpans::all(w.rect_.height);
    w.changed_rows_ = by_rows_;
    if (yuv_) {
        pictures_[0] = pipe_memory(sent_bytes_);
        pictures_[1] = pipe_memory(sent_bytes_);
    }
    if (!in_place_) {
        own_[0].resize(bytes_);
        own_[1].resize(bytes_);
    }
}

long long VideoWriter::Loop::due_by(const RecordingClock::Reading& r) const
{
    if (r.stopped)
        return std::max(1LL, static_cast<long long>(std::ceil(r.media * w_.fps_ - 1e-6)));
    return static_cast<long long>(std::floor(r.media * w_.fps_ + 1e-9)) + 1;
}

bool VideoWriter::Loop::write_frame()
{
    ChildProcess& ffmpeg = *w_.ffmpeg_;
    w_.write_since_ = mono_now();
    Status s = shared_pages_ ? ffmpeg.write_stdin_shared(sent_, sent_bytes_) : ffmpeg.write_stdin(sent_, sent_bytes_);
    w_.write_since_ = -1.0;
    if (!s) {
        // The encoder ended or stopped reading. A new one goes on from the last frame the old one
        // kept; the ticks up to now repeat the picture (this frame among them).
        if (w_.restart_encoder()) {
            tick_ = w_.frames_in_parts_;
            w_.frames_sent_ = tick_;
            bridge_until_ = due_by(w_.clock_->read(mono_now()));
            return true;
        }
        // Else what it wrote so far is the video.
        w_.fail(s.error());
        w_.broken_ = true;
        return false;
    }
    if (w_.started_at_.load() < 0)
        w_.started_at_ = mono_now();
    if (w_.off_screen_now_)
        ++w_.frames_off_screen_;
    ++w_.frames_sent_;
    ++tick_;
    return true;
}

std::uint8_t* VideoWriter::Loop::next_frame(Status& status)
{
    std::uint8_t* frame = nullptr;
    if (in_place_) {
        StatusOr<std::uint8_t*> got = w_.source_->grab_in_place();
        if (!got) {
            status = got.status();
            return nullptr;
        }
        frame = got.value();
    } else {
        frame = own_[own_turn_].data();
        if (status = w_.source_->grab(frame); !status)
            return nullptr;
    }
    if (status = w_.composite(frame); !status) {
        // The source has moved on to this buffer: keep the previous frame where it stays put.
        if (in_place_ && cur_ && cur_ != held_.data()) {
            held_.assign(cur_, cur_ + bytes_);
            cur_ = held_.data();
        }
        return nullptr;
    }
    if (!in_place_)
        own_turn_ ^= 1;
    return frame;
}

std::uint8_t* VideoWriter::Loop::next_rows(Status& status)
{
    FrameSource& source = *w_.source_;
    const int height = w_.rect_.height;
    rows_.clear();
    source.changed_rows(rows_);
    if (lost_ || !cur_)
        rows_.set_all(height);

    // Each layer of ours that changes takes the rows it covered and covers now.
    Layers layers;
    layers.followed = source.current().value_or(w_.rect_);
    pointer_layer(layers);
    pip_layer(layers);
    ink_layer(layers);
    cover_layers(layers);
    if (rows_.empty())
        return cur_;

    StatusOr<std::uint8_t*> got = source.grab_rows(rows_);
    w_.rows_copied_ += rows_.rows();
    lost_ = !got;
    // A failed ink layer marks the frame lost and the recording goes on.
    status = got ? paint_layers(std::span<std::uint8_t>(got.value(), bytes_), layers) : got.status();
    if (!status) {
        lost_ = true;
        return nullptr;
    }
    return got.value();
}

void VideoWriter::Loop::pointer_layer(Layers& layers)
{
    if (w_.show_cursor_) {
        const std::optional<Point> pos = w_.cursor_pos_();
        layers.down = w_.click_effect_ && w_.cursor_down_();
        layers.arrow = pointer_rows(layers.followed, pos, _SCALE);
        if (layers.arrow.first < layers.arrow.second)
            layers.pointer_at = Point{pos->x - layers.followed.left, pos->y - layers.followed.top};
    }
    if (layers.pointer_at != pointer_at_ || (layers.pointer_at && layers.down != pointer_down_)) {
        rows_.add(pointer_rows_.first, pointer_rows_.second);
        rows_.add(layers.arrow.first, layers.arrow.second);
    }
    pointer_at_ = layers.pointer_at;
    pointer_down_ = layers.down;
    pointer_rows_ = layers.arrow;
}

void VideoWriter::Loop::pip_layer(Layers& layers)
{
    if (!w_.pip_source_)
        return;
    // A webcam without a new picture keeps the last one.
    const bool fresh = w_.pip_source_->grab(w_.pip_frame_.data()).ok();
    pip_shown_ = pip_shown_ || fresh;
    if (pip_shown_) {
        const Rect area = pip_area(w_.rect_, *w_.pip_rect_, w_.pip_corner_);
        layers.pip = {area.top, area.top + area.height};
    }
    if (fresh)
        rows_.add(layers.pip.first, layers.pip.second);
}

void VideoWriter::Loop::ink_layer(Layers& layers)
{
    if (w_.ink_layer_ && !w_.ink_on_screen()) {
        const InkCompositor::Rows r = w_.ink_layer_->prepare(mono_now(), w_.rect_.height);
        layers.ink = {r.first, r.end};
        if (r.changed) {
            rows_.add(ink_rows_.first, ink_rows_.second);
            rows_.add(layers.ink.first, layers.ink.second);
        }
    } else {
        rows_.add(ink_rows_.first, ink_rows_.second);  // no longer ours to paint
    }
    ink_rows_ = layers.ink;
}

void VideoWriter::Loop::cover_layers(const Layers& layers)
{
    // A layer over a changed row is painted again whole, over rows copied afresh.
    for (bool grew = true; grew;) {
        rows_.make_even(w_.rect_.height);
        grew = false;
        for (const auto& [first, end] : {layers.arrow, layers.pip, layers.ink})
            if (rows_.intersects(first, end) && !rows_.covers(first, end)) {
                rows_.add(first, end);
                grew = true;
            }
    }
}

Status VideoWriter::Loop::paint_layers(std::span<std::uint8_t> view, const Layers& layers)
{
    if (pip_shown_ && rows_.intersects(layers.pip.first, layers.pip.second))
        overlay(view, w_.rect_, w_.pip_frame_, *w_.pip_rect_, w_.pip_corner_);
    if (rows_.intersects(layers.ink.first, layers.ink.second)) {
        if (Status s = w_.ink_layer_->blend(view); !s) {
            // The recording goes on without strokes; the frame is made whole next time.
            w_.note("필기 합성 실패, 획 없이 녹화", s.error());
            w_.ink_layer_.reset();
            lost_ = true;
        }
    }
    if (!rows_.intersects(layers.arrow.first, layers.arrow.second))
        return {};
    const Rect& f = layers.followed;
    return draw(view, f, Point{layers.pointer_at->x + f.left, layers.pointer_at->y + f.top}, _SCALE, layers.down);
}

void VideoWriter::Loop::take_rows(std::uint8_t* frame)
{
    cur_ = frame;
    unpublished_ = !w_.publish(cur_);
    // The other buffer may still be in the pipe: this one catches up with what it missed too.
    const int turn = picture_turn_;
    picture_turn_ ^= 1;
    convert_ = rows_;
    convert_.add(stale_[turn]);
    std::uint8_t* picture = pictures_[turn].get();
    for (const auto& [first, end] : convert_.spans())
        bgra_rows_to_yuv420p(cur_, w_.rect_.width, w_.rect_.height, first, end, picture);
    stale_[turn].clear();
    stale_[turn ^ 1].add(rows_);
    sent_ = picture;
}

void VideoWriter::Loop::take_fresh(std::uint8_t* frame)
{
    cur_ = frame;
    unpublished_ = !w_.publish(cur_);
    if (!yuv_) {
        sent_ = cur_;
        return;
    }
    // After all painting; the other buffer may still be in the pipe.
    std::uint8_t* picture = pictures_[picture_turn_].get();
    picture_turn_ ^= 1;
    bgra_to_yuv420p(cur_, w_.rect_.width, w_.rect_.height, picture);
    sent_ = picture;
}

VideoWriter::Loop::Made VideoWriter::Loop::make_picture(Status& status)
{
    const Made made = make_picture_by_route(status);
    // An area off the screen is black there: its ticks are counted, to be said.
    if (made != Made::failed)
        w_.off_screen_now_ = w_.source_->off_screen();
    return made;
}

VideoWriter::Loop::Made VideoWriter::Loop::make_picture_by_route(Status& status)
{
    if (by_rows_) {
        std::uint8_t* frame = next_rows(status);
        if (!frame)
            return Made::failed;
        if (cur_ && rows_.empty())
            return Made::unchanged;
        take_rows(frame);
        return Made::fresh;
    }
    if (cur_ && w_.repeats_unchanged())
        return Made::unchanged;
    std::uint8_t* frame = next_frame(status);
    if (!frame)
        return Made::failed;
    take_fresh(frame);
    return Made::fresh;
}

bool VideoWriter::Loop::before_begin() const
{
    const RecordingClock& clock = *w_.clock_;
    return !clock.origin() && !clock.cancelled() && !clock.read(0.0).stopped;
}

bool VideoWriter::Loop::prime()
{
    // The first grab sets up the capture, and ffmpeg gets to its first read.
    Status warm;
    if (by_rows_) {
        RowSpans rows;
        w_.source_->changed_rows(rows);
        const StatusOr<std::uint8_t*> got = w_.source_->grab_rows(rows);
        lost_ = !got;
        warm = got.status();
    } else if (in_place_) {
        warm = w_.source_->grab_in_place().status();
    } else {
        warm = w_.source_->grab(own_[0].data());
    }
    w_.ffmpeg_->wait_reading_stdin(2.0);

    for (double wait = w_.prime_at_ - mono_now(); wait > 0 && before_begin(); wait = w_.prime_at_ - mono_now())
        sleep_seconds(std::min(wait, 0.02));
    if (!before_begin())
        return true;
    Status s;
    if (make_picture(s) == Made::failed)
        return true;
    if (!write_frame())
        return false;
    // Back at its input with the frame taken: the encoder is open.
    w_.ffmpeg_->wait_reading_stdin(2.0);
    return true;
}

bool VideoWriter::Loop::catch_up(long long due)
{
    // The fresh frame is for the latest due tick, grabbed now; ticks that fell due before it
    // (while earlier frames were made and written, during a blocked write, after a pause or stop
    // was asked for) repeat the picture before it. However far behind the machine is, the video
    // keeps the recording's time, and a picture is never placed before the moment it shows, so
    // it stays with its sound.
    const std::uint8_t* previous = sent_;
    Status s;
    const Made made = make_picture(s);
    if (made != Made::failed)
        failing_since_ = -1.0;
    switch (made) {
    case Made::fresh:
        break;
    case Made::unchanged:
        // Nothing changed: the picture goes again as it was sent, not grabbed or converted.
        ++w_.frames_unchanged_;
        if (unpublished_)
            unpublished_ = !w_.publish(cur_);
        break;
    case Made::failed:
        if (!cur_) {
            w_.fail(s.error());
            return false;
        }
        if (failing_since_ < 0)
            failing_since_ = mono_now();
        if (mono_now() - failing_since_ >= kScreenLostSeconds) {
            // Said as the end, not also as frames repeated.
            w_.fail("화면을 " + fixed_decimals(kScreenLostSeconds, 0) + "초 넘게 읽지 못했다(" + s.error() + ")");
            w_.forget_note(kGrabFailed);
            w_.screen_lost_ = true;
            return false;
        }
        w_.note(kGrabFailed, s.error());
        if (!yuv_)
            sent_ = cur_;  // it may have moved to `held_`
        break;
    }
    const std::uint8_t* fresh = sent_;
    sent_ = previous ? previous : fresh;
    for (long long behind = due - 1 - tick_; behind > 0; --behind) {
        const bool bridging = tick_ < bridge_until_;
        if (!write_frame())
            return false;
        ++(bridging ? w_.frames_bridged_ : w_.frames_dup_);
    }
    sent_ = fresh;
    return write_frame();
}

void VideoWriter::Loop::run()
{
    if (!prime())
        return;
    w_.ready_ = true;
    RecordingClock& clock = *w_.clock_;
    if (w_.owns_clock_)
        clock.begin(mono_now());
    else if (!clock.wait_begun())
        return;  // cancelled before it began: nothing is kept

    const double period = 1.0 / w_.fps_;
    for (;;) {
        const RecordingClock::Reading r = clock.read(mono_now());
        const long long due = due_by(r);
        if (tick_ >= due) {
            if (r.stopped)
                break;
            sleep_seconds(r.paused ? 0.02 : std::clamp(tick_ * period - r.media, 0.0, 0.05));
            continue;
        }
        if (!catch_up(due))
            return;
    }
    if (cur_)
        w_.publish(cur_, true);
}

void VideoWriter::run()
{
    if (warm_up()) {
        // An encoder that stops taking frames is ended, so that the write returns and a new
        // encoder takes over.
        std::atomic<bool> done{false};
        Worker watch;
        watch.start("video", [this, &done] {
            while (!done) {
                sleep_seconds(0.1);
                const double since = write_since_;
                if (since > 0 && mono_now() - since > kStallSeconds) {
                    stalled_ = true;
                    write_since_ = -1.0;
                    std::lock_guard lock(ffmpeg_mutex_);
                    if (ffmpeg_)
                        ffmpeg_->kill();
                }
            }
        });
        if (Status failure = run_guarded([this] { Loop(*this).run(); }); !failure)
            fail(failure.error());  // the source and ffmpeg are still closed below
        done = true;
        watch.join(-1);
    }
    source_->close();
    if (pip_source_)
        pip_source_->close();
    close_ffmpeg();
}

}  // namespace orvane
