/*
 * Runs whole recordings through Session with scripted, fake or real picture and sound sources,
 * then judges them by the files left in a temporary folder. In most tests a Plan is filled in,
 * changed for the case and handed to a Session; record() starts it, acts on it while it runs,
 * stops it and returns the Result delivered through on_done. Tests that need second 0 itself, a
 * countdown or a cancel drive the session by hand and measure from media_start(). Times are
 * compared with tolerances because sources, workers and test run on separate threads against one
 * monotonic clock. Work files carry the prefix wk_, so their presence or absence tells a kept
 * recording from a tidy end.
 */
#include <atomic>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/ink.h"
#include "orvane/naming.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/session.h"
#include "sound.h"
#include "sources.h"
#include "support.h"
#include "toneplayer.h"
#include "wav.h"

using namespace orvane;
using test::ScriptedSource;

namespace {

// A recorder that opens after `delay`, delivers its first block `late` seconds after opening,
// and plays a tone of the given loudness (0 is silence).
class ToneRecorder : public Recorder {
public:
    ToneRecorder(std::string path, double delay, float amplitude, bool fail = false, double late = 0.0)
        : Recorder(std::nullopt, std::move(path), 1), delay_(delay), amplitude_(amplitude), fail_(fail), late_(late) {}
    // The thread has to end here and not in the base destructor: run() reads delay_, amplitude_
    // and late_, which are already destroyed when the base destructor begins.
    ~ToneRecorder() override
    {
        stop();
        join(-1);
    }

protected:
    // Produces sound in real time: this thread makes a block each 10 ms and hands it to
    // on_block(), while a second thread runs writer_loop(). Opening and the first block are two
    // separate moments, so a test can delay either one.
    void run() override
    {
        sleep_seconds(delay_);
        Status opened = open_wav();
        // Tested before the result of open_wav(), so the scripted failure reports its own text
        // whether or not the file could be opened.
        if (fail_) {
            // As a device that fails: the file exists, without samples.
            fail("device gone");
            close_wav();
            return;
        }
        if (!opened) {
            fail(opened.error());
            return;
        }
        // Reported before the late_ pause: a device may count as open long before it delivers
        // sound, and the timeline test relies on that gap.
        set_opened();
        sleep_seconds(late_);
        Worker writer;
        writer.start("audio", [this] { writer_loop(); });
        // 480 samples are 10 ms at 48000 a second, which matches the 0.01 s step of the loop
        // below.
        std::vector<float> block(480);
        const double t0 = mono_now();
        long long k = 0;
        for (long long n = 0; !stop_requested(); ++n) {
            // Each block is due at a fixed distance from t0, so one late wake-up does not shift
            // the blocks after it. Block 0 is due 10 ms after t0, once its sound would have been
            // heard, and block 99 at 1.0 s.
            sleep_seconds(t0 + (n + 1) * 0.01 - mono_now());
            // k runs on from block to block, which keeps the sine free of jumps at the block
            // edges. At 1000 Hz one period takes 48 samples.
            for (auto& v : block)
                v = amplitude_ * static_cast<float>(std::sin(2 * M_PI * 1000 * static_cast<double>(k++) / 48000));
            on_block(block.data(), block.size());
        }
        // The writer thread is waited for before close_wav(), so the file is not closed while
        // writer_loop() still runs.
        writer.join(-1);
        close_wav();
    }

private:
    double delay_;
    float amplitude_;
    bool fail_;
    double late_;
};

// What the callback delivered and how often it came. The count lets a test tell a second call from
// a single one, which the stored result alone would hide.
struct Outcome {
    Result result;
    int calls = 0;
};

// Leaves sound switched to the Plan's own defaults. Callers change the returned plan before they
// build the session from it.
Plan video_plan(const std::string& dir, int fps = 15)
{
    Plan p;
    p.mode = "video";
    p.output_dir = dir;
    p.rect = Rect{0, 0, 160, 120};
    p.fps = fps;
    p.video_source_factory = [](Rect r) { return std::make_unique<FakeSource>(r); };
    return p;
}

// One factory serves both inputs; the device and the path it is called with are what differ
// between the microphone and the system sound.
void fake_sound(Plan& p, bool mic = true, bool system = true)
{
    p.mic_enabled = mic;
    p.system_enabled = system;
    p.recorder_factory = [](std::optional<Device> d, std::string path) -> std::unique_ptr<Recorder> {
        return std::make_unique<FakeRecorder>(d, path);
    };
}

// Starts, runs `during` (given the session and the start time), stops after `seconds` and waits.
Outcome record(Session& s, double seconds, const std::function<void(Session&, double)>& during = {})
{
    // The callback writes into this local variable, so stop(true) must see the session through to
    // its end before the function returns.
    Outcome run;
    s.on_done = [&run](const Result& r) {
        run.result = r;
        ++run.calls;
    };
    // start() returns once the encoder is open: the recording runs from then.
    Status st = s.start();
    // Second 0 for the caller's times is taken after start() has returned, so the warm-up of the
    // sources does not eat into `seconds`.
    const double t0 = mono_now();
    // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and cannot be
    // used in a function that returns one. The text after << is built only if the check fails, so
    // error() is not asked for on success.
    EXPECT_TRUE(st) << st.error();
    if (during)
        during(s, t0);
    // The end is counted from t0, so time spent in `during` is part of the recording. With 2.0 s
    // asked for and 0.5 s used there, about 1.5 s are left to sleep.
    sleep_seconds(t0 + seconds - mono_now());
    s.stop(true);
    return run;
}

// Searching backwards from position 0 can match only at the start, so this is a prefix test: a
// name with wk_ further in does not count.
bool has_work_files(const test::TempDir& dir)
{
    for (const auto& n : dir.list())
        if (n.rfind("wk_", 0) == 0)
            return true;
    return false;
}

// The comparison adds 1 for a stream of the wanted type and 0 for another, so a file without such
// a stream gives 0.
int streams_of(const nlohmann::json& j, const std::string& type)
{
    int n = 0;
    for (const auto& s : j["streams"])
        n += s["codec_type"] == type;
    return n;
}

}  // namespace

