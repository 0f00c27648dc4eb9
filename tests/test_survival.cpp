// Recordings that end in other ways than a clean stop, through the controller and a real session:
// the X server's screen, the sound server's microphone tone and the real ffmpeg.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/types.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/clock.h"
#include "orvane/controller.h"
#include "orvane/mainwindow.h"
#include "orvane/mp4.h"
#include "orvane/pipesource.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/recovery.h"
#include "orvane/videowriter.h"
#include "orvane/win32util.h"
#include "choices.h"
#include "qtapp.h"
#include "qtwait.h"
#include "sound.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

using test::wait_until;

// The ffmpeg children of this process.
std::vector<pid_t> ffmpeg_children()
{
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        // Processes are the all-digit entries of /proc. Skipping the others, such as "meminfo",
        // also keeps std::stoi on the name from throwing.
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process can end between the listing and this open. The stream then gives no lines,
        // parent stays -1 and the entry is not counted.
        std::ifstream status(e.path() / "status");
        std::string line, comm;
        pid_t parent = -1;
        while (std::getline(status, line)) {
            // The line reads "Name:", a tab and the name. The search starts at index 5, just after
            // the colon, to step over the blanks.
            if (line.rfind("Name:", 0) == 0)
                comm = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.rfind("PPid:", 0) == 0)
                parent = std::stoi(line.substr(5));
        }
        // Matching the parent as well leaves out an ffmpeg started by another program on the same
        // machine.
        if (parent == ::getpid() && comm == "ffmpeg")
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// Length in seconds of the first stream of this type that has one. ffprobe writes durations as
// JSON strings, hence the std::stod. Without such a stream the answer is -1, which fails the
// minimum lengths the callers ask for.
double stream_duration(const nlohmann::json& probe, const char* type)
{
    for (const auto& st : probe["streams"])
        if (st["codec_type"] == type && st.contains("duration"))
            return std::stod(st["duration"].get<std::string>());
    return -1;
}

// What a recording said and left.
struct Outcome {
    // Status messages in the order they came, each with its error flag.
    std::vector<std::pair<QString, bool>> said;
    // Stays empty when no recording came about, as in the row with the read-only folder.
    std::optional<Result> result;
    // The output folder the row was given, even if the video was finally saved elsewhere.
    std::string out;
};

// No file in `folder` is a work file.
void expect_no_work_files(const std::string& folder)
{
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string().rfind("wk_", 0), 0u) << "left: " << e.path().filename();
}

// Whether the running recording has reached second `at`, waiting at most `timeout` seconds.
bool reached(Controller& c, double at, double timeout)
{
    return wait_until([&] { return c.session()->elapsed() >= at; }, timeout);
}

// Takes the output folder away 3 s into the recording; the recording stops by itself.
void lose_folder(Controller& c, const std::function<void(const std::string&)>& take_away)
{
    ASSERT_TRUE(reached(c, 3.0, 10));
    take_away(c.session()->plan().output_dir);
    ASSERT_TRUE(wait_until([&] { return c.finalizing(); }, 20)) << "the recording never noticed";
}

