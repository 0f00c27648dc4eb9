// The application's look and the main window's frame, on Qt's offscreen platform; and the real
// program on the X server, started and closed as a user would.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include "orvane/app.h"
#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/mainwindow.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/screen.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// One application object for the whole test program, made as the program makes it.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QApplication> a = make_app(argc, argv);
    return *a;
}

// How much of a pixel is white, from a premultiplied drawing of white and the icon's red on
// transparency: green is 255 for white and 0x4b for the red.
double whiteness(QRgb px)
{
    const double a = qAlpha(px), g = qGreen(px);
    return std::clamp((g - 0x4b * a / 255.0) / (255.0 - 0x4b), 0.0, 1.0);
}

QColor text_colour(QWidget* w)
{
    return w->palette().color(w->foregroundRole());
}

}  // namespace

TEST(App, NamesStyleAndStyleSheet)
{
    QApplication& a = app();
    EXPECT_EQ(QCoreApplication::applicationName(), "Orvane");
    EXPECT_EQ(QCoreApplication::organizationName(), "Tolvik");
    EXPECT_EQ(std::string(APP_TITLE), std::string(APP_NAME) + " v" + VERSION);
    EXPECT_EQ(std::string(APP_TITLE), "Orvane v1.0.2.0");
    // The style sheet wraps the style; without it the style shows its own name.
    a.setStyleSheet(QString());
    EXPECT_EQ(a.style()->name().toLower(), "fusion");
    a.setStyleSheet(QSS());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(a.styleSheet(), QSS());
    EXPECT_FALSE(QSS().contains(u'@')) << "every colour name was put in";
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_TRUE(QSS().contains(QStringLiteral("QLabel#err { color: #f0b429; }")));
    EXPECT_TRUE(QSS().contains(QStringLiteral("QPushButton#rec:hover { background: #d93a33; }")));
    EXPECT_TRUE(QSS().contains(QStringLiteral("QLabel#cardsub { color: #8b929e;")));

    // Widgets take the rules' colours.
    QLabel err;
    err.setObjectName(QStringLiteral("err"));
    err.ensurePolished();
    EXPECT_EQ(text_colour(&err).name(), "#f0b429");
    QPushButton tab;
    tab.setObjectName(QStringLiteral("tab"));
    tab.ensurePolished();
    EXPECT_EQ(tab.font().pixelSize(), 15);
    EXPECT_EQ(tab.font().weight(), QFont::Bold);
}

TEST(App, IconMeasuredOnItsPixels)
{
    app();
    // Along the middle row: the white outline on the left, then the white dot or square in the
    // centre, each counted as white coverage in pixels.
    struct Case {
        int size;
        bool recording;
        double outline, centre;
    } cases[] = {
        {256, false, 12.8, 2 * 48.64},
        {256, true, 12.8, 0.34 * 256},
        {16, false, 1.0, 2 * 0.19 * 16},
        {64, false, 3.2, 2 * 0.19 * 64},
    };
    for (const auto& c : cases) {
        const QImage img = draw_icon(c.size, c.recording).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(img.size(), QSize(c.size, c.size));
        const int y = c.size / 2;
        double outline = 0, centre = 0;
        for (int x = 0; x < c.size / 2; ++x) {
            // Left of the disc's inner edge it is the outline; past the red ring, the centre mark.
            const double w = whiteness(img.pixel(x, y)) + whiteness(img.pixel(c.size - 1 - x, y));
            (x < 0.06 * c.size + 0.05 * c.size / 2 + 2 ? outline : centre) += w / 2;
        }
        centre *= 2;
        SCOPED_TRACE(testing::Message() << c.size << (c.recording ? " recording" : " idle"));
        EXPECT_NEAR(outline, c.outline, 0.35);
        EXPECT_GE(outline, 0.95) << "the outline never vanishes";
        EXPECT_NEAR(centre, c.centre, 0.5);
        EXPECT_EQ(img.pixel(0, 0), 0u) << "transparent corners";
        EXPECT_EQ(QColor(img.pixel(c.size / 2, c.size / 5)).name(), "#ff4b43") << "the disc";
    }
    const QIcon icon = app_icon();
    QList<QSize> sizes = icon.availableSizes();
    EXPECT_EQ(sizes.size(), 7);
    EXPECT_TRUE(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(256, 256)));
}

// A home folder of its own for each window.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        ::setenv("HOME", home.path().c_str(), 1);
    }
    std::string settings_file() const { return home.path() + "/.config/Orvane/settings.json"; }

    test::TempDir home;
};

