/*
 * Turns one trigger into a saved picture: wait, settle the rectangle, grab it, write the file and
 * report by signal. The rectangle is settled only when the picture is due, so a delayed shot
 * follows the settings and the recording state of that later moment. A step that fails ends the
 * shot before the next one runs, and a cancelled window choice ends it without a word.
 */
#include "orvane/shooter.h"

#include <algorithm>

#include <QInputDialog>
#include <QStringList>
#include <QTimer>

#include "orvane/controller.h"
#include "orvane/plan.h"
#include "orvane/shot.h"

namespace orvane {

Shooter::Shooter(Controller& controller, const Settings& settings, const Machine& machine, QWidget* window)
    : QObject(window), controller_(controller), settings_(settings), machine_(machine), window_(window)
{
}

std::pair<std::optional<Rect>, QString> Shooter::shot_rect()
{
    // While a screen recording runs, what it records, wherever a followed target has gone.
    if (std::optional<Rect> recorded = controller_.recorded_rect_now())
        return {recorded, {}};
    std::optional<WindowInfo> chosen;
    // With no monitors the user is not asked, and shot_target answers with no window chosen.
    if (settings_.shot_target == "window" && !machine_.monitors.empty()) {
        const std::vector<WindowInfo> windows = list_windows();
        if (windows.empty())
            return {std::nullopt, QStringLiteral("창 목록이 없다(Windows 에서만).")};
        QStringList labels;
        for (const WindowInfo& w : windows)
            labels << QString::fromStdString(w.label());
        bool ok = false;
        const QString picked =
            QInputDialog::getItem(window_, QStringLiteral("창 고르기"), QStringLiteral("찍을 창"), labels, 0, false, &ok);
        if (!ok)
            return {std::nullopt, {}};
        // The dialog hands back the text and not its position. The labels were built in the order
        // of the windows, so the index found serves both lists; max keeps a failed lookup (-1)
        // from indexing outside the vector.
        chosen = windows[static_cast<std::size_t>(std::max<qsizetype>(0, labels.indexOf(picked)))];
    }
    const CaptureTarget t = shot_target(settings_.shot_target, chosen, settings_, machine_.monitors);
    switch (t.error) {
    case PlanError::no_screen:
        return {std::nullopt, QStringLiteral("화면을 못 찾았다.")};
    case PlanError::no_region:
        return {std::nullopt, QStringLiteral("영역을 먼저 고른다.")};
    case PlanError::window_gone:
        return {std::nullopt, QStringLiteral("그 창이 보이지 않는다.")};
    default:
        return {t.rect, {}};
    }
}

void Shooter::screenshot()
{
    // Looked up once, at the trigger: a recording that starts during the wait does not shorten it.
    // A stored delay of 3 waits 3000 ms.
    const int delay = controller_.running() ? 0 : settings_.shot_delay;
    if (delay > 0) {
        emit status(QStringLiteral("%1초 뒤에 찍는다…").arg(delay));
        // A coarse timer may fire 5 % early: the user tidies the screen for the whole delay.
        QTimer::singleShot(delay * 1000, Qt::PreciseTimer, this, &Shooter::shoot_now);
    } else {
        shoot_now();
    }
}

void Shooter::shoot_now()
{
    const auto [rect, why] = shot_rect();
    if (!rect) {
        // Empty text means the user backed out, which is no error.
        if (!why.isEmpty())
            emit error(why);
        return;
    }
    // Ink only from a running recording, and only when asked.
    std::shared_ptr<InkState> ink = settings_.shot_ink && controller_.running() ? controller_.ink_state() : nullptr;
    Frame frame;
    if (Status s = orvane::grab(*rect, frame, settings_.shot_cursor, ink); !s) {
        emit error(QStringLiteral("스크린샷 실패: %1").arg(QString::fromStdString(s.error())));
        return;
    }
    const ShotResult r = orvane::save(frame, *rect, shot_folder(settings_), settings_.shot_fmt, settings_.note, settings_.shot_clipboard);
    if (!r.ok) {
        emit error(QStringLiteral("스크린샷 실패: %1").arg(QString::fromStdString(r.message)));
        return;
    }
    QString said = QStringLiteral("스크린샷 저장: %1  (%2 × %3)").arg(QString::fromStdString(r.path)).arg(r.width).arg(r.height);
    // On success the message is a remark beside the saved path; on failure, above, it is the
    // reason.
    if (!r.message.empty())
        said += QStringLiteral("  (%1)").arg(QString::fromStdString(r.message));
    emit status(said);
    emit saved(QString::fromStdString(r.path));
}

}  // namespace orvane
