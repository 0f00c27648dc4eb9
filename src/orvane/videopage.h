#pragma once
// The screen-recording page: the five target cards with their detail panes, the preview, the
// quality row, sound and webcam. It owns its controls and its keys of the settings.
// Interface thread only.

#include <initializer_list>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QVariant>
#include <QWidget>

#include "orvane/plan.h"
#include "orvane/settings.h"
#include "orvane/widgets.h"
#include "orvane/win32util.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class QVBoxLayout;

namespace orvane {

class Card;
class Chips;
class CornerPicker;
class LevelMeter;
class RecentList;
class Preview;
class Toggle;

const Choices& QUALITY_CHOICES();
const Choices& MOUSE_SIZES();
const Choices& WEBCAM_WIDTHS();
const Choices& REGION_PRESETS();


class VideoPage : public QWidget {
    Q_OBJECT
public:
    VideoPage(Settings& settings, Machine& machine);

    // The stored choices put into the controls, and back.
    void load();
    void apply();
    void store();

    // A target card pressed, or a region chip chosen.
    void choose_source(const QString& key);
    void choose_region_chip(const QVariant& key);
    // A picked region: clipped, made even, stored; `select` makes it the target.
    // True when the region was stored.
    bool take_region(std::optional<Rect> rect, bool select);
    // The note under the quality row, and the preview, follow the settings.
    void update_qnote();
    void refresh_preview();
    // The selected window record, if any.
    std::optional<WindowInfo> selected_window() const;
    // How the preview names the target, up to its first " · ".
    QString target_name() const;

    // The selected target; empty until the settings are put in, counting as "monitor".
    QString source;
    std::vector<WindowInfo> windows;

    std::map<QString, Card*> cards;
    QStackedWidget* details = nullptr;
    Chips* chips_monitor = nullptr;
    Chips* chips_region = nullptr;
    Chips* chips_mouse = nullptr;
    Chips* chips_game = nullptr;
    QComboBox* cb_window = nullptr;
    Preview* preview = nullptr;
    QComboBox* cb_quality = nullptr;
    QComboBox* cb_fps = nullptr;
    QComboBox* cb_size = nullptr;
    QPushButton* btn_advanced = nullptr;
    QLabel* lbl_qnote = nullptr;
    Toggle* tg_mic = nullptr;
    Toggle* tg_sys = nullptr;
    Toggle* tg_cam = nullptr;
    QComboBox* cb_mic = nullptr;
    QComboBox* cb_sys = nullptr;
    QComboBox* cb_cam = nullptr;
    QComboBox* cb_camw = nullptr;
    QWidget* mic_line = nullptr;
    // The system sound's level before a recording.
    QWidget* sys_line = nullptr;
    LevelMeter* meter_sys = nullptr;
    QWidget* cam_extra = nullptr;
    CornerPicker* corner = nullptr;
    LevelMeter* meter = nullptr;
    RecentList* recent = nullptr;

signals:
    void error(const QString& text);
    // The region target needs a region dragged on the screen.
    void region_wanted();
    // The link to the settings dialog.
    void settings_wanted();
    // A sound source was switched or another device chosen.
    void sound_changed();

protected:
    // The window list is read again whenever the page comes into view.
    void showEvent(QShowEvent* event) override;

private:
    // The parts of the page, top to bottom: the target cards and each target's line, the
    // quality row, the sound inputs, the webcam.
    QHBoxLayout* _target_cards();
    QStackedWidget* _target_details();
    void _quality_rows(QVBoxLayout* left);
    void _sound_rows(QVBoxLayout* right);
    QWidget* _webcam_row();
    void _select_choices();
    void _set_source(const QString& key);
    void _update_card_text();
    void _on_region_dragged(const Rect& rect);
    void _on_fps(int index);
    void _on_size(int index);
    void _on_corner(const QString& key);
    void _on_camw(int index);
    void _on_cam_toggle(bool on);
    void _refresh_windows();
    void _refresh_cameras();
    Rect _monitor_for(const Rect& rect) const;
    // The chosen target's rectangle, as the controller works it out.
    CaptureTarget _current_rect() const;
    QWidget* _sub(const QString& label, QWidget* inner, const QString& hint);
    Chips* _monitor_chips();
    Chips* _game_chips();
    Chips* _region_chips();

    Settings& settings_;
    Machine& machine_;
};

}  // namespace orvane
