/*
 * Builds the modal settings window: a column of pane buttons on the left, a stack of scrolling
 * pages on the right, and controls that write their setting as the user works. The constructor
 * makes the pages in order and hands each to its builder, which adds rows filled from settings_. A
 * user's change goes through _set, which finds the field by key in the settings table, stores the
 * converted value and emits changed(). Closing therefore has nothing left to apply, and saving the
 * file is not done here. Pane labels, button ids, builders and stack pages are tied together by
 * index alone, so their order must agree.
 */
#include "orvane/settingsdialog.h"

#include <variant>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "orvane/app.h"
#include "orvane/ffmpegtool.h"
#include "orvane/globalkeys.h"
#include "orvane/ink.h"
#include "orvane/screensaver.h"
#include "orvane/videowriter.h"
#include "orvane/widgets.h"
#include "orvane/win32util.h"

namespace orvane {

namespace {

// Why ink cannot be switched on here; empty where it can.
QString ink_use_note()
{
    // The returned texts open with a full stop and a space because _build_ink appends them to a
    // hint that ends without one; where ink works the result is empty and nothing trails. The
    // compositing case leaves the switch and reaches the last return, which also answers for a
    // value that no case names.
    switch (ink_overlay_use()) {
    case OverlayUse::works:
        return {};
    case OverlayUse::not_under_wine:
        return QStringLiteral(". wine 에서는 필기 창을 쓸 수 없다");
    case OverlayUse::no_compositing:
        break;
    }
    return QStringLiteral(". 필기는 창 합성(컴포지터)이 켜진 데스크톱에서만 쓸 수 있다");
}

// Turns a table of key and label pairs into combo items in the table's order. The key becomes the
// item's data, which is what _set later stores; the label is only shown.
Choices from_ink(const InkChoices& table)
{
    Choices out;
    for (const auto& [key, label] : table)
        out.emplace_back(qs(key), qs(label));
    return out;
}

// What the program's floating windows can do about the recording on this desktop.
// Each encoder choice with the family it drives.
Choices encoder_choices()
{
    Choices items;
    // The item data stays the raw key whatever the label says, so rewording a label never touches
    // stored settings. Keys other than auto and cpu are labelled with their family name and the
    // key in brackets, so a new entry in ENCODER_CHOICES() appears here without a change to this
    // loop.
    for (const std::string& key : ENCODER_CHOICES()) {
        QString label;
        if (key == "auto")
            label = QStringLiteral("자동 (하드웨어 우선)");
        else if (key == "cpu")
            label = QStringLiteral("CPU (libx264 · libx265 · libaom-av1)");
        else
            label = QStringLiteral("%1 (%2)").arg(qs(family_name(key)), qs(key));
        items.emplace_back(qs(key), label);
    }
    return items;
}

// Picks the best that can be promised: left out of the capture, else placed beside the recorded
// area, else visible in the video. Placement is asked about only once exclusion is ruled out. The
// text ends without a full stop, since _build_ink continues the sentence after it.
QString kept_out_hint()
{
    if (capture_exclusion_works())
        return QStringLiteral("화면에는 보이지만 영상에는 찍히지 않는다(캡처 제외)");
    if (windows_placeable())
        return QStringLiteral("이 데스크톱은 창을 녹화에서 뺄 수 없어, 자리가 있으면 녹화 영역 밖에 두고 없으면 영상에 찍힌다");
    return QStringLiteral("이 데스크톱은 창을 녹화에서 빼거나 옮길 수 없어, 녹화 영역 안에 있으면 영상에 찍힌다");
}

// Stands in the control's place on rows that only explain something. Wrapping matters because the
// pages have no horizontal scroll bar: an unwrapped long line could run past the edge with no way
// to reach it.
QLabel* hint_label(const QString& text)
{
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("hint"));
    l->setWordWrap(true);
    return l;
}

// The seven hotkey rows: settings key, action, row name, hint.
struct KeyRow {
    const char* key;
    // The name under which DEFAULTS() holds the initial shortcut. It is not the settings key: the
    // first row stores under hotkey_toggle but resets from toggle.
    const char* action;
    const char* name;
    const char* hint;
};
// Row order is both the order on the page and the order of a reset. A new row needs a text setting
// of that key in the settings table and an entry for its action in DEFAULTS(). The strings are
// literals, so the pointers handed to the signal handlers stay valid for the whole run.
constexpr KeyRow KEY_ROWS[] = {
    {"hotkey_toggle", "toggle", "시작·정지", "칸을 누르고 원하는 키를 함께 누른다"},
    {"hotkey_pause", "pause", "일시정지", ""},
    {"hotkey_marker", "marker", "표식", ""},
    {"hotkey_shot", "shot", "스크린샷", ""},
    {"hotkey_ink", "ink", "필기 켜기·끄기", ""},
    {"hotkey_ink_pass", "ink_pass", "아래 창 조작 (필기 중)",
     "그린 것을 둔 채 마우스를 아래 프로그램으로 보낸다. 다시 누르면 그리기로 돌아온다"},
    {"hotkey_ink_clear", "ink_clear", "필기 모두 지우기", ""},
};

// Every key of KEY_ROWS is a text setting of the table.
std::string& hotkey_field(Settings& s, const char* key)
{
    // The table lookup is used unchecked: a key missing from the table would give a null pointer
    // here, and a key of another type would make std::get throw std::bad_variant_access.
    return s.*std::get<std::string Settings::*>(settings_key(key)->field);
}

}  // namespace