// What was recorded is whole in `folder`, and the messages say why in Korean, naming no work file.
void check_rescued(const Outcome& o, const std::string& folder, const char* where)
{
    bool told = false;
    for (const auto& [text, error] : o.said)
        told |= error && text.startsWith(QStringLiteral("녹화가 멈췄다: 저장 폴더 ")) && text.contains(QStringLiteral("없어졌다"));
    EXPECT_TRUE(told) << "said at once, as an error";
    ASSERT_TRUE(o.result && o.result->ok) << (o.result ? o.result->message : "no result");
    EXPECT_EQ(fs::path(o.result->path).parent_path(), fs::path(folder));
    EXPECT_NE(o.result->message.find(where), std::string::npos) << o.result->message;
    for (const auto& [text, error] : o.said) {
        EXPECT_FALSE(text.contains(QStringLiteral("wk_"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("No such file"))) << text.toStdString();
    }
    const nlohmann::json j = test::probe(o.result->path);
    const double video = stream_duration(j, "video"), audio = stream_duration(j, "audio");
    EXPECT_GE(video, 3.0);
    EXPECT_NEAR(video, o.result->seconds, 1.0) << "what was recorded";
    EXPECT_NEAR(audio, video, 0.1);
    EXPECT_GT(test::tone_level(test::decode_mono(o.result->path), 1, 0, 48000, 1000), 0.05);
    expect_no_work_files(folder);
}

// Owns at most one mounted disk. `dir` is set after the mount succeeded, so a failed or unused
// Mount has nothing to undo.
struct Mount {
    std::string dir;
    // A memory disk with these options on `out`, unmounted at the end.
    void tmpfs(const std::string& out, const std::string& options)
    {
        fs::create_directories(out);
        ASSERT_EQ(run_process({"/bin/mount", "-t", "tmpfs", "-o", options, "tmpfs", out}, 10).code, 0);
        dir = out;
    }
    // The exit code is not looked at: in one row the test has already detached the disk, and this
    // second umount then has nothing to do.
    ~Mount()
    {
        if (!dir.empty())
            run_process({"/bin/umount", dir}, 10);
    }
};

// The recording's picture and sound are whole and end together, with the microphone's tone.
void expect_picture_and_sound(const Result& r, double at_least)
{
    const nlohmann::json j = test::probe(r.path);
    const double video = stream_duration(j, "video"), audio = stream_duration(j, "audio");
    EXPECT_GE(video, at_least);
    EXPECT_NEAR(audio, video, 0.1) << "picture and sound end together";
    EXPECT_GT(test::tone_level(test::decode_mono(r.path), 1, 0, 48000, 1000), 0.05);
}

nlohmann::json chapters(const std::string& path)
{
    const RunOutput r = run_process({"/usr/bin/ffprobe", "-v", "error", "-show_chapters", "-of", "json", path}, 30);
    return nlohmann::json::parse(r.out, nullptr, false);
}

class Survival : public ::testing::Test {
protected:
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY();
        ORVANE_REQUIRE_SOUND();
        test::qt_app();
        ::setenv("HOME", home.path().c_str(), 1);
        machine = Machine::probe();
        tone.emplace("mic_feed", 1000, 120);
    }

    // An output folder in this test's home.
    std::string out_folder(const char* name) const { return home.path() + "/out-" + name; }

    // Mounting needs root, which the test command has.
    bool can_mount()
    {
        if (::geteuid() == 0)
            return true;
        ADD_FAILURE() << "mounting needs root, which the test command has";
        return false;
    }

    // A recording of the screen and the microphone through the controller into `o.out`, ended by
    // `during` while it runs (none: what the start said is all).
    void record(Outcome& o, const std::function<void(Controller&)>& during)
    {
        Settings settings;
        settings.output_dir = o.out;
        settings.countdown = 0;
        settings.fps = 15;
        settings.quality = "small";
        settings.mic_enabled = true;
        settings.system_enabled = false;
        test::Choices choices;
        Controller c(settings, machine, choices);
        QObject::connect(&c, &Controller::status, [&](const QString& text, bool error) { o.said.emplace_back(text, error); });
        QObject::connect(&c, &Controller::finished, [&](const Result& r) { o.result = r; });
        c.start();
        if (!during)
            return;
        ASSERT_TRUE(c.running()) << (o.said.empty() ? std::string() : o.said.back().first.toStdString());
        during(c);
        ASSERT_TRUE(wait_until([&] { return !c.finalizing() && !c.session(); }, 90));
    }

    test::TempDir home;
    Machine machine;
    std::optional<test::Tone> tone;
};

}  // namespace

