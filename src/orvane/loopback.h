#pragma once
// The second system-sound backend, asked when PortAudio lists no loopback device: on Linux the
// monitor sources of the PulseAudio (or PipeWire-pulse) server, on Windows WASAPI's loopback
// capture of each output. Below the platform parts, what they share: samples of a device's own
// format made into the recorder's, and a capture that goes quiet kept as long as the clock.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/audio.h"
#include "orvane/status.h"

namespace orvane {

// Its system-sound devices, each with `loopback` on and the second backend; empty without a server.
// The output that plays by default comes first.
std::vector<Device> list_second_loopback();

// What the system-sound switch says of how `device` (one of the second backend's) is recorded.
std::string loopback_route(const Device& device);
// What it says when no system-sound device was found.
std::string loopback_missing();

// The microphone a recording opens: where `device` (none: the default input) is PortAudio's way
// to the sound server's default source, that source itself through the second backend, so that
// the track stays with it; the server would move the stream to whatever becomes the default
// when it goes (the system sound's monitor, recorded as the microphone). Else `device`.
std::optional<Device> pinned_input(std::optional<Device> device);

// A running capture of one of those devices, in 32-bit float samples.
class LoopbackStream {
public:
    // Opens `device` with at most `channels` channels, or says why not.
    static StatusOr<std::unique_ptr<LoopbackStream>> open(const Device& device, int channels);
    virtual ~LoopbackStream() = default;
    virtual int samplerate() const = 0;
    virtual int channels() const = 0;
    // Waits for the next block of interleaved samples; the frame count it holds, 0 on failure.
    // `captured_at` becomes the monotonic time of its first frame.
    virtual std::size_t read(std::vector<float>& block, Status& status, double& captured_at) = 0;
};

// A device's sample layout: integers of 16, 24 or 32 bits or floats of 32 or 64, interleaved,
// with the speakers its channels stand for (the Windows channel-mask bits; 0 for the usual order).
struct SampleLayout {
    bool is_float = true;
    int bits = 32;
    int channels = 2;
    std::uint32_t speakers = 0;
};

// `frames` frames of `in` made into `out_channels` interleaved floats in `out`. Channels beyond
// the front pair are folded into it as a stereo downmix does (the centre and the sides at -3 dB,
// the bass channel left out); a single channel goes to both sides.
void to_float(const std::uint8_t* data, std::size_t frames, const SampleLayout& in, int out_channels, float* out);

// A capture that delivers nothing while nothing plays (a WASAPI loopback) made as long as the
// recording's clock: the silence is filled in, and where a block comes back it is put at its own
// time. Blocks that follow each other are kept as they come, so the device's clock is not
// corrected against ours sample by sample.
class SilenceFill {
public:
    // `start`: the monotonic time the first frame stands for; silence is given up to `hold`
    // seconds before now, so that a block still on its way is not covered by it.
    SilenceFill(int samplerate, double start, double hold = 0.1);

    struct Gap {
        std::size_t silence = 0;  // frames of silence that go before the block
        std::size_t skip = 0;     // of the block's first frames, those already covered
    };
    // A block of `frames` whose first frame was captured at `at`; `broken` when the device said
    // that frames are missing before it.
    Gap place(std::size_t frames, double at, bool broken = false);
    // Frames of silence due at `now` when nothing came.
    std::size_t idle(double now);
    // The time the next frame stands for.
    double next_at() const;

private:
    int rate_;
    double start_;
    double hold_;
    long long frames_ = 0;  // given so far, silence and blocks
    bool aligned_ = false;  // the last frames given came from the device, in order
};

}  // namespace orvane
