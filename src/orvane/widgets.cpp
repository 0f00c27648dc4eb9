/*
 * Draws and wires the reusable Qt pieces of the program's windows: a switch, cards, exclusive
 * button choices, a hotkey field, a screen preview, and helpers that build rows and combos. Button
 * choices keep their key in a Qt property and report a user's click by signal, while a value set
 * from code reports nothing. The preview grabs the screen on a timer while it is visible, converts
 * between screen pixels and its own through one image rectangle, and lets the mouse drag a region
 * that is reported on release. The layout helpers return widgets without a parent, so the caller
 * must place them somewhere that owns them.
 */
#include "orvane/widgets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "orvane/app.h"
#include "orvane/loopback.h"
#include "orvane/markers.h"
#include "orvane/portal.h"

namespace orvane {

// ---- Toggle

Toggle::Toggle(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setFixedSize(44, 26);
    setCursor(Qt::PointingHandCursor);
}

void Toggle::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool on = isChecked(), enabled = isEnabled();
    p.setBrush(!enabled ? QColor("#2a2e35") : on ? PALETTE().ok : QColor("#3a3f47"));
    p.drawRoundedRect(QRectF(0, 0, 44, 26), 13, 13);
    p.setBrush(enabled ? QColor("#ffffff") : QColor("#6f747c"));
    // The knob is 20 wide with 3 pixels of margin on either side: 44 - 3 - 20 = 21 is its left
    // edge when on.
    p.drawEllipse(QRectF(on ? 21 : 3, 3, 20, 20));
}

// ---- Card

