/*
 * Exercises the settings record through real files: a test writes bytes under a temporary home
 * folder, calls load or load_noted, and compares the record, or the text that save writes back,
 * with what is expected. HOME is the state shared by the fixture's tests, because the default
 * folders and the settings path follow it; it is set before each test and must point at a folder
 * that exists whenever a path is asked for. Several tests walk settings_keys, so a newly added key
 * is covered by the range, type and choice checks without new cases. The rest pin down what
 * happens to unusable files, leftovers of a save, the former settings folder and a full disk.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/fsutil.h"
#include "orvane/procio.h"
#include "orvane/settings.h"
#include "support.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// Joined by the compiler from adjacent literals, so the macro has to be a quoted string. The
// closing slash lets a file name be appended directly.
const std::string kGolden = ORVANE_TEST_DATA "/golden/";

// A home folder of its own for each test.
class SettingsTest : public ::testing::Test {
protected:
    // HOME belongs to the whole process, and some tests leave it changed. Setting it again here
    // keeps one test's folder from reaching the next.
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }

    // Spelled out here rather than taken from Settings::path, so that the Folders test has
    // something independent to compare that path with.
    std::string config() const { return home.path() + "/.config/Orvane"; }
    std::string file() const { return config() + "/settings.json"; }
    void write_settings(const std::string& bytes) const
    {
        // Does nothing when the folder is already there, so a test may call this helper again and
        // again to replace the file. The assertion needs a function that returns void.
        fs::create_directories(config());
        ASSERT_TRUE(write_file(file(), bytes));
    }
    // The golden file with the home folder put in.
    std::string golden(const std::string& name) const
    {
        // Only the first mark is replaced, and the golden file must hold one: without it find
        // gives npos and replace throws. The value put in is the default for a home with no videos
        // folder, which is what a fresh temporary home is.
        std::string text = test::read_file(kGolden + name);
        const std::string mark = "@OUTPUT_DIR@";
        text.replace(text.find(mark), mark.size(), home.path() + "/Orvane");
        return text;
    }

    test::TempDir home;
};

}  // namespace

TEST_F(SettingsTest, Folders)
{
    // The desktop's user dirs first (~/.config/user-dirs.dirs, "@HOME@" standing for the home
    // folder), where the folder they name exists.
    struct Case {
        // Folders made under the home before the defaults are asked for. The two expected values
        // are relative to that home, and an empty user_dirs means that no user-dirs file is
        // written. With both 동영상 and Videos present the English name wins, while a folder named in
        // the file wins over both if it exists.
        std::vector<std::string> present;
        std::string output, shots;
        std::string user_dirs = {};
    } cases[] = {
        {{}, "/Orvane", "/Orvane"},
        {{"Videos", "Pictures"}, "/Videos/Orvane", "/Pictures/Orvane"},
        {{"동영상", "사진"}, "/동영상/Orvane", "/사진/Orvane"},
        {{"동영상", "Videos", "사진"}, "/Videos/Orvane", "/사진/Orvane"},
        {{"Videos", "녹화물"}, "/녹화물/Orvane", "/Orvane", "XDG_VIDEOS_DIR=\"$HOME/녹화물\"\n"},
        {{"Videos", "Pictures", "그림 모음"}, "/Videos/Orvane", "/그림 모음/Orvane",
         "XDG_VIDEOS_DIR=\"$HOME/없는 폴더\"\nXDG_PICTURES_DIR=\"@HOME@/그림 모음\"\n"},
        {{"Videos"}, "/Videos/Orvane", "/Orvane", "XDG_VIDEOS_DIR=\"$HOME/\"\n"},  // the home folder: off
    };
    ::unsetenv("XDG_CONFIG_HOME");
    for (const auto& c : cases) {
        // A new home for each case, so folders made for one case cannot be found by the next.
        test::TempDir h;
        ::setenv("HOME", h.path().c_str(), 1);
        for (const auto& d : c.present)
            fs::create_directory(u8path(h.file(d)));
        if (!c.user_dirs.empty()) {
            // Worked on as a copy because the cases are const here. Just the mark is replaced, by
            // the real path; a "$HOME" stays in the text for the code under test to expand.
            std::string text = c.user_dirs;
            if (const std::size_t at = text.find("@HOME@"); at != std::string::npos)
                text.replace(at, 6, h.path());
            fs::create_directories(u8path(h.file(".config")));
            ASSERT_TRUE(write_file(h.file(".config/user-dirs.dirs"), text));
        }
        EXPECT_EQ(default_output_dir(), h.path() + c.output);
        EXPECT_EQ(default_shot_dir(), h.path() + c.shots);
        EXPECT_FALSE(path_exists(h.path() + c.output)) << "made by a recording, not here";
        // The default is worked out when a Settings is constructed, not once per process: each
        // pass has another HOME and expects another folder.
        EXPECT_EQ(Settings().output_dir, h.path() + c.output);
    }
    ::setenv("HOME", home.path().c_str(), 1);
    // HOME has to be back on the fixture's home first, as the last case's folder has gone out of
    // scope. Nothing has made the config folder in this home yet, so the next check sees the
    // effect of this call.
    EXPECT_EQ(Settings::path(), file());
    EXPECT_TRUE(fs::is_directory(config())) << "asking for the path creates the folder";
}

// The user-dirs file as the desktop writes and reads it.
TEST(UserDirs, ReadAsTheDesktopReadsThem)
{
    // An empty expected value means the entry is not used. Text and home are plain arguments, so
    // nothing is created on disk: "$HOME/동영상" with "/home/u" gives "/home/u/동영상". Escaped quotes
    // are undone and a closing slash is dropped.
    struct Case {
        const char* text;
        const char* videos;
    } cases[] = {
        {"XDG_VIDEOS_DIR=\"$HOME/동영상\"\n", "/home/u/동영상"},
        {"  XDG_VIDEOS_DIR = \"/srv/녹화\"", "/srv/녹화"},                      // blanks, no line end
        {"XDG_VIDEOS_DIR=\"$HOME/a\"\nXDG_VIDEOS_DIR=\"$HOME/b\"\n", "/home/u/b"},  // the last counts
        {"XDG_VIDEOS_DIR=\"$HOME/My \\\"big\\\" clips/\"\n", "/home/u/My \"big\" clips"},
        {"# XDG_VIDEOS_DIR=\"$HOME/no\"\nXDG_PICTURES_DIR=\"$HOME/p\"\n", ""},
        {"XDG_VIDEOS_DIR=\"relative/path\"\n", ""},
        {"XDG_VIDEOS_DIR=\"$HOME/unclosed\n", ""},
        {"XDG_VIDEOS_DIR=$HOME/unquoted\n", ""},
        {"XDG_VIDEOS_DIR=\"$HOME\"\n", ""},                                   // off
        {"XDG_VIDEOS_DIRX=\"$HOME/x\"\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_dir_from(c.text, "XDG_VIDEOS_DIR", "/home/u"), c.videos) << c.text;
}

TEST_F(SettingsTest, DefaultsAreWrittenByteForByte)
{
    Settings s;
    s.save();
    EXPECT_EQ(test::read_file(file()), golden("settings-default.json"));
    // A key added to the table without a line in the golden file, or the other way round, makes
    // these counts differ.
    EXPECT_EQ(settings_keys().size(), nlohmann::ordered_json::parse(golden("settings-default.json")).size());
}

TEST_F(SettingsTest, StoredValuesComeBackByteForByte)
{
    // Korean text unescaped, negative region numbers, two lists, a real and odd but well-typed values.
    const std::string text = golden("settings-edited.json");
    // The file is loaded and saved without a change in between, so the final comparison covers key
    // order, spacing, escaping and number format together.
    write_settings(text);
    Settings s = Settings::load();
    EXPECT_EQ(s.note, "10월 정례회의");
    EXPECT_EQ(s.mode, "audio");
    EXPECT_EQ(s.fps, 144);
    // The outer parentheses are needed: the preprocessor would otherwise take the commas inside
    // the braces as separators of macro arguments.
    EXPECT_EQ(s.region, (std::array<int, 4>{-1920, 40, 1280, 720}));
    EXPECT_EQ(s.recent.size(), 2u);
    EXPECT_DOUBLE_EQ(s.ink_pen_w, 3.5);
    s.save();
    EXPECT_EQ(test::read_file(file()), text);
}

// A file that cannot be used gives the defaults, but the user's bytes are kept beside it (never
// over an earlier keeping) and the next save writes a whole file.
TEST_F(SettingsTest, UnusableFilesAreKeptBesideAndTheNextSaveIsWhole)
{
    const std::string defaults = Settings().text();
    // A usable file, cut for the truncated case and reused whole behind the byte-order mark. The
    // first 12 bytes are the 10 of {"note": " and two of the three bytes of 회, so that cut falls
    // inside a character as well as inside the text.
    const std::string valid = R"({"note": "회의", "fps": 60})";
    // With folder set, a directory holding a subfolder takes the place of the file and bytes is
    // not used. The large case is 4 << 20 = 4194304 letters plus the JSON around them, just over
    // the limit.
    struct Case {
        const char* what;
        std::string bytes;
        bool folder = false;
    } cases[] = {
        {"a folder in its place", "", true},
        {"empty", ""},
        {"a JSON array", "[1, 2]"},
        {"a number", "42"},
        {"a literal NaN", R"({"fps": NaN})"},
        {"a number no double holds", R"({"note": "x", "ink_pen_w": 1e999})"},
        {"an invalid UTF-8 byte", "{\"note\": \"\xff\xfe\"}"},
        {"truncated", valid.substr(0, 12)},
        // The parser's copies of a deep nest spend the stack when a key follows it.
        {"nested 150,000 deep, a key after", R"({"recent": )" + std::string(150000, '[') + std::string(150000, ']') + R"(, "fps": 24})"},
        {"nested 150,000 deep, nothing after", R"({"recent": )" + std::string(150000, '[') + std::string(150000, ']') + "}"},
        {"nested 33 deep", R"({"recent": )" + std::string(33, '[') + std::string(33, ']') + "}"},
        {"larger than 4 MB", R"({"note": ")" + std::string(4 << 20, 'x') + R"("})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty config folder; a ".bad.2" left by the case before would
        // otherwise push the next keeping to another name.
        fs::remove_all(config());
        fs::create_directories(config());
        // An earlier keeping is never replaced.
        ASSERT_TRUE(write_file(file() + ".bad", "earlier"));
        if (c.folder) {
            fs::create_directories(file() + "/inside");
        } else {
            write_settings(c.bytes);
        }
        // Gives the record together with a note for the user. The note says that the file could
        // not be read, that defaults are in use, and under which name the original was kept:
        // ".bad" is taken, so the name is ".bad.2".
        auto [s, problem] = Settings::load_noted();
        EXPECT_EQ(s.text(), defaults);
        EXPECT_EQ(problem, "설정 파일을 읽지 못해 기본값으로 시작했다. 원래 파일은 settings.json.bad.2 로 남겼다.");
        EXPECT_EQ(test::read_file(file() + ".bad"), "earlier");
        // The folder is kept with its contents, and a file is kept byte for byte, invalid UTF-8
        // included.
        if (c.folder)
            EXPECT_TRUE(fs::is_directory(file() + ".bad.2/inside"));
        else
            EXPECT_EQ(test::read_file(file() + ".bad.2"), c.bytes);
        // Works in the folder case too, because loading has already moved the directory away from
        // the path that save needs.
        s.save();
        EXPECT_EQ(test::read_file(file()), defaults);
        const LoadedSettings again = Settings::load_noted();
        EXPECT_EQ(again.settings.text(), defaults);
        EXPECT_EQ(again.note, "") << "said once";
    }

    // A byte-order mark is only that: the file behind it is read.
    fs::remove_all(config());
    // The same text as valid with three bytes in front. An empty note shows that it was not
    // treated as an unusable file.
    write_settings("\xEF\xBB\xBF" + valid);
    auto [s, problem] = Settings::load_noted();
    EXPECT_EQ(problem, "");
    EXPECT_EQ(s.note, "회의");
    EXPECT_EQ(s.fps, 60);
}

// Numbers of the right type but outside what the program offers fall back key by key.
TEST_F(SettingsTest, NumbersOutOfRangeFallBack)
{
    for (const auto& key : settings_keys()) {
        // key.field is a variant of pointers to members, and the type of f tells which kind of key
        // this is. The reference has to be removed because .* on a temporary yields an rvalue
        // reference type. Keys that are neither int nor double pass through without a check.
        std::visit(
            [&](auto f) {
                using T = std::remove_reference_t<decltype(Settings().*f)>;
                if constexpr (std::is_same_v<T, int> || std::is_same_v<T, double>) {
                    SCOPED_TRACE(key.name);
                    ASSERT_TRUE(key.lo > -1e299 && key.hi < 1e299) << "every number has its range";
                    // The smallest step that counts as outside: for an integer key with a range of
                    // 1 to 10, the values 0 and 11 must fall back.
                    const double step = std::is_same_v<T, int> ? 1 : 0.01;
                    const T fallback = Settings().*f;
                    // Both bounds belong to the range. The largest int is kept only by a key whose
                    // upper bound reaches that far, and the hugely negative value by none.
                    struct Try {
                        double value;
                        bool kept;
                    } tries[] = {{key.lo, true}, {key.hi, true}, {key.lo - step, false}, {key.hi + step, false},
                                 {2147483647, key.hi >= 2147483647}, {-1e308, false}};
                    for (const Try& t : tries) {
                        // Integer values are stored as long long, so one step beyond an int
                        // reaches the loader as it is instead of wrapping here.
                        nlohmann::json j;
                        // An integer key gets the most negative integer JSON holds for -1e308.
                        if constexpr (std::is_same_v<T, int>)
                            j[key.name] = t.value < -9e18 ? std::numeric_limits<long long>::min() : static_cast<long long>(t.value);
                        else
                            j[key.name] = t.value;
                        write_settings(j.dump());
                        // The file is read afresh for each value. In the check below, the cast to
                        // T is evaluated only for kept values, so an out-of-range real is never
                        // converted to int.
                        const T got = Settings::load().*f;
                        EXPECT_EQ(got, t.kept ? static_cast<T>(t.value) : fallback) << t.value;
                    }
                }
            },
            key.field);
    }

    // Each file holds a single bad key, so the whole record must equal the defaults. For
    // auto_stop_min, 35791 minutes are 2147460000 ms and still fit a 32-bit int, while 35792 are
    // 2147520000 ms and do not.
    struct Case {
        const char* json;
        const char* why;
    } cases[] = {
        {R"({"countdown": 2147483647})", "a countdown of years"},
        {R"({"auto_stop_min": 35792})", "an auto stop whose milliseconds overflow"},
        {R"({"region": [0, 0, -1280, 720]})", "a region of negative width"},
        {R"({"region": [-2147483648, 0, 1280, 720]})", "a region far off every screen"},
        {R"({"mouse_size": "-640x-360"})", "a mouse area of negative size"},
        {R"({"mouse_size": "0x0"})", "a mouse area of nothing"},
        {R"({"mouse_size": "99999x720"})", "a mouse area wider than any screen"},
        {R"({"ink_hi_alpha": 1e308})", "an opacity of 1e308"},
    };
    for (const auto& c : cases) {
        write_settings(c.json);
        EXPECT_EQ(Settings::load().text(), Settings().text()) << c.why;
    }
    // The counterpart of the refused values: a region may start left of or above the origin, as
    // long as its size is not negative.
    write_settings(R"({"mouse_size": "854x480", "region": [-1920, -40, 1280, 720]})");
    const Settings s = Settings::load();
    EXPECT_EQ(s.mouse_size, "854x480");
    EXPECT_EQ(s.region, (std::array<int, 4>{-1920, -40, 1280, 720}));
}

// A crash during a save leaves its temporary file; the next start removes it, but not one that
// another copy of the program is writing right now.
TEST_F(SettingsTest, StaleTemporaryFilesAreRemovedAtStart)
{
    write_settings(R"({"note": "남는다"})");
    // Both names have the form of a save's temporary file, so the name alone cannot decide which
    // one goes.
    const std::string stale = file() + ".tmp123456-1", fresh = file() + ".tmp654321-1";
    ASSERT_TRUE(write_file(stale, std::string(1 << 20, 'x')));
    ASSERT_TRUE(write_file(fresh, "{}"));
    // Must come after the write, which sets the time to now. The age is what marks the file as
    // left over: two hours old is removed, just written is kept.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    EXPECT_EQ(Settings::load().note, "남는다");
    EXPECT_FALSE(path_exists(stale));
    EXPECT_TRUE(path_exists(fresh));
    EXPECT_TRUE(path_exists(file()));
}

TEST_F(SettingsTest, SomeKeysStoredOthersDefaultUnknownOnesDropped)
{
    // One file with four situations: keys that are stored, keys that are absent, a key the table
    // does not know, and a whole number for a real key.
    write_settings(R"({"fps": 60, "note": "메모", "from_a_newer_version": {"x": 1}, "ink_pen_w": 3})");
    Settings s = Settings::load();
    EXPECT_EQ(s.fps, 60);
    EXPECT_EQ(s.note, "메모");
    EXPECT_DOUBLE_EQ(s.ink_pen_w, 3.0) << "a whole number is read back as a real";
    EXPECT_EQ(s.quality, "normal");
    // Writes the known keys only, which is how the unknown one disappears. The real is written as
    // 3.0 although the file said 3.
    s.save();
    const std::string saved = test::read_file(file());
    EXPECT_EQ(saved.find("from_a_newer_version"), std::string::npos);
    EXPECT_NE(saved.find("\"note\": \"메모\""), std::string::npos);
    EXPECT_NE(saved.find("\"ink_pen_w\": 3.0"), std::string::npos);
}

TEST_F(SettingsTest, WrongTypesFallBackKeyByKey)
{
    // Every key gets a value of another type; a hand-edited file must not poison the record.
    nlohmann::ordered_json wrong = nlohmann::ordered_json::object();
    // The value is picked by the field's type. An int gets 1e12, which is a real and also too
    // large; a region gets three numbers instead of four; the list of texts gets one good entry
    // and one number, and falls back as a whole rather than keeping the good one.
    for (const auto& key : settings_keys()) {
        std::visit(
            [&](auto f) {
                using T = std::remove_reference_t<decltype(Settings().*f)>;
                if constexpr (std::is_same_v<T, std::string>)
                    wrong[key.name] = 7;
                else if constexpr (std::is_same_v<T, bool>)
                    wrong[key.name] = "true";
                else if constexpr (std::is_same_v<T, int>)
                    wrong[key.name] = 1e12;
                else if constexpr (std::is_same_v<T, double>)
                    wrong[key.name] = "2.0";
                else if constexpr (std::is_same_v<T, std::array<int, 4>>)
                    wrong[key.name] = {1, 2, 3};
                else
                    wrong[key.name] = {"a.mp4", 5};
            },
            key.field);
    }
    write_settings(wrong.dump());
    EXPECT_EQ(Settings::load().text(), Settings().text());

    // One key is wrong in most of these, three in the one with null. The last is of another kind:
    // a number no double holds makes the whole file unusable, as in the test of unusable files,
    // and the defaults follow from that.
    struct Case {
        const char* json;
        const char* why;
    } more[] = {
        {R"({"fps": 30.0})", "a real where a whole number belongs"},
        {R"({"fps": 99999999999})", "beyond a whole number's range"},
        {R"({"fps": -99999999999})", "below it"},
        {R"({"region": [0, 0, 1.5, 2]})", "a region with a fraction"},
        {R"({"region": [0, 0, 10, 10, 5]})", "a region of five"},
        {R"({"region": "0,0,10,10"})", "a region as text"},
        {R"({"recent": "a.mp4"})", "a list as text"},
        {R"({"note": null, "mode": ["video"], "show_cursor": 1})", "null, a list and a number"},
        {R"({"ink_pen_w": 1e400})", "a real beyond range"},
    };
    for (const auto& c : more) {
        write_settings(c.json);
        EXPECT_EQ(Settings::load().text(), Settings().text()) << c.why;
    }

    // Well-typed values in range are kept, however odd; brackets inside texts are not nesting.
    write_settings(R"({"fps": 50, "note": ")" + std::string(100, '[') + R"(", "region": [-5, -5, 0, 3], "ink_pen_alpha": 0, "monitor_index": 9})");
    // A hundred brackets inside a text pass although 33 real levels are refused, so depth has to
    // be counted outside strings. The region shows that a width of 0 is accepted where a negative
    // one is not.
    Settings s = Settings::load();
    EXPECT_EQ(s.fps, 50);
    EXPECT_EQ(s.note, std::string(100, '['));
    EXPECT_EQ(s.region, (std::array<int, 4>{-5, -5, 0, 3}));
    EXPECT_DOUBLE_EQ(s.ink_pen_alpha, 0.0);
    EXPECT_EQ(s.monitor_index, 9);
}

// A text with a table of choices takes only those: a hand-edited value never reaches a file
// name or an ffmpeg argument. Folders and colours have their form.
TEST_F(SettingsTest, TextsOutsideTheirChoicesFallBack)
{
    // Named one by one because the loop below skips keys without choices: a key that lost its
    // table would otherwise go unchecked without a failure.
    for (const char* name : {"mode", "source", "quality", "encoder", "codec", "out_size", "audio_format", "sound_backup_fmt",
                             "webcam_corner", "ink_tool", "ink_pen_kind", "ink_shape_kind", "shot_target", "shot_fmt"})
        EXPECT_FALSE(settings_key(name)->choices.empty()) << name;
    for (const auto& key : settings_keys()) {
        if (key.choices.empty())
            continue;
        SCOPED_TRACE(key.name);
        // Throws if the field is not a text, so a table of choices may only be given to string
        // keys.
        const auto field = std::get<std::string Settings::*>(key.field);
        const std::string fallback = Settings().*field;
        EXPECT_TRUE(key.allows(fallback)) << "the default is a choice";
        // Every choice must survive a load, so the table and the check made while loading cannot
        // drift apart.
        for (const std::string& choice : key.choices) {
            write_settings(nlohmann::json{{key.name, choice}}.dump());
            EXPECT_EQ(Settings::load().*field, choice);
        }
        // Built to test that case matters: "audio" becomes "AUDIO", which must be refused. If the
        // last choice has no letter to change, the list below puts an "x" in front so that the
        // value still differs from it. The cast to unsigned char is there because toupper is
        // undefined for negative values.
        std::string upper = key.choices.back();
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The choice with a space behind it shows that texts are compared exactly, without
        // trimming. The empty text is refused too, so it cannot stand for the default in these
        // keys.
        for (const std::string& bad : {std::string("../../evil"), std::string(), std::string("-y"), key.choices[0] + " ",
                                       upper == key.choices.back() ? "x" + upper : upper}) {
            write_settings(nlohmann::json{{key.name, bad}}.dump());
            EXPECT_EQ(Settings::load().*field, fallback) << "[" << bad << "]";
        }
    }

    const std::string videos = Settings().output_dir;
    // The field is given as a pointer to member so that one loop can check different keys. A
    // relative or empty output_dir goes back to the default folder, whereas the default of
    // shot_dir is itself empty. A colour needs "#" and six hex digits, so "#fff" and a "g" are
    // refused, and the case of the letters is kept.
    struct Case {
        const char* json;
        std::string Settings::*field;
        std::string want;
    } cases[] = {
        {R"({"output_dir": ""})", &Settings::output_dir, videos},
        {R"({"output_dir": "녹화"})", &Settings::output_dir, videos},
        {R"({"output_dir": "../x"})", &Settings::output_dir, videos},
        {R"({"output_dir": "/srv/녹화"})", &Settings::output_dir, "/srv/녹화"},
        {R"({"shot_dir": ""})", &Settings::shot_dir, ""},
        {R"({"shot_dir": "사진"})", &Settings::shot_dir, ""},
        {R"({"shot_dir": "/srv/사진"})", &Settings::shot_dir, "/srv/사진"},
        {R"({"ink_pen_color": "#00FFaa"})", &Settings::ink_pen_color, "#00FFaa"},
        {R"({"ink_pen_color": "red"})", &Settings::ink_pen_color, "#ff4b43"},
        {R"({"ink_text_color": "#fff"})", &Settings::ink_text_color, "#ffffff"},
        {R"({"ink_rule_color": "#f0b42g"})", &Settings::ink_rule_color, "#f0b429"},
    };
    for (const auto& c : cases) {
        write_settings(c.json);
        EXPECT_EQ(Settings::load().*c.field, c.want) << c.json;
    }
}

TEST_F(SettingsTest, FormerFileCarriesOver)
{
    const std::string former_dir = home.path() + "/.config/TolvikRecording";
    fs::create_directories(former_dir);
    const std::string text = R"({"note": "예전 이름", "fps": 24})";
    ASSERT_TRUE(write_file(former_dir + "/settings.json", text));
    // There is no settings file in the current folder yet, which is the condition for looking at
    // the former one.
    Settings s = Settings::load();
    EXPECT_EQ(s.note, "예전 이름");
    EXPECT_EQ(s.fps, 24);
    // The text is on one line, unlike the layout that save writes, so equal bytes show a copy and
    // not a load followed by a save.
    EXPECT_EQ(test::read_file(file()), text) << "copied as it was";
    EXPECT_TRUE(path_exists(former_dir + "/settings.json")) << "the former file stays";

    // Once a settings file exists the former one is no longer read.
    ASSERT_TRUE(write_file(former_dir + "/settings.json", R"({"fps": 15})"));
    EXPECT_EQ(Settings::load().fps, 24);
}

TEST_F(SettingsTest, MissingFileGivesDefaults)
{
    EXPECT_EQ(Settings::load().text(), Settings().text());
    // The file first appears with a save; a load that finds nothing must not leave one.
    EXPECT_FALSE(path_exists(file())) << "loading writes nothing";
}

// A full disk while saving keeps the old file whole.
TEST_F(SettingsTest, FullDiskKeepsTheOldFile)
{
    // The variable turns the skip into a failure, so a run that is meant to cover this test cannot
    // pass without it.
    if (::geteuid() != 0) {
        if (std::getenv("ORVANE_REQUIRE_SERVERS"))
            FAIL() << "the test command runs as root and can mount a small disk";
        GTEST_SKIP() << "mounting a small disk needs root";
    }
    const std::string disk = home.file("disk");
    fs::create_directory(disk);
    RunOutput m = run_process({"/bin/mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk}, 10);
    ASSERT_EQ(m.code, 0) << m.err;
    // Unmounts on every way out, failed assertions included. As a local it is destroyed before the
    // fixture's home, so the disk is gone from the folder by the time that home is cleaned up.
    struct Unmount {
        std::string dir;
        ~Unmount() { run_process({"/bin/umount", dir}, 10); }
    } unmount{disk};
    ::setenv("HOME", disk.c_str(), 1);

    Settings s;
    s.note = "처음";
    // Saved while there is still room, to have an old file that can be lost.
    s.save();
    const std::string path = Settings::path();
    const std::string before = test::read_file(path);
    ASSERT_NE(before.find("처음"), std::string::npos);

    // Fill the disk to the last byte.
    {
        // Each block is flushed so that the lack of space shows up as a stream error, which ends
        // the loop. The inner scope closes the file before the save is tried; the filler stays and
        // holds the space.
        std::ofstream filler(disk + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    s.note = "나중";
    // 50 entries of 100 letters are at least 5000 bytes, more than one 4096-byte block, so the new
    // text cannot fit into a small remainder.
    s.recent.assign(50, std::string(100, 'r'));  // larger than what is left
    s.save();
    // The save fails without touching the old file, which therefore still holds the first note and
    // not the second.
    EXPECT_EQ(test::read_file(path), before);
    // The failed save has to remove its own temporary file as well, so the settings file must be
    // the only entry in the folder.
    for (const auto& e : fs::directory_iterator(u8path(fs::path(path).parent_path().string())))
        EXPECT_EQ(e.path().filename(), "settings.json") << "no temporary file is left behind";
}
