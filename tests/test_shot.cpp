// Screenshots on the X server: the grabbed pixels, the saved files and the clipboard.
#include <filesystem>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "orvane/fsutil.h"
#include "orvane/ink.h"
#include "orvane/shot.h"
#include "qtapp.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;
using test::Bgra;

namespace {

class Shot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The display check has to come first: on X, creating the Qt application without a
        // reachable display ends the whole process and not just this test.
        ORVANE_REQUIRE_DISPLAY();
        test::qt_app();
    }
    test::TempDir dir;
};

}  // namespace

TEST_F(Shot, GrabTakesExactlyTheScreenPixels)
{
    // The windows touch: the first covers x 2000 to 2059, the second 2060 to 2119. The grab starts
    // at 1990,90, so inside the picture they lie at x 10 to 69 and 70 to 129, both on rows 10 to
    // 49.
    test::PaintedWindow a(Rect{2000, 100, 60, 40}, 0x2255DD);
    test::PaintedWindow b(Rect{2060, 100, 60, 40}, 0xDD7711);
    // The grab reads what the screen shows at that moment, so the windows get time to be mapped
    // and painted.
    QTest::qWait(200);
    Frame f;
    const Rect r{1990, 90, 141, 61};  // made even: 140 × 60
    ASSERT_TRUE(grab(r, f, false));
    ASSERT_EQ(f.size(), static_cast<std::size_t>(140 * 60 * 4));
    // The probes are the outermost corner pixels of the windows. Columns 69 and 70 are neighbours,
    // so a shift of one pixel in either direction fails.
    EXPECT_EQ(test::pixel_at(f.data(), 140, 10, 10), Bgra::of(0x2255DD));
    EXPECT_EQ(test::pixel_at(f.data(), 140, 69, 49), Bgra::of(0x2255DD));
    EXPECT_EQ(test::pixel_at(f.data(), 140, 70, 10), Bgra::of(0xDD7711));
    EXPECT_EQ(test::pixel_at(f.data(), 140, 129, 49), Bgra::of(0xDD7711));
    EXPECT_EQ(test::pixel_at(f.data(), 140, 5, 5), Bgra::of(0)) << "the bare screen, opaque";

    // Ink is painted in only when given.
    auto ink = std::make_shared<InkState>();
    Stroke s;
    s.color = "#ffffff";
    s.w = 10;
    // Points count from the grabbed rectangle's corner, not the screen's: the probe at 70,30 is
    // the middle of this stroke and was orange before.
    s.pts = {{20, 30, 0.5, 0}, {120, 30, 0.5, 0}};
    ink->add(s);
    ASSERT_TRUE(grab(r, f, false, ink));
    EXPECT_EQ(test::pixel_at(f.data(), 140, 70, 30), Bgra::of(0xFFFFFF));
}

TEST_F(Shot, FormatsNamesAndClipboard)
{
    Frame f(static_cast<std::size_t>(64 * 32 * 4));
    for (std::size_t i = 0; i < f.size(); i += 4) {
        // Byte order is blue, green, red, alpha. Blue and red differ, so swapped channels would
        // give 0x30 where the checks want 0x90.
        f[i] = 0x30;
        f[i + 1] = 0x60;
        f[i + 2] = 0x90;
        f[i + 3] = 255;
    }
    const Rect r{0, 0, 64, 32};
    struct Case {
        std::string fmt, ext;
        // The bmp row shows the fallback: a format not offered is saved as png.
        bool alpha;
    } cases[] = {{"png", "png", true}, {"jpg", "jpg", false}, {"webp", "webp", false}, {"bmp", "png", true}};
    for (const Case& c : cases) {
        // A folder per format keeps the names apart. The png and bmp rows both make a .png and
        // would otherwise collide within a minute.
        const ShotResult res = save(f, r, dir.file(c.fmt), c.fmt, "메모", true);
        ASSERT_TRUE(res.ok) << c.fmt << ": " << res.message;
        EXPECT_TRUE(res.path.ends_with(", 메모." + c.ext)) << res.path;
        EXPECT_EQ(res.width, 64);
        EXPECT_EQ(res.height, 32);
        const QImage saved(QString::fromStdString(res.path));
        ASSERT_FALSE(saved.isNull()) << c.fmt;
        EXPECT_EQ(saved.hasAlphaChannel(), c.alpha) << c.fmt;
        EXPECT_EQ(qAlpha(saved.pixel(5, 5)), 255) << c.fmt;
        // Lossy formats may move the colour by up to 6 levels; png must keep it exactly.
        EXPECT_NEAR(qRed(saved.pixel(5, 5)), 0x90, c.fmt == "png" || c.fmt == "bmp" ? 0 : 6) << c.fmt;
        const QImage clip = QApplication::clipboard()->image();
        EXPECT_EQ(clip.size(), QSize(64, 32)) << c.fmt;
        EXPECT_NEAR(qRed(clip.pixel(5, 5)), 0x90, 0) << c.fmt << ": the picture before encoding";
        for (const auto& e : std::filesystem::directory_iterator(u8path(dir.file(c.fmt))))
            EXPECT_FALSE(u8str(e.path().filename()).starts_with("wk_shot_")) << "no work file left";
    }

    // Two in one minute: the second gets the collision number.
    const ShotResult one = save(f, r, dir.file("two"), "png");
    const ShotResult two = save(f, r, dir.file("two"), "png");
    ASSERT_TRUE(one.ok && two.ok);
    // Dropping 4 characters removes ".png", and the number goes between name and extension.
    EXPECT_EQ(two.path, one.path.substr(0, one.path.size() - 4) + " (2).png");
}

// 80 Korean characters are 240 bytes: with the date the name would pass the 255 bytes a file
// name may have. The note is cut to fit and the picture keeps it.
TEST_F(Shot, ALongNoteIsCutToFitTheDisk)
{
    Frame f(static_cast<std::size_t>(16 * 16 * 4), 255);
    std::string note, kept;
    for (int i = 0; i < 80; ++i)
        note += "가";
    // 71 characters of 3 bytes are 213 bytes. With ", " and ".webp" that is 220, which leaves 35
    // of the 255 for the rest of the name.
    for (int i = 0; i < 71; ++i)
        kept += "가";
    const ShotResult r = save(f, Rect{0, 0, 16, 16}, dir.path(), "webp", note);
    ASSERT_TRUE(r.ok) << r.message;
    // Shortening the note is not reported as a problem.
    EXPECT_EQ(r.message, "");
    const std::string name = u8str(u8path(r.path).filename());
    // Matching whole characters also shows that the cut did not split one in the middle of its 3
    // bytes.
    EXPECT_TRUE(name.ends_with(", " + kept + ".webp")) << name;
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(path_exists(r.path));
    for (const auto& e : std::filesystem::directory_iterator(u8path(dir.path())))
        EXPECT_FALSE(u8str(e.path().filename()).starts_with("wk_shot_")) << "no work file left";
}
