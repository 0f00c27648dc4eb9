// Finishing a recording: a session that stops and a recovery after the program was killed go
// through the same work, so they give the same files. The real ffmpeg; the kill is a real
// SIGKILL of a child process mid-recording.
#include <csignal>
#include <filesystem>
#include <functional>
#include <cstdlib>
#include <optional>
#include <regex>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/ink.h"
#include "orvane/journal.h"
#include "orvane/naming.h"
#include "orvane/procio.h"
#include "orvane/recovery.h"
#include "orvane/session.h"
#include "support.h"

using namespace orvane;

namespace {

const char* const kNote = "회의 😀 메모";

Stroke line_stroke(const std::string& tool, const std::string& color, double y, double at)
{
    Stroke s;
    s.tool = tool;
    s.color = color;
    s.w = 6;
    for (int i = 0; i < 5; ++i)
        s.pts.push_back({20.0 + 25 * i, y, 0.5, at + 0.02 * i});
    s.end = at + 0.1;
    return s;
}

// The same recording each time: 4 s of video, microphone and system sound, two markers, a pen
// and a highlighter stroke that stay and a laser that fades. Stops it, or kills this process.
Result record_script(const std::string& dir, bool refused_name, bool kill)
{
    Plan p;
    p.mode = "video";
    p.output_dir = dir;
    p.rect = Rect{0, 0, 160, 120};
    p.fps = 15;
    p.note = kNote;
    p.video_source_factory = [](Rect r) { return std::make_unique<FakeSource>(r); };
    p.mic_enabled = p.system_enabled = true;
    p.recorder_factory = [](std::optional<Device> d, std::string path) -> std::unique_ptr<Recorder> {
        return std::make_unique<FakeRecorder>(d, path);
    };
    p.ink_state = std::make_shared<InkState>();
    Session s(p);
    EXPECT_TRUE(s.prepare());
    if (refused_name)
        s.final_path = dir + "/" + std::string(300, 'n') + ".mp4";
    s.begin();
    const double t0 = mono_now();
    auto at = [&](double second) { sleep_seconds(t0 + second - mono_now()); };
    at(0.5);
    s.add_marker("첫 표식 😀");
    at(1.0);
    p.ink_state->add(line_stroke("pen", "#ff4b43", 30, mono_now()));
    p.ink_state->add(line_stroke("laser", "#ff0000", 60, mono_now()));
    at(2.0);
    s.add_marker();
    Stroke hi = line_stroke("hi", "#f0b429", 90, mono_now());
    hi.alpha = 0.4;
    p.ink_state->add(hi);
    at(4.0);
    if (kill)
        ::kill(::getpid(), SIGKILL);
    s.stop(true);
    return s.result().value_or(Result{});
}

// What follows the date and time in a result's name.
std::string after_date(const std::string& path)
{
    static const std::regex date(R"(^\d{4}\.\d\d\.\d\d\., \d\d\.\d\d)");
    const std::string name = u8str(u8path(path).filename());
    EXPECT_TRUE(std::regex_search(name, date)) << name;
    return std::regex_replace(name, date, "");
}

std::vector<std::string> tails(const Result& r)
{
    std::vector<std::string> out;
    const std::string base = strip_extension(u8str(u8path(r.path).filename()));
    for (const std::string& e : r.extras)
        out.push_back(u8str(u8path(e).filename()).substr(base.size()));
    std::sort(out.begin(), out.end());
    return out;
}

nlohmann::json chapters(const std::string& path)
{
    const RunOutput r = run_process({"/usr/bin/ffprobe", "-v", "error", "-show_chapters", "-of", "json", path}, 30);
    return nlohmann::json::parse(r.out, nullptr, false)["chapters"];
}

std::vector<std::string> stream_types(const std::string& path)
{
    std::vector<std::string> types;
    const nlohmann::json j = test::probe(path);
    for (const auto& s : j["streams"])
        types.push_back(s["codec_type"]);
    return types;
}

double video_duration(const std::string& path)
{
    const nlohmann::json j = test::probe(path);
    for (const auto& s : j["streams"])
        if (s["codec_type"] == "video")
            return std::stod(s["duration"].get<std::string>());
    return -1;
}

std::string side(const Result& r, const std::string& tag, const std::string& ext)
{
    return sidecar(r.path, tag, ext);
}

}  // namespace

