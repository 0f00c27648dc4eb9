// Asks WASAPI itself for what the default output plays (loopback capture), so that a test run
// under wine can tell wine's limit from PortAudio's. Qt-free.
// Usage: loopback_probe SECONDS. Prints one "key value" line per finding:
//   init HRESULT        IAudioClient::Initialize with AUDCLNT_STREAMFLAGS_LOOPBACK (0x0: allowed)
//   format RATE CH      the mix format captured
//   service HRESULT     IAudioClient::GetService for the capture client, after a good Initialize
//   frames N            frames captured in SECONDS
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <class T>
void release(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const double seconds = std::atof(argv[1]);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 1;
    IMMDeviceEnumerator* devices = nullptr;
    IMMDevice* output = nullptr;
    IAudioClient* client = nullptr;
    IAudioCaptureClient* capture = nullptr;
    WAVEFORMATEX* format = nullptr;
    unsigned long long captured = 0;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&devices));
    if (SUCCEEDED(hr))
        hr = devices->GetDefaultAudioEndpoint(eRender, eConsole, &output);
    if (SUCCEEDED(hr))
        hr = output->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
    if (SUCCEEDED(hr))
        hr = client->GetMixFormat(&format);
    if (FAILED(hr)) {
        std::printf("setup 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    hr = client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 10000000, 0, format, nullptr);
    std::printf("init 0x%08lx\n", static_cast<unsigned long>(hr));
    std::printf("format %lu %u\n", static_cast<unsigned long>(format->nSamplesPerSec), format->nChannels);
    if (SUCCEEDED(hr)) {
        hr = client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&capture));
        std::printf("service 0x%08lx\n", static_cast<unsigned long>(hr));
    }
    if (SUCCEEDED(hr))
        hr = client->Start();
    if (SUCCEEDED(hr)) {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
        while (GetTickCount64() < end) {
            Sleep(10);
            UINT32 packet = 0;
            while (SUCCEEDED(capture->GetNextPacketSize(&packet)) && packet > 0) {
                BYTE* data = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                if (FAILED(capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)))
                    break;
                captured += frames;
                capture->ReleaseBuffer(frames);
            }
        }
        client->Stop();
    }
    std::printf("frames %llu\n", captured);
    CoTaskMemFree(format);
    release(capture);
    release(client);
    release(output);
    release(devices);
    CoUninitialize();
    return 0;
}
