// The application's look and the main window's frame, on Qt's offscreen platform; and the real
// program on the X server, started and closed as a user would.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <functional>
#include <unistd.h>
#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QRawFont>
#include <QFontDatabase>
#include <QButtonGroup>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QComboBox>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QTimer>
#include <QTest>

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/xcb.h>

#include "orvane/app.h"
#include "orvane/clock.h"
#include "orvane/fsutil.h"
#include "orvane/levelmeter.h"
#include "orvane/audiopage.h"
#include "orvane/bottombar.h"
#include "orvane/mainwindow.h"
#include "orvane/overlays.h"
#include "orvane/recentlist.h"
#include "orvane/recordscreen.h"
#include "orvane/settingsdialog.h"
#include "orvane/shotpage.h"
#include "orvane/tray.h"
#include "orvane/videopage.h"
#include "orvane/widgets.h"
#include "orvane/proc.h"
#include "orvane/procio.h"
#include "orvane/screen.h"
#include "sound.h"
#include "layout.h"
#include "qtapp.h"
#include "qtwait.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// One application object for the whole test program, made as the program makes it.
// How much of a pixel is white, from a premultiplied drawing of white and the icon's red on
// transparency: green is 255 for white and 0x4b for the red.
double whiteness(QRgb px)
{
    const double a = qAlpha(px), g = qGreen(px);
    // Subtracts the green that the red part would give at this alpha and scales the rest to 0..1.
    // Opaque red: (75 - 75) / 180 = 0. Opaque white: (255 - 75) / 180 = 1. White at alpha 128:
    // (128 - 37.6) / 180, about 0.5, so a half-covered edge pixel counts as half. The clamp
    // absorbs rounding. It holds for premultiplied pixels alone.
    return std::clamp((g - 0x4b * a / 255.0) / (255.0 - 0x4b), 0.0, 1.0);
}

QColor text_colour(QWidget* w)
{
    // Style sheet colours reach the palette when the widget is polished, so a widget that was not
    // shown needs ensurePolished() before this is asked.
    return w->palette().color(w->foregroundRole());
}

// The name a system-sound combo shows first: the first loopback device, or nothing.
std::string first_loopback()
{
    // Asked afresh at each call, so the answer follows the sound server that the environment
    // points at right then.
    const std::vector<Device> loops = list_loopback_devices();
    return loops.empty() ? std::string() : loops.front().name;
}

// A saved file with what depends on this machine (the window's geometry, the listed sound
// devices) put back to the defaults, after checking it.
std::string machine_neutral(const std::string& saved)
{
    Settings s;
    // Text that does not parse goes back as it came; the caller's comparison then fails and prints
    // it.
    if (!s.read(saved))
        return saved;
    // Pairs of hex digits over the whole string, at least one pair: a saved file without a
    // geometry fails here too.
    EXPECT_TRUE(std::regex_match(s.window_geometry, std::regex("([0-9a-f]{2})+"))) << s.window_geometry;
    EXPECT_EQ(s.system_device, first_loopback());
    EXPECT_EQ(s.audio_system_device, first_loopback());
    std::string out = saved;
    // Replaces each quoted value wherever it stands, so two keys holding the same device are both
    // blanked in one pass. Empty values must be skipped: the search would be for a pair of quotes,
    // replaced by the same pair, and the inner loop would find it again without end.
    for (const std::string* v : {&s.window_geometry, &s.system_device, &s.audio_system_device})
        if (!v->empty())
            for (std::size_t at; (at = out.find("\"" + *v + "\"")) != std::string::npos;)
                out.replace(at, v->size() + 2, "\"\"");
    return out;
}

}  // namespace

TEST(App, NamesStyleAndStyleSheet)
{
    QApplication& a = test::qt_app();
    EXPECT_EQ(QCoreApplication::applicationName(), "Orvane");
    EXPECT_EQ(QCoreApplication::organizationName(), "Tolvik");
    EXPECT_EQ(std::string(APP_TITLE), std::string(APP_NAME) + " v" + VERSION);
    EXPECT_EQ(std::string(APP_TITLE), "Orvane v1.0.2.0");
    // The style sheet wraps the style; without it the style shows its own name.
    a.setStyleSheet(QString());
    EXPECT_EQ(a.style()->name().toLower(), "fusion");
    // Put back at once: the colour and font checks below need its rules, and the application
    // object is shared with the tests that run later.
    a.setStyleSheet(QSS());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    EXPECT_EQ(a.styleSheet(), QSS());
    EXPECT_FALSE(QSS().contains(u'@')) << "every colour name was put in";
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_TRUE(QSS().contains(QStringLiteral("QLabel#err { color: #f0b429;")));
    EXPECT_TRUE(QSS().contains(QStringLiteral("QPushButton#rec:hover { background: #d93a33; }")));
    EXPECT_TRUE(QSS().contains(QStringLiteral("QLabel#cardsub { color: #8b929e;")));

    // Widgets take the rules' colours.
    QLabel err;
    err.setObjectName(QStringLiteral("err"));
    // A widget that is not shown has not been matched against the style sheet yet. The object name
    // has to be set first, because the rule is chosen by it.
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
    test::qt_app();
    // Along the middle row: the white outline on the left, then the white dot or square in the
    // centre, each counted as white coverage in pixels.
    struct Case {
        // Expected widths in pixels. At 256 the outline is 0.05 * 256 = 12.8 and the idle dot's
        // diameter 2 * 0.19 * 256 = 97.28; when recording, the square's side is 0.34 * 256 =
        // 87.04. At 16 the same share would give an outline of 0.8, but a full pixel is expected.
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
        // Walks the left half and takes each pixel together with its mirror image on the right, so
        // both sides are measured in one pass. Halving the sum gives the average side: the
        // outline's total is one ring width, while the centre's is half the mark and is doubled
        // after the loop.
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
        // A fifth of the way down the middle column lies between the outline and the centre mark.
        // At 256 that is row 51, with the outline ending near 22 and the dot starting near 79; at
        // 16 it is row 3, with the dot starting near 5.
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
        // HOME is set after the application exists but before a test body makes a window, because
        // the window looks for its settings below HOME. The variable stays set after the test, so
        // each fixture run points it at its own folder.
        test::qt_app();
        ::setenv("HOME", home.path().c_str(), 1);
    }
    std::string settings_file() const { return home.path() + "/.config/Orvane/settings.json"; }

    // A fixture member outlives the windows, which are locals of the test bodies, so a window
    // still has its home folder while it is being destroyed.
    test::TempDir home;
};

