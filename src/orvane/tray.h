#pragma once
// The tray icon and its menu. It shows the controller's state (icon, entries, tooltip, balloons)
// and calls the controller's slots; the window's own entries go out as signals. Created only
// where the desktop has a tray. Interface thread only.

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;
class QWidget;

namespace orvane {

class Controller;
struct LiveFigures;
struct Result;
enum class RecState;

class Tray : public QObject {
    Q_OBJECT
public:
    // `window` is the main window: messages meant for a hidden window go to the tray.
    Tray(Controller& controller, QWidget* window);

    // Null when the desktop has no tray.
    static Tray* create(Controller& controller, QWidget* window);

    void show_message(const QString& text, int ms = 3000);
    // Takes the icon off the tray (the program ends).
    void hide();
    // A balloon about a saved file: a click on it asks to see the file (`saved_clicked`).
    void show_saved(const QString& text, const QString& path);

    QSystemTrayIcon* icon = nullptr;
    QMenu* menu = nullptr;
    QAction* act_toggle = nullptr;
    QAction* act_pause = nullptr;
    QAction* act_marker = nullptr;

signals:
    void show_wanted();
    void quit_wanted();
    void screenshot_wanted();
    void saved_clicked(const QString& path);

private:
    void _on_tray(QSystemTrayIcon::ActivationReason reason);
    void _on_state(RecState state);
    void _set_recording_ui(bool on);
    void _on_tick(const LiveFigures& live);
    void _on_marker(int count, double t);
    void _on_finished(const Result& result);
    bool _window_hidden() const;

    Controller& controller_;
    QWidget* window_;
    QString saved_;  // the file of the balloon shown last, if it was about one
};

}  // namespace orvane
