#pragma once
// The windows that float over the screen around a recording: the countdown before second 0 and
// the mini bar while it runs. They follow the controller's news by themselves and press the same
// controller, ink and screenshot slots as every other surface. Interface thread only.

#include <optional>

#include <QObject>
#include <QPointer>
#include <QRect>

#include "orvane/controller.h"

namespace orvane {

class Countdown;
class InkControl;
class MiniBar;
class Shooter;

class RecordingBars : public QObject {
    Q_OBJECT
public:
    RecordingBars(Controller& controller, const Settings& settings, InkControl& ink, Shooter& shooter,
                  QObject* parent = nullptr);
    // The floating windows have no parent: they go with this.
    ~RecordingBars() override;

    // Null while not shown.
    MiniBar* minibar() const { return minibar_; }
    Countdown* countdown() const { return countdown_; }
    // The mini bar for the recording that just began, when the settings want one; false when it
    // had to stay over the recorded area.
    bool open_minibar();
    void set_ink(bool on);
    // Escape caught elsewhere; false with no countdown running.
    bool cancel_countdown();
    // The prepared or running screen recording's area in logical pixels; none for voice and for
    // a window recorded as itself (nothing lying over it shows).
    std::optional<QRect> recorded_area() const;

signals:
    // The mini bar's "show the window" button.
    void show_wanted();

private:
    void _on_state(RecState state);
    void _close_minibar();

    Controller& controller_;
    const Settings& settings_;
    InkControl& ink_;
    Shooter& shooter_;
    QPointer<MiniBar> minibar_;
    QPointer<Countdown> countdown_;
};

}  // namespace orvane
