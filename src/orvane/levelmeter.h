#pragma once
// A horizontal input level on a decibel scale, −60 to 0 dBFS, with a decaying peak-hold mark.

#include <QWidget>

namespace orvane {

class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);
    // A linear level 0..1 (clamped); the hold falls by 0.92 per call.
    void set_peak(double peak);
    // The bar's fraction of a level: 0 at or below 0.00001, else (20·log10 v + 60) / 60 in 0..1.
    static double fraction(double v);

    double peak() const { return _peak; }
    double hold() const { return _hold; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double _peak = 0.0;
    double _hold = 0.0;
};

}  // namespace orvane
