/*
 * Builds the page on which a video recording is set up and keeps the shared settings in step with
 * its widgets. A change of target goes through _set_source, which lights the card, turns to its
 * detail pane and calls refresh_preview; that works out the frame and the selection from the
 * settings, the monitors and the window list, and renews the notes under the quality row. Drawing
 * reads the settings, so handlers write their value before they redraw. The constructor builds the
 * widgets, load() then puts in the stored values, and store() collects those that no handler
 * writes.
 */
#include "orvane/videopage.h"

#include <algorithm>
#include <functional>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "orvane/app.h"
#include "orvane/cursor.h"
#include "orvane/levelmeter.h"
#include "orvane/recentlist.h"
#include "orvane/pipesource.h"
#include "orvane/videodev.h"
#include "orvane/videowriter.h"
#include "orvane/widgets.h"

namespace orvane {

namespace {

QString size_text(int w, int h)
{
    return QStringLiteral("%1 × %2").arg(w).arg(h);
}

// The window list, read again each time it drops down: windows come and go while the page waits.
class WindowChooser : public QComboBox {
public:
    explicit WindowChooser(std::function<void()> before_popup) : before_popup_(std::move(before_popup)) {}

    void showPopup() override
    {
        // The list is refilled before the base class opens the popup, so the popup shows the new
        // entries.
        before_popup_();
        QComboBox::showPopup();
    }

private:
    std::function<void()> before_popup_;
};

}  // namespace

const Choices& QUALITY_CHOICES()
{
    static const Choices c = make_choices(
        {{"high", "높음 · 화질 우선"}, {"normal", "보통 · 화질과 크기의 균형"}, {"small", "작게 · 파일 작음"}});
    return c;
}

// A key is stored as it stands in settings_.mouse_size, and _update_card_text makes the card's
// caption from it by replacing the 'x', so new entries must keep the form width, 'x', height.
const Choices& MOUSE_SIZES()
{
    static const Choices c = make_choices(
        {{"640x360", "640 × 360"}, {"854x480", "854 × 480"}, {"1280x720", "1280 × 720"}, {"1920x1080", "1920 × 1080"}});
    return c;
}

// The keys are whole numbers, not text: _on_camw reads them with toInt() into
// settings_.webcam_width.
const Choices& WEBCAM_WIDTHS()
{
    static const Choices c = {{15, QStringLiteral("15% (작게)")},
                              {20, QStringLiteral("20% (보통)")},
                              {25, QStringLiteral("25% (크게)")},
                              {33, QStringLiteral("33% (아주 크게)")}};
    return c;
}

// choose_region_chip handles "pick" and "last" by name and splits every other key at its 'x', so a
// further size needs no more than an entry here.
const Choices& REGION_PRESETS()
{
    static const Choices c = make_choices(
        {{"pick", "끌어서 고르기…"}, {"1280x720", "1280 × 720"}, {"1920x1080", "1920 × 1080"}, {"last", "마지막 영역"}});
    return c;
}

// The chip keys are indexes into machine_.monitors, where entry 0 spans all monitors and the
// single ones start at 1. The key goes unchanged into settings_.monitor_index.
Chips* VideoPage::_monitor_chips()
{
    const MonitorList& monitors = machine_.monitors;
    Chips::Items items;
    if (monitors.empty()) {
        items.emplace_back(1, QStringLiteral("화면 없음"));
    } else {
        // With one real monitor the list has two entries, and the choice of all monitors would
        // only repeat that one; it appears from three entries on.
        if (monitors.size() > 2)
            items.emplace_back(0, QStringLiteral("모든 모니터 (%1)").arg(size_text(monitors[0].width, monitors[0].height)));
        for (std::size_t i = 1; i < monitors.size(); ++i) {
            QString text = QStringLiteral("%1 · %2").arg(i).arg(size_text(monitors[i].width, monitors[i].height));
            if (i == 1)
                text += QStringLiteral(" (주)");
            items.emplace_back(static_cast<int>(i), text);
        }
    }
    auto* chips = new Chips(items, settings_.monitor_index);
    connect(chips, &Chips::changed, this, [this](const QVariant& key) {
        settings_.monitor_index = key.toInt();
        refresh_preview();
        _update_card_text();
    });
    return chips;
}

// The keys here count from 0, unlike those of _monitor_chips: monitor 1 has key 0 and monitor 2
// has key 1. refresh_preview adds the 1 back before it looks into the monitor list.
Chips* VideoPage::_game_chips()
{
    const MonitorList& monitors = machine_.monitors;
    Chips::Items items;
    // Without a single monitor in the list the loop below adds nothing, so this entry keeps output
    // 0 on offer.
    if (monitors.size() < 2)
        items.emplace_back(0, QStringLiteral("출력 0"));
    for (std::size_t i = 1; i < monitors.size(); ++i)
        items.emplace_back(static_cast<int>(i) - 1,
                           QStringLiteral("%1 · %2").arg(i).arg(size_text(monitors[i].width, monitors[i].height)));
    auto* chips = new Chips(items, settings_.fullscreen_monitor);
    connect(chips, &Chips::changed, this, [this](const QVariant& key) {
        settings_.fullscreen_monitor = key.toInt();
        refresh_preview();
    });
    return chips;
}

Chips* VideoPage::_region_chips()
{
    // No stored key is passed: the region itself is what is kept, and the chips are only ways to
    // get one.
    auto* chips = new Chips(REGION_PRESETS());
    connect(chips, &Chips::changed, this, &VideoPage::choose_region_chip);
    return chips;
}

QWidget* VideoPage::_sub(const QString& label, QWidget* inner, const QString& hint)
{
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("subpane"));
    // Lets a style sheet rule for this object name paint the background of a plain widget.
    pane->setAttribute(Qt::WA_StyledBackground, true);
    auto* v = new QVBoxLayout(pane);
    v->setContentsMargins(14, 10, 14, 10);
    v->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* l = new QLabel(label);
    l->setObjectName(QStringLiteral("muted"));
    l->setStyleSheet(QStringLiteral("font-weight: 700;"));
    line->addWidget(l);
    line->addWidget(inner, 1);
    v->addLayout(line);
    if (!hint.isEmpty()) {
        auto* h = new QLabel(hint);
        h->setObjectName(QStringLiteral("hint"));
        h->setWordWrap(true);
        v->addWidget(h);
    }
    return pane;
}