// Sets the state before a caller can connect to the switch, so the initial value is never taken
// for a user's change. Unlike the helpers above it has external linkage, being outside the unnamed
// namespace.
Toggle* toggle(bool on)
{
    auto* t = new Toggle;
    t->setChecked(on);
    return t;
}

SettingsDialog::SettingsDialog(Settings& settings, QWidget* parent, std::vector<std::string> cameras, bool has_dda)
    : QDialog(parent), settings_(settings), cameras_(std::move(cameras)), has_dda_(has_dda)
{
    setWindowTitle(QStringLiteral("설정"));
    setMinimumSize(860, 620);
    setModal(true);

    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);

    auto* nav = new QFrame;
    nav->setObjectName(QStringLiteral("navcol"));
    nav->setFixedWidth(190);
    // The selector names navcol so that the background and the border line stay on the column
    // itself; a bare rule would cascade to the title and buttons inside it.
    nav->setStyleSheet(QStringLiteral("QFrame#navcol { background: %1; border-right: 1px solid %2; }")
                           .arg(PALETTE().bg.name(), PALETTE().line.name()));
    auto* nl = new QVBoxLayout(nav);
    nl->setContentsMargins(14, 18, 14, 14);
    nl->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("설정"));
    title->setObjectName(QStringLiteral("sec"));
    nl->addWidget(title);
    nl->addSpacing(8);
    navgroup = new QButtonGroup(this);
    navgroup->setExclusive(true);
    for (int i = 0; i < static_cast<int>(std::size(PANES)); ++i) {
        auto* b = new QPushButton(QString::fromUtf8(PANES[i].label));
        b->setObjectName(QStringLiteral("nav"));
        b->setCursor(Qt::PointingHandCursor);
        b->setCheckable(true);
        // The id is the pane's position in PANES. Clicking the third button sends id 2, which is
        // used directly as the page number in the stack.
        navgroup->addButton(b, i);
        nl->addWidget(b);
    }
    nl->addStretch();
    h->addWidget(nav);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(26, 14, 14, 0);
    top->addStretch();
    btn_close = new QPushButton(QStringLiteral("✕"));
    btn_close->setObjectName(QStringLiteral("gear"));
    btn_close->setCursor(Qt::PointingHandCursor);
    // Accepting only closes the window. The controls have already written their values by then, so
    // leaving the dialog another way does not undo them either.
    connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);
    top->addWidget(btn_close);
    right->addLayout(top);
    stack = new QStackedWidget;
    right->addWidget(stack, 1);
    h->addLayout(right, 1);

    using Build = void (SettingsDialog::*)(QWidget*);
    // Must follow the order of PANES and have as many entries. _page takes its title from PANES by
    // the same counter, so a swapped pair would put one pane's controls under another's heading,
    // and an extra builder would read past the end of PANES.
    constexpr Build builders[] = {&SettingsDialog::_build_video, &SettingsDialog::_build_audio,
                                  &SettingsDialog::_build_cam,   &SettingsDialog::_build_mark,
                                  &SettingsDialog::_build_ink,   &SettingsDialog::_build_keys,
                                  &SettingsDialog::_build_save,  &SettingsDialog::_build_auto,
                                  &SettingsDialog::_build_ui};
    int index = 0;
    for (const Build build : builders) {
        QWidget* page = _page(index++);
        (this->*build)(page);
        // The stretch goes in after the builder has added its rows, so it takes the spare height
        // at the bottom and keeps a short pane's rows at the top. The cast relies on _page giving
        // the page a QVBoxLayout.
        static_cast<QVBoxLayout*>(page->layout())->addStretch();
    }
    // The stack already shows its first page, so only the button needs marking. setChecked does
    // not raise idClicked, which answers clicks alone; later switches come through the connection
    // below.
    navgroup->button(0)->setChecked(true);
    connect(navgroup, &QButtonGroup::idClicked, stack, &QStackedWidget::setCurrentIndex);
}

