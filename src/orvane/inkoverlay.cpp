/*
 * Turns mouse, pen and touch input over the recorded area into strokes in the shared ink state,
 * and paints that state back on the screen. Every device goes through begin, move and end, which
 * work in capture pixels and follow one pointer at a time. The tool decides which gesture is under
 * way, be it a stroke, a lasso, a dragged selection or an erasing path, and finish_input ends
 * whichever it is. Strokes are held by id and can vanish through undo, clear or expiry, so each
 * use checks that they still exist. When the window cannot be kept out of screen copies, the state
 * is told which area already shows the ink.
 */
#include "orvane/inkoverlay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QWindow>

#include "orvane/clock.h"
#include "orvane/inklayer.h"
#include "orvane/overlays.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

bool is_tool(const std::string& t)
{
    const auto& tools = TOOLS();
    return std::find(tools.begin(), tools.end(), t) != tools.end();
}

}  // namespace

// Lower case only, since keyPressEvent lowers the typed character before it looks here.
const std::vector<std::pair<char, std::string>>& TOOL_KEYS()
{
    static const std::vector<std::pair<char, std::string>> keys = {
        {'p', "pen"}, {'e', "erase"}, {'h', "rule"}, {'s', "shape"}, {'l', "lasso"}, {'t', "text"}, {'q', "laser"},
    };
    return keys;
}

// On Wayland a program cannot place its own windows, so there the window takes the whole screen
// and draws only within `area`. Elsewhere the window is exactly the recorded rectangle.
InkOverlay::InkOverlay(std::shared_ptr<InkState> state, const Rect& rect, Settings& settings)
    : state(std::move(state)),
      rect_phys(rect.even()),
      settings(settings),
      cfg(settings),
      embedded(QGuiApplication::platformName() == QLatin1String("wayland"))
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Moves without a button are needed too: the eraser's ring follows the hovering mouse.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // A tool name in the settings that is not known falls back to the pen.
    tool_ = is_tool(settings.ink_tool) ? settings.ink_tool : "pen";
    // Repaints 25 times a second, but only while something in the drawing changes with time.
    timer_.setInterval(40);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (this->state->animated()) {
            this->state->expire(mono_now());
            update();
        }
    });
    bar = new InkBar(this);
    connect(bar, &InkBar::tool_picked, this, &InkOverlay::set_tool);
    connect(bar, &InkBar::action, this, &InkOverlay::act);
    _update_cursor();
    _place();
}

InkOverlay::~InkOverlay()
{
    // The state can outlive this window, so a stroke still being drawn gets its end here; without
    // one it would never fade.
    finish_input();
    if (isVisible())
        _mark_on_screen(false);
    bar->hide_options();
    delete bar;
}

void InkOverlay::_place()
{
    // Also fills in `dpr`, on which all conversion between window and capture positions depends.
    const QRect logical = logical_rect(rect_phys, &dpr);
    if (!embedded) {
        setGeometry(logical);
        area = QRect(QPoint(0, 0), logical.size());
        return;
    }
    QScreen* screen = QGuiApplication::screenAt(logical.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // open compares the screen the desktop really chose with this one.
    wanted_ = screen;
    setScreen(screen);
    // A window of the screen's fixed size floats on tiling desktops too, where one that fills
    // the screen would hide everything beneath it; the desktop puts it over the screen.
    setFixedSize(screen->geometry().size());
    // Without a place on the screen, Qt takes the first screen for the window until the desktop
    // says where it is: the desktop then says nothing when that guess was right.
    QWidget::move(screen->geometry().topLeft());
    // With the screen at (1920, 0) and the recording at (2020, 50), the drawing area starts at
    // (100, 50) within the window.
    area = logical.translated(-screen->geometry().topLeft());
}

// At a dpr of 1.5 and an area starting at 100, a window x of 340 becomes 240 × 1.5 = 360.
// paintEvent applies the inverse.
std::pair<double, double> InkOverlay::to_phys(const QPointF& p) const
{
    return {(p.x() - area.left()) * dpr, (p.y() - area.top()) * dpr};
}

void InkOverlay::open()
{
    // Shown first, because the window handle used below exists only once the native window does.
    show();
    if (embedded) {
        // The desktop opens windows on the screen with the focus, whichever the program asks
        // for, and says where once it shows the window there, however long that takes.
        connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* screen) {
            if (isVisible() && screen != wanted_) {
                close_overlay();
                emit misplaced();
            }
        });
    }
    // True when the window could not be left out of screen copies, in which case its ink appears
    // in them by itself.
    recorded_ = !exclude_from_capture(native_id(this), true);
    // The bar is placed in the window's own coordinates when embedded, and in screen coordinates
    // otherwise.
    bar->show_bar(embedded ? area : geometry(), settings.ink_bar_pos);
    timer_.start();
    raise();
    activateWindow();
    setFocus();
    bar->raise();
    _mark_on_screen(true);
}