namespace {

// An emoji icon `px` pixels high. Qt's FreeType engine (the Windows build's under wine) draws a
// colour bitmap emoji font at its one stored size, six times too big, and the cards grew with
// it: drawn once and measured, such a glyph is scaled down to the size asked for.
QLabel* icon_label(const QString& icon, int px)
{
    // Draws the icon off screen first, because only the painted pixels show which size the font
    // engine really used. The label then gets either the plain text or a scaled pixmap of those
    // pixels.
    auto* label = new QLabel;
    QFont font = label->font();
    font.setPixelSize(px);
    // Room for a glyph far larger than asked for: 288 × 144 for 18 pixels.
    const QSize room(px * 16, px * 8);
    QImage drawn(room, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // pixels are read.
        QPainter p(&drawn);
        p.setFont(font);
        p.setPen(PALETTE().ink_soft);
        p.drawText(QRect(QPoint(0, 0), room), Qt::AlignLeft | Qt::AlignTop, icon);
    }
    // Starts as an inverted box. If nothing is painted it stays so, the height below comes out
    // negative, and the icon goes in as text.
    int top = room.height(), bottom = -1, left = room.width(), right = -1;
    for (int y = 0; y < room.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
        for (int x = 0; x < room.width(); ++x)
            if (qAlpha(line[x]) > 0) {
                top = std::min(top, y);
                // Rows are visited downwards, so the last one with ink is the bottom without a
                // comparison.
                bottom = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    }
    // Half as much again is tolerated before a glyph counts as oversized: at 18 pixels, a painted
    // height of 27 stays text and 28 is scaled.
    if (bottom - top + 1 > px * 3 / 2) {
        const qreal ratio = qApp->devicePixelRatio();
        // Scaled to device pixels and then tagged with the ratio, so the icon is `px` high in
        // layout units and still sharp: 18 at a ratio of 2 gives 36 real pixels shown as 18.
        QPixmap scaled = QPixmap::fromImage(drawn.copy(left, top, right - left + 1, bottom - top + 1)
                                                .scaledToHeight(qRound(px * ratio), Qt::SmoothTransformation));
        scaled.setDevicePixelRatio(ratio);
        label->setPixmap(scaled);
    } else {
        label->setText(icon);
        label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;").arg(px).arg(PALETTE().ink_soft.name()));
    }
    return label;
}

}  // namespace

Card::Card(QString key, const QString& title, const QString& sub, const QString& icon, QWidget* parent)
    : QFrame(parent), key_(std::move(key))
{
    setObjectName(QStringLiteral("card"));
    // Set from the start so that a style rule on this property has a value to match before the
    // first set_on().
    setProperty("on", false);
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(2);
    if (!icon.isEmpty())
        v->addWidget(icon_label(icon, 18));
    auto* t = new QLabel(title);
    t->setObjectName(QStringLiteral("cardtitle"));
    v->addWidget(t);
    sub_ = new QLabel(sub);
    sub_->setObjectName(QStringLiteral("cardsub"));
    sub_->setWordWrap(true);
    v->addWidget(sub_);
    v->addStretch();
    setMinimumHeight(96);
    setCursor(Qt::PointingHandCursor);
}

Card::Card(const CardText& text, QWidget* parent)
    : Card(QString::fromLatin1(text.key), QString::fromUtf8(text.title), QString::fromUtf8(text.sub),
           QString::fromUtf8(text.icon), parent)
{
}

void Card::set_on(bool on)
{
    setProperty("on", on);
    // The selected look must show at once, not at the next polish.
    restyle(this);
    update();
}

void Card::set_sub(const QString& text)
{
    sub_->setText(text);
}

void Card::mousePressEvent(QMouseEvent* e)
{
    // Reports on the press, not the release. The base handler still runs on this card afterwards,
    // so a directly connected receiver must not delete it; deleteLater() is fine.
    if (e->button() == Qt::LeftButton && isEnabled())
        emit clicked(key_);
    QFrame::mousePressEvent(e);
}

// ---- Chips

namespace {

// A chip's padding and border left and right, as the style sheet gives them, and a pixel spare.
constexpr int kChipPadding = 2 * 12 + 2 * 1 + 2;

}  // namespace

Chips::Chips(const Items& items, const QVariant& current, QWidget* parent) : QWidget(parent)
{
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    group_ = new QButtonGroup(this);
    // Exclusive: checking one chip unchecks the one before, which set_value() relies on.
    group_->setExclusive(true);
    for (const auto& [key, text] : items) {
        auto* b = new QPushButton(text);
        b->setObjectName(QStringLiteral("chip"));
        b->setProperty("key", key);
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        // A checked chip is drawn bold: it keeps room for its bold text whichever is checked.
        b->ensurePolished();
        QFont bold = b->font();
        bold.setBold(true);
        // Text that is 40 pixels wide in bold gets at least 40 + 28 = 68, so the row does not
        // shift when the selection moves.
        b->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(text) + kChipPadding);
        group_->addButton(b);
        h->addWidget(b);
        // `clicked` comes from the user, not from setChecked(), so set_value() can load a setting
        // without sending `changed` back to whoever set it. The key is copied because the loop
        // variable is gone by then.
        connect(b, &QPushButton::clicked, this, [this, key = key] { emit changed(key); });
    }
    h->addStretch();
    if (current.isValid())
        set_value(current);
}

QVariant Chips::value() const
{
    // Nothing is checked until a click or a matching set_value(); the result is then an invalid
    // QVariant.
    QAbstractButton* b = group_->checkedButton();
    return b ? b->property("key") : QVariant();
}

void Chips::set_value(const QVariant& key)
{
    // A key that no chip carries leaves the selection as it was.
    for (QAbstractButton* b : group_->buttons())
        if (b->property("key") == key)
            b->setChecked(true);
}

void Chips::set_enabled_keys(const QVariantList& keys)
{
    // Touches only whether chips can be clicked: a checked chip that gets disabled stays checked,
    // and value() still returns it.
    for (QAbstractButton* b : group_->buttons())
        b->setEnabled(keys.contains(b->property("key")));
}

QList<QAbstractButton*> Chips::buttons() const
{
    return group_->buttons();
}

// ---- CornerPicker

CornerPicker::CornerPicker(const QString& current, QWidget* parent) : QWidget(parent)
{
    auto* g = new QGridLayout(this);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(4);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    const struct {
        const char* key;
        const char* text;
        int row, column;
    } corners[] = {{"lt", "↖", 0, 0}, {"rt", "↗", 0, 1}, {"lb", "↙", 1, 0}, {"rb", "↘", 1, 1}};
    for (const auto& c : corners) {
        auto* b = new QPushButton(QString::fromUtf8(c.text));
        b->setObjectName(QStringLiteral("corner"));
        const QString key = QString::fromLatin1(c.key);
        b->setProperty("key", key);
        b->setCheckable(true);
        group_->addButton(b);
        g->addWidget(b, c.row, c.column);
        connect(b, &QPushButton::clicked, this, [this, key] { emit changed(key); });
    }
    set_value(current);
}