VideoPage::VideoPage(Settings& settings, Machine& machine) : settings_(settings), machine_(machine)
{
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(28, 8, 28, 10);
    h->setSpacing(28);

    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    left->addWidget(heading(QStringLiteral("녹화대상")));
    left->addLayout(_target_cards());
    left->addWidget(_target_details());
    preview = new Preview;
    connect(preview, &Preview::region_changed, this, &VideoPage::_on_region_dragged);
    left->addWidget(preview, 1);
    _quality_rows(left);
    h->addLayout(left, 3);

    // Sound and webcam.
    auto* right_box = new QWidget;
    right_box->setFixedWidth(440);
    auto* right = new QVBoxLayout(right_box);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(10);
    right->addWidget(heading(QStringLiteral("소리")));
    _sound_rows(right);
    right->addWidget(heading(QStringLiteral("웹캠 설정")));
    right->addWidget(_webcam_row());
    recent = new RecentList(settings_, {QStringLiteral("mp4")});
    right->addWidget(recent, 1);
    h->addWidget(right_box);

    // Both calls come after the building, since the first uses `cards` and `cb_window` and the
    // second `cb_cam` and `tg_cam`. load() needs their results to find the stored window and
    // camera again.
    _refresh_windows();
    _refresh_cameras();
}

QHBoxLayout* VideoPage::_target_cards()
{
    auto* card_row = new QHBoxLayout;
    card_row->setSpacing(10);
    const CardText targets[] = {
        {"monitor", "모니터", "바탕 화면 전체", "🖥"},
        {"region", "영역", "끌어서 고르기", "⛶"},
        {"window", "창", "열린 창 하나만\n창을 옮겨도 따라감", "▭"},
        {"mouse", "마우스 주변", "커서를 따라감", "◎"},
        {"game", "게임", "전체화면 게임·3D 앱\n일반 캡처로 검게 나올 때", "🎮"},
    };
    // _set_source looks up a card for each name in TARGETS, so each of those names needs an entry
    // above.
    for (const auto& t : targets) {
        auto* card = new Card(t);
        cards[card->key()] = card;
        connect(card, &Card::clicked, this, &VideoPage::choose_source);
        card_row->addWidget(card, 1);
    }

    return card_row;
}

// The panes are found by position alone: _set_source shows the one whose index equals the target's
// place in TARGETS. They are added as monitor, region, window, mouse, game, and a pane added or
// moved here has to be matched there.
QStackedWidget* VideoPage::_target_details()
{
    details = new QStackedWidget;
    chips_monitor = _monitor_chips();
    details->addWidget(_sub(QStringLiteral("대상"), chips_monitor, {}));
    chips_region = _region_chips();
    details->addWidget(_sub(QStringLiteral("영역"), chips_region, {}));
    auto* window_box = new QWidget;
    auto* wl = new QHBoxLayout(window_box);
    wl->setContentsMargins(0, 0, 0, 0);
    cb_window = new WindowChooser([this] { _refresh_windows(); });
    cb_window->setMinimumWidth(320);
    connect(cb_window, &QComboBox::currentIndexChanged, this, [this] {
        refresh_preview();
        _update_card_text();
    });
    auto* refresh = new QPushButton(QStringLiteral("새로 고침"));
    connect(refresh, &QPushButton::clicked, this, &VideoPage::_refresh_windows);
    wl->addWidget(cb_window, 1);
    wl->addWidget(refresh);
    details->addWidget(_sub(QStringLiteral("대상"), window_box,
                            QStringLiteral("실행 중인 프로그램 창 목록. 고른 창의 자리와 크기를 미리보기에 그리고, "
                                           "창을 옮기거나 키워도 녹화가 따라간다")));
    chips_mouse = new Chips(MOUSE_SIZES(), qs(settings_.mouse_size));
    connect(chips_mouse, &Chips::changed, this, [this](const QVariant& key) {
        settings_.mouse_size = ss(key.toString());
        refresh_preview();
        _update_card_text();
    });
    details->addWidget(_sub(QStringLiteral("잘라 낼 크기"), chips_mouse, {}));
    chips_game = _game_chips();
    // The hint explains the capture where ddagrab can be used, else gives the reason found on this
    // machine, and falls back to a general text when no reason was recorded.
    details->addWidget(_sub(QStringLiteral("대상"), chips_game,
                            machine_.has_ddagrab ? QStringLiteral("그래픽 카드에서 바로 받는다(Desktop Duplication). "
                                                         "전체화면 게임이 「모니터」로는 검게 찍힐 때 쓴다")
                            : !machine_.dda_why.empty()
                                ? qs(machine_.dda_why)
                                : QStringLiteral("이 ffmpeg 에 ddagrab 이 없다(Windows 빌드 6.0 이상에서만)")));
    // Keeps the stack from growing past its size hint, so spare height goes to the preview, which
    // is added with a stretch.
    details->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    return details;
}

