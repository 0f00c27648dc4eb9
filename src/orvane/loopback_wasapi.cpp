/*
 * Captures what a Windows output plays, through WASAPI in shared mode. list_second_loopback()
 * tries each active output and, where one opens but gives no capture client, turns to the input
 * named as its monitor. WasapiStream polls for packets, converts them from the mix format with
 * to_float() and lets SilenceFill decide what silence goes in and which frames are dropped, so the
 * track keeps the length of the clock. COM must be running on a thread that makes these calls, and
 * its scope has to outlive the objects used in it.
 */
#include "orvane/loopback.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "orvane/clock.h"
#include "orvane/fsutil.h"

namespace orvane {

namespace {

// The device property with the name the user knows ("스피커(Realtek …)"), and the sample kinds
// of an extensible format; spelled out so that no GUID library has to define them.
const PROPERTYKEY kFriendlyName = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
// layout_of() maps the plain format tags onto these too, so one comparison serves both kinds of
// header.
const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Enough buffer for the reader to be late now and then; WASAPI rounds it to its period.
constexpr REFERENCE_TIME kBuffer = 20000000;  // 2 s in 100 ns
constexpr double kPoll = 0.01;

template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr()
    {
        if (p)
            p->Release();
    }
    // Hands out the bare slot without releasing what it holds, so it is meant for a pointer that
    // is still empty.
    T** put() { return &p; }
    void** put_void() { return reinterpret_cast<void**>(&p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// COM on this thread for as long as it lives; a thread that already has it keeps its own kind.
struct ComScope {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ComScope() = default;
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    ~ComScope()
    {
        // An "already initialised" answer (S_FALSE) counts as success and must be balanced too.
        // Where the thread has another apartment kind the call fails, and there is nothing to
        // undo.
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

// Frees a string COM allocated for the caller; freeing null does nothing.
struct CoString {
    LPWSTR p = nullptr;
    ~CoString() { CoTaskMemFree(p); }
};

struct CoFormat {
    WAVEFORMATEX* p = nullptr;
    CoFormat() = default;
    CoFormat(const CoFormat&) = delete;
    CoFormat& operator=(const CoFormat&) = delete;
    ~CoFormat() { CoTaskMemFree(p); }
};

std::string from_wide(const wchar_t* text)
{
    return u8str(std::filesystem::path(text));
}

std::string wasapi_words(HRESULT hr)
{
    switch (hr) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
        return "소리 출력 장치가 없어졌다(빠졌거나 꺼졌다)";
    case AUDCLNT_E_DEVICE_IN_USE:
        return "다른 프로그램이 소리 출력 장치를 혼자 쓰고 있다";
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
        return "Windows 오디오 서비스가 꺼져 있다";
    case E_ACCESSDENIED:
        return "Windows 가 소리 장치에 접근을 막았다";
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "WASAPI 가 오류를 냈다 (0x%08lx)", static_cast<unsigned long>(hr));
        return text;
    }
    }
}

bool new_enumerator(ComPtr<IMMDeviceEnumerator>& out)
{
    // Needs COM on the calling thread, which the callers see to with a ComScope.
    return SUCCEEDED(
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator), out.put_void()));
}

std::string endpoint_id(IMMDevice* device)
{
    CoString id;
    if (FAILED(device->GetId(&id.p)) || !id.p)
        return {};
    return from_wide(id.p);
}

std::string friendly_name(IMMDevice* device)
{
    ComPtr<IPropertyStore> props;
    if (FAILED(device->OpenPropertyStore(STGM_READ, props.put())))
        return {};
    PROPVARIANT v;
    PropVariantInit(&v);
    std::string name;
    if (SUCCEEDED(props->GetValue(kFriendlyName, &v)) && v.vt == VT_LPWSTR && v.pwszVal)
        name = from_wide(v.pwszVal);
    // Frees the string inside v, so the name is converted first.
    PropVariantClear(&v);
    return name;
}

// The mix format's samples as the conversion knows them; none for a kind it does not.
std::optional<SampleLayout> layout_of(const WAVEFORMATEX& f)
{
    SampleLayout l;
    l.channels = f.nChannels;
    l.bits = f.wBitsPerSample;
    GUID kind{};
    // The longer struct may be read if the header announces its 22 extra bytes.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
        const auto& ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
        kind = ext.SubFormat;
        l.speakers = ext.dwChannelMask;
    } else if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        kind = kSubtypeFloat;
    } else if (f.wFormatTag == WAVE_FORMAT_PCM) {
        kind = kSubtypePcm;
    }
    // Any other tag leaves `kind` zero, which matches neither and gives none. 24 valid bits in a
    // 32-bit container are read as 32, since they sit at the top of it.
    if (IsEqualGUID(kind, kSubtypeFloat) && (l.bits == 32 || l.bits == 64))
        l.is_float = true;
    else if (IsEqualGUID(kind, kSubtypePcm) && (l.bits == 16 || l.bits == 24 || l.bits == 32))
        l.is_float = false;
    else
        return std::nullopt;
    if (l.channels < 1)
        return std::nullopt;
    return l;
}

