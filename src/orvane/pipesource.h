#pragma once
// Frame sources fed by an ffmpeg child: Desktop Duplication, webcams and a test pattern. A reader
// thread keeps only the newest complete frame; grabbing hands that frame out.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/procio.h"
#include "orvane/screen.h"
#include "orvane/videodev.h"
#include "orvane/worker.h"

namespace orvane {

class ChildProcess;
class StderrDrain;

class PipeSource : public FrameSource {
public:
    PipeSource(Rect rect, std::vector<std::string> input_args, int fps = 30, std::string label = "pipe");
    // Closes: no ffmpeg child outlives its source.
    ~PipeSource() override;

    // The whole ffmpeg command line, executable first; fails without an ffmpeg.
    virtual Status command(std::vector<std::string>& argv) const;

    Rect rect() const override { return rect_; }
    Status open() override;
    // The newest frame; the same bytes again until ffmpeg delivers the next.
    Status grab(std::uint8_t* dst) override;
    // Kills ffmpeg, waits for it up to 5 s and ends the reader.
    void close() noexcept override;
    bool has_wait_first() const override { return true; }
    bool wait_first(double timeout_seconds = 5.0) override;
    Status status() const override;

    const std::string& label() const { return label_; }
    int fps() const { return fps_; }
    const std::vector<std::string>& input_args() const { return input_args_; }

protected:
    Rect rect_;
    std::vector<std::string> input_args_;
    int fps_;
    std::string label_;

private:
    void read_frames();
    void fail(std::string text);

    std::shared_ptr<ChildProcess> ffmpeg_;
    std::unique_ptr<StderrDrain> stderr_;
    Worker reader_;
    std::atomic<bool> stop_{false};
    // Written by the reader only; a whole frame, never changed once stored.
    std::atomic<FramePtr> latest_;
    mutable std::mutex mutex_;  // guards failure_ and wakes wait_first
    std::condition_variable changed_;
    Status failure_;
};

// One whole monitor through Desktop Duplication (Windows, ffmpeg's ddagrab), optionally cropped,
// scaled to the frame size.
class DesktopDupSource : public PipeSource {
public:
    DesktopDupSource(Rect rect, int output_idx = 0, int fps = 30, bool draw_mouse = true,
                     std::optional<Rect> crop = std::nullopt);
    Status command(std::vector<std::string>& argv) const override;
    // The -filter_complex text.
    std::string filter() const;

private:
    int output_idx_;
    bool draw_mouse_;
    std::optional<Rect> crop_;
};

// A webcam: a DirectShow name on Windows, a V4L2 device (a path, or a name that list_cameras
// gave) on Linux.
class CameraSource : public PipeSource {
public:
    CameraSource(Rect rect, std::string device, int fps = 15);
};

// ffmpeg's generated test picture: the whole path without any device.
class PatternSource : public PipeSource {
public:
    explicit PatternSource(Rect rect, int fps = 15, std::string kind = "testsrc2");
};

// Whether this ffmpeg offers Desktop Duplication.
bool has_ddagrab();

// Whether Desktop Duplication really opens here: a one-frame try of ddagrab where ffmpeg lists
// it, once per run. `why` is empty when it works or when this ffmpeg has no ddagrab at all.
struct DdaCheck {
    bool works = false;
    std::string why;
};
DdaCheck check_ddagrab();
// The check's verdict from the try's outcome (exit code, ffmpeg's error text).
DdaCheck _dda_verdict(const RunOutput& tried, bool under_wine);
// Whether an ffmpeg filter listing names ddagrab.
bool _lists_ddagrab(const std::string& filters_listing);

}  // namespace orvane