void InkOverlay::_mark_on_screen(bool on)
{
    // A window that is left out of copies never reports an area, so the ink has to be blended into
    // the frames.
    if (!recorded_)
        return;
    if (!on) {
        state->set_on_screen(std::nullopt);
        return;
    }
    // Once the compositing manager has drawn the window, screen copies hold its ink.
    QTimer::singleShot(80, this, [this] {
        // The window may have been hidden during the 80 milliseconds, and must then not be
        // reported as showing ink.
        if (isVisible())
            state->set_on_screen(rect_phys);
    });
}

void InkOverlay::close_overlay()
{
    finish_input();
    timer_.stop();
    _mark_on_screen(false);
    // Text still being typed is kept as a stroke. This comes before the window is hidden and
    // `closed` is sent.
    if (text_edit)
        _commit_text();
    cfg.store();
    settings.ink_tool = tool_;
    bar->hide_options();
    bar->hide();
    hide();
    emit closed();
}

void InkOverlay::set_pass(bool on)
{
    if (embedded)
        return;
    // Once input passes through, the release of a running stroke would never arrive here.
    if (on)
        finish_input();
    passing_ = on;
    bar->hide_options();
    // Taken back while the window is gone from the screen, and reported again 80 milliseconds
    // after it returns.
    _mark_on_screen(false);
    setWindowFlag(Qt::WindowTransparentForInput, on);
    show();  // a flag change hides the window
    // Changing the flag can give the window a new native handle, so what was set on the old one is
    // applied again.
    exclude_from_capture(native_id(this), true);
    _mark_on_screen(true);
    // The window manager forgot the bar's tie to the hidden window: shown again, the bar is
    // its tool window above it once more.
    if (bar->isVisible()) {
        bar->hide();
        bar->show();
    }
    // Again at the next paint: the window manager frames the shown window only meanwhile.
    pass_input_through(native_id(this), on);
    pass_pending_ = true;
    bar->set_pass(on);
    bar->raise();
    update();
}

void InkOverlay::_update_cursor()
{
    // The eraser has no cursor because paintEvent draws a ring of its real size instead.
    setCursor(tool_ == "erase" ? Qt::BlankCursor : tool_ == "lasso" ? Qt::ArrowCursor : Qt::CrossCursor);
}

void InkOverlay::set_tool(const std::string& t)
{
    if (!is_tool(t))
        return;
    // Ends the gesture while the old tool is still set, since move and begin choose their work by
    // `tool_`.
    finish_input();
    tool_ = t;
    _drop_selection();
    _update_cursor();
    bar->sync(tool_);
    emit tool_changed(tool_);
    update();
}

void InkOverlay::act(const QString& name)
{
    // A stroke still being drawn is ended first: undone unfinished, it would come back by
    // redo as a stroke that never ends.
    if (name == QLatin1String("undo")) {
        finish_input();
        state->undo();
    } else if (name == QLatin1String("redo")) {
        finish_input();
        state->redo_one();
    } else if (name == QLatin1String("clear")) {
        finish_input();
        state->clear();
        // The strokes it named are gone, and with them the use of the bar's selection options.
        _drop_selection();
        bar->hide_options();
    } else if (name == QLatin1String("pass"))
        set_pass(!passing_);
    else if (name == QLatin1String("close"))
        close_overlay();
    update();
}

// ---- Drawing

