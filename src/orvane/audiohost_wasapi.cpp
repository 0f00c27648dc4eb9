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
    wasapi->flags = paWinWasapiAutoConvert;
    return wasapi;
}

}  // namespace orvane