QString CornerPicker::value() const
{
    QAbstractButton* b = group_->checkedButton();
    // With nothing checked, as after an unknown key at construction, the bottom right corner is
    // the answer.
    return b ? b->property("key").toString() : QStringLiteral("rb");
}

void CornerPicker::set_value(const QString& key)
{
    if (QAbstractButton* b = button(key))
        b->setChecked(true);
}

QAbstractButton* CornerPicker::button(const QString& key) const
{
    for (QAbstractButton* b : group_->buttons())
        if (b->property("key").toString() == key)
            return b;
    return nullptr;
}

// ---- HotkeyEdit

HotkeyEdit::HotkeyEdit(const QString& value, QWidget* parent) : QLineEdit(value, parent)
{
    // Read-only, so text comes only from keyPressEvent() or from code, never from typing letters.
    setReadOnly(true);
    setCursor(Qt::PointingHandCursor);
    setPlaceholderText(QStringLiteral("칸을 누르고 키를 누른다"));
}

void HotkeyEdit::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    // A modifier on its own is not a hotkey yet: wait for the key that completes the combination.
    if (key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Shift || key == Qt::Key_Meta)
        return;
    // Escape cannot become a hotkey; the text stays and no signal goes out.
    if (key == Qt::Key_Escape)
        return;
    const Qt::KeyboardModifiers mods = e->modifiers();
    // The modifiers go in a fixed order whatever order they were pressed in, so one combination
    // has one spelling: Shift, then Ctrl, then R gives "Ctrl+Shift+R".
    QStringList parts;
    if (mods & Qt::ControlModifier)
        parts << QStringLiteral("Ctrl");
    if (mods & Qt::AltModifier)
        parts << QStringLiteral("Alt");
    if (mods & Qt::ShiftModifier)
        parts << QStringLiteral("Shift");
    // Written "Win", where Qt's own portable text says "Meta"; code that parses the label has to
    // know this.
    if (mods & Qt::MetaModifier)
        parts << QStringLiteral("Win");
    QString name = QKeySequence(key).toString(QKeySequence::PortableText);
    // Keys Qt has no name for are ignored and the former text stays.
    if (name.isEmpty())
        return;
    if (name.size() == 1)
        name = name.toUpper();
    parts << name;
    const QString label = parts.join(u'+');
    setText(label);
    emit changed(label);
}

// ---- GlassButton

GlassButton::GlassButton(const QString& text, const QString& tip, QWidget* parent) : QPushButton(text, parent)
{
    setObjectName(QStringLiteral("glass"));
    setCursor(Qt::PointingHandCursor);
    if (!tip.isEmpty())
        setToolTip(tip);
}

QString size_mb_text(long long bytes)
{
    // Megabytes of 1024 × 1024 bytes. 5,000,000 bytes give "4.8 MB" and 20,971,520 give "20 MB".
    // The choice of format looks at the unrounded value, so 9.96 still takes a decimal and reads
    // "10.0 MB".
    const double mb = static_cast<double>(bytes) / 1048576.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, mb >= 10 ? "%.0f MB" : "%.1f MB", mb);
    return QString::fromLatin1(buf);
}

// ---- Preview

