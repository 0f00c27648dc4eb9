#include "orvane/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include "orvane/fsutil.h"

namespace orvane {

namespace {

constexpr const char* kShow = "show\n";

// The display this copy's windows go to: the same key for every start that shares it.
QByteArray session_key()
{
    QByteArray key = QDir::homePath().toUtf8();
    key += '\n' + QByteArray::fromStdString(env_text("USER"));
    key += '\n' + QByteArray::fromStdString(env_text("XDG_RUNTIME_DIR"));
    key += '\n' + QByteArray::fromStdString(env_text("WAYLAND_DISPLAY"));
    key += '\n' + QByteArray::fromStdString(env_text("DISPLAY"));
    return key;
}

}  // namespace

QString SingleInstance::socket_path()
{
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(session_key(), QCryptographicHash::Sha256).toHex().left(16));
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return QDir(dir).filePath(QStringLiteral("orvane-") + hash);
}

SingleInstance::Claim SingleInstance::claim()
{
    const QString path = socket_path();
    // Two starts at once: one decides at a time (after five seconds the other goes on without
    // it). A lock left by a crash is taken over, since its process is gone.
    QLockFile guard(path + QStringLiteral(".lock"));
    guard.setStaleLockTime(10000);
    guard.tryLock(5000);

    QLocalSocket running;
    running.connectToServer(path);
    if (running.waitForConnected(1000)) {
        running.write(kShow);
        running.flush();
        const bool told = running.waitForBytesWritten(2000) || running.bytesToWrite() == 0;
        // Read to the end: the first copy closes once it has taken the request.
        running.waitForDisconnected(2000);
        if (told)
            return Claim::handed;
    }
    // Nobody answers: a socket file that stayed after a crash goes.
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::_on_connection);
    return server_.listen(path) ? Claim::first : Claim::alone;
}

void SingleInstance::_on_connection()
{
    while (QLocalSocket* client = server_.nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] {
            const QByteArray asked = client->readAll();
            if (asked.contains("show"))
                emit show_requested();
            client->disconnectFromServer();
        });
    }
}

}  // namespace orvane
