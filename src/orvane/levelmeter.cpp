#include "orvane/levelmeter.h"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "orvane/app.h"

namespace orvane {

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(14);
    setToolTip(QStringLiteral("마이크 입력 레벨"));
}

void LevelMeter::set_peak(double peak)
{
    _peak = std::clamp(peak, 0.0, 1.0);
    _hold = std::max(_hold * 0.92, _peak);
    update();
}

double LevelMeter::fraction(double v)
{
    if (!(v > 0.00001))
        return 0.0;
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
    if (const double f = fraction(_peak); f > 0) {
        p.setBrush(f < 0.8 ? PALETTE().ok : f < 0.95 ? PALETTE().warn : PALETTE().rec);
        p.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * f, bar.height()), 4, 4);
    }
    if (const double h = fraction(_hold); h > 0)
        p.fillRect(QRectF(bar.left() + bar.width() * h - 1, bar.top(), 2, bar.height()), PALETTE().ink_soft);
}

}  // namespace orvane