void VideoPage::_quality_rows(QVBoxLayout* left)
{
    // The link to the settings stands on the heading's line: beside three combos it would be
    // cut at the smallest window width.
    auto* quality_head = new QHBoxLayout;
    quality_head->addWidget(heading(QStringLiteral("품질")));
    quality_head->addStretch();
    left->addLayout(quality_head);
    auto* quality = new QHBoxLayout;
    quality->setSpacing(10);
    cb_quality = make_combo(QUALITY_CHOICES());
    // Connected only once the combo has its entries, so that filling it cannot overwrite the
    // stored quality. The frame rate and size combos below follow the same order.
    connect(cb_quality, &QComboBox::currentIndexChanged, this,
            [this] { settings_.quality = ss(cb_quality->currentData().toString()); });
    Choices fps;
    for (int f : FPS_ALL)
        fps.emplace_back(f, QStringLiteral("%1 fps").arg(f));
    cb_fps = make_combo(fps);
    connect(cb_fps, &QComboBox::currentIndexChanged, this, &VideoPage::_on_fps);
    Choices sizes;
    for (const SizeChoice& c : SIZE_CHOICES())
        sizes.emplace_back(QString::fromUtf8(c.key), QString::fromUtf8(c.label));
    cb_size = make_combo(sizes);
    connect(cb_size, &QComboBox::currentIndexChanged, this, &VideoPage::_on_size);
    btn_advanced = new QPushButton(QStringLiteral("고급 설정 (코덱, 인코더, 캡처 방식, 커서)"));
    btn_advanced->setObjectName(QStringLiteral("tab"));
    btn_advanced->setCursor(Qt::PointingHandCursor);
    btn_advanced->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 400; text-decoration: underline; color: %1;")
                                    .arg(PALETTE().ink_soft.name()));
    connect(btn_advanced, &QPushButton::clicked, this, [this] { emit settings_wanted(); });
    quality->addWidget(cb_quality);
    quality->addWidget(cb_fps);
    quality->addWidget(cb_size);
    quality->addStretch();
    quality_head->addWidget(btn_advanced);
    left->addLayout(quality);
    lbl_qnote = new QLabel;
    lbl_qnote->setObjectName(QStringLiteral("hint"));
    lbl_qnote->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(PALETTE().warn.name()));
    lbl_qnote->setWordWrap(true);
    // Stays hidden until update_qnote has something to say.
    lbl_qnote->hide();
    left->addWidget(lbl_qnote);
}

void VideoPage::_sound_rows(QVBoxLayout* right)
{
    tg_mic = new Toggle;
    auto [mic_row, mic_layout] =
        row(QStringLiteral("마이크"), QStringLiteral("켜져 있으면 장치 목록이 보인다"), tg_mic, QStringLiteral("🎙"));
    cb_mic = new QComboBox;
    fill_mic(cb_mic, machine_.mics);
    mic_layout->addWidget(cb_mic);
    // A caption and a level meter on one line, under a sound source's combo.
    auto meter_line = [](const QString& caption, LevelMeter*& meter_out) {
        auto* line = new QWidget;
        auto* l = new QHBoxLayout(line);
        l->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(caption);
        label->setObjectName(QStringLiteral("hint"));
        meter_out = new LevelMeter;
        l->addWidget(label);
        l->addWidget(meter_out, 1);
        return line;
    };
    mic_line = meter_line(QStringLiteral("입력 레벨"), meter);
    mic_layout->addWidget(mic_line);
    // The setting is written before sound_changed goes out, so whoever listens already reads the
    // new state.
    connect(tg_mic, &Toggle::toggled, this, [this](bool on) {
        cb_mic->setVisible(on);
        mic_line->setVisible(on);
        settings_.mic_enabled = on;
        emit sound_changed();
    });
    // A change of device is only announced here; its name reaches the settings in store().
    connect(cb_mic, &QComboBox::currentIndexChanged, this, &VideoPage::sound_changed);
    right->addWidget(mic_row);

    tg_sys = new Toggle;
    auto [sys_row, sys_layout] = row(QStringLiteral("시스템 소리"),
                                     QStringLiteral("이 PC 에서 나는 소리. 장치가 없으면 켜지지 않는다"), tg_sys,
                                     QStringLiteral("🔊"));
    cb_sys = new QComboBox;
    fill_loop(cb_sys, tg_sys, machine_.loops);
    sys_layout->addWidget(cb_sys);
    sys_line = meter_line(QStringLiteral("재생 레벨"), meter_sys);
    meter_sys->setToolTip(QStringLiteral("시스템 소리 레벨"));
    sys_layout->addWidget(sys_line);
    connect(tg_sys, &Toggle::toggled, this, [this](bool on) {
        cb_sys->setVisible(on);
        sys_line->setVisible(on);
        settings_.system_enabled = on;
        emit sound_changed();
    });
    connect(cb_sys, &QComboBox::currentIndexChanged, this, &VideoPage::sound_changed);
    right->addWidget(sys_row);

}

