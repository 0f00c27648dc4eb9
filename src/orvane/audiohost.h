#pragma once
// What the platform's sound system needs around PortAudio.

#include <memory>

#include <portaudio.h>

namespace orvane {

// Silences the sound libraries' own reports about devices PortAudio probes and cannot open;
// called before PortAudio starts.
void quiet_audio_backends();

// Host-API settings an input stream on `info` opens with (kept alive by the pointer), or null.
std::shared_ptr<void> host_input_settings(const PaDeviceInfo& info);

}  // namespace orvane
