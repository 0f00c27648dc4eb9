/*
 * Builds the floating tool bar for drawing on the screen, the option box that opens under it, and
 * the in-memory tool options both work on. A click on a tool button either opens that tool's box
 * or is emitted as a pick, while the action buttons emit a name for others to carry out. The box
 * writes straight into the overlay's shared configuration and then has the bar replace it with a
 * freshly built one, so its rows match the new values. The bar holds one open box at a time, and a
 * new one goes through _open_box, which retires the old one first. Both widgets are child widgets
 * when the overlay is embedded and separate top-level windows otherwise, which decides how they
 * are placed, stacked and kept out of capture.
 */
#include "orvane/inkbar.h"

#include <cmath>
#include <optional>

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <QWindow>

#include "orvane/ink.h"
#include "orvane/inkoverlay.h"
#include "orvane/overlays.h"
#include "orvane/widgets.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

// A one-pixel line between button groups. It is made without a parent; the layout that takes it
// hands it to the glass widget.
QFrame* separator()
{
    auto* f = new QFrame;
    f->setFixedSize(1, 18);
    f->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.14);"));
    return f;
}

// Top-level glass windows: no frame, above everything, no task-bar entry, never take the focus.
// Inside the overlay where it is embedded.
void glass_window(QWidget* w, InkOverlay* overlay)
{
    // An embedded widget needs no window flags, since it is a child of the overlay. setParent
    // leaves it hidden, so show_bar and _open_box must still call show().
    if (overlay->embedded) {
        w->setParent(overlay);
        w->setFocusPolicy(Qt::NoFocus);
    } else {
        w->setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                          Qt::WindowDoesNotAcceptFocus);
        // The outer window paints nothing of its own, so only the rounded glass panel inside it is
        // seen and the corners stay clear.
        w->setAttribute(Qt::WA_TranslucentBackground);
        w->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    // The sheet is set on the outer widget, while its rules name the inner one (glassbar or
    // glassopt). The panel therefore has to be a descendant with exactly that object name.
    w->setStyleSheet(GLASS());
}

// Where the bar and its box may go: out of the recorded area `avoid` if there is room. Embedded,
// they are the overlay's children, free to go anywhere in it.
QPoint place_clear(InkOverlay* overlay, QSize size, QPoint want, const QRect& avoid, int margin, bool* kept_out)
{
    // Bounds are passed only when embedded: the overlay's own rectangle, in the same child
    // coordinates as the wanted point. Otherwise the point is in screen coordinates and no bounds
    // are given.
    return keep_off(size, want, avoid, margin, kept_out,
                    overlay->embedded ? std::optional<QRect>(overlay->rect()) : std::nullopt);
}

// Tells which tools get a colour underline in InkBar::sync. Any name other than these two counts
// as coloured, so a new tool without a colour has to be added here.
bool has_color(const std::string& tool)
{
    return tool != "erase" && tool != "lasso";
}

}  // namespace

// ---- ToolConfig

ToolConfig::ToolConfig(Settings& settings) : unit(settings.ink_unit == "pct" ? "pct" : "pt"), settings_(settings)
{
    // Each tool's options are copied out of the settings, and edits stay in cfg until store()
    // copies them back. The settings are held by reference and must outlive this object. Any unit
    // other than "pct" has become "pt" by now, so later code need only test for "pct".
    const Settings& s = settings;
    ToolOptions& pen = cfg["pen"];
    pen.w = s.ink_pen_w;
    pen.color = s.ink_pen_color;
    pen.alpha = s.ink_pen_alpha;
    pen.pressure = s.ink_pen_pressure;
    pen.kind = s.ink_pen_kind;
    pen.hi_alpha = s.ink_hi_alpha;
    pen.hi_behind = s.ink_hi_behind;
    ToolOptions& erase = cfg["erase"];
    erase.w = s.ink_erase_w;
    erase.mode = s.ink_erase_mode;
    ToolOptions& rule = cfg["rule"];
    rule.w = s.ink_rule_w;
    rule.color = s.ink_rule_color;
    rule.alpha = s.ink_rule_alpha;
    rule.style = s.ink_rule_style;
    rule.dir = s.ink_rule_dir;
    ToolOptions& shape = cfg["shape"];
    shape.w = s.ink_shape_w;
    shape.color = s.ink_shape_color;
    shape.kind = s.ink_shape_kind;
    shape.fill = s.ink_shape_fill;
    ToolOptions& text = cfg["text"];
    text.w = s.ink_text_w;
    text.color = s.ink_text_color;
    ToolOptions& laser = cfg["laser"];
    // The laser has no saved width: it starts at 3.0 each time a configuration is built, and
    // store() does not write it.
    laser.w = 3.0;
    // The subscript alone creates the entry with default options, so a lookup of "lasso" finds one
    // although nothing is loaded for it.
    cfg["lasso"];
}

