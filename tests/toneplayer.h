#pragma once
// Plays silence into a sink with a small buffer, and switches to a tone on request, telling the
// monotonic time at which the tone's first sample is played: the "clap" of the sync tests.

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <pulse/simple.h>

#include "orvane/clock.h"

namespace orvane::test {

class TonePlayer {
public:
    TonePlayer(const std::string& sink, double hz) : hz_(hz)
    {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(5000, &spec));
        int err = 0;
        simple_ = pa_simple_new(nullptr, "orvane-test", PA_STREAM_PLAYBACK, sink.c_str(), "clap", &spec, nullptr,
                                &attr, &err);
        if (simple_)
            thread_ = std::thread([this] { play(); });
    }
    ~TonePlayer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (simple_)
            pa_simple_free(simple_);
    }
    bool ready() const { return simple_ != nullptr; }

    // Starts the tone; the answer is when its first sample sounds in the sink.
    double start_tone()
    {
        std::future<double> f = onset_.get_future();
        tone_ = true;
        return f.wait_for(std::chrono::seconds(2)) == std::future_status::ready ? f.get() : -1.0;
    }

private:
    static constexpr int kRate = 48000;

    void play()
    {
        std::vector<float> block(kRate / 200);  // 5 ms
        bool started = false;
        long long k = 0;
        while (!stop_) {
            if (tone_ && !started) {
                int err = 0;
                const pa_usec_t latency = pa_simple_get_latency(simple_, &err);
                onset_.set_value(mono_now() + static_cast<double>(latency) / 1e6);
                started = true;
            }
            for (auto& v : block)
                v = started ? 0.5f * static_cast<float>(std::sin(2 * M_PI * hz_ * static_cast<double>(k++) / kRate)) : 0.0f;
            int err = 0;
            if (pa_simple_write(simple_, block.data(), block.size() * sizeof(float), &err) < 0)
                break;
        }
    }

    double hz_;
    pa_simple* simple_ = nullptr;
    std::thread thread_;
    std::atomic<bool> tone_{false}, stop_{false};
    std::promise<double> onset_;
};

}  // namespace orvane::test