TEST_F(MainWindowTest, Frame)
{
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), "Orvane");
    EXPECT_EQ(w.size(), QSize(1440, 900));
    EXPECT_EQ(w.minimumSize(), QSize(1120, 720));
    EXPECT_FALSE(w.windowIcon().isNull());
    ASSERT_EQ(w.pages->count(), 2);
    EXPECT_EQ(w.pages->widget(1), w.rec);
    EXPECT_EQ(w.pages->currentIndex(), 0);
    ASSERT_EQ(w.body->count(), 3);
    EXPECT_EQ(w.body->widget(2), w.shotpage);
    const char* texts[] = {"화면 녹화", "음성 녹음", "스크린샷"};
    for (int id = 0; id < 3; ++id) {
        QAbstractButton* b = w.tabs->button(id);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->text(), QString::fromUtf8(texts[id]));
        EXPECT_EQ(b->objectName(), "tab");
        EXPECT_TRUE(b->isCheckable());
    }
    EXPECT_TRUE(w.tabs->exclusive());
    EXPECT_EQ(w.btn_gear->text(), "⚙");
    EXPECT_EQ(w.btn_gear->toolTip(), "설정");
    EXPECT_EQ(w.btn_rec->objectName(), "rec");
    EXPECT_TRUE(w.btn_rec->isEnabled()) << "ffmpeg is on the PATH here";
    EXPECT_EQ(w.status->objectName(), "status");
    EXPECT_EQ(w.status->parentWidget(), w.statusBar());

    // The tabs switch the body and the record button.
    struct Tab {
        int id;
        const char* mode;
        const char* button;
    } tabs[] = {{1, "audio", "●  녹음 시작"}, {2, "shot", "📷  찍기"}, {0, "video", "●  녹화 시작"}};
    for (const auto& t : tabs) {
        w.tabs->button(t.id)->click();
        EXPECT_EQ(w.body->currentIndex(), t.id);
        EXPECT_EQ(w.settings.mode, t.mode);
        EXPECT_EQ(w.btn_rec->text(), QString::fromUtf8(t.button));
    }
}

TEST_F(MainWindowTest, OneStatusLineTwoColours)
{
    MainWindow w;
    const QString soft = PALETTE().ink_soft.name(), warn = PALETTE().warn.name();
    struct Step {
        bool error;
        const char* text;
    } steps[] = {{false, "저장했다"}, {true, "녹화할 영역이 없다"}, {true, "또 실패"}, {false, "다시 됐다"}};
    for (const auto& s : steps) {
        s.error ? w._set_error(QString::fromUtf8(s.text)) : w._set_status(QString::fromUtf8(s.text));
        EXPECT_EQ(w.status->text(), QString::fromUtf8(s.text));
        EXPECT_EQ(text_colour(w.status).name(), s.error ? warn : soft) << s.text;
    }
}

TEST_F(MainWindowTest, StartsFromAnySettingsFileAndSavesAWholeOneOnClose)
{
    struct Case {
        const char* what;
        const char* file;         // settings.json, or null for none
        const char* former;       // the former program's file, or null
        const char* note;         // the note the window starts with
    } cases[] = {
        {"the former file only", nullptr, R"({"note": "예전", "mode": "shot"})", "예전"},
        {"an empty file", "", nullptr, ""},
        {"a JSON array", "[]", nullptr, ""},
        {"a byte-order mark", "\xEF\xBB\xBF{\"note\": \"x\"}", nullptr, ""},
        {"wrong types everywhere", R"({"mode": 3, "note": [1], "fps": "30", "region": [1, 2, 3], "recent": [1],
             "ink_pen_w": "w", "show_cursor": "yes", "monitor_index": 1e30})", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir h;
        ::setenv("HOME", h.path().c_str(), 1);
        const std::string dir = h.path() + "/.config/Orvane";
        if (c.file) {
            fs::create_directories(dir);
            ASSERT_TRUE(write_file(dir + "/settings.json", c.file));
        }
        if (c.former) {
            fs::create_directories(h.path() + "/.config/TolvikRecording");
            ASSERT_TRUE(write_file(h.path() + "/.config/TolvikRecording/settings.json", c.former));
        }
        {
            MainWindow w;
            EXPECT_EQ(w.settings.note, c.note);
            w.show();
            w.close();
        }
        const std::string saved = test::read_file(dir + "/settings.json");
        Settings back;
        ASSERT_TRUE(back.read(saved)) << saved;
        EXPECT_EQ(back.text(), saved) << "a complete file, every key in order";
        EXPECT_EQ(back.note, c.note);
        Settings expected;
        expected.note = c.note;
        expected.mode = c.former ? "shot" : "video";
        EXPECT_EQ(saved, expected.text());
    }
}