QWidget* VideoPage::_webcam_row()
{
    tg_cam = new Toggle;
    auto [cam_row, cam_layout] =
        row(QStringLiteral("웹캠"), QStringLiteral("화면 한 구석에 작게 겹친다"), tg_cam, QStringLiteral("📷"));
    cb_cam = new QComboBox;
    // The entry shown when there is no camera carries no data, so it stores an empty name instead
    // of its visible text.
    connect(cb_cam, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant key = cb_cam->currentData();
        settings_.webcam_device = key.isValid() ? ss(key.toString()) : std::string();
    });
    cam_layout->addWidget(cb_cam);
    cam_extra = new QWidget;
    auto* cl = new QHBoxLayout(cam_extra);
    cl->setContentsMargins(0, 0, 0, 0);
    auto* place = new QLabel(QStringLiteral("자리"));
    place->setObjectName(QStringLiteral("hint"));
    corner = new CornerPicker(qs(settings_.webcam_corner));
    connect(corner, &CornerPicker::changed, this, &VideoPage::_on_corner);
    cb_camw = make_combo(WEBCAM_WIDTHS());
    connect(cb_camw, &QComboBox::currentIndexChanged, this, &VideoPage::_on_camw);
    cl->addWidget(place);
    cl->addWidget(corner);
    cl->addWidget(cb_camw, 1);
    cam_layout->addWidget(cam_extra);
    connect(tg_cam, &Toggle::toggled, this, &VideoPage::_on_cam_toggle);
    return cam_row;
}

// Handles a click on a card. A refused game target returns before _set_source, which leaves the
// former target in place. _set_source itself checks nothing, so a caller has to rule out unusable
// targets first, as load() does.
void VideoPage::choose_source(const QString& key)
{
    if (key == QLatin1String("game") && !machine_.has_ddagrab) {
        emit error(machine_.dda_why.empty() ? QStringLiteral("이 ffmpeg 에 ddagrab 이 없어 게임 캡처를 쓸 수 없다.")
                                            : QStringLiteral("게임 캡처를 쓸 수 없다: %1.").arg(qs(machine_.dda_why)));
        return;
    }
    _set_source(key);
    // A size of 0 × 0 means that no region was ever picked, so choosing the target asks for one at
    // once.
    if (key == QLatin1String("region") && settings_.region[2] == 0 && settings_.region[3] == 0)
        emit region_wanted();
}

// The one place where `source` and settings_.source change together with the cards and the pane.
// The redraw comes last because refresh_preview reads `source`.
void VideoPage::_set_source(const QString& key)
{
    source = key;
    settings_.source = ss(key);
    // A key that is not in TARGETS would light no card and show the first pane.
    int index = 0;
    for (int i = 0; i < 5; ++i) {
        const QString k = QString::fromLatin1(TARGETS[i]);
        cards[k]->set_on(k == key);
        if (k == key)
            index = i;
    }
    details->setCurrentIndex(index);
    refresh_preview();
    _update_card_text();
}

