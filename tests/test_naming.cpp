/*
 * Checks how recording files get their names: the note is cleaned, joined to the local date and
 * time, numbered if the name is taken, and extended for side files. The steps build on each other,
 * because the limit on a note's length must leave room for what the later steps add. Tables of
 * inputs and exact results cover the text handling, while a temporary folder serves for names
 * already in use.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "orvane/fsutil.h"
#include "orvane/naming.h"
#include "support.h"

using namespace orvane;

namespace {

// The tm fields count years from 1900 and months from 0, so March 2024 is stored as 124 and 2. A
// tm_isdst of -1 lets mktime work out daylight saving itself, which keeps the expected names valid
// in the machine's own time zone.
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

namespace {

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

}  // namespace

TEST(Naming, CleanNote)
{
    const std::string eighty(80, 'a');
    // Two limits apply, 80 characters and a byte count. 71 "가" take 213 bytes and a 72nd would
    // make 216, while 53 "😀" take 212 and a 54th would also make 216. 80 "é" take just 160, so
    // there the character limit decides. Trimming comes before the cut, which is why a blank can
    // remain at the end.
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
        // At most 80 characters, and few enough bytes for every name made from it.
        {repeat("가", 70), repeat("가", 70)},
        {repeat("가", 85), repeat("가", 71)},
        {repeat("😀", 200), repeat("😀", 53)},
        {repeat("é", 100), repeat("é", 80)},
        // Control characters and text direction marks fold like the forbidden ones.
        {"a\x01\x1f\x7f" "b", "a b"},
        {"invoice\u202Egpj.exe", "invoice gpj.exe"},
        {"\u2066x\u2069\u200F", "x"},
        {"a\xC2\x85" "b", "a b"},
        // A space left at the cut stays.
        {std::string(79, 'a') + " b", std::string(79, 'a') + " "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clean_note(c.in), c.out) << "note: " << c.in;
    // The longest name made from any note fits a file system's 255 bytes.
    for (const std::string& note : {repeat("갉", 80), repeat("😀", 80), repeat("a", 80)}) {
        // The worst case adds up to 253 bytes: 21 for date, time and separators, 213 for the note,
        // 7 for " (9999)", 7 for a tag such as ".system" and 5 for ".flac". A note of 216 bytes
        // would already give 256.
        const std::string numbered = strip_extension(make_name("mp4", note)) + " (9999).mp4";
        for (const char* tag : {"system", "필기", "표식"})
            EXPECT_LE(sidecar(numbered, tag, "flac").size(), 255u) << tag;
    }
}

TEST(Naming, MakeName)
{
    const auto when = local_time(2024, 3, 5, 14, 7);
    // Leading dots of the extension are dropped. A note of "::" cleans to nothing, and then its
    // separator goes as well.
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
    // Numbering starts at 2 and goes before the extension, so the file type is kept.
    EXPECT_EQ(unique_path(dir.path(), name), dir.file("2024.03.05., 14.07 (2).mp4"));
    // A folder counts as taken too.
    std::filesystem::create_directory(dir.file("2024.03.05., 14.07 (2).mp4"));
    EXPECT_EQ(unique_path(dir.path(), name), dir.file("2024.03.05., 14.07 (3).mp4"));
    EXPECT_EQ(dir.list().size(), 2u) << "unique_path creates nothing";
}

TEST(Naming, Sidecar)
{
    // Only the last extension is replaced, so "a.b.c.mp4" keeps "a.b.c". The new extension may
    // come with or without its dot, and a path without one simply gets both parts appended.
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
