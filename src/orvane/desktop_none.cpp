#include "orvane/desktop.h"

#include <QFileInfo>
#include <QMetaObject>

// Where the desktop has no services to ask: the file's folder opens, and notices go to the tray.

namespace orvane {

Desktop::Desktop(QObject* parent) : QObject(parent) {}

void Desktop::show_in_folder(const QString& path)
{
    const QFileInfo info(path);
    if (!open_with_desktop(info.absolutePath()))
        emit failed(path);
}

void Desktop::notify_saved(const QString&, const QString& text, const QString& path)
{
    // Told after the caller returns, as a service's answer would be.
    QMetaObject::invokeMethod(this, [this, text, path] { emit unheard(text, path); }, Qt::QueuedConnection);
}

}  // namespace orvane