namespace {

// The markers (side file and chapters) and the drawing of a finished and a recovered recording
// agree: the same notes at about the same times, the two strokes that stay, the faded laser
// left out, times within the run's jitter.
void expect_same_markers_and_ink(const Result& finished, const Result& recovered, const char* marker_tag,
                                 const char* ink_tag)
{
    // Markers, as side file and chapters: the same notes at about the same times.
    const std::string finished_csv = test::read_file(side(finished, marker_tag, "csv"));
    const std::string recovered_csv = test::read_file(side(recovered, marker_tag, "csv"));
    EXPECT_NE(finished_csv.find("첫 표식 😀"), std::string::npos) << finished_csv;
    const nlohmann::json fc = chapters(finished.path), rc = chapters(recovered.path);
    ASSERT_EQ(fc.size(), 3u);
    ASSERT_EQ(rc.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(fc[k]["tags"]["title"], rc[k]["tags"]["title"]);
        EXPECT_NEAR(std::stod(fc[k]["start_time"].get<std::string>()), std::stod(rc[k]["start_time"].get<std::string>()), 0.3);
    }

    // The drawing: the two strokes that stay, the faded laser left out, times within the run's jitter.
    const nlohmann::json fi = nlohmann::json::parse(test::read_file(side(finished, ink_tag, "json")));
    const nlohmann::json ri = nlohmann::json::parse(test::read_file(side(recovered, ink_tag, "json")));
    EXPECT_EQ(fi["video"], u8str(u8path(finished.path).filename()));
    EXPECT_EQ(ri["video"], u8str(u8path(recovered.path).filename()));
    ASSERT_EQ(fi["strokes"].size(), 2u);
    ASSERT_EQ(ri["strokes"].size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        nlohmann::json a = fi["strokes"][k], b = ri["strokes"][k];
        EXPECT_NEAR(a["end"].get<double>(), b["end"].get<double>(), 0.3);
        for (std::size_t n = 0; n < a["pts"].size(); ++n) {
            EXPECT_NEAR(a["pts"][n][3].get<double>(), b["pts"][n][3].get<double>(), 0.3);
            a["pts"][n][3] = b["pts"][n][3];
        }
        a["end"] = b["end"];
        EXPECT_EQ(a, b);
    }

}

}  // namespace

TEST(Finish, ASessionAndARecoveryGiveTheSameFiles)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set while a child runs the killed recording: it does only that.
    const bool child = std::getenv("ORVANE_FINISH_CHILD") != nullptr;
    struct Row {
        const char* what;
        bool refused_name;
        // The names after their date and time, finished and recovered.
        std::string finished_tail, recovered_tail;
        const char *marker_tag, *ink_tag;
        const char* message_start;
    } rows[] = {
        {"a note with an emoji", false, std::string("., ") + kNote + ".mp4", std::string("., ") + kNote + ", 복구.mp4", "표식",
         "필기", ""},
        {"a name the file system refuses", true, ".mp4", "., 복구.mp4", "markers", "ink", " 으로 저장했다(원래 이름은 쓸 수 없었다: 이름이 너무 길다)"},
    };
    std::vector<std::unique_ptr<test::TempDir>> dirs;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        const std::string var = "ORVANE_FINISH_DIR_" + std::to_string(i);
        if (!child) {
            dirs.push_back(std::make_unique<test::TempDir>());
            ::setenv(var.c_str(), dirs.back()->path().c_str(), 1);
            ::setenv("ORVANE_FINISH_CHILD", "1", 1);
        }
        const char* killed_dir = std::getenv(var.c_str());
        EXPECT_EXIT(record_script(killed_dir ? killed_dir : "", row.refused_name, true), testing::KilledBySignal(SIGKILL), "");
        if (child)
            continue;
        ::unsetenv("ORVANE_FINISH_CHILD");

        test::TempDir finished_dir;
        const Result finished = record_script(finished_dir.path(), row.refused_name, false);
        ASSERT_TRUE(finished.ok) << finished.message;
        // The killed program's encoder finishes its last fragment on its own, then the set is found.
        std::vector<Leftover> left;
        for (int tries = 0; tries < 150 && (left = find_leftovers(killed_dir)).empty(); ++tries)
            sleep_seconds(0.1);
        ASSERT_EQ(left.size(), 1u);
        const Result recovered = recover(left[0]);
        ASSERT_TRUE(recovered.ok) << recovered.message;

        EXPECT_EQ(after_date(finished.path), row.finished_tail);
        EXPECT_EQ(after_date(recovered.path), row.recovered_tail);
        for (const Result* r : {&finished, &recovered}) {
            const std::string name = u8str(u8path(r->path).filename());
            EXPECT_EQ(r->message, row.message_start[0] ? name + row.message_start : "");
            EXPECT_EQ(r->markers, 2);
            EXPECT_EQ(r->ascii_only, row.refused_name);
        }
        EXPECT_EQ(tails(finished), tails(recovered));
        for (const Result* r : {&finished, &recovered})
            for (const char* ext : {"txt", "csv"})
                EXPECT_TRUE(path_exists(side(*r, row.marker_tag, ext))) << r->path;

        expect_same_markers_and_ink(finished, recovered, row.marker_tag, row.ink_tag);

        // Streams and lengths: the recovery ends with the last whole fragment before the kill.
        EXPECT_EQ(stream_types(finished.path), stream_types(recovered.path));
        const double fv = video_duration(finished.path), rv = video_duration(recovered.path);
        EXPECT_NEAR(fv, 4.0, 0.2);
        EXPECT_LE(rv, fv + 0.1);
        EXPECT_GE(rv, fv - 1.0);
        EXPECT_NEAR(recovered.seconds, rv, 0.1);
        for (const test::TempDir* d : {&finished_dir, dirs.back().get()})
            for (const std::string& name : d->list())
                EXPECT_NE(name.rfind("wk_", 0), 0u) << "left: " << name;
    }
}

