/*
 * Paints a sound level as a bar and keeps such bars moving while nothing is recorded. watch() ties
 * each source to a meter and opens a recorder where both a device and a meter are given; a timer
 * then copies the recorders' peaks into the meters, which repaint. The timer runs while either
 * source has a recorder, and stop() or the destructor closes both and lets the meters rest.
 */
#include "orvane/levelmeter.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QTimer>

#include "orvane/app.h"

namespace orvane {

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(14);
    setToolTip(QStringLiteral("마이크 입력 레벨"));
}

void LevelMeter::set_peak(double peak)
{
    peak_ = std::clamp(peak, 0.0, 1.0);
    // A peak of 1.0 followed by silence leaves the mark at 0.92, then 0.846; ten calls bring it to
    // about 0.43.
    hold_ = std::max(hold_ * 0.92, peak_);
    update();
}

double LevelMeter::fraction(double v)
{
    // Written as a negated test so that NaN also gives 0 and log10 gets neither zero nor a
    // negative number.
    if (!(v > 0.00001))
        return 0.0;
    // 0.1 is -20 dB, so (-20 + 60) / 60 = 0.67 of the bar.
    return std::clamp((20 * std::log10(v) + 60) / 60, 0.0, 1.0);
}

void LevelMeter::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF bar = QRectF(rect()).adjusted(0, 3, 0, -3);
    p.setBrush(PALETTE().panel2);
    p.drawRoundedRect(bar, 4, 4);
    if (const double f = fraction(peak_); f > 0) {
        // On this scale 0.8 is -12 dB and 0.95 is -3 dB.
        p.setBrush(f < 0.8 ? PALETTE().ok : f < 0.95 ? PALETTE().warn : PALETTE().rec);
        p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * f, bar.height()), 4, 4);
    }
    if (const double h = fraction(hold_); h > 0)
        p.fillRect(QRectF(bar.left() + bar.width() * h - 1, bar.top(), 2, bar.height()), PALETTE().ink_soft);
}

IdleLevels::IdleLevels(QObject* parent) : QObject(parent)
{
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &IdleLevels::_tick);
}

IdleLevels::~IdleLevels()
{
    stop();
}

namespace {

std::string device_key(const std::optional<Device>& d)
{
    if (!d)
        return {};
    return d->name + '\n' + d->hostapi + '\n' + d->id + (d->backend == AudioBackend::Second ? "\n2" : "\n1");
}

}  // namespace

void IdleLevels::watch(const std::optional<Device>& mic, LevelMeter* mic_meter, const std::optional<Device>& system,
                       LevelMeter* system_meter)
{
    _set(mic_, mic, mic_meter);
    _set(system_, system, system_meter);
    if (running())
        timer_->start();
    else
        timer_->stop();
}

void IdleLevels::_set(Watched& w, const std::optional<Device>& device, LevelMeter* meter)
{
    const std::string key = device ? device_key(device) : std::string();
    // A source that should have a recorder but has none is set up again even when device and meter
    // are unchanged.
    if (key == w.key && meter == w.meter && (w.recorder || key.empty()))
        return;
    _end(w);
    w.meter = meter;
    w.key = key;
    if (!device || !meter)
        return;
    w.recorder = std::make_unique<AudioRecorder>(device, std::string());
    w.recorder->start();
}

void IdleLevels::_end(Watched& w)
{
    if (w.recorder) {
        w.recorder->stop();
        // A device that hangs on closing keeps its thread; the recorder must then live on.
        if (!w.recorder->join(2.0)) {
            w.recorder->abandon();
            (void)w.recorder.release();
        }
        w.recorder.reset();
    }
    if (w.meter)
        w.meter->set_peak(0.0);
    // With the key empty, the next watch() of the same device opens it afresh.
    w.key.clear();
}

void IdleLevels::stop()
{
    timer_->stop();
    _end(mic_);
    _end(system_);
}

bool IdleLevels::running() const
{
    return mic_.recorder || system_.recorder;
}

void IdleLevels::_tick()
{
    for (Watched* w : {&mic_, &system_})
        if (w->recorder && w->meter)
            w->meter->set_peak(w->recorder->peak());
}

}  // namespace orvane
