/*
 * Asks the file manager and the notification service on the session bus to show a saved file or
 * announce it. Requests go out asynchronously, and a watcher's callback handles the answer on the
 * event loop, so errors surface as `failed` or `unheard` after the caller has returned. A notice
 * that was accepted leaves its id and path in `notices_`, which ties later signals about that id
 * to a file.
 */
#include "orvane/desktop.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include "orvane/app.h"

// The freedesktop services: notifications, and the file manager's ShowItems. Calls never block
// the interface thread: a service that hangs costs nothing but its notice.

namespace orvane {

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

Desktop::Desktop(QObject* parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Both subscriptions exist before a notice can be sent, so an early click is not missed. Slots
    // are matched by signature text: their argument types must fit the signal's.
    bus.connect(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"), this,
                SLOT(_on_action(uint, QString)));
    bus.connect(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("NotificationClosed"), this,
                SLOT(_on_closed(uint, uint)));
}

void Desktop::show_in_folder(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs, not plain paths.
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Parented to this object, so destroying it also drops calls still waiting.
    auto* watch = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, path, folder] {
        watch->deleteLater();
        // No file manager to ask: the folder, opened as any folder is.
        if (watch->isError() && !open_with_desktop(folder))
            emit failed(path);
    });
}

void Desktop::notify_saved(const QString& title, const QString& text, const QString& path)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("Notify"));
    // A flat list of key and label pairs: "open" is followed by its label "열기".
    const QStringList actions = {QStringLiteral("default"), QStringLiteral("폴더에서 보기"), QStringLiteral("open"),
                                 QStringLiteral("열기"),    QStringLiteral("show"),          QStringLiteral("폴더에서 보기")};
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("transfer.complete"));
    // Argument types must match Notify's signature, hence uint(0), which replaces no earlier
    // notice; -1 leaves the display time to the service.
    call << QString::fromLatin1(APP_NAME) << uint(0) << QStringLiteral("video-x-generic") << title << text << actions
         << hints << -1;
    auto* watch = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watch, &QDBusPendingCallWatcher::finished, this, [this, watch, text, path] {
        watch->deleteLater();
        const QDBusPendingReply<uint> reply = *watch;
        if (reply.isError())
            emit unheard(text, path);
        else
            notices_[reply.value()] = path;
    });
}

}  // namespace orvane