// Rewrites the cards' captions from the settings and the chosen window. It has to be called after
// each change to one of these, since the cards keep no link to them.
void VideoPage::_update_card_text()
{
    const MonitorList& monitors = machine_.monitors;
    if (!monitors.empty()) {
        // Index 0 stands for all monitors together, which is why it gets a caption without a
        // number.
        const int mi = monitor_index(monitors, settings_.monitor_index);
        const Rect& m = monitors[static_cast<std::size_t>(mi)];
        cards[QStringLiteral("monitor")]->set_sub(mi == 0 ? QStringLiteral("모든 모니터 %1").arg(size_text(m.width, m.height))
                                                          : QStringLiteral("모니터 %1 · %2").arg(mi).arg(size_text(m.width, m.height)));
    }
    const auto& r = settings_.region;
    if (r[2] != 0 || r[3] != 0)
        cards[QStringLiteral("region")]->set_sub(QStringLiteral("직접 고른 영역\n%1").arg(size_text(r[2], r[3])));
    if (std::optional<WindowInfo> w = selected_window())
        cards[QStringLiteral("window")]->set_sub(qs(w->label()));
    else
        cards[QStringLiteral("window")]->set_sub(QStringLiteral("열린 창 하나만\n창을 옮겨도 따라감"));
    // The stored "1280x720" becomes "1280 × 720" in the caption.
    cards[QStringLiteral("mouse")]->set_sub(qs(settings_.mouse_size).replace(u'x', QStringLiteral(" × ")) +
                                            QStringLiteral("\n커서를 따라감"));
    // Listed but refused (wine, a remote session): the card says why and stays off.
    if (!machine_.dda_why.empty()) {
        cards[QStringLiteral("game")]->set_sub(qs(machine_.dda_why));
        cards[QStringLiteral("game")]->setEnabled(false);
    }
    // A Wayland desktop tells neither where the pointer is nor shares single windows here.
    if (machine_.wayland) {
        for (const char* key : {"mouse", "window"}) {
            cards[QString::fromLatin1(key)]->set_sub(QStringLiteral("Wayland 에서는\n쓸 수 없다"));
            cards[QString::fromLatin1(key)]->setEnabled(false);
        }
    }
}

// Turns a chip of the region pane into a region: "pick" asks for one on the screen, "last" draws
// the stored one or asks when there is none, and a size is centred on a monitor.
void VideoPage::choose_region_chip(const QVariant& key_value)
{
    const QString key = key_value.toString();
    if (key == QLatin1String("pick")) {
        emit region_wanted();
        return;
    }
    if (key == QLatin1String("last")) {
        if (settings_.region[2] != 0 || settings_.region[3] != 0)
            refresh_preview();
        else
            emit region_wanted();
        return;
    }
    const QStringList wh = key.split(u'x');
    // Anything that does not split into exactly two parts at the 'x' is ignored.
    if (wh.size() != 2)
        return;
    int w = wh[0].toInt(), h = wh[1].toInt();
    // "All monitors" centres on monitor 1.
    const MonitorList& monitors = machine_.monitors;
    // Without monitors the rectangle gets the preset's own size at the origin, so the arithmetic
    // below still holds. Otherwise max() turns a stored 0, all monitors, into monitor 1.
    const Rect m = monitors.empty()
                       ? Rect{0, 0, w, h}
                       : monitors[static_cast<std::size_t>(monitor_index(monitors, std::max(1, settings_.monitor_index)))];
    // A preset larger than the monitor shrinks to it; the offsets below then cannot be negative.
    w = std::min(w, m.width);
    h = std::min(h, m.height);
    // For 1280 × 720 on a 1920 × 1080 monitor the margins are 640 and 360, so the region starts
    // 320 to the right of and 180 below the monitor's corner. Adding m.left and m.top carries this
    // over to monitors that do not start at the origin.
    take_region(Rect{m.left + floor_div2(m.width - w), m.top + floor_div2(m.height - h), w, h}, true);
}

// Takes over a region and returns whether it was stored. `select` also makes the region the
// current target; without it only the stored value, the card and the preview follow.
bool VideoPage::take_region(std::optional<Rect> picked, bool select)
{
    // No rectangle leaves the stored region as it was; the redraw shows that one again.
    if (!picked) {
        refresh_preview();
        return false;
    }
    const Rect r = clamp_to_desktop(*picked, machine_.monitors).even();
    // Checked after clamping, because a large rectangle that lies mostly off the desktop can be
    // left with a strip of a few pixels. At 15 in either direction it is refused, at 16 it passes.
    if (r.width < 16 || r.height < 16) {
        emit error(QStringLiteral("영역이 화면 밖이거나 너무 작다."));
        return false;
    }
    // Stored before _set_source, whose redraw already reads the new region.
    settings_.region = {r.left, r.top, r.width, r.height};
    if (select)
        _set_source(QStringLiteral("region"));
    _update_card_text();
    refresh_preview();
    return true;
}

// The preview reports a drag of its own box, so the value is stored and the card renewed, but the
// preview is not given a new source here.
void VideoPage::_on_region_dragged(const Rect& r)
{
    settings_.region = {r.left, r.top, r.width, r.height};
    _update_card_text();
}

void VideoPage::_on_fps(int)
{
    settings_.fps = cb_fps->currentData().toInt();
    update_qnote();
}

void VideoPage::_on_size(int)
{
    settings_.out_size = ss(cb_size->currentData().toString());
    update_qnote();
}

