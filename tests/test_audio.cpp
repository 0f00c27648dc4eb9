#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>

#include <unistd.h>

#include <gtest/gtest.h>

#include "orvane/audio.h"
#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/loopback.h"
#include "support.h"
#include "wav.h"

using namespace orvane;

// Names may repeat across host APIs, so the lookup is an exact, case-sensitive match that takes
// the earliest entry. No match, or an empty list, gives an empty optional.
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
    // A slot has room for 8 samples, but each push of 3 uses up one slot, so 400 pushes fill the
    // queue and the next is refused.
    BlockQueue q(400, 8);
    float block[3] = {0, 0, 0};
    for (int i = 0; i < 400; ++i) {
        // The same array is overwritten for each push, so the order check below also shows that
        // push copies the samples.
        block[0] = static_cast<float>(i);
        ASSERT_TRUE(q.push(block, 3)) << i;
    }
    EXPECT_FALSE(q.push(block, 3));
    for (int i = 0; i < 400; ++i) {
        float first = -1;
        std::size_t count = 0;
        ASSERT_TRUE(q.pop_wait(0.1, [&](const float* d, std::size_t n) { first = d[0]; count = n; }));
        // The count must be the 3 samples pushed, not the slot size of 8.
        EXPECT_EQ(first, static_cast<float>(i));
        EXPECT_EQ(count, 3u);
    }
    EXPECT_TRUE(q.empty());
    // With nothing queued the wait runs out and the result is false, which is also what ends the
    // draining loop in the next test.
    EXPECT_FALSE(q.pop_wait(0.05, [](const float*, std::size_t) {}));
}

TEST(Audio, BlockQueueTakesLongBlocksInSlotSizedPieces)
{
    // A device may hand over more samples than a slot holds: they go whole, in order, cut at
    // sample frames, and the slots keep the memory they were given.
    BlockQueue q(10, 64);
    // 100 stereo frames are 200 samples: slots of 64 take them as 64 + 64 + 64 + 8, four of the
    // ten.
    std::vector<float> block(2 * 100);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<float>(i);
    ASSERT_TRUE(q.push(block.data(), block.size(), 2));
    std::vector<float> got;
    while (q.pop_wait(0.01, [&](const float* d, std::size_t n) {
        // An odd count would split a left/right pair and swap the channels in what follows.
        EXPECT_EQ(n % 2, 0u);
        EXPECT_LE(n, 64u);
        got.insert(got.end(), d, d + n);
    })) {
    }
    EXPECT_EQ(got, block);
    // Longer than the whole queue: what fits is kept and the loss reported.
    std::vector<float> huge(2 * 1000, 1.0f);
    // 2000 samples against a capacity of 10 × 64 = 640.
    EXPECT_FALSE(q.push(huge.data(), huge.size(), 2));
}

// A loopback device's own samples, as its mix format holds them, made into the recorder's floats.
TEST(Audio, LoopbackSamplesBecomeTheRecordersFloats)
{
    auto bytes_of = [](const auto& values) {
        std::vector<std::uint8_t> b(sizeof values);
        std::memcpy(b.data(), &values, sizeof values);
        return b;
    };
    constexpr float h = 0.70710678f;
    const struct {
        const char* what;
        SampleLayout in;
        std::vector<std::uint8_t> data;  // one frame
        int out_channels;
        std::vector<float> want;
    } cases[] = {
        {"16-bit stereo", {false, 16, 2}, {0x00, 0x40, 0x00, 0xc0}, 2, {0.5f, -0.5f}},
        {"24-bit stereo", {false, 24, 2}, {0x00, 0x00, 0x40, 0x00, 0x00, 0xe0}, 2, {0.5f, -0.25f}},
        {"32-bit integers", {false, 32, 2}, bytes_of(std::array<std::int32_t, 2>{1 << 30, -(1 << 29)}), 2, {0.5f, -0.25f}},
        {"64-bit floats", {true, 64, 2}, bytes_of(std::array<double, 2>{0.25, -0.75}), 2, {0.25f, -0.75f}},
        {"mono to both sides", {true, 32, 1}, bytes_of(std::array<float, 1>{0.3f}), 2, {0.3f, 0.3f}},
        {"stereo to mono", {true, 32, 2}, bytes_of(std::array<float, 2>{0.2f, 0.4f}), 1, {0.3f}},
        // FL FR FC LFE BL BR: the centre and the back at -3 dB into their sides, the bass left out.
        {"5.1 folded", {true, 32, 6}, bytes_of(std::array<float, 6>{0.1f, 0.2f, 0.4f, 0.9f, 0.3f, 0.5f}), 2,
         {0.1f + 0.4f * h + 0.3f * h, 0.2f + 0.4f * h + 0.5f * h}},
        // Front pair and sides, as the device's speaker bits say.
        {"speakers named", {true, 32, 4, 0x603}, bytes_of(std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}), 2,
         {0.1f + 0.3f * h, 0.2f + 0.4f * h}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two frames: the second must come from the second frame's bytes.
        std::vector<std::uint8_t> two = c.data;
        two.insert(two.end(), c.data.size(), 0);
        std::vector<float> out(2 * static_cast<std::size_t>(c.out_channels), -9.0f);
        to_float(two.data(), 2, c.in, c.out_channels, out.data());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_NEAR(out[i], c.want[i], 1e-5) << i;
            EXPECT_EQ(out[c.want.size() + i], 0.0f) << "the silent second frame";
        }
    }
}