TEST_F(MainWindowTest, Frame)
{
    MainWindow w;
    EXPECT_EQ(w.windowTitle(), "Orvane");
    EXPECT_EQ(w.size(), QSize(1440, 900));
    EXPECT_EQ(w.minimumSize(), QSize(1120, 720));
    EXPECT_FALSE(w.windowIcon().isNull());
    // Two levels of stacking: page 0 holds the tabbed body and page 1 is the recording screen.
    // Inside the body, the index of a page equals the id of its tab button; other tests here rely
    // on that.
    ASSERT_EQ(w.pages->count(), 2);
    EXPECT_EQ(w.pages->widget(1), w.rec);
    EXPECT_EQ(w.pages->currentIndex(), 0);
    ASSERT_EQ(w.body->count(), 3);
    EXPECT_EQ(w.body->widget(2), static_cast<QWidget*>(w.shotpage));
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
    EXPECT_EQ(w.bar->btn_rec->objectName(), "rec");
    EXPECT_TRUE(w.bar->btn_rec->isEnabled()) << "ffmpeg is on the PATH here";
    EXPECT_EQ(w.status->objectName(), "status");
    EXPECT_EQ(w.status->parentWidget(), w.statusBar());

    // The tabs switch the body and the record button.
    struct Tab {
        // The window starts on the video tab, so that one comes last: every click then really
        // changes the page. Clicking the button already checked in an exclusive group would prove
        // nothing.
        int id;
        const char* mode;
        const char* button;
    } tabs[] = {{1, "audio", "●  녹음 시작"}, {2, "shot", "📷  찍기"}, {0, "video", "●  녹화 시작"}};
    for (const auto& t : tabs) {
        w.tabs->button(t.id)->click();
        EXPECT_EQ(w.body->currentIndex(), t.id);
        EXPECT_EQ(w.settings.mode, t.mode);
        EXPECT_EQ(w.bar->btn_rec->text(), QString::fromUtf8(t.button));
    }
}

TEST_F(MainWindowTest, EverySymbolOnTheButtonsAndCardsHasAGlyph)
{
    // A character no installed font has is drawn as an empty box.
    std::vector<QRawFont> fonts;
    // One raw font per installed family. Asking the raw font answers for that font's own glyphs,
    // without the substitution that a QFont would bring in.
    for (const QString& family : QFontDatabase::families())
        fonts.push_back(QRawFont::fromFont(QFont(family)));
    // One font having the character is enough, since Qt falls back to other fonts when the chosen
    // one lacks it.
    auto drawable = [&](char32_t cp) {
        return std::any_of(fonts.begin(), fonts.end(), [cp](const QRawFont& f) { return f.supportsCharacter(cp); });
    };
    MainWindow w;
    std::vector<QString> texts;
    // The search goes through all descendants, so labels on pages that are not showing are covered
    // as well. Texts are gathered as they stand right after construction, without touching any
    // control.
    for (QLabel* l : w.findChildren<QLabel*>())
        texts.push_back(l->text());
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>())
        texts.push_back(b->text());
    for (const QString& text : texts) {
        // Converted to whole code points first: the camera on the screenshot button lies outside
        // the 16-bit range and is two units in a QString, neither of which has a glyph by itself.
        for (char32_t cp : text.toStdU32String()) {
            // Latin letters, digits and signs such as the middle dot (U+00B7) fall below the limit
            // and are not asked about; symbols such as U+25CF and the Hangul syllables are. U+FE0F
            // is a variation selector that picks a presentation and draws nothing itself.
            if (cp > 0x2000 && cp != 0xFE0F) {
                EXPECT_TRUE(drawable(cp)) << "U+" << std::hex << static_cast<unsigned>(cp) << " in "
                                          << text.toStdString();
            }
        }
    }
}

TEST_F(MainWindowTest, EveryPageFitsFromTheSmallestWindowUp)
{
    MainWindow w;
    w.show();
    const std::vector<QWidget*> floating = {w.rec->glass_marker, w.rec->glass_ink, w.rec->glass_shot,
                                            w.rec->not_captured};
    // A long message, so the status line is measured and pictured under strain and not with a
    // short text.
    w.set_status(QStringLiteral("저장: /home/사용자/Orvane/2026.12.15., 14.07.mp4"));
    // Recent recordings of both kinds, with long names.
    for (const char* name : {"2026.12.15., 14.07., 분기 실적 발표 리허설.mp4", "2026.12.14., 09.30.mp4",
                             "2026.12.15., 10.00., 주간 회의 녹음.m4a"}) {
        const std::string path = home.path() + "/" + name;
        // Real files of 3 << 20 = 3,145,728 bytes stand behind the entries, so the lists have
        // something on disk to describe.
        ASSERT_TRUE(write_file(path, std::string(3 << 20, 'x')));
        w.settings.recent.push_back(path);
    }
    // The paths were pushed straight into the settings, which tells no widget, so both lists are
    // rebuilt by hand. The counts of 2 and 1 show that each page lists its own kind: the two .mp4
    // files on one, the .m4a on the other.
    w.video->recent->refresh();
    w.audio->recent->refresh();
    ASSERT_EQ(w.video->recent->list->count(), 2);
    ASSERT_EQ(w.audio->recent->list->count(), 1);
    // Six markers, one more than the five that must be visible, so the list may have to scroll.
    // Odd ones carry a label and even ones an empty text, which puts both forms of line into the
    // layout.
    for (int i = 1; i <= 6; ++i)
        w.rec->add_marker(i, 61.5 * i, i % 2 ? QStringLiteral("슬라이드 %1").arg(i) : QString());
    for (QSize size : {w.minimumSize(), QSize(1440, 900)}) {
        w.resize(size);
        // Steps 0 to 2 are the tabs and step 3 is the recording screen. The outer stack is set
        // back to 0 each time because the round for the previous size ended on the recording
        // screen.
        for (int page = 0; page < 4; ++page) {
            if (page < 3) {
                w.pages->setCurrentIndex(0);
                w.tabs->button(page)->click();
            } else {
                w.pages->setCurrentIndex(1);
            }
            // Resize and layout requests are posted events; until they are handled the widgets
            // still have the geometry of the previous step.
            QApplication::processEvents();
            const std::string shot = "page-" + std::to_string(page) + "-" + std::to_string(size.width()) + "x" +
                                     std::to_string(size.height());
            test::save_picture(w, shot.c_str());
            // Reports each fault without stopping, so one run lists what is wrong on every page at
            // both sizes.
            for (const std::string& fault : test::layout_faults(w.centralWidget(), floating))
                ADD_FAILURE() << shot << ": " << fault;
            if (page == 3) {
                // The newest five markers are in sight whole, the newest on top.
                const QRect seen = w.rec->markers->viewport()->rect();
                for (int row = 0; row < 5; ++row)
                    EXPECT_TRUE(seen.contains(w.rec->markers->visualItemRect(w.rec->markers->item(row))))
                        << shot << ": marker line " << row << " hidden";
                EXPECT_TRUE(w.rec->markers->item(0)->text().startsWith("#6"));
            }
        }
    }
    test::save_picture(*w.statusBar(), "status-line");
}