// The one place where the dialog writes a setting. The type comes from the table, not from the
// caller: picking 60 in the frame rate box arrives as a QVariant, the table says fps is an int,
// and settings_.fps becomes 60. An unknown key changes nothing and raises no signal. The table's
// range and choices are not consulted, so a control has to offer suitable values itself.
void SettingsDialog::_set(const char* key, const QVariant& value)
{
    const SettingsKey* k = settings_key(key);
    if (!k)
        return;
    std::visit(
        [&](auto member) {
            using T = std::remove_reference_t<decltype(settings_.*member)>;
            // The visitor is instantiated for each field type in the variant, so the branches must
            // be if constexpr: an ordinary if would have to compile an assignment of text to a
            // bool or a list. The region array and the string lists match no branch and are left
            // as they are, though changed() still follows.
            if constexpr (std::is_same_v<T, std::string>)
                settings_.*member = value.toString().toStdString();
            else if constexpr (std::is_same_v<T, bool>)
                settings_.*member = value.toBool();
            else if constexpr (std::is_same_v<T, int>)
                settings_.*member = value.toInt();
            else if constexpr (std::is_same_v<T, double>)
                settings_.*member = value.toDouble();
        },
        k->field);
    // Comes after the store, so a listener reading settings_ finds the new value; the shortcut
    // labels refreshed in _build_keys depend on that. It is raised even when the new value equals
    // the old one.
    emit changed();
}

// Returns the inner page, to which the builder adds rows, while the stack receives the scroll area
// around it. Calls must come in pane order, because the stack numbers its pages as they are added.
QWidget* SettingsDialog::_page(int index)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("pane"));
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(26, 4, 26, 22);
    v->setSpacing(0);
    auto* title = new QLabel(QString::fromUtf8(PANES[index].label));
    title->setObjectName(QStringLiteral("sec"));
    v->addWidget(title);
    v->addSpacing(6);
    auto* scroll = new QScrollArea;
    // Lets the page follow the viewport's width, so that rows and wrapped hints reflow with the
    // window. Without it the page would keep its own size, and with the horizontal bar switched
    // off the overflow would be unreachable.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page shows the dialog's own background through the scroll area.
    scroll->viewport()->setAutoFillBackground(false);
    page->setAutoFillBackground(false);
    // The page already has its layout here, as QScrollArea needs: a layout installed after
    // setWidget would leave the content invisible.
    scroll->setWidget(page);
    stack->addWidget(scroll);
    return page;
}

// Appends one row to the page's layout, so the order of calls in a builder is the order on screen.
// The layout takes over the row's parentage, which is why builders create widgets without a
// parent.
void SettingsDialog::_add(QWidget* page, const QString& name, QWidget* control, const QString& hint)
{
    page->layout()->addWidget(field(name, control, hint));
}

// The handler keeps the key as a bare pointer, so it must outlive the dialog; the callers pass
// string literals. The item's data, not its label, is what gets stored, and the control is also
// registered in controls under the same key.
QComboBox* SettingsDialog::_combo(const char* key, const Choices& items, const QVariant& current)
{
    QComboBox* cb = make_combo(items);
    select_data(cb, current, 0);
    // Only a pick writes: a stored value that no item has stays stored while the first is shown.
    connect(cb, &QComboBox::activated, this, [this, key, cb](int i) { _set(key, cb->itemData(i)); });
    controls[key] = cb;
    return cb;
}

Toggle* SettingsDialog::_toggle(const char* key, bool on)
{
    Toggle* t = toggle(on);
    // Listens to clicked rather than toggled, so a change of state made by code is not written
    // back as if the user had made it.
    connect(t, &Toggle::clicked, this, [this, key](bool checked) { _set(key, checked); });
    controls[key] = t;
    return t;
}

