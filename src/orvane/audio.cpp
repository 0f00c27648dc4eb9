/*
 * Records sound from an input into a 16-bit WAV file and lists the devices it can come from.
 * Blocks arrive on a device callback or reader thread, pass through Recorder::on_block() into a
 * bounded queue, and are converted and written by writer_loop() on another thread, so that a slow
 * disk does not hold up the input. start() runs the subclass's run(), which opens the file,
 * announces itself with set_opened(), feeds the queue until a stop is requested and then closes
 * the file. WavFile keeps room in its header for 64-bit sizes and rewrites the sizes while
 * recording. Failures, lost blocks and gaps are kept in the Recorder for status() and notes() to
 * report.
 */
#include "orvane/audio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "orvane/audiohost.h"
#include "orvane/clock.h"
#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/loopback.h"

#include <portaudio.h>

namespace orvane {

namespace {

constexpr const char* kDropped = "소리 블록을 버렸다(디스크가 느림)";
constexpr double kWavSyncSeconds = 2.0;

// Writes byte by byte, lowest first, as WAV wants it, whatever the machine's own order: 0x01020304
// becomes 04 03 02 01.
void put_u32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put_u16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

namespace {

// PortAudio's set-up and tear-down are not safe from two threads at once.
std::mutex& pa_mutex()
{
    static std::mutex m;
    return m;
}

// PortAudio's words for what went wrong, in the user's: the ones a device meets.
std::string pa_words(PaError err)
{
    switch (err) {
    case paDeviceUnavailable:
        return "장치를 쓸 수 없다(다른 프로그램이 쓰고 있거나 빠졌다)";
    case paInvalidDevice:
        return "없는 장치다";
    case paInvalidSampleRate:
        return "장치가 이 샘플레이트를 받지 않는다";
    case paInvalidChannelCount:
        return "장치가 이 채널 수를 받지 않는다";
    case paUnanticipatedHostError:
        return "장치 드라이버가 오류를 냈다";
    case paTimedOut:
        return "장치가 답하지 않는다";
    case paInsufficientMemory:
        return "메모리가 모자란다";
    default:
        return Pa_GetErrorText(err);
    }
}

// Holds PortAudio initialised for as long as it lives.
class PaHold {
public:
    // The mutex is held for the call only, not for the life of the object. Holds can therefore
    // nest, as when default_input() calls list_input_devices(): PortAudio counts its
    // initialisations and shuts down at the last matching Pa_Terminate().
    PaHold()
    {
        std::lock_guard lock(pa_mutex());
        quiet_audio_backends();
        err_ = Pa_Initialize();
    }
    ~PaHold()
    {
        // Only a successful Pa_Initialize() may be balanced. Terminating after a failed one would
        // take away a count that belongs to another holder.
        std::lock_guard lock(pa_mutex());
        if (err_ == paNoError)
            Pa_Terminate();
    }
    bool ok() const { return err_ == paNoError; }
    std::string error() const { return pa_words(err_); }

private:
    PaError err_;
};

// Ignores case for ASCII letters. The lambda takes unsigned char because names can hold UTF-8
// bytes above 127, which as negative chars would be undefined in tolower().
bool has_loopback_word(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("loopback") != std::string::npos;
}

Device pa_device(int index, const PaDeviceInfo* info)
{
    Device d;
    d.index = index;
    d.name = info->name ? info->name : "";
    d.channels = info->maxInputChannels;
    if (const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi))
        d.hostapi = api->name ? api->name : "";
    return d;
}

// Every PortAudio input device, in PortAudio's order.
std::vector<Device> pa_inputs()
{
    std::vector<Device> list;
    PaHold pa;
    if (!pa.ok())
        return list;
    // A negative count is PortAudio's error code; the loop then does not run and the list comes
    // back empty, as it does when initialisation fails.
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (info && info->maxInputChannels > 0)
            list.push_back(pa_device(i, info));
    }
    return list;
}

}  // namespace

std::vector<Device> list_input_devices()
{
    std::vector<Device> list = pa_inputs();
    std::erase_if(list, [](const Device& d) { return has_loopback_word(d.name); });
    return list;
}

