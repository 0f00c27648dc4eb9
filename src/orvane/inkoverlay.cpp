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

#include "orvane/clock.h"
#include "orvane/inklayer.h"
#include "orvane/overlays.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

bool same_stroke(const Stroke& a, const Stroke& b)
{
    return a.tool == b.tool && a.color == b.color && a.text == b.text && a.pts == b.pts;
}

bool is_tool(const std::string& t)
{
    const auto& tools = TOOLS();
    return std::find(tools.begin(), tools.end(), t) != tools.end();
}

}  // namespace

const std::vector<std::pair<char, std::string>>& TOOL_KEYS()
{
    static const std::vector<std::pair<char, std::string>> keys = {
        {'p', "pen"}, {'e', "erase"}, {'h', "rule"}, {'s', "shape"}, {'l', "lasso"}, {'t', "text"}, {'q', "laser"},
    };
    return keys;
}

InkOverlay::InkOverlay(std::shared_ptr<InkState> state, const Rect& rect, Settings& settings)
    : state(std::move(state)), rect_phys(rect.even()), settings(settings), cfg(settings)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    tool = is_tool(settings.ink_tool) ? settings.ink_tool : "pen";
    timer.setInterval(40);
    connect(&timer, &QTimer::timeout, this, [this] {
        if (this->state->animated()) {
            this->state->expire(mono_now());
            update();
        }
    });
    bar = new InkBar(this);
    connect(bar, &InkBar::tool_picked, this, &InkOverlay::set_tool);
    connect(bar, &InkBar::action, this, &InkOverlay::_action);
    _update_cursor();
    _place();
}

InkOverlay::~InkOverlay()
{
    if (isVisible())
        _mark_on_screen(false);
    bar->hide_options();
    delete bar;
}

void InkOverlay::_place()
{
    setGeometry(logical_rect(rect_phys, &dpr));
}

std::pair<double, double> InkOverlay::to_phys(const QPointF& p) const
{
    return {p.x() * dpr, p.y() * dpr};
}

void InkOverlay::open()
{
    show();
    recorded_ = !exclude_from_capture(native_id(this), true);
    bar->show_bar(geometry(), settings.ink_bar_pos);
    timer.start();
    raise();
    activateWindow();
    setFocus();
    bar->raise();
    _mark_on_screen(true);
}

void InkOverlay::_mark_on_screen(bool on)
{
    if (!recorded_)
        return;
    if (!on) {
        state->set_on_screen(std::nullopt);
        return;
    }
    // Once the compositing manager has drawn the window, screen copies hold its ink.
    QTimer::singleShot(80, this, [this] {
        if (isVisible())
            state->set_on_screen(rect_phys);
    });
}

void InkOverlay::close_overlay()
{
    timer.stop();
    _mark_on_screen(false);
    if (text_edit)
        _commit_text();
    cfg.store();
    settings.ink_tool = tool;
    bar->hide_options();
    bar->hide();
    hide();
    emit closed();
}

void InkOverlay::set_pass(bool on)
{
    passing = on;
    bar->hide_options();
    _mark_on_screen(false);
    setWindowFlag(Qt::WindowTransparentForInput, on);
    show();  // a flag change hides the window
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
    setCursor(tool == "erase" ? Qt::BlankCursor : tool == "lasso" ? Qt::ArrowCursor : Qt::CrossCursor);
}

void InkOverlay::set_tool(const std::string& t)
{
    if (!is_tool(t))
        return;
    tool = t;
    _drop_selection();
    _update_cursor();
    bar->sync(tool);
    emit tool_changed(tool);
    update();
}

void InkOverlay::_action(const QString& name)
{
    if (name == QLatin1String("undo"))
        state->undo();
    else if (name == QLatin1String("redo"))
        state->redo_one();
    else if (name == QLatin1String("clear")) {
        state->clear();
        _drop_selection();
    } else if (name == QLatin1String("pass"))
        set_pass(!passing);
    else if (name == QLatin1String("close"))
        close_overlay();
    update();
}

// ---- Drawing

Stroke* InkOverlay::_cur_in_state()
{
    if (!cur)
        return nullptr;
    // Most often the last one; erasing or undo may have moved or removed it.
    for (auto it = state->strokes.rbegin(); it != state->strokes.rend(); ++it)
        if (it->tool == cur->tool && !it->pts.empty() && !cur->pts.empty() && it->pts.front() == cur->pts.front())
            return &*it;
    return nullptr;
}