void SettingsDialog::_build_video(QWidget* page)
{
    Settings& s = settings_;
    _add(page, QStringLiteral("품질"),
         _combo("quality",
                {{QStringLiteral("high"), QStringLiteral("높음 · 화질 우선, 파일 큼")},
                 {QStringLiteral("normal"), QStringLiteral("보통 · 화질과 크기의 균형")},
                 {QStringLiteral("small"), QStringLiteral("작게 · 파일 작음, 화질 낮음")}},
                qs(s.quality)),
         QStringLiteral("1080p · 30fps 바탕 화면 녹화 기준 대략 분당 높음 20~40 MB, 보통 8~15 MB, 작게 4~7 MB. "
                        "내부값(CRF 18·23·28)"));
    // Comes from the shared list in settings.h, so this box offers the same rates as other places
    // that use it. The data is the number itself, matching the int field.
    Choices fps;
    for (int f : FPS_ALL)
        fps.emplace_back(f, QString::number(f));
    _add(page, QStringLiteral("초당 프레임"), _combo("fps", fps, s.fps),
         QStringLiteral("모니터 주사율보다 높게 잡아도 뜻이 없다. 60 을 넘기면 캡처 방식이 Desktop Duplication 으로 "
                        "바뀌고 하드웨어 인코더가 있어야 따라간다"));
    Choices sizes;
    for (const SizeChoice& c : SIZE_CHOICES())
        sizes.emplace_back(QString::fromUtf8(c.key), QString::fromUtf8(c.label));
    _add(page, QStringLiteral("출력 크기"), _combo("out_size", sizes, qs(s.out_size)),
         QStringLiteral("원본보다 크게는 안 만든다(8K 는 8K 모니터에서만). CPU 인코더로는 4K 30fps 가 한계이고, 8K 는 "
                        "HEVC·AV1 하드웨어 인코더에서만 된다"));
    _add(page, QStringLiteral("코덱"),
         _combo("codec",
                {{QStringLiteral("h264"), QStringLiteral("H.264 · 어디서나 재생, 4K 까지")},
                 {QStringLiteral("hevc"), QStringLiteral("HEVC (H.265) · 8K, 파일 작음")},
                 {QStringLiteral("av1"), QStringLiteral("AV1 · 8K, 가장 작음, 최신 GPU 필요")}},
                qs(s.codec)),
         QStringLiteral("H.264 는 규격상 4096×2304 이 한계라 출력이 그보다 크면 HEVC 로 바뀐다"));
    _add(page, QStringLiteral("인코더"),
         _combo("encoder", encoder_choices(), qs(s.encoder)),
         QStringLiteral("NVIDIA · Intel · AMD 를 차례로 시험해 되는 것을 쓴다. 코덱에 맞는 이름(h264_nvenc, hevc_nvenc, "
                        "av1_nvenc)을 고른다"));
    // The Desktop Duplication entry stays in the list even when has_dda_ is false; only its label
    // changes to say that this ffmpeg lacks ddagrab. A stored dda is therefore still shown as the
    // current choice.
    _add(page, QStringLiteral("캡처 방식"),
         _combo("capture_mode",
                {{QStringLiteral("auto"), QStringLiteral("자동 · 60fps 까지 GDI, 그 위는 Desktop Duplication")},
                 {QStringLiteral("gdi"), QStringLiteral("GDI (BitBlt) · 어디서나, 60fps 까지")},
                 {QStringLiteral("dda"), has_dda_ ? QStringLiteral("Desktop Duplication (DXGI) · 240fps, 전체화면 게임")
                                                  : QStringLiteral("Desktop Duplication · 이 ffmpeg 에 ddagrab 이 없다")}},
                qs(s.capture_mode)),
         QStringLiteral("Desktop Duplication 은 모니터 단위로 찍고 그래픽 카드에서 바로 받는다. 영역·창은 그 안에서 "
                        "잘라낸다"));
    _add(page, QStringLiteral("마우스 커서"), _toggle("show_cursor", s.show_cursor),
         QStringLiteral("캡처에는 커서가 안 찍히므로 화살표를 덧그린다"));
    _add(page, QStringLiteral("클릭 강조"), _toggle("click_effect", s.click_effect),
         QStringLiteral("왼쪽 클릭 때 커서에 동그라미"));
}

void SettingsDialog::_build_audio(QWidget* page)
{
    Settings& s = settings_;
    auto* chips = new Chips({{QStringLiteral("both"), QStringLiteral("🎙+🔊 둘 다")},
                             {QStringLiteral("mic"), QStringLiteral("🎙 마이크만")},
                             {QStringLiteral("system"), QStringLiteral("🔊 시스템만")},
                             {QStringLiteral("none"), QStringLiteral("🔇 소리 없음")}},
                            qs(s.sound_apply));
    // Chips are not built by _combo or _toggle, so the write and the entry in controls are made by
    // hand here; the corner picker and the text fields do the same.
    connect(chips, &Chips::changed, this, [this](const QVariant& key) { _set("sound_apply", key); });
    controls["sound_apply"] = chips;
    _add(page, QStringLiteral("사운드 적용"), chips, QStringLiteral("영상에 넣을 소리. 하나만 고른다"));

    Toggle* backup = _toggle("sound_backup", s.sound_backup);
    _add(page, QStringLiteral("사운드 백업"), backup,
         QStringLiteral("마이크·시스템 소리를 각각 따로 파일로 남긴다. 「이름.mic.확장자」 「이름.system.확장자」"));
    QComboBox* fmt = _combo("sound_backup_fmt",
                            {{QStringLiteral("wav"), QStringLiteral("WAV 16비트")},
                             {QStringLiteral("mp3"), QStringLiteral("MP3")},
                             {QStringLiteral("m4a"), QStringLiteral("M4A (AAC)")},
                             {QStringLiteral("flac"), QStringLiteral("FLAC (무손실)")}},
                            qs(s.sound_backup_fmt));
    // The signal below reports later changes only, so the starting state has to be set here;
    // otherwise the format box would be open to picks while backup is off. A disabled box keeps
    // its stored format for when backup is switched on again.
    fmt->setEnabled(s.sound_backup);
    connect(backup, &Toggle::toggled, fmt, &QWidget::setEnabled);
    _add(page, QStringLiteral("사운드 백업 유형"), fmt, QStringLiteral("백업을 안 하면 고를 수 없다"));
    Choices rates;
    // One number gives both forms: 160 becomes the stored value 160k, the spelling the setting's
    // default uses, and the label 160 kbps.
    for (const char* r : {"96", "128", "160", "256", "320"})
        rates.emplace_back(QStringLiteral("%1k").arg(QLatin1String(r)), QStringLiteral("%1 kbps").arg(QLatin1String(r)));
    _add(page, QStringLiteral("비트레이트"), _combo("audio_bitrate", rates, qs(s.audio_bitrate)),
         QStringLiteral("MP3·M4A 와 녹화 영상의 소리 트랙에 같이 쓴다. WAV·FLAC 은 무관"));
    _add(page, QStringLiteral("녹음 형식"),
         _combo("audio_format",
                {{QStringLiteral("mp3"), QStringLiteral("MP3")},
                 {QStringLiteral("m4a"), QStringLiteral("M4A (AAC)")},
                 {QStringLiteral("wav"), QStringLiteral("WAV (무손실, 16비트)")},
                 {QStringLiteral("flac"), QStringLiteral("FLAC (무손실)")}},
                qs(s.audio_format)),
         QStringLiteral("음성 녹음 탭의 결과 형식. 24·32비트 WAV 는 다음 판"));
}