TEST(Session, VideoWithBothSoundsEndToEnd)
{
    test::TempDir dir;
    Plan p = video_plan(dir.path());
    fake_sound(p);
    p.note = "회의: 1/2";
    Session s(p);
    Outcome run = record(s, 2.0, [](Session& s, double) {
        EXPECT_TRUE(s.running());
        // Gives the workers time to put something on disk before the size of the work files is
        // asked for.
        sleep_seconds(0.5);
        EXPECT_GT(s.temp_bytes(), 0);
        // One timeline from the moment the recording began, warm-up or not.
        EXPECT_NEAR(s.elapsed(), mono_now() - s.media_start(), 0.02);
    });
    ASSERT_EQ(run.calls, 1);
    const Result& r = run.result;
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "");
    EXPECT_FALSE(s.running());
    // The clock reads 0 again once the session has ended, so a length wanted later has to come
    // from the result or be read before the stop.
    EXPECT_EQ(s.elapsed(), 0.0);
    EXPECT_NEAR(r.seconds, 2.0, 0.1);
    // The note "회의: 1/2" arrives in the name as "회의 1 2": the slash becomes a space, and the colon
    // with the space after it leaves just one.
    EXPECT_TRUE(std::regex_match(u8str(u8path(r.path).filename()),
                                 std::regex(R"(\d{4}\.\d\d\.\d\d\., \d\d\.\d\d\., 회의 1 2\.mp4)")))
        << r.path;
    EXPECT_EQ(r.path, s.final_path);
    EXPECT_EQ(dir.list(), std::vector<std::string>{u8str(u8path(r.path).filename())}) << "no work files left";
    auto j = test::probe(r.path);
    ASSERT_EQ(streams_of(j, "video"), 1);
    // Two recorders ran, but the file carries one audio stream: both sounds are mixed into it.
    ASSERT_EQ(streams_of(j, "audio"), 1);
    // The sound is fitted to the video's length.
    double video_len = s.video()->seconds();
    // The allowance of 0.07 s is about one frame at the plan's 15 frames a second (0.067 s).
    for (const auto& st : j["streams"])
        EXPECT_NEAR(std::stod(st["duration"].get<std::string>()), video_len, 0.07) << st["codec_type"];
    ASSERT_TRUE(s.result());
    EXPECT_EQ(s.result()->path, r.path);
}

TEST(Session, PauseIsLeftOutAndMarkersUseRecordedTime)
{
    test::TempDir dir;
    Plan p = video_plan(dir.path());
    Session s(p);
    // Paused from 0.6 to 1.6 s and stopped at 3.0 s, so 2.0 s are recorded. The marker taken at
    // 2.0 s on the wall clock falls at 0.6 + 0.4 = 1.0 s of recorded time.
    Outcome run = record(s, 3.0, [](Session& s, double t0) {
        sleep_seconds(t0 + 0.6 - mono_now());
        s.pause();
        EXPECT_TRUE(s.paused());
        double during = s.elapsed();
        sleep_seconds(t0 + 1.6 - mono_now());
        EXPECT_NEAR(s.elapsed(), during, 1e-9) << "the clock stands still while paused";
        s.resume();
        sleep_seconds(t0 + 2.0 - mono_now());
        // The note is given with spaces around it; the text file must end with the trimmed word.
        EXPECT_NEAR(s.add_marker("  둘째 "), 1.0, 0.1);
    });
    const Result& r = run.result;
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_NEAR(r.seconds, 2.0, 0.1);
    // The video begins with the first frame, a moment after the start.
    EXPECT_NEAR(test::probe_duration(r.path), s.video()->seconds(), 0.05);
    // Allows the picture to begin up to half a second after the recording did, but not more.
    EXPECT_GT(s.video()->seconds(), r.seconds - 0.5);
    EXPECT_EQ(r.markers, 1);
    // With the marker format left at its default, one marker yields both a text and a csv side
    // file, in this order.
    ASSERT_EQ(r.extras.size(), 2u);
    EXPECT_EQ(r.extras[0], sidecar(r.path, "표식", "txt"));
    EXPECT_EQ(r.extras[1], sidecar(r.path, "표식", "csv"));
    std::string txt = test::read_file(r.extras[0]);
    // The text file opens with the name of the video it belongs to.
    EXPECT_EQ(txt.substr(0, txt.find('\n')), u8str(u8path(r.path).filename()));
    EXPECT_NE(txt.find("  1. 00:00:0"), std::string::npos);
    EXPECT_TRUE(txt.ends_with("  둘째\n")) << txt;
    // Marker time is measured from the first frame, so it can only move earlier.
    EXPECT_LE(s.markers.items[0].seconds, 1.1);
}

// The pause begins at 0.7 s and the stop comes at 1.5 s without a resume. The 0.8 s in between
// must not be counted, and the stop must also clear the paused state.
TEST(Session, StopWhilePausedCountsThePause)
{
    test::TempDir dir;
    Session s(video_plan(dir.path()));
    Outcome run = record(s, 1.5, [](Session& s, double t0) {
        sleep_seconds(t0 + 0.7 - mono_now());
        s.pause();
    });
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_FALSE(s.paused());
    EXPECT_NEAR(run.result.seconds, 0.7, 0.1);
    EXPECT_NEAR(test::probe_duration(run.result.path), s.video()->seconds(), 0.05);
    EXPECT_GT(s.video()->seconds(), run.result.seconds - 0.5);
}

