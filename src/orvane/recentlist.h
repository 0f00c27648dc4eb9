#pragma once
// The program's last recordings of one kind (videos or sound), as the settings keep them:
// missing files are left out. Each can be opened, shown in its folder, its path copied, or moved
// to the trash after asking; a double click opens.

#include <QStringList>
#include <QWidget>

#include "orvane/settings.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace orvane {

class RecentList : public QWidget {
    Q_OBJECT
public:
    // `extensions`: the kinds of file listed, lower case without the dot.
    RecentList(const Settings& settings, QStringList extensions, QWidget* parent = nullptr);

    // Reads the settings' list again.
    void refresh();
    // The path of the selected line, or empty.
    QString selected() const;

    QListWidget* list = nullptr;
    QLabel* empty = nullptr;
    QPushButton* btn_open = nullptr;
    QPushButton* btn_show = nullptr;
    QPushButton* btn_copy = nullptr;
    QPushButton* btn_trash = nullptr;

signals:
    void show_wanted(const QString& path);
    void not_opened(const QString& path);
    void status(const QString& text, bool error);

private:
    void _open();
    void _copy();
    void _trash();
    void _update_buttons();

    const Settings& settings_;
    const QStringList extensions_;
};

}  // namespace orvane