TEST_F(MainWindowTest, OneStatusLineTwoColours)
{
    MainWindow w;
    const QString soft = PALETTE().ink_soft.name(), warn = PALETTE().warn.name();
    // The order covers each change that matters: status to error, error to another error, and
    // error back to status, where the warning colour has to go away again.
    struct Step {
        bool error;
        const char* text;
    } steps[] = {{false, "저장했다"}, {true, "녹화할 영역이 없다"}, {true, "또 실패"}, {false, "다시 됐다"}};
    for (const auto& s : steps) {
        s.error ? w.set_error(QString::fromUtf8(s.text)) : w.set_status(QString::fromUtf8(s.text));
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
        bool kept;                // the file could not be used and is kept beside
        bool folder = false;      // a folder stands where the file belongs
    } cases[] = {
        {"the former file only", nullptr, R"({"note": "예전", "mode": "shot"})", "예전", false},
        {"an empty file", "", nullptr, "", true},
        {"a JSON array", "[]", nullptr, "", true},
        {"a literal NaN", R"({"note": "n", "fps": NaN})", nullptr, "", true},
        {"a folder", nullptr, nullptr, "", true, true},
        {"a byte-order mark", "\xEF\xBB\xBF{\"note\": \"x\"}", nullptr, "x", false},
        {"wrong types everywhere", R"({"mode": 3, "note": [1], "fps": "30", "region": [1, 2, 3], "recent": [1],
             "ink_pen_w": "w", "show_cursor": "yes", "monitor_index": 1e30})", nullptr, "", false},
        {"out of range", R"({"countdown": 2147483647, "region": [0, 0, -5, -5], "auto_stop_min": 35792,
             "ink_hi_alpha": 1e308, "mouse_size": "-640x-360"})", nullptr, "", false},
    };
    // Each case gets a home of its own, replacing the fixture's, so no file from the case before
    // can take part.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir h;
        ::setenv("HOME", h.path().c_str(), 1);
        const std::string dir = h.path() + "/.config/Orvane";
        // A null pointer means no file at all, while an empty string makes an empty file. The two
        // differ: the first is an ordinary first start, the second is a file that cannot be used.
        if (c.file) {
            fs::create_directories(dir);
            ASSERT_TRUE(write_file(dir + "/settings.json", c.file));
        }
        if (c.folder)
            fs::create_directories(dir + "/settings.json");
        if (c.former) {
            fs::create_directories(h.path() + "/.config/TolvikRecording");
            ASSERT_TRUE(write_file(h.path() + "/.config/TolvikRecording/settings.json", c.former));
        }
        {
            // The block ends the window's life before the files are looked at. Closing it is what
            // writes the settings, so everything below reads the result of one full start and
            // close.
            MainWindow w;
            EXPECT_EQ(w.settings.note, c.note);
            const QString said = QStringLiteral("설정 파일을 읽지 못해 기본값으로 시작했다. 원래 파일은 settings.json.bad 로 남겼다.");
            // Checked in both directions: the message has to appear when a file was set aside, and
            // must not appear for a file that merely held odd values.
            EXPECT_EQ(w.status->text() == said, c.kept) << w.status->text().toStdString();
            w.show();
            w.close();
        }
        if (c.kept && c.file) {
            // Compared byte for byte, so the file set aside still holds just what the user had.
            EXPECT_EQ(test::read_file(dir + "/settings.json.bad"), c.file);
        }
        // Holds for every case: a folder is found under the .bad name exactly when a folder stood
        // in the file's place. It has to be moved away, or the save below could not create a file
        // there.
        EXPECT_EQ(fs::is_directory(dir + "/settings.json.bad"), c.folder);
        const std::string saved = test::read_file(dir + "/settings.json");
        Settings back;
        ASSERT_TRUE(back.read(saved)) << saved;
        // Reading the file and writing it out again must give the same text. A key left out by the
        // save would come back with its default and make the two differ.
        EXPECT_EQ(back.text(), saved) << "a complete file, every key in order";
        EXPECT_EQ(back.note, c.note);
        Settings expected;
        expected.note = c.note;
        // Apart from the note, the one value carried over is the former file's mode. Everything
        // else must equal the defaults: a mode of 3 ends as "video", and a countdown of 2147483647
        // ends as the default countdown. In the NaN case the whole file is refused, so its note
        // "n" is lost as well.
        expected.mode = c.former ? "shot" : "video";
        EXPECT_EQ(machine_neutral(saved), expected.text());
    }
}

// ---- The real program on the X server.

namespace {

const std::string kGolden = ORVANE_TEST_DATA "/golden/";

struct XWindow {
    xcb_window_t id = 0;
    Rect rect;
};

// The program's visible top-level window named exactly `title`, waiting up to `seconds`. The
// tray icon's window carries the same name: of all matches the largest is the main window.
std::optional<XWindow> wait_window(const std::string& title, double seconds)
{
    // The deadline is taken from a monotonic clock, so setting the system time during the wait
    // does not stretch or cut it.
    const double end = mono_now() + seconds;
    while (mono_now() < end) {
        // xdotool reads the name as a regular expression. The anchors make it an exact match;
        // without them any window whose title merely contains the word would be a candidate.
        RunOutput r = run_process({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}, 5);
        std::optional<XWindow> best;
        // A failed search, which is also how xdotool reports no match, gives an empty list, and
        // the loop simply tries again until the deadline.
        std::istringstream ids(r.code == 0 ? r.out : std::string());
        for (std::string line; std::getline(ids, line);) {
            if (line.empty())
                continue;
            XWindow w;
            w.id = static_cast<xcb_window_t>(std::stoul(line));
            // The client area in root coordinates, as the window manager placed it.
            xcb_connection_t* c = xcb_connect(nullptr, nullptr);
            xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w.id), nullptr);
            // The position in the geometry reply is relative to the parent, which may be a frame
            // put there by the window manager. Translating the window's own (0, 0) to the root
            // gives where its client area really is on the screen.
            xcb_translate_coordinates_reply_t* t =
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w.id, screen->root, 0, 0), nullptr);
            // Either reply is null if the window went away after the search. The entry then keeps
            // its default rectangle, and freeing a null reply does nothing.
            if (g && t)
                w.rect = Rect{t->dst_x, t->dst_y, g->width, g->height};
            std::free(g);
            std::free(t);
            xcb_disconnect(c);
            // Areas are multiplied as long long, so large windows cannot overflow an int. Of two
            // equal areas the first one found stays.
            if (!best || static_cast<long long>(w.rect.width) * w.rect.height >
                             static_cast<long long>(best->rect.width) * best->rect.height)
                best = w;
        }
        if (best)
            return best;
        sleep_seconds(0.2);
    }
    return std::nullopt;
}

// Closes the window as a user does: activated, then Alt+F4 through XTEST, which the window
// manager turns into its close request at once.
void send_close(xcb_window_t win)
{
    const std::string id = std::to_string(win);
    // Key presses go to whatever window has the focus, so --sync waits until this one is active;
    // otherwise Alt+F4 could close another window.
    test::xdotool({"windowactivate", "--sync", id});
    test::xdotool({"key", "--clearmodifiers", "alt+F4"});
}

}  // namespace

