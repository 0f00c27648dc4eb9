// Runs with an empty PATH: no ffmpeg anywhere.
#include <cstdlib>
#include <filesystem>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "orvane/app.h"
#include "orvane/clock.h"
#include "orvane/ffmpegtool.h"
#include "orvane/audiopage.h"
#include "orvane/bottombar.h"
#include "orvane/mainwindow.h"
#include "orvane/overlays.h"
#include "orvane/recordscreen.h"
#include "orvane/tray.h"
#include "orvane/videopage.h"
#include "orvane/session.h"
#include "support.h"

using namespace orvane;
namespace fs = std::filesystem;

TEST(NoFfmpeg, ToolsAnswerWithTheirTexts)
{
    EXPECT_EQ(find_ffmpeg(), "");
    // None of the named input files exist, yet the error must be about ffmpeg, so its absence is
    // reported ahead of missing input.
    for (const Status& s : {run({"-version"}), mux("v.mp4", {"a.wav"}, "o.mp4"), mix_audio({"a.wav"}, "o.mp3", "mp3")}) {
        EXPECT_FALSE(s);
        EXPECT_EQ(s.error(), "ffmpeg 를 찾지 못했다");
    }
    EXPECT_FALSE(has_encoder("libx264"));
    EXPECT_FALSE(_probe("libx264"));
    EXPECT_EQ(detect_hw_encoder("hevc"), "");
    // The request for nvenc falls back to the software encoder's name, even though has_encoder
    // denies that one too. The missing program therefore shows up as an error only when something
    // is run.
    EXPECT_EQ(resolve_encoder("h264", "nvenc", 1280, 720).encoder, "libx264");
}

TEST(NoFfmpeg, RecordingsFailWithTheReason)
{
    struct Case {
        std::string mode, message;
        bool kept;  // the recorded sound stays, and the message says where
    } cases[] = {
        {"video", "프레임을 하나도 못 찍었다. ffmpeg 를 찾지 못했다", false},
        {"audio", "변환 실패: ffmpeg 를 찾지 못했다", true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        Plan p;
        p.mode = c.mode;
        p.output_dir = dir.path();
        p.rect = Rect{0, 0, 64, 48};
        // The fake source and recorder stand in for the screen and the microphone, so the test
        // needs neither a display nor a sound device.
        p.video_source_factory = [](Rect r) { return std::make_unique<FakeSource>(r); };
        // Only the audio case records sound. The video case is left with nothing worth keeping, so
        // its message names no work files.
        p.mic_enabled = c.mode == "audio";
        p.recorder_factory = [](std::optional<Device> d, std::string path) -> std::unique_ptr<Recorder> {
            return std::make_unique<FakeRecorder>(d, path);
        };
        Session s(p);
        ASSERT_TRUE(s.start());
        sleep_seconds(0.5);
        s.stop(true);
        // The result must be there as soon as stop(true) returns; nothing here waits for it.
        ASSERT_TRUE(s.result());
        EXPECT_FALSE(s.result()->ok);
        const std::string message = s.result()->message;
        if (!c.kept) {
            EXPECT_EQ(message, c.message) << c.mode;
            continue;
        }
        // The message ends in a pattern, not a file name. For "/d/rec.*" the last two characters
        // are cut and ".mic.tmp.wav" is added, giving "/d/rec.mic.tmp.wav", which must really
        // exist.
        std::string prefix = c.message;
        prefix += "; 작업 파일을 남겼다: ";
        ASSERT_TRUE(message.starts_with(prefix)) << message;
        std::string sound = message.substr(prefix.size());
        ASSERT_TRUE(sound.ends_with(".*")) << message;
        sound.resize(sound.size() - 2);
        sound += ".mic.tmp.wav";
        EXPECT_TRUE(fs::exists(sound)) << sound;
    }
}

TEST(NoFfmpeg, MainWindowSaysSoAndCannotRecord)
{
    static int argc = 1;
    static char name[] = "test_noffmpeg";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application is owned here and declared before the window, so the window is destroyed
    // first, as Qt requires of widgets.
    std::unique_ptr<QApplication> app = make_app(argc, argv);
    test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    MainWindow w;
    // How a user of this system gets ffmpeg: the package, not a Windows set-up script.
    EXPECT_EQ(w.status->text(), QStringLiteral("ffmpeg 를 찾지 못했다. ffmpeg 패키지를 설치한다."));
    // Qt polishes a widget when it is first shown, and this window never is. Without the explicit
    // call the palette might not yet carry the style's colour.
    w.status->ensurePolished();
    EXPECT_EQ(w.status->palette().color(w.status->foregroundRole()), PALETTE().warn) << "in the warn colour";
    EXPECT_FALSE(w.bar->btn_rec->isEnabled());
    EXPECT_TRUE(w.tabs->button(2)->isEnabled()) << "the rest of the window still works";
}
