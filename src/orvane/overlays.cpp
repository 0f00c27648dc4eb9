/*
 * Builds and drives the floating countdown and mini bar, and works out where such windows go. The
 * countdown runs on a one-second timer that lowers n_ and repaints until it reaches zero, then
 * hides, reports and deletes itself. The mini bar holds no recording logic: its buttons emit
 * signals, and the owner pushes time, size and ink state back in. Both windows are shown first and
 * excluded from capture afterwards, because native_id has no handle to give before that. Where
 * exclusion does not work, the countdown hides early and the bar is placed through keep_off.
 */
#include "orvane/overlays.h"

#include <algorithm>
#include <cstdio>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTime>
#include <QTimer>

#include "orvane/app.h"
#include "orvane/markers.h"
#include "orvane/widgets.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

constexpr Qt::WindowFlags kFloating = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool;

const QString kTimeStyle = QStringLiteral("font-family: Consolas, monospace; font-size: 15px; font-weight: 700;");

}  // namespace

std::uint64_t native_id(QWidget* w)
{
    // Calling winId() on a widget without a native window would create one, so windowHandle() is
    // tested first.
    return w && w->windowHandle() ? static_cast<std::uint64_t>(w->winId()) : 0;
}

QRect logical_rect(const Rect& phys, double* dpr)
{
    // The centre decides, so a rectangle that spans two screens is still converted with a single
    // ratio.
    const int cx = phys.left + phys.width / 2, cy = phys.top + phys.height / 2;
    QScreen* chosen = nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect g = s->geometry();
        const double r = s->devicePixelRatio();
        // The screen's origin is used as it stands and its size alone is multiplied: a 1280 x 720
        // screen at ratio 1.5 covers 1920 x 1080 physical pixels.
        const QRect p(g.left(), g.top(), static_cast<int>(g.width() * r), static_cast<int>(g.height() * r));
        if (p.contains(cx, cy)) {
            chosen = s;
            break;
        }
    }
    if (!chosen)
        chosen = QGuiApplication::primaryScreen();
    const double ratio = chosen ? chosen->devicePixelRatio() : 1.0;
    if (dpr)
        *dpr = ratio;
    const QRect g = chosen ? chosen->geometry() : QRect();
    // Distances from the screen's origin shrink, not the origin itself. With a screen at left 1920
    // and ratio 1.5, a physical left of 2220 becomes 1920 + 300 / 1.5 = 2120. Sizes stay at least
    // 1, so a thin rectangle does not vanish. Without a screen the origin is 0 and the ratio 1,
    // which leaves the position unchanged.
    return QRect(g.left() + static_cast<int>((phys.left - g.left()) / ratio), g.top() + static_cast<int>((phys.top - g.top()) / ratio),
                 std::max(1, static_cast<int>(phys.width / ratio)), std::max(1, static_cast<int>(phys.height / ratio)));
}

QPoint keep_off(QSize size, QPoint want, const QRect& avoid, int margin, bool* kept_out, std::optional<QRect> inside)
{
    const QRect at(want, size);
    // An overlap does no harm when the system hides the window from recordings, so kept_out is
    // true in that case as well.
    if (capture_exclusion_works() || !at.intersects(avoid)) {
        if (kept_out)
            *kept_out = true;
        return want;
    }
    std::optional<Point> p;
    // A child widget is moved within its parent even where top-level windows cannot be positioned.
    // For a top-level window there, p stays empty, so the wish is returned with kept_out false.
    if (inside || windows_placeable()) {
        std::vector<Rect> areas;
        if (inside)
            areas.push_back(Rect{inside->left(), inside->top(), inside->width(), inside->height()});
        else
            for (QScreen* s : QGuiApplication::screens()) {
                // Each screen's area leaves out task bars and docks. All screens are offered, so
                // the window may end up on another one than it asked for.
                const QRect a = s->availableGeometry();
                areas.push_back(Rect{a.left(), a.top(), a.width(), a.height()});
            }
        p = place_outside(size.width(), size.height(), Point{want.x(), want.y()},
                          Rect{avoid.left(), avoid.top(), avoid.width(), avoid.height()}, areas, margin);
    }
    if (kept_out)
        *kept_out = p.has_value();
    return p ? QPoint(p->x, p->y) : want;
}