void InkOverlay::begin(const QPointF& p, double pressure, const std::string& pointer)
{
    if (passing || (settings.ink_pen_only && pointer == "touch"))
        return;
    const auto [x, y] = to_phys(p);
    const ToolOptions& c = cfg[tool];
    const double now = mono_now();
    if (tool == "erase") {
        erase_prev.reset();
        _erase(x, y);
        return;
    }
    if (tool == "text") {
        _begin_text(p);
        return;
    }
    if (tool == "lasso") {
        if (_selection_valid() && sel_box->x1 <= x && x <= sel_box->x2 && sel_box->y1 <= y && y <= sel_box->y2) {
            drag_move = {x, y};
        } else {
            _drop_selection();
            lasso = std::vector<std::pair<double, double>>{{x, y}};
        }
        update();
        return;
    }
    Stroke s;
    s.tool = tool;
    s.color = c.color.empty() ? "#ff4b43" : c.color;
    s.w = px(c.w);
    s.alpha = c.alpha;
    s.pts = {{x, y, pressure, now}};
    if (tool == "pen") {
        s.kind = c.kind;
        s.pressure = c.pressure;
        if (c.kind == "hi") {
            s.alpha = c.hi_alpha;
            s.behind = c.hi_behind;
        }
    } else if (tool == "rule") {
        s.style = c.style;
        s.alpha = c.style == "hi" ? c.alpha : c.alpha_line;
        s.behind = c.behind;
        s.pts.push_back(s.pts.front());
    } else if (tool == "shape") {
        s.kind = c.kind;
        s.fill = c.fill;
    }
    press = {x, y};
    cur = s;
    state->add(std::move(s));
    update();
}

void InkOverlay::move(const QPointF& p, double pressure, bool shift)
{
    const auto [x, y] = to_phys(p);
    if (tool == "erase") {
        erase_cur = {x, y};
        if (erase_prev)
            _erase(x, y);
        update();
        return;
    }
    if (drag_move) {
        const double dx = x - drag_move->first, dy = y - drag_move->second;
        drag_move = {x, y};
        if (!_selection_valid()) {
            drag_move.reset();
            update();
            return;
        }
        {
            std::lock_guard lock(state->lock);
            for (std::size_t k = 0; k < sel.size(); ++k) {
                for (InkPoint& pt : state->strokes[static_cast<std::size_t>(sel[k])].pts) {
                    pt.x += dx;
                    pt.y += dy;
                }
                sel_strokes_[k] = state->strokes[static_cast<std::size_t>(sel[k])];
            }
            state->bump();
        }
        sel_box->x1 += dx;
        sel_box->x2 += dx;
        sel_box->y1 += dy;
        sel_box->y2 += dy;
        update();
        return;
    }
    if (lasso) {
        lasso->push_back({x, y});
        update();
        return;
    }
    if (!cur)
        return;
    const double now = mono_now();
    const auto [ox, oy] = press;
    {
        std::lock_guard lock(state->lock);
        Stroke* s = _cur_in_state();
        if (!s) {
            cur.reset();  // cleared or undone while it was drawn
            return;
        }
        const ToolOptions& c = cfg[tool];
        if (tool == "rule") {
            double ex = x, ey = y;
            if (c.dir == "h") {
                ey = oy;
            } else if (c.dir == "v") {
                ex = ox;
            } else if (shift) {
                const double step = std::numbers::pi / 12;
                const double angle = std::nearbyint(std::atan2(y - oy, x - ox) / step) * step;
                const double dist = std::hypot(x - ox, y - oy);
                ex = ox + dist * std::cos(angle);
                ey = oy + dist * std::sin(angle);
            }
            s->pts = {s->pts.front(), {ex, ey, pressure, now}};
        } else if (tool == "shape" && s->kind != "auto") {
            s->pts = shape_points(s->kind, ox, oy, x, y);
            for (InkPoint& pt : s->pts) {
                pt.pressure = 0.5;
                pt.t = now;
            }
            s->closed = s->kind != "line" && s->kind != "arrow";
            s->arrow = s->kind == "arrow";
        } else {
            s->pts.push_back({x, y, pressure, now});
        }
        // The stroke is known by its first point; a shape's outline starts elsewhere.
        cur->pts = {s->pts.front()};
        state->bump();
    }
    state->touch();
    update();
}

void InkOverlay::end()
{
    if (tool == "erase") {
        erase_prev.reset();
        return;
    }
    if (drag_move) {
        drag_move.reset();
        return;
    }
    if (lasso) {
        const auto path = std::move(*lasso);
        lasso.reset();
        _select(path);
        update();
        return;
    }
    if (!cur)
        return;
    {
        std::lock_guard lock(state->lock);
        Stroke* s = _cur_in_state();
        cur.reset();
        if (!s)
            return;
        s->end = mono_now();
        if (s->tool == "shape") {
            if (s->kind == "auto" && s->pts.size() >= 3)
                apply_recognized(*s);
            if (s->pts.size() < 2) {
                // A click without a drag: no shape, and nothing to bring back.
                state->strokes.erase(state->strokes.begin() + (s - state->strokes.data()));
                state->redo.clear();
            }
        }
        state->bump();
    }
    state->touch();
    update();
}