TEST(Session, EveryStopGivesAFileAsLongAsTheRecording)
{
    // Stops soon after the start, also while a source is still warming up: the file, the time
    // shown and the markers share one timeline, within one frame.
    struct Case {
        double stop_after;
        double first_frame_after;  // the source's first frame comes this late
    } cases[] = {{0.1, 0.0}, {0.5, 0.0}, {1.5, 0.0}, {0.1, 0.8}, {0.5, 0.8}, {1.5, 0.8}};
    // At 30 frames a second one frame is 0.033 s, the precision asked of the length of the file.
    constexpr int fps = 30;
    const double frame = 1.0 / fps;
    for (const auto& c : cases) {
        SCOPED_TRACE("stop after " + std::to_string(c.stop_after) + " s, first frame after " +
                     std::to_string(c.first_frame_after) + " s");
        test::TempDir dir;
        Plan p = video_plan(dir.path(), fps);
        // The delay is copied into the factory, so the lambda does not depend on the loop
        // variable. The source is told to wait only in the cases with a late first frame.
        p.video_source_factory = [late = c.first_frame_after](Rect r) {
            return std::make_unique<ScriptedSource>(r, ScriptedSource::Script{.waits = late > 0, .first_after = late});
        };
        fake_sound(p, true, false);
        p.finish.marker_fmt = "csv";
        Session s(p);
        Outcome run;
        s.on_done = [&run](const Result& r) { run.result = r; };
        // Started by hand instead of through record(), because the times here are measured from
        // media_start() and not from the moment start() returned.
        ASSERT_TRUE(s.start());
        const double zero = s.media_start();
        sleep_seconds(zero + c.stop_after / 2 - mono_now());
        const double marked = s.add_marker("가운데");
        sleep_seconds(zero + c.stop_after - mono_now());
        // Has to be read before the stop, since elapsed() is 0 on a session that has ended.
        const double shown = s.elapsed();
        s.stop(true);
        const Result& r = run.result;
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.message, "") << "nothing was lost";
        EXPECT_NEAR(r.seconds, shown, frame);
        EXPECT_NEAR(r.seconds, c.stop_after, 0.05);
        // Holds also for a stop at 0.1 s with the source's first frame set to come after 0.8 s:
        // even the shortest recording gets a picture.
        EXPECT_GE(s.video()->frames_sent(), 1);
        EXPECT_NEAR(test::probe_duration(r.path), r.seconds, frame + 1e-3);
        // Just one side file, because the plan asks for the csv form of the markers alone.
        ASSERT_EQ(r.extras.size(), 1u);
        EXPECT_NE(test::read_file(r.extras[0]).find(",가운데"), std::string::npos);
        EXPECT_NEAR(s.markers.items.at(0).seconds, marked, 1e-3);
        EXPECT_NEAR(marked, c.stop_after / 2, 0.02);
        EXPECT_FALSE(has_work_files(dir));
    }
}

TEST(Session, CancelBeforeTheStartLeavesNothing)
{
    // A countdown cancelled, early or after the encoder had its first frame: the warmed-up
    // workers end and no work file stays.
    for (bool with_sound : {false, true}) {
        // The two lengths sit on either side of the first frame. Half a second into a 3.0 s
        // countdown no frame has been sent yet, while the 0.6 s countdown is followed until its
        // frame is there.
        for (double countdown : {3.0, 0.6}) {
            test::TempDir dir;
            Plan p = video_plan(dir.path());
            if (with_sound)
                fake_sound(p);
            int calls = 0;
            {
                Session s(p);
                s.on_done = [&](const Result&) { ++calls; };
                ASSERT_TRUE(s.prepare(countdown));
                sleep_seconds(0.5);
                // Polls for up to 5 s (100 times 0.05 s), so a slow machine does not fail the
                // short countdown. The long countdown skips the loop.
                for (int i = 0; i < 100 && countdown < 1 && s.video()->frames_sent() == 0; ++i)
                    sleep_seconds(0.05);
                EXPECT_FALSE(s.running());
                EXPECT_EQ(s.elapsed(), 0.0);
                s.cancel();
                // Exactly one frame goes to the encoder ahead of the beginning; until begin() is
                // called no further frames follow, however long the polling took.
                EXPECT_EQ(s.video()->frames_sent(), countdown > 1 ? 0 : 1) << countdown;
                // front() would be undefined on an empty list, but the message is evaluated only
                // when the check fails, and then the list has an entry.
                EXPECT_TRUE(dir.list().empty()) << dir.list().front();
            }
            // Checked after the inner scope, so it covers the destructor as well: neither
            // cancelling nor destroying a cancelled session reports a result.
            EXPECT_EQ(calls, 0);
            EXPECT_TRUE(dir.list().empty());
        }
    }
}

TEST(Session, AStuckDeviceNeverHangsItsOwner)
{
    // A recorder whose device never returns: cancelling waits a bounded time, and destroying the
    // session leaves the stuck worker alive instead of waiting for it.
    static std::atomic<bool> release{false};
    // A local class cannot use the automatic variables of the function around it, so `release` is
    // static. That also keeps the flag valid for a worker that outlives the session.
    class StuckRecorder : public Recorder {
    public:
        using Recorder::Recorder;
        // Waits for run(), which returns once `release` is set, and that happens after the
        // session's scope. A session that destroyed this recorder while it was stuck would
        // therefore never get to the end of the test.
        ~StuckRecorder() override { join(-1); }

    protected:
        void run() override
        {
            // The recorder counts as open but never delivers a block, and its loop does not look
            // at the stop request.
            set_opened();
            while (!release)
                sleep_seconds(0.01);
        }
    };
    test::TempDir dir;
    Plan p = video_plan(dir.path());
    p.mic_enabled = true;
    p.recorder_factory = [](std::optional<Device> d, std::string path) -> std::unique_ptr<Recorder> {
        return std::make_unique<StuckRecorder>(d, path);
    };
    const double t0 = mono_now();
    {
        Session s(p);
        ASSERT_TRUE(s.prepare());
        s.cancel();
    }
    EXPECT_LT(mono_now() - t0, 60.0) << "cancel and destruction are bounded, not waiting for the device";
    // Lets the abandoned worker leave its loop, so it does not go on polling during the tests that
    // follow.
    release = true;
}

TEST(Session, WorkFilesOfAnEarlierRecordingAreNeverReused)
{
    // A failed recording keeps its work files; a later one in the same second picks other names.
    for (const char* tail : {".video.tmp.mp4", ".mic.tmp.wav", ".out.mp4"}) {
        test::TempDir dir;
        const auto now = std::chrono::system_clock::now();
        std::vector<std::string> earlier;
        // Names are taken for this second and the next, because the clock may tick over between
        // here and prepare().
        for (auto when : {now, now + std::chrono::seconds(1)}) {
            earlier.push_back(dir.file("wk_" + format_local(when, "%H%M%S") + "_" + std::to_string(current_pid()) + tail));
            ASSERT_TRUE(write_file(earlier.back(), "earlier"));
        }
        Session s(video_plan(dir.path()));
        ASSERT_TRUE(s.prepare());
        // One occupied name is enough to move on to the suffix _2, whichever of the work files it
        // belongs to: the check looks at the .out.mp4 name also when only the .wav or the .video
        // name was taken.
        EXPECT_TRUE(s.work_path.ends_with("_2.out.mp4")) << tail << ": " << s.work_path;
        s.cancel();
        for (const auto& e : earlier)
            EXPECT_EQ(test::read_file(e), "earlier") << tail;
        // The two earlier files are all that is left, so the cancel removed its own work files and
        // no others.
        EXPECT_EQ(dir.list().size(), 2u) << tail;
    }
}

