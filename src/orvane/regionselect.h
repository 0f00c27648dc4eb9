#pragma once
// A dimmed see-through window over every screen on which the user drags a region; the result
// comes out in physical pixels, converted with the ratio of the screen under it. On Wayland it
// covers the one screen the desktop opens it on.

#include <optional>

#include <QRect>
#include <QWidget>

class QScreen;

#include "orvane/screen.h"

namespace orvane {

class RegionSelector : public QWidget {
    Q_OBJECT
public:
    RegionSelector();
    void start();


signals:
    // Physical pixels, or none when cancelled; once, then the window goes.
    void picked(std::optional<Rect> rect);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    // The selection in window coordinates (both corner pixels included), null before a drag.
    QRect rect_;
    // Where the hint stands before a drag: the monitor under the pointer, in window coordinates.
    QRect _hint_area() const;
    void _finish(std::optional<Rect> rect);
    void _fit(QScreen* screen);
    Rect _to_physical(const QRect& r) const;

    std::optional<QPoint> origin_;
    QRect hint_at_;
    bool done_ = false;
    const bool per_screen_;
};

}  // namespace orvane