// ---- Countdown

Countdown::Countdown(int seconds, std::optional<QRect> over) : QWidget(nullptr, kFloating), n_(std::max(1, seconds))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Appearing must not take the keyboard focus from the program about to be recorded.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(220, 220);
    // screenAt gives null when the centre lies on no screen, for example in a gap between
    // monitors; the primary screen then serves.
    QScreen* screen = over ? QGuiApplication::screenAt(over->center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(screen->geometry().center() - QPoint(110, 110));
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    // A coarse timer may fire up to 5 % early, ending the count a quarter second short at five.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &Countdown::_tick);
    // Where the system cannot keep it out of the recording, it leaves the screen half a second
    // before the count ends: the first frame is taken a moment before then.
    if (!capture_exclusion_works()) {
        leave_ = new QTimer(this);
        leave_->setSingleShot(true);
        leave_->setInterval(500);
        leave_->setTimerType(Qt::PreciseTimer);
        connect(leave_, &QTimer::timeout, this, &QWidget::hide);
    }
}

void Countdown::start()
{
    show();
    exclude_from_capture(native_id(this));
    timer_->start();
    // A count of one begins in its last second, and its first tick already ends it, so the early
    // hide has to be armed here.
    _leave_early();
}

void Countdown::_leave_early()
{
    // A count of 3 reaches 1 after two seconds, hides at 2.5 s and finishes at 3 s. leave_ is null
    // where capture exclusion works, and the window then stays up to the end.
    if (leave_ && n_ == 1)
        leave_->start();
}

void Countdown::_tick()
{
    --n_;
    _leave_early();
    if (n_ <= 0) {
        timer_->stop();
        // Hidden before the signal goes out, so that a receiver that starts recording at once does
        // not find the window still shown.
        hide();
        emit finished();
        // Deferred because this runs inside the timer's own signal; deleting at once would destroy
        // the timer while it is still emitting.
        deleteLater();
        return;
    }
    update();
}

void Countdown::cancel()
{
    // The running timer marks a live count. Cancelling before start, after the end or a second
    // time does nothing, so one count does not report both finished and cancelled.
    if (!timer_->isActive())
        return;
    timer_->stop();
    if (leave_)
        leave_->stop();
    hide();
    emit cancelled();
    deleteLater();
}

void Countdown::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape)
        cancel();
}

void Countdown::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 22, 26, 200));
    p.drawEllipse(QRectF(rect()).adjusted(6, 6, -6, -6));
    QFont f(QStringLiteral("Consolas"));
    f.setPointSize(96);
    f.setBold(true);
    p.setFont(f);
    p.setPen(PALETTE().rec);
    p.drawText(rect(), Qt::AlignCenter, QString::number(n_));
}

// ---- MiniBar

MiniBar::MiniBar() : QWidget(nullptr, kFloating)
{
    setObjectName(QStringLiteral("minibar"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    _style();
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(10, 6, 8, 6);
    h->setSpacing(6);
    dot = new QLabel(QStringLiteral("●"));
    dot->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(PALETTE().rec.name()));
    lbl_time = new QLabel(QStringLiteral("00:00:00"));
    lbl_time->setStyleSheet(kTimeStyle);
    lbl_size = new QLabel;
    lbl_size->setObjectName(QStringLiteral("hint"));
    auto button = [this, h](const QString& text, const QString& tip, void (MiniBar::*signal)()) {
        auto* b = new QPushButton(text);
        if (!tip.isEmpty())
            b->setToolTip(tip);
        // Signal to signal: a click is passed on and changes nothing else in the bar.
        connect(b, &QPushButton::clicked, this, signal);
        return b;
    };
    btn_pause = button(QStringLiteral("일시정지"), {}, &MiniBar::pause_clicked);
    btn_marker = button(QStringLiteral("표식"), {}, &MiniBar::marker_clicked);
    btn_ink = button(QStringLiteral("✎"), QStringLiteral("필기"), &MiniBar::ink_clicked);
    // A click toggles the button by itself, before the owner has acted; set_ink then brings it in
    // line with the real state. setChecked does not emit clicked, so that correction does not come
    // back as another ink_clicked.
    btn_ink->setCheckable(true);
    btn_shot = button(QStringLiteral("📷"), QStringLiteral("스크린샷"), &MiniBar::shot_clicked);
    btn_stop = button(QStringLiteral("■ 정지"), {}, &MiniBar::stop_clicked);
    btn_stop->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; font-weight: 700; } "
                                           "QPushButton:disabled { background: %2; color: %3; }")
                                .arg(PALETTE().rec.name(), PALETTE().panel2.name(), PALETTE().ink_faint.name()));
    btn_show = button(QStringLiteral("창"), QStringLiteral("주 창 보기"), &MiniBar::show_clicked);
    for (QWidget* w : std::initializer_list<QWidget*>{dot, lbl_time, lbl_size, btn_pause, btn_marker, btn_ink, btn_shot,
                                                      btn_stop, btn_show})
        h->addWidget(w);
    adjustSize();
}

