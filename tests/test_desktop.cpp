// Around a finished recording, the desktop's services on a session bus of the test's own: a
// stand-in notification service and a stand-in file manager take the calls as a desktop's
// would, from a connection of their own. The program runs with a PATH that holds ffmpeg and no
// file opener, as on a machine without one.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/app.h"
#include "orvane/audiopage.h"
#include "orvane/bottombar.h"
#include "orvane/controller.h"
#include "orvane/desktop.h"
#include "orvane/fsutil.h"
#include "orvane/mainwindow.h"
#include "orvane/procio.h"
#include "orvane/recentlist.h"
#include "orvane/tray.h"
#include "orvane/videopage.h"
#include "qtapp.h"
#include "qtwait.h"
#include "sound.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;
namespace fs = std::filesystem;
using test::wait_until;

namespace {

// Q_CLASSINFO sets the interface its slots are exported under. Without it QtDBus would make a name
// from the class, and calls addressed to the freedesktop interface would find no method.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString summary, body;
        QStringList actions;
    };
    // Kept in order of arrival. A notice's id is its index plus one.
    std::vector<Notice> notices;

public slots:
    // The parameter types make up the D-Bus signature a caller has to match, so the unused ones
    // stay in the list.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int)
    {
        notices.push_back({summary, body, actions});
        // The size after the push: the first notice gets 1, which is the id the test later passes
        // to invoke().
        return static_cast<uint>(notices.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
};

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One flat list over all calls, so its size counts files, not calls.
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// The daemon forks away from the command that started it, so nothing else here ends it; the
// destructor kills it by pid.
struct Bus {
    std::string address, pid;
    ~Bus()
    {
        // Empty when SetUp stopped before the daemon was started. The full path to kill matters
        // because PATH by then holds only ffmpeg.
        if (!pid.empty())
            run_process({"/bin/kill", pid}, 5);
    }
};

class DesktopServices : public ::testing::Test {
protected:
    // The order counts: the bus first, then the environment that points to it, then the Qt
    // application, and last the settings file, which is in place before a test builds its
    // MainWindow.
    void SetUp() override
    {
        ORVANE_REQUIRE_DISPLAY();
        ORVANE_REQUIRE_SOUND();
        // A bus of our own, before anything in this process asks for one.
        RunOutput r = run_process({"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, 10);
        ASSERT_EQ(r.code, 0) << r.err;
        // The address is read from the first line and the pid from the second.
        std::istringstream lines(r.out);
        std::getline(lines, bus.address);
        std::getline(lines, bus.pid);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() + "/.local/share").c_str(), 1);
        // ffmpeg, and no program that opens files.
        fs::create_directories(home.path() + "/bin");
        fs::create_symlink("/usr/bin/ffmpeg", home.path() + "/bin/ffmpeg");
        ::setenv("PATH", (home.path() + "/bin").c_str(), 1);
        test::qt_app();

        // A named connection, apart from the process's default session connection. TearDown closes
        // it by the same name.
        standin = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromStdString(bus.address), QStringLiteral("standin")));
        ASSERT_TRUE(standin->isConnected());
        // Registering an object claims no service name. Until serve() does that, a call to the
        // well-known name doesn't reach the object, and the second test depends on this.
        ASSERT_TRUE(standin->registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                            QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(standin->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &files,
                                            QDBusConnection::ExportAllSlots));

        fs::create_directories(home.path() + "/.config/Orvane");
        // With countdown 0, record() can expect a running recording straight after the click;
        // minimize_on_start is why it expects a hidden window.
        const nlohmann::json values = {{"countdown", 0},        {"fps", 15},           {"quality", "small"},
                                       {"minimize_on_start", true}, {"mic_enabled", false}, {"system_enabled", false},
                                       {"output_dir", home.path() + "/out"}};
        ASSERT_TRUE(write_file(home.path() + "/.config/Orvane/settings.json", values.dump()));
    }

    // GoogleTest runs this even when SetUp failed or skipped, so the connection may not have been
    // made.
    void TearDown() override
    {
        if (standin)
            QDBusConnection::disconnectFromBus(QStringLiteral("standin"));
    }

    bool serve(const char* name) { return standin->registerService(QString::fromLatin1(name)); }

    // Plays the user pressing a notice's button: the signal carries the id Notify returned and the
    // action's key, in that order.
    void invoke(uint id, const char* action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QString::fromLatin1(action);
        ASSERT_TRUE(standin->send(signal));
    }

    // Records a second with the window hidden to the tray; the saved file.
    static QString record(MainWindow& w)
    {
        w.bar->btn_rec->click();
        EXPECT_TRUE(w.controller->running()) << w.status->text().toStdString();
        EXPECT_TRUE(w.isHidden()) << "minimised to the tray";
        QTest::qWait(1000);
        // The window is hidden by now, so the recording is stopped through the tray's action.
        w.tray->act_toggle->trigger();
        // Both conditions are needed: the session has to be gone and the finishing work done
        // before the saved file is looked up.
        EXPECT_TRUE(wait_until([&] { return !w.controller->finalizing() && !w.controller->session(); }, 90));
        // An empty string tells the caller that nothing was saved; both tests assert on it.
        if (w.controller->recent().empty())
            return {};
        return QString::fromStdString(w.controller->recent().front().path);
    }

    // Answers the next question box with `button`.
    static void answer(QMessageBox::StandardButton button)
    {
        // Call this before the click that opens the box: a modal box holds up that click, and the
        // timer fires inside the box's own event loop. If no message box is up after 300 ms,
        // nothing is pressed.
        QTimer::singleShot(300, [button] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(button)->click();
        });
    }

    // Members are destroyed in reverse order, so the connection handle goes before the daemon is
    // killed, and the directory goes last.
    test::TempDir home;
    Bus bus;
    std::unique_ptr<QDBusConnection> standin;
    FakeNotifications notifications;
    FakeFileManager files;
};

}  // namespace

