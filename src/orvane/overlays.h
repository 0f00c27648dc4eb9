#pragma once
// Two small windows that float over the desktop around a recording: the countdown before it
// starts and the mini bar while it runs. Both keep themselves out of the recording where the
// system allows. Interface thread only.

#include <optional>

#include <QPoint>
#include <QRect>
#include <QWidget>

#include "orvane/screen.h"
#include "orvane/widgets.h"

class QLabel;
class QPushButton;
class QTimer;

namespace orvane {

class Countdown : public QWidget {
    Q_OBJECT
public:
    // Centred on the screen that holds `over` (logical pixels), else on the primary screen.
    explicit Countdown(int seconds, std::optional<QRect> over = std::nullopt);
    void start();
    int n() const { return n_; }

signals:
    // After either, the window has hidden itself and deletes itself later.
    void finished();
    void cancelled();

public slots:
    // Escape, wherever it was caught.
    void cancel();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void _tick();
    // With the last second begun, hides the window before the count ends (see leave_).
    void _leave_early();

    int n_;
    QTimer* timer_ = nullptr;
    QTimer* leave_ = nullptr;
};

class MiniBar : public QWidget {
    Q_OBJECT
public:
    MiniBar();
    // The default spot; where the system cannot keep the bar out of a recording of `avoid`
    // (logical pixels), the nearest spot beside it. False when it had to stay over `avoid`.
    bool place_default(std::optional<QRect> avoid = std::nullopt);
    void show_bar();
    void set_state(double seconds, bool paused, long long size_bytes, int markers);
    // The ink button shows whether ink is on.
    void set_ink(bool on);
    // The frame lights up for a moment (a marker's notice).
    void flash();
    bool flashing() const { return flash_.on(); }

    // The time shown: the recording's ("elapsed"), the time of day ("wall") or both.
    QString clock = QStringLiteral("elapsed");
    QLabel* dot = nullptr;
    QLabel* lbl_time = nullptr;
    QLabel* lbl_size = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_marker = nullptr;
    QPushButton* btn_ink = nullptr;
    QPushButton* btn_shot = nullptr;
    QPushButton* btn_stop = nullptr;
    QPushButton* btn_show = nullptr;

signals:
    void pause_clicked();
    void marker_clicked();
    void stop_clicked();
    void show_clicked();
    void ink_clicked();
    void shot_clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void _style();

    std::optional<QPoint> drag_;
    Flash flash_{this, [this] { _style(); }};
};

// The window's native handle, for the capture exclusion; 0 before it is shown.
std::uint64_t native_id(QWidget* w);

// A rectangle of physical desktop pixels in Qt's logical coordinates, by the screen that holds
// its centre (else the primary screen), whose pixel ratio goes to `dpr`.
QRect logical_rect(const Rect& phys, double* dpr = nullptr);

// Where a window of `size` wants to be at `want`, moved off `avoid` when the system would
// otherwise record it there and a screen has room beside it. `kept_out` says whether it is now
// off `avoid` or left out of recordings anyway.
// `inside`: the parent's area, for a child widget, which goes where it likes within it.
QPoint keep_off(QSize size, QPoint want, const QRect& avoid, int margin, bool* kept_out = nullptr,
                std::optional<QRect> inside = std::nullopt);

}  // namespace orvane
