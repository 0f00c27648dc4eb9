#include "orvane/loopback.h"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>

namespace orvane {

namespace {

struct ListState {
    std::vector<Device> devices;
    bool done = false;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* user)
{
    auto* state = static_cast<ListState*>(user);
    if (eol) {
        state->done = true;
        return;
    }
    if (!info || info->monitor_of_sink == PA_INVALID_INDEX)
        return;  // only monitors carry what the PC plays
    Device d;
    d.index = static_cast<int>(state->devices.size());
    d.name = info->description ? info->description : info->name;
    d.channels = info->sample_spec.channels;
    d.hostapi = "PulseAudio";
    d.loopback = true;
    d.backend = AudioBackend::Second;
    d.id = info->name;
    // Descriptions of two sinks can be the same; the server's name keeps the list unique.
    for (const auto& other : state->devices)
        if (other.name == d.name)
            d.name += " (" + d.id + ")";
    state->devices.push_back(std::move(d));
}

class PulseStream : public LoopbackStream {
public:
    ~PulseStream() override
    {
        if (simple_)
            pa_simple_free(simple_);
    }

    Status connect(const Device& device, int channels)
    {
        // The source's own rate and channel count.
        const SourceSpec spec_of = source_spec(device.id);
        rate_ = spec_of.rate;
        channels_ = std::max(1, std::min(channels, spec_of.channels));
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_), static_cast<std::uint8_t>(channels_)};
        // The server's default fragment is 2 s; blocks of 10 ms keep the meters and the start time honest.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));
        int err = 0;
        simple_ = pa_simple_new(nullptr, "Orvane", PA_STREAM_RECORD, device.id.c_str(), "system sound", &spec, nullptr,
                                &attr, &err);
        if (!simple_)
            return Status::fail(pa_strerror(err));
        frames_ = pa_usec_to_bytes(10000, &spec) / pa_frame_size(&spec);
        return {};
    }

    int samplerate() const override { return rate_; }
    int channels() const override { return channels_; }

    std::size_t read(std::vector<float>& block, Status& status) override
    {
        block.resize(frames_ * static_cast<std::size_t>(channels_));
        int err = 0;
        if (pa_simple_read(simple_, block.data(), block.size() * sizeof(float), &err) < 0) {
            status = Status::fail(pa_strerror(err));
            return 0;
        }
        return frames_;
    }

    double latency() override
    {
        int err = 0;
        const pa_usec_t usec = pa_simple_get_latency(simple_, &err);
        return usec == static_cast<pa_usec_t>(-1) ? 0.0 : static_cast<double>(usec) / 1e6;
    }

private:
    struct SourceSpec {
        int rate = 48000;
        int channels = 2;
    };
    static SourceSpec source_spec(const std::string& id);

    pa_simple* simple_ = nullptr;
    int rate_ = 48000;
    int channels_ = 2;
    std::size_t frames_ = 480;
};

// Runs a request on a private main loop until it answers, at most two seconds.
template <class Start>
bool with_context(Start&& start, bool* done)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return false;
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "Orvane");
    bool ok = false;
    if (ctx && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        bool requested = false;
        while (std::chrono::steady_clock::now() < deadline) {
            pa_context_state_t st = pa_context_get_state(ctx);
            if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED)
                break;
            if (st == PA_CONTEXT_READY && !requested) {
                pa_operation* op = start(ctx);
                if (!op)
                    break;
                pa_operation_unref(op);
                requested = true;
            }
            if (*done) {
                ok = true;
                break;
            }
            // Waits at most 0.1 s at a time, so a silent server cannot hold us past the deadline.
            if (pa_mainloop_prepare(loop, 100000) < 0 || pa_mainloop_poll(loop) < 0)
                break;
            pa_mainloop_dispatch(loop);
        }
        pa_context_disconnect(ctx);
    }
    if (ctx)
        pa_context_unref(ctx);
    pa_mainloop_free(loop);
    return ok;
}

struct SpecState {
    int rate = 48000;
    int channels = 2;
    bool done = false;
};

void on_spec(pa_context*, const pa_source_info* info, int eol, void* user)
{
    auto* state = static_cast<SpecState*>(user);
    if (eol) {
        state->done = true;
        return;
    }
    if (info) {
        state->rate = static_cast<int>(info->sample_spec.rate);
        state->channels = info->sample_spec.channels;
    }
}

PulseStream::SourceSpec PulseStream::source_spec(const std::string& id)
{
    SpecState state;
    with_context([&](pa_context* ctx) { return pa_context_get_source_info_by_name(ctx, id.c_str(), on_spec, &state); },
                 &state.done);
    return SourceSpec{state.rate, state.channels};
}

}  // namespace

std::vector<Device> list_second_loopback()
{
    ListState state;
    if (!with_context([&](pa_context* ctx) { return pa_context_get_source_info_list(ctx, on_source, &state); },
                      &state.done))
        return {};
    return state.devices;
}

std::unique_ptr<LoopbackStream> LoopbackStream::open(const Device& device, int channels, std::string* error)
{
    auto stream = std::make_unique<PulseStream>();
    if (Status s = stream->connect(device, channels); !s) {
        if (error)
            *error = s.error();
        return nullptr;
    }
    return stream;
}

}  // namespace orvane
