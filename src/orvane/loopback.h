#pragma once
// The second system-sound backend, asked when PortAudio lists no loopback device: on Linux the
// monitor sources of the PulseAudio (or PipeWire-pulse) server.

#include <memory>
#include <string>
#include <vector>

#include "orvane/audio.h"
#include "orvane/status.h"

namespace orvane {

// Its system-sound devices, each with `loopback` on and the second backend; empty without a server.
std::vector<Device> list_second_loopback();

// A running capture of one of those devices, in 32-bit float samples.
class LoopbackStream {
public:
    // Opens `device` with at most `channels` channels; null on failure with `error` set.
    static std::unique_ptr<LoopbackStream> open(const Device& device, int channels, std::string* error);
    virtual ~LoopbackStream() = default;
    virtual int samplerate() const = 0;
    virtual int channels() const = 0;
    // Waits for the next block of interleaved samples; the frame count it holds, 0 on failure.
    virtual std::size_t read(std::vector<float>& block, Status& status) = 0;
    // Seconds from the capture of the next sample to its delivery, as far as the server knows.
    virtual double latency() = 0;
};

}  // namespace orvane
