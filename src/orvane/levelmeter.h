#pragma once
// A horizontal input level on a decibel scale, −60 to 0 dBFS, with a decaying peak-hold mark;
// and the live levels a page shows before a recording.

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "orvane/audio.h"

class QTimer;

namespace orvane {

class LevelMeter : public QWidget {
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);
    // A linear level 0..1 (clamped); the hold falls by 0.92 per call.
    void set_peak(double peak);
    // The bar's fraction of a level: 0 at or below 0.00001, else (20·log10 v + 60) / 60 in 0..1.
    static double fraction(double v);

    double peak() const { return peak_; }
    double hold() const { return hold_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double peak_ = 0.0;
    double hold_ = 0.0;
};

// The levels of the chosen sound inputs while a page waits for a recording, ten times a second:
// the recording's own recorder, writing no file. Interface thread.
class IdleLevels : public QObject {
    Q_OBJECT
public:
    explicit IdleLevels(QObject* parent = nullptr);
    ~IdleLevels() override;

    // Shows each device's level on its meter; a source without a device rests its meter. The
    // same devices and meters again change nothing.
    void watch(const std::optional<Device>& mic, LevelMeter* mic_meter, const std::optional<Device>& system,
               LevelMeter* system_meter);
    // Closes the devices; the meters rest.
    void stop();
    bool running() const;

private:
    struct Watched {
        std::unique_ptr<Recorder> recorder;
        QPointer<LevelMeter> meter;  // pages go before their window's children list reaches us
        std::string key;
    };
    void _set(Watched& w, const std::optional<Device>& device, LevelMeter* meter);
    static void _end(Watched& w);
    void _tick();

    Watched mic_;
    Watched system_;
    QTimer* timer_ = nullptr;
};

}  // namespace orvane
