#include "orvane/audio.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>

#include "orvane/clock.h"
#include "orvane/fsutil.h"

namespace orvane {

namespace {

constexpr const char* kDropped = "소리 블록을 버렸다(디스크가 느림)";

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

std::vector<Device> list_input_devices()
{
    return {};
}

std::vector<Device> list_loopback_devices()
{
    return {};
}

std::optional<Device> default_input()
{
    return std::nullopt;
}

std::optional<Device> find_by_name(const std::vector<Device>& devices, const std::string& name)
{
    for (const auto& d : devices)
        if (d.name == name)
            return d;
    return std::nullopt;
}

// ---- BlockQueue

BlockQueue::BlockQueue(std::size_t capacity, std::size_t reserve_samples) : slots_(capacity + 1)
{
    for (auto& s : slots_)
        s.reserve(reserve_samples);
}

bool BlockQueue::push(const float* samples, std::size_t count)
{
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t next = (tail + 1) % slots_.size();
    if (next == head_.load(std::memory_order_acquire))
        return false;
    slots_[tail].assign(samples, samples + count);
    tail_.store(next, std::memory_order_release);
    items_.release();
    return true;
}

// ---- WavFile

WavFile::~WavFile()
{
    close();
}

Status WavFile::open(const std::string& path, int channels, int samplerate)
{
#ifdef _WIN32
    file_ = _wfopen(u8path(path).c_str(), L"wb");
#else
    file_ = std::fopen(u8path(path).c_str(), "wb");
#endif
    if (!file_)
        return Status::fail(errno_text(errno));
    std::uint8_t h[44] = {};
    std::copy_n("RIFF", 4, h);
    std::copy_n("WAVEfmt ", 8, h + 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // integer PCM
    put_u16(h + 22, static_cast<std::uint16_t>(channels));
    put_u32(h + 24, static_cast<std::uint32_t>(samplerate));
    put_u32(h + 28, static_cast<std::uint32_t>(samplerate * channels * 2));
    put_u16(h + 32, static_cast<std::uint16_t>(channels * 2));
    put_u16(h + 34, 16);
    std::copy_n("data", 4, h + 36);
    put_u32(h + 4, 36);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h)
        return Status::fail(errno_text(errno));
    data_bytes_ = 0;
    return {};
}

Status WavFile::write(const std::int16_t* samples, std::size_t count)
{
    if (!file_)
        return Status::fail(errno_text(EBADF));
    // Little-endian on every platform we build for.
    if (std::fwrite(samples, sizeof(std::int16_t), count, file_) != count)
        return Status::fail(errno_text(errno));
    data_bytes_ += static_cast<std::uint32_t>(count * sizeof(std::int16_t));
    return {};
}

Status WavFile::close()
{
    if (!file_)
        return {};
    std::uint8_t len[4];
    bool ok = true;
    put_u32(len, 36 + data_bytes_);
    ok = ok && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(len, 1, 4, file_) == 4;
    put_u32(len, data_bytes_);
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(len, 1, 4, file_) == 4;
    int err = errno;
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok ? Status() : Status::fail(errno_text(err ? err : errno));
}

// ---- Recorder

Recorder::Recorder(std::optional<Device> device, std::string out_path, int channels, int samplerate)
    : device_(std::move(device)), out_path_(std::move(out_path)), samplerate_(samplerate)
{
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
        try {
            run();
        } catch (const std::exception& e) {
            set_error(e.what());
        } catch (...) {
            set_error("알 수 없는 실패");
        }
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

std::string Recorder::error() const
{
    std::lock_guard lock(mutex_);
    if (error_.empty() && dropped_)
        return kDropped;
    return error_;
}

void Recorder::set_error(std::string text)
{
    std::lock_guard lock(mutex_);
    error_ = std::move(text);
}

void Recorder::on_block(const float* samples, std::size_t frames)
{
    const std::size_t count = frames * static_cast<std::size_t>(channels_);
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    peak_ = peak;
    if (pause_req_)
        return;
    if (started_at_.load() < 0)
        started_at_ = mono_now();
    // The callback must never wait: a full queue loses the block and says so.
    if (!queue_.push(samples, count))
        dropped_ = true;
}

Status Recorder::open_wav()
{
    return wav_.open(out_path_, channels_, samplerate_);
}

void Recorder::close_wav()
{
    if (Status s = wav_.close(); !s)
        set_error(s.error());
}

void Recorder::writer_loop()
{
    for (;;) {
        queue_.pop_wait(0.1, [this](const float* data, std::size_t count) {
            pcm_.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                float v = std::clamp(data[i], -1.0f, 1.0f);
                pcm_[i] = static_cast<std::int16_t>(v * 32767.0f);  // truncates toward zero
            }
            if (Status s = wav_.write(pcm_.data(), count); !s)
                set_error(s.error());
            else
                frames_written_ += static_cast<long long>(count / static_cast<std::size_t>(channels_));
        });
        if (stop_req_ && queue_.empty())
            break;
    }
}

// ---- AudioRecorder

AudioRecorder::~AudioRecorder()
{
    stop();
    join(-1);
}

void AudioRecorder::run()
{
    set_error("소리 장치를 열 수 없다: 이 빌드에는 장치 입력이 없다");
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
        set_error(s.error());
        return;
    }
    set_opened();
    Worker writer;
    writer.start("audio", [this] { writer_loop(); });

    constexpr std::size_t kBlock = 1024;
    const int rate = samplerate_;
    const int ch = channels_;
    std::vector<float> block(kBlock * static_cast<std::size_t>(ch));
    const double t0 = mono_now();
    long long k = 0;
    for (long long n = 0; !stop_requested(); ++n) {
        sleep_seconds(t0 + static_cast<double>((n + 1) * static_cast<long long>(kBlock)) / rate - mono_now());
        for (std::size_t f = 0; f < kBlock; ++f, ++k) {
            auto v = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(k) / rate));
            std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(f * ch), ch, v);
        }
        on_block(block.data(), kBlock);
    }
    writer.join(-1);
    close_wav();
}

}  // namespace orvane
