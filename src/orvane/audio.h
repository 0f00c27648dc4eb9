#pragma once
// Sound devices and the recorders that write one device into one WAV file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "orvane/status.h"
#include "orvane/worker.h"

struct PaStreamCallbackTimeInfo;

namespace orvane {

enum class AudioBackend { PortAudio, Second };

struct Device {
    int index = -1;
    std::string name;
    int channels = 0;
    std::string hostapi;
    bool loopback = false;
    AudioBackend backend = AudioBackend::PortAudio;
    std::string id = {};  // the second backend's own name for it (a PulseAudio source, a WASAPI endpoint)
    // The input it is recorded through where the output itself cannot be captured (wine's
    // "Monitor of …"); empty when it is captured itself.
    std::string via = {};
};

constexpr int SAMPLE_RATE = 48000;

std::vector<Device> list_input_devices();
std::vector<Device> list_loopback_devices();
std::optional<Device> default_input();
std::optional<Device> find_by_name(const std::vector<Device>& devices, const std::string& name);

// Bounded hand-over of sound blocks from the device callback (one producer) to the writer
// (one consumer). The producer never waits: a full queue refuses the block.
class BlockQueue {
public:
    explicit BlockQueue(std::size_t capacity = 400, std::size_t reserve_samples = 4096);
    // Producer: copies the samples, never allocating: a block longer than a slot takes several
    // slots, cut at whole sample frames of `channels`. False when the queue was full and
    // (some of) the block was lost.
    bool push(const float* samples, std::size_t count, std::size_t channels = 1);
    // Consumer: waits at most `timeout` for a block, hands it to `fn` and frees its slot.
    template <class Fn>
    bool pop_wait(double timeout_seconds, Fn&& fn);
    bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

private:
    std::vector<std::vector<float>> slots_;  // capacity + 1, one always free
    std::size_t slot_samples_;
    std::atomic<std::size_t> head_{0};       // next to read (consumer)
    std::atomic<std::size_t> tail_{0};       // next to write (producer)
    std::counting_semaphore<1 << 20> items_{0};
};

template <class Fn>
bool BlockQueue::pop_wait(double timeout_seconds, Fn&& fn)
{
    if (!items_.try_acquire_for(std::chrono::duration<double>(timeout_seconds)))
        return false;
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const auto& slot = slots_[head];
    fn(slot.data(), slot.size());
    head_.store((head + 1) % slots_.size(), std::memory_order_release);
    return true;
}

// The header's bytes before the samples of the WAV files below.
inline constexpr std::int64_t kWavHeaderBytes = 80;

// A 16-bit PCM RIFF/WAVE file whose lengths are filled in as it grows and when it is closed. Past 4 GiB of
// samples it becomes RF64, whose 64-bit sizes live in the chunk reserved for them at the start.
class WavFile {
public:
    ~WavFile();
    Status open(const std::string& path, int channels, int samplerate);
    Status write(const std::int16_t* samples, std::size_t count);
    // Puts the sizes so far into the header and hands the bytes to the system.
    Status sync();
    // A file of ours whose writer never closed it: the header made to count every whole sample
    // frame in the file.
    static Status repair(const std::string& path);
    Status close();

private:
    Status write_sizes();
    std::FILE* file_ = nullptr;
    std::uint64_t data_bytes_ = 0;
    int block_align_ = 4;
};

// What every recorder offers the session: a thread named "audio" that writes one WAV file.
// Without a path it writes nothing and only measures the level (`peak`), for a meter.
class Recorder {
public:
    Recorder(std::optional<Device> device, std::string out_path, int channels = 2, int samplerate = SAMPLE_RATE);
    virtual ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Controller thread.
    void start();
    bool join(double timeout_seconds);
    // Its thread is stuck in the device: given up, never joined; the object must then live on.
    void abandon() { thread_.abandon(); }
    void pause() { pause_req_ = true; }
    void resume() { pause_req_ = false; }
    void stop() { stop_req_ = true; }
    // Waits until the stream runs or the recorder has failed; false on time-out.
    bool wait_open(double timeout_seconds = 3.0);