// A loopback that goes quiet gets silence as long as the clock; a block after the quiet goes at its
// own time, and blocks that follow each other are never stretched or cut for a few milliseconds.
TEST(Audio, SilenceFillKeepsAQuietCaptureAsLongAsTheClock)
{
    constexpr int rate = 48000;
    {
        SCOPED_TRACE("nothing plays");
        SilenceFill fill(rate, 100.0, 0.1);
        EXPECT_EQ(fill.idle(100.05), 0u) << "not before the hold";
        EXPECT_EQ(fill.idle(100.5), 19200u);
        EXPECT_EQ(fill.idle(101.0), 24000u);
        EXPECT_EQ(fill.idle(101.0), 0u) << "given once";
        EXPECT_DOUBLE_EQ(fill.next_at(), 100.9);
    }
    {
        SCOPED_TRACE("sound after silence");
        SilenceFill fill(rate, 100.0, 0.1);
        fill.idle(101.0);  // 0.9 s given
        const SilenceFill::Gap g = fill.place(480, 100.95);
        EXPECT_EQ(g.silence, 2400u) << "the 50 ms up to the block";
        EXPECT_EQ(g.skip, 0u);
        EXPECT_NEAR(fill.next_at(), 100.96, 1e-9);
    }
    {
        SCOPED_TRACE("the first block late");
        SilenceFill fill(rate, 100.0);
        EXPECT_EQ(fill.place(480, 100.5).silence, 24000u) << "silence from the start";
    }
    {
        SCOPED_TRACE("a block already covered by silence");
        SilenceFill fill(rate, 100.0, 0.0);
        fill.idle(101.0);
        const SilenceFill::Gap g = fill.place(960, 100.99);
        EXPECT_EQ(g.silence, 0u);
        EXPECT_EQ(g.skip, 480u) << "its first 10 ms";
        EXPECT_NEAR(fill.next_at(), 101.01, 1e-9);
    }
    {
        SCOPED_TRACE("blocks in a row");
        SilenceFill fill(rate, 100.0);
        fill.place(480, 100.0);
        // Stamps that wander by a few milliseconds: the device's count holds.
        const double jitter[] = {0.004, -0.003, 0.006, -0.005, 0.002};
        for (int i = 1; i <= 5; ++i) {
            const SilenceFill::Gap g = fill.place(480, 100.0 + i * 0.01 + jitter[i - 1]);
            EXPECT_EQ(g.silence + g.skip, 0u) << i;
        }
        EXPECT_NEAR(fill.next_at(), 100.06, 1e-9);
        // A quiet moment shorter than the hold gives nothing.
        EXPECT_EQ(fill.idle(100.12), 0u);
        // The device says frames were lost: the next block goes at its time.
        EXPECT_EQ(fill.place(480, 100.1, true).silence, 1920u);
        // So does one far from the count.
        EXPECT_EQ(fill.place(480, 100.6).silence, 23520u);
    }
}

