#pragma once
// The settings window: nine panes chosen from a column on the left, every control writing its key
// into the live settings record at once. The file is the main window's business. Interface
// thread only.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QVariant>

#include "orvane/settings.h"
#include "orvane/widgets.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace orvane {

class HotkeyEdit;
class Toggle;

struct Pane {
    const char* key;
    const char* label;
};
inline constexpr Pane PANES[] = {
    {"video", "화질설정"}, {"audio", "소리"},  {"cam", "웹캠"},      {"mark", "표식"},   {"ink", "필기"},
    {"keys", "단축키"},    {"save", "저장"},   {"auto", "자동기능"}, {"ui", "숨김기능"},
};

Toggle* toggle(bool on);

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(Settings& settings, QWidget* parent, std::vector<std::string> cameras, bool has_dda);

    // Opens on pane `index` (0 the first); another index leaves the first.
    void show_pane(int index);

    QButtonGroup* navgroup = nullptr;
    QStackedWidget* stack = nullptr;
    QPushButton* btn_close = nullptr;
    // The control of each settings key (the combo, switch, chips, picker or edit).
    std::map<std::string, QWidget*> controls;
    // The two read-only labels of the marker and ink keys.
    QLabel* lbl_marker_key = nullptr;
    QLabel* lbl_ink_key = nullptr;
    QPushButton* btn_reset_keys = nullptr;
    QPushButton* btn_output_dir = nullptr;
    QPushButton* btn_shot_dir = nullptr;

signals:
    void changed();

private:
    // Writes `value` into the setting named `key` (as the setting's own type) and says so.
    void _set(const char* key, const QVariant& value);
    QWidget* _page(int index);
    void _build_video(QWidget* page);
    void _build_audio(QWidget* page);
    void _build_cam(QWidget* page);
    void _build_mark(QWidget* page);
    void _build_ink(QWidget* page);
    void _build_keys(QWidget* page);
    void _build_save(QWidget* page);
    void _build_auto(QWidget* page);
    void _build_ui(QWidget* page);
    // A combo that writes `key` when the user picks an item (never when it is only shown).
    QComboBox* _combo(const char* key, const Choices& items, const QVariant& current);
    Toggle* _toggle(const char* key, bool on);
    void _add(QWidget* page, const QString& name, QWidget* control, const QString& hint = {});
    void _choose_folder(const char* key, QLineEdit* edit, const QString& title);

    Settings& settings_;
    std::vector<std::string> cameras_;
    bool has_dda_ = false;
};

}  // namespace orvane