// The encoder killed or stopped mid-recording: a new one goes on, and the result holds the whole
// recording, picture and sound, with the markers on either side of the restart.
TEST_F(Survival, AnEncoderThatEndsOrStallsIsReplacedAndTheRecordingGoesOn)
{
    struct Row {
        const char* what;
        int signal;
        const char* said;
    } rows[] = {
        {"killed", SIGKILL, "에 끝나 새 인코더로 이어 녹화했다"},
        {"stopped", SIGSTOP, "에 멈춰 새 인코더로 이어 녹화했다"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Outcome o;
        o.out = out_folder(row.what);
        double recorded = 0;
        record(o, [&](Controller& c) {
            ASSERT_TRUE(reached(c, 1.0, 5));
            c.add_marker(QStringLiteral("앞"));
            // Once it has written 2.5 s whole, however far a busy machine keeps it behind.
            VideoWriter* v = c.session()->video();
            ASSERT_NE(v, nullptr);
            ASSERT_TRUE(wait_until([&] { return scan_fragments(v->out_path()).samples >= 2.5 * v->fps(); }, 30));
            const std::vector<pid_t> children = ffmpeg_children();
            ASSERT_EQ(children.size(), 1u) << "the encoder of the recording";
            ::kill(children[0], row.signal);
            ASSERT_TRUE(wait_until([&] { return v->restarts() == 1; }, 20));
            const double at = c.session()->elapsed();
            ASSERT_TRUE(reached(c, at + 2.0, 20));
            c.add_marker(QStringLiteral("뒤"));
            ASSERT_TRUE(reached(c, at + 3.0, 20));
            EXPECT_TRUE(c.running()) << "the recording goes on";
            recorded = c.session()->elapsed();
            c.stop();
        });
        for (const auto& [text, error] : o.said)
            EXPECT_FALSE(text.startsWith(QStringLiteral("녹화가 멈췄다"))) << text.toStdString();
        ASSERT_TRUE(o.result && o.result->ok) << (o.result ? o.result->message : "no result");
        EXPECT_NE(o.result->message.find(row.said), std::string::npos) << o.result->message;
        EXPECT_EQ(o.result->message.find("Broken pipe"), std::string::npos) << o.result->message;
        expect_picture_and_sound(*o.result, recorded - 0.3);
        EXPECT_NEAR(stream_duration(test::probe(o.result->path), "video"), recorded, 0.3) << "the whole recording";
        EXPECT_EQ(o.result->markers, 2) << "before and after the restart";
        const nlohmann::json ch = chapters(o.result->path);
        ASSERT_EQ(ch["chapters"].size(), 3u) << ch.dump();
        EXPECT_EQ(ch["chapters"][2]["tags"]["title"], "뒤");
        expect_no_work_files(o.out);
    }
}

TEST_F(Survival, AFolderThatCannotBeWrittenRefusesTheStart)
{
    if (!can_mount())
        return;
    Outcome o;
    o.out = out_folder("ro");
    Mount mount;
    mount.tmpfs(o.out, "size=1g,ro");
    record(o, nullptr);
    ASSERT_FALSE(o.said.empty());
    EXPECT_EQ(o.said.back().first, "시작 실패: 읽기 전용 디스크다");
    EXPECT_TRUE(o.said.back().second);
    EXPECT_FALSE(o.result);
    EXPECT_TRUE(fs::is_empty(o.out)) << "no work file";
}

// The folder goes while the writers go on into files that no folder holds: the recording
// notices, stops, and copies what was recorded out through the descriptors still open.
TEST_F(Survival, ALostOutputFolderKeepsWhatWasRecorded)
{
    struct Row {
        const char* what;
        bool mounted;
        std::function<void(const std::string& out)> take_away;
        // Where the file ends up, and the words that say so.
        bool default_folder;
        const char* where;
    } rows[] = {
        {"deleted", false, [](const std::string& out) { fs::remove_all(out); }, false, "다시 만들어"},
        {"renamed", false, [](const std::string& out) { fs::rename(out, out + "-renamed"); }, false, "다시 만들어"},
        // Taken away at once, while files on it are open (a pulled USB disk).
        {"its disk unmounted", true,
         [](const std::string& out) { ASSERT_EQ(run_process({"/bin/umount", "-l", out}, 10).code, 0); }, false,
         "다시 만들어"},
        {"gone and not to be made again", false,
         [](const std::string& out) {
             fs::remove_all(out);
             ASSERT_TRUE(write_file(out, "a file where the folder was"));
         },
         true, "동영상 폴더"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.mounted && !can_mount())
            continue;
        Outcome o;
        o.out = out_folder(row.what);
        Mount mount;
        if (row.mounted)
            mount.tmpfs(o.out, "size=2g");
        record(o, [&](Controller& c) { lose_folder(c, row.take_away); });
        check_rescued(o, row.default_folder ? default_output_dir() : o.out, row.where);
        if (fs::is_directory(o.out + "-renamed"))
            expect_no_work_files(o.out + "-renamed");
    }
}

TEST_F(Survival, MarkersBecomeChapters)
{
    Outcome o;
    o.out = out_folder("chapters");
    record(o, [](Controller& c) {
        ASSERT_TRUE(reached(c, 1.0, 5));
        c.add_marker(QStringLiteral("첫 = 표식; #1"));
        ASSERT_TRUE(reached(c, 2.0, 5));
        c.add_marker();
        ASSERT_TRUE(reached(c, 3.0, 5));
        c.stop();
    });
    ASSERT_TRUE(o.result && o.result->ok) << (o.result ? o.result->message : "no result");
    EXPECT_FALSE(o.said.back().second) << "a clean stop is no error";
    const nlohmann::json j = chapters(o.result->path);
    // Each marker begins a chapter; one leads up to the first.
    ASSERT_EQ(j["chapters"].size(), 3u) << j.dump();
    const char* titles[] = {"시작", "첫 = 표식; #1", "표식 2"};
    const double video = stream_duration(test::probe(o.result->path), "video");
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& ch = j["chapters"][i];
        EXPECT_EQ(ch["tags"]["title"], titles[i]);
        const double start = std::stod(ch["start_time"].get<std::string>());
        const double end = std::stod(ch["end_time"].get<std::string>());
        EXPECT_NEAR(start, static_cast<double>(i), 0.2) << titles[i];
        EXPECT_NEAR(end, i < 2 ? std::stod(j["chapters"][i + 1]["start_time"].get<std::string>()) : video, 0.01);
    }
    // The index comes first in the result; the work file was fragmented.
    const std::string head = test::read_file_head(o.result->path, 64);
    EXPECT_NE(head.find("moov"), std::string::npos) << "faststart";
}

