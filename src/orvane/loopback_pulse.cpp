/*
 * Lists a PulseAudio server's monitor sources and records from a named source. Short questions,
 * such as the source list and the default source, go through with_context(), which runs a private
 * main loop on the caller's thread and gives up after two seconds. A recording uses PulseStream,
 * whose loop has its own thread: connect() and read() hold the loop's lock and wait, and the
 * callbacks on that thread wake them. The two ways meet in Device::id, the server's name for a
 * source, by which the stream is opened.
 */
#include "orvane/loopback.h"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "orvane/clock.h"

namespace orvane {

namespace {

// The server's words for what went wrong, in the user's: the ones a recording meets.
std::string pulse_words(int err)
{
    switch (err) {
    case PA_ERR_CONNECTIONREFUSED:
        return "소리 서버에 연결하지 못했다";
    case PA_ERR_CONNECTIONTERMINATED:
        return "소리 서버가 꺼져 연결이 끊겼다";
    case PA_ERR_KILLED:
        return "소리 장치가 소리 서버에서 없어졌다";
    case PA_ERR_NOENTITY:
        return "그 소리 장치가 소리 서버에 없다";
    case PA_ERR_ACCESS:
        return "소리 서버가 접근을 막았다";
    case PA_ERR_TIMEOUT:
        return "소리 서버가 답하지 않는다";
    default:
        return pa_strerror(err);
    }
}

// Filled by on_source() while with_context() runs; `done` is the flag with_context() watches.
struct ListState {
    std::vector<Device> devices;
    bool done = false;
};

void on_source(pa_context*, const pa_source_info* info, int eol, void* user)
{
    auto* state = static_cast<ListState*>(user);
    // The callback comes once per source and then with eol set: positive at the end of the list,
    // negative on an error. Either way nothing more will come.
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

// A record stream on a main loop thread of its own. It is pinned to its source: when the sink
// goes away the server would otherwise move it to its default source, a microphone, and system
// sound would record the room.
class PulseStream : public LoopbackStream {
public:
    ~PulseStream() override
    {
        if (!loop_)
            return;
        // The thread stops first, so no callback can run while the stream and context are taken
        // down; the lock must not be held here. Both use the loop's API, so the loop is freed
        // last. After a connect() that failed part way, pointers still null are passed over.
        pa_threaded_mainloop_stop(loop_);
        if (stream_) {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        pa_threaded_mainloop_free(loop_);
    }

    // Each step leaves what it made in the members, so a failed return needs no cleanup of its
    // own: the destructor does it.
    Status connect(const Device& device, int channels)
    {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_)
            return Status::fail(pulse_words(PA_ERR_INTERNAL));
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Orvane");
        if (!ctx_)
            return Status::fail(pulse_words(PA_ERR_INTERNAL));
        pa_context_set_state_callback(ctx_, &PulseStream::on_change, loop_);
        // The null server name means the default server; the flag keeps the library from starting
        // one when none runs.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Status::fail(pulse_words(pa_context_errno(ctx_)));
        // Taken before the thread starts, so that no state change can slip in between a check of
        // the state and the wait for the next one. The wait gives the lock up while it sleeps and
        // has it again on return.
        Lock lock(loop_);
        if (pa_threaded_mainloop_start(loop_) < 0)
            return Status::fail(pulse_words(PA_ERR_INTERNAL));
        for (;;) {
            const pa_context_state_t st = pa_context_get_state(ctx_);
            if (st == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(st))
                return Status::fail(pulse_words(pa_context_errno(ctx_)));
            pa_threaded_mainloop_wait(loop_);
        }
        // The source's own rate and channel count.
        SpecAnswer spec_of{loop_};
        // spec_of lives on this stack, so the request has to be over before the function goes on.
        // For an unknown name the callback brings an error instead of a source, and `found` stays
        // false.
        if (pa_operation* op = pa_context_get_source_info_by_name(ctx_, device.id.c_str(), &PulseStream::on_spec, &spec_of)) {
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(loop_);
            pa_operation_unref(op);
        }
        if (!spec_of.found)
            return Status::fail(pulse_words(PA_ERR_NOENTITY));
        rate_ = spec_of.rate;
        // At least one channel and at most the source's own: 2 asked of a 6-channel source gives
        // 2, of a mono source 1. The server converts to the float format and channel count of
        // `spec`.
        channels_ = std::max(1, std::min(channels, spec_of.channels));
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(rate_), static_cast<std::uint8_t>(channels_)};
        stream_ = pa_stream_new(ctx_, device.loopback ? "system sound" : "microphone", &spec, nullptr);
        if (!stream_)
            return Status::fail(pulse_words(pa_context_errno(ctx_)));
        pa_stream_set_state_callback(stream_, &PulseStream::on_stream, loop_);
        pa_stream_set_read_callback(stream_, &PulseStream::on_read, loop_);
        // The server's default fragment is 2 s; blocks of 10 ms keep the meters and the start time honest.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        // At 48000 Hz in stereo, 10 ms is 480 frames of 8 bytes, 3840 bytes.
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));
        // DONT_MOVE is what pins the stream: it ends with its source instead of being moved to
        // another. ADJUST_LATENCY lets the device's own latency follow the fragment size, and the
        // two timing flags let latency() be answered from local data.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream_, device.id.c_str(), &attr, flags) < 0)
            return Status::fail(pulse_words(pa_context_errno(ctx_)));
        for (;;) {
            const pa_stream_state_t st = pa_stream_get_state(stream_);
            if (st == PA_STREAM_READY)
                return {};
            if (!PA_STREAM_IS_GOOD(st))
                return Status::fail(pulse_words(pa_context_errno(ctx_)));
            pa_threaded_mainloop_wait(loop_);
        }
    }

