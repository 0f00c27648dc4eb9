#pragma once
// The page shown while recording: the frame last sent to the encoder, time, statistics, sound
// levels, pause and stop, and the markers. Interface thread only.

#include <utility>

#include <QImage>
#include <QWidget>

#include "orvane/screen.h"
#include "orvane/widgets.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace orvane {

class GlassButton;
class LevelMeter;
class Session;

// The recorded picture, scaled to the view, with its caption and the ink frame.
class LiveView : public QWidget {
    Q_OBJECT
public:
    explicit LiveView(QWidget* parent = nullptr);
    // Shows a width × height BGRA frame; an absent frame or an empty size is ignored.
    void set_frame(const FramePtr& frame, int width, int height);
    void clear() { shown_ = QImage(); update(); }
    // The frame round the picture lights up for a moment (a marker's notice).
    void flash();
    bool flashing() const { return _flash.on(); }
    // Where the picture lies in the view: the whole view before the first frame.
    QRect image_rect() const;
    bool has_picture() const { return !shown_.isNull(); }

    QString label;
    bool ink_on = false;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage shown_;
    Flash _flash{this, [this] { update(); }};
};

class RecordScreen : public QWidget {
    Q_OBJECT
public:
    explicit RecordScreen(QWidget* parent = nullptr);

    // The session must outlive the page's use of it (until end()). `enc_note` says how the picture
    // is encoded; `not_captured` whether the page is kept out of the picture.
    void begin(Session* session, const QString& filename, const QString& label, const QString& enc_note,
               bool not_captured);
    void end();
    // The pause button's caption follows the recording's state.
    void set_paused(bool paused);
    // Stopped from any surface: nothing more to press until end().
    void set_finishing();
    // A marker's notice on the picture's frame.
    void flash();
    void set_ink(bool on);
    // How markers are shown: their time base and whether the memo field is offered.
    void set_marker_options(const QString& clock, bool memo_shown);
    // The memo a marker takes: the field's text, or nothing while the field is switched off.
    QString memo_text() const;
    void add_marker(int number, double seconds, const QString& memo);
    void set_free(const QString& text);

    // Between begin() and end(): the page holds the session and reads its figures five times a second.
    bool following() const;

    QLineEdit* memo = nullptr;
    QLabel* note = nullptr;
    QPushButton* btn_pause = nullptr;
    QPushButton* btn_stop = nullptr;

    // Reached by tests and the controller.
    LiveView* view = nullptr;
    QLabel* badge = nullptr;
    QLabel* time = nullptr;
    QLabel* file = nullptr;
    QLabel* stat_size = nullptr;
    QLabel* stat_fps = nullptr;
    QLabel* stat_drop = nullptr;
    QLabel* stat_free = nullptr;
    LevelMeter* meter_mic = nullptr;
    LevelMeter* meter_system = nullptr;
    QListWidget* markers = nullptr;
    GlassButton* glass_marker = nullptr;
    GlassButton* glass_ink = nullptr;
    GlassButton* glass_shot = nullptr;
    QLabel* not_captured = nullptr;
    QPushButton* btn_marker = nullptr;
    QPushButton* btn_ink = nullptr;

signals:
    void pause_clicked();
    void stop_clicked();
    void marker_clicked(const QString& memo);
    void ink_clicked();
    void shot_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The page's rows, top to bottom: file and time, the picture with its round buttons, the
    // figures with the level meters and pause and stop, the marker memo and list.
    QHBoxLayout* _caption_row();
    QWidget* _picture();
    QHBoxLayout* _figures_row();
    QHBoxLayout* _marker_row();
    void _tick();
    void _place_glass();
    void _emit_marker();
    // Five lines high in the list's own font and style.
    void _fit_markers();

    Session* session_ = nullptr;
    QString marker_clock_ = QStringLiteral("elapsed");
    // Frames sent by a second of the recording, when the frame rate was last measured.
    std::pair<long long, double> frames_prev_{0, 0.0};
    QTimer* tick_ = nullptr;
};

}  // namespace orvane