// Collects the remarks on what the chosen rate and size lead to and joins them on one line. It
// runs on changes of rate and size and at the end of every full refresh_preview, because the
// target's size counts too.
void VideoPage::update_qnote()
{
    QStringList parts;
    if (settings_.fps > 60) {
        QString t = QStringLiteral("%1fps 는 Desktop Duplication 캡처와 하드웨어 인코더로 간다").arg(settings_.fps);
        if (!machine_.has_ddagrab)
            t += QStringLiteral(" (이 ffmpeg 에는 ddagrab 이 없어 60fps 로 제한된다)");
        parts << t;
    }
    // Without a rectangle, such as when no target can be worked out, the remarks on size are left
    // out.
    if (const CaptureTarget t = _current_rect(); t.rect) {
        const auto [ow, oh] = output_size(*t.rect, settings_.out_size);
        // One side over its limit is enough: 5120 × 1440 is reported for its width although its
        // height fits. The remark is made only while the stored codec is "h264".
        if (settings_.codec == "h264" && (ow > 4096 || oh > 2304))
            parts << QStringLiteral("출력 %1 × %2 는 H.264 한계를 넘어 HEVC 로 기록한다").arg(ow).arg(oh);
        // With "2160p" chosen and an output height of 1080, the test 1080 < 2160 holds and the
        // remark names the size really used.
        if ((settings_.out_size == "2160p" && oh < 2160) || (settings_.out_size == "4320p" && oh < 4320))
            parts << QStringLiteral("모니터가 %1 보다 작아 원본(%2 × %3)으로 간다").arg(qs(settings_.out_size)).arg(ow).arg(oh);
    }
    lbl_qnote->setText(parts.join(QStringLiteral(" · ")));
    lbl_qnote->setVisible(!parts.isEmpty());
}

void VideoPage::_on_corner(const QString& key)
{
    settings_.webcam_corner = ss(key);
    refresh_preview();
}

void VideoPage::_on_camw(int)
{
    settings_.webcam_width = cb_camw->currentData().toInt();
    refresh_preview();
}

// Stores the switch and shows or hides the camera's controls. refresh_preview looks at tg_cam and
// not at the setting, so a direct caller has to set the toggle first, as load() does.
void VideoPage::_on_cam_toggle(bool on)
{
    settings_.webcam_enabled = on;
    cb_cam->setVisible(on);
    cam_extra->setVisible(on);
    refresh_preview();
}

// The window behind the current entry, or nothing for the placeholder entry, which has no data. An
// entry's data is an index into `windows`, so the combo and that list must always be renewed
// together. The result is a copy and outlives a new list.
std::optional<WindowInfo> VideoPage::selected_window() const
{
    if (!cb_window)
        return std::nullopt;
    const QVariant data = cb_window->currentData();
    if (!data.isValid())
        return std::nullopt;
    const int i = data.toInt();
    // Guards against an index that no longer fits the list.
    if (i < 0 || i >= static_cast<int>(windows.size()))
        return std::nullopt;
    return windows[static_cast<std::size_t>(i)];
}

// Reads the open windows again and keeps the chosen one selected if it is still there. It serves
// the button, the dropping down of the list and the showing of the page.
void VideoPage::_refresh_windows()
{
    // Read before `windows` is replaced, since the combo's indexes belong to the old list.
    const std::optional<WindowInfo> chosen = selected_window();
    windows = list_windows();
    // With nothing chosen before, nothing can be lost, so this counts as kept.
    bool kept = !chosen;
    {
        // Rebuilding calls no handler: the preview and card keep their content until a choice.
        const QSignalBlocker block(cb_window);
        cb_window->clear();
        for (std::size_t i = 0; i < windows.size(); ++i) {
            cb_window->addItem(qs(windows[i].label()), static_cast<int>(i));
            // Compared by handle, not by title: a window may change its title while it stays open,
            // and two windows may share one.
            if (chosen && windows[i].hwnd == chosen->hwnd) {
                cb_window->setCurrentIndex(static_cast<int>(i));
                kept = true;
            }
        }
        // Added without data, which is how selected_window tells it from a real window.
        if (windows.empty())
            cb_window->addItem(window_list_supported() ? QStringLiteral("보이는 창 없음")
                                                       : QStringLiteral("창 목록 없음 (Windows 에서만)"));
    }
    // With no window open yet the card stays usable: its chooser lists the windows opened since.
    cards[QStringLiteral("window")]->setEnabled(window_list_supported() && !machine_.wayland);
    // The chosen window is gone and the combo stands on another entry. The blocked signals told
    // nobody, so the preview and the cards are renewed here.
    if (!kept) {
        refresh_preview();
        _update_card_text();
    }
}

void VideoPage::showEvent(QShowEvent* event)
{
    // Windows may have come or gone while the page was out of sight, so the list is read again on
    // each showing.
    QWidget::showEvent(event);
    if (cb_window)
        _refresh_windows();
}

void VideoPage::_refresh_cameras()
{
    // Kept in machine_ as well, because load() decides by this list whether the webcam may be on.
    machine_.cameras = list_cameras();
    {
        // Filling the list never writes the stored camera.
        const QSignalBlocker block(cb_cam);
        cb_cam->clear();
        for (const std::string& c : machine_.cameras)
            cb_cam->addItem(qs(c), qs(c));
        // An empty list means two things: no camera where the system can list them, and no
        // knowledge where it cannot.
        if (machine_.cameras.empty())
            cb_cam->addItem(has_video_device_list() ? QStringLiteral("웹캠 없음")
                                                              : QStringLiteral("웹캠 목록 없음 (Windows 에서만)"));
    }
    if (machine_.cameras.empty()) {
        tg_cam->setChecked(false);
        tg_cam->setEnabled(false);
    } else {
        tg_cam->setEnabled(true);
    }
}