    int samplerate() const override { return rate_; }
    int channels() const override { return channels_; }

    std::size_t read(std::vector<float>& block, Status& status, double& captured_at) override
    {
        Lock lock(loop_);
        for (;;) {
            // Checked before each look at the data, since on_stream() wakes the wait below as well
            // as on_read().
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
                // Killed (its sink removed) or cut off with the server.
                const int err = pa_context_errno(ctx_);
                status = Status::fail(pulse_words(err ? err : PA_ERR_KILLED));
                return 0;
            }
            const void* data = nullptr;
            std::size_t bytes = 0;
            // No bytes means an empty buffer, with nothing to drop. A null `data` with a length is
            // a hole, and goes on to be filled below.
            if (pa_stream_readable_size(stream_) == 0 || pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) {
                pa_threaded_mainloop_wait(loop_);
                continue;
            }
            const std::size_t frame = sizeof(float) * static_cast<std::size_t>(channels_);
            const std::size_t frames = bytes / frame;
            block.resize(frames * static_cast<std::size_t>(channels_));
            // A hole in the stream is silence of its length.
            if (data)
                std::memcpy(block.data(), data, frames * frame);
            else
                std::fill(block.begin(), block.end(), 0.0f);
            // Comes after the copy, because peeked data is valid until the drop. A hole has to be
            // dropped too, or the next peek would return it again.
            pa_stream_drop(stream_);
            if (frames > 0) {
                // The drop has moved the read position past the block, so latency() speaks of the
                // sample after it and the block's length is taken off as well. With 480 frames at
                // 48000 Hz and 20 ms of latency, the first frame was captured 30 ms ago.
                captured_at = mono_now() - static_cast<double>(frames) / rate_ - latency();
                return frames;
            }
        }
    }

