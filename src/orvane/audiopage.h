#pragma once
// The voice-recording page: microphone and system sound with their own stored devices, the
// format and bit rate. It owns its controls and its keys of the settings. Interface thread only.

#include <vector>

#include <QWidget>

#include "orvane/audio.h"
#include "orvane/plan.h"
#include "orvane/settings.h"
#include "orvane/widgets.h"

class QComboBox;

namespace orvane {

class LevelMeter;
class RecentList;
class Toggle;

const Choices& AUDIO_FORMATS();
const Choices& AUDIO_BITRATES();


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
    // The system sound's level before a recording.
    LevelMeter* ameter_sys = nullptr;
    RecentList* recent = nullptr;
    QComboBox* cb_afmt = nullptr;
    QComboBox* cb_abr = nullptr;

signals:
    // The file name's extension changes with it.
    void format_changed();
    // A sound source was switched or another device chosen.
    void sound_changed();

private:
    void _select_choices();

    Settings& settings_;
    const Machine& machine_;
};

}  // namespace orvane