// Whether an output can be captured itself: a loopback stream that gives a capture client. Under
// wine the stream opens but plays instead (AUDCLNT_E_WRONG_ENDPOINT_TYPE).
enum class Capturable { Yes, WrongType, No };
// Sets up everything a capture needs without starting it; the client and its stream are released
// on return. *channels is set once the format is known, even where the answer is then WrongType.
Capturable try_loopback(IMMDevice* output, int* channels)
{
    ComPtr<IAudioClient> client;
    CoFormat format;
    if (FAILED(output->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void())) ||
        FAILED(client->GetMixFormat(&format.p)) || !layout_of(*format.p))
        return Capturable::No;
    *channels = format.p->nChannels;
    if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, kBuffer, 0, format.p, nullptr)))
        return Capturable::No;
    ComPtr<IAudioCaptureClient> capture;
    const HRESULT hr = client->GetService(__uuidof(IAudioCaptureClient), capture.put_void());
    if (hr == AUDCLNT_E_WRONG_ENDPOINT_TYPE)
        return Capturable::WrongType;
    return SUCCEEDED(hr) ? Capturable::Yes : Capturable::No;
}

int input_channels(IMMDevice* input)
{
    // Gives 0 when the input cannot be asked, which list_second_loopback() treats as unusable.
    ComPtr<IAudioClient> client;
    CoFormat format;
    if (FAILED(input->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client.put_void())) ||
        FAILED(client->GetMixFormat(&format.p)))
        return 0;
    return format.p->nChannels;
}