void draw_caption_chip(QPainter& p, const QPointF& anchor, const QString& text, const QFont& base, const QRectF& within,
                       double below)
{
    QFont f = base;
    f.setPointSize(9);
    const QFontMetrics fm(f);
    const double w = fm.horizontalAdvance(text) + 14, h = fm.height() + 6;
    // The chip's lower edge lies 4 under the anchor and it grows upwards: with an anchor 6 above a
    // box, it ends 2 above that box.
    QRectF chip(anchor.x(), anchor.y() - h + 4, w, h);
    // Moved in whole where it would run past the edge (a box at the right or top of the screen).
    if (!within.isEmpty()) {
        // Right edge first, then left, so a chip wider than `within` keeps the start of its text
        // visible.
        chip.moveRight(std::min(chip.right(), within.right()));
        chip.moveLeft(std::max(chip.left(), within.left()));
        if (chip.top() < within.top())
            chip.moveTop(below);
        // `below` may itself lie past the lower edge, as with a box that fills the screen; the
        // chip is then pulled back up over the box. The top is applied last and wins.
        chip.moveBottom(std::min(chip.bottom(), within.bottom()));
        chip.moveTop(std::max(chip.top(), within.top()));
    }
    // The caller goes on painting with its own font, pen and brush.
    p.save();
    p.setFont(f);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawRoundedRect(chip, 6, 6);
    p.setPen(PALETTE().ink);
    p.drawText(chip, Qt::AlignCenter, text);
    p.restore();
}

Preview::Preview(QWidget* parent) : QLabel(parent)
{
    // Lower than it could be: at the smallest window the video page has no more height for it.
    setMinimumHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAlignment(Qt::AlignCenter);
    setMouseTracking(true);
    setStyleSheet(QStringLiteral("background: #111317; border: 1px solid %1; border-radius: 12px;").arg(PALETTE().line.name()));
    // Only set up here: showEvent() starts the timer and hideEvent() stops it, so a hidden preview
    // grabs nothing.
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &Preview::refresh);
}

void Preview::set_source(std::optional<Rect> full_, std::optional<Rect> sel_, const QString& label_, const QString& tag_,
                         bool editable_)
{
    full = full_;
    sel = sel_;
    label = label_;
    tag = tag_;
    editable = editable_;
    refresh();
}

void Preview::set_cam(const QString& corner, int pct)
{
    cam_corner = corner;
    cam_pct = pct;
    update();
}

void Preview::refresh()
{
    // Dropped before trying, so after a failed grab paintEvent() shows its text instead of an old
    // picture.
    pm_ = QPixmap();
    // A Wayland desktop shares the screen only after asking the user: no picture behind the
    // layout there.
    if (full && isVisible() && !wayland_session()) {
        // A fresh capture each time: nothing is held between grabs.
        ScreenSource source(*full);
        if (source.open()) {
            const Rect r = source.rect();
            Frame frame(r.frame_bytes());
            if (source.grab(frame.data())) {
                // The image only borrows the frame's bytes, with rows of exactly width × 4, so it
                // must not be used after `frame` goes. RGB32 ignores the fourth byte.
                const QImage img(frame.data(), r.width, r.height, r.width * 4, QImage::Format_RGB32);
                // Scaled to the widget's size of this moment; after a resize the picture keeps
                // that size until the next refresh, and image_rect() follows the pixmap, not the
                // widget. The fast scaling keeps the repeated work on the interface thread small.
                pm_ = QPixmap::fromImage(img.scaled(size(), Qt::KeepAspectRatio, Qt::FastTransformation));
            }
        }
        source.close();
    }
    update();
}

QRect Preview::image_rect() const
{
    // Without a picture the layout is drawn on the whole widget inside its 1 pixel border.
    if (pm_.isNull() || !full)
        return QRect(1, 1, width() - 2, height() - 2);
    return QRect((width() - pm_.width()) / 2, (height() - pm_.height()) / 2, pm_.width(), pm_.height());
}

QRectF Preview::to_widget(const Rect& r) const
{
    // Screen pixels to widget pixels, each axis with its own factor. With a 1920 × 1080 screen at
    // (0, 0) shown as 480 × 270 at (10, 20), a 960 × 540 box at (960, 540) becomes 240 × 135 at
    // (250, 155). Subtracting the screen's own left and top matters for a monitor that does not
    // begin at 0.
    const QRect img = image_rect();
    const double fx = img.width() / static_cast<double>(std::max(1, full ? full->width : 1));
    const double fy = img.height() / static_cast<double>(std::max(1, full ? full->height : 1));
    const int fl = full ? full->left : 0, ft = full ? full->top : 0;
    return QRectF(img.left() + (r.left - fl) * fx, img.top() + (r.top - ft) * fy, r.width * fx, r.height * fy);
}