TEST(Session, StallKeepsTheRecordingsTimeAndItsSound)
{
    test::TempDir dir;
    Plan p = video_plan(dir.path(), 10);
    fake_sound(p, true, false);
    // At 10 frames a second a stall of 4.5 s covers 45 ticks; the check below asks for 44 and
    // leaves one for timing.
    p.video_source_factory = [](Rect r) {
        return std::make_unique<ScriptedSource>(r, ScriptedSource::Script{.stall_at = 5, .stall_seconds = 4.5});
    };
    Session s(p);
    Outcome run = record(s, 6.0);
    const Result& r = run.result;
    ASSERT_TRUE(r.ok) << r.message;
    // The stall's ticks repeat the frame before it; a loaded machine may repeat a few more.
    EXPECT_GE(s.video()->frames_dup(), 44);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.message, m, std::regex(R"(^PC 가 못 따라가 영상 가운데 (\d+\.\d)초\((\d+)%\)는 앞 장면을 되풀이했다\. 초당 프레임이나 출력 크기를 낮추면 좋다$)")))
        << r.message;
    // The message gives one decimal, so the number may be off by 0.05 s from rounding alone. With
    // 45 repeated frames out of 60 it would say 4.5 s and 75%.
    EXPECT_NEAR(std::stod(m[1]), s.video()->frames_dup() / 10.0, 0.051);
    EXPECT_NEAR(std::stoi(m[2]), 100.0 * s.video()->frames_dup() / s.video()->frames_sent(), 1.0);
    // Nothing is cut: the file lasts as long as the recording, and picture and sound end together.
    EXPECT_NEAR(test::probe_duration(r.path), r.seconds, 0.1);
    const nlohmann::json j = test::probe(r.path);
    // A length of -1 stays in place if a stream is absent, which makes the comparisons below fail
    // instead of passing on an unset value.
    double video = -1, audio = -1;
    // The conditional picks the variable that is assigned: the duration goes to `video` for a
    // video stream and to `audio` for another one.
    for (const auto& st : j["streams"])
        (st["codec_type"] == "video" ? video : audio) = std::stod(st["duration"].get<std::string>());
    EXPECT_NEAR(video, r.seconds, 0.1);
    EXPECT_NEAR(audio, video, 0.05);
}

TEST(Session, SoundSourcesArePlacedOnTheOneTimeline)
{
    // The devices open before second 0 and the start waits (a second at most) for their first
    // block: both are cut to second 0. A source whose first block comes later than that is
    // delayed by silence. Markers keep the time they were taken at.
    struct Case {
        const char* what;
        double mic_open, mic_late;  // the microphone's opening and first-block delays
        double lead_silence;        // expected silence before the microphone's tone
    } cases[] = {
        {"opens late", 0.6, 0.0, 0.0},
        {"first block soon", 0.0, 0.4, 0.0},
        {"first block after second 0", 0.0, 1.5, 0.5},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Plan p;
        p.mode = "audio";
        p.output_dir = dir.path();
        p.finish.audio_format = "wav";
        p.mic_enabled = p.system_enabled = true;
        // The path tells which input is being built. The system recorder plays silence without
        // delay, so the first loud sample in the mixed file can come only from the microphone.
        p.recorder_factory = [&c](std::optional<Device>, std::string path) -> std::unique_ptr<Recorder> {
            bool mic = path.find(".mic.") != std::string::npos;
            return std::make_unique<ToneRecorder>(path, mic ? c.mic_open : 0.0, mic ? 0.3f : 0.0f, false,
                                                  mic ? c.mic_late : 0.0);
        };
        Session s(p);
        s.on_done = [](const Result&) {};
        ASSERT_TRUE(s.start());
        const double zero = s.media_start();
        sleep_seconds(zero + 1.0 - mono_now());
        s.add_marker();
        sleep_seconds(zero + 2.0 - mono_now());
        s.stop(true);
        const Result r = *s.result();
        ASSERT_TRUE(r.ok) << c.what << ": " << r.message;
        EXPECT_NEAR(r.seconds, 2.0, 0.05) << c.what;
        test::Wav w = test::read_wav(r.path);
        ASSERT_EQ(w.rate, 48000);
        std::size_t first = 0;
        // Steps by whole sample frames and looks at the first channel. If no tone is found,
        // `first` ends at the end of the file, about 2.0 s, which no case expects, so the checks
        // below fail.
        while (first < w.samples.size() && std::abs(w.samples[first]) < 100)
            first += static_cast<std::size_t>(w.channels);
        const double tone_at = static_cast<double>(first / w.channels) / 48000;
        // A microphone that started before second 0 gives a negative difference, which counts as 0
        // because its early part is cut off.
        EXPECT_NEAR(tone_at, std::max(0.0, *s.mic()->started_at() - zero), 0.02) << c.what;
        // In the last case the first block comes about 1.5 s after opening, while the start waits
        // 1 s at most. Second 0 thus falls at about 1.0 s and leaves 0.5 s of silence before the
        // tone.
        EXPECT_NEAR(tone_at, c.lead_silence, 0.1) << c.what;
        EXPECT_NEAR(s.markers.items[0].seconds, 1.0, 0.03) << c.what;
    }
}

