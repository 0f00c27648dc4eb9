#pragma once
// The screenshot tab: target, format, delay, extras and folder on the left; a preview with a
// second shoot button and the recent pictures on the right. It edits the shot settings in
// place; taking the picture is the main window's work.

#include <map>
#include <string>

#include <QWidget>

#include "orvane/screen.h"
#include "orvane/settings.h"

class QFrame;
class QGridLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;

namespace orvane {

class Card;
class GlassButton;
class Preview;

class ShotPage : public QWidget {
    Q_OBJECT
public:
    explicit ShotPage(Settings& settings);

    void set_target(const QString& key);
    // The folder line follows the settings.
    void apply();
    // `shot_dir`, or the default screenshot folder when it is empty.
    std::string folder() const;
    void add_recent(const std::string& path, bool remember = true);
    // Names the monitor the monitor card takes, the one chosen on the recording tab: its number
    // and size.
    void show_monitor(const MonitorList& monitors);
    // The line beside the shoot button: its key.
    void set_key_hint(const QString& text);

    std::map<QString, Card*> cards;
    QLabel* lbl_dir = nullptr;
    QLabel* lbl_key = nullptr;
    QLabel* lbl_count = nullptr;
    QPushButton* btn_shoot = nullptr;
    QPushButton* btn_dir = nullptr;
    QPushButton* btn_open = nullptr;
    GlassButton* glass_shoot = nullptr;
    Preview* preview = nullptr;
    QListWidget* recent = nullptr;

signals:
    void shoot();
    void target_changed(const QString& key);
    void pick_region();
    // The desktop could not open `path`.
    void not_opened(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // The parts of the page: the target cards, the options box with its chips and folder line,
    // and the column of recent pictures.
    QGridLayout* _target_cards();
    QFrame* _options();
    QWidget* _with_chips();
    QWidget* _folder_row();
    QVBoxLayout* _recent_column();
    void _on_card(const QString& key);
    void _choose_folder();
    void _place_glass();

    Settings& settings_;
};

}  // namespace orvane