// The recording folder's disk fills: the recording stops, and its result is made at once from
// what the work files hold, in the first folder with room.
TEST_F(Survival, ADiskThatFillsGivesAPlayableFileAtOnceElsewhere)
{
    if (!can_mount())
        return;
    Outcome o;
    o.out = out_folder("full");
    Mount mount;
    mount.tmpfs(o.out, "size=30m");
    // All but 2.5 MB taken: the recording fills the rest in seconds.
    const std::string filler = o.out + "/filler";
    {
        std::ofstream f(filler, std::ios::binary);
        const std::string mb(1 << 20, 'x');
        while (free_space_mb(o.out).value_or(0) > 3.5)
            f.write(mb.data(), static_cast<std::streamsize>(mb.size())).flush();
    }
    Plan p;
    p.mode = "video";
    p.output_dir = o.out;
    p.rect = Rect{0, 0, 640, 360};
    p.fps = 30;
    p.quality = "high";
    p.video_source_factory = [](Rect r) { return std::make_unique<PatternSource>(r, 30); };
    p.mic_enabled = true;
    p.recorder_factory = [](std::optional<Device> d, std::string path) -> std::unique_ptr<Recorder> {
        return std::make_unique<FakeRecorder>(d, path);
    };
    Session s(p);
    ASSERT_TRUE(s.start());
    // The owner stops it when it says it cannot go on.
    ASSERT_TRUE(wait_until([&] { return !s.condition(); }, 60)) << "the disk never filled";
    EXPECT_TRUE(s.condition().error().ends_with(": 디스크가 가득 찼다")) << s.condition().error();
    s.stop(true);
    o.result = s.result();
    // A playable file at once, where there is room (the videos folder here), said once.
    ASSERT_TRUE(o.result);
    const std::string& said = o.result->message;
    EXPECT_EQ(fs::path(o.result->path).parent_path(), fs::path(default_output_dir()));
    EXPECT_TRUE(said.starts_with("저장 폴더에 더 쓸 수 없어(디스크가 가득 찼다) 녹화를 멈췄다. ")) << said;
    EXPECT_NE(said.find("결과는 " + default_output_dir() + " 에 저장했다"), std::string::npos) << said;
    EXPECT_EQ(said.find("디스크가 가득 찼다"), said.rfind("디스크가 가득 찼다")) << "once: " << said;
    EXPECT_EQ(said.find("wk_"), std::string::npos) << said;
    expect_no_work_files(o.out);
    ASSERT_TRUE(o.result && o.result->ok) << (o.result ? o.result->message : "no result");
    const nlohmann::json j = test::probe(o.result->path);
    const double video = stream_duration(j, "video"), audio = stream_duration(j, "audio");
    EXPECT_GE(video, 1.0) << "what fitted";
    EXPECT_NEAR(audio, video, 0.1);
}

