/*
 * Opens files through the desktop and answers clicks on notices. notices_ maps a notice's id to
 * its path; _on_action looks it up and _on_closed drops it.
 */
#include "orvane/desktop.h"

#include <QDesktopServices>
#include <QUrl>

namespace orvane {

QString not_opened_text(const QString& path)
{
    return QStringLiteral("데스크톱이 열지 못했다(여는 프로그램이 없다): %1").arg(path);
}

bool open_with_desktop(const QString& path)
{
    return !path.isEmpty() && QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void Desktop::_on_action(uint id, const QString& key)
{
    const auto it = notices_.find(id);
    if (it == notices_.end())
        return;
    // Copied, so the path does not depend on the entry staying in the map.
    const QString path = it->second;
    if (key == QLatin1String("open")) {
        if (!open_with_desktop(path))
            emit failed(path);
    } else if (key == QLatin1String("show") || key == QLatin1String("default")) {
        show_in_folder(path);
    }
}

void Desktop::_on_closed(uint id, uint)
{
    notices_.erase(id);
}

}  // namespace orvane