void InkOverlay::finish_input()
{
    // Does nothing when no stroke is open, so it can be called at any time.
    if (cur_)
        state->finish(*cur_, mono_now());
    cur_.reset();
    drag_move_.reset();
    lasso_.reset();
    erase_prev_.reset();
    // With no pointer named, the rest of a drag is ignored until the next press, for instance
    // after a tool key was hit in the middle of a stroke.
    pointer_.clear();
}

void InkOverlay::begin(const QPointF& p, double pressure, const std::string& pointer)
{
    if (passing_ || (settings.ink_pen_only && pointer == "touch"))
        return;
    // A press from a second device ends what the first one had begun; the first one's later moves
    // no longer match `pointer_`.
    finish_input();
    pointer_ = pointer;
    const auto [x, y] = to_phys(p);
    const ToolOptions& c = cfg[tool_];
    const double now = mono_now();
    if (tool_ == "erase") {
        _erase(x, y);
        return;
    }
    if (tool_ == "text") {
        // Only the press counts for text: the moves and the release that follow find no pointer
        // and do nothing.
        pointer_.clear();
        _begin_text(p);
        return;
    }
    if (tool_ == "lasso") {
        // _selection_stands runs first because it refreshes the box tested after it. A press
        // inside the box drags the selection, one outside drops it and starts a new lasso.
        if (_selection_stands() && sel_box_->x1 <= x && x <= sel_box_->x2 && sel_box_->y1 <= y && y <= sel_box_->y2) {
            drag_move_ = {x, y};
        } else {
            _drop_selection();
            lasso_ = std::vector<std::pair<double, double>>{{x, y}};
        }
        update();
        return;
    }
    Stroke s;
    s.tool = tool_;
    s.color = c.color.empty() ? "#ff4b43" : c.color;
    s.w = px(c.w);
    s.alpha = c.alpha;
    s.pts = {{x, y, pressure, now}};
    if (tool_ == "pen") {
        s.kind = c.kind;
        s.pressure = c.pressure;
        // The pen's highlighter kind has an opacity of its own and may lie behind other strokes;
        // these replace the general values set above.
        if (c.kind == "hi") {
            s.alpha = c.hi_alpha;
            s.behind = c.hi_behind;
        }
    } else if (tool_ == "rule") {
        s.style = c.style;
        s.alpha = c.style == "hi" ? c.alpha : c.alpha_line;
        s.behind = c.behind;
        // A ruled line has both ends from the start: move replaces the second one, and a press
        // without a move leaves a line of no length.
        s.pts.push_back(s.pts.front());
    } else if (tool_ == "shape") {
        s.kind = c.kind;
        s.fill = c.fill;
    }
    // Rules and shapes are rebuilt from this point at every move.
    press_ = {x, y};
    // The state owns the stroke from here on and only its id is kept, so later changes go through
    // state->edit, which reports when the stroke is gone.
    cur_ = state->add(std::move(s));
    update();
}

void InkOverlay::move(const QPointF& p, double pressure, bool shift, const std::string& pointer)
{
    const auto [x, y] = to_phys(p);
    if (pointer != pointer_)
        return;
    if (drag_move_) {
        // Measured from the last move rather than the press, as the strokes are shifted each time:
        // going from 100 to 104 to 110 shifts them by 4 and then by 6.
        const double dx = x - drag_move_->first, dy = y - drag_move_->second;
        drag_move_ = {x, y};
        if (!state->move_strokes(sel_, dx, dy))
            drag_move_.reset();
        // Called for its effect: it brings the selection's box to the new place, or drops a
        // selection whose strokes are gone.
        _selection_stands();
        update();
        return;
    }
    if (lasso_) {
        lasso_->push_back({x, y});
        update();
        return;
    }
    if (cur_) {
        const double now = mono_now();
        const auto [ox, oy] = press_;
        const std::string dir = cfg["rule"].dir;
        const bool there = state->edit(*cur_, [&](Stroke& s) {
            if (s.tool == "rule") {
                double ex = x, ey = y;
                // A direction fixed in the settings wins over the shift key.
                if (dir == "h") {
                    ey = oy;
                } else if (dir == "v") {
                    ex = ox;
                } else if (shift) {
                    const double step = std::numbers::pi / 12;
                    // Snaps to steps of 15 degrees and keeps the length: a drag by (100, 30) lies
                    // at 16.7 degrees, snaps to 15 and ends at about (100.8, 27.0).
                    const double angle = std::nearbyint(std::atan2(y - oy, x - ox) / step) * step;
                    const double dist = std::hypot(x - ox, y - oy);
                    ex = ox + dist * std::cos(angle);
                    ey = oy + dist * std::sin(angle);
                }
                s.pts = {s.pts.front(), {ex, ey, pressure, now}};
            } else if (s.tool == "shape" && s.kind != "auto") {
                // Built anew from the press to the pointer each time, so no points of an earlier
                // size remain.
                s.pts = shape_points(s.kind, ox, oy, x, y);
                for (InkPoint& pt : s.pts) {
                    pt.pressure = 0.5;
                    pt.t = now;
                }
                s.closed = s.kind != "line" && s.kind != "arrow";
                s.arrow = s.kind == "arrow";
            } else {
                // Free strokes and shapes of the kind "auto" collect the raw path instead.
                s.pts.push_back({x, y, pressure, now});
            }
        });
        if (!there)
            cur_.reset();  // cleared or erased while it was drawn
        update();
        return;
    }
    if (tool_ == "erase") {
        erase_cur_ = {x, y};
        if (erase_prev_)
            _erase(x, y);
        update();
    }
}