// Takes the inputs that list_input_devices() leaves out, so a PortAudio device stands in one of
// the two lists, not both. The second backend is asked only when PortAudio shows no such input.
std::vector<Device> list_loopback_devices()
{
    std::vector<Device> list = pa_inputs();
    std::erase_if(list, [](const Device& d) { return !has_loopback_word(d.name); });
    for (auto& d : list)
        d.loopback = true;
    if (!list.empty())
        return list;
    return list_second_loopback();
}

std::optional<Device> default_input()
{
    PaHold pa;
    if (!pa.ok())
        return std::nullopt;
    const PaDeviceIndex index = Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
    // PortAudio's "no device" is a negative index. Then the first ordinary input serves as the
    // default, and there is no value only if that list is empty too.
    if (!info) {
        std::vector<Device> mics = list_input_devices();
        return mics.empty() ? std::nullopt : std::optional<Device>(mics.front());
    }
    return pa_device(index, info);
}

// The name must match exactly. When two devices share a name, the earlier in the list is returned.
std::optional<Device> find_by_name(const std::vector<Device>& devices, const std::string& name)
{
    for (const auto& d : devices)
        if (d.name == name)
            return d;
    return std::nullopt;
}

// ---- BlockQueue

BlockQueue::BlockQueue(std::size_t capacity, std::size_t reserve_samples)
    : slots_(capacity + 1), slot_samples_(std::max<std::size_t>(reserve_samples, 64))
{
    // The ring has one slot more than its capacity, because one always stays empty to tell full
    // from empty. Memory is reserved here so that push() need not allocate on the audio callback.
    for (auto& s : slots_)
        s.reserve(slot_samples_);
}

// Meant for a single producer, as tail_ is read and then stored without a lock. A block longer
// than a slot is split; if the ring fills midway, the pieces already queued stay and false reports
// that the rest is lost.
bool BlockQueue::push(const float* samples, std::size_t count, std::size_t channels)
{
    // Slots keep the memory reserved for them: assign() within it never allocates.
    const std::size_t ch = std::max<std::size_t>(1, channels);
    // Pieces are cut at whole frames, so that the channels stay aligned when a later piece is
    // lost. With 3 channels and slots of 64 samples, a piece is 64 / 3 * 3 = 63 samples, or 21
    // frames.
    const std::size_t piece_max = std::max(ch, slot_samples_ / ch * ch);
    while (count > 0) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = (tail + 1) % slots_.size();
        // Full when advancing would reach the head. With 3 slots, head 0 and tail 2, next is (2 +
        // 1) % 3 = 0: two blocks are waiting and the push fails.
        if (next == head_.load(std::memory_order_acquire))
            return false;
        const std::size_t piece = std::min(count, piece_max);
        slots_[tail].assign(samples, samples + piece);
        // The release store publishes the slot's samples together with the new tail, and the
        // semaphore is raised after it, so a reader that wakes finds the block already there.
        tail_.store(next, std::memory_order_release);
        items_.release();
        samples += piece;
        count -= piece;
    }
    return true;
}

// ---- WavFile

WavFile::~WavFile()
{
    // Any error is lost here; whoever needs to know whether the sizes were written calls close()
    // first.
    close();
}

