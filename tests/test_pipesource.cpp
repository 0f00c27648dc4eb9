/*
 * Runs frame sources that take raw BGRA pictures from an ffmpeg child process and checks what they
 * ask for and what they hand back. Command lines and filter strings are compared without starting
 * anything. The live tests then go through open, wait_first, grab, status and close in that order,
 * and two of them watch how the end of ffmpeg reaches status and grab. The listing parsers get
 * fixed text, so Windows output can be checked on Linux. The live tests need a working ffmpeg, and
 * the process count needs /proc.
 */
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "orvane/clock.h"
#include "orvane/ffmpegtool.h"
#include "orvane/pipesource.h"

using namespace orvane;
using Args = std::vector<std::string>;

namespace {

// Child processes of this process, from every thread's children list.
int child_processes()
{
    // Linux lists a child under the thread that started it, so a source that forks from a worker
    // thread would be missed by looking at the main thread alone.
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    // A failed opendir ends the loop at once and the count is 0.
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        // A thread that ended since the directory was read leaves the stream unopened, which adds
        // nothing.
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/children");
        std::string pid;
        while (in >> pid)
            ++n;
    }
    if (d)
        closedir(d);
    return n;
}

// The path of ffmpeg differs between machines, so it is compared with find_ffmpeg() here and cut
// off, leaving arguments that can be written out literally.
Args tail_after_exe(const PipeSource& src)
{
    Args argv;
    EXPECT_TRUE(src.command(argv));
    EXPECT_EQ(argv.at(0), find_ffmpeg());
    return Args(argv.begin() + 1, argv.end());
}

}  // namespace

TEST(PipeSource, CommandLines)
{
    // The width 321 is rounded down to the even 320, in the generated pattern as well as in the
    // scale filter.
    EXPECT_EQ(tail_after_exe(PatternSource(Rect{0, 0, 321, 240})),
              (Args{"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15", "-vf",
                    "scale=320:240:flags=bilinear,format=bgra", "-r", "15", "-f", "rawvideo", "-pix_fmt", "bgra", "-"}));
    // An empty device name falls back to /dev/video0.
    EXPECT_EQ(tail_after_exe(CameraSource(Rect{0, 0, 384, 288}, "")),
              (Args{"-hide_banner", "-loglevel", "error", "-f", "v4l2", "-i", "/dev/video0", "-vf",
                    "scale=384:288:flags=bilinear,format=bgra", "-r", "15", "-f", "rawvideo", "-pix_fmt", "bgra", "-"}));
    EXPECT_EQ(CameraSource(Rect{0, 0, 64, 48}, "/dev/video3").input_args(), (Args{"-f", "v4l2", "-i", "/dev/video3"}));
    EXPECT_EQ(CameraSource(Rect{0, 0, 64, 48}, "x").label(), "camera");

    DesktopDupSource game(Rect{0, 0, 1280, 720}, 1, 120, false);
    EXPECT_EQ(game.filter(), "ddagrab=output_idx=1:framerate=120:draw_mouse=0,hwdownload,format=bgra,scale=1280:720:flags=bilinear");
    // The crop rectangle is x, y, width, height, while ffmpeg's crop wants width:height:x:y, so
    // {80, 100, 800, 600} becomes 800:600:80:100. The source's own position, 2000,100, does not
    // appear in the filter.
    DesktopDupSource cropped(Rect{2000, 100, 801, 600}, 1, 90, true, Rect{80, 100, 800, 600});
    EXPECT_EQ(cropped.filter(),
              "ddagrab=output_idx=1:framerate=90:draw_mouse=1,hwdownload,format=bgra,crop=800:600:80:100,"
              "scale=800:600:flags=bilinear");
    // ddagrab produces pictures itself, so there is no -i input.
    EXPECT_EQ(tail_after_exe(cropped), (Args{"-hide_banner", "-loglevel", "error", "-filter_complex", cropped.filter(), "-r",
                                             "90", "-f", "rawvideo", "-pix_fmt", "bgra", "-"}));
}

