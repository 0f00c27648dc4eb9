#include <cmath>

#include <gtest/gtest.h>

#include "orvane/audio.h"
#include "orvane/clock.h"
#include "support.h"
#include "wav.h"

using namespace orvane;

TEST(Audio, FindByName)
{
    std::vector<Device> list = {{0, "Mic A", 1, "ALSA"}, {1, "Mic B", 2, "ALSA"}, {2, "Mic A", 2, "PulseAudio"}};
    auto a = find_by_name(list, "Mic A");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->index, 0) << "the first of equal names wins";
    EXPECT_FALSE(find_by_name(list, "mic a"));
    EXPECT_FALSE(find_by_name({}, "Mic A"));
}

TEST(Audio, BlockQueueRefusesWhenFullAndKeepsOrder)
{
    BlockQueue q(400, 8);
    float block[3] = {0, 0, 0};
    for (int i = 0; i < 400; ++i) {
        block[0] = static_cast<float>(i);
        ASSERT_TRUE(q.push(block, 3)) << i;
    }
    EXPECT_FALSE(q.push(block, 3));
    for (int i = 0; i < 400; ++i) {
        float first = -1;
        std::size_t count = 0;
        ASSERT_TRUE(q.pop_wait(0.1, [&](const float* d, std::size_t n) { first = d[0]; count = n; }));
        EXPECT_EQ(first, static_cast<float>(i));
        EXPECT_EQ(count, 3u);
    }
    EXPECT_TRUE(q.empty());
    EXPECT_FALSE(q.pop_wait(0.05, [](const float*, std::size_t) {}));
}

TEST(Audio, WavFileHeaderAndLengths)
{
    test::TempDir dir;
    WavFile f;
    ASSERT_TRUE(f.open(dir.file("a.wav"), 1, 44100));
    std::int16_t s[5] = {0, 1, -1, 32767, -32768};
    ASSERT_TRUE(f.write(s, 5));
    ASSERT_TRUE(f.close());
    test::Wav w = test::read_wav(dir.file("a.wav"));
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.data_len, 10u);
    EXPECT_EQ(w.riff_len, 46u);
    EXPECT_EQ(w.samples, (std::vector<std::int16_t>{0, 1, -1, 32767, -32768}));
    EXPECT_FALSE(f.open(dir.file("no/such/dir.wav"), 2, 48000));
}

namespace {

// Zero crossings per second / 2 is the frequency of a clean tone.
double tone_frequency(const test::Wav& w, int channel)
{
    int crossings = 0;
    for (std::size_t i = 1; i < w.frames(); ++i) {
        auto a = w.samples[(i - 1) * w.channels + channel], b = w.samples[i * w.channels + channel];
        if ((a < 0) != (b < 0))
            ++crossings;
    }
    return crossings / 2.0 / (static_cast<double>(w.frames()) / w.rate);
}

}  // namespace

TEST(Audio, FakeRecorderWritesARealTimeTone)
{
    test::TempDir dir;
    FakeRecorder r(std::nullopt, dir.file("t.wav"));
    EXPECT_EQ(r.channels(), 2);
    EXPECT_EQ(r.samplerate(), 48000);
    const double t0 = mono_now();
    r.start();
    ASSERT_TRUE(r.wait_open(3));
    sleep_seconds(1.0);
    r.stop();
    ASSERT_TRUE(r.join(10));
    const double wall = mono_now() - t0;
    ASSERT_TRUE(r.started_at());
    EXPECT_GE(*r.started_at(), t0);
    EXPECT_EQ(r.error(), "");

    test::Wav w = test::read_wav(dir.file("t.wav"));
    ASSERT_EQ(w.channels, 2);
    EXPECT_EQ(w.rate, 48000);
    EXPECT_EQ(static_cast<long long>(w.frames()), r.frames_written());
    EXPECT_EQ(w.data_len, w.samples.size() * 2);
    EXPECT_EQ(r.frames_written() % 1024, 0);
    EXPECT_LE(r.seconds(), wall + 0.05);
    EXPECT_GE(r.seconds(), 0.9);
    EXPECT_NEAR(tone_frequency(w, 0), 440, 5);
    EXPECT_EQ(w.samples[0], w.samples[1]) << "the same value in every channel";
    // 0.3 × 32767, truncated.
    auto max = *std::max_element(w.samples.begin(), w.samples.end());
    EXPECT_GE(max, 9820);
    EXPECT_LE(max, 9830);
    EXPECT_NEAR(r.peak(), 0.3, 0.01);
}

TEST(Audio, PauseDropsBlocksButThePeakMoves)
{
    test::TempDir dir;
    FakeRecorder r(Device{0, "fake", 1, "", false}, dir.file("t.wav"), 2, 44100);
    EXPECT_EQ(r.channels(), 1) << "limited to the device's channels";
    r.pause();
    r.start();
    ASSERT_TRUE(r.wait_open(3));
    sleep_seconds(0.5);
    EXPECT_EQ(r.frames_written(), 0);
    EXPECT_FALSE(r.started_at());
    EXPECT_GT(r.peak(), 0.0);
    const double resumed = mono_now();
    r.resume();
    sleep_seconds(0.5);
    r.stop();
    ASSERT_TRUE(r.join(10));
    ASSERT_TRUE(r.started_at());
    EXPECT_GE(*r.started_at(), resumed);
    test::Wav w = test::read_wav(dir.file("t.wav"));
    EXPECT_EQ(w.rate, 44100);
    EXPECT_NEAR(r.seconds(), 0.5, 0.1);
    EXPECT_NEAR(static_cast<double>(w.frames()) / 44100, r.seconds(), 1e-9);
}

TEST(Audio, RecorderThatCannotOpenReportsAtOnce)
{
    test::TempDir dir;
    FakeRecorder r(std::nullopt, dir.file("missing/t.wav"));
    r.start();
    EXPECT_TRUE(r.wait_open(3));
    EXPECT_TRUE(r.join(3));
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(r.frames_written(), 0);
}
