#include "orvane/desktop.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>

#include "orvane/win32util.h"

// Where the desktop has no services to ask: Explorer shows a file selected, other systems open
// its folder, and notices go to the tray.

namespace orvane {

Desktop::Desktop(QObject* parent) : QObject(parent) {}

void Desktop::show_in_folder(const QString& path)
{
    const QFileInfo info(path);
    // An argument list, never a shell.
    const bool shown = IS_WIN ? QProcess::startDetached(QStringLiteral("explorer"),
                                                        {QStringLiteral("/select,"), QDir::toNativeSeparators(info.absoluteFilePath())})
                              : open_with_desktop(info.absolutePath());
    if (!shown)
        emit failed(path);
}

void Desktop::notify_saved(const QString&, const QString& text, const QString& path)
{
    // Told after the caller returns, as a service's answer would be.
    QMetaObject::invokeMethod(this, [this, text, path] { emit unheard(text, path); }, Qt::QueuedConnection);
}

}  // namespace orvane
