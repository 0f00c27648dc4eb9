/*
 * Turns an ffmpeg child's raw video output into frames for a capture loop. open() builds a command
 * line through the virtual command(), starts ffmpeg, has its error output drained and starts a
 * reader thread; that thread fills whole frames from the pipe and publishes the newest in latest_,
 * from which grab() copies. When ffmpeg ends unasked, the reader leaves the reason in failure_
 * under mutex_, where status(), grab() and wait_first() find it. The desktop, camera and pattern
 * sources differ only in the arguments they give ffmpeg. The free functions probe whether Desktop
 * Duplication works and pick camera names out of a listing.
 */
#include "orvane/pipesource.h"

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>

#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/videodev.h"
#include "orvane/win32util.h"

namespace orvane {

PipeSource::PipeSource(Rect rect, std::vector<std::string> input_args, int fps, std::string label)
    : rect_(rect.even()), input_args_(std::move(input_args)), fps_(fps), label_(std::move(label))
{
}

PipeSource::~PipeSource()
{
    close();
}

Status PipeSource::command(std::vector<std::string>& argv) const
{
    std::string exe = find_ffmpeg();
    if (exe.empty())
        return Status::fail(kNoFfmpeg);
    argv = {exe, "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), input_args_.begin(), input_args_.end());
    // Raw video carries no frame marks, so the size and pixel format asked for here must agree
    // with rect_.frame_bytes(), by which the reader cuts the stream. A 640x360 bgra frame is
    // 921600 bytes.
    for (std::string a : {std::string("-vf"),
                          "scale=" + std::to_string(rect_.width) + ":" + std::to_string(rect_.height) +
                              ":flags=bilinear,format=bgra",
                          std::string("-r"), std::to_string(fps_), std::string("-f"), std::string("rawvideo"),
                          std::string("-pix_fmt"), std::string("bgra"), std::string("-")})
        argv.push_back(std::move(a));
    return {};
}

Status PipeSource::open()
{
    std::vector<std::string> argv;
    if (Status s = command(argv); !s)
        return s;
    SpawnOptions opt;
    opt.stdout_pipe = true;
    opt.stderr_pipe = true;
    StatusOr<std::unique_ptr<ChildProcess>> child = ChildProcess::spawn(argv, opt);
    if (!child)
        return child.status();
    ffmpeg_ = std::move(child.value());
    stderr_ = std::make_unique<StderrDrain>();
    // An unread error pipe could fill up and block ffmpeg in the middle of a frame.
    stderr_->start(ffmpeg_.get());
    stop_ = false;
    // Started last: the reader uses ffmpeg_ and stderr_ without a lock and returns at once if
    // stop_ is still set from an earlier close().
    reader_.start("pipe-" + label_, [this] { read_frames(); });
    return {};
}

void PipeSource::read_frames()
{
    const std::size_t n = rect_.frame_bytes();
    // Three buffers are enough: the newest, one a grab may still be copying, one being filled.
    FramePool<3> pool;
    for (;;) {
        if (stop_)
            return;
        std::shared_ptr<Frame> target = pool.take(latest_.load().get(), n);
        std::size_t got = 0;
        // A pipe read may give only part of a frame: 921600 bytes in reads of 65536 take fourteen
        // full ones and a last one of 4096. Zero means the output ended.
        while (got < n) {
            std::ptrdiff_t r = ffmpeg_->read_stdout(target->data() + got, n - got);
            if (r < 0) {
                fail(errno_text(errno));
                break;
            }
            if (r == 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        // A frame cut short by the end or an error is dropped, never published.
        if (got < n)
            break;
        const bool first = latest_.load() == nullptr;
        latest_.store(target);
        if (first) {
            // Under the lock, so that a wait_first about to sleep cannot miss it.
            std::lock_guard lock(mutex_);
            changed_.notify_all();
        }
    }
    if (stop_)
        return;
    // ffmpeg ended by itself: its own words say why.
    std::string said = clean_text(stderr_->finish());
    std::lock_guard lock(mutex_);
    // ffmpeg's own text replaces a read error noted by fail(); the general message serves only
    // when neither exists.
    if (!said.empty())
        failure_ = Status::fail(said);
    else if (failure_.ok())
        failure_ = Status::fail(label_ + ": ffmpeg 가 끝났다");
    changed_.notify_all();
}

// `dst` must hold rect_.frame_bytes() bytes. The local pointer keeps the frame alive while the
// reader publishes newer ones. The last frame stays available after ffmpeg ends, so that end shows
// only in status().
Status PipeSource::grab(std::uint8_t* dst)
{
    FramePtr frame = latest_.load();
    if (!frame) {
        Status s = status();
        return s.ok() ? Status::fail(label_ + ": 아직 프레임이 없다") : s;
    }
    std::copy(frame->begin(), frame->end(), dst);
    return {};
}

bool PipeSource::wait_first(double timeout_seconds)
{
    std::unique_lock lock(mutex_);
    // A failure also ends the wait, so a child that dies at once does not cost the whole timeout.
    changed_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                      [this] { return latest_.load() != nullptr || !failure_.ok(); });
    return latest_.load() != nullptr;
}

void PipeSource::close() noexcept
{
    // Set before the kill, so the reader takes the end of output as requested and records no
    // failure.
    stop_ = true;
    if (ffmpeg_) {
        ffmpeg_->kill();
        ffmpeg_->wait(5.0);
    }
    // Killing ffmpeg closes its output, so the reader's read returns and the thread ends.
    reader_.join(-1);
    if (stderr_)
        stderr_->finish();
    // Released only after the join, because the reader uses both objects until it returns.
    stderr_.reset();
    ffmpeg_.reset();
}

Status PipeSource::status() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

// Wakes nobody itself; read_frames() notifies once it has settled the final reason.
void PipeSource::fail(std::string text)
{
    std::lock_guard lock(mutex_);
    failure_ = Status::fail(std::move(text));
}

DesktopDupSource::DesktopDupSource(Rect rect, int output_idx, int fps, bool draw_mouse, std::optional<Rect> crop)
    : PipeSource(rect, {}, fps, "ddagrab"), output_idx_(output_idx), draw_mouse_(draw_mouse), crop_(crop)
{
}

std::string DesktopDupSource::filter() const
{
    std::string f = "ddagrab=output_idx=" + std::to_string(output_idx_) + ":framerate=" + std::to_string(fps_) +
                    ":draw_mouse=" + (draw_mouse_ ? "1" : "0") + ",hwdownload,format=bgra";
    // Cropping comes before scaling, so the crop is in the monitor's own pixels: 800x600 at left
    // 100, top 50 gives ",crop=800:600:100:50". Both work on frames in system memory, hence
    // hwdownload first.
    if (crop_)
        f += ",crop=" + std::to_string(crop_->width) + ":" + std::to_string(crop_->height) + ":" +
             std::to_string(crop_->left) + ":" + std::to_string(crop_->top);
    return f + ",scale=" + std::to_string(rect_.width) + ":" + std::to_string(rect_.height) + ":flags=bilinear";
}

Status DesktopDupSource::command(std::vector<std::string>& argv) const
{
    std::string exe = find_ffmpeg();
    if (exe.empty())
        return Status::fail(kNoFfmpeg);
    // ddagrab is itself the source, so there is no -i input, and filter() already does the
    // scaling.
    argv = {exe, "-hide_banner", "-loglevel", "error", "-filter_complex", filter(), "-r", std::to_string(fps_),
            "-f", "rawvideo", "-pix_fmt", "bgra", "-"};
    return {};
}

CameraSource::CameraSource(Rect rect, std::string device, int fps)
    : PipeSource(rect, camera_input(device, fps), fps, "camera")
{
}

PatternSource::PatternSource(Rect rect, int fps, std::string kind)
    : PipeSource(rect, {}, fps, "pattern")
{
    // Set in the body because the size must come from rect_, after the base has adjusted it. -re
    // holds the generator to its frame rate; otherwise it would run as fast as the pipe is read.
    input_args_ = {"-re", "-f", "lavfi", "-i",
                   kind + "=size=" + std::to_string(rect_.width) + "x" + std::to_string(rect_.height) +
                       ":rate=" + std::to_string(fps)};
}

bool _lists_ddagrab(const std::string& filters_listing)
{
    // The spaces on both sides keep a longer filter name that contains this one from matching.
    return filters_listing.find(" ddagrab ") != std::string::npos;
}

bool has_ddagrab()
{
    std::string exe = find_ffmpeg();
    if (exe.empty())
        return false;
    RunOutput r = run_process({exe, "-hide_banner", "-filters"}, 10);
    return r.ran.ok() && _lists_ddagrab(r.out);
}

DdaCheck _dda_verdict(const RunOutput& tried, bool under_wine)
{
    // Success is tested first, so wine affects only the reason given for a failure.
    if (tried.ran.ok() && tried.code == 0)
        return {true, {}};
    // Wine has no Desktop Duplication (DuplicateOutput answers E_NOTIMPL).
    if (under_wine)
        return {false, "wine 에는 Desktop Duplication 이 없다"};
    std::string detail = tried.ran.ok() ? tried.err : tried.ran.error();
    if (const auto nl = detail.find_first_of("\r\n"); nl != std::string::npos)
        detail.resize(nl);
    return {false, detail.empty() ? "Desktop Duplication 이 열리지 않는다"
                                  : "Desktop Duplication 이 열리지 않는다: " + detail};
}

DdaCheck check_ddagrab()
{
    static std::mutex mutex;
    static std::optional<DdaCheck> cached;
    // Held during the try as well, so simultaneous callers wait for one result. A negative answer
    // is kept too, until the program ends.
    std::lock_guard lock(mutex);
    if (cached)
        return *cached;
    if (!has_ddagrab()) {
        cached = DdaCheck{};
        return *cached;
    }
    // Listed is not enough: a remote session, a missing driver or wine refuse to duplicate.
    const RunOutput tried = run_process({find_ffmpeg(), "-hide_banner", "-loglevel", "error", "-filter_complex",
                                         "ddagrab=output_idx=0:framerate=10,hwdownload,format=bgra", "-frames:v", "1",
                                         "-f", "null", "-"},
                                        10);
    cached = _dda_verdict(tried, !wine_version().empty());
    return *cached;
}

std::vector<std::string> _parse_dshow_listing(const std::string& listing)
{
    // Takes a quoted name directly followed by "(video)": `"Cam A" (video)` yields Cam A, while
    // lines marked "(audio)" or without a mark are skipped.
    static const std::regex video_name("\"([^\"]+)\"\\s*\\(video\\)");
    std::vector<std::string> names;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, video_name))
            names.push_back(m[1]);
    }
    return names;
}

}  // namespace orvane
