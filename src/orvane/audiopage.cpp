/*
 * Keeps the sound choices on screen and the audio keys of Settings in step. The constructor builds
 * the controls and connects them; load() then carries the stored values into them. Switches,
 * format and bit rate write their setting as soon as they change, while the two device names reach
 * Settings only through store(). sound_changed and format_changed announce changes to the outside,
 * and they can fire during load() too, because setting a control runs the same handlers as a
 * click.
 */
#include "orvane/audiopage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "orvane/levelmeter.h"
#include "orvane/recentlist.h"
#include "orvane/widgets.h"

namespace orvane {

// Built on the first call and alive until the program ends, so the reference may be kept. The
// first text of each pair is what lands in Settings, and the bottom bar uses it as the file
// extension.
const Choices& AUDIO_FORMATS()
{
    static const Choices c = make_choices(
        {{"mp3", "MP3"}, {"m4a", "M4A (AAC)"}, {"wav", "WAV (무손실, 16비트)"}, {"flac", "FLAC (무손실)"}});
    return c;
}

const Choices& AUDIO_BITRATES()
{
    static const Choices c = make_choices(
        {{"96k", "96 kbps"}, {"128k", "128 kbps"}, {"160k", "160 kbps"}, {"256k", "256 kbps"}, {"320k", "320 kbps"}});
    return c;
}

AudioPage::AudioPage(Settings& settings, const Machine& machine) : settings_(settings), machine_(machine)
{
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(28, 8, 28, 10);
    h->setSpacing(28);
    auto* col = new QVBoxLayout;
    col->setSpacing(10);
    col->addWidget(heading(QStringLiteral("소리")));

    tg_amic = new Toggle;
    auto [mic_row, mic_layout] =
        row(QStringLiteral("마이크"), QStringLiteral("녹음 모드는 장치를 따로 기억한다"), tg_amic, QStringLiteral("🎙"));
    cb_amic = new QComboBox;
    fill_mic(cb_amic, machine_.mics);
    ameter = new LevelMeter;
    mic_layout->addWidget(cb_amic);
    mic_layout->addWidget(ameter);
    connect(tg_amic, &Toggle::toggled, this, [this](bool on) {
        cb_amic->setVisible(on);
        ameter->setVisible(on);
        settings_.audio_mic_enabled = on;
        emit sound_changed();
    });
    // Connected after fill_mic, so filling the list does not emit sound_changed.
    connect(cb_amic, &QComboBox::currentIndexChanged, this, &AudioPage::sound_changed);
    col->addWidget(mic_row);

    tg_asys = new Toggle;
    auto [sys_row, sys_layout] =
        row(QStringLiteral("시스템 소리"), QStringLiteral("온라인 회의 상대편 목소리"), tg_asys, QStringLiteral("🔊"));
    cb_asys = new QComboBox;
    // fill_loop also gets the switch; toggled is not connected yet, so nothing done to it here can
    // write audio_system_enabled.
    fill_loop(cb_asys, tg_asys, machine_.loops);
    ameter_sys = new LevelMeter;
    ameter_sys->setToolTip(QStringLiteral("시스템 소리 레벨"));
    sys_layout->addWidget(cb_asys);
    sys_layout->addWidget(ameter_sys);
    connect(tg_asys, &Toggle::toggled, this, [this](bool on) {
        cb_asys->setVisible(on);
        ameter_sys->setVisible(on);
        settings_.audio_system_enabled = on;
        emit sound_changed();
    });
    connect(cb_asys, &QComboBox::currentIndexChanged, this, &AudioPage::sound_changed);
    col->addWidget(sys_row);

    col->addWidget(heading(QStringLiteral("형식")));
    auto* fmt = new QHBoxLayout;
    cb_afmt = make_combo(AUDIO_FORMATS());
    // cb_abr is still null at this point. The handler reads it only once the index changes, so
    // cb_afmt must not be changed before cb_abr is made.
    connect(cb_afmt, &QComboBox::currentIndexChanged, this, [this] {
        settings_.audio_format = ss(cb_afmt->currentData().toString());
        // FLAC and WAV are lossless: a bit rate means nothing to them.
        cb_abr->setEnabled(settings_.audio_format == "mp3" || settings_.audio_format == "m4a");
        emit format_changed();
    });
    cb_abr = make_combo(AUDIO_BITRATES());
    connect(cb_abr, &QComboBox::currentIndexChanged, this,
            [this] { settings_.audio_bitrate = ss(cb_abr->currentData().toString()); });
    fmt->addWidget(cb_afmt);
    fmt->addWidget(cb_abr);
    fmt->addStretch();
    col->addLayout(fmt);
    auto* hint = new QLabel(QStringLiteral("표식은 파일 곁에 「이름.표식.txt / .csv」로 남는다. 녹음 중 화면에서 메모와 함께 찍는다"));
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);
    col->addWidget(hint);
    recent = new RecentList(settings_, {QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("wav"), QStringLiteral("flac")});
    col->addWidget(recent, 1);
    // Joining h gives the widgets added to col the page as parent, which then deletes them.
    h->addLayout(col, 1);
}

void AudioPage::load()
{
    _select_choices();
    // System sound only when a device exists.
    const bool mic_on = settings_.audio_mic_enabled, sys_on = settings_.audio_system_enabled && !machine_.loops.empty();
    // Both values were read beforehand because the toggled handlers write the settings. Visibility
    // is set outright as well: a switch that is already off emits nothing when set to off, and its
    // combo and meter would stay visible.
    tg_amic->setChecked(mic_on);
    cb_amic->setVisible(mic_on);
    ameter->setVisible(mic_on);
    tg_asys->setChecked(sys_on);
    cb_asys->setVisible(sys_on);
    ameter_sys->setVisible(sys_on);
    // Stored devices when listed, else the first item.
    const std::pair<QComboBox*, std::string*> devices[] = {{cb_amic, &settings_.audio_mic_device},
                                                           {cb_asys, &settings_.audio_system_device}};
    for (const auto& [combo, name] : devices) {
        // findData gives -1 for a name that is not listed, and the combo then keeps its current
        // item.
        const int at = combo->findData(qs(*name));
        if (!name->empty() && at >= 0)
            combo->setCurrentIndex(at);
    }
}

// When a selection moves the index, the handlers write the setting back and adjust cb_abr: going
// from mp3 to flac disables it.
void AudioPage::_select_choices()
{
    select_data(cb_afmt, qs(settings_.audio_format), 0);
    select_data(cb_abr, qs(settings_.audio_bitrate), 2);
}

void AudioPage::apply()
{
    _select_choices();
}

// An empty list yields an empty name, which load() skips.
void AudioPage::store()
{
    settings_.audio_mic_device = ss(cb_amic->currentData().toString());
    settings_.audio_system_device = ss(cb_asys->currentData().toString());
}

}  // namespace orvane