namespace {

// Header: RIFF, a JUNK chunk that becomes ds64 for RF64, fmt, then the data chunk's header.
constexpr long kDs64At = 12;
// JUNK at 12 takes 8 bytes of chunk header and 28 of body, which puts fmt at 48; its 8 + 16 bytes
// put "data" at 72 and the data size at 76. The offsets in open(), write_sizes() and repair() rest
// on this layout and must change together.
constexpr long kDataSizeAt = 76;
constexpr std::uint32_t kHeaderBytes = kWavHeaderBytes;

void put_u64(std::uint8_t* p, std::uint64_t v)
{
    put_u32(p, static_cast<std::uint32_t>(v));
    put_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

// Replaces an existing file and writes a header that describes an empty recording; the true sizes
// come later from write_sizes().
Status WavFile::open(const std::string& path, int channels, int samplerate)
{
    file_ = open_file(path, "wb");
    if (!file_)
        return Status::fail(errno_text(errno));
    block_align_ = channels * 2;
    std::uint8_t h[kHeaderBytes] = {};
    std::copy_n("RIFF", 4, h);
    put_u32(h + 4, kHeaderBytes - 8);
    std::copy_n("WAVE", 4, h + 8);
    std::copy_n("JUNK", 4, h + kDs64At);
    // 28 bytes are what ds64 needs: three 64-bit sizes and a 32-bit table length. Reserving them
    // now lets write_sizes() turn the file into RF64 without moving the samples.
    put_u32(h + kDs64At + 4, 28);
    std::copy_n("fmt ", 4, h + 48);
    put_u32(h + 52, 16);
    put_u16(h + 56, 1);  // integer PCM
    put_u16(h + 58, static_cast<std::uint16_t>(channels));
    put_u32(h + 60, static_cast<std::uint32_t>(samplerate));
    put_u32(h + 64, static_cast<std::uint32_t>(samplerate * channels * 2));
    put_u16(h + 68, static_cast<std::uint16_t>(channels * 2));
    put_u16(h + 70, 16);
    std::copy_n("data", 4, h + 72);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h)
        return Status::fail(errno_text(errno));
    data_bytes_ = 0;
    return {};
}

// `count` is in samples over all channels, not frames. Writing goes on at the current file
// position, so whatever moves it must put it back at the end, as sync() does.
Status WavFile::write(const std::int16_t* samples, std::size_t count)
{
    if (!file_)
        return Status::fail(errno_text(EBADF));
    // Little-endian on every platform we build for.
    if (std::fwrite(samples, sizeof(std::int16_t), count, file_) != count)
        return Status::fail(errno_text(errno));
    data_bytes_ += count * sizeof(std::int16_t);
    return {};
}

// Leaves the file position inside the header. The caller has to seek to the end or close the file
// before more samples are written.
Status WavFile::write_sizes()
{
    const std::uint64_t riff = kHeaderBytes - 8 + data_bytes_;
    std::uint8_t b[36];
    bool ok = true;
    // After a failed step the later ones are skipped, so errno still tells of the first failure
    // when it is read at the end.
    auto put_at = [&](long at, const std::uint8_t* bytes, std::size_t n) {
        ok = ok && std::fseek(file_, at, SEEK_SET) == 0 && std::fwrite(bytes, 1, n, file_) == n;
    };
    // The RIFF size is the larger of the two, so if it fits in 32 bits the data size does too.
    // Stereo at 48000 Hz makes 192000 bytes a second and crosses the limit after about 6.2 hours.
    if (riff <= 0xFFFFFFFFu) {
        put_u32(b, static_cast<std::uint32_t>(riff));
        put_at(4, b, 4);
        put_u32(b, static_cast<std::uint32_t>(data_bytes_));
        put_at(kDataSizeAt, b, 4);
    } else {
        // Too long for 32-bit sizes: RF64 keeps the file readable.
        std::copy_n("RF64", 4, b);
        // All ones in a 32-bit size field tells an RF64 reader to take the size from ds64 instead.
        put_u32(b + 4, 0xFFFFFFFFu);
        put_at(0, b, 8);
        std::copy_n("ds64", 4, b);
        put_u32(b + 4, 28);
        put_u64(b + 8, riff);
        put_u64(b + 16, data_bytes_);
        put_u64(b + 24, data_bytes_ / static_cast<std::uint64_t>(block_align_));
        put_u32(b + 32, 0);
        put_at(kDs64At, b, 36);
        put_u32(b, 0xFFFFFFFFu);
        put_at(kDataSizeAt, b, 4);
    }
    return ok ? Status() : Status::fail(errno_text(errno));
}

Status WavFile::sync()
{
    if (!file_)
        return {};
    Status s = write_sizes();
    // Returns to the end for the next write(), and flushes so that header and samples reach the
    // system even if the process is killed. An error from write_sizes() takes precedence over one
    // from here.
    if (std::fseek(file_, 0, SEEK_END) != 0 || std::fflush(file_) != 0)
        return s ? Status::fail(errno_text(errno)) : s;
    return s;
}

// Gives an interrupted recording sizes that fit its real length. "r+b" keeps the contents; close()
// then writes the sizes by the same path as a normal recording.
Status WavFile::repair(const std::string& path)
{
    std::uint8_t h[kHeaderBytes];
    WavFile w;
    w.file_ = open_file(path, "r+b");
    if (!w.file_)
        return Status::fail(errno_text(errno));
    // On this way out file_ is emptied, because the destructor of `w` would otherwise run close()
    // and write sizes into the file after all.
    if (std::fread(h, 1, sizeof h, w.file_) != sizeof h || std::memcmp(h + 72, "data", 4) != 0) {
        // Not a header of ours: the file is left as it was, not given sizes that lengthen it.
        std::fclose(std::exchange(w.file_, nullptr));
        return Status::fail("WAV 머리말을 읽지 못했다");
    }
    const std::int64_t end = file_size_or(path, 0);
    // The block size is read from the header, low byte first. At least 1, since it is a divisor
    // just below and in write_sizes().
    w.block_align_ = std::max(1, h[68] | h[69] << 8);
    const std::uint64_t data = end > kHeaderBytes ? static_cast<std::uint64_t>(end) - kHeaderBytes : 0;
    // Drops an incomplete last frame from the count. With 4-byte frames, 923 bytes after the
    // header give 923 - 923 % 4 = 920.
    w.data_bytes_ = data - data % static_cast<std::uint64_t>(w.block_align_);
    return w.close();
}

// A second call finds no file and succeeds, so the destructor can follow an explicit close().
// file_ is cleared even when fclose() fails, as the handle is gone either way.
Status WavFile::close()
{
    if (!file_)
        return {};
    Status s = write_sizes();
    const int err = errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!s)
        return s;
    return closed ? Status() : Status::fail(errno_text(err ? err : errno));
}

