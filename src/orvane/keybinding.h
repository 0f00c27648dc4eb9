#pragma once
// The program's seven hotkeys as the settings name them: made into system-wide keys (or window
// shortcuts), made again when the settings change, and the hint that says which key starts what
// and where it works. Interface thread only.

#include <memory>

#include <QObject>
#include <QString>

class QWidget;

namespace orvane {

class Hotkeys;
struct Settings;

class Controller;
class InkControl;
class Shooter;

class KeyBinding : public QObject {
    Q_OBJECT
public:
    // `window` receives the keys where the system gives them only to a window.
    KeyBinding(QWidget* window, const Settings& settings, QObject* parent = nullptr);
    ~KeyBinding() override;

    // The actions go to the slots every other surface presses.
    void drive(Controller& controller, Shooter& shooter, InkControl& ink);
    // The keys of the settings, installed when `on`; any earlier ones go first.
    void bind(bool on);
    void unbind();
    // The keys as they were last bound; null before the first bind.
    const Hotkeys* hotkeys() const { return hotkeys_.get(); }

    // The hint beside the start button of tab `tab` (0 video, 1 voice, 2 screenshots), and the
    // screenshot page's.
    QString start_hint(int tab) const;
    QString shot_hint() const;

signals:
    // One signal per action a key can have.
    void toggle();
    void pause();
    void marker();
    void shot();
    void ink();
    void ink_pass();
    void ink_clear();
    // Where the keys work has changed: the hints read anew.
    void changed();

private:
    void _fired(const QString& action);

    QWidget* window_;
    const Settings& settings_;
    std::unique_ptr<Hotkeys> hotkeys_;
};

}  // namespace orvane
