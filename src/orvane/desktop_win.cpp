#include "orvane/desktop.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>

// Windows: Explorer shows a file selected, and notices go to the tray.

namespace orvane {

Desktop::Desktop(QObject* parent) : QObject(parent) {}

void Desktop::show_in_folder(const QString& path)
{
    const QFileInfo info(path);
    // An argument list, never a shell.
    if (!QProcess::startDetached(QStringLiteral("explorer"), {QStringLiteral("/select,"), QDir::toNativeSeparators(info.absoluteFilePath())}))
        emit failed(path);
}

void Desktop::notify_saved(const QString&, const QString& text, const QString& path)
{
    // Told after the caller returns, as a service's answer would be.
    QMetaObject::invokeMethod(this, [this, text, path] { emit unheard(text, path); }, Qt::QueuedConnection);
}

}  // namespace orvane
