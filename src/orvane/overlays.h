#pragma once
// Two small windows that float over the desktop around a recording: the countdown before it
// starts and the mini bar while it runs. Both keep themselves out of the recording where the
// system allows. Interface thread only.

#include <optional>

#include <QPoint>
#include <QWidget>

#include "orvane/widgets.h"

class QLabel;
class QPushButton;
class QTimer;

namespace orvane {

class Countdown : public QWidget {
    Q_OBJECT
public:
    explicit Countdown(int seconds);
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

    int n_;
    QTimer* timer_ = nullptr;
};

class MiniBar : public QWidget {
    Q_OBJECT
public:
    MiniBar();
    void place_default();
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

}  // namespace orvane
