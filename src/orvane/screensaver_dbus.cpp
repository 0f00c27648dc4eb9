/*
 * Keeps the screen on over the session bus: the cookie that Inhibit returns marks the hold and is
 * handed back to UnInhibit.
 */
#include "orvane/screensaver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

#include "orvane/app.h"

namespace orvane {

QString keep_awake_hint()
{
    return QStringLiteral("녹화 중 화면 꺼짐·절전을 막는다(데스크톱의 화면 보호기 서비스가 있을 때)");
}

void ScreenSaverHold::hold(bool on)
{
    // Presence is the state, not the number: a cookie of 0 still counts as held.
    if (on == cookie_.has_value())
        return;
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QDBusConnection::sessionBus());
    if (!saver.isValid())
        return;
    if (on) {
        // An error reply leaves the cookie empty, so the next hold(true) asks again.
        const QDBusReply<quint32> cookie = saver.call(QStringLiteral("Inhibit"), QString::fromLatin1(APP_NAME), QStringLiteral("녹화 중"));
        if (cookie.isValid())
            cookie_ = cookie.value();
    } else {
        saver.call(QStringLiteral("UnInhibit"), *cookie_);
        cookie_.reset();
    }
}

}  // namespace orvane
