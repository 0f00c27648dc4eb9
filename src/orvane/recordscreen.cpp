/*
 * Builds the recording page from four rows and keeps it up to date from a Session it borrows but
 * does not own. begin stores the session, resets the page and starts a timer; the ticks read time,
 * size, frame figures, picture and sound peaks from it; end stops the timer and drops the pointer.
 * Presses go out as signals, and set_ink, add_marker and set_finishing put the outcome back on the
 * page. The round buttons lie outside the layouts, so they are placed by hand whenever the picture
 * may have moved.
 */
#include "orvane/recordscreen.h"

#include <algorithm>
#include <cstdio>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "orvane/app.h"
#include "orvane/audio.h"
#include "orvane/levelmeter.h"
#include "orvane/markers.h"
#include "orvane/session.h"
#include "orvane/videowriter.h"
#include "orvane/widgets.h"

namespace orvane {

namespace {

QString stat_text(const char* caption, const QString& value)
{
    return QString::fromUtf8(caption) + QStringLiteral("   ") + value;
}

const QString kNone = QStringLiteral("—");

}  // namespace

// ---- LiveView

LiveView::LiveView(QWidget* parent) : QWidget(parent)
{
    setMinimumHeight(240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void LiveView::set_frame(const FramePtr& frame, int width, int height)
{
    // The cast makes the product a size_t, so a large frame cannot overflow int. A 1920 × 1080
    // frame needs 8,294,400 bytes; a shorter buffer is refused, since QImage would read past its
    // end.
    if (!frame || width <= 0 || height <= 0 || frame->size() < static_cast<std::size_t>(width) * height * 4)
        return;
    // Wraps the published frame without copying it; only the scaled picture is new.
    const QImage whole(frame->data(), width, height, width * 4, QImage::Format_RGB32);
    // Scaled once here and not at every paint. The fast transformation trades smoothness for
    // speed, as this runs several times a second on the interface thread.
    shown_ = whole.scaled(size(), Qt::KeepAspectRatio, Qt::FastTransformation);
    update();
}

QRect LiveView::image_rect() const
{
    if (shown_.isNull())
        return rect();
    // Centres the picture: 1920 × 1080 in an 800 × 600 view is scaled to 800 × 450 and lies at (0,
    // 75). After the view shrinks, the offsets can be negative until the next frame is scaled to
    // the new size.
    return QRect((width() - shown_.width()) / 2, (height() - shown_.height()) / 2, shown_.width(), shown_.height());
}

void LiveView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor("#111317"));
    const QRect r = image_rect();
    if (!shown_.isNull()) {
        p.drawImage(r.topLeft(), shown_);
    } else {
        p.setPen(PALETTE().ink_faint);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("첫 프레임을 기다리는 중…"));
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    if (_flash.on()) {
        p.setPen(QPen(PALETTE().sel, 6));
        // A pen is centred on its line, so the rectangle moves in by half the pen's width, 3 for 6
        // here and 1 for 2 below; the stroke then ends at the picture's edge and is not clipped.
        p.drawRect(QRectF(r).adjusted(3, 3, -3, -3));
    } else {
        p.setPen(QPen(PALETTE().rec, 2));
        p.drawRect(QRectF(r).adjusted(1, 1, -1, -1));
    }
    if (ink_on) {
        QPen dashed(QColor(232, 234, 237, 140), 1, Qt::DashLine);
        p.setPen(dashed);
        p.drawRect(QRectF(r).adjusted(4, 4, -4, -4));
    }
    if (!label.isEmpty()) {
        const QFontMetrics fm(font());
        // The added 14 and 6 leave 7 pixels at each side of the centred text and 3 above and
        // below.
        const QRectF box(r.left() + 10, r.top() + 10, fm.horizontalAdvance(label) + 14, fm.height() + 6);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawRoundedRect(box, 6, 6);
        p.setPen(PALETTE().ink);
        p.drawText(box, Qt::AlignCenter, label);
    }
}

void LiveView::flash()
{
    _flash.start();
}

// ---- RecordScreen

RecordScreen::RecordScreen(QWidget* parent) : QWidget(parent)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 10, 16, 12);
    v->setSpacing(8);
    v->addLayout(_caption_row());
    v->addWidget(_picture(), 1);
    v->addLayout(_figures_row());
    v->addLayout(_marker_row());

    tick_ = new QTimer(this);
    // The timer is only set up here; begin starts it, so the page costs nothing between
    // recordings.
    tick_->setInterval(200);
    connect(tick_, &QTimer::timeout, this, &RecordScreen::_tick);
}