// Copies the edited options back into the settings object; it does nothing further to keep them.
// It can be const because the settings are reached through a reference. The at() lookups throw on
// a missing key, so the constructor must create each entry read here.
void ToolConfig::store() const
{
    Settings& s = settings_;
    const ToolOptions& pen = cfg.at("pen");
    s.ink_pen_w = pen.w;
    s.ink_pen_color = pen.color;
    s.ink_pen_alpha = pen.alpha;
    s.ink_pen_pressure = pen.pressure;
    s.ink_pen_kind = pen.kind;
    s.ink_hi_alpha = pen.hi_alpha;
    s.ink_hi_behind = pen.hi_behind;
    const ToolOptions& erase = cfg.at("erase");
    s.ink_erase_w = erase.w;
    s.ink_erase_mode = erase.mode;
    const ToolOptions& rule = cfg.at("rule");
    s.ink_rule_w = rule.w;
    s.ink_rule_color = rule.color;
    s.ink_rule_alpha = rule.alpha;
    s.ink_rule_style = rule.style;
    s.ink_rule_dir = rule.dir;
    const ToolOptions& shape = cfg.at("shape");
    s.ink_shape_w = shape.w;
    s.ink_shape_color = shape.color;
    s.ink_shape_kind = shape.kind;
    s.ink_shape_fill = shape.fill;
    const ToolOptions& text = cfg.at("text");
    s.ink_text_w = text.w;
    s.ink_text_color = text.color;
    s.ink_unit = unit;
}

// The order here is the order of the buttons on the bar. The keys tie the parts together: they
// index InkBar::buttons and the tool configuration, and the option box picks its rows by them, so
// a renamed key must change in all of those places.
const std::vector<ToolIcon>& TOOL_ICONS()
{
    static const std::vector<ToolIcon> icons = {
        {"pen", "✒", "펜 · 한 번 더 누르면 옵션"}, {"erase", "◻", "지우개"}, {"rule", "⟋", "강조선"},
        {"shape", "◯", "도형"},                    {"lasso", "⌾", "올가미"}, {"text", "T", "글자"},
        {"laser", "◉", "포인터"},
    };
    return icons;
}