namespace {

// The window's pixels now, kept as a picture for a person to look at.
std::vector<std::uint8_t> capture_window(const Rect& rect, const std::string& name)
{
    const std::string shots = std::string(ORVANE_TEST_OUTPUT) + "/screenshots";
    fs::create_directories(shots);
    ScreenSource screen(rect);
    std::vector<std::uint8_t> pixels(rect.frame_bytes());
    // The grab is tried only after a successful open. On failure the test goes on with a buffer of
    // zeros, and the caller's own checks on the pixels follow.
    EXPECT_TRUE(screen.open() && screen.grab(pixels.data()));
    screen.close();
    const std::string raw = shots + "/" + name + ".bgra";
    EXPECT_TRUE(write_file(raw, std::string_view(reinterpret_cast<const char*>(pixels.data()), pixels.size())));
    // Raw video has no header, so the pixel format and the size must be told to ffmpeg, and they
    // must match the grabbed rectangle. The raw file is just the way into ffmpeg and is removed
    // afterwards.
    RunOutput png = run_process({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                                 std::to_string(rect.width) + "x" + std::to_string(rect.height), "-i", raw, "-frames:v", "1",
                                 shots + "/" + name + ".png"},
                                20);
    remove_quietly(raw);
    EXPECT_EQ(png.code, 0) << png.err;
    return pixels;
}

// Closes the window as the window manager would and waits for the program to end; where it
// does not, says where each of its threads waits.
void close_and_wait(ChildProcess& child, xcb_window_t window)
{
    send_close(window);
    // Saving flushes the settings file to disk, which can take a while on a busy disk.
    std::optional<int> code = child.wait(60);
    if (!code) {
        // The wait ran out, so the process is still there and /proc has one folder for each of its
        // threads.
        const std::string task = "/proc/" + std::to_string(child.pid()) + "/task";
        for (const auto& t : fs::directory_iterator(task))
            ADD_FAILURE() << test::read_file(t.path().string() + "/comm") << " waits in "
                          << test::read_file(t.path().string() + "/wchan") << " / "
                          << test::read_file(t.path().string() + "/syscall");
    }
    // A fatal assertion leaves this function only, not the test that called it, so a caller that
    // must not go on has to look at HasFatalFailure().
    ASSERT_TRUE(code) << "closing the idle window ends the program";
    EXPECT_EQ(*code, 0);
}

}  // namespace

TEST(AppX11, StartsLikeAUserStartsItAndSavesEverySettingOnClose)
{
    ORVANE_REQUIRE_DISPLAY();
    test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    // The child inherits the environment as it is now: HOME leads it to the empty folder, and with
    // QT_QPA_PLATFORM removed Qt chooses the real display and not the offscreen platform.
    std::string error;
    auto child = test::spawn_child({ORVANE_APP}, SpawnOptions{}, &error);
    ASSERT_TRUE(child) << error;

    std::optional<XWindow> w = wait_window("Orvane", 30);
    ASSERT_TRUE(w) << "no window titled Orvane";
    EXPECT_EQ(w->rect.width, 1440);
    EXPECT_EQ(w->rect.height, 900);
    sleep_seconds(1.0);  // painted

    auto capture = [&](const std::string& name) { return capture_window(w->rect, name); };
    // Taken before any click; the colour checks further down look at this first picture and not at
    // the later ones.
    const std::vector<std::uint8_t> frame = capture("main-window");
    // The other two tabs, clicked as a user would (tab buttons in the top-left row).
    const std::string id = std::to_string(w->id);
    std::vector<std::uint8_t> previous = frame;
    // The coordinates are relative to the window, so they do not depend on where the window
    // manager put it. Each picture is compared with the one before it, starting from the first
    // page, so a click that has no effect is noticed.
    for (const auto& [x, name] : {std::pair{157, "main-window-audio"}, std::pair{243, "main-window-shot"}}) {
        ASSERT_TRUE(test::xdotool({"mousemove", "--window", id, std::to_string(x), "31", "click", "1"}));
        sleep_seconds(0.7);
        std::vector<std::uint8_t> now = capture(name);
        EXPECT_NE(now, previous) << name << ": another page shows";
        previous = std::move(now);
    }
    // Back to the first tab before closing: the tab decides the stored mode, and the saved file is
    // compared with the defaults.
    ASSERT_TRUE(test::xdotool({"mousemove", "--window", id, "70", "31", "click", "1"}));
    sleep_seconds(0.5);

    const int width = w->rect.width;
    EXPECT_EQ(test::pixel_at(frame.data(), width, 10, 400), test::Bgra::of(0x181a1f)) << "the window's background";
    // The tab row holds text: pixels brighter than the background.
    int lit = 0;
    // Looks at 35 rows of 270 columns, 9450 pixels. The background's green is 0x1a, far below the
    // limit of 0x80, so what is counted comes from the lettering.
    for (int y = 15; y < 50; ++y)
        for (int x = 30; x < 300; ++x)
            lit += test::pixel_at(frame.data(), width, x, y).g > 0x80;
    EXPECT_GT(lit, 100) << "the tab labels are drawn";
    // The record button's red, bottom right.
    int red = 0;
    // An exact colour match over 100 x 220 = 22,000 pixels, so softened edges and the label on the
    // button are not counted. That is why the limit is well below the button's full area.
    for (int y = 780; y < 880; ++y)
        for (int x = 1200; x < 1420; ++x)
            red += test::pixel_at(frame.data(), width, x, y) == test::Bgra::of(0xff4b43);
    EXPECT_GT(red, 1000) << "the record button";

    close_and_wait(*child, w->id);
    // Stops here if the program did not end, since the settings file is written on closing and
    // would not be there to compare.
    ASSERT_FALSE(HasFatalFailure());

    std::string golden = test::read_file(kGolden + "settings-default.json");
    const std::string mark = "@OUTPUT_DIR@";
    // The output folder depends on the temporary home, so the expected file carries a mark in its
    // place. The mark must be present: with npos as the position, replace throws.
    golden.replace(golden.find(mark), mark.size(), home.path() + "/Orvane");
    EXPECT_EQ(machine_neutral(test::read_file(home.path() + "/.config/Orvane/settings.json")), golden);
}