void SettingsDialog::_build_cam(QWidget* page)
{
    Settings& s = settings_;
    Choices cams;
    for (const std::string& c : cameras_)
        cams.emplace_back(qs(c), qs(c));
    // With no camera found, a single item with empty data keeps the box from being blank. A stored
    // device name survives this, since merely showing the item writes nothing: a camera unplugged
    // today is still remembered unless the user picks something else.
    if (cams.empty())
        cams.emplace_back(QString(), QStringLiteral("웹캠 없음"));
    _add(page, QStringLiteral("장치"), _combo("webcam_device", cams, qs(s.webcam_device)),
         QStringLiteral("ffmpeg(dshow)가 보는 카메라 이름"));
    auto* corner = new CornerPicker(qs(s.webcam_corner));
    connect(corner, &CornerPicker::changed, this, [this](const QString& key) { _set("webcam_corner", key); });
    controls["webcam_corner"] = corner;
    // At its own size, at the right like the switches: stretched, the corners drift apart.
    auto* holder = new QWidget;
    auto* hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addStretch();
    hl->addWidget(corner);
    corner->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _add(page, QStringLiteral("자리"), holder, QStringLiteral("녹화 화면의 어느 구석에 겹칠지"));
    _add(page, QStringLiteral("크기"),
         _combo("webcam_width",
                {{15, QStringLiteral("15% (작게)")},
                 {20, QStringLiteral("20% (보통)")},
                 {25, QStringLiteral("25% (크게)")},
                 {33, QStringLiteral("33% (아주 크게)")}},
                s.webcam_width),
         QStringLiteral("출력 가로에 대한 비율"));
}

void SettingsDialog::_build_mark(QWidget* page)
{
    Settings& s = settings_;
    // A read-only copy of the shortcut, which is edited on the keys pane. The pointer is kept in a
    // member so that the handler set up in _build_keys can refresh the text.
    lbl_marker_key = new QLabel(qs(s.hotkey_marker));
    lbl_marker_key->setObjectName(QStringLiteral("code"));
    _add(page, QStringLiteral("표식 찍기"), lbl_marker_key,
         QStringLiteral("녹화 중 누르면 그 시각이 남는다. 바꾸는 곳은 「단축키」"));
    _add(page, QStringLiteral("표식 파일 형식"),
         _combo("marker_fmt",
                {{QStringLiteral("both"), QStringLiteral("txt 와 csv 둘 다")},
                 {QStringLiteral("txt"), QStringLiteral("txt 만")},
                 {QStringLiteral("csv"), QStringLiteral("csv 만")}},
                qs(s.marker_fmt)),
         QStringLiteral("결과 파일 곁에 「이름.표식.txt」로 남는다"));
    _add(page, QStringLiteral("표식 시각 기준"),
         _combo("marker_clock",
                {{QStringLiteral("elapsed"), QStringLiteral("녹화 시작부터 센 시간 (00:03:27)")},
                 {QStringLiteral("wall"), QStringLiteral("벽시계 시각 (14:33:27)")},
                 {QStringLiteral("both"), QStringLiteral("둘 다")}},
                qs(s.marker_clock)));
    _add(page, QStringLiteral("메모 칸"), _toggle("marker_memo", s.marker_memo),
         QStringLiteral("녹화 중 화면에 표식 메모 칸을 둔다. 끄면 단축키로 시각만 찍는다"));
    _add(page, QStringLiteral("찍을 때 알림"),
         _combo("marker_beep",
                {{QStringLiteral("sound"), QStringLiteral("짧은 소리")},
                 {QStringLiteral("flash"), QStringLiteral("화면 깜빡임")},
                 {QStringLiteral("none"), QStringLiteral("없음")}},
                qs(s.marker_beep)));
}