    // Any thread.
    const std::optional<Device>& device() const { return device_; }
    const std::string& out_path() const { return out_path_; }
    int samplerate() const { return samplerate_; }
    int channels() const { return channels_; }
    double peak() const { return peak_; }
    long long frames_written() const { return frames_written_; }
    double seconds() const { return static_cast<double>(frames_written_) / samplerate_; }
    // When the first kept sample was captured (not when its block arrived: a block arrives a
    // block's length and the input's latency after it began).
    std::optional<double> started_at() const;
    // Why the input could not open, why a write failed, why the input went away; ok otherwise.
    Status status() const;
    // What went wrong without a failure (blocks dropped while the disk was slow, the input away
    // for a while).
    std::vector<std::string> notes() const;
    // Why the input is away now, while silence stands in for it until it comes back.
    std::optional<std::string> away() const;
    // A write failed (a full disk): the file ends there and the recording cannot go on.
    bool broken() const { return broken_; }
    // The input went away after it had opened (a device unplugged, the sound server gone):
    // the file holds what came before, and status() says why.
    bool cut_off() const { return cut_off_; }

protected:
    // The thread body: opens the input, calls set_opened, runs writer_loop, closes.
    virtual void run() = 0;

    // The block callback: interleaved samples, `frames` sample frames. Never waits.
    // `captured_at` is the monotonic time of the block's first sample when the input knows it;
    // otherwise the block is taken to have been captured during the time it lasts.
    void on_block(const float* samples, std::size_t frames, double captured_at = -1.0);
    Status open_wav();
    // Writes queued blocks until a stop is requested and the queue is empty.
    void writer_loop();
    void close_wav();
    void set_opened();
    void fail(std::string text);
    void set_cut_off(std::string text)
    {
        fail(std::move(text));
        cut_off_ = true;
    }
    // The input went away (`why`) at the track's present end; and came back.
    void set_away(const std::string& why);
    void set_back();
    bool stop_requested() const { return stop_req_; }

    std::optional<Device> device_;
    std::string out_path_;
    std::atomic<int> samplerate_;
    std::atomic<int> channels_;

private:
    BlockQueue queue_;
    WavFile wav_;
    std::vector<std::int16_t> pcm_;
    std::atomic<double> peak_{0.0};
    std::atomic<long long> frames_written_{0};
    std::atomic<double> started_at_{-1.0};
    std::atomic<bool> pause_req_{false};
    std::atomic<bool> stop_req_{false};
    std::atomic<bool> dropped_{false};
    std::atomic<bool> broken_{false};
    std::atomic<bool> cut_off_{false};
    mutable std::mutex mutex_;  // guards failure_, opened_ and gaps_
    // Each time the input was away: from when in the track, why, until when (none: to the end).
    struct Gap {
        double from;
        std::string why;
        std::optional<double> to;
    };
    std::vector<Gap> gaps_;
    std::condition_variable opened_cv_;
    bool opened_ = false;
    Status failure_;
    Worker thread_;
};

// Records a device through PortAudio, or through the second backend for its devices.
class LoopbackStream;

class AudioRecorder : public Recorder {
public:
    // Opens the source the default input is now (see pinned_input).
    AudioRecorder(std::optional<Device> device, std::string out_path, int channels = 2, int samplerate = SAMPLE_RATE);
    ~AudioRecorder() override;

protected:
    void run() override;

private:
    void run_portaudio();
    void run_second();
    // Silence in real time from `from` (monotonic) while the second backend's device is away;
    // the device again when it comes back as it was, none when the recording stops first.
    std::unique_ptr<LoopbackStream> _bridge_gap(double from);
    // PortAudio's callback type, exactly.
    static int pa_callback(const void* input, void* output, unsigned long frames,
                           const PaStreamCallbackTimeInfo* time_info, unsigned long flags, void* user);
};

// Needs no device: a 440 Hz tone at 0.3 in real time, in blocks of 1024 frames. Subclasses
// make other signals, in blocks of other lengths, handed over later like a device's.
class FakeRecorder : public Recorder {
public:
    using Recorder::Recorder;
    ~FakeRecorder() override;

protected:
    void run() override;
    // Fills `block` (frames × channels, interleaved) with the frames from number `first` on;
    // the first stands for the moment `at` (monotonic).
    virtual void make_block(float* block, std::size_t frames, int channels, long long first, double at);

    std::size_t block_frames_ = 1024;
    // When above zero, each block is handed over this long after its last frame, stamped with
    // the moment of its first; otherwise at once, unstamped.
    double latency_ = 0.0;
};

}  // namespace orvane