void InkOverlay::_erase(double x, double y)
{
    const ToolOptions& c = cfg["erase"];
    const double r = px(c.w) * (c.mode == "part" ? 2.5 : 1.0);
    const auto prev = erase_prev;
    erase_prev = {x, y};
    if (!prev) {
        state->erase_at(x, y, r, c.mode, c.only_hi);
        return;
    }
    const double len = std::hypot(x - prev->first, y - prev->second);
    const int n = std::max(1, static_cast<int>(std::ceil(len / std::max(1.0, r / 2))));
    for (int k = 1; k <= n; ++k)
        state->erase_at(prev->first + (x - prev->first) * k / n, prev->second + (y - prev->second) * k / n, r, c.mode,
                        c.only_hi);
}

// ---- Selection

void InkOverlay::_select(const std::vector<std::pair<double, double>>& path)
{
    auto inside = [&](double qx, double qy) {
        bool in = false;
        for (std::size_t i = 0, j = path.size() - 1; i < path.size(); j = i++) {
            const auto [xi, yi] = path[i];
            const auto [xj, yj] = path[j];
            const double dy = (yj - yi) == 0 ? 1e-9 : (yj - yi);
            if ((yi > qy) != (yj > qy) && qx < (xj - xi) * (qy - yi) / dy + xi)
                in = !in;
        }
        return in;
    };
    _drop_selection();
    std::vector<int> picked;
    std::vector<Stroke> copies;
    std::optional<Stroke::Box> box;
    {
        std::lock_guard lock(state->lock);
        for (std::size_t i = 0; i < state->strokes.size(); ++i) {
            const Stroke& s = state->strokes[i];
            if (s.tool == "laser" || s.pts.empty())
                continue;
            const Stroke::Box b = s.bbox();
            if (!inside((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2))
                continue;
            picked.push_back(static_cast<int>(i));
            copies.push_back(s);
            box = box ? Stroke::Box{std::min(box->x1, b.x1), std::min(box->y1, b.y1), std::max(box->x2, b.x2),
                                    std::max(box->y2, b.y2)}
                      : b;
        }
    }
    if (picked.empty())
        return;
    sel = std::move(picked);
    sel_strokes_ = std::move(copies);
    sel_box = box;
    bar->show_selection(static_cast<int>(sel.size()));
}

bool InkOverlay::_selection_valid()
{
    if (sel.empty())
        return false;
    bool valid = true;
    {
        std::lock_guard lock(state->lock);
        for (std::size_t k = 0; k < sel.size() && valid; ++k) {
            const auto i = static_cast<std::size_t>(sel[k]);
            valid = i < state->strokes.size() && same_stroke(state->strokes[i], sel_strokes_[k]);
        }
    }
    if (!valid) {
        // Undo, erasing, expiry or clear changed the list: the selection no longer stands.
        _drop_selection();
        bar->hide_options();
    }
    return valid;
}

void InkOverlay::_drop_selection()
{
    sel.clear();
    sel_strokes_.clear();
    sel_box.reset();
    drag_move.reset();
}

void InkOverlay::selection_color(const std::string& color)
{
    if (!_selection_valid())
        return;
    {
        std::lock_guard lock(state->lock);
        for (std::size_t k = 0; k < sel.size(); ++k) {
            Stroke& s = state->strokes[static_cast<std::size_t>(sel[k])];
            s.color = color;
            sel_strokes_[k] = s;
        }
        state->bump();
    }
    update();
}

void InkOverlay::selection_delete()
{
    if (!_selection_valid())
        return;
    {
        std::lock_guard lock(state->lock);
        // From the back, so that the positions still to come stay put.
        std::vector<int> order = sel;
        std::sort(order.rbegin(), order.rend());
        for (int i : order)
            state->strokes.erase(state->strokes.begin() + i);
        state->bump();
    }
    _drop_selection();
    update();
}

void InkOverlay::selection_copy()
{
    if (!_selection_valid())
        return;
    {
        std::lock_guard lock(state->lock);
        for (int i : sel) {
            Stroke copy = state->strokes[static_cast<std::size_t>(i)];
            for (InkPoint& pt : copy.pts) {
                pt.x += 20;
                pt.y += 20;
            }
            state->strokes.push_back(std::move(copy));
        }
        state->bump();
    }
    _drop_selection();
    update();
}

// ---- Text

void InkOverlay::_begin_text(const QPointF& p)
{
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
    text_edit = nullptr;
    if (!edit)
        return;
    const std::string text = edit->text().trimmed().toStdString();
    edit->hide();
    edit->deleteLater();
    setFocus();
    if (!text.empty()) {
        const ToolOptions& c = cfg["text"];
        const double now = mono_now();
        Stroke s;
        s.tool = "text";
        s.color = c.color;
        s.alpha = c.alpha;
        s.w = px(c.w);
        s.text = text;
        s.pts = {{text_at_.first, text_at_.second + 6 * dpr, 0.5, now}};
        s.end = now;
        state->add(std::move(s));
    }
    update();
}

// ---- Input

void InkOverlay::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && !tablet_active)
        begin(e->position(), 0.5, "mouse");
}