TEST(Session, SoundApplyAndBackups)
{
    // What goes into the video and what is kept beside it are separate choices: with "mic" or
    // "system" applied, both sounds are still backed up.
    struct Case {
        std::string apply;
        bool backup;
        std::string fmt;
        int audio_streams;
        std::vector<std::string> kept;
    } cases[] = {
        {"mic", true, "wav", 1, {".mic.wav", ".system.wav"}},
        {"none", false, "wav", 0, {}},
        {"system", true, "flac", 1, {".mic.flac", ".system.flac"}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Plan p = video_plan(dir.path());
        fake_sound(p);
        p.finish.sound_apply = c.apply;
        p.finish.sound_backup = c.backup;
        p.finish.sound_backup_fmt = c.fmt;
        Session s(p);
        Outcome run = record(s, 1.2);
        ASSERT_TRUE(run.result.ok) << c.apply << ": " << run.result.message;
        EXPECT_EQ(streams_of(test::probe(run.result.path), "audio"), c.audio_streams) << c.apply;
        std::vector<std::string> want;
        for (const auto& k : c.kept)
            want.push_back(strip_extension(run.result.path) + k);
        // Compares the whole list, so the order counts too: the microphone's file comes before the
        // system's.
        EXPECT_EQ(run.result.extras, want) << c.apply;
        for (const auto& k : want)
            EXPECT_GT(test::probe_duration(k), 1.0) << k;
        EXPECT_FALSE(has_work_files(dir)) << c.apply;
    }
}

// The audio format is left at its default, which gives an .mp3 result. The folder must then hold
// that file and the two backups, and nothing else.
TEST(Session, VoiceRecordingToMp3WithBackups)
{
    test::TempDir dir;
    Plan p;
    p.mode = "audio";
    p.output_dir = dir.path();
    fake_sound(p);
    p.finish.sound_backup = true;
    p.finish.sound_backup_fmt = "mp3";
    Session s(p);
    Outcome run = record(s, 1.5);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_TRUE(run.result.path.ends_with(".mp3"));
    EXPECT_NEAR(test::probe_duration(run.result.path), 1.5, 0.15);
    const std::string base = strip_extension(run.result.path);
    EXPECT_EQ(run.result.extras, (std::vector<std::string>{base + ".mic.mp3", base + ".system.mp3"}));
    EXPECT_EQ(dir.list().size(), 3u);
}

TEST(Session, KeptSoundStaysWavWhenConversionFails)
{
    test::TempDir dir;
    Plan p;
    p.mode = "audio";
    p.output_dir = dir.path();
    // The unusable bit rate must hurt only the backup. The result is wav and goes through, while
    // turning the kept sound into mp3 fails.
    p.finish.audio_format = "wav";  // ignores the bit rate
    p.finish.audio_bitrate = "bogus";
    fake_sound(p, true, false);
    p.finish.sound_backup = true;
    p.finish.sound_backup_fmt = "mp3";
    Session s(p);
    Outcome run = record(s, 1.0);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    // The backup is listed under its real extension, .wav and not .mp3, and the recording still
    // counts as a success.
    EXPECT_EQ(run.result.extras, std::vector<std::string>{strip_extension(run.result.path) + ".mic.wav"});
    EXPECT_FALSE(has_work_files(dir));
}

TEST(Session, FailuresKeepTheTemporaryFiles)
{
    struct Case {
        const char* what;
        // Changes a ready video plan into one that fails at a certain stage: grabbing, recording
        // sound, converting, or joining picture and sound.
        std::function<void(Plan&)> setup;
        std::string message_prefix;
        std::string message_has;
    } cases[] = {
        {"no frame",
         [](Plan& p) {
             // The script fails from grab 1, yet the expected text names grab 3, so the reason
             // reported is that of a later attempt.
             p.video_source_factory = [](Rect r) {
                 return std::make_unique<ScriptedSource>(r, ScriptedSource::Script{.fail_from = 1});
             };
             fake_sound(p, true, false);
         },
         "프레임을 하나도 못 찍었다. ", "grab 3 failed"},
        {"no sound",
         [](Plan& p) {
             p.mode = "audio";
             p.mic_enabled = true;
             // The last argument makes the recorder open its file and then fail, so a .wav exists
             // that holds no samples.
             p.recorder_factory = [](std::optional<Device>, std::string path) -> std::unique_ptr<Recorder> {
                 return std::make_unique<ToneRecorder>(path, 0.0, 0.3f, true);
             };
         },
         "소리를 하나도 못 받았다. ", "device gone"},
        {"conversion",
         [](Plan& p) {
             // The same unusable bit rate as in the next case, but a voice recording needs it for
             // the mp3 conversion, whereas a video meets it when picture and sound are joined.
             p.mode = "audio";
             p.finish.audio_format = "mp3";
             p.finish.audio_bitrate = "bogus";
             fake_sound(p, true, false);
         },
         "변환 실패: ", ""},
        {"mux",
         [](Plan& p) {
             p.finish.audio_bitrate = "bogus";
             fake_sound(p, true, false);
         },
         "합치기 실패: ", ""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Plan p = video_plan(dir.path());
        c.setup(p);
        Session s(p);
        Outcome run = record(s, 1.0);
        ASSERT_EQ(run.calls, 1) << c.what;
        const Result& r = run.result;
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.message.starts_with(c.message_prefix)) << c.what << ": " << r.message;
        EXPECT_NE(r.message.find(c.message_has), std::string::npos) << c.what << ": " << r.message;
        EXPECT_EQ(r.path, "");
        EXPECT_EQ(r.seconds, 0.0);
        // The sound file has to survive each kind of failure, since it may be all that is left of
        // the recording. Other work files are not required one by one.
        for (const auto& t : s.temp) {
            if (t.find(".mic.") != std::string::npos) {
                EXPECT_TRUE(path_exists(t)) << c.what << ": " << t;
            }
        }
        EXPECT_TRUE(has_work_files(dir)) << c.what;
    }
}

TEST(Session, StartFailsWithTheSystemsReason)
{
    test::TempDir dir;
    ASSERT_TRUE(write_file(dir.file("file"), "x"));
    // The folder would lie below a regular file, so it cannot be created. The start has to fail
    // early: no video worker exists afterwards.
    Plan p = video_plan(dir.file("file/sub"));
    Session s(p);
    Status st = s.start();
    EXPECT_FALSE(st);
    EXPECT_EQ(st.error(), "폴더가 아니다");
    EXPECT_FALSE(s.running());
    EXPECT_EQ(s.video(), nullptr);
}

TEST(Session, RelativeFolderStartingWithADashReachesFfmpegAsAPath)
{
    // ffmpeg would read "-dash/wk_…" as an option: every path it gets is absolute.
    test::TempDir dir;
    // The current folder belongs to the whole process, so it is remembered here and put back
    // below.
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    Plan p = video_plan("-dash");
    fake_sound(p, true, false);
    Session s(p);
    Outcome run = record(s, 0.8);
    // Put back before the first ASSERT, which would leave the test at once and let later tests run
    // in a folder that is about to be removed. It also shows that the result's path does not
    // depend on the current folder.
    std::filesystem::current_path(before);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_EQ(u8str(u8path(run.result.path).parent_path()), dir.file("-dash"));
    EXPECT_GT(test::probe_duration(run.result.path), 0.7);
}

// A name the file system refuses (here one longer than 255 bytes) falls back to the date name
// and the ASCII tags, and the result says so.
TEST(Session, RefusedNameFallsBackToAsciiNamesAndTags)
{
    test::TempDir dir;
    Plan p = video_plan(dir.path());
    p.finish.marker_fmt = "csv";
    Session s(p);
    Outcome run = record(s, 1.0, [](Session& s, double) {
        s.add_marker("x");
        // Swaps in a name of 304 bytes (300 letters and ".mp4") while the recording runs, so the
        // refusal comes up only when the result is being named.
        s.final_path = u8str(u8path(s.final_path).parent_path() / (std::string(300, 'n') + ".mp4"));
    });
    const Result& r = run.result;
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(s.ascii_only);
    const std::string name = u8str(u8path(r.path).filename());
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}\.\d\d\.\d\d\., \d\d\.\d\d\.mp4)"))) << r.path;
    EXPECT_EQ(r.message, name + " 으로 저장했다(원래 이름은 쓸 수 없었다: 이름이 너무 길다)");
    // The fallback covers the side files as well: the tag is "markers" in place of "표식".
    EXPECT_EQ(r.extras, std::vector<std::string>{sidecar(r.path, "markers", "csv")});
    EXPECT_FALSE(path_exists(sidecar(r.path, "markers", "txt")));
    EXPECT_EQ(dir.list().size(), 2u);
}