QHBoxLayout* RecordScreen::_caption_row()
{
    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    badge = new QLabel(QStringLiteral("● REC"));
    badge->setObjectName(QStringLiteral("rec"));
    time = new QLabel(QStringLiteral("00:00:00"));
    time->setObjectName(QStringLiteral("timer"));
    file = new QLabel;
    file->setObjectName(QStringLiteral("code"));
    file->setStyleSheet(QStringLiteral("color: %1;").arg(PALETTE().ink_soft.name()));
    note = new QLabel;
    note->setObjectName(QStringLiteral("hint"));
    top->addWidget(badge);
    top->addWidget(time);
    top->addWidget(file);
    top->addStretch();
    top->addWidget(note);

    return top;
}

QWidget* RecordScreen::_picture()
{
    // The picture, with round buttons floating over it.
    auto* holder = new QWidget;
    auto* hl = new QVBoxLayout(holder);
    // Without margins the view fills the holder, so a point in the view is the same point in the
    // holder. _place_glass relies on this: it takes image_rect from the view and moves children of
    // the holder.
    hl->setContentsMargins(0, 0, 0, 0);
    view = new LiveView;
    hl->addWidget(view);
    view->installEventFilter(this);
    glass_marker = new GlassButton(QStringLiteral("⚑"), QStringLiteral("표식 찍기"), holder);
    glass_ink = new GlassButton(QStringLiteral("✎"), QStringLiteral("필기"), holder);
    // A click toggles the button by itself before the signal goes out; set_ink then writes the
    // real state to both ink buttons.
    glass_ink->setCheckable(true);
    glass_shot = new GlassButton(QStringLiteral("📷"), QStringLiteral("스크린샷"), holder);
    not_captured = new QLabel(QStringLiteral("녹화에 안 찍힘"), holder);
    not_captured->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 115); color: rgba(255, 255, 255, 217); "
                                               "font-size: 10px; padding: 1px 7px; border-radius: 6px;"));
    connect(glass_marker, &QPushButton::clicked, this, &RecordScreen::_emit_marker);
    connect(glass_ink, &QPushButton::clicked, this, &RecordScreen::ink_clicked);
    connect(glass_shot, &QPushButton::clicked, this, &RecordScreen::shot_clicked);

    return holder;
}

QHBoxLayout* RecordScreen::_figures_row()
{
    auto* one = new QHBoxLayout;
    one->setSpacing(10);
    stat_size = new QLabel(stat_text("파일 크기", kNone));
    stat_fps = new QLabel(stat_text("실제 프레임", kNone));
    stat_drop = new QLabel(stat_text("놓친 프레임", kNone));
    stat_free = new QLabel(stat_text("여유 공간", kNone));
    for (QLabel* s : {stat_size, stat_fps, stat_drop, stat_free}) {
        s->setObjectName(QStringLiteral("stat"));
        one->addWidget(s, 1);
    }
    auto* meters = new QFrame;
    meters->setObjectName(QStringLiteral("row"));
    meters->setFixedWidth(240);
    auto* ml = new QVBoxLayout(meters);
    ml->setContentsMargins(12, 6, 12, 6);
    ml->setSpacing(3);
    // Takes the member pointer by reference, so the new meter is stored in meter_mic or
    // meter_system; _tick uses both without a null test.
    auto meter_line = [&](const QString& caption, LevelMeter*& meter) {
        auto* line = new QHBoxLayout;
        auto* l = new QLabel(caption);
        l->setObjectName(QStringLiteral("hint"));
        l->setFixedWidth(44);
        meter = new LevelMeter;
        line->addWidget(l);
        line->addWidget(meter, 1);
        ml->addLayout(line);
    };
    meter_line(QStringLiteral("마이크"), meter_mic);
    meter_line(QStringLiteral("시스템"), meter_system);
    one->addWidget(meters);
    btn_pause = new QPushButton(QStringLiteral("❚❚ 일시정지"));
    btn_pause->setObjectName(QStringLiteral("pill"));
    connect(btn_pause, &QPushButton::clicked, this, &RecordScreen::pause_clicked);
    btn_stop = new QPushButton(QStringLiteral("■  정지"));
    btn_stop->setObjectName(QStringLiteral("stop"));
    connect(btn_stop, &QPushButton::clicked, this, &RecordScreen::stop_clicked);
    one->addWidget(btn_pause);
    one->addWidget(btn_stop);

    return one;
}

