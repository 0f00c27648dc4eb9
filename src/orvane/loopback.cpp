/*
 * Turns a device's raw interleaved samples into floats with the channel count asked for, and
 * counts the frames given so that a capture with pauses stays in step with the clock. to_float()
 * holds no state: it works out each channel's share of left and right, then sums the samples frame
 * by frame. SilenceFill does hold state: place() is told of a block and idle() of a wait without
 * one, and both move the same frame count forward.
 */
#include "orvane/loopback.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace orvane {

namespace {

// Windows' speaker bits, in the order channels are interleaved.
constexpr std::uint32_t kFrontLeft = 0x1, kFrontRight = 0x2, kFrontCentre = 0x4, kBass = 0x8, kBackLeft = 0x10,
                        kBackRight = 0x20, kFrontLeftCentre = 0x40, kFrontRightCentre = 0x80, kBackCentre = 0x100,
                        kSideLeft = 0x200, kSideRight = 0x400;

// The usual speakers of a channel count, where the device names none.
std::uint32_t usual_speakers(int channels)
{
    switch (channels) {
    case 1:
        return kFrontCentre;
    case 2:
        return kFrontLeft | kFrontRight;
    case 3:
        return kFrontLeft | kFrontRight | kFrontCentre;
    case 4:
        return kFrontLeft | kFrontRight | kBackLeft | kBackRight;
    case 6:
        return kFrontLeft | kFrontRight | kFrontCentre | kBass | kBackLeft | kBackRight;
    case 8:
        return kFrontLeft | kFrontRight | kFrontCentre | kBass | kBackLeft | kBackRight | kSideLeft | kSideRight;
    default:
        // 0 leaves to_float()'s even shares in place, as for 5 or 7 channels.
        return 0;
    }
}

// How much of channel `speaker` goes to the left and the right.
struct Share {
    float left, right;
};
Share share_of(std::uint32_t speaker)
{
    constexpr float half = 0.70710678f;
    switch (speaker) {
    case kFrontLeft:
    case kFrontLeftCentre:
        return {1.0f, 0.0f};
    case kFrontRight:
    case kFrontRightCentre:
        return {0.0f, 1.0f};
    case kFrontCentre:
    case kBackCentre:
        return {half, half};
    case kBackLeft:
    case kSideLeft:
        return {half, 0.0f};
    case kBackRight:
    case kSideRight:
        return {0.0f, half};
    case kBass:
        return {0.0f, 0.0f};
    default:
        return {half, half};
    }
}

float sample_at(const std::uint8_t* p, const SampleLayout& in)
{
    if (in.is_float) {
        if (in.bits == 64) {
            double d;
            std::memcpy(&d, p, sizeof d);
            return static_cast<float>(d);
        }
        float f;
        std::memcpy(&f, p, sizeof f);
        return f;
    }
    switch (in.bits) {
    case 16:
        return static_cast<float>(static_cast<std::int16_t>(p[0] | p[1] << 8)) / 32768.0f;
    case 24: {
        // The three bytes fill the top of the word, so the sign lands in bit 31 without extra
        // work: 00 00 40 becomes 0x40000000, which is 0.5.
        const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                                         static_cast<std::uint32_t>(p[2]) << 24);
        return static_cast<float>(v) / 2147483648.0f;
    }
    default: {
        std::int32_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v) / 2147483648.0f;
    }
    }
}

}  // namespace

void to_float(const std::uint8_t* data, std::size_t frames, const SampleLayout& in, int out_channels, float* out)
{
    const std::size_t bytes = static_cast<std::size_t>(in.bits / 8);
    const std::size_t stride = bytes * static_cast<std::size_t>(in.channels);
    const std::size_t outs = static_cast<std::size_t>(out_channels);
    // Each input channel's share of the left and right, once per block and without allocating:
    // a device has at most as many channels as there are speaker bits.
    std::array<Share, 32> shares;
    // Channels past the 32nd are left out of the sum, though the stride still steps over them.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(in.channels), shares.size());
    // Channels that get no speaker bit below keep this share and are heard on both sides.
    shares.fill(Share{0.70710678f, 0.70710678f});
    const std::uint32_t speakers = in.speakers ? in.speakers : usual_speakers(in.channels);
    if (in.channels == 1) {
        shares[0] = {1.0f, 1.0f};
    } else {
        std::size_t c = 0;
        // Channels follow the mask's bits from the lowest up. With 0x3F the fourth channel meets
        // 0x8, the bass, and adds nothing. The shift past bit 31 gives 0 and ends the loop.
        for (std::uint32_t bit = 1; bit != 0 && c < count; bit <<= 1)
            if (speakers & bit)
                shares[c++] = share_of(bit);
    }
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* frame = data + f * stride;
        float* o = out + f * outs;
        // Mono to mono and stereo to stereo are copied as they are, whatever speakers the mask
        // names.
        if (out_channels == in.channels && in.channels <= 2) {
            for (int c = 0; c < in.channels; ++c)
                o[c] = sample_at(frame + static_cast<std::size_t>(c) * bytes, in);
            continue;
        }
        float left = 0.0f, right = 0.0f;
        for (std::size_t c = 0; c < count; ++c) {
            const float v = sample_at(frame + c * bytes, in);
            left += v * shares[c].left;
            right += v * shares[c].right;
        }
        if (out_channels == 1) {
            // Half the sum keeps a signal that is equal on both sides at its level: 0.4 and 0.4
            // give 0.4.
            o[0] = in.channels == 1 ? left : 0.5f * (left + right);
        } else {
            o[0] = left;
            o[1] = right;
            std::fill(o + 2, o + outs, 0.0f);
        }
    }
}

SilenceFill::SilenceFill(int samplerate, double start, double hold) : rate_(samplerate), start_(start), hold_(hold) {}

double SilenceFill::next_at() const
{
    return start_ + static_cast<double>(frames_) / rate_;
}

SilenceFill::Gap SilenceFill::place(std::size_t frames, double at, bool broken)
{
    Gap gap;
    const auto due = static_cast<long long>(std::llround((at - start_) * rate_));
    // A block that follows the last one goes on after it; one after silence, a break, or far from
    // where the count stands goes at its own time.
    const long long off = due - frames_;
    // A fifth of a second, 9600 frames at 48000 Hz; smaller drift in an unbroken run is left
    // alone.
    const bool far = std::llabs(off) > rate_ / 5;
    if (!aligned_ || broken || far) {
        // At 48000 Hz with 4800 frames given, a block due at 7200 gets 2400 frames of silence
        // before it; one due at 4560 loses its first 240. The skip stops at the block's length, so
        // a block wholly in the past is dropped.
        if (off > 0)
            gap.silence = static_cast<std::size_t>(off);
        else
            gap.skip = static_cast<std::size_t>(std::min<long long>(-off, static_cast<long long>(frames)));
    }
    frames_ += static_cast<long long>(gap.silence + frames - gap.skip);
    aligned_ = true;
    return gap;
}

std::size_t SilenceFill::idle(double now)
{
    const auto due = static_cast<long long>(std::floor((now - hold_ - start_) * rate_));
    if (due <= frames_)
        return 0;
    const long long n = due - frames_;
    frames_ = due;
    // The next block must go to its own time: the silence given may end before or after its first
    // frame.
    aligned_ = false;
    return static_cast<std::size_t>(n);
}

}  // namespace orvane
