#pragma once
// Screenshots from every surface (the screenshot page, the recording page, the mini bar, the
// tray, the hotkey): what the stored target takes, or the recording's area while a screen
// recording runs; the delay; the picture with the pointer and the ink; the file; and what is said
// of it. Interface thread only.

#include <optional>
#include <utility>

#include <QObject>
#include <QString>

#include "orvane/screen.h"

class QWidget;

namespace orvane {

class Controller;
struct Machine;
struct Settings;

class Shooter : public QObject {
    Q_OBJECT
public:
    // `window` is the parent of the window choice.
    Shooter(Controller& controller, const Settings& settings, const Machine& machine, QWidget* window);

    // What a shot now takes, or why nothing (no text: the user cancelled the window choice).
    std::pair<std::optional<Rect>, QString> shot_rect();

public slots:
    // A shot after the stored delay (none while recording), each trigger its own.
    void screenshot();
    void shoot_now();

signals:
    void status(const QString& text);
    void error(const QString& text);
    // A picture was saved at `path`.
    void saved(const QString& path);

private:
    Controller& controller_;
    const Settings& settings_;
    const Machine& machine_;
    QWidget* window_;
};

}  // namespace orvane