namespace {

// The handle points of a box, in HANDLE_NAMES order.
std::array<QPointF, 8> handle_points(const QRectF& b)
{
    // Clockwise from the top left corner. handle_at() uses the index to look up the name, so both
    // orders must change together.
    return {b.topLeft(),
            QPointF(b.center().x(), b.top()),
            b.topRight(),
            QPointF(b.right(), b.center().y()),
            b.bottomRight(),
            QPointF(b.center().x(), b.bottom()),
            b.bottomLeft(),
            QPointF(b.left(), b.center().y())};
}

}  // namespace

QString Preview::handle_at(const QPointF& p) const
{
    if (!sel || !full)
        return {};
    // The grip reaches 7 pixels from each point, more than the 4 that are painted. Where the grips
    // of a small box overlap, the first in order wins, so the top left corner comes before the top
    // middle.
    const std::array<QPointF, 8> points = handle_points(to_widget(*sel));
    for (int i = 0; i < 8; ++i)
        if (std::abs(p.x() - points[i].x()) <= 7 && std::abs(p.y() - points[i].y()) <= 7)
            return QString::fromLatin1(HANDLE_NAMES[i]);
    return {};
}

Rect Preview::dragged(const QString& handle, double dx, double dy, const Rect& start, const Rect& full_)
{
    // Works from the box at the press and the whole distance since then, so rounding does not add
    // up over many mouse moves. All values are screen pixels.
    double left = start.left, top = start.top, w = start.width, h = start.height;
    // Must be tested first: "move" contains an 'e' and would otherwise pull the right edge.
    if (handle == QLatin1String("move")) {
        left += dx;
        top += dy;
    } else {
        // One letter per edge, so a corner such as "se" takes two of these branches.
        if (handle.contains(u'e'))
            w += dx;
        if (handle.contains(u's'))
            h += dy;
        if (handle.contains(u'w')) {
            // The left edge moves and the width gives way by the same amount, which holds the
            // right edge still; 'n' does the same for the bottom.
            left += dx;
            w -= dx;
        }
        if (handle.contains(u'n')) {
            top += dy;
            h -= dy;
        }
    }
    w = std::max<double>(w, MIN_SIDE);
    h = std::max<double>(h, MIN_SIDE);
    // When the box is larger than `full`, its left and top edges win.
    left = std::max<double>(full_.left, std::min(left, full_.left + full_.width - w));
    // A box that would leave `full` is shifted, not cut. On a 1080 high screen, a box at top 700
    // and 300 high, pulled down by 200, becomes 500 high and its top moves to 1080 - 500 = 580.
    top = std::max<double>(full_.top, std::min(top, full_.top + full_.height - h));
    // Fractions are dropped and then the lowest bit, so both sides come out even: 641.7 becomes
    // 640.
    const int iw = static_cast<int>(w) & ~1, ih = static_cast<int>(h) & ~1;
    return Rect{static_cast<int>(left), static_cast<int>(top), iw, ih};
}