void InkOverlay::mouseMoveEvent(QMouseEvent* e)
{
    if (tablet_active)
        return;
    if (e->buttons() & Qt::LeftButton) {
        move(e->position(), 0.5, e->modifiers() & Qt::ShiftModifier);
    } else if (tool == "erase") {
        erase_cur = to_phys(e->position());
        update();
    }
}

void InkOverlay::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && !tablet_active)
        end();
}

void InkOverlay::tabletEvent(QTabletEvent* e)
{
    e->accept();
    const double pressure = std::max(0.05, e->pressure());
    switch (e->type()) {
    case QEvent::TabletPress:
        tablet_active = true;
        begin(e->position(), pressure, "pen");
        break;
    case QEvent::TabletMove:
        if (e->buttons() & Qt::LeftButton)
            move(e->position(), pressure, e->modifiers() & Qt::ShiftModifier);
        break;
    case QEvent::TabletRelease:
        end();
        tablet_active = false;
        break;
    default:
        break;
    }
}

bool InkOverlay::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* t = static_cast<QTouchEvent*>(e);
        if (!t->points().isEmpty()) {
            const QEventPoint& pt = t->points().front();
            const double pressure = pt.pressure() == 0 ? 0.5 : pt.pressure();
            if (e->type() == QEvent::TouchBegin)
                begin(pt.position(), pressure, "touch");
            else if (e->type() == QEvent::TouchUpdate)
                move(pt.position(), pressure, false);
            else
                end();
        }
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
        if (text_edit) {
            text_edit->clear();
            _commit_text();
        } else {
            close_overlay();
        }
    } else if (ctrl && e->key() == Qt::Key_Z) {
        state->undo();
    } else if (ctrl && e->key() == Qt::Key_Y) {
        state->redo_one();
    } else if (e->key() == Qt::Key_Delete) {
        if (!sel.empty())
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
    if (pass_pending_) {
        pass_pending_ = false;
        pass_input_through(native_id(this), passing);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto [version, strokes] = state->snapshot();
    (void)version;
    paint_strokes(p, strokes, mono_now(), state->fade, 1.0 / dpr);
    p.setBrush(Qt::NoBrush);

    // The frames mark the drawing's edge and pass-through; where the recording would hold them
    // they stay off, and the bar's pass button shows the mode.
    if (!recorded_) {
        const QRectF edge = QRectF(rect()).adjusted(1, 1, -2, -2);
        QPen dashed(QColor(232, 234, 237, 150), 1.5, Qt::DashLine);
        p.setPen(dashed);
        p.drawRect(edge);
        if (passing) {
            p.setPen(QPen(QColor(52, 199, 89, 220), 1));
            p.drawRect(edge);
        }
    }
    if (tool == "erase" && erase_cur && !passing) {
        const ToolOptions& c = cfg["erase"];
        const double r = c.w * (c.mode == "part" ? 2.5 : 1.0);
        const QPointF at(erase_cur->first / dpr, erase_cur->second / dpr);
        p.setPen(QPen(Qt::white, 1.5));
        p.drawEllipse(at, r, r);
        p.setPen(QPen(QColor(0, 0, 0, 150), 1));
        p.drawEllipse(at, r + 1.5, r + 1.5);
    }
    const QPen thin(QColor(0xe8, 0xea, 0xed), 1, Qt::DashLine);
    if (lasso && !lasso->empty()) {
        p.setPen(thin);
        QPainterPath path(QPointF(lasso->front().first / dpr, lasso->front().second / dpr));
        for (const auto& [x, y] : *lasso)
            path.lineTo(x / dpr, y / dpr);
        p.drawPath(path);
    }
    if (sel_box) {
        p.setPen(thin);
        p.drawRect(QRectF(QPointF(sel_box->x1 / dpr, sel_box->y1 / dpr), QPointF(sel_box->x2 / dpr, sel_box->y2 / dpr))
                       .adjusted(-6, -6, 6, 6));
    }
}

}  // namespace orvane