QHBoxLayout* RecordScreen::_marker_row()
{
    auto* two = new QHBoxLayout;
    two->setSpacing(10);
    memo = new QLineEdit;
    memo->setPlaceholderText(QStringLiteral("표식 메모 (비워도 된다)"));
    connect(memo, &QLineEdit::returnPressed, this, &RecordScreen::_emit_marker);
    two->addWidget(memo, 1);
    btn_marker = new QPushButton(QStringLiteral("⚑ 표식 찍기"));
    btn_marker->setObjectName(QStringLiteral("pill"));
    connect(btn_marker, &QPushButton::clicked, this, &RecordScreen::_emit_marker);
    two->addWidget(btn_marker);
    btn_ink = new QPushButton(QStringLiteral("✎ 필기"));
    btn_ink->setObjectName(QStringLiteral("pill"));
    btn_ink->setCheckable(true);
    connect(btn_ink, &QPushButton::clicked, this, &RecordScreen::ink_clicked);
    two->addWidget(btn_ink);
    markers = new QListWidget;
    markers->setFixedWidth(420);
    // The filter compares against this member, so it is installed after the assignment.
    markers->installEventFilter(this);
    _fit_markers();
    two->addWidget(markers, 0, Qt::AlignBottom);

    return two;
}

void RecordScreen::begin(Session* s, const QString& filename, const QString& label, const QString& enc_note,
                         bool not_captured)
{
    session_ = s;
    file->setText(filename);
    view->label = label;
    view->clear();
    time->setText(QStringLiteral("00:00:00"));
    time->setStyleSheet(QString());
    markers->clear();
    memo->clear();
    set_paused(false);
    set_ink(false);
    const bool video = s->plan().mode == "video";
    note->setText(video ? enc_note : QString());
    // The parameter hides the label of the same name, hence this->.
    this->not_captured->setVisible(not_captured);
    badge->setText(video ? QStringLiteral("● REC") : QStringLiteral("● 녹음"));
    glass_ink->setEnabled(video);
    btn_ink->setEnabled(video);
    // The first frame rate is counted from frame 0 at second 0 of the new recording.
    frames_prev_ = {0, 0.0};
    // The picture was cleared above, so the buttons go to the corner of the whole view until the
    // first frame comes.
    _place_glass();
    tick_->start();
}

void RecordScreen::end()
{
    // The timer stops before the pointer goes. The last picture and figures stay on the page; the
    // two buttons that set_finishing switched off are made ready for the next recording.
    tick_->stop();
    session_ = nullptr;
    btn_pause->setEnabled(true);
    btn_stop->setEnabled(true);
}

void RecordScreen::set_paused(bool paused)
{
    btn_pause->setText(paused ? QStringLiteral("▶ 재개") : QStringLiteral("❚❚ 일시정지"));
}

void RecordScreen::set_finishing()
{
    btn_pause->setEnabled(false);
    btn_stop->setEnabled(false);
}

void RecordScreen::flash()
{
    view->flash();
}

void RecordScreen::set_ink(bool on)
{
    // setChecked does not emit clicked, so showing the state here cannot send ink_clicked round
    // again.
    glass_ink->setChecked(on);
    btn_ink->setChecked(on);
    view->ink_on = on;
    view->update();
}

void RecordScreen::add_marker(int number, double seconds, const QString& memo_text)
{
    // Time and memo go into one arg call, which fills both places at once: a memo that itself
    // contains "%1" or "%3" is kept as typed. The number goes in first, while the text still holds
    // nothing from the user.
    const QString text = QStringLiteral("#%1  %2  %3")
                             .arg(number)
                             .arg(marker_time_text(marker_clock_, seconds, QTime::currentTime()),
                                  memo_text.isEmpty() ? QStringLiteral("(메모 없음)") : memo_text);
    // The newest marker goes on top. The memo field is emptied for each marker added, wherever the
    // marker came from.
    markers->insertItem(0, text);
    memo->clear();
}

void RecordScreen::set_marker_options(const QString& clock, bool memo_shown)
{
    marker_clock_ = clock;
    memo->setVisible(memo_shown);
}

QString RecordScreen::memo_text() const
{
    // Without the memo field a marker is only its time.
    return memo->isHidden() ? QString() : memo->text().trimmed();
}

bool RecordScreen::following() const
{
    return session_ || tick_->isActive();
}

void RecordScreen::set_free(const QString& text)
{
    stat_free->setText(stat_text("여유 공간", text));
}