// One sheet serves both the bar and the box, kept apart by their panel names. The further ids,
// wide, close, h and col, are object names given to single widgets in the constructors and row
// builders; renaming one there silently drops its style.
const QString& GLASS()
{
    static const QString css = QStringLiteral(
        "QWidget#glassbar { background: rgba(255,255,255,0.78); border: 1px solid rgba(255,255,255,0.9);"
        " border-radius: 16px; }"
        "QWidget#glassbar QPushButton { background: transparent; border: 1px solid transparent; border-radius: 10px;"
        " color: #1c1c1e; font-size: 15px; font-weight: 700; min-width: 32px; max-width: 32px; min-height: 32px;"
        " max-height: 32px; padding: 0; }"
        "QWidget#glassbar QPushButton:hover { background: rgba(255,255,255,0.7); }"
        "QWidget#glassbar QPushButton:checked { background: rgba(255,255,255,0.95); border-color: rgba(0,0,0,0.12); }"
        "QWidget#glassbar QPushButton#wide { min-width: 80px; max-width: 120px; font-size: 12px; }"
        "QWidget#glassbar QPushButton#wide:checked { background: #34c759; color: white; border-color: #34c759; }"
        "QWidget#glassbar QPushButton:disabled { color: #aeaeb2; }"
        "QWidget#glassbar QPushButton#close { color: #6e6e73; }"
        "QWidget#glassbar QLabel { background: transparent; color: #6e6e73; font-size: 10px; }"
        "QWidget#glassopt { background: rgba(255,255,255,0.86); border: 1px solid rgba(255,255,255,0.9);"
        " border-radius: 16px; }"
        "QWidget#glassopt QLabel { background: transparent; color: #1c1c1e; font-size: 12px; }"
        "QWidget#glassopt QLabel#h { color: #6e6e73; font-size: 11px; }"
        "QWidget#glassopt QPushButton { background: rgba(255,255,255,0.6); border: 1px solid rgba(0,0,0,0.08);"
        " border-radius: 8px; color: #1c1c1e; font-size: 12px; padding: 4px 8px; }"
        "QWidget#glassopt QPushButton:checked { background: #1c1c1e; color: white; border-color: #1c1c1e; }"
        "QWidget#glassopt QPushButton#col { min-width: 20px; max-width: 20px; min-height: 20px; max-height: 20px;"
        " border-radius: 10px; padding: 0; }"
        "QWidget#glassopt QLineEdit { background: rgba(255,255,255,0.7); color: #1c1c1e;"
        " border: 1px solid rgba(0,0,0,0.12); border-radius: 6px; padding: 3px 6px; max-width: 90px; }"
        "QWidget#glassopt QSlider::groove:horizontal { height: 4px; background: rgba(0,0,0,0.15); border-radius: 2px; }"
        "QWidget#glassopt QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0;"
        " background: #1c1c1e; border-radius: 7px; }"
        // The application's dark window background must not show through the glass.
        "QWidget#glassopt QSlider { background: transparent; }");
    return css;
}

// ---- InkBar

InkBar::InkBar(InkOverlay* overlay) : overlay(overlay)
{
    glass_window(this, overlay);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* glass = new QWidget;
    glass->setObjectName(QStringLiteral("glassbar"));
    // Makes the panel paint the background and rounded border that the style sheet gives it.
    glass->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(glass);
    auto* row = new QHBoxLayout(glass);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(4);

    group = new QButtonGroup(this);
    // Exclusive, so checking one tool button unchecks the others; sync() relies on this and only
    // ever checks.
    group->setExclusive(true);
    for (const ToolIcon& t : TOOL_ICONS()) {
        auto* b = new QPushButton(QString::fromUtf8(t.icon));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(QString::fromUtf8(t.tip));
        b->setFocusPolicy(Qt::NoFocus);
        group->addButton(b);
        buttons[t.key] = b;
        row->addWidget(b);
        const std::string key = t.key;
        connect(b, &QPushButton::clicked, this, [this, key] { _tool_clicked(key); });
    }
    row->addWidget(separator());
    // Makes a plain action button: it appends it to the row and emits action(name) on a click. The
    // bar does not perform the action itself. Buttons appear in the order of the calls, so the
    // separators have to be added between them.
    auto act = [&](const QString& text, const QString& tip, const QString& name) {
        auto* b = new QPushButton(text);
        b->setToolTip(tip);
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, name] { emit action(name); });
        return b;
    };
    btn_undo = act(QStringLiteral("↶"), QStringLiteral("되돌리기 Ctrl+Z"), QStringLiteral("undo"));
    btn_redo = act(QStringLiteral("↷"), QStringLiteral("다시 Ctrl+Y"), QStringLiteral("redo"));
    btn_clear = act(QStringLiteral("⌫"), QStringLiteral("모두 지우기"), QStringLiteral("clear"));
    row->addWidget(separator());
    btn_pass = act(QStringLiteral("아래 창 조작"), QStringLiteral("그린 것을 둔 채 마우스를 아래 프로그램으로 보낸다"),
                   QStringLiteral("pass"));
    btn_pass->setObjectName(QStringLiteral("wide"));
    // A checkable button flips itself before its clicked slots run. They run in the order they
    // were connected: the one from act() emits "pass" first, then the next reads the overlay's
    // mode back. If the request was turned down, the button springs back to its old state.
    btn_pass->setCheckable(true);
    // The button shows the overlay's mode, set through set_pass, not its own click.
    connect(btn_pass, &QPushButton::clicked, this, [this] { btn_pass->setChecked(this->overlay->passing()); });
    if (overlay->embedded) {
        // An embedded overlay cannot pass the mouse to the windows below, so the button is greyed
        // out and its tip gives the reason.
        btn_pass->setEnabled(false);
        btn_pass->setToolTip(kNoPassHere);
    }
    btn_close = act(QStringLiteral("✕"), QStringLiteral("필기 끄기"), QStringLiteral("close"));
    btn_close->setObjectName(QStringLiteral("close"));
    // Says whether the recording holds the bar: see show_bar.
    label = new QLabel(QStringLiteral("녹화에 안 찍힘"));
    row->addWidget(label);
    // Runs last because it needs the filled button map: it checks the current tool and draws the
    // colour underlines.
    sync(overlay->tool());
}

