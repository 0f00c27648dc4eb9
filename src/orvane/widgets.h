#pragma once
// Reusable controls: a painted switch, selection cards, chip rows, a corner picker, a key
// recorder, round glass buttons, a live screen preview with an editable region box, and two
// builders for settings lines. Interface thread only.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QVariant>

#include "orvane/audio.h"
#include "orvane/screen.h"

class QButtonGroup;
class QButtonGroup;
class QComboBox;
class QHBoxLayout;
class QMessageBox;
class QTime;
class QTimer;
class QVBoxLayout;

namespace orvane {

// The engine's UTF-8 text and Qt's, both ways.
inline QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}
inline std::string ss(const QString& s)
{
    return s.toStdString();
}

// (key, label) pairs behind a combo or a row of chips.
using Choices = std::vector<std::pair<QVariant, QString>>;
// Choices with text keys.
Choices make_choices(std::initializer_list<std::pair<const char*, const char*>> items);
// A combo box of `items`, keys as item data.
QComboBox* make_combo(const Choices& items);
// Selects the item whose data is `value`, else the item at `fallback`.
void select_data(QComboBox* combo, const QVariant& value, int fallback);
// A section heading of a page.
QWidget* heading(const QString& text);
// The device combos both recording pages share: the default entry first, then every microphone.
void fill_mic(QComboBox* combo, const std::vector<Device>& mics);
// Every loopback device; without one the combo and its switch are off, with a tooltip saying why.
class Toggle;
void fill_loop(QComboBox* combo, Toggle* sw, const std::vector<Device>& loops);

// An on/off switch, painted; the knob jumps, no animation.
class Toggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit Toggle(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {44, 26}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

// A card's texts as a page lists them: its key, title, description and icon (UTF-8).
struct CardText {
    const char* key;
    const char* title;
    const char* sub;
    const char* icon;
};

// A selection card: clicked on press while enabled; the style sheet shows it selected by `on`.
class Card : public QFrame {
    Q_OBJECT
public:
    Card(QString key, const QString& title, const QString& sub, const QString& icon = {}, QWidget* parent = nullptr);
    explicit Card(const CardText& text, QWidget* parent = nullptr);
    void set_on(bool on);
    void set_sub(const QString& text);
    const QString& key() const { return key_; }

signals:
    void clicked(const QString& key);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    QString key_;
    QLabel* sub_ = nullptr;
};

// The style sheet's rules for the widget's name and properties apply at once.
void restyle(QWidget* widget);

// A row of exclusive chip buttons; keys (text or whole numbers) come back unchanged.
class Chips : public QWidget {
    Q_OBJECT
public:
    using Items = std::vector<std::pair<QVariant, QString>>;
    explicit Chips(const Items& items, const QVariant& current = {}, QWidget* parent = nullptr);
    // The checked key; an invalid QVariant when none is checked.
    QVariant value() const;
    // Checks a known key without emitting; other keys change nothing.
    void set_value(const QVariant& key);
    void set_enabled_keys(const QVariantList& keys);
    QList<QAbstractButton*> buttons() const;

signals:
    void changed(const QVariant& key);

private:
    QButtonGroup* group_ = nullptr;
};

// Four corner buttons: "lt", "rt", "lb", "rb".
class CornerPicker : public QWidget {
    Q_OBJECT
public:
    explicit CornerPicker(const QString& current = QStringLiteral("rb"), QWidget* parent = nullptr);
    QString value() const;
    void set_value(const QString& key);
    QAbstractButton* button(const QString& key) const;

signals:
    void changed(const QString& key);

private:
    QButtonGroup* group_ = nullptr;
};

// Shows a key combination and records a new one from the next key press ("Ctrl+Alt+R").
class HotkeyEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit HotkeyEdit(const QString& value = {}, QWidget* parent = nullptr);

signals:
    void changed(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

class GlassButton : public QPushButton {
    Q_OBJECT
public:
    explicit GlassButton(const QString& text, const QString& tip = {}, QWidget* parent = nullptr);
};

// The screen rectangle `full`, grabbed once a second while shown, with the selection `sel`
// outlined and, when editable, moved and resized by mouse.
class Preview : public QLabel {
    Q_OBJECT
public:
    static constexpr const char* HANDLE_NAMES[] = {"nw", "n", "ne", "e", "se", "s", "sw", "w"};
    static constexpr int MIN_SIDE = 32;

    explicit Preview(QWidget* parent = nullptr);

    void set_source(std::optional<Rect> full, std::optional<Rect> sel, const QString& label = {},
                    const QString& tag = {}, bool editable = false);
    void set_cam(const QString& corner, int pct);
    void refresh();

    // Where the picture lies in the widget.
    QRect image_rect() const;
    // `sel` in widget coordinates.
    QRectF to_widget(const Rect& r) const;
    // The handle at a widget point ("" when none), earliest first.
    QString handle_at(const QPointF& p) const;
    // The selection after dragging `handle` ("move" or a handle name) by `dx`, `dy` screen pixels
    // from `start`, inside `full`.
    static Rect dragged(const QString& handle, double dx, double dy, const Rect& start, const Rect& full);

    std::optional<Rect> full;
    std::optional<Rect> sel;
    QString label;
    QString tag;
    bool editable = false;
    QString cam_corner;
    int cam_pct = 0;
    bool has_picture() const { return !pm_.isNull(); }

signals:
    void region_changed(const orvane::Rect& rect);

protected:
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    struct Drag {
        QString handle;
        QPointF pressed_at;
        Rect start;
    };
    QPixmap pm_;
    std::optional<Drag> drag_;
    QTimer* timer_ = nullptr;
};

// A size in mebibytes: "{mb:.0f} MB" from 10 on, "{mb:.1f} MB" below (chosen by the unrounded value).
QString size_mb_text(long long bytes);

// A notice that lights something up for 300 ms; asked again, the time starts over. `changed`
// runs when it goes on and when it goes off, to redraw.
class Flash {
public:
    Flash(QObject* owner, std::function<void()> changed);
    void start();
    bool on() const { return on_; }

private:
    QTimer* end_;
    std::function<void()> changed_;
    bool on_ = false;
};

// A marker's time as the user chose to see it: "elapsed" the recording's own time (00:03:27),
// "wall" the time of day (14:33:27), "both" the two.
QString marker_time_text(const QString& clock, double seconds, const QTime& wall);

// A caption chip whose anchor lies 4 px above its bottom edge. Given `within`, it is moved
// inside, and where it has no room above the anchor its top goes to `below`.
void draw_caption_chip(QPainter& p, const QPointF& anchor, const QString& text, const QFont& base,
                       const QRectF& within = {}, double below = 0);

// One settings line: bold name, the widget, an optional hint below.
QFrame* field(const QString& label, QWidget* widget, const QString& hint = {});

// A row of exclusive, checkable tab buttons named `names` (ids from 0 in `group`), with
// `trailing` at its right end.
QHBoxLayout* tab_row(QButtonGroup* group, const QStringList& names, QWidget* trailing);

// A question asked without blocking, so the window works meanwhile; `answered` learns whether
// `yes` was pressed. The box deletes itself once answered.
QMessageBox* ask_open(QWidget* parent, const QString& text, const QString& yes, const QString& no,
                      std::function<void(bool)> answered);
// A rounded row: optional icon, title over description, optional widget on the right; callers add
// more under it through the returned layout.
std::pair<QFrame*, QVBoxLayout*> row(const QString& title, const QString& sub, QWidget* right = nullptr,
                                     const QString& icon = {});

}  // namespace orvane
