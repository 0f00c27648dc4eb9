#include <ctime>

#include <gtest/gtest.h>

#include "orvane/fsutil.h"
#include "orvane/naming.h"
#include "support.h"

using namespace orvane;

namespace {

std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi)
{
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

TEST(Naming, CleanNote)
{
    const std::string eighty(80, 'a');
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Weekly", "Weekly"},
        {"  a  b  ", "a b"},
        {"a:b/c\\d", "a b c d"},
        {"a::://b", "a b"},
        {"a\tb\r\nc", "a b c"},
        {"*?\"<>|", ""},
        {"회의 : 요약", "회의 요약"},
        {"a\u3000b", "a b"},
        {eighty + "b", eighty},
        // The cut counts characters, not bytes.
        {[] { std::string s; for (int i = 0; i < 85; ++i) s += "가"; return s; }(),
         [] { std::string s; for (int i = 0; i < 80; ++i) s += "가"; return s; }()},
        // A space left at the cut stays.
        {std::string(79, 'a') + " b", std::string(79, 'a') + " "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_note(c.in), c.out) << "note: " << c.in;
}

TEST(Naming, MakeName)
{
    const auto when = local_time(2024, 3, 5, 14, 7);
    struct Case {
        std::string ext, note, out;
    } cases[] = {
        {"mp4", "Weekly", "2024.03.05., 14.07., Weekly.mp4"},
        {"mp4", "", "2024.03.05., 14.07.mp4"},
        {".mp3", "", "2024.03.05., 14.07.mp3"},
        {"..png", "::", "2024.03.05., 14.07.png"},
        {"mp4", "주간 회의", "2024.03.05., 14.07., 주간 회의.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_name(c.ext, c.note, when), c.out);
    // Names sort by time.
    EXPECT_LT(make_name("mp4", "", local_time(2024, 3, 5, 9, 59)), make_name("mp4", "", local_time(2024, 3, 5, 10, 0)));
}

TEST(Naming, UniquePathNumbersTakenNames)
{
    test::TempDir dir;
    const std::string name = "2024.03.05., 14.07.mp4";
    EXPECT_EQ(unique_path(dir.path(), name), dir.file(name));
    ASSERT_TRUE(write_file(dir.file(name), "x"));
    EXPECT_EQ(unique_path(dir.path(), name), dir.file("2024.03.05., 14.07 (2).mp4"));
    // A folder counts as taken too.
    std::filesystem::create_directory(dir.file("2024.03.05., 14.07 (2).mp4"));
    EXPECT_EQ(unique_path(dir.path(), name), dir.file("2024.03.05., 14.07 (3).mp4"));
    EXPECT_EQ(dir.list().size(), 2u) << "unique_path creates nothing";
}

TEST(Naming, Sidecar)
{
    struct Case {
        std::string path, suffix, ext, out;
    } cases[] = {
        {"/out/2024.03.05., 14.07.mp4", "표식", "txt", "/out/2024.03.05., 14.07.표식.txt"},
        {"/out/a.b.c.mp4", "markers", ".csv", "/out/a.b.c.markers.csv"},
        {"/out/noext", "ink", "json", "/out/noext.ink.json"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sidecar(c.path, c.suffix, c.ext), c.out);
}