// ---- Recorder

Recorder::Recorder(std::optional<Device> device, std::string out_path, int channels, int samplerate)
    : device_(std::move(device)), out_path_(std::move(out_path)), samplerate_(samplerate)
{
    // Never asks for more channels than the device has, nor fewer than one: 2 wanted from a mono
    // microphone gives 1.
    int ch = channels;
    if (device_)
        ch = std::min(ch, device_->channels);
    channels_ = std::max(1, ch);
}

Recorder::~Recorder()
{
    stop();
    thread_.join(-1);
}

void Recorder::start()
{
    thread_.start("audio", [this] {
        if (Status failure = run_guarded([this] { run(); }); !failure)
            fail(failure.error());
        // Also reached when run() gave up early, so that wait_open() does not sit out its whole
        // timeout after a failure. A true result there therefore does not prove that the input
        // opened; status() tells.
        set_opened();
    });
}

bool Recorder::join(double timeout_seconds)
{
    return thread_.join(timeout_seconds);
}

bool Recorder::wait_open(double timeout_seconds)
{
    std::unique_lock lock(mutex_);
    return opened_cv_.wait_for(lock, std::chrono::duration<double>(timeout_seconds), [this] { return opened_; });
}

void Recorder::set_opened()
{
    std::lock_guard lock(mutex_);
    opened_ = true;
    opened_cv_.notify_all();
}

std::optional<double> Recorder::started_at() const
{
    double t = started_at_.load();
    return t < 0 ? std::nullopt : std::optional<double>(t);
}

Status Recorder::status() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

// A gap reads as "from" until "to" with silence between; one without an end is reported as silent
// from there on.
std::vector<std::string> Recorder::notes() const
{
    std::vector<std::string> said;
    if (dropped_)
        said.push_back(kDropped);
    std::lock_guard lock(mutex_);
    for (const Gap& g : gaps_) {
        std::string text = std::string(device_ && device_->loopback ? "시스템 소리" : "마이크") + "가 녹음 " +
                           fixed_decimals(g.from, 1) + "초에 끊겼다(" + g.why + "). ";
        text += g.to ? fixed_decimals(*g.to, 1) + "초에 돌아올 때까지 무음으로 채웠다" : "그 뒤는 무음으로 채웠다";
        said.push_back(std::move(text));
    }
    return said;
}

