// Keeping a Linux desktop awake while recording goes through the session bus's screen-saver
// service: a private bus and a stand-in service of our own take the calls.
#include <cstdlib>
#include <sstream>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

#include <gtest/gtest.h>

#include "orvane/app.h"
#include "orvane/controller.h"
#include "choices.h"
#include "orvane/procio.h"
#include "qtwait.h"
#include "support.h"
#include "xtest.h"

using namespace orvane;

namespace {

// What a desktop's screen saver offers, remembering the calls.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Calls are kept in arrival order, so comparing the whole list checks their number, their
    // arguments and their sequence at once.
    QStringList calls;

public slots:
    // The returned 42 is the cookie. The later "UnInhibit 42" can only match if the controller
    // passes back the value it got here.
    uint Inhibit(const QString& app, const QString& reason)
    {
        calls << QStringLiteral("Inhibit %1 %2").arg(app, reason);
        return 42;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

}  // namespace

TEST(KeepAwake, InhibitsTheScreenSaverWhileRecording)
{
    // A bus of our own, before anything in this process asks for one.
    RunOutput bus = run_process({"/usr/bin/dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"}, 10);
    ASSERT_EQ(bus.code, 0) << bus.err;
    std::istringstream lines(bus.out);
    std::string address, pid;
    std::getline(lines, address);
    std::getline(lines, pid);
    struct Stop {
        std::string pid;
        ~Stop() { run_process({"/bin/kill", pid}, 5); }
    } stop{pid};
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    test::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);

    static int argc = 1;
    static char name[] = "test_keepawake";
    static char* argv[] = {name, nullptr};
    QApplication* app = make_app(argc, argv).release();
    (void)app;

    FakeScreenSaver saver;
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());
    ASSERT_TRUE(session.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    ASSERT_TRUE(session.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver, QDBusConnection::ExportAllSlots));

    Settings settings;
    Machine machine;
    test::Choices choices;
    Controller c(settings, machine, choices);
    c.keep_awake(true);
    c.keep_awake(true);  // once is enough
    c.keep_awake(false);
    c.keep_awake(false);
    EXPECT_EQ(saver.calls, (QStringList{QStringLiteral("Inhibit Orvane 녹화 중"), QStringLiteral("UnInhibit 42")}));

    // A recording holds the screen saver off only while "절전 막기" is on.
    ORVANE_REQUIRE_DISPLAY();
    settings.output_dir = home.path() + "/out";
    settings.countdown = 0;
    settings.fps = 15;
    settings.quality = "small";
    settings.mic_enabled = false;
    settings.system_enabled = false;
    machine = Machine::probe();
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keep awake" : "let sleep");
        settings.keep_awake = keep;
        saver.calls.clear();
        Controller rec(settings, machine, choices);
        rec.start();
        ASSERT_TRUE(rec.running());
        EXPECT_EQ(saver.calls.size(), keep ? 1 : 0);
        QTest::qWait(300);
        rec.stop();
        ASSERT_TRUE(test::wait_until([&] { return !rec.finalizing() && !rec.session(); }, 60));
        const QStringList expected =
            keep ? QStringList{QStringLiteral("Inhibit Orvane 녹화 중"), QStringLiteral("UnInhibit 42")} : QStringList{};
        EXPECT_EQ(saver.calls, expected);
    }
}

#include "test_keepawake.moc"
