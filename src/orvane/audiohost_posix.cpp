#include "orvane/audiohost.h"

#if ORVANE_HAS_ALSA
#include <alsa/asoundlib.h>
#endif
#if ORVANE_HAS_JACK
#include <jack/jack.h>
#endif

namespace orvane {

namespace {

#if ORVANE_HAS_ALSA
// ALSA prints every device it fails to probe to standard error; those are expected, not news.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
#endif
#if ORVANE_HAS_JACK
// Likewise JACK, each time PortAudio looks for a JACK server that is not there.
void quiet_jack(const char*) {}
#endif

}  // namespace

void quiet_audio_backends()
{
#if ORVANE_HAS_ALSA
    snd_lib_error_set_handler(&quiet_alsa);
#endif
#if ORVANE_HAS_JACK
    jack_set_error_function(&quiet_jack);
    jack_set_info_function(&quiet_jack);
#endif
}

std::shared_ptr<void> host_input_settings(const PaDeviceInfo&)
{
    return nullptr;
}

}  // namespace orvane