void InkBar::_tool_clicked(const std::string& tool)
{
    // A click on the tool already in use opens its box, unless a box is showing. So with the pen
    // active, one click opens the options and the next goes on below, closing them and picking the
    // pen again.
    if (tool == overlay->tool() && !(opt && opt->isVisible())) {
        buttons[tool]->setChecked(true);
        show_options(tool);
        return;
    }
    hide_options();
    emit tool_picked(tool);
    // The group checked the pressed button; the overlay's choice is what the bar shows.
    sync(overlay->tool());
}

// Brings the buttons in line with the overlay: checks the named tool and repaints the underlines
// from the configuration. It is called after a tool pick and after a colour change. A name without
// a button leaves the checked one as it is.
void InkBar::sync(const std::string& tool)
{
    if (auto it = buttons.find(tool); it != buttons.end())
        it->second->setChecked(true);
    for (const auto& [key, b] : buttons) {
        if (!has_color(key))
            continue;
        b->setStyleSheet(QStringLiteral("border-bottom: 3px solid %1;").arg(qs(overlay->cfg[key].color)));
    }
}

// Only shows the mode and does not change it. setChecked emits no clicked signal, so this cannot
// send another "pass" request.
void InkBar::set_pass(bool on)
{
    btn_pass->setChecked(on);
}

// Puts the bar at the top of g, centred unless pos is "left" or "right", then shows it. With g
// 1920 wide from 0 and a bar 600 wide, x is (1920 - 600) / 2 = 660 in the centre, and 1919 - 600 -
// 10 = 1309 at the right, since QRect::right() is the last pixel inside.
void InkBar::show_bar(const QRect& g, const std::string& pos)
{
    bool kept_out = true;
    auto place = [&] {
        adjustSize();
        const int w = width();
        QPoint spot(g.left() + (g.width() - w) / 2, g.top() + 10);
        if (pos == "left")
            spot = QPoint(g.left() + 10, g.top() + 10);
        else if (pos == "right")
            spot = QPoint(g.right() - w - 10, g.top() + 10);
        // Beside the drawing where the system would record it on top.
        move(place_clear(overlay, size(), spot, g, 10, &kept_out));
    };
    // The label depends on where the bar lands, and the bar's width depends on the label. The
    // first pass finds out whether the bar stays clear of g, the text is set from that, and the
    // second pass measures and places the bar again with the final text.
    place();
    label->setText(kept_out ? QStringLiteral("녹화에 안 찍힘") : QStringLiteral("녹화에 찍힘"));
    place();
    if (overlay->embedded) {
        show();
        raise();
        return;
    }
    // Kept above the overlay by the window manager, as a dialog is above its window.
    winId();
    if (overlay->windowHandle())
        windowHandle()->setTransientParent(overlay->windowHandle());
    show();
    // Applies to the bar's own native window, so the embedded path returns before reaching it.
    exclude_from_capture(native_id(this), true);
}

// Shows a box that was just built and makes it the current one. The previous box is retired first,
// since opt holds only one. The box opens 6 pixels below the bar, its left edge in line with the
// given button: a bar at (660, 10), 48 high, with the button 10 in gives (670, 64) before
// place_clear moves it.
void InkBar::_open_box(OptionBox* box, QPushButton* under)
{
    hide_options();
    opt = box;
    box->adjustSize();
    // Adding the button's offset inside the bar to the bar's own position works in both modes: bar
    // and box are either both children of the overlay or both top-level windows.
    const QPoint below(x() + under->mapTo(this, QPoint(0, 0)).x(), y() + height() + 6);
    box->move(place_clear(overlay, box->size(), below, overlay->embedded ? overlay->area : overlay->geometry(), 6,
                          nullptr));
    if (overlay->embedded) {
        box->show();
        box->raise();
        return;
    }
    // Placed first: a native window made before the move keeps its old place for Qt's mapping.
    box->winId();
    if (overlay->windowHandle())
        box->windowHandle()->setTransientParent(overlay->windowHandle());
    box->show();
    exclude_from_capture(native_id(box), true);
}