void Preview::paintEvent(QPaintEvent* e)
{
    // The base class paints the style sheet's background and border, so it has to come before the
    // picture.
    QLabel::paintEvent(e);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect img = image_rect();
    if (!pm_.isNull()) {
        p.drawPixmap(img.topLeft(), pm_);
    } else {
        p.setPen(PALETTE().ink_faint);
        // No area set, a session that cannot be grabbed ahead of time, or a picture still to come,
        // in that order.
        const QString text = !full              ? QStringLiteral("미리보기 없음")
                             : wayland_session() ? QStringLiteral("Wayland 에서는 녹화 전에 화면을 보여 줄 수 없다")
                                                 : QStringLiteral("찍는 중…");
        p.drawText(rect(), Qt::AlignCenter, text);
    }
    if (sel && full) {
        const QRectF box = to_widget(*sel);
        const QColor shade(0, 0, 0, 110);
        // A box that touches or passes the picture's edge leaves a band with no or negative size,
        // which is skipped.
        auto band = [&](double x, double y, double w, double h) {
            if (w > 0 && h > 0)
                p.fillRect(QRectF(x, y, w, h), shade);
        };
        // Top and bottom bands span the full width, the side bands only the height of the box.
        // They must not overlap, as the shade is translucent and would be darker where it is
        // painted twice.
        band(img.left(), img.top(), img.width(), box.top() - img.top());
        band(img.left(), box.bottom(), img.width(), img.top() + img.height() - box.bottom());
        band(img.left(), box.top(), box.left() - img.left(), box.height());
        band(box.right(), box.top(), img.left() + img.width() - box.right(), box.height());
        p.setPen(QPen(PALETTE().sel, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
        if (editable) {
            p.setPen(Qt::NoPen);
            p.setBrush(PALETTE().sel);
            for (const QPointF& pt : handle_points(box))
                p.drawRect(QRectF(pt.x() - 4, pt.y() - 4, 8, 8));
        }
        // The tag sits above the box or, without room there, 6 below it, and stays 4 inside the
        // widget's edges.
        if (!tag.isEmpty())
            draw_caption_chip(p, QPointF(box.left(), box.top() - 6), tag, font(), QRectF(rect()).adjusted(4, 4, -4, -4),
                              box.bottom() + 6);
    }
    if (!cam_corner.isEmpty() && cam_pct != 0) {
        // The width is a percentage of the picture and the height follows at 16:9: 25 percent of
        // 640 gives 160 × 90. The corner letters choose the edges, each with a 10 pixel margin.
        const double w = img.width() * cam_pct / 100.0, h = w * 9 / 16;
        const double x = cam_corner.startsWith(u'l') ? img.left() + 10 : img.left() + img.width() - w - 10;
        const double y = cam_corner.endsWith(u't') ? img.top() + 10 : img.top() + img.height() - h - 10;
        p.setPen(QPen(PALETTE().sel, 2));
        p.setBrush(QColor(42, 47, 54, 230));
        p.drawRoundedRect(QRectF(x, y, w, h), 6, 6);
        p.setPen(PALETTE().ink);
        p.drawText(QRectF(x, y, w, h), Qt::AlignCenter, QStringLiteral("웹캠"));
    }
    if (!label.isEmpty())
        draw_caption_chip(p, QPointF(img.left() + 12, img.top() + 24), label, font());
}

void Preview::showEvent(QShowEvent* e)
{
    QLabel::showEvent(e);
    // The first picture follows shortly after showing rather than one timer interval later. If the
    // preview is hidden again within the 50 ms, refresh() sees that and grabs nothing.
    QTimer::singleShot(50, this, &Preview::refresh);
    timer_->start();
}

void Preview::hideEvent(QHideEvent* e)
{
    timer_->stop();
    QLabel::hideEvent(e);
}

void Preview::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !editable || !sel)
        return;
    const QPointF at = e->position();
    // Handles come before the inside of the box, since their grips reach into it. A press
    // elsewhere starts no drag.
    QString handle = handle_at(at);
    if (handle.isEmpty() && to_widget(*sel).contains(at))
        handle = QStringLiteral("move");
    // Keeps the box as it was at the press, which dragged() needs on every move.
    if (!handle.isEmpty())
        drag_ = Drag{handle, at, *sel};
}

void Preview::mouseMoveEvent(QMouseEvent* e)
{
    // Mouse tracking is on, so moves also arrive with no button held; only a drag under way
    // changes the box.
    if (!drag_ || !sel || !full)
        return;
    const QRect img = image_rect();
    // The inverse of the factors in to_widget(): a 1920 wide screen shown 480 wide gives 4, so a
    // pull of 10 widget pixels moves the edge by 40 on the screen.
    const double fx = std::max(1, full->width) / std::max(1.0, static_cast<double>(img.width()));
    const double fy = std::max(1, full->height) / std::max(1.0, static_cast<double>(img.height()));
    const QPointF d = e->position() - drag_->pressed_at;
    sel = dragged(drag_->handle, d.x() * fx, d.y() * fy, drag_->start, *full);
    // Only the tag follows the drag live; region_changed waits for the release.
    tag = QStringLiteral("영역 %1 × %2 · 자리 (%3, %4)").arg(sel->width).arg(sel->height).arg(sel->left).arg(sel->top);
    update();
}