// Whatever the note, every file made from it is written under a name that fits (255 bytes);
// marker notes with line breaks keep the text side file one line per marker.
TEST(Session, EveryNameMadeFromANoteFits)
{
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        const char* what;
        std::string note;
        // The date part, as in "2030.01.02., 03.04., ", takes 21 bytes. 71 times "가" at 3 bytes is
        // 213 and 53 emoji at 4 bytes are 212, while one more of either makes 216. The cut
        // therefore falls between whole characters and leaves room below 255 for tails such as
        // ".system.flac".
        std::string in_name;  // what the name carries after the date
    } cases[] = {
        {"76 Korean characters", repeat("가", 76), repeat("가", 71)},
        {"77 Korean characters", repeat("가", 77), repeat("가", 71)},
        {"80 Korean characters", repeat("각", 80), repeat("각", 71)},
        {"200 emoji", repeat("😀", 200), repeat("😀", 53)},
        {"control characters", "a\x01\x7f\x1b[31mb\x9b", "a [31mb\xC2\x9b"},
        {"a right-to-left override", "invoice\u202Egpj.exe", "invoice gpj.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        Plan p = video_plan(dir.path());
        fake_sound(p);
        p.note = c.note;
        p.finish.sound_backup = true;
        p.finish.sound_backup_fmt = "flac";
        // With a stroke drawn below, this adds the ink file, so the names of all five kinds of
        // side file are put to the test.
        p.ink_state = std::make_shared<InkState>();
        Session s(p);
        Outcome run = record(s, 1.0, [](Session& session, double) {
            session.add_marker("첫째 줄\n둘째 줄");
            // Four line-break characters in a row must turn into a single space, as the expected
            // "a b" shows.
            session.add_marker("a\r\n\r\nb");
            Stroke st;
            st.pts = {{1, 2, 0.5, mono_now()}, {3, 4, 0.5, mono_now()}};
            session.plan().ink_state->add(st);
        });
        const Result& r = run.result;
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.message, "") << "every file got its name";
        if (std::string(c.what) != "control characters") {
            EXPECT_NE(r.path.find(", " + c.in_name + ".mp4"), std::string::npos) << r.path;
        }
        const std::vector<std::string> wanted = {sidecar(r.path, "표식", "txt"), sidecar(r.path, "표식", "csv"),
                                                 sidecar(r.path, "필기", "json"), sidecar(r.path, "mic", "flac"),
                                                 sidecar(r.path, "system", "flac")};
        for (const std::string& w : wanted)
            EXPECT_NE(std::find(r.extras.begin(), r.extras.end(), w), r.extras.end()) << w;
        // Looks at the folder itself and not at the result's list, so a file that was written but
        // not reported is checked too.
        for (const std::string& name : dir.list()) {
            EXPECT_LE(name.size(), 255u) << name;
            EXPECT_EQ(name.find_first_of(std::string("\x01\x1b\x7f", 3)), std::string::npos) << "no control byte";
            EXPECT_EQ(name.find("\u202E"), std::string::npos) << "no direction mark";
        }
        EXPECT_EQ(dir.list().size(), 6u) << "the video and its five side files, nothing else";
        const std::string txt = test::read_file(sidecar(r.path, "표식", "txt"));
        EXPECT_NE(txt.find("  1. 00:00:00  첫째 줄 둘째 줄\n  2. 00:00:00  a b\n"), std::string::npos) << txt;
    }
}

TEST(Session, NeverReplacesAFileThatAppearedMeanwhile)
{
    // A file takes the result's name, or the kept sound's name, while the recording runs.
    for (bool result_taken : {true, false}) {
        test::TempDir dir;
        Plan p = video_plan(dir.path());
        fake_sound(p, true, false);
        p.finish.keep_raw_audio = true;
        Session s(p);
        std::string taken;
        Outcome run = record(s, 1.0, [&](Session& s, double) {
            // Taken from final_path during the recording, so the name was still free when the
            // session chose it.
            taken = result_taken ? s.final_path : strip_extension(s.final_path) + ".mic.wav";
            // Inside a lambda a failed ASSERT leaves just the lambda; the recording is still
            // stopped in the ordinary way.
            ASSERT_TRUE(write_file(taken, "someone else's"));
        });
        const Result& r = run.result;
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(test::read_file(taken), "someone else's");
        const std::string base = strip_extension(s.final_path);
        if (result_taken) {
            // The number goes before the extension, as in "name (2).mp4", and the file that was
            // there first keeps its content.
            EXPECT_EQ(r.path, strip_extension(taken) + " (2).mp4");
            EXPECT_EQ(r.extras, std::vector<std::string>{base + ".mic.wav"});
        } else {
            // For a kept sound the number follows the tag, giving ".mic (2).wav".
            EXPECT_EQ(r.extras, std::vector<std::string>{base + ".mic (2).wav"});
        }
        EXPECT_GT(test::probe_duration(r.extras.at(0)), 0.8);
    }
}