void Recorder::set_away(const std::string& why)
{
    std::lock_guard lock(mutex_);
    gaps_.push_back({seconds(), why, std::nullopt});
}

void Recorder::set_back()
{
    std::lock_guard lock(mutex_);
    if (!gaps_.empty())
        gaps_.back().to = seconds();
}

// Only the newest gap can be open, since set_back() closes the last one before reading goes on.
std::optional<std::string> Recorder::away() const
{
    std::lock_guard lock(mutex_);
    if (gaps_.empty() || gaps_.back().to)
        return std::nullopt;
    return gaps_.back().why;
}

void Recorder::fail(std::string text)
{
    std::lock_guard lock(mutex_);
    failure_ = Status::fail(std::move(text));
}

// Runs on the thread that delivers the sound. The peak is taken before the early return, so the
// level keeps moving during a pause and for a recorder without a file.
void Recorder::on_block(const float* samples, std::size_t frames, double captured_at)
{
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    peak_ = peak;
    // Paused blocks are left out, not replaced by silence, so a pause does not lengthen the file.
    // It does not set the start time either.
    if (pause_req_ || out_path_.empty())
        return;
    // Only the first block kept sets the start. Without a plausible time, such as the -1.0 that
    // callers pass for "unknown", the block is taken to have just ended: 480 frames at 48000 Hz
    // arriving now began 10 ms ago.
    if (started_at_.load() < 0) {
        const double now = mono_now();
        const double lasts = static_cast<double>(frames) / samplerate_;
        // A time from the input is believed only when it is plausible.
        started_at_ = captured_at > now - 1.0 && captured_at <= now ? captured_at : now - lasts;
    }
    // The callback must never wait: a full queue loses the block and says so.
    if (!queue_.push(samples, count, static_cast<std::size_t>(channels_.load())))
        dropped_ = true;
}

Status Recorder::open_wav()
{
    if (out_path_.empty())
        return {};
    return wav_.open(out_path_, channels_, samplerate_);
}

void Recorder::close_wav()
{
    if (Status s = wav_.close(); !s)
        fail(s.error());
}

void Recorder::writer_loop()
{
    double synced = mono_now();
    for (;;) {
        // The wait is limited to 0.1 s so that the sync and the stop request are looked at even
        // when no sound comes. After a failure blocks are still taken out and discarded; otherwise
        // the queue would stay full and the loop could not end.
        queue_.pop_wait(0.1, [this](const float* data, std::size_t count) {
            // After a failed write (a full disk) the file ends where it stood.
            if (broken_)
                return;
            pcm_.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                // Converting a float outside the 16-bit range would be undefined, hence the clamp
                // first: 1.5 is written as 32767, and 0.5 as 16383.
                float v = std::clamp(data[i], -1.0f, 1.0f);
                pcm_[i] = static_cast<std::int16_t>(v * 32767.0f);  // truncates toward zero
            }
            if (Status s = wav_.write(pcm_.data(), count); !s) {
                fail(s.error());
                broken_ = true;
            } else {
                frames_written_ += static_cast<long long>(count / static_cast<std::size_t>(channels_));
            }
        });
        // The header's sizes follow the data every few seconds: a program killed meanwhile
        // leaves a file that players read up to there.
        if (!broken_ && mono_now() - synced >= kWavSyncSeconds) {
            synced = mono_now();
            if (Status s = wav_.sync(); !s) {
                fail(s.error());
                broken_ = true;
            }
        }
        // A stop alone does not end the loop; blocks already queued are written first.
        if (stop_req_ && queue_.empty())
            break;
    }
}

// ---- AudioRecorder

AudioRecorder::AudioRecorder(std::optional<Device> device, std::string out_path, int channels, int samplerate)
    : Recorder(pinned_input(std::move(device)), std::move(out_path), channels, samplerate)
{
}

// Joined here and not left to ~Recorder(), because the thread executes this class's run(), which
// must have returned before this part of the object is gone.
AudioRecorder::~AudioRecorder()
{
    stop();
    join(-1);
}

void AudioRecorder::run()
{
    if (device_ && device_->backend == AudioBackend::Second)
        run_second();
    else
        run_portaudio();
}