// ---- The real program on the X server.

namespace {

const std::string kGolden = ORVANE_TEST_DATA "/golden/";

struct XWindow {
    xcb_window_t id = 0;
    Rect rect;
};

// The program's visible top-level window named exactly `title`, waiting up to `seconds`.
std::optional<XWindow> wait_window(const std::string& title, double seconds)
{
    const double end = mono_now() + seconds;
    while (mono_now() < end) {
        RunOutput r = run_process({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 5);
        if (r.code == 0 && !r.out.empty()) {
            XWindow w;
            w.id = static_cast<xcb_window_t>(std::stoul(r.out));
            RunOutput g = run_process({"/usr/bin/xdotool", "getwindowgeometry", "--shell", std::to_string(w.id)}, 5);
            auto field = [&](const char* key) {
                const auto at = g.out.find(std::string(key) + "=");
                return at == std::string::npos ? 0 : std::stoi(g.out.substr(at + std::strlen(key) + 1));
            };
            w.rect = Rect{field("X"), field("Y"), field("WIDTH"), field("HEIGHT")};
            return w;
        }
        sleep_seconds(0.2);
    }
    return std::nullopt;
}

// What a window manager sends when the user clicks the close button.
void send_close(xcb_window_t win)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, win, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    xcb_disconnect(c);
}

}  // namespace

TEST(AppX11, StartsLikeAUserStartsItAndSavesEverySettingOnClose)
{
    ORVANE_REQUIRE_DISPLAY();
    test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    std::string error;
    auto child = ChildProcess::spawn({ORVANE_APP}, SpawnOptions{}, &error);
    ASSERT_TRUE(child) << error;

    std::optional<XWindow> w = wait_window("Orvane", 30);
    ASSERT_TRUE(w) << "no window titled Orvane";
    EXPECT_EQ(w->rect.width, 1440);
    EXPECT_EQ(w->rect.height, 900);
    sleep_seconds(1.0);  // painted

    // A picture for a person to look at, and a few pixels for the test.
    ScreenSource screen(w->rect);
    ASSERT_TRUE(screen.open());
    std::vector<std::uint8_t> frame(w->rect.frame_bytes());
    ASSERT_TRUE(screen.grab(frame.data()));
    screen.close();
    const std::string shots = std::string(ORVANE_TEST_OUTPUT) + "/screenshots";
    fs::create_directories(shots);
    const std::string raw = shots + "/main-window.bgra";
    ASSERT_TRUE(write_file(raw, std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size())));
    RunOutput png = run_process({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                       std::to_string(w->rect.width) + "x" + std::to_string(w->rect.height), "-i", raw, "-frames:v",
                       "1", shots + "/main-window.png"},
                      20);
    remove_quietly(raw);
    EXPECT_EQ(png.code, 0) << png.err;

    const int width = w->rect.width;
    EXPECT_EQ(test::pixel_at(frame.data(), width, 700, 400), test::Bgra::of(0x181a1f)) << "the window's background";
    // The tab row holds text: pixels brighter than the background.
    int lit = 0;
    for (int y = 15; y < 50; ++y)
        for (int x = 30; x < 300; ++x)
            lit += test::pixel_at(frame.data(), width, x, y).g > 0x80;
    EXPECT_GT(lit, 100) << "the tab labels are drawn";
    // The record button's red, bottom right.
    int red = 0;
    for (int y = 780; y < 880; ++y)
        for (int x = 1200; x < 1420; ++x)
            red += test::pixel_at(frame.data(), width, x, y) == test::Bgra::of(0xff4b43);
    EXPECT_GT(red, 1000) << "the record button";

    send_close(w->id);
    std::optional<int> code = child->wait(15);
    ASSERT_TRUE(code) << "closing the idle window ends the program";
    EXPECT_EQ(*code, 0);

    std::string golden = test::read_file(kGolden + "settings-default.json");
    const std::string mark = "@OUTPUT_DIR@";
    golden.replace(golden.find(mark), mark.size(), home.path() + "/Orvane");
    EXPECT_EQ(test::read_file(home.path() + "/.config/Orvane/settings.json"), golden);
}