// Finds the monitor to draw around a rectangle. With no monitors the rectangle serves as its own
// frame.
Rect VideoPage::_monitor_for(const Rect& r) const
{
    if (machine_.monitors.empty())
        return r;
    return machine_.monitors[static_cast<std::size_t>(monitor_of(r, machine_.monitors))];
}

// Works out what the preview shows: `full` is the frame, usually a monitor, `sel` the part to be
// recorded in desktop coordinates, `label` the caption and `tag` the text for the selection. Each
// target fills them in its own branch; without monitors they stay empty and the preview is given
// nothing to draw.
void VideoPage::refresh_preview()
{
    const MonitorList& monitors = machine_.monitors;
    // The preview is created after the target panes, so a call from their side may come too early.
    if (!preview)
        return;
    // Before load() has set a target the page behaves as if the monitor were chosen.
    const QString key = source.isEmpty() ? QStringLiteral("monitor") : source;
    std::optional<Rect> full, sel;
    QString label, tag;
    bool editable = false;
    if (!monitors.empty()) {
        const int n = static_cast<int>(monitors.size());
        // Monitor 1 where the list has single monitors, else its only entry. It is the frame for
        // targets that have no place of their own yet.
        const Rect first = monitors[n > 1 ? 1 : 0];
        if (key == QLatin1String("monitor") || key == QLatin1String("game")) {
            const bool game = key == QLatin1String("game");
            // The game setting counts from 0 and the list's single monitors from 1: a stored 0
            // becomes index 1.
            const int mi = monitor_index(monitors, game ? settings_.fullscreen_monitor + 1 : settings_.monitor_index);
            full = monitors[static_cast<std::size_t>(mi)];
            label = (mi == 0 ? QStringLiteral("모든 모니터") : QStringLiteral("모니터 %1").arg(mi)) +
                    QStringLiteral(" · ") + size_text(full->width, full->height);
            if (game)
                label += QStringLiteral(" (Desktop Duplication)");
        } else if (key == QLatin1String("region")) {
            const auto& g = settings_.region;
            if (g[2] != 0 || g[3] != 0) {
                sel = Rect{g[0], g[1], g[2], g[3]};
                full = _monitor_for(*sel);
                tag = QStringLiteral("영역 %1 · 자리 (%2, %3)").arg(size_text(g[2], g[3])).arg(g[0]).arg(g[1]);
                // Only a stored region can be dragged and resized in the preview; the other
                // selections follow a window or the pointer.
                editable = true;
            } else {
                full = first;
            }
            label = QStringLiteral("영역 · 상자를 끌어 옮기고 모서리로 크기를 바꾼다");
        } else if (key == QLatin1String("window")) {
            const std::optional<WindowInfo> w = selected_window();
            // The position is asked for anew on each redraw, as the window may have moved since
            // the list was read. No answer gives the caption for a hidden or closed window.
            const std::optional<Rect> r = w ? window_rect(w->hwnd) : std::nullopt;
            if (r) {
                // Cut to the desktop first, so a window that hangs over the edge is drawn, and its
                // size given, as the part that can be seen.
                sel = clamp_to_desktop(*r, monitors).even();
                full = _monitor_for(*sel);
                tag = QStringLiteral("창 · %1 · %2").arg(qs(w->title).left(30), size_text(sel->width, sel->height));
                label = QStringLiteral("창 · 창을 옮기면 따라간다");
            } else {
                full = first;
                label = w ? QStringLiteral("창 숨김 · 최소화됐거나 닫혔다") : QStringLiteral("창 · 고르지 않음");
            }
        } else if (key == QLatin1String("mouse")) {
            full = first;
            const auto [mw, mh] = mouse_size(settings_);
            const std::optional<Point> at = position();
            // Where the pointer's position is unknown the box goes to the middle of the frame. On
            // a 1920 × 1080 monitor at the origin that is (960, 540), and a 1280 × 720 box then
            // starts at (320, 180).
            const Point c = at.value_or(Point{full->left + full->width / 2, full->top + full->height / 2});
            // The size is limited to the frame, but the position is not, so near an edge the box
            // may reach beyond it.
            sel = Rect{c.x - floor_div2(mw), c.y - floor_div2(mh), std::min(mw, full->width), std::min(mh, full->height)};
            tag = QStringLiteral("마우스 주변 %1 · 커서를 따라감").arg(size_text(mw, mh));
            label = QStringLiteral("마우스 주변");
        }
    }
    preview->set_source(full, sel, label, tag, editable);
    if (tg_cam && tg_cam->isChecked())
        preview->set_cam(qs(settings_.webcam_corner), settings_.webcam_width);
    else
        preview->set_cam(QString(), settings_.webcam_width);
    update_qnote();
}


CaptureTarget VideoPage::_current_rect() const
{
    return capture_target(ss(source), selected_window(), settings_, machine_.monitors);
}