private:
    // Seconds from the capture of the next sample to its delivery, as far as the server knows;
    // called with the loop locked.
    double latency()
    {
        pa_usec_t usec = 0;
        int negative = 0;
        // Without timing data yet, or with a negative latency, the block is taken to have just
        // ended.
        if (pa_stream_get_latency(stream_, &usec, &negative) < 0 || negative)
            return 0.0;
        return static_cast<double>(usec) / 1e6;
    }

    struct Lock {
        explicit Lock(pa_threaded_mainloop* l) : loop(l) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };
    struct SpecAnswer {
        pa_threaded_mainloop* loop;
        bool found = false;
        int rate = 48000;
        int channels = 2;
    };

    // The loop's thread wakes whoever waits on it at every change.
    static void on_change(pa_context*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
    static void on_stream(pa_stream*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
    static void on_read(pa_stream*, std::size_t, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); }
    static void on_spec(pa_context*, const pa_source_info* info, int eol, void* user)
    {
        auto* answer = static_cast<SpecAnswer*>(user);
        if (!eol && info) {
            answer->found = true;
            answer->rate = static_cast<int>(info->sample_spec.rate);
            answer->channels = info->sample_spec.channels;
        }
        pa_threaded_mainloop_signal(answer->loop, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* ctx_ = nullptr;
    pa_stream* stream_ = nullptr;
    int rate_ = 48000;
    int channels_ = 2;
};

// Runs a request on a private main loop until it answers, at most two seconds.
template <class Start>
bool with_context(Start&& start, bool* done)
{
    // Returns true once the callback has set *done, and false on a refused or lost connection, a
    // failed request or the deadline. The loop turns inside this function and is freed before it
    // returns, so no callback can touch the caller's answer afterwards.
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
                // The request goes on without this reference; its end is seen through *done.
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

struct DefaultSource {
    std::string name;
    std::string description;
    int channels = 0;
    bool done = false;
};

void on_server(pa_context*, const pa_server_info* info, void* user)
{
    auto* answer = static_cast<DefaultSource*>(user);
    if (info && info->default_source_name)
        answer->name = info->default_source_name;
    answer->done = true;
}

void on_default_source(pa_context*, const pa_source_info* info, int eol, void* user)
{
    auto* answer = static_cast<DefaultSource*>(user);
    if (eol) {
        answer->done = true;
        return;
    }
    if (info) {
        answer->description = info->description ? info->description : info->name;
        answer->channels = info->sample_spec.channels;
    }
}

}  // namespace

std::optional<Device> pinned_input(std::optional<Device> device)
{
    // ALSA's "default" and "pulse" devices are the server's default source, whichever it is.
    const bool follows = !device || (device->backend == AudioBackend::PortAudio && device->hostapi == "ALSA" &&
                                     (device->name == "default" || device->name == "pulse"));
    if (!follows)
        return device;
    // Asked in two rounds, first the default source's name, then its description and channels. A
    // failure in either leaves the device as it was given.
    DefaultSource source;
    if (!with_context([&](pa_context* ctx) { return pa_context_get_server_info(ctx, on_server, &source); }, &source.done) ||
        source.name.empty())
        return device;
    // Left set, the flag would end the second run before its request was sent.
    source.done = false;
    if (!with_context([&](pa_context* ctx) { return pa_context_get_source_info_by_name(ctx, source.name.c_str(), on_default_source, &source); },
                      &source.done) ||
        source.channels <= 0)
        return device;
    Device d;
    d.index = device ? device->index : -1;
    d.name = source.description;
    // The lower count wins: an ALSA device offering 32 channels over a 2-channel source gives 2.
    d.channels = device ? std::min(device->channels, source.channels) : source.channels;
    d.hostapi = "PulseAudio";
    d.backend = AudioBackend::Second;
    // connect() opens the source by this name, so a later change of the default does not matter.
    d.id = source.name;
    return d;
}

std::vector<Device> list_second_loopback()
{
    // A list cut off by the deadline is thrown away whole rather than shown in part.
    ListState state;
    if (!with_context([&](pa_context* ctx) { return pa_context_get_source_info_list(ctx, on_source, &state); },
                      &state.done))
        return {};
    return state.devices;
}

std::string loopback_route(const Device& device)
{
    return "소리 서버가 출력 장치의 소리를 넘겨주는 모니터 입력 \"" + device.name + "\" 으로 PC 소리를 녹음한다.";
}

std::string loopback_missing()
{
    return "PC 소리를 넘겨줄 소리 서버(PulseAudio 또는 PipeWire)의 모니터 입력이 없다.";
}

StatusOr<std::unique_ptr<LoopbackStream>> LoopbackStream::open(const Device& device, int channels)
{
    auto stream = std::make_unique<PulseStream>();
    if (Status s = stream->connect(device, channels); !s)
        return s;
    return stream;
}

}  // namespace orvane