// Needs a tool that has a button on the bar, as at() throws for others. "selection" has none,
// which is why show_selection exists and anchors its box to the lasso button.
void InkBar::show_options(const std::string& tool)
{
    _open_box(new OptionBox(this, tool), buttons.at(tool));
}

void InkBar::show_selection(int count)
{
    _open_box(new OptionBox(this, "selection", count), buttons.at("lasso"));
}

void InkBar::hide_options()
{
    if (opt) {
        opt->hide();
        // Deleted later, not at once: this often runs inside a click handler of the very box being
        // closed, by way of rebuild(), and that box must live until the handler returns.
        opt->deleteLater();
    }
    opt = nullptr;
}

void InkBar::mousePressEvent(QMouseEvent* e)
{
    // Keeps the distance from the bar's corner to the cursor, so the bar does not jump when the
    // drag starts. With the bar at (660, 10) and a press at (700, 30) it is (40, 20); moving to
    // (720, 50) puts the bar at (680, 30). Embedded, pos() is relative to the overlay, and the
    // fixed difference is absorbed by the same offset.
    if (e->button() == Qt::LeftButton)
        drag_ = e->globalPosition().toPoint() - pos();
}

void InkBar::mouseMoveEvent(QMouseEvent* e)
{
    // Without a recorded press on the bar itself there is nothing to drag, even if the left button
    // is held.
    if (drag_ && (e->buttons() & Qt::LeftButton))
        move(e->globalPosition().toPoint() - *drag_);
}

void InkBar::mouseReleaseEvent(QMouseEvent*)
{
    drag_.reset();
}

// ---- OptionBox

