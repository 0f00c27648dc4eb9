#include "orvane/audiohost.h"

#include <pa_win_wasapi.h>

namespace orvane {

void quiet_audio_backends() {}

std::shared_ptr<void> host_input_settings(const PaDeviceInfo& info)
{
    // WASAPI converts rate and format itself when asked to.
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info.hostApi);
    if (!api || api->type != paWASAPI)
        return nullptr;
    auto wasapi = std::make_shared<PaWasapiStreamInfo>();
    wasapi->size = sizeof(PaWasapiStreamInfo);
    wasapi->hostApiType = paWASAPI;
    wasapi->version = 1;
    // paWinWasapiAutoConvert, by value: PortAudio 19.6's header has not got it yet (it came with
    // 19.7), and 19.6 ignores the bit.
    wasapi->flags = static_cast<PaWasapiFlags>(1 << 6);
    return wasapi;
}

}  // namespace orvane
