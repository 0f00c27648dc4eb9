#pragma once
// The main window composes the program's interface: the tab row, the pages of the three tabs and
// the recording page, the bottom bar, the status line, the tray and the recording controller,
// and it owns the window's lifecycle (close, quit, restore). Interface thread only.

#include <map>
#include <memory>
#include <optional>

#include <QMainWindow>
#include <QPointer>

#include "orvane/controller.h"
#include "orvane/settings.h"

class QButtonGroup;
class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;

namespace orvane {

class AudioPage;
class BottomBar;
class InkControl;
class KeyBinding;
class Shooter;
class RecordingBars;
class RecordScreen;
class SettingsDialog;
class ShotPage;
class Desktop;
class IdleLevels;
class Tray;
class VideoPage;

class MainWindow : public QMainWindow, private RecordingChoices {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // The status line; an error shows in the warning colour.
    void set_status(const QString& text);
    void set_error(const QString& text);

    // Settings binding: the stored choices put on the pages, and back into the file.
    void load_settings();
    void save_settings() override;
    void open_settings(int pane = 0);

    // A region picked on the screen, or none when the picking was cancelled.
    void take_region(std::optional<Rect> rect);

    // Lifecycle.
    void restore();
    // Another start of the program asked for the window: shown as the tray's "열기" shows it.
    void show_again() { restore(); }
    void quit();
    // Asked from outside to end (a termination signal, the session's end): no question; a
    // running recording is stopped and its file finished first.
    void end_now();

    // What the window owns and its parts, public for the tests that press and read them.
    Settings settings;
    Machine machine;
    Controller* controller = nullptr;
    // Null when the desktop has no tray.
    Tray* tray = nullptr;
    Desktop* desktop = nullptr;
    // The sound inputs' levels on the idle video and voice pages.
    IdleLevels* levels = nullptr;
    // The countdown and the mini bar.
    RecordingBars* bars = nullptr;
    // Ink over the recorded area, and screenshots, from every surface.
    InkControl* ink = nullptr;
    Shooter* shooter = nullptr;
    // Runs while no ffmpeg is found.
    QTimer* ffmpeg_watch = nullptr;
    // The hotkeys, bound once the window is built.
    KeyBinding* keys = nullptr;
    // The settings dialog while it is open.
    QPointer<SettingsDialog> settings_dialog;
    // The question about unfinished recordings while it is asked.
    QPointer<QMessageBox> recovery_box;

    QStackedWidget* pages = nullptr;
    QStackedWidget* body = nullptr;
    QButtonGroup* tabs = nullptr;
    VideoPage* video = nullptr;
    AudioPage* audio = nullptr;
    ShotPage* shotpage = nullptr;
    BottomBar* bar = nullptr;
    RecordScreen* rec = nullptr;
    QLabel* status = nullptr;
    QPushButton* btn_gear = nullptr;

signals:
    // Every message of the status line, as it is shown.
    void status_changed(const QString& text, bool error);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Escape cancels a countdown also while this window has the keyboard.
    void keyPressEvent(QKeyEvent* event) override;
    // Remembers where the window stood (its client area), for restore.
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What the controller asks of the pages.
    QString mode() const override;
    QString target() const override;
    std::optional<WindowInfo> window() const override;
    QString target_name() const override;
    QString memo() const override;

    void _apply_settings();
    void _on_tab(int index);
    // Offers to make files of recordings that never finished (found in the output folder).
    void _offer_recovery();
    // While ffmpeg is missing the record button stays off (screenshots need none) and the program
    // looks for it again every few seconds.
    void _update_rec_button();
    void _look_for_ffmpeg();
    void _pick_region();
    // Levels of the chosen sound inputs while a page that records sound is in sight and nothing
    // records; closed otherwise.
    void _update_levels();
    // Both ink buttons of the recording page and the mini bar's show whether ink is on.
    void _show_ink(bool on);
    void _update_key_label();
    void _build();
    void _wire_controller();
    void _show_status(const QString& text, bool error);
    // The controller's news, shown on the window, the recording page and the mini bar.
    void _on_state(RecState state);
    void _on_began(const QString& name, const QString& label);
    void _on_finished(const Result& result);
    void _set_recording_ui(bool on);
    // Asks whether to stop a running recording and quit; yes stops it and waits for its file.
    bool _stop_for_quit();
    // Waits, showing so, until a stopped recording's file is finished.
    void _finish_pending();
    void _end_program();
    std::optional<QPoint> _hidden_at;
    // Looks of the folder while a crashed recording's files are still being finished.
    int recovery_looks_ = 0;
};

}  // namespace orvane