void Preview::mouseReleaseEvent(QMouseEvent*)
{
    if (!drag_)
        return;
    // Ended before the signal, so a receiver that calls set_source() finds no drag under way. A
    // press and release without a move also reports the box, unchanged.
    drag_.reset();
    if (sel)
        emit region_changed(*sel);
}

// ---- Builders

Flash::Flash(QObject* owner, std::function<void()> changed) : end_(new QTimer(owner)), changed_(std::move(changed))
{
    end_->setSingleShot(true);
    end_->setInterval(300);
    // The callback holds `this`, while the timer belongs to `owner`: the Flash must stay at its
    // address and live for as long as the timer can fire.
    QObject::connect(end_, &QTimer::timeout, owner, [this] {
        on_ = false;
        changed_();
    });
}

void Flash::start()
{
    on_ = true;
    // Starting a running timer begins its 300 ms again, so quick repeats make one longer flash.
    // `changed_` runs at the start and at the end and must not be empty.
    end_->start();
    changed_();
}

QString marker_time_text(const QString& clock, double seconds, const QTime& wall)
{
    const QString elapsed = QString::fromStdString(hms(seconds));
    const QString of_day = wall.toString(QStringLiteral("HH:mm:ss"));
    // Any key other than "wall" and "both" gives the elapsed time.
    if (clock == QLatin1String("wall"))
        return of_day;
    if (clock == QLatin1String("both"))
        return elapsed + QStringLiteral(" · ") + of_day;
    return elapsed;
}

QFrame* field(const QString& label, QWidget* widget, const QString& hint)
{
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("field"));
    // Limited to this frame by name: QLabel is a QFrame too, and a rule without the name would
    // underline the labels inside.
    f->setStyleSheet(QStringLiteral("QFrame#field { border-bottom: 1px solid %1; }").arg(PALETTE().line.name()));
    auto* g = new QGridLayout(f);
    g->setContentsMargins(0, 10, 0, 10);
    g->setHorizontalSpacing(16);
    g->setVerticalSpacing(4);
    auto* name = new QLabel(label);
    name->setStyleSheet(QStringLiteral("font-weight: 700;"));
    name->setMinimumWidth(150);
    g->addWidget(name, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    g->addWidget(widget, 0, 1);
    if (!hint.isEmpty()) {
        auto* h = new QLabel(hint);
        h->setObjectName(QStringLiteral("hint"));
        h->setWordWrap(true);
        g->addWidget(h, 1, 0, 1, 2);
    }
    g->setColumnStretch(1, 1);
    return f;
}

std::pair<QFrame*, QVBoxLayout*> row(const QString& title, const QString& sub, QWidget* right, const QString& icon)
{
    auto* f = new QFrame;
    f->setObjectName(QStringLiteral("row"));
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    if (!icon.isEmpty()) {
        QLabel* i = icon_label(icon, 16);
        // A fixed width lines up the titles of rows whose icons differ in width.
        i->setFixedWidth(22);
        line->addWidget(i);
    }
    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    auto* t = new QLabel(title);
    t->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 14px;"));
    text->addWidget(t);
    auto* s = new QLabel(sub);
    s->setObjectName(QStringLiteral("hint"));
    s->setWordWrap(true);
    text->addWidget(s);
    line->addLayout(text, 1);
    if (right)
        line->addWidget(right, 0, Qt::AlignTop);
    v->addLayout(line);
    // The outer layout is returned too, so the caller can add more widgets under the title line.
    return {f, v};
}

// ---- Choices and combos

Choices make_choices(std::initializer_list<std::pair<const char*, const char*>> items)
{
    Choices c;
    for (const auto& [key, label] : items)
        c.emplace_back(QString::fromUtf8(key), QString::fromUtf8(label));
    return c;
}

QComboBox* make_combo(const Choices& items)
{
    auto* c = new QComboBox;
    for (const auto& [key, label] : items)
        c->addItem(label, key);
    return c;
}