int AudioRecorder::pa_callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo* t,
                               unsigned long, void* user)
{
    if (!input)
        return paContinue;
    // The stream's clock says how long ago the block's first sample was taken.
    double captured_at = -1.0;
    // The stream's clock and mono_now() have different zero points, so only the age of the sample
    // is carried over: taken at 10.000 and now 10.020 means 20 ms before mono_now().
    if (t && t->inputBufferAdcTime > 0 && t->currentTime >= t->inputBufferAdcTime)
        captured_at = mono_now() - (t->currentTime - t->inputBufferAdcTime);
    static_cast<AudioRecorder*>(user)->on_block(static_cast<const float*>(input), frames, captured_at);
    return paContinue;
}

void AudioRecorder::run_portaudio()
{
    PaHold pa;
    if (!pa.ok()) {
        fail(pa.error());
        return;
    }
    PaDeviceIndex index = device_ ? device_->index : Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = index >= 0 && index < Pa_GetDeviceCount() ? Pa_GetDeviceInfo(index) : nullptr;
    if (!info) {
        fail("입력 장치가 없다");
        return;
    }
    // A chosen device is recorded at its own default rate instead of the one asked for. This must
    // come before open_wav(), which puts the rate in the header.
    if (device_ && info->defaultSampleRate > 0)
        samplerate_ = static_cast<int>(info->defaultSampleRate);
    const std::shared_ptr<void> host_settings = host_input_settings(*info);
    if (Status s = open_wav(); !s) {
        fail(s.error());
        return;
    }
    PaStreamParameters in{};
    in.device = index;
    in.channelCount = channels_;
    in.sampleFormat = paFloat32;
    in.suggestedLatency = info->defaultLowInputLatency;
    in.hostApiSpecificStreamInfo = host_settings.get();
    PaStream* stream = nullptr;
    PaError err;
    {
        std::lock_guard lock(pa_mutex());
        err = Pa_OpenStream(&stream, &in, nullptr, samplerate_, paFramesPerBufferUnspecified, paNoFlag,
                            &AudioRecorder::pa_callback, this);
        if (err == paNoError)
            err = Pa_StartStream(stream);
    }
    // Opening can succeed and starting fail, so the stream is closed if there is one. The file is
    // closed too and stays behind as a valid, empty WAV.
    if (err != paNoError) {
        fail(pa_words(err));
        if (stream) {
            std::lock_guard lock(pa_mutex());
            Pa_CloseStream(stream);
        }
        close_wav();
        return;
    }
    set_opened();
    // A stream whose input went away (the sound server gone, a device unplugged) stops calling
    // back without a word: watched, so that the result can say so.
    Worker watch;
    watch.start("audio", [this, stream] {
        while (!stop_requested()) {
            sleep_seconds(0.2);
            PaError active;
            {
                std::lock_guard lock(pa_mutex());
                active = Pa_IsStreamActive(stream);
            }
            // 0 means the stream has stopped, a negative value is an error code. The stop request
            // is checked again so that an ordinary end is not reported as a cut-off.
            if (active != 1 && !stop_requested()) {
                set_cut_off(active < 0 ? pa_words(active) : "입력 장치가 소리를 더 보내지 않는다");
                return;
            }
        }
    });
    writer_loop();
    // The watcher uses the stream pointer and must have ended before the stream is closed.
    watch.join(-1);
    {
        std::lock_guard lock(pa_mutex());
        Pa_StopStream(stream);
        Pa_CloseStream(stream);
    }
    close_wav();
}