namespace {

// A scratch runtime folder for the copies a test starts, put back afterwards.
struct RuntimeDir {
    test::TempDir dir;
    // Empty when the variable was not set at all, which is different from being set to an empty
    // string; the destructor restores either state.
    std::optional<std::string> saved;
    RuntimeDir()
    {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR"))
            saved = v;
        // Replaces the permissions with exactly 0700, since a runtime folder is expected to be
        // open to its owner alone.
        fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
    ~RuntimeDir() { saved ? ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR"); }
};

bool window_visible(xcb_window_t id)
{
    // A minimised window is not in this list. The id is looked for, and not just any result,
    // because the tray icon's window has the same name.
    const RunOutput r = run_process({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Orvane$"}, 5);
    return r.out.find(std::to_string(id)) != std::string::npos;
}

bool eventually(const std::function<bool()>& what, double seconds)
{
    // Asks about every 0.1 s, then once more after the deadline. The condition is therefore tried
    // at least once even for a wait of zero, and a change during the last pause is still seen.
    for (const double end = mono_now() + seconds; mono_now() < end; sleep_seconds(0.1))
        if (what())
            return true;
    return what();
}

}  // namespace

// One copy per session: a second start shows the first one's window and ends with 0; after the
// first was killed the next start runs; a copy on another display runs beside it.
TEST(AppX11, OneCopyPerSessionAndDisplay)
{
    ORVANE_REQUIRE_DISPLAY();
    test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    // Set before the first start, so that all copies in this test meet in the same runtime folder
    // and none meets a copy the user has running. Declared before the children, it also outlives
    // their handles.
    RuntimeDir runtime;
    std::string error;
    auto first = test::spawn_child({ORVANE_APP}, SpawnOptions{}, &error);
    ASSERT_TRUE(first) << error;
    std::optional<XWindow> w = wait_window("Orvane", 30);
    ASSERT_TRUE(w);
    // Hidden first, so that the window becoming visible again can be put down to the second start.
    ASSERT_TRUE(test::xdotool({"windowminimize", std::to_string(w->id)}));
    ASSERT_TRUE(eventually([&] { return !window_visible(w->id); }, 5)) << "minimised";

    // run_process returns when the program has ended, so an exit code of 0 within 30 seconds is
    // the proof that the second copy did not stay.
    const RunOutput second = run_process({ORVANE_APP}, 30);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(eventually([&] { return window_visible(w->id); }, 5)) << "the first copy shows its window";
    // A wait of zero only asks: it gives no value while the process is still running.
    EXPECT_FALSE(first->wait(0)) << "the first copy runs on";

    // Killed, it leaves its socket and lock behind: the next start runs all the same.
    ::kill(static_cast<pid_t>(first->pid()), SIGKILL);
    // The first copy must be gone before the next start, or the third would find it alive and hand
    // over to it.
    ASSERT_TRUE(first->wait(10));
    auto third = test::spawn_child({ORVANE_APP}, SpawnOptions{}, &error);
    ASSERT_TRUE(third) << error;
    // Looked up anew: the id in w belonged to the killed process.
    std::optional<XWindow> again = wait_window("Orvane", 30);
    ASSERT_TRUE(again) << "started after a crash";
    EXPECT_FALSE(third->wait(1)) << "and runs";
    EXPECT_EQ(run_process({ORVANE_APP}, 30).code, 0) << "and serves the session: a later start hands over to it";

    // Another display of the same user and runtime folder: a session of its own.
    int n = 150;
    // Either a lock file or a socket marks a display number as taken. With :150 and :151 in use,
    // the new server gets :152.
    while (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") || fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        ++n;
    const std::string other = ":" + std::to_string(n);
    // By default an X server resets when its last client leaves. The xdpyinfo probe below connects
    // and leaves at once, so -noreset keeps the server steady for the program that follows.
    auto xvfb = test::spawn_child({"/usr/bin/Xvfb", other, "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"},
                                    SpawnOptions{}, &error);
    ASSERT_TRUE(xvfb) << error;
    // The server needs a moment before it accepts connections; the program is started only once a
    // client has been answered.
    ASSERT_TRUE(eventually([&] { return run_process({"/usr/bin/xdpyinfo", "-display", other}, 5).code == 0; }, 10));
    // Copied into a string before the variable is changed, because the pointer from getenv need
    // not survive setenv.
    const std::string display = std::getenv("DISPLAY");
    ::setenv("DISPLAY", other.c_str(), 1);
    // A child takes its display from the environment at the moment it is spawned, so DISPLAY is
    // changed around this one call. The xdotool calls further down need the old value again.
    auto beside = test::spawn_child({ORVANE_APP}, SpawnOptions{}, &error);
    ::setenv("DISPLAY", display.c_str(), 1);
    ASSERT_TRUE(beside) << error;
    EXPECT_FALSE(beside->wait(4)) << "the copy on " << other << " runs beside the one on " << display;
    EXPECT_FALSE(third->wait(0));

    // This closes the third copy through its own window; the wait allows for the settings being
    // flushed to disk.
    send_close(again->id);
    EXPECT_TRUE(third->wait(60));
}

// ---- The pages and their binding to the settings.

namespace {

QStringList chip_texts(Chips* chips)
{
    QStringList out;
    for (QAbstractButton* b : chips->buttons())
        out << b->text();
    return out;
}

QAbstractButton* chip(Chips* chips, const QVariant& key)
{
    // Compares the key under which a chip was stored, not its text. The result is null for an
    // unknown key, and the tests click it without asking, so they must name a chip that exists.
    for (QAbstractButton* b : chips->buttons())
        if (b->property("key") == key)
            return b;
    return nullptr;
}

// Hides the sound server from this process: no system-sound device is listed.
struct NoSoundServer {
    test::TempDir dir;
    // The names point to string literals, so keeping the bare pointers is fine. The values are
    // copies, with an empty optional for a variable that was not set.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    NoSoundServer()
    {
        // All three are ways for a sound client to find its server. The first is removed and the
        // other two lead to an empty folder, so no socket is found there.
        for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "XDG_RUNTIME_DIR"}) {
            const char* v = std::getenv(name);
            saved.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::unsetenv("PULSE_SERVER");
        ::setenv("PULSE_RUNTIME_PATH", dir.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    }
    ~NoSoundServer()
    {
        for (const auto& [name, value] : saved)
            value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
};

// Sets an X monitor for the life of the object, then puts the test layout back.
struct MonitorLayout {
    explicit MonitorLayout(const std::string& right) { set(right); }
    // In xrandr's form of pixels/millimetres: a second screen of 1920 x 1080 whose left edge is at
    // x = 1920, beside the first.
    ~MonitorLayout() { set("1920/508x1080/286+1920+0"); }
    static void set(const std::string& geometry)
    {
        // A monitor of the same name must go first.
        run_process({"/usr/bin/xrandr", "--delmonitor", "RIGHT"}, 10);
        // The result of the deletion before this is ignored, as there may be nothing to delete;
        // setting the monitor has to succeed, or the tests after it would measure another layout.
        EXPECT_EQ(run_process({"/usr/bin/xrandr", "--setmonitor", "RIGHT", geometry, "none"}, 10).code, 0);
    }
};

}  // namespace

TEST_F(MainWindowTest, MonitorChipsAndCentredRegions)
{
    ORVANE_REQUIRE_DISPLAY();
    {
        MainWindow w;
        // The whole desktop comes first under key 0, here 1920 + 1920 = 3840 wide, and the
        // monitors follow from 1. The game chips have no entry for the whole desktop.
        EXPECT_EQ(chip_texts(w.video->chips_monitor),
                  (QStringList{"모든 모니터 (3840 × 1080)", "1 · 1920 × 1080 (주)", "2 · 1920 × 1080"}));
        EXPECT_EQ(chip_texts(w.video->chips_game), (QStringList{"1 · 1920 × 1080", "2 · 1920 × 1080"}));
        EXPECT_EQ(w.video->chips_monitor->value(), QVariant(1)) << "monitor_index starts checked";
        chip(w.video->chips_monitor, 2)->click();
        EXPECT_EQ(w.settings.monitor_index, 2);
        EXPECT_EQ(w.video->cards["monitor"]->findChild<QLabel*>("cardsub")->text(), "모니터 2 · 1920 × 1080")
            << "the card's second line at once";
        // Reads the card with the screenshot tab open and then returns to the video tab, so that
        // the next step starts from the same page.
        auto shot_card = [&] {
            w.tabs->button(2)->click();
            const QString text = w.shotpage->cards["monitor"]->findChild<QLabel*>("cardsub")->text();
            w.tabs->button(0)->click();
            return text;
        };
        EXPECT_EQ(shot_card(), "모니터 2 · 1920 × 1080") << "the screenshot takes the chosen monitor, and says so";
        chip(w.video->chips_monitor, 0)->click();
        EXPECT_EQ(w.video->cards["monitor"]->findChild<QLabel*>("cardsub")->text(), "모든 모니터 3840 × 1080");
        EXPECT_EQ(shot_card(), "모니터 1 · 1920 × 1080") << "all monitors: the first";
    }
    {
        // Declared before the window, so the new layout is in place when the window is built and
        // is put back after the window is gone.
        MonitorLayout layout("1280/338x1024/270+1920+0");
        MainWindow w;
        w.settings.monitor_index = 2;
        chip(w.video->chips_region, QStringLiteral("1920x1080"))->click();
        // The second monitor starts at x = 1920 and is 1280 x 1024. The preset of 1920 x 1080 is
        // larger both ways, so what remains is the whole monitor.
        EXPECT_EQ(w.settings.region, (std::array<int, 4>{1920, 0, 1280, 1024})) << "cut to the monitor";
        EXPECT_EQ(w.video->source, "region");
        EXPECT_EQ(w.video->cards["region"]->findChild<QLabel*>("cardsub")->text(), "직접 고른 영역\n1280 × 1024");
        w.tabs->button(2)->click();
        EXPECT_EQ(w.shotpage->cards["monitor"]->findChild<QLabel*>("cardsub")->text(), "모니터 2 · 1280 × 1024");
    }
    MainWindow w;
    // Entry 0 is the whole desktop and entry 1 the first monitor; with a single monitor they are
    // equal. Centring then gives (2560 - 1920) / 2 = 320 and (1440 - 1080) / 2 = 180.
    w.machine.monitors = {Rect{0, 0, 2560, 1440}, Rect{0, 0, 2560, 1440}};
    w.settings.monitor_index = 1;
    w.video->choose_region_chip(QStringLiteral("1920x1080"));
    EXPECT_EQ(w.settings.region, (std::array<int, 4>{320, 180, 1920, 1080})) << "centred";
    // Nothing of this rectangle lies on the 2560 x 1440 desktop, so it is refused and the stored
    // region must stay as it was.
    w.take_region(Rect{5000, 5000, 100, 100});
    EXPECT_EQ(w.status->text(), "영역이 화면 밖이거나 너무 작다.");
    EXPECT_EQ(w.settings.region, (std::array<int, 4>{320, 180, 1920, 1080})) << "kept";
    // The 11 columns left of the desktop are cut away: x becomes 0 and the width 101 - 11 = 90.
    // The height of 51 is rounded down to the even number 50.
    w.take_region(Rect{-11, 5, 101, 51});
    EXPECT_EQ(w.settings.region, (std::array<int, 4>{0, 5, 90, 50})) << "clipped to the desktop, made even";
}

TEST_F(MainWindowTest, QualityNote)
{
    ORVANE_REQUIRE_DISPLAY();
    MainWindow w;
    // The expected text for 144 fps names the limit that applies without ddagrab, so the cases
    // make sense under this condition alone.
    ASSERT_FALSE(w.machine.has_ddagrab);
    struct Case {
        int fps;
        const char* source;
        std::array<int, 4> region;
        const char* out_size;
        // The last case breaks two conditions at once: 5120 is too wide for H.264, and 1440 lines
        // are fewer than 2160. Both notes must then appear, the codec first, joined by a middle
        // dot.
        const char* note;  // "" when hidden
    } cases[] = {
        {30, "monitor", {0, 0, 0, 0}, "orig", ""},
        {144, "monitor", {0, 0, 0, 0}, "orig",
         "144fps 는 Desktop Duplication 캡처와 하드웨어 인코더로 간다 (이 ffmpeg 에는 ddagrab 이 없어 60fps 로 제한된다)"},
        {30, "monitor", {0, 0, 0, 0}, "2160p", "모니터가 2160p 보다 작아 원본(1920 × 1080)으로 간다"},
        {30, "region", {0, 0, 5120, 1440}, "orig", "출력 5120 × 1440 는 H.264 한계를 넘어 HEVC 로 기록한다"},
        {30, "region", {0, 0, 5120, 1440}, "2160p",
         "출력 5120 × 1440 는 H.264 한계를 넘어 HEVC 로 기록한다 · 모니터가 2160p 보다 작아 원본(5120 × 1440)으로 간다"},
    };
    for (const auto& c : cases) {
        w.settings.fps = c.fps;
        w.settings.region = c.region;
        w.settings.out_size = c.out_size;
        w.video->source = QString::fromLatin1(c.source);
        // The values were written past the controls, which would otherwise bring the note up to
        // date, so it is asked for directly.
        w.video->update_qnote();
        EXPECT_EQ(w.video->lbl_qnote->text(), QString::fromUtf8(c.note));
        // isHidden() tells whether the label itself was hidden. isVisible() would be false in
        // every case, because this window is never shown.
        EXPECT_EQ(w.video->lbl_qnote->isHidden(), std::string(c.note).empty()) << c.note;
    }
}

TEST_F(MainWindowTest, FreeSpaceLabel)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a disk of known size needs root";
    // The two sizes stand on either side of the warning limit: 1536 MiB is 1.5 and warns, while
    // 2048 MiB is 2.0 and no longer does.
    struct Case {
        const char* size;
        const char* text;
        bool warn;
    } cases[] = {{"1536m", "여유 1.5 GB", true}, {"2048m", "여유 2.0 GB", false}};
    MainWindow w;
    for (const auto& c : cases) {
        test::TempDir disk;
        ASSERT_EQ(run_process({"/bin/mount", "-t", "tmpfs", "-o", std::string("size=") + c.size, "tmpfs", disk.path()}, 10).code, 0);
        w.settings.output_dir = disk.path() + "/Orvane";
        w.bar->update_disk();
        // Unmounted before the checks and before the temporary folder goes away; the label already
        // holds the measured text.
        run_process({"/bin/umount", disk.path()}, 10);
        EXPECT_EQ(w.bar->lbl_disk->text(), QString::fromUtf8(c.text));
        w.bar->lbl_disk->ensurePolished();
        EXPECT_EQ(text_colour(w.bar->lbl_disk), c.warn ? PALETTE().warn : PALETTE().ink_soft) << c.text;
        // Drops the first three characters, two syllables and a space, which leaves "1.5 GB": the
        // recording page puts other words before the same figure.
        EXPECT_TRUE(w.rec->stat_free->text().endsWith(QString::fromUtf8(c.text).mid(3))) << "the recording page too";
    }
}

TEST_F(MainWindowTest, StoredChoicesComeBack)
{
    // Lasts for the whole test, so each window below is built without a system-sound device
    // whatever the machine has.
    NoSoundServer quiet;
    struct Case {
        const char* json;
        std::function<void(MainWindow&)> check;
    } cases[] = {
        {R"({"mode": "audio"})",
         [](MainWindow& w) {
             EXPECT_EQ(w.body->currentIndex(), 1);
             EXPECT_TRUE(w.tabs->button(1)->isChecked());
             EXPECT_EQ(w.bar->btn_rec->text(), "●  녹음 시작");
             EXPECT_TRUE(w.bar->lbl_name->text().endsWith(".mp3")) << w.bar->lbl_name->text().toStdString();
         }},
        {R"({"mode": "shot", "shot_fmt": "webp", "note": "회의"})",
         [](MainWindow& w) {
             EXPECT_EQ(w.bar->btn_rec->text(), "📷  찍기");
             EXPECT_TRUE(w.bar->lbl_name->text().endsWith("회의.webp")) << w.bar->lbl_name->text().toStdString();
             EXPECT_EQ(w.bar->ed_note->text(), "회의");
         }},
        {R"({"source": "fullscreen"})", [](MainWindow& w) { EXPECT_EQ(w.video->source, "monitor") << "no Desktop Duplication here"; }},
        {R"({"source": "bogus"})", [](MainWindow& w) { EXPECT_EQ(w.video->source, "monitor"); }},
        {R"({"source": "mouse", "mouse_size": "854x480"})",
         [](MainWindow& w) {
             EXPECT_EQ(w.video->source, "mouse");
             EXPECT_TRUE(w.video->cards["mouse"]->property("on").toBool());
             EXPECT_EQ(w.video->cards["mouse"]->findChild<QLabel*>("cardsub")->text(), "854 × 480\n커서를 따라감");
             EXPECT_EQ(w.video->chips_mouse->value(), QVariant(QStringLiteral("854x480")));
         }},
        {R"({"fps": 50, "quality": "bogus", "out_size": "4320p", "webcam_width": 33, "audio_format": "flac", "audio_bitrate": "1k"})",
         [](MainWindow& w) {
             // Stored values that are not offered fall back: 50 to 30 fps, "bogus" to "normal",
             // "1k" to "160k". Values that are offered, such as 4320p and 33, stay, so one bad key
             // does not spoil the others.
             EXPECT_EQ(w.video->cb_fps->currentText(), "30 fps");
             EXPECT_EQ(w.video->cb_quality->currentData(), QVariant(QStringLiteral("normal")));
             EXPECT_EQ(w.video->cb_size->currentData(), QVariant(QStringLiteral("4320p")));
             EXPECT_EQ(w.video->cb_camw->currentData(), QVariant(33));
             EXPECT_EQ(w.audio->cb_afmt->currentData(), QVariant(QStringLiteral("flac")));
             EXPECT_EQ(w.audio->cb_abr->currentData(), QVariant(QStringLiteral("160k")));
             EXPECT_FALSE(w.audio->cb_abr->isEnabled()) << "FLAC has no bit rate";
             // Chosen by its key and not by its row, so the step does not depend on the order of
             // the formats.
             w.audio->cb_afmt->setCurrentIndex(w.audio->cb_afmt->findData(QStringLiteral("m4a")));
             EXPECT_TRUE(w.audio->cb_abr->isEnabled());
         }},
        {R"({"system_enabled": true, "audio_system_enabled": true, "mic_enabled": false})",
         [](MainWindow& w) {
             EXPECT_FALSE(w.video->tg_sys->isChecked()) << "no system-sound device";
             EXPECT_FALSE(w.video->tg_sys->isEnabled());
             EXPECT_TRUE(w.video->cb_sys->isHidden());
             EXPECT_FALSE(w.audio->tg_asys->isChecked());
             EXPECT_EQ(w.video->cb_sys->currentText(), "시스템 소리 장치 없음 (WASAPI loopback 이 안 잡힘)");
             EXPECT_TRUE(w.video->tg_sys->toolTip().startsWith("PortAudio 가 [Loopback] 장치를 못 찾았다."));
             EXPECT_FALSE(w.video->tg_mic->isChecked());
             EXPECT_TRUE(w.video->cb_mic->isHidden());
             EXPECT_TRUE(w.video->mic_line->isHidden());
         }},
        {R"({"webcam_enabled": true, "webcam_device": "Cam Z"})",
         [](MainWindow& w) {
             EXPECT_FALSE(w.video->tg_cam->isChecked());
             // The window corrects the setting itself and not just the switch; otherwise a later
             // save would store a camera that is not there.
             EXPECT_FALSE(w.settings.webcam_enabled) << "no camera: written back off";
             EXPECT_EQ(w.settings.webcam_device, "") << "the placeholder item has no key";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // A separate home for each case, set before the window is made, so that it reads this file
        // and nothing a former window saved.
        test::TempDir h;
        ::setenv("HOME", h.path().c_str(), 1);
        std::filesystem::create_directories(h.path() + "/.config/Orvane");
        ASSERT_TRUE(write_file(h.path() + "/.config/Orvane/settings.json", c.json));
        MainWindow w;
        c.check(w);
    }
}

TEST_F(MainWindowTest, StoredCameraOrTheFirst)
{
    MainWindow w;
    // Two cameras as the list would give them.
    w.machine.cameras = {"Cam A", "Cam B"};
    // Removes what the real search put in, then fills the list with each camera's name as both
    // text and key, as the stored name is looked up by key.
    w.video->cb_cam->clear();
    for (const auto& c : w.machine.cameras)
        w.video->cb_cam->addItem(QString::fromStdString(c), QString::fromStdString(c));
    w.video->tg_cam->setEnabled(true);
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {{"Cam B", "Cam B"}, {"Cam Z", "Cam A"}};
    for (const auto& c : cases) {
        // Set again in each round, together with the device, because loading can write both
        // settings back.
        w.settings.webcam_enabled = true;
        w.settings.webcam_device = c.stored;
        w.load_settings();
        EXPECT_TRUE(w.video->tg_cam->isChecked());
        EXPECT_FALSE(w.video->cam_extra->isHidden());
        EXPECT_EQ(w.video->cb_cam->currentText(), c.shown);
        EXPECT_EQ(w.settings.webcam_device, c.shown) << "what is shown is what is stored";
    }
}

TEST_F(MainWindowTest, SavingGathersControlsAndKeepsTwentyRecent)
{
    MainWindow w;
    w.settings.recent = {"/old/a.mp4", "/old/b.mp4"};
    // Each result goes to the front, so the list starts with 24. Twenty entries reach down to 24 -
    // 19 = 5, and 0 to 4 as well as the two old paths fall off the end.
    for (int i = 0; i < 25; ++i) {
        Result r;
        r.ok = true;
        r.path = "/rec/" + std::to_string(i) + ".mp4";
        w.controller->remember(r);
    }
    w.tabs->button(1)->click();
    w.bar->ed_note->setText(QStringLiteral("정례회의"));
    w.save_settings();
    Settings saved;
    ASSERT_TRUE(saved.read(test::read_file(settings_file())));
    ASSERT_EQ(saved.recent.size(), 20u);
    EXPECT_EQ(saved.recent.front(), "/rec/24.mp4");
    EXPECT_EQ(saved.recent.back(), "/rec/5.mp4");
    EXPECT_EQ(saved.mode, "audio");
    EXPECT_EQ(saved.note, "정례회의");
    EXPECT_FALSE(saved.window_geometry.empty());

    // The geometry comes back; a broken one is ignored.
    w.resize(1300, 800);
    w.save_settings();
    MainWindow again;
    EXPECT_EQ(again.size(), QSize(1300, 800));
    Settings broken = Settings::load();
    // Read from the file just saved, so only the geometry is spoiled; the window must then open at
    // its default size and not at 1300 x 800.
    broken.window_geometry = "zz-not-hex";
    broken.save();
    MainWindow third;
    EXPECT_EQ(third.size(), QSize(1440, 900));
}

TEST_F(MainWindowTest, TargetsAndTheirRefusals)
{
    MainWindow w;
    // Takes a target that works and is not the default first; the refusal of the next one must
    // return to this and not to the starting value.
    w.video->choose_source(QStringLiteral("mouse"));
    w.video->choose_source(QStringLiteral("game"));
    EXPECT_EQ(w.status->text(), "이 ffmpeg 에 ddagrab 이 없어 게임 캡처를 쓸 수 없다.");
    EXPECT_EQ(w.video->source, "mouse") << "the previous target stays";
    EXPECT_EQ(w.video->details->currentIndex(), 3);
    EXPECT_FALSE(w.video->cards["game"]->property("on").toBool());

    // The region card with a stored region only selects the target.
    w.settings.region = {100, 100, 640, 480};
    w.video->choose_source(QStringLiteral("region"));
    EXPECT_EQ(w.video->source, "region");
    EXPECT_EQ(w.video->preview->sel, (Rect{100, 100, 640, 480}));
    EXPECT_TRUE(w.video->preview->editable);
    EXPECT_EQ(w.video->preview->tag, "영역 640 × 480 · 자리 (100, 100)");

    // A region dragged in the preview is stored at once.
    emit w.video->preview->region_changed(Rect{10, 20, 300, 200});
    EXPECT_EQ(w.settings.region, (std::array<int, 4>{10, 20, 300, 200}));
    EXPECT_EQ(w.video->cards["region"]->findChild<QLabel*>("cardsub")->text(), "직접 고른 영역\n300 × 200");
}

TEST_F(MainWindowTest, SoundDevicesListed)
{
    ORVANE_REQUIRE_SOUND();
    MainWindow w;
    ASSERT_GE(w.video->cb_sys->count(), 1);
    EXPECT_EQ(w.video->cb_sys->findText("Monitor of Recorder_Sink  [PulseAudio]") >= 0, true);
    EXPECT_EQ(w.video->cb_mic->itemText(0), "기본 장치");
    EXPECT_EQ(w.video->cb_mic->itemData(0).toString(), "");
    // Row 0 is the default device with an empty key, so a named device is found at row 1 or later;
    // findData gives -1 when there is none.
    EXPECT_GE(w.video->cb_mic->findData(QStringLiteral("pulse")), 1);
    EXPECT_TRUE(w.video->tg_sys->isEnabled());
    EXPECT_TRUE(w.video->tg_sys->isChecked()) << "system_enabled is on by default and a device exists";
    // The switch says how the chosen device is recorded, and follows the choice.
    const int monitor = w.video->cb_sys->findText("Monitor of Recorder_Sink  [PulseAudio]");
    ASSERT_GE(w.video->cb_sys->count(), 2) << "the test server's two sinks";
    // Takes whichever of the first two rows is not the known monitor, as the order in which the
    // server lists its sinks is not fixed here.
    const int other = monitor == 0 ? 1 : 0;
    w.video->cb_sys->setCurrentIndex(other);
    EXPECT_TRUE(w.video->tg_sys->toolTip().contains(w.video->cb_sys->itemData(other).toString()))
        << w.video->tg_sys->toolTip().toStdString();
}

// The gear and the quality row's link open the settings at the first pane; closing writes the
// file even when nothing changed, and the window shows what was changed.
TEST_F(MainWindowTest, SettingsDialogChangesReachTheWindow)
{
    fs::create_directories(fs::path(settings_file()).parent_path());
    ASSERT_TRUE(write_file(settings_file(), R"({"countdown": 4, "quality": "small", "fps": 30})"));
    MainWindow w;
    w.show();
    // The window has already read the file. With it removed, finding it again after the dialog
    // closes proves that it was written then.
    fs::remove(settings_file());

    int opened = 0;
    // The click that opens the dialog does not return until the dialog is closed, so the actions
    // are queued beforehand and run from the dialog's own event loop. The action is captured by
    // copy, because the parameter is gone by the time the timer fires. Closing the dialog at the
    // end is what lets the click return.
    auto when_open = [&](std::function<void(SettingsDialog&)> act) {
        QTimer::singleShot(0, [&, act] {
            SettingsDialog* d = w.settings_dialog;
            ASSERT_TRUE(d && d->isVisible());
            // Counted after the fatal check, so a dialog that did not open shows up as a wrong
            // count in the test body as well.
            ++opened;
            EXPECT_EQ(d->stack->currentIndex(), 0) << "opens at the first pane";
            EXPECT_TRUE(d->navgroup->button(0)->isChecked());
            act(*d);
            QTest::mouseClick(d->btn_close, Qt::LeftButton);
        });
    };
    // Leaves the dialog on another pane, so that the next opening can show that it starts at the
    // first pane again.
    when_open([](SettingsDialog& d) { d.navgroup->button(5)->click(); });
    QTest::mouseClick(w.btn_gear, Qt::LeftButton);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(w.settings_dialog);
    ASSERT_TRUE(fs::exists(settings_file())) << "written even when nothing changed";
    EXPECT_EQ(nlohmann::json::parse(test::read_file(settings_file()))["countdown"], 4) << "kept as stored, though not offered";

    // The link opens a fresh dialog, again at the first pane.
    const std::string shots = home.path() + "/사진";
    when_open([&](SettingsDialog& d) {
        // Controls are found by their settings key, and at() throws for an unknown one, so a
        // renamed key is noticed at once.
        auto pick = [&](const char* key, int index) {
            test::pick_item(qobject_cast<QComboBox*>(d.controls.at(key)), index);
        };
        pick("quality", 0);       // high
        pick("fps", 3);           // 60
        pick("out_size", 1);      // 1080p
        pick("webcam_width", 3);  // 33
        pick("audio_format", 3);  // flac
        pick("audio_bitrate", 4); // 320k
        QTest::mouseClick(qobject_cast<CornerPicker*>(d.controls.at("webcam_corner"))->button("lt"), Qt::LeftButton);
        d.navgroup->button(5)->click();
        auto* toggle_key = d.controls.at("hotkey_toggle");
        // The click puts the field into the state in which it takes a key combination; the key
        // press after it is what gets recorded.
        QTest::mouseClick(toggle_key, Qt::LeftButton);
        QTest::keyClick(toggle_key, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
        d.navgroup->button(6)->click();
        auto* shot = qobject_cast<QLineEdit*>(d.controls.at("shot_dir"));
        shot->setFocus();
        shot->setText(QString::fromStdString(shots));
        // setText does not count as editing by the user; the Return key finishes the entry, and
        // the new folder is taken over.
        QTest::keyClick(shot, Qt::Key_Return);
    });
    QTest::mouseClick(w.video->btn_advanced, Qt::LeftButton);
    EXPECT_EQ(opened, 2);

    // These are the main window's own controls, not the dialog's: they must follow without a
    // restart. The file is read after them, so the window and the disk are both held to the same
    // choices.
    EXPECT_EQ(w.video->cb_quality->currentData().toString(), "high");
    EXPECT_EQ(w.video->cb_fps->currentData().toInt(), 60);
    EXPECT_EQ(w.video->cb_size->currentData().toString(), "1080p");
    EXPECT_EQ(w.video->cb_camw->currentData().toInt(), 33);
    EXPECT_EQ(w.video->corner->value(), "lt");
    EXPECT_EQ(w.audio->cb_afmt->currentData().toString(), "flac");
    EXPECT_EQ(w.audio->cb_abr->currentData().toString(), "320k");
    EXPECT_TRUE(w.bar->lbl_keys->text().startsWith("Ctrl+Alt+T ")) << w.bar->lbl_keys->text().toStdString();
    EXPECT_EQ(w.shotpage->lbl_dir->text().toStdString(), shots);
    const nlohmann::json saved = nlohmann::json::parse(test::read_file(settings_file()));
    EXPECT_EQ(saved["quality"], "high");
    EXPECT_EQ(saved["fps"], 60);
    EXPECT_EQ(saved["hotkey_toggle"], "Ctrl+Alt+T");
    EXPECT_EQ(saved["shot_dir"], shots);
    // Two rounds through the dialog have not pulled this value to one of the offered ones, since
    // nothing touched its control.
    EXPECT_EQ(saved["countdown"], 4);
}