TEST(Session, DestroyingARunningSessionFinishesIt)
{
    test::TempDir dir;
    // Declared outside the scope because the callback runs while the session is being destroyed
    // and still has to find the counter.
    int calls = 0;
    {
        Plan p = video_plan(dir.path());
        fake_sound(p);
        Session s(p);
        s.on_done = [&](const Result&) { ++calls; };
        ASSERT_TRUE(s.start());
        sleep_seconds(0.5);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(has_work_files(dir));
}

TEST(Session, MissingWebcamLeavesTheRecordingAlone)
{
    test::TempDir dir;
    Plan p = video_plan(dir.path());
    // A device path that is not expected to exist. The corner is set as well, so the webcam is
    // really asked for.
    p.webcam_device = "/dev/video99";
    p.webcam_corner = "lt";
    Session s(p);
    Outcome run = record(s, 1.5);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_EQ(run.result.message, "") << "ffmpeg opened; only the camera is missing";
    EXPECT_GT(s.video()->frames_sent(), 10);
}

// ---- With real sound devices on the server the test command starts.


namespace {

// Works on its own copy of the plan and returns it. It sets both inputs and their devices, so a
// test that wants another device or a single input must change the plan afterwards.
Plan with_real_sound(Plan p)
{
    p.mic_enabled = p.system_enabled = true;
    p.mic = find_by_name(list_input_devices(), "pulse");
    p.system = find_by_name(list_loopback_devices(), "Monitor of Recorder_Sink");
    // Reports a device that was not found but lets the test go on, since this function returns a
    // value and cannot use an ASSERT.
    EXPECT_TRUE(p.mic && p.system);
    return p;
}

}  // namespace

TEST(SessionSound, VoiceRecordingHoldsBothTones)
{
    ORVANE_REQUIRE_SOUND();
    // Each input gets its own pitch, so each can be found again in the mix. Both tones are
    // declared before the session and so are destroyed after it.
    test::Tone mic_tone("mic_feed", 1000), system_tone("rec_sink", 440);
    test::TempDir dir;
    Plan p;
    p.mode = "audio";
    p.output_dir = dir.path();
    p.finish.audio_format = "mp3";
    Session s(with_real_sound(p));
    Outcome run = record(s, 3.0);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_EQ(run.result.message, "");
    EXPECT_NEAR(test::probe_duration(run.result.path), 3.0, 0.3);
    std::vector<std::int16_t> mono = test::decode_mono(run.result.path);
    EXPECT_GT(test::tone_level(mono, 1, 0, 48000, 1000), 0.1);
    EXPECT_GT(test::tone_level(mono, 1, 0, 48000, 440), 0.1);
    // No source plays 700 Hz. A low level there shows that the two checks above found tones and
    // not just noise spread over all pitches.
    EXPECT_LT(test::tone_level(mono, 1, 0, 48000, 700), 0.02);
}

TEST(SessionSound, VideoGetsOneAacTrackAsLongAsTheVideo)
{
    ORVANE_REQUIRE_SOUND();
    test::Tone mic_tone("mic_feed", 1000), system_tone("rec_sink", 440);
    test::TempDir dir;
    Session s(with_real_sound(video_plan(dir.path())));
    Outcome run = record(s, 2.5);
    ASSERT_TRUE(run.result.ok) << run.result.message;
    auto j = test::probe(run.result.path);
    // Microphone and system sound are both on, and still one track is expected.
    ASSERT_EQ(streams_of(j, "audio"), 1);
    for (const auto& st : j["streams"]) {
        if (st["codec_type"] == "audio") {
            EXPECT_EQ(st["codec_name"], "aac");
            EXPECT_NEAR(std::stod(st["duration"].get<std::string>()), s.video()->seconds(), 0.03);
        }
    }
}

TEST(SessionSound, FailingDeviceIsLeftOut)
{
    ORVANE_REQUIRE_SOUND();
    test::Tone system_tone("rec_sink", 440);
    test::TempDir dir;
    Plan p;
    p.mode = "audio";
    p.output_dir = dir.path();
    p.finish.audio_format = "wav";
    p = with_real_sound(p);
    // Comes after with_real_sound(), which would otherwise overwrite this device with the working
    // one.
    p.mic = Device{9999, "gone", 2, "ALSA"};
    Session s(p);
    Outcome run = record(s, 1.5);
    // One working input is enough for success, so `ok` is true while the message still carries the
    // other input's error.
    ASSERT_TRUE(run.result.ok) << run.result.message;
    EXPECT_FALSE(run.result.message.empty()) << "the microphone's error is reported";
    EXPECT_NEAR(test::probe_duration(run.result.path), 1.5, 0.3);
}

namespace {

// Black until the given monotonic time, white from then on.
class FlashSource : public FrameSource {
public:
    // The switching time is shared with the test, which sets it while the recording thread grabs
    // frames; for that reason it is atomic.
    FlashSource(Rect r, std::shared_ptr<std::atomic<double>> white_from) : rect_(r), white_from_(std::move(white_from)) {}
    Rect rect() const override { return rect_; }
    Status open() override { return {}; }
    Status grab(std::uint8_t* dst) override
    {
        // The time is compared at each grab, so the first white frame is the first one grabbed at
        // or after the switching time. It may trail the tone by up to one frame interval.
        std::memset(dst, mono_now() >= white_from_->load() ? 0xFF : 0x00, rect_.frame_bytes());
        return {};
    }
    void close() noexcept override {}

private:
    Rect rect_;
    std::shared_ptr<std::atomic<double>> white_from_;
};

}  // namespace

// The measure of sync: a clap heard and seen at once must land in the file at once.
TEST(SessionSound, ToneOnsetMeetsTheFirstWhiteFrame)
{
    ORVANE_REQUIRE_SOUND();
    struct Case {
        const char* sink;
        bool mic;
    } cases[] = {{"mic_feed", true}, {"rec_sink", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sink);
        test::TonePlayer player(c.sink, 1000);
        ASSERT_TRUE(player.ready());
        test::TempDir dir;
        // A time that is never reached, so the picture stays black until the tone begins.
        auto white_from = std::make_shared<std::atomic<double>>(1e300);
        // 60 frames a second make a frame 0.017 s long, which keeps the frame grid small against
        // the 0.040 s allowed below.
        Plan p = with_real_sound(video_plan(dir.path(), 60));
        p.rect = Rect{0, 0, 64, 48};
        // One input at a time, so each path's own delay is measured and cannot hide behind the
        // other's sound.
        p.mic_enabled = c.mic;
        p.system_enabled = !c.mic;
        p.video_source_factory = [white_from](Rect r) { return std::make_unique<FlashSource>(r, white_from); };
        Session s(p);
        Outcome run = record(s, 2.5, [&](Session&, double t0) {
            sleep_seconds(t0 + 1.2 - mono_now());
            *white_from = player.start_tone();
        });
        ASSERT_TRUE(run.result.ok) << run.result.message;
        const double seen = test::first_white_frame(run.result.path), heard = test::sound_onset(run.result.path);
        // The flash and the tone are set off 1.2 s into the recording, so a position of 0 or below
        // means that nothing usable was found, and comparing it would say little.
        ASSERT_GT(seen, 0);
        ASSERT_GT(heard, 0);
        EXPECT_NEAR(heard, seen, 0.040) << "white frame at " << seen << " s, tone at " << heard << " s";
    }
}

TEST(Session, InkSideFileBesideTheVideo)
{
    struct Case {
        const char* what;
        bool save, draw;
        std::string mode;
        bool written;
    } cases[] = {
        {"a drawing", true, true, "video", true},
        {"switched off", false, true, "video", false},
        {"nothing drawn", true, false, "video", false},
        {"a voice recording", true, true, "audio", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        Plan p = video_plan(dir.path());
        p.mode = c.mode;
        if (c.mode == "audio")
            fake_sound(p, true, false);
        p.note = "회의";
        p.finish.ink_save_json = c.save;
        p.ink_state = std::make_shared<InkState>();
        Session s(p);
        Outcome run = record(s, 1.0, [&](Session& session, double) {
            // Leaves only this lambda; the recording goes on and ends without a stroke.
            if (!c.draw)
                return;
            Stroke st;
            st.text = "메모";
            // The first point lies 5 s back, before the recording began. The file must give it
            // time 0.0 and not a negative one.
            st.pts = {{1, 2, 0.5, mono_now() - 5}, {3, 4, 0.5, mono_now()}};
            session.plan().ink_state->add(st);
        });
        ASSERT_TRUE(run.result.ok) << run.result.message;
        const std::string ink = sidecar(run.result.path, "필기", "json");
        ASSERT_EQ(path_exists(ink), c.written);
        if (!c.written)
            continue;
        EXPECT_NE(std::find(run.result.extras.begin(), run.result.extras.end(), ink), run.result.extras.end());
        // Second 0 and the video's name go into the file's content, so both have to be the final
        // ones; media_start() still answers after the stop.
        EXPECT_EQ(test::read_file(ink), p.ink_state->to_json(s.media_start(), u8str(u8path(run.result.path).filename())));
        EXPECT_NE(test::read_file(ink).find("\"pts\": [\n    [\n     1.0,"), std::string::npos);
        EXPECT_NE(test::read_file(ink).find("     0.0\n"), std::string::npos) << "a point before second 0 is at 0";
    }
}

namespace {

// Notes when each grab happened; grab n is grey min(30 + 40 (n - 1), 230), so the first few
// can be told apart in the video.
class TimedSource : public FakeSource {
public:
    TimedSource(Rect r, std::shared_ptr<std::vector<double>> times) : FakeSource(r), times_(std::move(times)) {}
    Status grab(std::uint8_t* dst) override
    {
        // Stops noting times when the reserved room is used up, so the vector does not move in
        // memory. A vector without reserved room would record nothing.
        if (times_->size() < times_->capacity())
            times_->push_back(mono_now());
        // Grabs 1 to 5 give 30, 70, 110, 150 and 190. Grab 6 and those after it share 230 and
        // cannot be told apart.
        const auto grey = static_cast<std::uint8_t>(std::min<std::size_t>(30 + 40 * (++n_ - 1), 230));
        std::memset(dst, grey, rect().frame_bytes());
        return {};
    }

private:
    std::shared_ptr<std::vector<double>> times_;
    std::size_t n_ = 0;
};

}  // namespace

TEST(Session, EncoderOpensOnAFreshFirstFrameBeforeSecondZero)
{
    // Without a countdown and behind one: the first frame reaches the encoder before second 0,
    // and it was grabbed just before it, not when the countdown began.
    for (double countdown : {0.0, 2.0}) {
        test::TempDir dir;
        Plan p = video_plan(dir.path(), 20);
        auto times = std::make_shared<std::vector<double>>();
        times->reserve(4096);  // never reallocated while the writer appends
        p.video_source_factory = [times](Rect r) { return std::make_unique<TimedSource>(r, times); };
        Session s(p);
        Outcome run;
        s.on_done = [&run](const Result& r) { run.result = r; };
        // Taken before prepare(), so the warm-up runs inside the countdown and begin() is called
        // 2.0 s after this point, not 2.0 s after the warm-up.
        const double t0 = mono_now();
        ASSERT_TRUE(s.prepare(countdown));
        sleep_seconds(t0 + countdown - mono_now());
        s.begin();
        sleep_seconds(1.0);
        s.stop(true);
        ASSERT_TRUE(run.result.ok) << run.result.message;
        ASSERT_TRUE(s.video()->started_at());
        // The encoder has to be under way before second 0, so that its opening does not delay the
        // beginning of the video.
        EXPECT_LT(*s.video()->started_at(), s.media_start()) << countdown;

        // Decodes just the first frame of the file to raw pixels. In a grey picture the three
        // colour bytes are about equal, so the first byte is enough.
        const RunOutput first = run_process({"/usr/bin/ffmpeg", "-v", "error", "-i", run.result.path, "-frames:v", "1",
                                             "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                                            30);
        ASSERT_GE(first.out.size(), 4u);
        const int grey = static_cast<unsigned char>(first.out[0]);
        // Turns the grey back into the number of the grab: 110 gives 80 / 40 = 2, plus 1 is grab
        // 3. Rounding absorbs small shifts from the lossy video, so 104 gives grab 3 as well.
        const std::size_t grab = static_cast<std::size_t>(std::lround((grey - 30) / 40.0)) + 1;
        // A picture far too dark, say grey 5, rounds to -1 and ends up as grab 0, which would
        // index before the first time.
        ASSERT_GE(grab, 1u);
        // Grab 6 has the same grey as those after it, so its time would not be certain.
        ASSERT_LT(grab, 6u) << "grey " << grey;
        ASSERT_LE(grab, times->size());
        const double taken = (*times)[grab - 1];
        EXPECT_LE(taken, s.media_start()) << countdown;
        // Not when the countdown began (2 s before); a loaded machine may take a while to open.
        EXPECT_GT(taken, s.media_start() - 1.0) << countdown;
    }
}