namespace {

// Another program's recording killed 5 s in, as a crash would leave it: its work files and
// journal, found once its encoder, left alone, has finished (unless `settle` is off: then it
// returns as soon as the program is gone).
void kill_a_recording(const std::string& out, bool settle = true)
{
    fs::create_directories(out);
    std::string error;
    auto bench = test::spawn_child({ORVANE_BENCH, "record", "--source", "screen", "--rect", "0,0,640,480", "--fps", "15",
                                    "--seconds", "60", "--mic", "default", "--marker", "2:앞", "--out", out},
                                   SpawnOptions{}, &error);
    ASSERT_TRUE(bench) << error;
    // Second 0 is when the journal appears.
    auto journal = [&] {
        for (const auto& e : fs::directory_iterator(out))
            if (e.path().extension() == ".journal")
                return true;
        return false;
    };
    ASSERT_TRUE(wait_until(journal, 20));
    QTest::qWait(5000);
    EXPECT_TRUE(find_leftovers(out).empty()) << "a running recording holds its set";
    ::kill(static_cast<pid_t>(bench->pid()), SIGKILL);
    bench->wait(10);
    if (!settle)
        return;
    std::vector<Leftover> left;
    ASSERT_TRUE(wait_until([&] { return !(left = find_leftovers(out)).empty(); }, 15));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].mode, "video");
    EXPECT_NEAR(left[0].begun, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 8, 4);
}

// Presses the button named `text` in the window's question about unfinished recordings.
void answer_recovery(MainWindow& w, const QString& text)
{
    ASSERT_TRUE(wait_until([&] { return w.recovery_box && w.recovery_box->isVisible(); }, 5));
    EXPECT_EQ(w.status->text(), "끝나지 못한 녹화가 1개 있다.");
    for (QAbstractButton* b : w.recovery_box->buttons())
        if (b->text() == text)
            return QTest::mouseClick(b, Qt::LeftButton);
    FAIL() << "no button " << text.toStdString();
}

}  // namespace

TEST_F(Survival, AKilledProgramsRecordingIsRecoveredAtTheNextStart)
{
    const std::string out = out_folder("killed");
    kill_a_recording(out);
    if (HasFatalFailure())
        return;
    // The next start of the program asks; "나중에" leaves everything as it is.
    Settings stored;
    stored.output_dir = out;
    stored.save();
    {
        MainWindow w;
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        ASSERT_TRUE(wait_until([&] { return w.recovery_box != nullptr; }, 5));
        test::save_picture(*w.recovery_box, "recovery-question");
        answer_recovery(w, QStringLiteral("나중에"));
        EXPECT_EQ(w.status->text(), "끝나지 못한 녹화는 그대로 두었다. 다음 시작 때 다시 묻는다.");
        EXPECT_EQ(find_leftovers(out).size(), 1u);
    }
    std::optional<Result> result;
    MainWindow w;
    QObject::connect(w.controller, &Controller::recovered, [&](const Result& r) { result = r; });
    w.show();
    answer_recovery(w, QStringLiteral("복구"));
    ASSERT_TRUE(wait_until([&] { return result.has_value(); }, 60));
    ASSERT_TRUE(result->ok) << result->message;
    EXPECT_EQ(w.status->text(), QStringLiteral("복구했다: %1").arg(QString::fromStdString(result->path)));
    EXPECT_EQ(w.controller->recent().front().path, result->path);
    EXPECT_NE(result->path.find(", 복구.mp4"), std::string::npos) << result->path;
    expect_picture_and_sound(*result, 3.5);
    EXPECT_EQ(result->markers, 1);
    const nlohmann::json ch = chapters(result->path);
    ASSERT_EQ(ch["chapters"].size(), 2u) << ch.dump();
    EXPECT_EQ(ch["chapters"][1]["tags"]["title"], "앞");
    ASSERT_EQ(result->extras.size(), 2u);
    EXPECT_NE(test::read_file(result->extras[0]).find("앞"), std::string::npos);
    expect_no_work_files(out);
}

// Started again at once after the crash, while the dead program's encoder still finishes its
// file: the window asks as soon as the files are done, not only at the next start.
TEST_F(Survival, ARecordingKilledAMomentAgoIsOfferedOnceItsFilesSettle)
{
    const std::string out = out_folder("just-killed");
    kill_a_recording(out, false);
    if (HasFatalFailure())
        return;
    Settings stored;
    stored.output_dir = out;
    stored.save();
    std::optional<Result> result;
    MainWindow w;
    QObject::connect(w.controller, &Controller::recovered, [&](const Result& r) { result = r; });
    w.show();
    ASSERT_TRUE(wait_until([&] { return w.recovery_box != nullptr; }, 20)) << "asked once the files settled";
    answer_recovery(w, QStringLiteral("복구"));
    ASSERT_TRUE(wait_until([&] { return result.has_value(); }, 60));
    ASSERT_TRUE(result->ok) << result->message;
    expect_picture_and_sound(*result, 3.5);
    EXPECT_EQ(result->markers, 1);
    expect_no_work_files(out);
}
