/*
 * Checks how ffmpeg is found, which encoder is chosen and how command lines for joining picture
 * and sound are built. The first tests compare argument lists and filter graphs word for word and
 * start no process, so a changed flag or order shows up at once. The later ones run the real
 * ffmpeg: they probe encoders, make short test clips, mux and mix them, and measure the results.
 * The expected encoders hold for a machine where no hardware encoder works.
 */
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "orvane/ffmpegtool.h"
#include "orvane/procio.h"
#include "support.h"

using namespace orvane;
using Args = std::vector<std::string>;

TEST(FfmpegTool, WindowsPathSearchNeverLooksInTheCurrentFolder)
{
    // Empty and relative entries would find a program planted in the current folder.
    const std::string path = R"(C:\Windows\system32;;.;tools;"C:\Program Files\ffmpeg\bin";\\server\share\;D:/bin/)";
    // Dropped are the empty entries, the dot and the plain name tools. Drive and network paths
    // stay, quotes are taken off, and a separator already at the end, of either kind, is not
    // doubled.
    EXPECT_EQ(windows_path_candidates(path, "ffmpeg"),
              (std::vector<std::string>{R"(C:\Windows\system32\ffmpeg.exe)", R"(C:\Program Files\ffmpeg\bin\ffmpeg.exe)",
                                        R"(\\server\share\ffmpeg.exe)", R"(D:/bin/ffmpeg.exe)"}));
    EXPECT_EQ(windows_path_candidates("", "ffmpeg.exe"), std::vector<std::string>{});
    EXPECT_EQ(windows_path_candidates(".;..\\x", "ffmpeg"), std::vector<std::string>{});
}