void InkOverlay::end(const std::string& pointer)
{
    if (pointer != pointer_)
        return;
    if (lasso_) {
        const auto path = std::move(*lasso_);
        lasso_.reset();
        // Runs before finish_input, which clears gestures but leaves the new selection alone.
        _select(path);
    }
    finish_input();
    update();
}

// Erases along the way from the last position, since pointer events can lie further apart than the
// eraser is wide.
void InkOverlay::_erase(double x, double y)
{
    const ToolOptions& c = cfg["erase"];
    const double r = px(c.w) * (c.mode == "part" ? 2.5 : 1.0);
    const auto prev = erase_prev_;
    erase_prev_ = {x, y};
    if (!prev) {
        state->erase_at(x, y, r, c.mode, c.only_hi);
        return;
    }
    const double len = std::hypot(x - prev->first, y - prev->second);
    // Steps are at most half a radius, but not below one pixel: with r = 10 a move of 32 takes 7
    // steps of about 4.6. At least one step is made even when the pointer has not moved.
    const int n = std::max(1, static_cast<int>(std::ceil(len / std::max(1.0, r / 2))));
    // Starts at 1 because the previous position was erased by the call before.
    for (int k = 1; k <= n; ++k)
        state->erase_at(prev->first + (x - prev->first) * k / n, prev->second + (y - prev->second) * k / n, r, c.mode,
                        c.only_hi);
}

// ---- Selection

void InkOverlay::_select(const std::vector<std::pair<double, double>>& path)
{
    _drop_selection();
    sel_ = state->select([&](double x, double y) { return inside_path(path, x, y); });
    if (!_selection_stands())
        return;
    bar->show_selection(static_cast<int>(sel_.size()));
}

// More than a test: it refreshes `sel_box_`, and when a selected stroke is missing it drops the
// whole selection and hides the bar's options. `sel_box_` may be read only after it returned true.
bool InkOverlay::_selection_stands()
{
    if (sel_.empty())
        return false;
    sel_box_ = state->box_of(sel_);
    if (sel_box_)
        return true;
    // Undo, erasing, expiry or clear took one of its strokes.
    _drop_selection();
    bar->hide_options();
    return false;
}

void InkOverlay::_drop_selection()
{
    sel_.clear();
    sel_box_.reset();
    drag_move_.reset();
}

void InkOverlay::selection_color(const std::string& color)
{
    // Refused when the selection no longer fits the state; the check then drops it if strokes are
    // missing.
    if (!state->recolor(sel_, color))
        _selection_stands();
    update();
}

void InkOverlay::selection_delete()
{
    state->remove(sel_);
    _drop_selection();
    update();
}

void InkOverlay::selection_copy()
{
    state->copy(sel_, 20, 20);
    _drop_selection();
    update();
}

// ---- Text

