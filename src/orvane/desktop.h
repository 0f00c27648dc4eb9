#pragma once
// What the desktop does with the program's files: opens one with its program, shows one in its
// folder, and tells of a saved recording with a notice the user can act on. Interface thread.

#include <map>

#include <QObject>
#include <QString>

namespace orvane {

// The status line's words when the desktop could not open or show `path`.
QString not_opened_text(const QString& path);

// Opens a file with the desktop's program for it, or a folder in the file manager; false when
// the desktop has no way to (no opener).
bool open_with_desktop(const QString& path);

class Desktop : public QObject {
    Q_OBJECT
public:
    explicit Desktop(QObject* parent = nullptr);

    // Shows a file selected in its folder: through the file manager where the desktop lets us
    // ask it, else by opening the folder. `failed` when neither worked, perhaps later.
    void show_in_folder(const QString& path);

    // A notice that `path` was saved, with the actions "열기" and "폴더에서 보기", through the
    // desktop's notification service; `unheard` where there is none, perhaps later.
    void notify_saved(const QString& title, const QString& text, const QString& path);

signals:
    void failed(const QString& path);
    void unheard(const QString& text, const QString& path);

private slots:
    // The user acted on notice `id`: `key` is "open", "show" or the notice itself ("default").
    void _on_action(uint id, const QString& key);
    void _on_closed(uint id, uint reason);

private:
    std::map<uint, QString> notices_;
};

}  // namespace orvane