void SettingsDialog::_build_ink(QWidget* page)
{
    Settings& s = settings_;
    lbl_ink_key = new QLabel(qs(s.hotkey_ink));
    lbl_ink_key->setObjectName(QStringLiteral("code"));
    _add(page, QStringLiteral("필기 켜기·끄기"), lbl_ink_key,
         QStringLiteral("녹화 중 누르면 화면 위에 그릴 수 있다. 바꾸는 곳은 「단축키」"));
    _add(page, QStringLiteral("도구"),
         hint_label(QStringLiteral("펜(볼펜·만년필·붓·형광펜) · 지우개(지나간 자리만·넓게·획) · 강조선 · 도형 · 올가미 · "
                                   "글자 · 포인터. 녹화 중 도구 막대에서 도구를 한 번 더 누르면 그 도구의 하위 메뉴"
                                   "(두께·색상·투명도·필압)가 열린다")));
    _add(page, QStringLiteral("굵기 단위"),
         _combo("ink_unit",
                {{QStringLiteral("pt"), QStringLiteral("pt · 화면 픽셀 기준 절대 굵기")},
                 {QStringLiteral("pct"), QStringLiteral("% · 영상 높이에 대한 비율")}},
                qs(s.ink_unit)),
         QStringLiteral("각 도구의 두께 메뉴에서 0.5~24 pt 또는 0.1~6 % 가운데 고르거나 직접 입력한다"));
    _add(page, QStringLiteral("펜 기본"), _combo("ink_pen_kind", from_ink(PEN_KINDS()), qs(s.ink_pen_kind)),
         QStringLiteral("볼펜은 굵기 일정, 만년필·붓은 필압에 따라 변한다. 형광펜은 넓고 반투명"));
    _add(page, QStringLiteral("지우개 기본"), _combo("ink_erase_mode", from_ink(ERASE_MODES()), qs(s.ink_erase_mode)),
         QStringLiteral("지우개를 고르면 다른 도구를 누를 때까지 지우개로 남는다"));
    // Two settings share one row. Each box registers itself under its own key, so the wrapping
    // widget needs no entry in controls; equal stretch gives them the same width.
    auto* rule = new QWidget;
    auto* rl = new QHBoxLayout(rule);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(8);
    rl->addWidget(_combo("ink_rule_style", from_ink(RULE_STYLES()), qs(s.ink_rule_style)), 1);
    rl->addWidget(_combo("ink_rule_dir", from_ink(RULE_DIRS()), qs(s.ink_rule_dir)), 1);
    _add(page, QStringLiteral("강조선 기본"), rule, QStringLiteral("문장을 강조하는 곧은 선. 양식과 방향"));
    // The data is a number of seconds and 0 means off, so one int is both the switch and the
    // delay.
    _add(page, QStringLiteral("자동 소멸"),
         _combo("ink_fade",
                {{0, QStringLiteral("끄기 · 지울 때까지 남긴다")},
                 {3, QStringLiteral("3초 뒤")},
                 {5, QStringLiteral("5초 뒤")},
                 {10, QStringLiteral("10초 뒤")}},
                s.ink_fade),
         QStringLiteral("켜면 펜을 뗀 뒤 그 시간이 지나면 획이 서서히 사라진다. 포인터 자국은 늘 0.8초 뒤 사라진다"));
    // A yes or no setting shown as two named choices. The items carry bool data, which _set turns
    // back into a bool through the table's type.
    _add(page, QStringLiteral("입력"),
         _combo("ink_pen_only",
                {{false, QStringLiteral("마우스·펜·터치 모두")}, {true, QStringLiteral("펜만 (손바닥 무시)")}},
                s.ink_pen_only),
         QStringLiteral("펜 태블릿의 필압은 만년필·붓에서 굵기에 반영된다"));
    _add(page, QStringLiteral("필기 파일 따로 저장"), _toggle("ink_save_json", s.ink_save_json),
         QStringLiteral("획을 「이름.필기.json」으로 결과 파일 곁에 남긴다"));
    _add(page, QStringLiteral("게임 원천에서"),
         _combo("ink_on_game",
                {{QStringLiteral("off"), QStringLiteral("필기 끄기")},
                 {QStringLiteral("video_only"), QStringLiteral("영상에만 넣기 (화면에는 안 보임)")}},
                qs(s.ink_on_game)),
         QStringLiteral("전체화면 게임 위에는 덧창이 안 보일 수 있다"));
    // Joined from three parts: the first ends without a full stop, the literal supplies it, and
    // the note brings its own when there is one. Adding punctuation to either helper would double
    // it here.
    _add(page, QStringLiteral("도구 막대·옵션 상자"),
         hint_label(kept_out_hint() + QStringLiteral(". 흰 유리 양식, 영상 위쪽 가운데") +
                    ink_use_note()));
    _add(page, QStringLiteral("도구 막대 자리"),
         _combo("ink_bar_pos",
                {{QStringLiteral("top"), QStringLiteral("위쪽 가로")},
                 {QStringLiteral("left"), QStringLiteral("왼쪽 세로")},
                 {QStringLiteral("right"), QStringLiteral("오른쪽 세로")}},
                qs(s.ink_bar_pos)));
}