TEST(FfmpegTool, EncoderArgs)
{
    // High, normal and small mean 18, 23 and 28, while the two AV1 software encoders sit 5 higher:
    // small is 33 for libsvtav1 and high is 23 for libaom-av1. An unknown quality counts as
    // normal, and an unknown encoder becomes libx264 but keeps its quality.
    struct Case {
        std::string name, quality;
        Args args;
    } cases[] = {
        {"h264_nvenc", "high", {"-c:v", "h264_nvenc", "-preset", "p4", "-rc", "vbr", "-cq", "18", "-b:v", "0"}},
        {"hevc_qsv", "normal", {"-c:v", "hevc_qsv", "-preset", "veryfast", "-global_quality", "23"}},
        {"av1_amf", "small", {"-c:v", "av1_amf", "-quality", "balanced", "-rc", "cqp", "-qp_i", "28", "-qp_p", "28"}},
        {"libx265", "normal", {"-c:v", "libx265", "-preset", "veryfast", "-crf", "23", "-tag:v", "hvc1"}},
        {"libsvtav1", "small", {"-c:v", "libsvtav1", "-preset", "10", "-crf", "33"}},
        {"libaom-av1", "high", {"-c:v", "libaom-av1", "-cpu-used", "8", "-crf", "23", "-b:v", "0"}},
        {"libx264", "weird", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23"}},
        {"mystery", "high", {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encoder_args(c.name, c.quality), c.args) << c.name;
}

TEST(FfmpegTool, AudioChain)
{
    // The offset is in seconds and is rounded to whole milliseconds: 0.0006 becomes a delay of 1,
    // while 0.0004 either way rounds to nothing and adds no filter. A positive offset puts silence
    // in front; a negative one cuts that much off the start and sets the timestamps back to zero.
    struct Case {
        int idx;
        double off;
        std::string chain;
    } cases[] = {
        {1, 0.0, "[1:a]aresample=48000[r0]"},
        {1, 0.0004, "[1:a]aresample=48000[r0]"},
        {1, -0.0004, "[1:a]aresample=48000[r0]"},
        {1, 0.0006, "[1:a]aresample=48000,adelay=1:all=1[r0]"},
        {2, 1.2345, "[2:a]aresample=48000,adelay=1234:all=1[r0]"},
        {2, 0.0025, "[2:a]aresample=48000,adelay=2:all=1[r0]"},  // a tie goes to the even number
        {0, -0.25, "[0:a]aresample=48000,atrim=start=0.250,asetpts=PTS-STARTPTS[r0]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_audio_chain(c.idx, c.off, "r0"), c.chain) << c.off;
}

TEST(FfmpegTool, MuxCommand)
{
    // Without sound there is no filter graph, so the duration of 3.0 leaves no trace in the
    // command.
    EXPECT_EQ(mux_args("v.mp4", {}, "o.mp4", {}, "160k", 3.0),
              (Args{"-i", "v.mp4", "-c:v", "copy", "-an", "-movflags", "+faststart", "o.mp4"}));

    Args one = mux_args("v.mp4", {"m.wav"}, "o.mp4", {-0.25}, "192k", 12.3456);
    // The length is written with three decimals, 12.3456 as 12.346. Padding comes before trimming,
    // so a sound that is too short and one that is too long both end at that time.
    EXPECT_EQ(one, (Args{"-i", "v.mp4", "-i", "m.wav", "-filter_complex",
                         "[1:a]aresample=48000,atrim=start=0.250,asetpts=PTS-STARTPTS[r0];"
                         "[r0]anull,apad=whole_dur=12.346,atrim=end=12.346[a]",
                         "-map", "0:v:0", "-map", "[a]", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k",
                         "-movflags", "+faststart", "o.mp4"}));

    // Missing offsets count as zero; no duration means no fit.
    Args two = mux_args("v.mp4", {"m.wav", "s.wav"}, "o.mp4", {0.5}, "160k", std::nullopt);
    // Index 7 is the graph: three inputs take six words and -filter_complex is the seventh. With
    // normalize=0 amix adds the inputs without turning them down.
    EXPECT_EQ(two[7], "[1:a]aresample=48000,adelay=500:all=1[r0];[2:a]aresample=48000[r1];"
                      "[r0][r1]amix=inputs=2:duration=longest:normalize=0[a]");

    // Chapters come from an ffmetadata input after the sound.
    Args chapters = mux_args("v.mp4", {"m.wav"}, "o.mp4", {}, "160k", std::nullopt, "c.txt");
    // Words 0 to 3 are the video and sound inputs, so the chapter input starts at 4.
    EXPECT_EQ(std::vector<std::string>(chapters.begin() + 4, chapters.begin() + 8), (Args{"-f", "ffmetadata", "-i", "c.txt"}));
    // Inputs count from 0: video 0, sound 1, chapters 2. In the silent case below the chapters
    // move up to 1, so the number has to follow the count of sound files.
    const Args mapped = {"-map_chapters", "2"};
    EXPECT_NE(std::search(chapters.begin(), chapters.end(), mapped.begin(), mapped.end()), chapters.end());
    Args silent = mux_args("v.mp4", {}, "o.mp4", {}, "160k", std::nullopt, "c.txt");
    EXPECT_EQ(silent, (Args{"-i", "v.mp4", "-f", "ffmetadata", "-i", "c.txt", "-map_chapters", "1", "-c:v", "copy", "-an",
                            "-movflags", "+faststart", "o.mp4"}));
}

TEST(FfmpegTool, MixAudioCommandPerFormat)
{
    // The tail is what follows the shared graph. The wav and flac rows carry no bitrate although
    // one is passed in, and an unknown format is encoded as AAC.
    struct Case {
        std::string fmt;
        Args tail;
    } cases[] = {
        {"wav", {"-c:a", "pcm_s16le", "o"}},
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "96k", "o"}},
        {"flac", {"-c:a", "flac", "o"}},
        {"m4a", {"-c:a", "aac", "-b:a", "96k", "o"}},
        {"other", {"-c:a", "aac", "-b:a", "96k", "o"}},
    };
    for (const auto& c : cases) {
        Args a = mix_audio_args({"m.wav", "s.wav"}, "o", c.fmt, {0.0, 0.1}, "96k");
        Args head = {"-i", "m.wav", "-i", "s.wav", "-filter_complex",
                     "[0:a]aresample=48000[r0];[1:a]aresample=48000,adelay=100:all=1[r1];"
                     "[r0][r1]amix=inputs=2:duration=longest:normalize=0[a]",
                     "-map", "[a]"};
        head.insert(head.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(a, head) << c.fmt;
    }
    // One input takes two words and -filter_complex the third, so the graph is at index 3. The
    // empty offset list counts as no delay.
    EXPECT_EQ(mix_audio_args({"m.wav"}, "o", "wav", {}, "160k")[3], "[0:a]aresample=48000[r0];[r0]anull[a]")
        << "one input passes through anull";
}

TEST(FfmpegTool, ListsAndProbesEncoders)
{
    // The checks below need a working ffmpeg, so the test ends here without one.
    ASSERT_FALSE(find_ffmpeg().empty());
    EXPECT_TRUE(has_encoder("libx264"));
    EXPECT_TRUE(has_encoder("h264_nvenc"));  // listed here, but there is no device
    // This is part of the listed name libx264, so it shows that whole names are compared.
    EXPECT_FALSE(has_encoder("x264"));
    EXPECT_FALSE(has_encoder("no_such_encoder"));
    EXPECT_TRUE(_probe("libx264"));
    // Being listed means that ffmpeg was built with the encoder; the probe tells whether it works
    // on this machine.
    EXPECT_FALSE(_probe("h264_nvenc"));
    EXPECT_FALSE(_probe("no_such_encoder"));
}

TEST(FfmpegTool, HardwareDetectionIsSharedAcrossThreads)
{
    std::string a, b;
    std::thread t([&] { a = detect_hw_encoder("h264"); });
    b = detect_hw_encoder("h264");
    t.join();
    // An empty name means that no hardware encoder works. The thread's result is read only after
    // the join.
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");
}

TEST(FfmpegTool, ResolveEncoder)
{
    // The H.264 limit itself still fits: 4096 × 2304 stays, and 4098 wide switches to HEVC. That
    // switch comes before the hardware check, so in the 4100 × 2400 case the second note speaks of
    // HEVC, and the notes are joined with a semicolon. An unknown codec and the auto choice fall
    // back without a note, while a maker asked for by name gets one.
    struct Case {
        std::string codec, choice;
        int w, h;
        ResolvedEncoder want;
    } cases[] = {
        {"h264", "cpu", 1920, 1080, {"h264", "libx264", ""}},
        {"h264", "cpu", 4096, 2304, {"h264", "libx264", ""}},
        {"h264", "cpu", 4098, 2304, {"hevc", "libx265", "출력이 H.264 한계(4096×2304)를 넘어 HEVC 로 기록한다"}},
        {"bogus", "cpu", 1280, 720, {"h264", "libx264", ""}},
        {"h264", "nvenc", 1280, 720, {"h264", "libx264", "NVIDIA 인코더가 H.264 를 못 돌려 CPU 로 간다"}},
        {"av1", "nvenc", 1280, 720, {"av1", "libsvtav1", "NVIDIA 인코더가 AV1 를 못 돌려 CPU 로 간다"}},
        {"hevc", "amf", 1280, 720, {"hevc", "libx265", "AMD 인코더가 HEVC (H.265) 를 못 돌려 CPU 로 간다"}},
        {"h264", "qsv", 4100, 2400,
         {"hevc", "libx265",
          "출력이 H.264 한계(4096×2304)를 넘어 HEVC 로 기록한다; Intel 인코더가 HEVC (H.265) 를 못 돌려 CPU 로 간다"}},
        {"h264", "auto", 1280, 720, {"h264", "libx264", ""}},
    };
    for (const auto& c : cases) {
        ResolvedEncoder r = resolve_encoder(c.codec, c.choice, c.w, c.h);
        EXPECT_EQ(r.codec, c.want.codec) << c.codec << "/" << c.choice;
        EXPECT_EQ(r.encoder, c.want.encoder) << c.codec << "/" << c.choice;
        EXPECT_EQ(r.note, c.want.note) << c.codec << "/" << c.choice;
    }
}

TEST(FfmpegTool, RunReportsFailureWithFfmpegsText)
{
    test::TempDir dir;
    const Status made = run({"-f", "lavfi", "-i", "sine=d=0.2", dir.file("a.wav")}, 30);
    EXPECT_TRUE(made) << made.error();
    // A status converts to true on success and then has no error text.
    EXPECT_EQ(made.error(), "");
    const Status missing = run({"-i", dir.file("missing.wav"), dir.file("b.wav")}, 30);
    EXPECT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

TEST(FfmpegTool, MuxAndMixProduceWhatTheyPromise)
{
    test::TempDir dir;
    // The sources are a 2 s video, a 3 s sound and a 1 s sound; the lengths expected below are
    // worked out from these.
    ASSERT_TRUE(run({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=2", "-c:v", "libx264", dir.file("v.mp4")}));
    ASSERT_TRUE(run({"-f", "lavfi", "-i", "sine=f=440:d=3", dir.file("long.wav")}));
    ASSERT_TRUE(run({"-f", "lavfi", "-i", "sine=f=880:d=1", dir.file("short.wav")}));

    // The sound is cut or padded to the video's length.
    const Status muxed = mux(dir.file("v.mp4"), {dir.file("long.wav"), dir.file("short.wav")}, dir.file("o.mp4"),
                             {-0.5, 0.5}, "128k", 2.0);
    // The long sound loses its first 0.5 s and would end at 2.5, the short one runs from 0.5 to
    // 1.5, so the mix has to be cut at 2.0.
    ASSERT_TRUE(muxed) << muxed.error();
    auto j = test::probe(dir.file("o.mp4"));
    // The picture and one sound stream: the two sounds are mixed into one, not kept as separate
    // tracks.
    ASSERT_EQ(j["streams"].size(), 2u);
    for (const auto& s : j["streams"])
        EXPECT_NEAR(std::stod(s["duration"].get<std::string>()), 2.0, 0.05) << s["codec_type"];

    // A delayed input lengthens a mix: 1 s delay + 3 s.
    const Status mixed = mix_audio({dir.file("short.wav"), dir.file("long.wav")}, dir.file("m.flac"), "flac", {0.0, 1.0});
    ASSERT_TRUE(mixed) << mixed.error();
    EXPECT_NEAR(test::probe_duration(dir.file("m.flac")), 4.0, 0.05);

    // A source that ended early is padded to the recording's length; a longer sound is never cut.
    for (const auto& [at_least, expected] : {std::pair{6.0, 6.0}, std::pair{2.0, 4.0}}) {
        // The mix is 4 s long on its own: a minimum of 6 pads it to 6, a minimum of 2 leaves it at
        // 4. The minimum is part of the file name, so the two rounds write padded6.wav and
        // padded2.wav.
        const std::string out = dir.file("padded" + std::to_string(int(at_least)) + ".wav");
        const Status padded = mix_audio({dir.file("short.wav"), dir.file("long.wav")}, out, "wav", {0.0, 1.0}, "160k", at_least);
        ASSERT_TRUE(padded) << padded.error();
        EXPECT_NEAR(test::probe_duration(out), expected, 0.05) << at_least;
    }
}