QString VideoPage::target_name() const
{
    // Takes the caption up to its first separator: "모니터 1 · 1920 × 1080" gives "모니터 1". The
    // captions built in refresh_preview therefore have to begin with the target's name, followed
    // by " · ".
    return preview->label.section(QStringLiteral(" · "), 0, 0);
}

// ---- Settings

void VideoPage::load()
{
    // The target; "fullscreen" is the older name of the game target.
    QString target = qs(settings_.source);
    if (target == QLatin1String("fullscreen"))
        target = QStringLiteral("game");
    // A stored name that is not a target falls back to the monitor.
    if (std::find_if(std::begin(TARGETS), std::end(TARGETS), [&](const char* t) { return target == QLatin1String(t); }) ==
        std::end(TARGETS))
        target = QStringLiteral("monitor");
    // The same for a target this machine cannot capture. _set_source then writes the replacement
    // into the settings, so the unusable choice is not kept.
    if ((target == QLatin1String("game") && !machine_.has_ddagrab) ||
        (machine_.wayland && (target == QLatin1String("mouse") || target == QLatin1String("window"))))
        target = QStringLiteral("monitor");
    _set_source(target);

    // The window last chosen, by the start of its title.
    if (!settings_.window_title.empty()) {
        const QString title = qs(settings_.window_title);
        for (int i = 0; i < cb_window->count(); ++i) {
            // The title is compared with the entry's label, so this relies on labels that begin
            // with the title. With several matches the first one wins.
            if (cb_window->itemData(i).isValid() && cb_window->itemText(i).startsWith(title)) {
                cb_window->setCurrentIndex(i);
                break;
            }
        }
    }

    _select_choices();

    // Sound switches; system sound only when a device exists.
    const bool mic_on = settings_.mic_enabled, sys_on = settings_.system_enabled && !machine_.loops.empty();
    // Visibility is set here as well and not left to the toggles' handlers, so it is right even
    // when setChecked changes nothing.
    tg_mic->setChecked(mic_on);
    cb_mic->setVisible(mic_on);
    mic_line->setVisible(mic_on);
    tg_sys->setChecked(sys_on);
    cb_sys->setVisible(sys_on);
    sys_line->setVisible(sys_on);

    // Stored devices when listed, else the first item.
    const std::pair<QComboBox*, std::string*> devices[] = {{cb_mic, &settings_.mic_device},
                                                           {cb_sys, &settings_.system_device}};
    for (const auto& [combo, name] : devices) {
        const int at = combo->findData(qs(*name));
        // findData gives -1 for a device that is no longer listed; the combo then stays on the
        // entry it has.
        if (!name->empty() && at >= 0)
            combo->setCurrentIndex(at);
    }

    // The webcam only with a camera; the state shown is the state stored.
    const bool cam_on = settings_.webcam_enabled && !machine_.cameras.empty();
    {
        // Blocked because _on_cam_toggle is called directly below: it runs exactly once, whether
        // or not the switch changes.
        const QSignalBlocker block(tg_cam);
        tg_cam->setChecked(cam_on);
    }
    _on_cam_toggle(cam_on);
    {
        const QSignalBlocker block(cb_cam);
        const int at = cb_cam->findData(qs(settings_.webcam_device));
        // With signals blocked the handler stores nothing, so the name is read back from the combo
        // afterwards. A stored camera that is not listed is thus replaced by the first entry, or
        // by an empty name if that is the placeholder.
        cb_cam->setCurrentIndex(!settings_.webcam_device.empty() && at >= 0 ? at : 0);
    }
    const QVariant shown = cb_cam->currentData();
    settings_.webcam_device = shown.isValid() ? ss(shown.toString()) : std::string();
}

// Puts the stored values into the controls that always have something to choose from. load() and
// apply() share it.
void VideoPage::_select_choices()
{
    select_data(cb_quality, qs(settings_.quality), 1);
    select_data(cb_fps, settings_.fps, 2);
    select_data(cb_size, qs(settings_.out_size), 0);
    select_data(cb_camw, settings_.webcam_width, 1);
    corner->set_value(qs(settings_.webcam_corner));
}

// Brings the controls up to date with settings changed elsewhere. Unlike load() it leaves the
// target, the window and the sound switches alone.
void VideoPage::apply()
{
    _select_choices();
    // A camera that is not listed leaves the combo as it is.
    if (const int at = cb_cam->findData(qs(settings_.webcam_device)); at >= 0 && !settings_.webcam_device.empty())
        cb_cam->setCurrentIndex(at);
}

// Writes back what no handler keeps current, above all the window's title and the sound devices.
// Only the title is kept, since load() has to find the window again in a new list; with no window
// chosen it is emptied.
void VideoPage::store()
{
    settings_.source = ss(source.isEmpty() ? QStringLiteral("monitor") : source);
    const std::optional<WindowInfo> w = selected_window();
    settings_.window_title = w ? w->title : std::string();
    settings_.mic_device = ss(cb_mic->currentData().toString());
    settings_.system_device = ss(cb_sys->currentData().toString());
}

}  // namespace orvane