TEST(Audio, WavFileHeaderAndLengths)
{
    test::TempDir dir;
    WavFile f;
    ASSERT_TRUE(f.open(dir.file("a.wav"), 1, 44100));
    // Both ends of the 16-bit range are included, so a clamp or a sign error would show in the
    // samples read back.
    std::int16_t s[5] = {0, 1, -1, 32767, -32768};
    ASSERT_TRUE(f.write(s, 5));
    ASSERT_TRUE(f.close());
    test::Wav w = test::read_wav(dir.file("a.wav"));
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.data_len, 10u);
    // The RIFF size leaves out its own first 8 bytes: 72 bytes of header and 10 of data. A plain
    // 44-byte header would give 36 + 10; the other 36 bytes are what a ds64 chunk takes, which
    // LongRecordingsBecomeRf64 expects at byte 12.
    EXPECT_EQ(w.riff_len, 82u);
    EXPECT_EQ(w.samples, (std::vector<std::int16_t>{0, 1, -1, 32767, -32768}));
    // A missing directory is not created, and the failure comes back as false. The object is
    // opened a second time here, after its close.
    EXPECT_FALSE(f.open(dir.file("no/such/dir.wav"), 2, 48000));
}

namespace {

// Zero crossings per second / 2 is the frequency of a clean tone.
double tone_frequency(const test::Wav& w, int channel)
{
    // Zero counts as positive, so a wave that lands exactly on zero is still counted once per
    // crossing. For 440 Hz over one second that is about 880 changes of sign. With no frames the
    // result is 0/0, a NaN, which EXPECT_NEAR refuses.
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
    EXPECT_TRUE(test::said_nothing(r));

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

// A recorder that never gets to close its file (the program killed) leaves a file that reads:
// the header carries the sizes of a few seconds ago.
TEST(Audio, OpenFileReadsWhileItGrows)
{
    test::TempDir dir;
    FakeRecorder r(std::nullopt, dir.file("t.wav"));
    r.start();
    ASSERT_TRUE(r.wait_open(3));
    sleep_seconds(2.6);
    // Read before stop, because closing the file would bring the header up to date and hide what
    // this test is about.
    const test::Wav w = test::read_wav(dir.file("t.wav"));
    r.stop();
    ASSERT_TRUE(r.join(10));
    ASSERT_EQ(w.channels, 2);
    EXPECT_GE(w.data_len, 1.5 * 48000 * 4) << "the sizes of the last sync";
    // The same 72 bytes as in WavFileHeaderAndLengths: both sizes must be updated together, or a
    // reader would see a header that contradicts itself.
    EXPECT_EQ(w.riff_len, w.data_len + 72);
    EXPECT_GE(w.samples.size() * 2, w.data_len) << "every byte the header counts is in the file";
    EXPECT_NEAR(tone_frequency(w, 0), 440, 5);
}

TEST(Audio, PauseDropsBlocksButThePeakMoves)
{
    test::TempDir dir;
    // Two channels are asked for, but the device has one.
    FakeRecorder r(Device{0, "fake", 1, "", false}, dir.file("t.wav"), 2, 44100);
    EXPECT_EQ(r.channels(), 1) << "limited to the device's channels";
    // Paused before it starts, so no block can slip into the file ahead of the checks.
    r.pause();
    r.start();
    ASSERT_TRUE(r.wait_open(3));
    sleep_seconds(0.5);
    EXPECT_EQ(r.frames_written(), 0);
    // The start time belongs to the first block kept, not to the call of start, so it stays empty
    // through the pause.
    EXPECT_FALSE(r.started_at());
    EXPECT_GT(r.peak(), 0.0);
    const double resumed = mono_now();
    r.resume();
    sleep_seconds(0.5);
    r.stop();
    ASSERT_TRUE(r.join(10));
    ASSERT_TRUE(r.started_at());
    // The first block kept after the resume may have begun during the pause, not earlier.
    EXPECT_GE(*r.started_at(), resumed - 1024.0 / 44100);
    EXPECT_LT(*r.started_at(), resumed + 0.1);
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
    EXPECT_FALSE(r.status().ok());
    EXPECT_EQ(r.frames_written(), 0);
}

// ---- On the sound server the test command starts: virt_mic (fed through mic_feed) is the
// microphone, rec_sink's monitor the system sound.

#include <cctype>

#include "sound.h"

namespace {

Device device_named(const std::vector<Device>& list, const std::string& name)
{
    auto d = find_by_name(list, name);
    // A non-fatal check, since ASSERT cannot return from a function with a value. A missing device
    // gives an empty Device and the calling test goes on with the failure recorded.
    EXPECT_TRUE(d) << name;
    return d.value_or(Device{});
}

// Records for a while; `loudest` gets the highest meter reading seen meanwhile.
test::Wav record_for(Recorder& r, double seconds, double* loudest = nullptr)
{
    r.start();
    EXPECT_TRUE(r.wait_open(3));
    const double end = mono_now() + seconds;
    while (mono_now() < end) {
        // Short naps, the last cut to the time left, so that the meter is read about ten times a
        // second.
        sleep_seconds(std::min(0.1, end - mono_now()));
        if (loudest)
            *loudest = std::max(*loudest, r.peak());
    }
    r.stop();
    EXPECT_TRUE(r.join(10));
    // Only after join, when the recorder has finished with the file.
    return test::read_wav(r.out_path());
}

}  // namespace

TEST(AudioServer, DeviceLists)
{
    ORVANE_REQUIRE_SOUND();
    std::vector<Device> mics = list_input_devices();
    EXPECT_TRUE(find_by_name(mics, "pulse"));
    EXPECT_TRUE(find_by_name(mics, "default"));
    for (const auto& d : mics) {
        std::string lower = d.name;
        // The cast matters: tolower is undefined for negative values, which bytes of non-ASCII
        // names can be where char is signed.
        for (auto& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower.find("loopback"), std::string::npos) << d.name;
        EXPECT_FALSE(d.loopback);
        EXPECT_GT(d.channels, 0);
    }
    std::vector<Device> loop = list_loopback_devices();
    Device monitor = device_named(loop, "Monitor of Recorder_Sink");
    EXPECT_TRUE(monitor.loopback);
    EXPECT_EQ(monitor.hostapi, "PulseAudio");
    EXPECT_EQ(monitor.backend, AudioBackend::Second);
    EXPECT_EQ(monitor.id, "rec_sink.monitor");
    EXPECT_EQ(monitor.channels, 2);
    // find_by_name returns the first of equal names, so a duplicate here could never be chosen by
    // name.
    for (std::size_t i = 0; i < loop.size(); ++i)
        for (std::size_t j = i + 1; j < loop.size(); ++j)
            EXPECT_NE(loop[i].name, loop[j].name);
    // The index is the device's position in its list.
    EXPECT_EQ(list_loopback_devices()[monitor.index].name, monitor.name) << "stable across calls";
    auto def = default_input();
    ASSERT_TRUE(def);
    EXPECT_EQ(def->name, "default");
}

TEST(AudioServer, EachSourceRecordsItsOwnTone)
{
    ORVANE_REQUIRE_SOUND();
    test::Tone mic_tone("mic_feed", 1000), system_tone("rec_sink", 440);
    ASSERT_TRUE(mic_tone.playing() && system_tone.playing());
    sleep_seconds(0.3);
    struct Case {
        Device device;
        int channels;
        int rate;
        double hz, other;
    } cases[] = {
        {device_named(list_input_devices(), "pulse"), 2, 44100, 1000, 440},
        {[] { Device d = device_named(list_input_devices(), "pulse"); d.channels = 1; return d; }(), 1, 44100, 1000, 440},
        {device_named(list_loopback_devices(), "Monitor of Recorder_Sink"), 2, 44100, 440, 1000},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        AudioRecorder r(c.device, dir.file("a.wav"));
        double loudest = 0;
        test::Wav w = record_for(r, 1.5, &loudest);
        EXPECT_TRUE(test::said_nothing(r)) << c.device.name;
        EXPECT_EQ(w.channels, c.channels) << c.device.name;
        EXPECT_EQ(w.rate, c.rate) << c.device.name << ": the device's own rate";
        EXPECT_EQ(r.samplerate(), c.rate);
        EXPECT_NEAR(r.seconds(), 1.5, 0.2) << c.device.name;
        EXPECT_NEAR(static_cast<double>(w.frames()) / w.rate, r.seconds(), 1e-9);
        EXPECT_GT(test::tone_level(w.samples, w.channels, 0, w.rate, c.hz), 0.2) << c.device.name;
        EXPECT_LT(test::tone_level(w.samples, w.channels, 0, w.rate, c.other), 0.05) << c.device.name;
        EXPECT_GT(loudest, 0.2);
    }
}

TEST(AudioServer, PauseDropsTheSecondButThePeakMoves)
{
    ORVANE_REQUIRE_SOUND();
    test::Tone tone("mic_feed", 1000);
    sleep_seconds(0.3);
    test::TempDir dir;
    AudioRecorder r(device_named(list_input_devices(), "pulse"), dir.file("a.wav"));
    r.start();
    ASSERT_TRUE(r.wait_open(3));
    sleep_seconds(1.0);
    r.pause();
    // Blocks queued before the pause get time to reach the file before the count is taken.
    sleep_seconds(0.2);
    const long long before = r.frames_written();
    // One reading may come from a block of a few samples; the loudest of several is the tone's.
    double loudest = 0;
    for (int i = 0; i < 40; ++i) {
        sleep_seconds(0.02);
        loudest = std::max(loudest, r.peak());
    }
    EXPECT_GT(loudest, 0.2) << "the meter keeps moving while paused";
    // The readings take at least 40 × 0.02 = 0.8 s, or 35280 frames at 44100. The 4096 allowed are
    // about 93 ms of leftovers.
    EXPECT_LE(r.frames_written() - before, 4096) << "nothing new is queued while paused";
    r.resume();
    sleep_seconds(1.0);
    r.stop();
    ASSERT_TRUE(r.join(10));
    // One second before the pause and one after it; the second or so in between is left out.
    EXPECT_NEAR(r.seconds(), 2.0, 0.25);
}

TEST(AudioServer, DeviceThatCannotOpenEndsWithItsError)
{
    ORVANE_REQUIRE_SOUND();
    test::TempDir dir;
    Device gone{9999, "gone", 2, "ALSA"};
    AudioRecorder r(gone, dir.file("a.wav"));
    r.start();
    EXPECT_TRUE(r.wait_open(3));
    ASSERT_TRUE(r.join(5));
    EXPECT_FALSE(r.status().ok());
    EXPECT_EQ(r.frames_written(), 0);
    Device monitor{0, "Monitor of nothing", 2, "PulseAudio", true, AudioBackend::Second, "no_such.monitor"};
    AudioRecorder m(monitor, dir.file("m.wav"));
    m.start();
    EXPECT_TRUE(m.wait_open(3));
    ASSERT_TRUE(m.join(5));
    EXPECT_FALSE(m.status().ok());
    EXPECT_TRUE(path_exists(dir.file("m.wav")));
}

// The microphone is the server's default source. When that source goes, the server would move
// the stream to the new default (here the speakers' monitor): the track keeps its length with
// silence instead, and takes the same source up again when it comes back. A server of the
// test's own: the other tests share the common one's default.
TEST(AudioServer, AMicrophoneThatGoesIsSilenceNeverAnotherDevice)
{
    ORVANE_REQUIRE_SOUND();
    test::PrivateSoundServer server({"module-null-sink sink_name=feed", "module-null-sink sink_name=speakers",
                                     "module-remap-source master=feed.monitor source_name=room_mic"});
    ASSERT_TRUE(server.up()) << server.log();
    ASSERT_TRUE(server.pactl({"set-default-source", "room_mic"}));
    server.use_here();
    // Idle null devices deliver a new stream's first sound late; readers keep them going.
    std::vector<std::unique_ptr<ChildProcess>> readers;
    for (const char* source : {"feed.monitor", "speakers.monitor"})
        readers.push_back(test::spawn_child({find_in_path("parec"), "--latency-msec=10", "-d", source}, {}, nullptr));
    test::Tone voice("feed", 1000), music("speakers", 440);
    ASSERT_TRUE(voice.playing() && music.playing());
    sleep_seconds(0.3);

    test::TempDir dir;
    AudioRecorder r(std::nullopt, dir.file("mic.wav"));
    ASSERT_TRUE(r.device());
    EXPECT_EQ(r.device()->id, "room_mic") << "the default source, by its own name";
    r.start();
    ASSERT_TRUE(r.wait_open(3));
    for (int i = 0; i < 200 && r.seconds() < 1.5; ++i)
        sleep_seconds(0.05);
    ASSERT_GE(r.seconds(), 1.5) << "the source delivers";
    const double gone_at = r.seconds();
    ASSERT_TRUE(server.unload("source_name=room_mic"));
    ASSERT_TRUE(server.pactl({"set-default-source", "speakers.monitor"}));
    sleep_seconds(2.0);
    EXPECT_TRUE(r.away());
    const double back_at = r.seconds();
    ASSERT_TRUE(server.pactl({"load-module", "module-remap-source", "master=feed.monitor", "source_name=room_mic"}));
    sleep_seconds(3.0);
    EXPECT_FALSE(r.away()) << "taken up again";
    const double wall = r.seconds();
    r.stop();
    ASSERT_TRUE(r.join(10));

    const test::Wav w = test::read_wav(r.out_path());
    ASSERT_GT(w.rate, 0);
    auto part = [&](double from, double to) {
        const auto at = [&](double t) { return static_cast<std::size_t>(t * w.rate) * w.channels; };
        return std::vector<std::int16_t>(w.samples.begin() + at(from), w.samples.begin() + at(std::min(to, w.frames() / double(w.rate))));
    };
    struct Span {
        const char* what;
        double from, to;
        bool voice;
    } spans[] = {
        {"before", 0.2, gone_at - 0.2, true},
        {"while away", gone_at + 0.5, back_at - 0.1, false},
        {"after it came back", back_at + 1.5, wall - 0.2, true},
    };
    for (const Span& s : spans) {
        SCOPED_TRACE(s.what);
        const std::vector<std::int16_t> samples = part(s.from, s.to);
        ASSERT_GT(samples.size(), 4800u);
        EXPECT_LT(test::tone_level(samples, w.channels, 0, w.rate, 440), 0.01) << "never the speakers";
        if (s.voice)
            EXPECT_GT(test::tone_level(samples, w.channels, 0, w.rate, 1000), 0.2);
        else
            EXPECT_LT(test::tone_level(samples, w.channels, 0, w.rate, 1000), 0.01);
    }
    EXPECT_NEAR(static_cast<double>(w.frames()) / w.rate, wall, 0.3) << "as long as the recording";
    EXPECT_TRUE(r.status().ok()) << r.status().error();
    ASSERT_EQ(r.notes().size(), 1u);
    EXPECT_TRUE(r.notes()[0].starts_with("마이크가 녹음 ")) << r.notes()[0];
    EXPECT_NE(r.notes()[0].find("초에 끊겼다(소리 장치가 소리 서버에서 없어졌다). "), std::string::npos) << r.notes()[0];
    EXPECT_TRUE(r.notes()[0].ends_with("초에 돌아올 때까지 무음으로 채웠다")) << r.notes()[0];
}

TEST(Audio, LongRecordingsBecomeRf64)
{
    // Past 4 GiB of samples the 32-bit sizes would overflow.
    const std::string where = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    // Named by the process: two test runs on one machine must not share it.
    const std::string path = where + "/orvane-rf64-test-" + std::to_string(::getpid()) + ".wav";
    {
        WavFile f;
        ASSERT_TRUE(f.open(path, 2, 48000));
        std::vector<std::int16_t> chunk(8 << 20);  // 16 MiB of silence
        for (int i = 0; i < 257; ++i)
            ASSERT_TRUE(f.write(chunk.data(), chunk.size())) << "disk full?";
        ASSERT_TRUE(f.close());
    }
    const std::string head = test::read_file_head(path, 16);
    EXPECT_EQ(head.substr(0, 4), "RF64");
    EXPECT_EQ(head.substr(12, 4), "ds64");
    // 257 × 16 MiB / (48000 × 4 bytes) seconds, as ffmpeg reads it.
    EXPECT_NEAR(test::probe_duration(path), 257.0 * (16 << 20) / 192000.0, 0.01);
    remove_quietly(path);
}
