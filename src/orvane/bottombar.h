#pragma once
// The main page's bottom bar: the output folder with its free space, the note that goes into
// the file name with a preview of that name, and the record button. Interface thread only.

#include <QFrame>
#include <QString>

#include "orvane/settings.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace orvane {

class BottomBar : public QFrame {
    Q_OBJECT
public:
    explicit BottomBar(Settings& settings);

    void load();
    void apply();
    void store();

    // The tab in front: 0 video, 1 voice, 2 screenshot. It names the button and the file.
    void set_tab(int index);
    void update_name();
    // The name preview follows the clock's minute while nothing records.
    void refresh_minute();
    // The free space of the recording folder, also every 10 s by itself.
    void update_disk();
    // Off while no ffmpeg is found, except on the screenshot tab.
    void set_record_enabled(bool on);
    // The note that names the files.
    QString note() const;
    // The line under the start button: which key starts what.
    void set_key_hint(const QString& text);

    QLabel* lbl_dir = nullptr;
    QLabel* lbl_disk = nullptr;
    QLineEdit* ed_note = nullptr;
    QLabel* lbl_name = nullptr;
    QPushButton* btn_rec = nullptr;
    QPushButton* btn_open = nullptr;
    QLabel* lbl_keys = nullptr;

signals:
    // The free space of the output folder as the recording page shows it ("12.3 GB").
    void free_changed(const QString& text);
    // The desktop could not open `path`.
    void not_opened(const QString& path);
    void record_clicked();

private:
    void _pick_dir();
    void _open_path(const QString& path);
    void _on_note(const QString& text);

    Settings& settings_;
    int tab_ = 0;
    int name_minute_ = -1;
};

}  // namespace orvane
