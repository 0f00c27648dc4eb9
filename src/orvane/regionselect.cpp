/*
 * Shows a dimmed window, lets the user drag a rectangle on it and emits the result. After start(),
 * press, move and release build `rect_`, which _to_physical converts before _finish hides the
 * window and emits `picked`; right click, Escape and a tiny drag reach _finish with no rectangle.
 * `origin_` is set only while a drag runs, and a null `rect_` makes paintEvent draw the hint. The
 * object ends in deleteLater, so it must live on the heap.
 */
#include "orvane/regionselect.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace orvane {

RegionSelector::RegionSelector() : per_screen_(QGuiApplication::platformName() == QLatin1String("wayland"))
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::CrossCursor);
    // The hint follows the pointer from monitor to monitor before a drag.
    setMouseTracking(true);
    if (per_screen_) {
        // Where windows cannot be placed: one screen's size, floating over the screen the desktop
        // opens it on (a full-screen window there may hide what lies beneath).
        _fit(QGuiApplication::primaryScreen());
        return;
    }
    QRect all;
    for (QScreen* s : QGuiApplication::screens())
        all = all.united(s->geometry());
    setGeometry(all);
}

void RegionSelector::_fit(QScreen* screen)
{
    if (screen)
        setFixedSize(screen->geometry().size());
}

void RegionSelector::start()
{
    if (per_screen_) {
        show();
        // windowHandle() may be null until the window is shown, so the connection comes after
        // show(). The signal tells only of later changes; the call below fits the screen it opened
        // on.
        connect(windowHandle(), &QWindow::screenChanged, this, &RegionSelector::_fit);
        _fit(windowHandle()->screen());
    } else if (QGuiApplication::screens().size() == 1) {
        showFullScreen();
    } else {
        show();
    }
    raise();
    activateWindow();
    setFocus();
}

void RegionSelector::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton) {
        _finish(std::nullopt);
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    origin_ = e->position().toPoint();
    rect_ = QRect(*origin_, QSize(1, 1));
    update();
}

void RegionSelector::mouseMoveEvent(QMouseEvent* e)
{
    if (!origin_) {
        // paintEvent stores where it drew the hint; comparing with that repaints only when the
        // hint would move, not on every pointer step.
        if (rect_.isNull() && _hint_area() != hint_at_)
            update();
        return;
    }
    rect_ = QRect(*origin_, e->position().toPoint()).normalized();
    update();
}

void RegionSelector::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !origin_)
        return;
    origin_.reset();
    // Both corners count: a drag from (10, 10) to (17, 17) is 8 × 8 and just passes, while a plain
    // click stays far below and cancels.
    if (rect_.width() < 8 || rect_.height() < 8)
        _finish(std::nullopt);
    else
        _finish(_to_physical(rect_));
}

void RegionSelector::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape)
        _finish(std::nullopt);
}

Rect RegionSelector::_to_physical(const QRect& r) const
{
    const QRect g = r.translated(per_screen_ && windowHandle() ? windowHandle()->screen()->geometry().topLeft()
                                                                : geometry().topLeft());
    // The screen under the centre sets one ratio for the whole selection. Only the distance from
    // that screen's corner is scaled: corner 1920, ratio 1.5 and x = 2020 give 1920 + 100 × 1.5 =
    // 2070.
    QScreen* screen = QGuiApplication::screenAt(g.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const double ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QRect s = screen ? screen->geometry() : QRect(0, 0, 0, 0);
    return Rect{static_cast<int>(s.left() + (g.left() - s.left()) * ratio),
                static_cast<int>(s.top() + (g.top() - s.top()) * ratio), static_cast<int>(g.width() * ratio),
                static_cast<int>(g.height() * ratio)};
}

void RegionSelector::_finish(std::optional<Rect> rect)
{
    // deleteLater waits for the event loop, so another key or button may still arrive; the flag
    // keeps `picked` to one emission.
    if (done_)
        return;
    done_ = true;
    hide();
    emit picked(rect);
    deleteLater();
}

void RegionSelector::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    if (!rect_.isNull()) {
        // Clear cuts a hole through the dimming; without the switch back to SourceOver the border
        // and the size text would erase too.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillRect(rect_, Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(QPen(QColor(QStringLiteral("#d9463b")), 2));
        p.drawRect(rect_);
        p.setPen(QColor(QStringLiteral("#ffffff")));
        QFont f(QStringLiteral("Consolas"));
        f.setPointSize(11);
        p.setFont(f);
        p.drawText(rect_.topLeft() + QPoint(4, -6), QStringLiteral("%1 × %2").arg(rect_.width()).arg(rect_.height()));
    } else {
        p.setPen(QColor(QStringLiteral("#ffffff")));
        QFont f(QStringLiteral("Malgun Gothic"));
        f.setPointSize(14);
        p.setFont(f);
        QString text = QStringLiteral("끌어서 영역을 고른다.  Esc 또는 오른쪽 단추: 취소");
        if (per_screen_)
            text += QStringLiteral("\n다른 화면에서 고르려면 Esc 로 닫고 그 화면을 한 번 누른 뒤 다시 고른다.");
        hint_at_ = _hint_area();
        p.drawText(hint_at_, Qt::AlignCenter, text);
    }
}

QRect RegionSelector::_hint_area() const
{
    // Centred on the whole desktop, the hint would fall across the seam of two monitors.
    QScreen* screen = per_screen_ ? nullptr : QGuiApplication::screenAt(QCursor::pos());
    const QRect area = screen ? screen->geometry().translated(-geometry().topLeft()) & rect() : QRect();
    return area.isEmpty() ? rect() : area;
}

}  // namespace orvane