void InkOverlay::_begin_text(const QPointF& p)
{
    // Only one text field exists at a time: a press elsewhere keeps what was typed in the first.
    if (text_edit)
        _commit_text();
    const ToolOptions& c = cfg["text"];
    auto* edit = new QLineEdit(this);
    edit->move(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y() - 14)));
    edit->setMinimumWidth(120);
    edit->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.35); color: %1; border: 1px dashed #e8eaed;"
                                       " font-size: %2px; font-weight: 700; padding: 2px 4px;")
                            .arg(QString::fromStdString(c.color))
                            .arg(static_cast<int>(std::floor(14 + 3 * c.w))));
    // Kept in capture pixels, as the stroke needs it, while the field itself sits in window
    // coordinates.
    text_at_ = to_phys(p);
    connect(edit, &QLineEdit::returnPressed, this, &InkOverlay::_commit_text);
    text_edit = edit;
    edit->adjustSize();
    edit->show();
    edit->setFocus();
}

void InkOverlay::_commit_text()
{
    QLineEdit* edit = text_edit;
    // Cleared before anything else, so that a second call returns at once and the text cannot be
    // added twice.
    text_edit = nullptr;
    if (!edit)
        return;
    const std::string text = edit->text().trimmed().toStdString();
    edit->hide();
    // This can run inside the field's own returnPressed signal, where deleting it directly would
    // destroy the sender.
    edit->deleteLater();
    setFocus();
    // Blank text leaves no stroke. Escape relies on this: it empties the field and then commits
    // it.
    if (!text.empty()) {
        const ToolOptions& c = cfg["text"];
        const double now = mono_now();
        Stroke s;
        s.tool = "text";
        s.color = c.color;
        s.alpha = c.alpha;
        s.w = px(c.w);
        s.text = text;
        // The baseline lies 6 window units below the press, which is 9 capture pixels at a dpr of
        // 1.5.
        s.pts = {{text_at_.first, text_at_.second + 6 * dpr, 0.5, now}};
        // Text is complete at once, so it gets its end here and never becomes `cur_`.
        s.end = now;
        state->add(std::move(s));
    }
    update();
}

// ---- Input

void InkOverlay::mousePressEvent(QMouseEvent* e)
{
    // The activation asked for at opening can reach a busy window manager before the window is
    // mapped, and be dropped: a press on the drawing takes the keys for the tool shortcuts.
    if (!isActiveWindow())
        activateWindow();
    // While a pen is down, the system may send mouse events for the same movement; the flag keeps
    // them from drawing too. A mouse has no pressure and counts as 0.5.
    if (e->button() == Qt::LeftButton && !tablet_active_)
        begin(e->position(), 0.5, "mouse");
}

void InkOverlay::mouseMoveEvent(QMouseEvent* e)
{
    if (tablet_active_)
        return;
    if (e->buttons() & Qt::LeftButton) {
        move(e->position(), 0.5, e->modifiers() & Qt::ShiftModifier);
    } else if (tool_ == "erase") {
        erase_cur_ = to_phys(e->position());
        update();
    }
}

void InkOverlay::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && !tablet_active_)
        end();
}

#if QT_CONFIG(tabletevent)
void InkOverlay::tabletEvent(QTabletEvent* e)
{
    e->accept();
    // The floor keeps the lightest touch from having no pressure at all.
    const double pressure = std::max(0.05, e->pressure());
    switch (e->type()) {
    case QEvent::TabletPress:
        tablet_active_ = true;
        begin(e->position(), pressure, "pen");
        break;
    case QEvent::TabletMove:
        // A pen hovering above the tablet also sends moves, but without the button.
        if (e->buttons() & Qt::LeftButton)
            move(e->position(), pressure, e->modifiers() & Qt::ShiftModifier, "pen");
        break;
    case QEvent::TabletRelease:
        end("pen");
        tablet_active_ = false;
        break;
    default:
        break;
    }
}
#endif

bool InkOverlay::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* t = static_cast<QTouchEvent*>(e);
        if (!t->points().isEmpty()) {
            // Only the first finger draws. A cancelled touch ends like a lifted one and keeps what
            // was drawn so far.
            const QEventPoint& pt = t->points().front();
            // Some touch devices report no pressure, which arrives as 0; they draw like a mouse.
            const double pressure = pt.pressure() == 0 ? 0.5 : pt.pressure();
            if (e->type() == QEvent::TouchBegin)
                begin(pt.position(), pressure, "touch");
            else if (e->type() == QEvent::TouchUpdate)
                move(pt.position(), pressure, false, "touch");
            else
                end("touch");
        }
        // Qt sends the updates and the end of a touch only to a widget that accepted its
        // beginning.
        e->accept();
        return true;
    }
    default:
        return QWidget::event(e);
    }
}