TEST_F(DesktopServices, SavedRecordingIsNoticedWithActionsAndListed)
{
    ASSERT_TRUE(serve("org.freedesktop.Notifications"));
    ASSERT_TRUE(serve("org.freedesktop.FileManager1"));
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.tray) << "the test X server has a tray host";
    EXPECT_EQ(w.video->recent->list->count(), 0);
    EXPECT_TRUE(w.video->recent->empty->isVisible());

    const QString path = record(w);
    ASSERT_FALSE(path.isEmpty()) << w.status->text().toStdString();
    ASSERT_TRUE(wait_until([&] { return !notifications.notices.empty(); }, 5)) << "no notice";
    const FakeNotifications::Notice& n = notifications.notices.front();
    EXPECT_EQ(n.summary, QString::fromLatin1(APP_TITLE));
    EXPECT_EQ(n.body, QStringLiteral("저장했다: %1").arg(QFileInfo(path).fileName()));
    for (const auto& [key, label] : {std::pair{"open", "열기"}, std::pair{"show", "폴더에서 보기"}}) {
        const qsizetype at = n.actions.indexOf(QString::fromLatin1(key));
        // Actions are a flat list of key and label in turn. In {"open", "열기", "show", "폴더에서 보기"}
        // the keys sit at 0 and 2 and their labels at 1 and 3, so a key needs an even index with
        // an entry after it.
        ASSERT_TRUE(at >= 0 && at % 2 == 0 && at + 1 < n.actions.size()) << key;
        EXPECT_EQ(n.actions[at + 1], QString::fromUtf8(label));
    }

    // "폴더에서 보기" asks the file manager for that file; "열기" finds no opener and says so.
    invoke(1, "show");
    EXPECT_TRUE(wait_until([&] { return !files.shown.isEmpty(); }, 5));
    EXPECT_EQ(files.shown, QStringList{QUrl::fromLocalFile(path).toString()});
    invoke(1, "open");
    EXPECT_TRUE(wait_until([&] { return w.status->text() == not_opened_text(path); }, 5)) << w.status->text().toStdString();
    invoke(99, "show");  // somebody else's notice
    // Nothing should happen, so there is no condition to wait for; a fixed pause gives a wrong
    // call time to arrive.
    QTest::qWait(300);
    EXPECT_EQ(files.shown.size(), 1);

    // The video page lists it, newest first; its buttons act on it.
    w.restore();
    RecentList& recent = *w.video->recent;
    ASSERT_GE(recent.list->count(), 1);
    EXPECT_EQ(recent.selected(), path);
    EXPECT_TRUE(recent.list->item(0)->text().startsWith(QFileInfo(path).fileName()));
    EXPECT_EQ(w.audio->recent->list->count(), 0) << "the voice page lists sound files only";
    test::save_picture(w, "recent-video");
    QTest::mouseClick(recent.btn_copy, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), path);
    QTest::mouseClick(recent.btn_show, Qt::LeftButton);
    // Two in all: one from the notice's action, one from this button.
    EXPECT_TRUE(wait_until([&] { return files.shown.size() == 2; }, 5));
    QTest::mouseClick(recent.btn_open, Qt::LeftButton);
    EXPECT_EQ(w.status->text(), not_opened_text(path));

    // To the trash only after a yes.
    answer(QMessageBox::No);
    QTest::mouseClick(recent.btn_trash, Qt::LeftButton);
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(recent.selected(), path);
    answer(QMessageBox::Yes);
    QTest::mouseClick(recent.btn_trash, Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(path));
    // The trash lies under the XDG_DATA_HOME set in SetUp, so the real user's trash is untouched.
    EXPECT_TRUE(fs::exists(u8path(home.path() + "/.local/share/Trash/files/" + QFileInfo(path).fileName().toStdString())));
    EXPECT_EQ(w.status->text(), QStringLiteral("휴지통으로 옮겼다: %1").arg(path));
    EXPECT_EQ(recent.list->count(), 0) << "a file gone is not listed";
}

// Without the services: the tray's balloon tells of the file and a click on it opens its folder,
// which here nothing can do, and the status line says so with the path; "열기" in the bar too.
TEST_F(DesktopServices, WithoutServicesTheTrayTellsAndFailuresAreSaid)
{
    MainWindow w;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ASSERT_TRUE(w.tray);
    // Made before the recording, so that a signal sent while record() is still waiting is counted
    // too.
    QSignalSpy unheard(w.desktop, &Desktop::unheard);
    const QString path = record(w);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(wait_until([&] { return unheard.count() == 1; }, 10)) << "no notification service: the balloon";
    // Emits the icon's own signal in place of a real click on the balloon.
    emit w.tray->icon->messageClicked();
    EXPECT_TRUE(wait_until([&] { return w.status->text() == not_opened_text(path); }, 5)) << w.status->text().toStdString();

    w.restore();
    QTest::mouseClick(w.bar->btn_open, Qt::LeftButton);
    // The bar's button opens the output folder, so the message names that folder and not the
    // recording.
    EXPECT_EQ(w.status->text(), not_opened_text(QString::fromStdString(w.settings.output_dir)));
}

#include "test_desktop.moc"