TEST(PipeSource, PatternDeliversWholeFramesAndRepeatsTheNewest)
{
    // 320 x 240 pixels of 4 bytes make the 307200 bytes of a frame. The low rate of 2 leaves time
    // for two grabs between frames.
    PatternSource src(Rect{0, 0, 320, 240}, 2);
    ASSERT_EQ(src.rect().frame_bytes(), 307200u);
    Frame a(307200), b(307200), c(307200);
    EXPECT_EQ(src.grab(a.data()).error(), "pattern: 아직 프레임이 없다");
    // Counted before open, so that children already there do not matter.
    const int children = child_processes();
    ASSERT_TRUE(src.open());
    EXPECT_EQ(child_processes(), children + 1);
    const double t0 = mono_now();
    // open returns before a picture has arrived; a grab without this wait could still fail.
    ASSERT_TRUE(src.wait_first(5));
    EXPECT_LT(mono_now() - t0, 5);
    ASSERT_TRUE(src.grab(a.data()));
    ASSERT_TRUE(src.grab(b.data()));
    EXPECT_EQ(a, b) << "no new frame in between: the same bytes";
    // Longer than two frame intervals of 0.5 s, so a newer frame must have replaced the first.
    sleep_seconds(1.2);
    ASSERT_TRUE(src.grab(c.data()));
    EXPECT_NE(a, c) << "the pattern moves";
    // Byte 3 is the alpha of the first BGRA pixel: opaque.
    EXPECT_EQ(c[3], 255);
    EXPECT_TRUE(src.status().ok()) << src.status().error();
    src.close();
    // An exited child stays listed until it is reaped, so close has to wait for it too.
    EXPECT_EQ(child_processes(), children) << "ffmpeg does not outlive close";
    src.close();  // a second close is harmless
}

TEST(PipeSource, EndOfOutputIsReported)
{
    // 0.3 s at 10 frames a second gives about three frames, then ffmpeg exits by itself.
    PipeSource src(Rect{0, 0, 64, 48}, {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=0.3"}, 10, "short");
    ASSERT_TRUE(src.open());
    ASSERT_TRUE(src.wait_first(5));
    const double t0 = mono_now();
    while (src.status().ok() && mono_now() - t0 < 10)
        sleep_seconds(0.02);
    EXPECT_EQ(src.status().error(), "short: ffmpeg 가 끝났다");
    Frame f(src.rect().frame_bytes());
    EXPECT_TRUE(src.grab(f.data())) << "the last frame stays";
}

TEST(PipeSource, MissingCameraFailsFastWithFfmpegsWords)
{
    CameraSource cam(Rect{0, 0, 64, 48}, "/dev/video99");
    ASSERT_TRUE(cam.open()) << "ffmpeg starts; it is the device that fails";
    const double t0 = mono_now();
    // The wait must give up when ffmpeg exits, not sit out its 10 s.
    EXPECT_FALSE(cam.wait_first(10));
    EXPECT_LT(mono_now() - t0, 5);
    EXPECT_NE(cam.status().error().find("/dev/video99"), std::string::npos) << cam.status().error();
    Frame f(cam.rect().frame_bytes());
    // With no frame ever received, grab passes on the error from status; after a normal end it
    // still returns the last frame.
    EXPECT_EQ(cam.grab(f.data()).error(), cam.status().error());
}

TEST(PipeSource, DesktopDuplicationListing)
{
    EXPECT_FALSE(has_ddagrab()) << "this ffmpeg has no ddagrab";
    // The name has to be a whole word within a filter row: ddagrab_x is another filter, and a line
    // with the bare name is no row.
    struct Case {
        std::string listing;
        bool has;
    } cases[] = {
        {" ... ddagrab           |->V       Grab Windows Desktop images using Desktop Duplication API\n", true},
        {" ... gdigrab\n ... ddagrab_x |->V\n", false},
        {"ddagrab\n", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_lists_ddagrab(c.listing), c.has) << c.listing;
}

TEST(PipeSource, DirectShowListing)
{
    // Only the quoted names marked (video) count. The sample mixes in alternative names, an audio
    // device, CRLF endings, a double space before the mark, and a name that itself ends in
    // parentheses.
    const std::string listing =
        "[dshow @ 000001f0c7a0e3c0] \"Integrated Camera\" (video)\r\n"
        "[dshow @ 000001f0c7a0e3c0]   Alternative name \"@device_pnp_\\\\?\\usb#vid_04f2&pid_b6d0\"\r\n"
        "[dshow @ 000001f0c7a0e3c0] \"OBS Virtual Camera\"  (video)\r\n"
        "[dshow @ 000001f0c7a0e3c0]   Alternative name \"@device_sw_{860BB310-5D01-11D0-BD3B-00A0C911CE86}\"\r\n"
        "[dshow @ 000001f0c7a0e3c0] \"마이크(Realtek(R) Audio)\" (audio)\r\n"
        "[dshow @ 000001f0c7a0e3c0] \"Capture (2)\" (video)\r\n"
        "dummy: Immediate exit requested\r\n";
    EXPECT_EQ(_parse_dshow_listing(listing), (std::vector<std::string>{"Integrated Camera", "OBS Virtual Camera", "Capture (2)"}));
    EXPECT_TRUE(_parse_dshow_listing("").empty());
    // Here there is no camera at all.
    EXPECT_TRUE(list_cameras().empty());
}
