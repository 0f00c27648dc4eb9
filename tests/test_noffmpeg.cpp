// Runs with an empty PATH: no ffmpeg anywhere.
#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/ffmpegtool.h"
#include "orvane/session.h"
#include "support.h"

using namespace orvane;

TEST(NoFfmpeg, ToolsAnswerWithTheirTexts)
{
    EXPECT_EQ(find_ffmpeg(), "");
    EXPECT_EQ(run({"-version"}), (RunResult{127, "ffmpeg 를 찾지 못했다"}));
    EXPECT_EQ(mux("v.mp4", {"a.wav"}, "o.mp4").first, 127);
    EXPECT_EQ(mix_audio({"a.wav"}, "o.mp3", "mp3"), (RunResult{127, "ffmpeg 를 찾지 못했다"}));
    EXPECT_FALSE(has_encoder("libx264"));
    EXPECT_FALSE(_probe("libx264"));
    EXPECT_EQ(detect_hw_encoder("hevc"), "");
    EXPECT_EQ(resolve_encoder("h264", "nvenc", 1280, 720).encoder, "libx264");
}

TEST(NoFfmpeg, RecordingsFailWithTheReason)
{
    struct Case {
        std::string mode, message;
    } cases[] = {
        {"video", "프레임을 하나도 못 찍었다. ffmpeg 를 찾지 못했다"},
        {"audio", "변환 실패: ffmpeg 를 찾지 못했다"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Plan p;
        p.mode = c.mode;
        p.output_dir = dir.path();
        p.rect = Rect{0, 0, 64, 48};
        p.video_source_factory = [](Rect r) { return std::make_unique<FakeSource>(r); };
        p.mic_enabled = c.mode == "audio";
        p.recorder_factory = [](std::optional<Device> d, std::string path) -> std::unique_ptr<Recorder> {
            return std::make_unique<FakeRecorder>(d, path);
        };
        Session s(p);
        ASSERT_TRUE(s.start());
        sleep_seconds(0.5);
        s.stop(true);
        ASSERT_TRUE(s.result());
        EXPECT_FALSE(s.result()->ok);
        EXPECT_EQ(s.result()->message, c.message) << c.mode;
    }
}
