/*
 * Opens, closes and steers the drawing overlay on behalf of the controller's recording. toggle_ink
 * checks that drawing is possible, creates the overlay and starts a timer that closes it again if
 * compositing stops. Requests to close go to the overlay itself, and its closed signal leads to
 * _on_closed, where the pointer is dropped; a null overlay_ means drawing is off.
 */
#include "orvane/inkcontrol.h"

#include <QTimer>

#include "orvane/controller.h"
#include "orvane/inkoverlay.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

const QString kNoCompositing = QStringLiteral(
    "필기를 켤 수 없다. 창 합성(컴포지터)이 꺼진 데스크톱에서는 필기 창이 화면과 녹화를 검게 가린다. 합성을 켠 뒤 다시 누른다.");
const QString kNoInkUnderWine = QStringLiteral("wine 에서는 필기 창을 쓸 수 없다.");

}  // namespace

InkControl::InkControl(Controller& controller, Settings& settings, QObject* parent)
    : QObject(parent), controller_(controller), settings_(settings)
{
}

InkOverlay* InkControl::overlay() const
{
    return overlay_;
}

void InkControl::toggle_ink()
{
    const std::optional<Rect> area = controller_.recorded_rect();
    // Without a running recording, an area and an ink state there is nothing to draw on.
    // shown(false) tells listeners that the request did not turn drawing on.
    if (!controller_.running() || !area || !controller_.ink_state()) {
        emit shown(false);
        return;
    }
    if (overlay_) {
        overlay_->close_overlay();
        return;
    }
    if (controller_.recording_game() && settings_.ink_on_game == "off") {
        emit refused(QStringLiteral("게임 원천에서는 필기를 끄도록 설정돼 있다(설정 → 필기)."));
        emit shown(false);
        return;
    }
    // The overlay is a see-through window: without a compositing manager it would cover the
    // screen and the recording with black.
    if (const OverlayUse use = ink_overlay_use(); use != OverlayUse::works) {
        emit refused(use == OverlayUse::not_under_wine ? kNoInkUnderWine : kNoCompositing);
        emit shown(false);
        return;
    }
    overlay_ = new InkOverlay(controller_.ink_state(), *area, settings_);
    // Connected before open(), so a signal sent while opening is not lost.
    connect(overlay_, &InkOverlay::closed, this, &InkControl::_on_closed);
    connect(overlay_, &InkOverlay::misplaced, this, [this] {
        emit refused(QStringLiteral("필기 창이 녹화하는 화면이 아닌 다른 화면에 열려 닫았다. "
                                    "녹화하는 화면을 한 번 누른 뒤 필기를 다시 켜라."));
    });
    overlay_->open();
    emit shown(true);
    // Made once and reused, so later openings only restart it.
    if (!watch_) {
        watch_ = new QTimer(this);
        watch_->setInterval(250);
        connect(watch_, &QTimer::timeout, this, [this] {
            if (overlay_ && !compositing_active()) {
                close_ink();
                emit refused(QStringLiteral("창 합성(컴포지터)이 꺼져 필기 창을 닫았다. 그린 것은 영상에 그대로 남는다."));
            }
        });
    }
    watch_->start();
}

void InkControl::_on_closed()
{
    if (watch_)
        watch_->stop();
    if (overlay_)
        overlay_->deleteLater();
    overlay_ = nullptr;
    emit shown(false);
}

void InkControl::close_ink()
{
    if (overlay_)
        overlay_->close_overlay();
}

void InkControl::ink_pass()
{
    // An embedded overlay refuses with a message; otherwise the mode is flipped, and without an
    // overlay nothing happens.
    if (overlay_ && overlay_->embedded)
        emit refused(kNoPassHere);
    else if (overlay_)
        overlay_->set_pass(!overlay_->passing());
}

void InkControl::ink_clear()
{
    // Through the overlay when it is open: a stroke being drawn ends first, the selection goes.
    if (overlay_)
        overlay_->act(QStringLiteral("clear"));
    else if (controller_.ink_state())
        controller_.ink_state()->clear();
}

}  // namespace orvane