OptionBox::OptionBox(InkBar* bar, std::string tool, int count) : bar(bar), ov(bar->overlay), tool(std::move(tool))
{
    glass_window(this, bar->overlay);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* glass = new QWidget;
    glass->setObjectName(QStringLiteral("glassopt"));
    glass->setAttribute(Qt::WA_StyledBackground);
    glass->setMinimumWidth(320);
    outer->addWidget(glass);
    list_ = new QVBoxLayout(glass);
    list_->setContentsMargins(14, 12, 14, 12);
    list_->setSpacing(8);

    // Reads the member, because the parameter of the same name has already been moved from.
    const std::string& t = this->tool;
    // "selection" is a box kind and not a tool, so opts() must not be used to look up options
    // under that name.
    ToolOptions& o = t == "selection" ? ov->cfg["lasso"] : opts();
    if (t == "pen") {
        choice_row(QStringLiteral("펜 종류"), PEN_KINDS(), o.kind, [this](const std::string& k) { opts().kind = k; });
        // The rows depend on the pen kind: "hi" edits hi_alpha and the drawing order, the other
        // kinds edit pressure and alpha. That is why choosing a kind has to build the box again.
        if (o.kind == "hi") {
            width_block(QStringLiteral("두께 (형광펜은 이 값의 4배 폭)"));
            color_block();
            opacity_block(&ToolOptions::hi_alpha);
            switch_row(QStringLiteral("글씨 뒤에 그리기"), o.hi_behind, [this](bool on) { opts().hi_behind = on; });
        } else {
            switch_row(QStringLiteral("필압 반영 (만년필·붓)"), o.pressure, [this](bool on) { opts().pressure = on; });
            width_block();
            color_block();
            opacity_block(&ToolOptions::alpha);
        }
    } else if (t == "erase") {
        choice_row(QStringLiteral("지우개"), ERASE_MODES(), o.mode, [this](const std::string& k) { opts().mode = k; });
        switch_row(QStringLiteral("형광펜·강조선(형광)만 지우기"), o.only_hi, [this](bool on) { opts().only_hi = on; });
        width_block(QStringLiteral("지우개 두께 (반지름)"));
        auto* all = new QPushButton(QStringLiteral("모두 지우기"));
        all->setCursor(Qt::PointingHandCursor);
        connect(all, &QPushButton::clicked, this, [this] {
            OptionBox* self = this;
            ov->act(QStringLiteral("clear"));
            // Closes the box only if it is still the bar's current one, so a different box opened
            // meanwhile is left alone.
            if (self->bar->opt == self)
                self->bar->hide_options();
        });
        list_->addWidget(all);
        header(QStringLiteral("지우개는 다른 도구를 누를 때까지 그대로다"));
    } else if (t == "rule") {
        const bool hi = o.style == "hi";
        choice_row(QStringLiteral("선 양식"), RULE_STYLES(), o.style, [this](const std::string& k) { opts().style = k; });
        choice_row(QStringLiteral("방향"), RULE_DIRS(), o.dir, [this](const std::string& k) { opts().dir = k; });
        width_block(hi ? QStringLiteral("두께 (형광은 이 값의 4배 폭)") : QStringLiteral("두께"));
        color_block();
        // The two rule styles have separate opacities, so changing the one for "hi" leaves that of
        // the other lines as it was.
        opacity_block(hi ? &ToolOptions::alpha : &ToolOptions::alpha_line);
        if (hi)
            switch_row(QStringLiteral("글씨 뒤에 그리기"), o.behind, [this](bool on) { opts().behind = on; });
        header(QStringLiteral("누른 자리에서 끌면 한 줄. 자유 각도에서 Shift 는 15° 단위"));
    } else if (t == "shape") {
        const InkChoices& kinds = SHAPE_KINDS();
        // Splits the shapes over two rows, the first five and the rest, so the list must hold at
        // least five. Each row is its own exclusive group and cannot uncheck the other; the
        // rebuild after a pick does that, since just one key equals o.kind.
        const InkChoices first(kinds.begin(), kinds.begin() + 5), rest(kinds.begin() + 5, kinds.end());
        auto pick = [this](const std::string& k) { opts().kind = k; };
        choice_row(QStringLiteral("도형"), first, o.kind, pick);
        choice_row(QString(), rest, o.kind, pick);
        switch_row(QStringLiteral("안 채우기"), o.fill, [this](bool on) { opts().fill = on; });
        width_block();
        color_block();
        opacity_block(&ToolOptions::alpha);
    } else if (t == "text") {
        width_block(QStringLiteral("글자 크기 (두께 값에 비례)"));
        color_block();
        opacity_block(&ToolOptions::alpha);
        header(QStringLiteral("누른 자리에 입력, Enter 로 확정"));
    } else if (t == "laser") {
        width_block();
        color_block();
        header(QStringLiteral("포인터 자국은 0.8초 뒤 사라진다. 영상에도 그대로 찍힌다"));
    } else if (t == "lasso") {
        header(QStringLiteral("둘러서 고른 뒤 끌어 옮긴다. 고른 것의 색 바꾸기·복사·지우기는 고른 뒤 상자에서"));
    } else if (t == "selection") {
        selection_section(count);
    }
}

// Looks the options up on every call, so the handlers write to the live configuration and hold no
// reference of their own.
ToolOptions& OptionBox::opts()
{
    return ov->cfg[tool];
}

// Replaces this box with a new one for the same tool. The new box is constructed before the old
// one is hidden, and the old one lives until control is back in the event loop, so a handler may
// call this as its last step. It is not for the selection box, whose name has no button.
void OptionBox::rebuild()
{
    bar->show_options(tool);
}

void OptionBox::header(const QString& text)
{
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("h"));
    l->setWordWrap(true);
    list_->addWidget(l);
}

