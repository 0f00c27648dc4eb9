#pragma once
// The main window: its start sequence, its frame (tab row, page stacks, bottom bar, status line),
// the video and audio pages with their binding to the settings, and the relay that brings a
// finished recording back to the interface thread.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QVariant>

#include "orvane/audio.h"
#include "orvane/overlays.h"
#include "orvane/recordscreen.h"
#include "orvane/screen.h"
#include "orvane/session.h"
#include "orvane/settings.h"
#include "orvane/win32util.h"

class QAction;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace orvane {

class Card;
class Chips;
class CornerPicker;
class LevelMeter;
class Preview;
class Toggle;

// Carries a finished recording's Result from the finalize thread; living on the interface thread,
// it delivers `done` there as a queued call.
class Relay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void done(const orvane::Result& result);
};

// (key, label) pairs behind a combo or a row of chips.
using Choices = std::vector<std::pair<QVariant, QString>>;
const Choices& QUALITY_CHOICES();
const Choices& MOUSE_SIZES();
const Choices& WEBCAM_WIDTHS();
const Choices& REGION_PRESETS();
const Choices& AUDIO_FORMATS();
const Choices& AUDIO_BITRATES();
// The five recording targets, in card order.
inline constexpr const char* TARGETS[] = {"monitor", "region", "window", "mouse", "game"};

// What a target records: its rectangle and, for followed targets, where it is now; or why not.
struct CaptureTarget {
    std::optional<Rect> rect;
    RectProvider provider;
    QString error;
};

// Interface thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void _set_status(const QString& text);
    void _set_error(const QString& text);

    // Settings binding.
    static void _select(QComboBox* combo, const QVariant& value, int fallback);
    void _load_settings();
    void _apply_settings();
    void _save_settings();
    void open_settings(int pane = 0);

    // Pages.
    void _on_tab(int index);
    void _on_source(const QString& key);
    void _set_source(const QString& key);
    void _update_card_text();
    void _on_region_chip(const QVariant& key);
    void _on_region(std::optional<Rect> rect);
    void _on_region_dragged(const Rect& rect);
    void _on_fps(int index);
    void _on_size(int index);
    void _update_qnote();
    void _on_corner(const QString& key);
    void _on_camw(int index);
    void _on_cam_toggle(bool on);
    void _on_note(const QString& text);
    void _update_name();
    void _refresh_windows();
    void _refresh_cameras();
    Rect _monitor_for(const Rect& rect) const;
    void _refresh_preview();
    void _update_disk();
    void _pick_dir();
    void _open_path(const QString& path);
    // The controller's view of the chosen target.
    CaptureTarget _current_rect() const;
    Rect _clamp(const Rect& rect) const;
    // The selected window record, if any.
    std::optional<WindowInfo> selected_window() const;

    // Recording controller.
    void toggle();
    void start();
    void stop();
    void toggle_pause();
    void add_marker(const QString& note = {});
    std::optional<Plan> _plan();
    // Begins the prepared recording: second 0 is now.
    void _start_now();
    void _countdown_cancelled();
    void _set_recording_ui(bool on);
    void _on_done(const Result& result);
    void _on_tick();
    // The clock is the program's own unless a test hands one in.
    void _check_schedule(const QDateTime& now);
    void _on_autostop();
    void _keep_awake(bool on);

    // Tray and lifecycle.
    void _on_tray(QSystemTrayIcon::ActivationReason reason);
    void _restore();
    void _quit();

    // Filled by later parts of the program.
    void _pick_region();
    void screenshot();
    void toggle_ink();
    void _update_key_label();

    Settings settings;
    std::unique_ptr<Session> session;
    // The stopped session whose files are still being merged (owned by `session`), else null.
    Session* finalizing = nullptr;
    QPointer<MiniBar> minibar;
    QPointer<Countdown> countdown;
    std::shared_ptr<InkState> ink_state;
    QPointer<QWidget> ink_overlay;
    std::vector<WindowInfo> windows;
    Relay* relay = nullptr;
    MonitorList monitors;
    std::vector<Device> mics;
    std::vector<Device> loops;
    std::vector<std::string> cameras;
    bool has_ddagrab = false;
    std::vector<Result> recent;  // newest first
    std::optional<double> _silent_since;
    QString _enc_note;
    QString _sched_fired;
    bool _skip_countdown = false;
    int _name_minute = -1;
    // The tray icon and its entries; null when the desktop has no tray.
    QSystemTrayIcon* tray = nullptr;
    QAction* act_toggle = nullptr;
    QAction* act_pause = nullptr;
    QAction* act_marker = nullptr;
    QTimer* tick = nullptr;
    QTimer* sched = nullptr;
    QTimer* autostop = nullptr;
    // The selected target; empty until the settings are put in, counting as "monitor".
    QString source;

    // The frame.
    QStackedWidget* pages = nullptr;
    QStackedWidget* body = nullptr;
    QButtonGroup* tabs = nullptr;
    QWidget* shotpage = nullptr;
    RecordScreen* rec = nullptr;
    QLabel* status = nullptr;
    QPushButton* btn_gear = nullptr;

    // Video page.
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
    QWidget* cam_extra = nullptr;
    CornerPicker* corner = nullptr;
    LevelMeter* meter = nullptr;

    // Audio page.
    Toggle* tg_amic = nullptr;
    Toggle* tg_asys = nullptr;
    QComboBox* cb_amic = nullptr;
    QComboBox* cb_asys = nullptr;
    LevelMeter* ameter = nullptr;
    QComboBox* cb_afmt = nullptr;
    QComboBox* cb_abr = nullptr;

    // Bottom bar.
    QLabel* lbl_dir = nullptr;
    QLabel* lbl_disk = nullptr;
    QLineEdit* ed_note = nullptr;
    QLabel* lbl_name = nullptr;
    QPushButton* btn_rec = nullptr;
    QLabel* lbl_keys = nullptr;

signals:
    // Every message of the status line, as it is shown.
    void status_changed(const QString& text, bool error);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape cancels a countdown also while this window has the keyboard.
    void keyPressEvent(QKeyEvent* event) override;
    // Remembers where the window stood (its client area), for _restore.
    void hideEvent(QHideEvent* event) override;

private:
    void _build();
    QWidget* _build_video_page();
    QWidget* _build_audio_page();
    QWidget* _build_bar();
    void _show_status(const QString& text, bool error);
    // The quality, rate, size, webcam and sound-format choices put into their controls.
    void _select_choices();
    // Index into `monitors` for a stored choice: itself when listed, else monitor 1 (or the
    // only entry).
    int _monitor_index(int wanted) const;
    // The stored mouse-area size, width and height.
    std::pair<int, int> _mouse_size() const;
    QComboBox* _combo(const Choices& items);
    QWidget* _sub(const QString& label, QWidget* inner, const QString& hint);
    Chips* _monitor_chips();
    Chips* _game_chips();
    Chips* _region_chips();
    void _fill_mic(QComboBox* combo);
    void _fill_loop(QComboBox* combo, Toggle* sw);
    void _build_tray();
    void _install_hotkeys();
    void _uninstall_hotkeys();
    static void _detect_hw();
    // Asks whether to stop a running recording and quit; yes stops it and waits for its file.
    bool _stop_for_quit();
    // Waits, showing so, until a stopped recording's file is finished.
    void _finish_pending();
    void _end_program();
    std::optional<quint32> inhibit_cookie_;
    std::optional<QPoint> _hidden_at;
};

}  // namespace orvane