void SettingsDialog::_build_keys(QWidget* page)
{
    // Filled while the rows are made and then copied into the reset handler, because this local
    // map is gone by the time the button is clicked. The edits themselves belong to the page.
    std::map<std::string, HotkeyEdit*> edits;
    for (const KeyRow& row : KEY_ROWS) {
        auto* edit = new HotkeyEdit(qs(hotkey_field(settings_, row.key)));
        const char* key = row.key;
        // Captures the key pointer, not the loop's row; the literal it points to lasts as long as
        // the program.
        connect(edit, &HotkeyEdit::changed, this, [this, key](const QString& label) { _set(key, label); });
        controls[key] = edit;
        edits[key] = edit;
        _add(page, QString::fromUtf8(row.name), edit, QString::fromUtf8(row.hint));
    }
    // The two panes that name a key show it as it is now.
    connect(this, &SettingsDialog::changed, this, [this] {
        lbl_marker_key->setText(qs(settings_.hotkey_marker));
        lbl_ink_key->setText(qs(settings_.hotkey_ink));
    });
    _add(page, QStringLiteral("전역 단축키"), _toggle("hotkeys_enabled", settings_.hotkeys_enabled),
         QStringLiteral("다른 창에 있어도 듣는다. 끄면 이 창이 앞에 있을 때만"));
    btn_reset_keys = new QPushButton(QStringLiteral("기본값으로 초기화"));
    auto* holder = new QWidget;
    auto* hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(btn_reset_keys);
    hl->addStretch();
    connect(btn_reset_keys, &QPushButton::clicked, this, [this, edits] {
        for (const KeyRow& row : KEY_ROWS) {
            // Looked up by action, while the edit and the setting below are found by key. Writing
            // through _set for each row stores the value explicitly and raises changed(), which
            // also brings the labels on the marker and ink panes up to date.
            const QString label = qs(DEFAULTS().at(row.action));
            edits.at(row.key)->setText(label);
            _set(row.key, label);
        }
    });
    _add(page, QString(), holder,
         QStringLiteral("모든 단축키를 처음 값(Ctrl+Alt+R · P · M · S · D · G · 0)으로 되돌린다"));
}

void SettingsDialog::_build_save(QWidget* page)
{
    Settings& s = settings_;
    // Builds the shared path field and button row, and hands both widgets back through the
    // reference parameters. The handlers below capture those pointers by value, so they must be
    // connected after this call has filled them in.
    auto folder_row = [](QLineEdit*& edit, QPushButton*& button, const QString& text) {
        auto* w = new QWidget;
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        edit = new QLineEdit(text);
        button = new QPushButton(QStringLiteral("변경"));
        h->addWidget(edit, 1);
        h->addWidget(button);
        return w;
    };
    QLineEdit* out = nullptr;
    QWidget* out_row = folder_row(out, btn_output_dir, qs(s.output_dir));
    controls["output_dir"] = out;
    connect(out, &QLineEdit::editingFinished, this, [this, out] {
        // Outer blanks are dropped first, so a field holding only spaces counts as empty. The
        // chosen text is put back into the field, which then shows exactly what was stored.
        const QString text = out->text().trimmed();
        // An empty folder means nothing: the one in effect stays.
        const QString folder = text.isEmpty() ? qs(settings_.output_dir) : text;
        out->setText(folder);
        _set("output_dir", folder);
    });
    connect(btn_output_dir, &QPushButton::clicked, this,
            [this, out] { _choose_folder("output_dir", out, QStringLiteral("저장 폴더")); });
    _add(page, QStringLiteral("저장경로"), out_row, QStringLiteral("녹화·녹음 결과가 가는 폴더"));

    QLineEdit* shot = nullptr;
    // An empty setting is shown as the default folder, the same one shot_folder falls back to, so
    // the user sees where screenshots really go.
    QWidget* shot_row = folder_row(shot, btn_shot_dir, qs(s.shot_dir.empty() ? default_shot_dir() : s.shot_dir));
    controls["shot_dir"] = shot;
    // Empty means the default folder.
    connect(shot, &QLineEdit::editingFinished, this, [this, shot] { _set("shot_dir", shot->text().trimmed()); });
    connect(btn_shot_dir, &QPushButton::clicked, this,
            [this, shot] { _choose_folder("shot_dir", shot, QStringLiteral("스크린샷 폴더")); });
    _add(page, QStringLiteral("스크린샷 저장경로"), shot_row);

    auto* rule = new QLabel(QStringLiteral("날짜., 시각., 주석.확장자"));
    rule->setObjectName(QStringLiteral("code"));
    _add(page, QStringLiteral("이름 규칙"), rule, QStringLiteral("이름순 정렬이 시간순과 같아진다. 바꿀 수 없다"));
    _add(page, QStringLiteral("원본 WAV 보존"), _toggle("keep_raw_audio", s.keep_raw_audio),
         QStringLiteral("합친 뒤에도 소리 원본 WAV 를 남긴다(사운드 백업과 같은 자리)"));
}