// One row of exclusive buttons with the current key checked. An empty title leaves out the
// heading, for a row that continues the one above. A click passes the key to pick first and
// rebuilds after, so the new box already reads the changed value.
void OptionBox::choice_row(const QString& title, const std::vector<std::pair<std::string, std::string>>& choices,
                           const std::string& current, std::function<void(const std::string&)> pick)
{
    if (!title.isEmpty())
        header(title);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    auto* g = new QButtonGroup(this);
    for (const auto& [key, text] : choices) {
        auto* b = new QPushButton(qs(text));
        b->setCheckable(true);
        b->setChecked(key == current);
        b->setCursor(Qt::PointingHandCursor);
        g->addButton(b);
        row->addWidget(b);
        // The key is copied into the handler, since the list may be a temporary that is gone once
        // the row is built, as the unit list in width_block is.
        connect(b, &QPushButton::clicked, this, [this, pick, k = key] {
            pick(k);
            rebuild();
        });
    }
    row->addStretch(1);
    list_->addLayout(row);
}

void OptionBox::switch_row(const QString& text, bool on, std::function<void(bool)> set)
{
    auto* row = new QHBoxLayout;
    auto* l = new QLabel(text);
    row->addWidget(l, 1);
    auto* t = new Toggle;
    // Set before the signal is connected; otherwise an option that is on would trigger set and
    // rebuild while the box is still being constructed.
    t->setChecked(on);
    row->addWidget(t);
    connect(t, &Toggle::toggled, this, [this, set](bool v) {
        set(v);
        rebuild();
    });
    list_->addLayout(row);
}

// Shows and edits the width, which is kept in pixels whatever unit is on display. Switching the
// unit changes only the display and the presets, not the width. A width of 4 reads as 4 * 72 / 96
// = 3.0 pt, or on an area 864 high as 4 / 864 * 100 = 0.46 %.
void OptionBox::width_block(const QString& title)
{
    ToolOptions& o = opts();
    const bool pct = ov->cfg.unit == "pct";
    // The physical height divided by the scale factor gives the logical height that widths are
    // measured against: 1080 at a factor of 1.25 is 864.
    const double h = ov->rect_phys.height / ov->dpr;
    const QString value = pct ? QStringLiteral("%1 %").arg(o.w / h * 100, 0, 'f', 2)
                              : QStringLiteral("%1 pt").arg(o.w * 72 / 96, 0, 'f', 1);
    header(QStringLiteral("%1 · 지금 %2").arg(title, value));
    choice_row(QString(), {{"pt", "pt"}, {"pct", "% (영상 높이)"}}, ov->cfg.unit,
               [this](const std::string& k) { ov->cfg.unit = k; });

    auto to_width = [pct, h](double v) { return pct ? pct_to_px(v, std::floor(h)) : pt_to_px(v); };
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    const std::vector<double>& values = pct ? PCT_VALUES() : PT_VALUES();
    auto* g = new QButtonGroup(this);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double w = to_width(values[i]);
        auto* b = new QPushButton(QString::number(values[i]));
        b->setCheckable(true);
        // Compared with a tolerance, because presets are converted to pixels and seldom match
        // exactly. With a stored 4.0, a preset of 4.03 is checked and one of 4.06 is not. A typed
        // width may match none, and then no button is checked.
        b->setChecked(std::abs(w - o.w) < 0.05);
        b->setCursor(Qt::PointingHandCursor);
        g->addButton(b);
        // Six to a row: index 7 lands in row 1, column 1.
        grid->addWidget(b, static_cast<int>(i / 6), static_cast<int>(i % 6));
        connect(b, &QPushButton::clicked, this, [this, w] {
            opts().w = w;
            rebuild();
        });
    }
    list_->addLayout(grid);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("직접 입력")));
    auto* edit = new QLineEdit;
    edit->setPlaceholderText(pct ? QStringLiteral("%") : QStringLiteral("pt"));
    row->addWidget(edit);
    row->addStretch(1);
    connect(edit, &QLineEdit::returnPressed, this, [this, edit, to_width] {
        bool ok = false;
        const double v = edit->text().trimmed().toDouble(&ok);
        // Widths beyond what the settings keep (1000 px) are refused like text.
        if (!ok || !std::isfinite(v) || v <= 0 || to_width(v) > 1000)
            return;
        opts().w = to_width(v);
        rebuild();
    });
    list_->addLayout(row);
}

