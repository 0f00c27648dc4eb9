#pragma once
// The voice-recording page: microphone and system sound with their own stored devices, the
// format and bit rate. It owns its controls and its keys of the settings. Interface thread only.

#include <vector>

#include <QWidget>

#include "orvane/audio.h"
#include "orvane/settings.h"
#include "orvane/videopage.h"

class QComboBox;

namespace orvane {

class LevelMeter;
class Toggle;

const Choices& AUDIO_FORMATS();
const Choices& AUDIO_BITRATES();

// The device combos both pages share: the default entry first, then every microphone.
void fill_mic(QComboBox* combo, const std::vector<Device>& mics);
// Every loopback device; without one the combo and its switch are off, with a tooltip saying why.
void fill_loop(QComboBox* combo, Toggle* sw, const std::vector<Device>& loops);

class AudioPage : public QWidget {
    Q_OBJECT
public:
    AudioPage(Settings& settings, const Machine& machine);

    void load();
    void apply();
    void store();

    Toggle* tg_amic = nullptr;
    Toggle* tg_asys = nullptr;
    QComboBox* cb_amic = nullptr;
    QComboBox* cb_asys = nullptr;
    LevelMeter* ameter = nullptr;
    QComboBox* cb_afmt = nullptr;
    QComboBox* cb_abr = nullptr;

signals:
    // The file name's extension changes with it.
    void format_changed();

private:
    void _select_choices();

    Settings& settings_;
    const Machine& machine_;
};

}  // namespace orvane