void RecordScreen::_tick()
{
    // After stop the session is finalizing: the page stays as it was.
    if (!session_ || !session_->running())
        return;
    const bool paused = session_->paused();
    const double elapsed = session_->elapsed();
    time->setText(QString::fromStdString(hms(elapsed)));
    time->setStyleSheet(paused ? QStringLiteral("color: %1;").arg(PALETTE().ink_faint.name()) : QString());
    set_paused(paused);
    stat_size->setText(stat_text("파일 크기", size_mb_text(session_->temp_bytes())));
    if (VideoWriter* w = session_->video()) {
        // Frames sent per second of the recording's own time: frames that catch up on ticks
        // due earlier count for those seconds, not as a burst, and a pause measures nothing.
        const auto [f0, m0] = frames_prev_;
        // With 300 frames at second 10.0 and 330 at second 11.0 this shows 30.0 fps. Under one
        // second the old text stays and the counts go on adding up; it also keeps the divisor from
        // being zero.
        if (elapsed - m0 >= 1.0) {
            const long long sent = w->frames_sent();
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.1f fps", static_cast<double>(sent - f0) / (elapsed - m0));
            stat_fps->setText(stat_text("실제 프레임", QString::fromLatin1(buf)));
            frames_prev_ = {sent, elapsed};
        }
        // Frames the machine could not make in time, repeated to keep the time.
        stat_drop->setText(stat_text("놓친 프레임", QString::number(w->frames_dup())));
        // Taking a frame asks the writer for the next copy: none while the page is hidden.
        if (FramePtr frame = view->isVisible() ? w->last_frame() : nullptr) {
            view->set_frame(frame, w->rect().width, w->rect().height);
            // A new frame can change the size of the scaled picture, and with it the corner the
            // buttons sit in.
            _place_glass();
        }
    } else {
        // Without a video writer, as in a sound recording, there are no frames to count.
        stat_fps->setText(stat_text("실제 프레임", kNone));
        stat_drop->setText(stat_text("놓친 프레임", kNone));
    }
    // A source that is not recorded shows as silence, so its meter does not keep an old level.
    meter_mic->set_peak(session_->mic() ? session_->mic()->peak() : 0.0);
    meter_system->set_peak(session_->system() ? session_->system()->peak() : 0.0);
}

void RecordScreen::_place_glass()
{
    const QRect r = view->image_rect();
    // QRect::bottom is top + height - 1. For a picture at (0, 75) of 800 × 450 it is 524, so the
    // buttons stand at y 464 and x 14, 70 and 126, and the label at (186, 480).
    const int x = r.left() + 14, y = r.bottom() - 46 - 14;
    GlassButton* buttons[] = {glass_marker, glass_ink, glass_shot};
    for (int i = 0; i < 3; ++i) {
        buttons[i]->move(x + 56 * i, y);
        // The buttons and the view share a parent; raising keeps them above the picture.
        buttons[i]->raise();
    }
    // No layout sizes this label, so it takes the size of its text here.
    not_captured->adjustSize();
    not_captured->move(x + 172, y + 16);
    not_captured->raise();
}

void RecordScreen::_emit_marker()
{
    // Shared by Enter in the memo field and both marker buttons. Nothing is listed yet: the line
    // appears when add_marker is called.
    emit marker_clicked(memo_text());
}

bool RecordScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The view can be resized by the layout when the page is not, so resizeEvent alone is not
    // enough.
    if (watched == view && event->type() == QEvent::Resize)
        _place_glass();
    // These events can change the row height or the frame. The list's own Resize is left out,
    // since _fit_markers changes the height itself.
    if (watched == markers && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange ||
                               event->type() == QEvent::FontChange || event->type() == QEvent::Show))
        _fit_markers();
    // The events are only watched; they go on to their widgets.
    return QWidget::eventFilter(watched, event);
}

void RecordScreen::_fit_markers()
{
    const bool empty = markers->count() == 0;
    // An empty list has no row to measure, as sizeHintForRow answers -1, so a sample line is added
    // for the measuring and taken out again.
    if (empty)
        markers->addItem(QStringLiteral("#1  00:00:00"));
    const int row = std::max(markers->sizeHintForRow(0), markers->fontMetrics().height());
    // takeItem hands the item over to the caller, who has to delete it.
    if (empty)
        delete markers->takeItem(0);
    // The frame, padding included, as laid out (the viewport is placed once the list is shown).
    const int frame = markers->height() - markers->viewport()->height();
    // With rows of 18 pixels and a frame of 4 in all, the height is 5 × 18 + 4 = 94. The frame
    // width is the least that is added, for when the measured difference is smaller.
    markers->setFixedHeight(5 * row + std::max(frame, 2 * markers->frameWidth()));
}

void RecordScreen::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    _place_glass();
}

}  // namespace orvane