void OptionBox::color_block()
{
    header(QStringLiteral("색상"));
    auto* grid = new QGridLayout;
    grid->setSpacing(6);
    const std::vector<std::string>& colors = INK_PALETTE();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        const std::string c = colors[i];
        auto* b = new QPushButton;
        b->setObjectName(QStringLiteral("col"));
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(qs(c));
        // The current colour is marked by a thicker dark border, as these buttons are not
        // checkable. The comparison is on the exact string, so a stored colour written differently
        // from the palette marks none.
        const QString border = c == opts().color ? QStringLiteral("2px solid #1c1c1e") : QStringLiteral("1px solid rgba(0,0,0,0.15)");
        b->setStyleSheet(QStringLiteral("background: %1; border: %2;").arg(qs(c), border));
        grid->addWidget(b, static_cast<int>(i / 8), static_cast<int>(i % 8));
        connect(b, &QPushButton::clicked, this, [this, c] {
            opts().color = c;
            // Repaints the underline on the bar, which shows the same colour; the rebuild alone
            // would renew only the box.
            bar->sync(ov->tool());
            rebuild();
        });
    }
    list_->addLayout(grid);
}

// The member pointer lets the same block edit alpha, hi_alpha or alpha_line. The value is kept as
// a fraction and shown in percent: 0.35 reads as 35 %, and no step button is checked, since these
// go in tenths.
void OptionBox::opacity_block(double ToolOptions::*field, const QString& title)
{
    const double alpha = opts().*field;
    header(QStringLiteral("%1 · 지금 %2%").arg(title).arg(std::lround(alpha * 100)));
    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    auto* g = new QButtonGroup(this);
    for (int i = 0; i < 10; ++i) {
        const double a = (i + 1) / 10.0;
        auto* b = new QPushButton(QStringLiteral("%1%").arg((i + 1) * 10));
        b->setCheckable(true);
        b->setChecked(std::abs(a - alpha) < 0.001);
        b->setCursor(Qt::PointingHandCursor);
        g->addButton(b);
        grid->addWidget(b, i / 5, i % 5);
        connect(b, &QPushButton::clicked, this, [this, field, a] {
            opts().*field = a;
            rebuild();
        });
    }
    list_->addLayout(grid);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("세밀하게")));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(5, 100);
    // The value is set before the signal is connected, so opening the box never writes to the
    // option. A stored value under 5 % shows as 5, the lowest the slider goes, and stays as it is
    // until the slider moves.
    slider->setValue(static_cast<int>(std::lround(alpha * 100)));
    row->addWidget(slider, 1);
    auto* value = new QLabel(QStringLiteral("%1%").arg(slider->value()));
    row->addWidget(value);
    // Updates only the small label and does not rebuild, because a rebuild would take away the
    // slider while it is being dragged.
    connect(slider, &QSlider::valueChanged, this, [this, field, value](int p) {
        opts().*field = p / 100.0;
        value->setText(QStringLiteral("%1%").arg(p));
    });
    list_->addLayout(row);
}

// Acts on the selected strokes through the overlay and leaves the tool options alone. A colour
// click keeps the box open so that others can be tried; deleting or copying closes it.
void OptionBox::selection_section(int count)
{
    header(QStringLiteral("고른 것 %1개").arg(count));
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // Takes the first eight palette colours by index, so the palette must have at least that many.
    for (std::size_t i = 0; i < 8; ++i) {
        const std::string c = INK_PALETTE()[i];
        auto* b = new QPushButton;
        b->setObjectName(QStringLiteral("col"));
        b->setCursor(Qt::PointingHandCursor);
        b->setToolTip(qs(c));
        b->setStyleSheet(QStringLiteral("background: %1; border: 1px solid rgba(0,0,0,0.15);").arg(qs(c)));
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, c] { ov->selection_color(c); });
    }
    row->addStretch(1);
    list_->addLayout(row);
    auto* ops = new QHBoxLayout;
    auto* del = new QPushButton(QStringLiteral("지우기"));
    auto* copy = new QPushButton(QStringLiteral("복사"));
    ops->addWidget(del);
    ops->addWidget(copy);
    ops->addStretch(1);
    list_->addLayout(ops);
    connect(del, &QPushButton::clicked, this, [this] {
        ov->selection_delete();
        bar->hide_options();
    });
    connect(copy, &QPushButton::clicked, this, [this] {
        ov->selection_copy();
        bar->hide_options();
    });
}

}  // namespace orvane