void MiniBar::_style()
{
    // Also called back by flash_, so the frame is restyled when the flash state changes. The
    // selector in the sheet names this widget's object name, which keeps the border off the labels
    // and buttons.
    const QString border = flash_.on() ? QStringLiteral("2px solid %1").arg(PALETTE().sel.name())
                                     : QStringLiteral("1px solid %1").arg(PALETTE().line.name());
    setStyleSheet(QStringLiteral("QWidget#minibar { background: %1; border: %2; border-radius: 9px; } "
                                 "QLabel { background: transparent; } QPushButton { padding: 4px 9px; }")
                      .arg(PALETTE().panel.name(), border));
}

void MiniBar::flash()
{
    flash_.start();
}

void MiniBar::set_ink(bool on)
{
    btn_ink->setChecked(on);
}

bool MiniBar::place_default(std::optional<QRect> avoid)
{
    // Placed by the size it will have: the style sheet applied, and room for the longest
    // time and size texts, so that it never grows over the screen's edge once shown.
    ensurePolished();
    // 99:59:59 is the widest elapsed time allowed for, formatted by the current clock setting. Set
    // clock before placing the bar, or the reserved width belongs to another format.
    lbl_time->setMinimumWidth(
        lbl_time->fontMetrics().horizontalAdvance(marker_time_text(clock, 99 * 3600 + 59 * 60 + 59, QTime(23, 59, 59))) + 2);
    lbl_size->setMinimumWidth(lbl_size->fontMetrics().horizontalAdvance(QStringLiteral("9999.9 MB · 표식 99")) + 2);
    adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return true;
    const QRect area = screen->availableGeometry();
    const QPoint spot(area.right() - width() - 16, area.bottom() - height() - 16);
    // Stays true when there is nothing to avoid, as keep_off is not called then.
    bool kept_out = true;
    move(avoid ? keep_off(size(), spot, *avoid, 16, &kept_out) : spot);
    return kept_out;
}

void MiniBar::show_bar()
{
    show();
    exclude_from_capture(native_id(this));
}

void MiniBar::set_state(double seconds, bool paused, long long size_bytes, int markers)
{
    lbl_time->setText(marker_time_text(clock, seconds, QTime::currentTime()));
    // setStyleSheet replaces the whole sheet, so the paused colour is appended to the base style
    // instead of being set alone.
    lbl_time->setStyleSheet(paused ? kTimeStyle + QStringLiteral(" color: %1;").arg(PALETTE().ink_faint.name()) : kTimeStyle);
    QString size = size_mb_text(size_bytes);
    if (markers > 0)
        size += QStringLiteral(" · 표식 %1").arg(markers);
    lbl_size->setText(size);
    // The button names what a click would do next, not the present state.
    btn_pause->setText(paused ? QStringLiteral("재개") : QStringLiteral("일시정지"));
}

void MiniBar::mousePressEvent(QMouseEvent* e)
{
    // Keeps the pointer's offset within the bar. Pressed at (500, 300) with the bar at (480, 290),
    // it holds (20, 10); moving the pointer to (600, 400) puts the bar at (580, 390).
    if (e->button() == Qt::LeftButton)
        drag_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

void MiniBar::mouseMoveEvent(QMouseEvent* e)
{
    if (drag_ && (e->buttons() & Qt::LeftButton))
        move(e->globalPosition().toPoint() - *drag_);
}

void MiniBar::mouseReleaseEvent(QMouseEvent*)
{
    drag_.reset();
}

}  // namespace orvane
