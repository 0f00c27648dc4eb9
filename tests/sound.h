#pragma once
// Test helpers for the sound server the test command starts: tones played into its sinks, and a
// frequency check of recorded samples.

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvane/proc.h"
#include "support.h"

#define ORVANE_REQUIRE_SOUND()                                                          \
    do {                                                                                \
        if (!std::getenv("PULSE_SERVER")) {                                             \
            if (std::getenv("ORVANE_REQUIRE_SERVERS"))                                  \
                FAIL() << "no sound server although the test command should have one"; \
            GTEST_SKIP() << "no sound server: PULSE_SERVER is not set";                 \
        }                                                                               \
    } while (0)

namespace orvane::test {

// A sine tone played into a sink for as long as the object lives.
class Tone {
public:
    Tone(const std::string& sink, int hz, double seconds = 30)
    {
        std::string error;
        child_ = test::spawn_child({"/usr/bin/sox", "-q", "-n", "-t", "pulseaudio", sink, "synth",
                                      std::to_string(seconds), "sine", std::to_string(hz), "vol", "0.5"},
                                     SpawnOptions{}, &error);
    }
    bool playing() const { return child_ != nullptr; }

private:
    std::unique_ptr<ChildProcess> child_;
};

// Strength of one frequency in a channel of interleaved 16-bit samples (Goertzel), 0 to about 1.
inline double tone_level(const std::vector<std::int16_t>& samples, int channels, int channel, int rate, double hz)
{
    const std::size_t n = samples.size() / static_cast<std::size_t>(channels);
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = samples[i * channels + channel] / 32768.0 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return n ? 2 * std::sqrt(power) / static_cast<double>(n) : 0;
}

}  // namespace orvane::test