void AudioRecorder::run_second()
{
    // Opened before the file because the stream decides the rate and channel count that the header
    // records.
    StatusOr<std::unique_ptr<LoopbackStream>> opened = LoopbackStream::open(*device_, channels_);
    std::unique_ptr<LoopbackStream> stream = opened ? std::move(opened.value()) : nullptr;
    if (stream) {
        samplerate_ = stream->samplerate();
        channels_ = stream->channels();
    }
    if (Status s = open_wav(); !s) {
        fail(s.error());
        return;
    }
    if (!stream) {
        fail(opened.error());
        close_wav();
        return;
    }
    set_opened();
    // The server's blocks arrive on a reader of their own, like a device callback. A device that
    // goes away leaves silence in the track, never another device, until it comes back.
    Worker reader;
    reader.start("audio", [this, &stream] {
        std::vector<float> block;
        double next_at = mono_now();
        while (!stop_requested()) {
            Status s;
            double captured_at = -1.0;
            const std::size_t frames = stream->read(block, s, captured_at);
            if (frames == 0) {
                set_away(s.error());
                stream = _bridge_gap(next_at);
                if (!stream)
                    return;
                set_back();
                continue;
            }
            on_block(block.data(), frames, captured_at);
            // The moment the next block should begin, kept so that silence can start where sound
            // ended: a block of 480 frames at 48000 Hz captured at 10.00 gives 10.01.
            next_at = (captured_at > 0 ? captured_at : mono_now()) + static_cast<double>(frames) / samplerate_;
        }
    });
    writer_loop();
    // The reader holds `stream` by reference and may replace it after a gap, so it is joined
    // before the reset.
    reader.join(-1);
    stream.reset();
    close_wav();
}

// Feeds silence through on_block() about every 50 ms, so pauses and the queue treat it like sound,
// and tries the device once a second. Returns the reopened stream, or null only once a stop is
// requested.
std::unique_ptr<LoopbackStream> AudioRecorder::_bridge_gap(double from)
{
    constexpr double kRetrySeconds = 1.0;
    SilenceFill fill(samplerate_, std::min(from, mono_now()));
    std::vector<float> zeros;
    double tried = mono_now();
    while (!stop_requested()) {
        sleep_seconds(0.05);
        const double at = fill.next_at();
        if (const std::size_t frames = fill.idle(mono_now()); frames > 0) {
            zeros.assign(frames * static_cast<std::size_t>(channels_), 0.0f);
            on_block(zeros.data(), frames, at);
        }
        if (mono_now() - tried < kRetrySeconds)
            continue;
        tried = mono_now();
        // Only as it was: the file's rate and channels are fixed.
        StatusOr<std::unique_ptr<LoopbackStream>> again = LoopbackStream::open(*device_, channels_);
        // A device that returns with another rate or channel count is let go and tried again
        // later, since its samples would not fit the header already written.
        if (again && again.value()->samplerate() == samplerate_ && again.value()->channels() == channels_)
            return std::move(again.value());
    }
    return nullptr;
}

// ---- FakeRecorder

FakeRecorder::~FakeRecorder()
{
    stop();
    join(-1);
}

void FakeRecorder::run()
{
    if (Status s = open_wav(); !s) {
        fail(s.error());
        return;
    }
    set_opened();
    Worker writer;
    // The reverse of run_portaudio(): here the writer gets its own thread, and this one plays the
    // part of the device.
    writer.start("audio", [this] { writer_loop(); });

    const std::size_t frames = block_frames_;
    const int rate = samplerate_;
    const int ch = channels_;
    std::vector<float> block(frames * static_cast<std::size_t>(ch));
    const double t0 = mono_now();
    // Each block's time is computed from t0 and the frame count, so late wake-ups do not add up.
    // With 480 frames at 48000 Hz, the second block begins at t0 + 0.01 and is delivered at t0 +
    // 0.02 plus the latency.
    for (long long k = 0; !stop_requested(); k += static_cast<long long>(frames)) {
        const double at = t0 + static_cast<double>(k) / rate;
        sleep_seconds(at + static_cast<double>(frames) / rate + latency_ - mono_now());
        make_block(block.data(), frames, ch, k, at);
        on_block(block.data(), frames, latency_ > 0 ? at : -1.0);
    }
    writer.join(-1);
    close_wav();
}

// A 440 Hz tone with the same value in each channel. The phase follows from the absolute frame
// number, so the wave runs on without a jump from block to block.
void FakeRecorder::make_block(float* block, std::size_t frames, int channels, long long first, double)
{
    for (std::size_t f = 0; f < frames; ++f) {
        const double k = static_cast<double>(first + static_cast<long long>(f));
        const auto v = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * k / samplerate_));
        std::fill_n(block + f * static_cast<std::size_t>(channels), channels, v);
    }
}

}  // namespace orvane