// A cancelled dialog returns an empty string, and both the field and the setting stay as they
// were. Otherwise the setting is written explicitly, because setText does not raise
// editingFinished and the field's own handler would not run.
void SettingsDialog::_choose_folder(const char* key, QLineEdit* edit, const QString& title)
{
    const QString dir = QFileDialog::getExistingDirectory(this, title, edit->text());
    if (dir.isEmpty())
        return;
    edit->setText(dir);
    _set(key, dir);
}

void SettingsDialog::_build_auto(QWidget* page)
{
    Settings& s = settings_;
    _add(page, QStringLiteral("시작 전 초 읽기"),
         _combo("countdown", {{0, QStringLiteral("바로")}, {3, QStringLiteral("3초")}, {5, QStringLiteral("5초")}},
                s.countdown));
    _add(page, QStringLiteral("자동 정지"),
         _combo("auto_stop_min",
                {{0, QStringLiteral("안 함")},
                 {10, QStringLiteral("10분")},
                 {30, QStringLiteral("30분")},
                 {60, QStringLiteral("60분")},
                 {120, QStringLiteral("120분")},
                 {180, QStringLiteral("180분")}},
                s.auto_stop_min),
         QStringLiteral("이 시간이 지나면 저절로 정지한다"));
    auto* at = new QLineEdit(qs(s.auto_start_at));
    at->setPlaceholderText(QStringLiteral("HH:MM (비우면 안 함)"));
    at->setMaximumWidth(160);
    controls["auto_start_at"] = at;
    // Written when editing ends rather than on each keystroke, so the intermediate states of
    // typing 14:30 are not stored one after another. Only outer blanks are removed, and clearing
    // the field stores an empty text, which the placeholder describes as no scheduled start.
    connect(at, &QLineEdit::editingFinished, this, [this, at] { _set("auto_start_at", at->text().trimmed()); });
    _add(page, QStringLiteral("예약 시작"), at,
         QStringLiteral("창을 띄워 둔 채 그 시각이 되면 지금 설정으로 시작한다. 오늘 지난 시각이면 내일"));
    _add(page, QStringLiteral("무음이면 정지"),
         _combo("auto_silence_min",
                {{0, QStringLiteral("안 함")}, {5, QStringLiteral("5분")}, {10, QStringLiteral("10분")}, {30, QStringLiteral("30분")}},
                s.auto_silence_min),
         QStringLiteral("마이크·시스템 소리가 이 시간 동안 없으면 정지한다(소리를 켠 녹화·녹음에서만)"));
    _add(page, QStringLiteral("절전 막기"), _toggle("keep_awake", s.keep_awake), keep_awake_hint());
}

void SettingsDialog::_build_ui(QWidget* page)
{
    Settings& s = settings_;
    _add(page, QStringLiteral("시작하면 창 숨기기"), _toggle("minimize_on_start", s.minimize_on_start),
         QStringLiteral("녹화가 시작되면 주 창을 트레이로 내린다. 녹화 중 화면은 트레이 아이콘이나 작은 막대로 다시 연다"));
    // The literal ends with a full stop and a space because the sentence about capture follows it.
    // The mini bar and the ink toolbar share that wording, so both panes say the same thing about
    // this desktop.
    _add(page, QStringLiteral("녹화 중 작은 막대"), _toggle("minibar", s.minibar),
         QStringLiteral("구석에 시간·정지·표식·필기·스크린샷 단추가 든 작은 막대를 띄운다. ") + kept_out_hint());
}

// Goes through a real click, since marking the button with setChecked would highlight it without
// raising idClicked and leave the old page showing. An index with no button is ignored.
void SettingsDialog::show_pane(int index)
{
    if (QAbstractButton* b = navgroup->button(index))
        b->click();
}

}  // namespace orvane
