/*
 * Checks how recording markers are timed, trimmed and written out as a text and a CSV file, and
 * how a file is moved by linking. The marker tests fill a MarkerList and compare its two
 * renderings byte for byte, then save them into temporary folders. Saving has to be all or
 * nothing: a name already taken or a missing folder makes it fail, and a lone half of the pair
 * must not stay behind. The last test holds the move to the same standard, since a failed move may
 * not leave the file under two names.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "orvane/fsutil.h"
#include "orvane/markers.h"
#include "orvane/procio.h"
#include "support.h"

using namespace orvane;

TEST(Markers, Hms)
{
    // Fractions are cut, not rounded: 754.9 is 12 minutes and 34.9 seconds and shows as 00:12:34.
    // Hours do not wrap at a day, so 360000 / 3600 gives a three-digit 100.
    struct Case {
        double seconds;
        std::string text;
    } cases[] = {
        {0, "00:00:00"}, {754.9, "00:12:34"}, {3600 + 120 + 5.9, "01:02:05"}, {360000, "100:00:00"}, {59.999, "00:00:59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hms(c.seconds), c.text) << c.seconds;
}

TEST(Markers, AddRoundsAndTrims)
{
    MarkerList list;
    // Seconds are rounded to milliseconds, 12.34567 becoming 12.346, and blanks and tabs are
    // stripped from both ends of the note.
    Marker m = list.add(12.34567, "  note \t");
    EXPECT_DOUBLE_EQ(m.seconds, 12.346);
    EXPECT_EQ(m.note, "note");
    EXPECT_EQ(list.add(1.0).note, "");
    EXPECT_EQ(list.size(), 2u);
}

TEST(Markers, SideFilesByteForByte)
{
    MarkerList list;
    list.add(12.3, "첫 표식");
    list.add(75.0);
    list.add(3725.5, "a, \"b\"");
    list.add(4000, "two\nlines");
    list.add(4001, "three\r\n\r\nlines\xE2\x80\xA8here");

    // One marker must stay on one line, so a run of line breaks in a note becomes a single space.
    // That covers "\r\n\r\n" as well as the three-byte Unicode line separator in the last note.
    EXPECT_EQ(list.txt_text("2024.03.05., 14.07.mp4"),
              "2024.03.05., 14.07.mp4\n"
              "  1. 00:00:12  첫 표식\n"
              "  2. 00:01:15\n"
              "  3. 01:02:05  a, \"b\"\n"
              "  4. 01:06:40  two lines\n"
              "  5. 01:06:41  three lines here\n");
    // The CSV keeps line breaks inside quoted fields instead of folding them. Quotes are doubled,
    // rows end in CRLF, and a byte order mark leads the file. An empty note still leaves its
    // comma, so each row has four fields.
    EXPECT_EQ(list.csv_text(),
              "\xEF\xBB\xBF번호,초,시각,메모\r\n"
              "1,12.300,00:00:12,첫 표식\r\n"
              "2,75.000,00:01:15,\r\n"
              "3,3725.500,01:02:05,\"a, \"\"b\"\"\"\r\n"
              "4,4000.000,01:06:40,\"two\nlines\"\r\n"
              "5,4001.000,01:06:41,\"three\r\n\r\nlines\xE2\x80\xA8here\"\r\n");
}

TEST(Markers, SaveWritesBothOrNothing)
{
    test::TempDir dir;
    MarkerList empty;
    // Saving an empty list counts as success but creates no file.
    ASSERT_TRUE(empty.save(dir.file("a.txt"), dir.file("a.csv")));
    EXPECT_TRUE(dir.list().empty());

    MarkerList list;
    list.add(1.5, "x");
    ASSERT_TRUE(list.save(dir.file("a.txt"), dir.file("a.csv")));
    // Without a title argument the text begins straight with the first marker.
    EXPECT_EQ(test::read_file(dir.file("a.txt")), "  1. 00:00:01  x\n");
    EXPECT_EQ(test::read_file(dir.file("a.csv")), "\xEF\xBB\xBF번호,초,시각,메모\r\n1,1.500,00:00:01,x\r\n");

    Status s = list.save(dir.file("missing/a.txt"), dir.file("missing/a.csv"));
    EXPECT_FALSE(s);
    EXPECT_FALSE(s.error().empty());

    // A file under either name stays as it is, and no half of the pair is left behind.
    for (const char* taken : {"b.txt", "b.csv"}) {
        test::TempDir d;
        ASSERT_TRUE(write_file(d.file(taken), "someone else's"));
        EXPECT_FALSE(list.save(d.file("b.txt"), d.file("b.csv"))) << taken;
        EXPECT_EQ(test::read_file(d.file(taken)), "someone else's") << taken;
        // Whichever name is taken, it must be the only entry left. With b.csv taken, a b.txt
        // written first would have to be removed again.
        EXPECT_EQ(d.list(), std::vector<std::string>{taken});
    }
}

TEST(Files, RenameByLinkNeverLeavesTwoNames)
{
    // An append-only folder lets a link in but no name out: the move must fail and take its
    // new name back, not report success with a second copy.
    test::TempDir dir;
    const std::string locked = dir.file("locked"), free_dir = dir.file("free");
    std::filesystem::create_directories(locked);
    std::filesystem::create_directories(free_dir);
    ASSERT_TRUE(write_file(locked + "/a.mp4", "video"));
    if (run_process({"/usr/bin/chattr", "+a", locked}, 10).code != 0)
        GTEST_SKIP() << "this file system has no append-only folders";
    Status moved = rename_by_link(locked + "/a.mp4", free_dir + "/a.mp4");
    // The attribute comes off before the checks, because the second move and the removal of the
    // temporary folder both need to take names out of it.
    run_process({"/usr/bin/chattr", "-a", locked}, 10);
    EXPECT_FALSE(moved);
    EXPECT_EQ(test::read_file(locked + "/a.mp4"), "video");
    EXPECT_FALSE(path_exists(free_dir + "/a.mp4"));

    ASSERT_TRUE(rename_by_link(locked + "/a.mp4", free_dir + "/a.mp4"));
    EXPECT_FALSE(path_exists(locked + "/a.mp4"));
    EXPECT_FALSE(rename_by_link(free_dir + "/a.mp4", free_dir + "/a.mp4")) << "never onto itself";
}