class WasapiStream : public LoopbackStream {
public:
    Status connect(const Device& d, int channels)
    {
        ComPtr<IMMDeviceEnumerator> devices;
        if (!new_enumerator(devices))
            return Status::fail(wasapi_words(REGDB_E_CLASSNOTREG));
        ComPtr<IMMDevice> endpoint;
        const std::wstring id = u8path(d.id).wstring();
        HRESULT hr = devices->GetDevice(id.c_str(), endpoint.put());
        if (FAILED(hr))
            return Status::fail(hr == E_NOTFOUND ? "그 소리 출력 장치가 없다" : wasapi_words(hr));
        CoFormat format;
        hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.put_void());
        if (SUCCEEDED(hr))
            hr = client_->GetMixFormat(&format.p);
        if (FAILED(hr))
            return Status::fail(wasapi_words(hr));
        const std::optional<SampleLayout> layout = layout_of(*format.p);
        if (!layout)
            return Status::fail("소리 출력 장치의 샘플 형식을 읽을 수 없다");
        layout_ = *layout;
        frame_bytes_ = static_cast<std::size_t>(format.p->nBlockAlign);
        rate_ = static_cast<int>(format.p->nSamplesPerSec);
        // The stream itself runs in the mix format; read() brings the channels down. 2 asked of 6
        // gives 2, of a mono output 1.
        channels_ = std::max(1, std::min(channels, layout_.channels));
        // An output is captured as loopback; the input that carries it (wine) as an input.
        const DWORD flags = d.via.empty() ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0;
        // Shared mode takes the device's own mix format and requires a period of 0.
        hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBuffer, 0, format.p, nullptr);
        if (SUCCEEDED(hr))
            hr = client_->GetService(__uuidof(IAudioCaptureClient), capture_.put_void());
        if (FAILED(hr))
            return Status::fail(wasapi_words(hr));
        // The packets' times are the performance counter's; ours are the monotonic clock's.
        LARGE_INTEGER freq, count;
        QueryPerformanceFrequency(&freq);
        QueryPerformanceCounter(&count);
        // The offset between the two clocks: with the counter at 500 s and ours at 120 s it is
        // -380, so a packet stamped 500.25 s belongs at 120.25 s.
        qpc_to_mono_ = mono_now() - static_cast<double>(count.QuadPart) / static_cast<double>(freq.QuadPart);
        hr = client_->Start();
        if (FAILED(hr))
            return Status::fail(wasapi_words(hr));
        fill_.emplace(rate_, mono_now());
        return {};
    }

    ~WasapiStream() override
    {
        // The body runs before the members are destroyed, so the capture is stopped while its
        // client still exists.
        if (client_)
            client_->Stop();
    }

    int samplerate() const override { return rate_; }
    int channels() const override { return channels_; }

    std::size_t read(std::vector<float>& block, Status& status, double& captured_at) override
    {
        // The reader's thread joins the apartment the stream was made in.
        thread_local ComScope com;
        const auto ch = static_cast<std::size_t>(channels_);
        for (;;) {
            UINT32 packet = 0;
            // A size of 0 means no packet is waiting; that is no error.
            HRESULT hr = capture_->GetNextPacketSize(&packet);
            if (FAILED(hr)) {
                status = Status::fail(wasapi_words(hr));
                return 0;
            }
            const double now = mono_now();
            if (packet > 0) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                UINT64 position = 0, qpc = 0;
                hr = capture_->GetBuffer(&data, &frames, &flags, &position, &qpc);
                if (FAILED(hr)) {
                    status = Status::fail(wasapi_words(hr));
                    return 0;
                }
                // The packet's own time when it is believable, else it is taken to have just ended.
                double at = static_cast<double>(qpc) * 1e-7 + qpc_to_mono_;
                // A time in the future, or more than 2 s old and so older than the requested
                // buffer reaches, is not believed. 480 frames at 48000 Hz then count from 10 ms
                // ago. The counter time comes in units of 100 ns, hence the 1e-7 above.
                if ((flags & AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR) || qpc == 0 || at > now || at < now - 2.0)
                    at = now - static_cast<double>(frames) / rate_;
                // A discontinuity makes place() put the block at its own time even in the middle
                // of a run.
                const SilenceFill::Gap gap = fill_->place(frames, at, flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY);
                const std::size_t kept = frames - gap.skip;
                // Zeroed first, so the gap and a packet flagged silent, whose bytes carry no
                // meaning, need no writing. 2400 frames of silence and 480 kept in stereo make
                // 5760 floats.
                block.assign((gap.silence + kept) * ch, 0.0f);
                if (!(flags & AUDCLNT_BUFFERFLAGS_SILENT) && kept > 0)
                    to_float(data + gap.skip * frame_bytes_, kept, layout_, channels_, block.data() + gap.silence * ch);
                // `data` points into WASAPI's buffer, so it is given back after the conversion,
                // and whole, skipped frames included.
                capture_->ReleaseBuffer(frames);
                // The whole packet lay in time already covered. Returning 0 would read as a
                // failure, so the next one is awaited.
                if (block.empty())
                    continue;
                // next_at() already stands after this block, so its length is stepped back. The
                // time thus follows the frames given, not the packet's own stamp, and blocks join
                // without a seam.
                captured_at = fill_->next_at() - static_cast<double>(block.size() / ch) / rate_;
                return block.size() / ch;
            }
            // Nothing plays: a loopback gives no packets then, and the silence comes from the clock.
            if (const std::size_t quiet = fill_->idle(now); quiet > 0) {
                // While quiet lasts, this comes in pieces of roughly the poll's length, trailing
                // the present by the fill's hold of 0.1 s.
                block.assign(quiet * ch, 0.0f);
                captured_at = fill_->next_at() - static_cast<double>(quiet) / rate_;
                return quiet;
            }
            // Loopback streams signal no events on older Windows: asked for every period instead.
            sleep_seconds(kPoll);
        }
    }