void select_data(QComboBox* combo, const QVariant& value, int fallback)
{
    // The first entry with this data wins. Signals are not blocked, so handlers of an index change
    // run when the selection really moves.
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i) == value) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    combo->setCurrentIndex(fallback);
}

QWidget* heading(const QString& text)
{
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("sec"));
    return l;
}

void fill_mic(QComboBox* combo, const std::vector<Device>& mics)
{
    combo->clear();
    // An empty name as data stands for "no particular device", both for the default entry and when
    // there is no microphone.
    combo->addItem(mics.empty() ? QStringLiteral("마이크 없음") : QStringLiteral("기본 장치"), QString());
    // The host API appears only in the label. Devices that share a name under two host APIs carry
    // the same data, and select_data() takes the first.
    for (const Device& d : mics)
        combo->addItem(QStringLiteral("%1  [%2]").arg(qs(d.name), qs(d.hostapi)), qs(d.name));
}

void fill_loop(QComboBox* combo, Toggle* sw, const std::vector<Device>& loops)
{
    combo->clear();
    for (const Device& d : loops) {
        combo->addItem(QStringLiteral("%1  [%2]").arg(qs(d.name), qs(d.hostapi)), qs(d.name));
        // How it is recorded, as the switch tells it.
        const std::string route = d.backend == AudioBackend::Second
                                      ? loopback_route(d)
                                      : "WASAPI 가 출력 장치 \"" + d.name + "\" 의 소리를 [Loopback] 입력으로 넘겨준다.";
        // Kept on the entry itself, so it can be read back for whichever device is chosen without
        // the device list.
        combo->setItemData(combo->count() - 1, qs(route), Qt::ToolTipRole);
    }
    if (loops.empty()) {
        combo->addItem(QStringLiteral("시스템 소리 장치 없음 (WASAPI loopback 이 안 잡힘)"), QString());
        // Without a device the switch is turned off as well as disabled, so it cannot stay on with
        // nothing to record.
        combo->setEnabled(false);
        sw->setChecked(false);
        sw->setEnabled(false);
        sw->setToolTip(QStringLiteral("PortAudio 가 [Loopback] 장치를 못 찾았다. ") + qs(loopback_missing()));
        return;
    }
    // Holds copies of the pointers because the connection outlives this call.
    auto follow = [combo, sw] {
        const QString route = combo->currentData(Qt::ToolTipRole).toString();
        combo->setToolTip(route);
        sw->setToolTip(route);
    };
    // The entries were added before the connection exists, so the first tooltip has to be set by
    // hand.
    follow();
    QObject::connect(combo, &QComboBox::currentIndexChanged, sw, follow);
}

void restyle(QWidget* widget)
{
    // Qt evaluates style sheet rules on a property when a widget is polished; changing the
    // property alone leaves the old look.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

QHBoxLayout* tab_row(QButtonGroup* group, const QStringList& names, QWidget* trailing)
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(28, 12, 20, 6);
    group->setExclusive(true);
    for (int id = 0; id < names.size(); ++id) {
        auto* b = new QPushButton(names[id]);
        b->setObjectName(QStringLiteral("tab"));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        // The button's id in the group is its position in `names`, so a receiver can use it as a
        // page index. No tab is checked here; the caller chooses the first.
        group->addButton(b, id);
        row->addWidget(b);
    }
    row->addStretch();
    row->addWidget(trailing);
    return row;
}

QMessageBox* ask_open(QWidget* parent, const QString& text, const QString& yes, const QString& no,
                      std::function<void(bool)> answered)
{
    auto* box = new QMessageBox(QMessageBox::Question, QString::fromLatin1(APP_TITLE), text, QMessageBox::NoButton, parent);
    // The box deletes itself once closed, so the returned pointer is good only while the question
    // is open.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* yes_button = box->addButton(yes, QMessageBox::AcceptRole);
    box->addButton(no, QMessageBox::RejectRole);
    box->setDefaultButton(yes_button);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [yes_button, answered = std::move(answered)](QAbstractButton* b) { answered(b == yes_button); });
    // open() returns at once, unlike exec(); the answer arrives later through `answered`, so
    // whatever that captures must still exist then.
    box->open();
    return box;
}

}  // namespace orvane