void InkOverlay::keyPressEvent(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    if (e->key() == Qt::Key_Escape) {
        // The first Escape only discards the text being typed; the overlay closes when no field is
        // open.
        if (text_edit) {
            text_edit->clear();
            _commit_text();
        } else {
            close_overlay();
        }
    } else if (ctrl && e->key() == Qt::Key_Z) {
        act(QStringLiteral("undo"));
    } else if (ctrl && e->key() == Qt::Key_Y) {
        act(QStringLiteral("redo"));
    } else if (e->key() == Qt::Key_Delete) {
        if (!sel_.empty())
            selection_delete();
    } else if (!ctrl && e->text().size() == 1) {
        const char ch = static_cast<char>(e->text().at(0).toLower().unicode());
        for (const auto& [key, t] : TOOL_KEYS())
            if (key == ch)
                set_tool(t);
    }
    update();
}

// ---- Painting

void InkOverlay::paintEvent(QPaintEvent*)
{
    // Set by set_pass and done once, since the frame may be put around the window only after it is
    // shown.
    if (pass_pending_) {
        pass_pending_ = false;
        pass_input_through(native_id(this), passing_);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Matters where the window covers the whole screen: nothing may be drawn beyond the recorded
    // area.
    p.setClipRect(area);
    p.translate(area.topLeft());
    const auto [version, strokes] = state->snapshot();
    (void)version;
    // Strokes are in capture pixels: at a dpr of 1.5 a stroke at 360 is drawn at 240, under the
    // pointer that made it.
    paint_strokes(p, strokes, mono_now(), state->fade, 1.0 / dpr);
    p.setBrush(Qt::NoBrush);

    // The frames mark the drawing's edge and pass-through; where the recording would hold them
    // they stay off, and the bar's pass button shows the mode.
    if (!recorded_) {
        const QRectF edge = QRectF(QPointF(0, 0), QSizeF(area.size())).adjusted(1, 1, -2, -2);
        QPen dashed(QColor(232, 234, 237, 150), 1.5, Qt::DashLine);
        p.setPen(dashed);
        p.drawRect(edge);
        if (passing_) {
            p.setPen(QPen(QColor(52, 199, 89, 220), 1));
            p.drawRect(edge);
        }
    }
    if (tool_ == "erase" && erase_cur_ && !passing_) {
        const ToolOptions& c = cfg["erase"];
        // `_erase` uses the same factor of 2.5 on the width in capture pixels, so the ring shows
        // what will be erased; change both together.
        const double r = c.w * (c.mode == "part" ? 2.5 : 1.0);
        const QPointF at(erase_cur_->first / dpr, erase_cur_->second / dpr);
        p.setPen(QPen(Qt::white, 1.5));
        p.drawEllipse(at, r, r);
        p.setPen(QPen(QColor(0, 0, 0, 150), 1));
        // A dark ring just outside the white one keeps the eraser visible on bright and dark
        // content alike.
        p.drawEllipse(at, r + 1.5, r + 1.5);
    }
    const QPen thin(QColor(0xe8, 0xea, 0xed), 1, Qt::DashLine);
    if (lasso_ && !lasso_->empty()) {
        p.setPen(thin);
        QPainterPath path(QPointF(lasso_->front().first / dpr, lasso_->front().second / dpr));
        for (const auto& [x, y] : *lasso_)
            path.lineTo(x / dpr, y / dpr);
        p.drawPath(path);
    }
    // Only around strokes that still stand: undo, clear or expiry may have taken them.
    if (_selection_stands()) {
        p.setPen(thin);
        p.drawRect(QRectF(QPointF(sel_box_->x1 / dpr, sel_box_->y1 / dpr), QPointF(sel_box_->x2 / dpr, sel_box_->y2 / dpr))
                       .adjusted(-6, -6, 6, 6));
    }
}

}  // namespace orvane