// The journal's drawing records bring a reader to the drawing as it stood at each one, whatever
// was done to it in between; a record the end of the program cut off leaves the one before.
TEST(Finish, JournalRecordsFollowTheDrawing)
{
    test::TempDir dir;
    const std::string path = dir.file("wk.journal");
    InkState state;
    InkJournal journal;
    std::string written = "{\"begin\": 1, \"mode\": \"video\"}\n";
    auto pen = [](double y) { return line_stroke("pen", "#3d8bff", y, 10.0); };
    std::uint64_t first = 0, second = 0;
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"three strokes", [&] {
             first = state.add(pen(20));
             second = state.add(pen(40));
             state.add(pen(60));
         }},
        {"one moved and one recoloured", [&] {
             ASSERT_TRUE(state.move_strokes({first}, 5, 7));
             ASSERT_TRUE(state.recolor({second}, "#00ff00"));
         }},
        {"undo", [&] { state.undo(); }},
        {"redo", [&] { state.redo_one(); }},
        {"an eraser that splits a stroke", [&] { state.erase_at(70, 40, 4, "point"); }},
        {"a stroke removed", [&] { ASSERT_TRUE(state.remove({first})); }},
        {"clear", [&] { state.clear(); }},
        {"drawn again", [&] { state.add(pen(80)); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const std::vector<Stroke> now = state.snapshot().second;
        const std::string record = journal.record(now, 12.5);
        ASSERT_FALSE(record.empty());
        EXPECT_EQ(journal.record(now, 13.0), "") << "nothing changed since";
        written += record + "\n";
        ASSERT_TRUE(write_file(path, written));
        const Journal j = read_journal(path);
        EXPECT_EQ(j.ink, now);
        EXPECT_EQ(j.ink_at, 12.5);
    }
    // Killed while writing: half a record at the end.
    const std::vector<Stroke> before = state.snapshot().second;
    state.add(pen(90));
    const std::string record = journal.record(state.snapshot().second, 14.0);
    ASSERT_TRUE(write_file(path, written + record.substr(0, record.size() / 2)));
    EXPECT_EQ(read_journal(path).ink, before);
}