private:
    ComScope com_;  // first made, last gone: the stream's objects live in it
    ComPtr<IAudioClient> client_;
    ComPtr<IAudioCaptureClient> capture_;
    SampleLayout layout_;
    std::size_t frame_bytes_ = 8;
    int rate_ = 48000;
    int channels_ = 2;
    double qpc_to_mono_ = 0.0;
    // Made in connect(), once the rate is known and the capture runs; read() needs it.
    std::optional<SilenceFill> fill_;
};

}  // namespace

std::vector<Device> list_second_loopback()
{
    // Declared first and so destroyed last, after the pointers below have released their objects.
    ComScope com;
    ComPtr<IMMDeviceEnumerator> devices;
    if (!new_enumerator(devices))
        return {};
    std::string default_id;
    {
        ComPtr<IMMDevice> def;
        if (SUCCEEDED(devices->GetDefaultAudioEndpoint(eRender, eConsole, def.put())))
            default_id = endpoint_id(def.p);
    }
    // The inputs by name, for outputs that can only be reached through their monitor.
    std::map<std::string, std::pair<std::string, int>> inputs;
    ComPtr<IMMDeviceCollection> ins;
    UINT count = 0;
    if (SUCCEEDED(devices->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, ins.put())) && SUCCEEDED(ins->GetCount(&count)))
        for (UINT i = 0; i < count; ++i) {
            ComPtr<IMMDevice> in;
            // emplace keeps the first of several inputs with one name.
            if (SUCCEEDED(ins->Item(i, in.put())))
                inputs.emplace(friendly_name(in.p), std::pair{endpoint_id(in.p), input_channels(in.p)});
        }
    std::vector<Device> list;
    ComPtr<IMMDeviceCollection> outs;
    if (FAILED(devices->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, outs.put())) || FAILED(outs->GetCount(&count)))
        return list;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> out;
        if (FAILED(outs->Item(i, out.put())))
            continue;
        Device d;
        d.name = friendly_name(out.p);
        d.id = endpoint_id(out.p);
        d.hostapi = "WASAPI";
        d.loopback = true;
        d.backend = AudioBackend::Second;
        // Settled before the switch, which can replace d.id by the monitor input's.
        const bool is_default = d.id == default_id;
        switch (try_loopback(out.p, &d.channels)) {
        case Capturable::Yes:
            break;
        case Capturable::WrongType: {
            const auto monitor = inputs.find("Monitor of " + d.name);
            if (monitor == inputs.end() || monitor->second.second < 1)
                continue;
            // A filled `via` makes connect() open the device as an ordinary input and
            // loopback_route() name that input.
            d.via = monitor->first;
            d.id = monitor->second.first;
            d.channels = monitor->second.second;
            break;
        }
        case Capturable::No:
            continue;
        }
        if (d.name.empty() || d.id.empty())
            continue;
        // The default output goes to the front; the others keep the order they came in.
        list.insert(is_default ? list.begin() : list.end(), std::move(d));
    }
    // Numbered at the end, because an insertion at the front shifts the rest.
    for (std::size_t i = 0; i < list.size(); ++i)
        list[i].index = static_cast<int>(i);
    return list;
}

std::string loopback_route(const Device& device)
{
    if (!device.via.empty())
        return "이 시스템의 WASAPI 는 출력 장치를 loopback 으로 열지 못해(wine), 출력 장치 \"" + device.name +
               "\" 의 소리를 넘겨주는 입력 \"" + device.via + "\" 으로 녹음한다.";
    return "WASAPI loopback 으로 출력 장치 \"" + device.name + "\" 이 내는 소리를 그대로 녹음한다. 아무 소리도 나지 않는 동안은 "
           "무음으로 채운다.";
}

std::optional<Device> pinned_input(std::optional<Device> device)
{
    return device;  // a device opened stays that device
}

std::string loopback_missing()
{
    return "WASAPI 에서도 소리를 녹음할 수 있는 출력 장치(스피커, 헤드폰)를 찾지 못했다.";
}

StatusOr<std::unique_ptr<LoopbackStream>> LoopbackStream::open(const Device& device, int channels)
{
    auto stream = std::make_unique<WasapiStream>();
    // On failure the half-made stream is destroyed on return, and its members release what they
    // had.
    if (Status s = stream->connect(device, channels); !s)
        return s;
    return stream;
}

}  // namespace orvane
