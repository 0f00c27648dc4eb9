/*
 * Answers the controller's signals by opening, updating and closing two floating windows, and
 * wires their buttons straight to the controller, ink and screenshot objects. The countdown
 * appears on the counting state, while the mini bar waits for a call to open_minibar and goes when
 * the controller reports the recording finished. Both are held through QPointer, which turns null
 * once the window is destroyed, so later calls test it before touching a window.
 */
#include "orvane/recordingbars.h"

#include <QPushButton>

#include "orvane/inkcontrol.h"
#include "orvane/overlays.h"
#include "orvane/shooter.h"

namespace orvane {

RecordingBars::RecordingBars(Controller& controller, const Settings& settings, InkControl& ink, Shooter& shooter,
                             QObject* parent)
    : QObject(parent), controller_(controller), settings_(settings), ink_(ink), shooter_(shooter)
{
    connect(&controller_, &Controller::state_changed, this, &RecordingBars::_on_state);
    connect(&controller_, &Controller::finished, this, &RecordingBars::_close_minibar);
    connect(&controller_, &Controller::marker_added, this, [this] {
        if (minibar_ && settings_.marker_beep == "flash")
            minibar_->flash();
    });
    connect(&controller_, &Controller::ticked, this, [this](const LiveFigures& live) {
        if (live.running && minibar_)
            minibar_->set_state(live.elapsed, live.paused, live.temp_bytes, live.markers);
    });
}

RecordingBars::~RecordingBars()
{
    // Deleting null does nothing, so a window that is already gone needs no test.
    delete minibar_.data();
    delete countdown_.data();
}

std::optional<QRect> RecordingBars::recorded_area() const
{
    const std::optional<Rect> area = controller_.recorded_rect();
    if (!area || controller_.records_window_itself())
        return std::nullopt;
    return logical_rect(*area);
}

void RecordingBars::_on_state(RecState state)
{
    if (state != RecState::counting)
        countdown_ = nullptr;  // it deletes itself
    if (state == RecState::counting) {
        countdown_ = new Countdown(controller_.countdown_seconds(), recorded_area());
        // Connected before start, so that no signal of the countdown can be missed.
        connect(countdown_, &Countdown::finished, &controller_, &Controller::start_now);
        connect(countdown_, &Countdown::cancelled, &controller_, &Controller::countdown_cancelled);
        countdown_->start();
    } else if (state == RecState::finishing && minibar_) {
        // The bar stays up until finished arrives; ink, screenshot and show are left as they are.
        minibar_->btn_stop->setEnabled(false);
        minibar_->btn_pause->setEnabled(false);
        minibar_->btn_marker->setEnabled(false);
    }
}

bool RecordingBars::open_minibar()
{
    // With no bar wanted the answer is also true: nothing will lie over the recorded area.
    if (!settings_.minibar)
        return true;
    minibar_ = new MiniBar;
    minibar_->clock = QString::fromStdString(settings_.marker_clock);
    Controller* c = &controller_;
    connect(minibar_, &MiniBar::pause_clicked, c, &Controller::toggle_pause);
    connect(minibar_, &MiniBar::marker_clicked, c, [c] { c->add_marker(); });
    connect(minibar_, &MiniBar::stop_clicked, c, &Controller::stop);
    connect(minibar_, &MiniBar::show_clicked, this, &RecordingBars::show_wanted);
    connect(minibar_, &MiniBar::ink_clicked, &ink_, &InkControl::toggle_ink);
    connect(minibar_, &MiniBar::shot_clicked, &shooter_, &Shooter::screenshot);
    const bool kept_out = minibar_->place_default(recorded_area());
    minibar_->show_bar();
    return kept_out;
}

void RecordingBars::_close_minibar()
{
    if (!minibar_)
        return;
    // Hidden at once, because deleteLater waits for the event loop; the delay also lets a click
    // handler of the bar return before the bar is destroyed. With the pointer null, later ticks
    // pass it by.
    minibar_->hide();
    minibar_->deleteLater();
    minibar_ = nullptr;
}

void RecordingBars::set_ink(bool on)
{
    if (minibar_)
        minibar_->set_ink(on);
}

bool RecordingBars::cancel_countdown()
{
    if (!countdown_)
        return false;
    countdown_->cancel();
    return true;
}

}  // namespace orvane