// A journal is a file anyone can edit: its finish choices go into ffmpeg's arguments and the
// result's name only when they are the program's own.
TEST(Finish, AJournalsChoicesAreTheProgramsOwn)
{
    test::TempDir dir;
    const std::string path = dir.path() + "/wk_1.journal";
    struct Row {
        const char* head;
        std::string audio_format, audio_bitrate, sound_apply, marker_fmt, sound_backup_fmt;
    } rows[] = {
        {R"({"begin": 1, "audio_format": "flac", "audio_bitrate": "320k", "sound_apply": "mic", "marker_fmt": "csv", "sound_backup_fmt": "m4a"})",
         "flac", "320k", "mic", "csv", "m4a"},
        {R"({"begin": 1, "audio_format": "../../evil", "audio_bitrate": "-y", "sound_apply": "all", "marker_fmt": "", "sound_backup_fmt": "WAV"})",
         "mp3", "160k", "both", "both", "wav"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.head);
        ASSERT_TRUE(write_file(path, std::string(row.head) + "\n"));
        const FinishOptions o = read_finish_options(read_journal(path), FinishOptions{});
        EXPECT_EQ(o.audio_format, row.audio_format);
        EXPECT_EQ(o.audio_bitrate, row.audio_bitrate);
        EXPECT_EQ(o.sound_apply, row.sound_apply);
        EXPECT_EQ(o.marker_fmt, row.marker_fmt);
        EXPECT_EQ(o.sound_backup_fmt, row.sound_backup_fmt);
    }
}

// A crash that damaged the work files: the journal's head cut off, the microphone's file cut to
// its first bytes, the system sound's header spoilt. The recovery still makes the video, dated
// from the work files, and says what it left out; nothing unreadable stays without a word.
TEST(Finish, DamagedWorkFilesAreRecoveredAndSaid)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool child = std::getenv("ORVANE_FINISH_CHILD") != nullptr;
    std::optional<test::TempDir> dir;
    if (!child) {
        dir.emplace();
        ::setenv("ORVANE_DAMAGED_DIR", dir->path().c_str(), 1);
        ::setenv("ORVANE_FINISH_CHILD", "1", 1);
    }
    const char* killed = std::getenv("ORVANE_DAMAGED_DIR");
    EXPECT_EXIT(record_script(killed ? killed : "", false, true), testing::KilledBySignal(SIGKILL), "");
    if (child)
        return;
    ::unsetenv("ORVANE_FINISH_CHILD");
    const double killed_at = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::vector<Leftover> left;
    for (int tries = 0; tries < 150 && (left = find_leftovers(killed)).empty(); ++tries)
        sleep_seconds(0.1);
    ASSERT_EQ(left.size(), 1u);
    const Leftover& set = left[0];

    const std::string journal = test::read_file(set.journal);
    ASSERT_TRUE(write_file(set.journal, journal.substr(journal.find('\n') + 1)));
    std::filesystem::resize_file(set.mic, 40);
    std::string system = test::read_file(set.system);
    system.replace(72, 4, "xxxx");
    ASSERT_TRUE(write_file(set.system, system));

    // Just written, the files settle first.
    bool settling = false;
    EXPECT_TRUE(find_leftovers(killed, &settling).empty());
    EXPECT_TRUE(settling);
    for (int tries = 0; tries < 100 && (left = find_leftovers(killed)).empty(); ++tries)
        sleep_seconds(0.1);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NEAR(left[0].begun, killed_at - 4, 2) << "dated from its files";
    EXPECT_EQ(left[0].mode, "video");
    const Result r = recover(left[0]);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(after_date(r.path), "., 복구.mp4");
    EXPECT_EQ(u8str(u8path(r.path).filename()).substr(0, 11), make_name("mp4", {}, std::chrono::system_clock::now()).substr(0, 11));
    EXPECT_GE(video_duration(r.path), 3.0);
    EXPECT_NE(r.message.find("마이크 소리는 녹음된 것이 없어 빼고 만들었다"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("시스템 소리 파일을 읽지 못해 빼고 만들었다(WAV 머리말을 읽지 못했다)"), std::string::npos) << r.message;
    const std::string kept = strip_extension(u8str(u8path(r.path).filename())) + ", 시스템 소리(읽지 못함).wav";
    EXPECT_NE(r.message.find("시스템 소리 파일은 " + kept + " 으로 남겼다"), std::string::npos) << r.message;
    EXPECT_EQ(test::read_file(dir->path() + "/" + kept), system) << "kept as it was";
    for (const std::string& name : dir->list())
        EXPECT_NE(name.rfind("wk_", 0), 0u) << "left: " << name;
}
