#include "orvane/mainwindow.h"

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <QUrl>
#include <QVBoxLayout>

#ifdef ORVANE_HAS_DBUS
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#endif

#include "orvane/app.h"
#include "orvane/clock.h"
#include "orvane/markers.h"
#include "orvane/cursor.h"
#include "orvane/ffmpegtool.h"
#include "orvane/fsutil.h"
#include "orvane/levelmeter.h"
#include "orvane/naming.h"
#include "orvane/pipesource.h"
#include "orvane/videodev.h"
#include "orvane/videowriter.h"
#include "orvane/widgets.h"
#include "orvane/worker.h"

namespace orvane {

namespace {

const char* const kModes[] = {"video", "audio", "shot"};

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string ss(const QString& s)
{
    return s.toStdString();
}

QString size_text(int w, int h)
{
    return QStringLiteral("%1 × %2").arg(w).arg(h);
}

// A page whose content comes in a later version of the window: an empty place in its stack.
QWidget* placeholder(const char* name)
{
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QLabel* heading(const QString& text)
{
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("sec"));
    return l;
}

Choices make_choices(std::initializer_list<std::pair<const char*, const char*>> items)
{
    Choices c;
    for (const auto& [key, label] : items)
        c.emplace_back(QString::fromUtf8(key), QString::fromUtf8(label));
    return c;
}

}  // namespace

const Choices& QUALITY_CHOICES()
{
    static const Choices c = make_choices(
        {{"high", "높음 · 화질 우선"}, {"normal", "보통 · 화질과 크기의 균형"}, {"small", "작게 · 파일 작음"}});
    return c;
}

const Choices& MOUSE_SIZES()
{
    static const Choices c = make_choices(
        {{"640x360", "640 × 360"}, {"854x480", "854 × 480"}, {"1280x720", "1280 × 720"}, {"1920x1080", "1920 × 1080"}});
    return c;
}

const Choices& WEBCAM_WIDTHS()
{
    static const Choices c = {{15, QStringLiteral("15% (작게)")},
                              {20, QStringLiteral("20% (보통)")},
                              {25, QStringLiteral("25% (크게)")},
                              {33, QStringLiteral("33% (아주 크게)")}};
    return c;
}

const Choices& REGION_PRESETS()
{
    static const Choices c = make_choices(
        {{"pick", "끌어서 고르기…"}, {"1280x720", "1280 × 720"}, {"1920x1080", "1920 × 1080"}, {"last", "마지막 영역"}});
    return c;
}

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

MainWindow::MainWindow()
{
    // 1-2. The settings; no session, nothing finalizing, no bars or ink yet, no windows listed.
    settings = Settings::load();

    // 3. Results come back from the finalize thread through the relay, queued onto this thread.
    relay = new Relay(this);
    connect(relay, &Relay::done, this, &MainWindow::_on_done, Qt::QueuedConnection);

    // 4. What the machine offers, asked once.
    monitors = list_monitors();
    mics = list_input_devices();
    loops = list_loopback_devices();
    has_ddagrab = orvane::has_ddagrab();

    // 5. The hardware encoder probe runs later, off the start path, on a thread nobody waits for.
    QTimer::singleShot(2500, this, [] { start_detached("hwdetect", [] { _detect_hw(); }); });

    // 6.
    autostop = new QTimer(this);
    autostop->setSingleShot(true);
    connect(autostop, &QTimer::timeout, this, &MainWindow::_on_autostop);

    // 7.
    setWindowTitle(QString::fromLatin1(APP_NAME));
    setWindowIcon(app_icon());
    setMinimumSize(1120, 720);
    resize(1440, 900);

    // 8-11.
    _build();
    _load_settings();
    _build_tray();
    _install_hotkeys();

    // 12.
    tick = new QTimer(this);
    tick->setInterval(100);
    connect(tick, &QTimer::timeout, this, &MainWindow::_on_tick);
    tick->start();
    sched = new QTimer(this);
    sched->setInterval(10000);
    connect(sched, &QTimer::timeout, this, [this] { _check_schedule(QDateTime::currentDateTime()); });
    sched->start();

    // 13. Without ffmpeg nothing can be recorded, but pages, settings and screenshots still work.
    if (find_ffmpeg().empty()) {
        _set_error(QStringLiteral("ffmpeg 를 찾지 못했다. setup.bat 을 다시 돌리거나 ffmpeg.exe 를 프로그램 옆에 둔다."));
        btn_rec->setEnabled(false);
    }
}

MainWindow::~MainWindow()
{
    // The floating windows have no parent: they go with the window that made them.
    delete minibar.data();
    delete countdown.data();
}

// ---- Frame

void MainWindow::_build()
{
    pages = new QStackedWidget;
    setCentralWidget(pages);

    auto* main_page = new QWidget;
    auto* main_layout = new QVBoxLayout(main_page);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);

    // The tab row.
    auto* top = new QHBoxLayout;
    top->setContentsMargins(28, 12, 20, 6);
    tabs = new QButtonGroup(this);
    tabs->setExclusive(true);
    const QString names[] = {QStringLiteral("화면 녹화"), QStringLiteral("음성 녹음"), QStringLiteral("스크린샷")};
    for (int id = 0; id < 3; ++id) {
        auto* b = new QPushButton(names[id]);
        b->setObjectName(QStringLiteral("tab"));
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        tabs->addButton(b, id);
        top->addWidget(b);
    }
    top->addStretch();
    btn_gear = new QPushButton(QStringLiteral("⚙"));
    btn_gear->setObjectName(QStringLiteral("gear"));
    btn_gear->setToolTip(QStringLiteral("설정"));
    btn_gear->setCursor(Qt::PointingHandCursor);
    connect(btn_gear, &QPushButton::clicked, this, [this] { open_settings(0); });
    top->addWidget(btn_gear);
    main_layout->addLayout(top);

    // The pages of the three tabs.
    body = new QStackedWidget;
    body->addWidget(_build_video_page());
    body->addWidget(_build_audio_page());
    shotpage = placeholder("shotpage");
    body->addWidget(shotpage);
    main_layout->addWidget(body, 1);
    connect(tabs, &QButtonGroup::idClicked, this, &MainWindow::_on_tab);

    main_layout->addWidget(_build_bar());

    pages->addWidget(main_page);
    rec = new RecordScreen;
    pages->addWidget(rec);
    connect(rec, &RecordScreen::pause_clicked, this, &MainWindow::toggle_pause);
    connect(rec, &RecordScreen::stop_clicked, this, &MainWindow::stop);
    connect(rec, &RecordScreen::marker_clicked, this, [this](const QString& memo) { add_marker(memo); });
    connect(rec, &RecordScreen::shot_clicked, this, &MainWindow::screenshot);

    status = new QLabel;
    status->setObjectName(QStringLiteral("status"));
    statusBar()->addWidget(status, 1);
}

QComboBox* MainWindow::_combo(const Choices& items)
{
    auto* c = new QComboBox;
    for (const auto& [key, label] : items)
        c->addItem(label, key);
    return c;
}

QWidget* MainWindow::_sub(const QString& label, QWidget* inner, const QString& hint)
{
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("subpane"));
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

Chips* MainWindow::_monitor_chips()
{
    Chips::Items items;
    if (monitors.empty()) {
        items.emplace_back(1, QStringLiteral("화면 없음"));
    } else {
        if (monitors.size() > 2)
            items.emplace_back(0, QStringLiteral("모든 모니터 (%1)").arg(size_text(monitors[0].width, monitors[0].height)));
        for (std::size_t i = 1; i < monitors.size(); ++i) {
            QString text = QStringLiteral("%1 · %2").arg(i).arg(size_text(monitors[i].width, monitors[i].height));
            if (i == 1)
                text += QStringLiteral(" (주)");
            items.emplace_back(static_cast<int>(i), text);
        }
    }
    auto* chips = new Chips(items, settings.monitor_index);
    connect(chips, &Chips::changed, this, [this](const QVariant& key) {
        settings.monitor_index = key.toInt();
        _refresh_preview();
        _update_card_text();
    });
    return chips;
}

Chips* MainWindow::_game_chips()
{
    Chips::Items items;
    if (monitors.size() < 2)
        items.emplace_back(0, QStringLiteral("출력 0"));
    for (std::size_t i = 1; i < monitors.size(); ++i)
        items.emplace_back(static_cast<int>(i) - 1,
                           QStringLiteral("%1 · %2").arg(i).arg(size_text(monitors[i].width, monitors[i].height)));
    auto* chips = new Chips(items, settings.fullscreen_monitor);
    connect(chips, &Chips::changed, this, [this](const QVariant& key) {
        settings.fullscreen_monitor = key.toInt();
        _refresh_preview();
    });
    return chips;
}

Chips* MainWindow::_region_chips()
{
    auto* chips = new Chips(REGION_PRESETS());
    connect(chips, &Chips::changed, this, &MainWindow::_on_region_chip);
    return chips;
}

void MainWindow::_fill_mic(QComboBox* combo)
{
    combo->clear();
    combo->addItem(mics.empty() ? QStringLiteral("마이크 없음") : QStringLiteral("기본 장치"), QString());
    for (const Device& d : mics)
        combo->addItem(QStringLiteral("%1  [%2]").arg(qs(d.name), qs(d.hostapi)), qs(d.name));
}

void MainWindow::_fill_loop(QComboBox* combo, Toggle* sw)
{
    combo->clear();
    for (const Device& d : loops)
        combo->addItem(QStringLiteral("%1  [%2]").arg(qs(d.name), qs(d.hostapi)), qs(d.name));
    if (loops.empty()) {
        combo->addItem(QStringLiteral("시스템 소리 장치 없음 (WASAPI loopback 이 안 잡힘)"), QString());
        combo->setEnabled(false);
        sw->setChecked(false);
        sw->setEnabled(false);
        sw->setToolTip(QStringLiteral("PortAudio 가 [Loopback] 장치를 못 찾았다. "
                                      "Windows 에서는 PortAudio 19.7 이상의 WASAPI 가 출력 장치마다 [Loopback] 입력을 보여 준다."));
    }
}

QWidget* MainWindow::_build_video_page()
{
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(28, 8, 28, 10);
    h->setSpacing(28);

    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    left->addWidget(heading(QStringLiteral("녹화대상")));
    auto* card_row = new QHBoxLayout;
    card_row->setSpacing(10);
    const struct {
        const char* key;
        const char* title;
        const char* sub;
        const char* icon;
    } targets[] = {
        {"monitor", "모니터", "바탕 화면 전체", "🖥"},
        {"region", "영역", "끌어서 고르기", "⬚"},
        {"window", "창", "열린 창 하나만\n창을 옮겨도 따라감", "▭"},
        {"mouse", "마우스 주변", "커서를 따라감", "◎"},
        {"game", "게임", "전체화면 게임·3D 앱\n일반 캡처로 검게 나올 때", "🎮"},
    };
    for (const auto& t : targets) {
        auto* card = new Card(QString::fromLatin1(t.key), QString::fromUtf8(t.title), QString::fromUtf8(t.sub),
                              QString::fromUtf8(t.icon));
        cards[card->key()] = card;
        connect(card, &Card::clicked, this, &MainWindow::_on_source);
        card_row->addWidget(card, 1);
    }
    left->addLayout(card_row);

    details = new QStackedWidget;
    chips_monitor = _monitor_chips();
    details->addWidget(_sub(QStringLiteral("대상"), chips_monitor, {}));
    chips_region = _region_chips();
    details->addWidget(_sub(QStringLiteral("영역"), chips_region, {}));
    auto* window_box = new QWidget;
    auto* wl = new QHBoxLayout(window_box);
    wl->setContentsMargins(0, 0, 0, 0);
    cb_window = new QComboBox;
    cb_window->setMinimumWidth(320);
    connect(cb_window, &QComboBox::currentIndexChanged, this, [this] {
        _refresh_preview();
        _update_card_text();
    });
    auto* refresh = new QPushButton(QStringLiteral("새로 고침"));
    connect(refresh, &QPushButton::clicked, this, &MainWindow::_refresh_windows);
    wl->addWidget(cb_window, 1);
    wl->addWidget(refresh);
    details->addWidget(_sub(QStringLiteral("대상"), window_box,
                            QStringLiteral("실행 중인 프로그램 창 목록. 고른 창의 자리와 크기를 미리보기에 그리고, "
                                           "창을 옮기거나 키워도 녹화가 따라간다")));
    chips_mouse = new Chips(MOUSE_SIZES(), qs(settings.mouse_size));
    connect(chips_mouse, &Chips::changed, this, [this](const QVariant& key) {
        settings.mouse_size = ss(key.toString());
        _refresh_preview();
        _update_card_text();
    });
    details->addWidget(_sub(QStringLiteral("잘라 낼 크기"), chips_mouse, {}));
    chips_game = _game_chips();
    details->addWidget(_sub(QStringLiteral("대상"), chips_game,
                            has_ddagrab ? QStringLiteral("그래픽 카드에서 바로 받는다(Desktop Duplication). "
                                                         "전체화면 게임이 「모니터」로는 검게 찍힐 때 쓴다")
                                        : QStringLiteral("이 ffmpeg 에 ddagrab 이 없다(Windows 빌드 6.0 이상에서만)")));
    details->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    left->addWidget(details);

    preview = new Preview;
    connect(preview, &Preview::region_changed, this, &MainWindow::_on_region_dragged);
    left->addWidget(preview, 1);

    // The link to the settings stands on the heading's line: beside three combos it would be
    // cut at the smallest window width.
    auto* quality_head = new QHBoxLayout;
    quality_head->addWidget(heading(QStringLiteral("품질")));
    quality_head->addStretch();
    left->addLayout(quality_head);
    auto* quality = new QHBoxLayout;
    quality->setSpacing(10);
    cb_quality = _combo(QUALITY_CHOICES());
    connect(cb_quality, &QComboBox::currentIndexChanged, this,
            [this] { settings.quality = ss(cb_quality->currentData().toString()); });
    Choices fps;
    for (int f : FPS_ALL)
        fps.emplace_back(f, QStringLiteral("%1 fps").arg(f));
    cb_fps = _combo(fps);
    connect(cb_fps, &QComboBox::currentIndexChanged, this, &MainWindow::_on_fps);
    Choices sizes;
    for (const SizeChoice& c : SIZE_CHOICES())
        sizes.emplace_back(QString::fromUtf8(c.key), QString::fromUtf8(c.label));
    cb_size = _combo(sizes);
    connect(cb_size, &QComboBox::currentIndexChanged, this, &MainWindow::_on_size);
    btn_advanced = new QPushButton(QStringLiteral("고급 설정 (코덱, 인코더, 캡처 방식, 커서)"));
    btn_advanced->setObjectName(QStringLiteral("tab"));
    btn_advanced->setCursor(Qt::PointingHandCursor);
    btn_advanced->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: 400; text-decoration: underline; color: %1;")
                                    .arg(PALETTE().ink_soft.name()));
    connect(btn_advanced, &QPushButton::clicked, this, [this] { open_settings(0); });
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
    lbl_qnote->hide();
    left->addWidget(lbl_qnote);
    h->addLayout(left, 3);

    // Sound and webcam.
    auto* right_box = new QWidget;
    right_box->setFixedWidth(440);
    auto* right = new QVBoxLayout(right_box);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(10);
    right->addWidget(heading(QStringLiteral("소리")));

    tg_mic = new Toggle;
    auto [mic_row, mic_layout] =
        row(QStringLiteral("마이크"), QStringLiteral("켜져 있으면 장치 목록이 보인다"), tg_mic, QStringLiteral("🎙"));
    cb_mic = new QComboBox;
    _fill_mic(cb_mic);
    mic_layout->addWidget(cb_mic);
    mic_line = new QWidget;
    auto* ml = new QHBoxLayout(mic_line);
    ml->setContentsMargins(0, 0, 0, 0);
    auto* level = new QLabel(QStringLiteral("입력 레벨"));
    level->setObjectName(QStringLiteral("hint"));
    meter = new LevelMeter;
    ml->addWidget(level);
    ml->addWidget(meter, 1);
    mic_layout->addWidget(mic_line);
    connect(tg_mic, &Toggle::toggled, this, [this](bool on) {
        cb_mic->setVisible(on);
        mic_line->setVisible(on);
        settings.mic_enabled = on;
    });
    right->addWidget(mic_row);

    tg_sys = new Toggle;
    auto [sys_row, sys_layout] = row(QStringLiteral("시스템 소리"),
                                     QStringLiteral("이 PC 에서 나는 소리. 장치가 없으면 켜지지 않는다"), tg_sys,
                                     QStringLiteral("🔊"));
    cb_sys = new QComboBox;
    _fill_loop(cb_sys, tg_sys);
    sys_layout->addWidget(cb_sys);
    connect(tg_sys, &Toggle::toggled, this, [this](bool on) {
        cb_sys->setVisible(on);
        settings.system_enabled = on;
    });
    right->addWidget(sys_row);

    right->addWidget(heading(QStringLiteral("웹캠 설정")));
    tg_cam = new Toggle;
    auto [cam_row, cam_layout] =
        row(QStringLiteral("웹캠"), QStringLiteral("화면 한 구석에 작게 겹친다"), tg_cam, QStringLiteral("📷"));
    cb_cam = new QComboBox;
    connect(cb_cam, &QComboBox::currentIndexChanged, this, [this] {
        const QVariant key = cb_cam->currentData();
        settings.webcam_device = key.isValid() ? ss(key.toString()) : std::string();
    });
    cam_layout->addWidget(cb_cam);
    cam_extra = new QWidget;
    auto* cl = new QHBoxLayout(cam_extra);
    cl->setContentsMargins(0, 0, 0, 0);
    auto* place = new QLabel(QStringLiteral("자리"));
    place->setObjectName(QStringLiteral("hint"));
    corner = new CornerPicker(qs(settings.webcam_corner));
    connect(corner, &CornerPicker::changed, this, &MainWindow::_on_corner);
    cb_camw = _combo(WEBCAM_WIDTHS());
    connect(cb_camw, &QComboBox::currentIndexChanged, this, &MainWindow::_on_camw);
    cl->addWidget(place);
    cl->addWidget(corner);
    cl->addWidget(cb_camw, 1);
    cam_layout->addWidget(cam_extra);
    connect(tg_cam, &Toggle::toggled, this, &MainWindow::_on_cam_toggle);
    right->addWidget(cam_row);
    right->addStretch();
    h->addWidget(right_box);

    _refresh_windows();
    _refresh_cameras();
    return page;
}

QWidget* MainWindow::_build_audio_page()
{
    auto* page = new QWidget;
    auto* h = new QHBoxLayout(page);
    h->setContentsMargins(28, 8, 28, 10);
    h->setSpacing(28);
    auto* col = new QVBoxLayout;
    col->setSpacing(10);
    col->addWidget(heading(QStringLiteral("소리")));

    tg_amic = new Toggle;
    auto [mic_row, mic_layout] =
        row(QStringLiteral("마이크"), QStringLiteral("녹음 모드는 장치를 따로 기억한다"), tg_amic, QStringLiteral("🎙"));
    cb_amic = new QComboBox;
    _fill_mic(cb_amic);
    ameter = new LevelMeter;
    mic_layout->addWidget(cb_amic);
    mic_layout->addWidget(ameter);
    connect(tg_amic, &Toggle::toggled, this, [this](bool on) {
        cb_amic->setVisible(on);
        ameter->setVisible(on);
        settings.audio_mic_enabled = on;
    });
    col->addWidget(mic_row);

    tg_asys = new Toggle;
    auto [sys_row, sys_layout] =
        row(QStringLiteral("시스템 소리"), QStringLiteral("온라인 회의 상대편 목소리"), tg_asys, QStringLiteral("🔊"));
    cb_asys = new QComboBox;
    _fill_loop(cb_asys, tg_asys);
    sys_layout->addWidget(cb_asys);
    connect(tg_asys, &Toggle::toggled, this, [this](bool on) {
        cb_asys->setVisible(on);
        settings.audio_system_enabled = on;
    });
    col->addWidget(sys_row);

    col->addWidget(heading(QStringLiteral("형식")));
    auto* fmt = new QHBoxLayout;
    cb_afmt = _combo(AUDIO_FORMATS());
    connect(cb_afmt, &QComboBox::currentIndexChanged, this, [this] {
        settings.audio_format = ss(cb_afmt->currentData().toString());
        // FLAC and WAV are lossless: a bit rate means nothing to them.
        cb_abr->setEnabled(settings.audio_format == "mp3" || settings.audio_format == "m4a");
        _update_name();
    });
    cb_abr = _combo(AUDIO_BITRATES());
    connect(cb_abr, &QComboBox::currentIndexChanged, this,
            [this] { settings.audio_bitrate = ss(cb_abr->currentData().toString()); });
    fmt->addWidget(cb_afmt);
    fmt->addWidget(cb_abr);
    fmt->addStretch();
    col->addLayout(fmt);
    auto* hint = new QLabel(QStringLiteral("표식은 파일 곁에 「이름.표식.txt / .csv」로 남는다. 녹음 중 화면에서 메모와 함께 찍는다"));
    hint->setObjectName(QStringLiteral("hint"));
    hint->setWordWrap(true);
    col->addWidget(hint);
    col->addStretch();
    h->addLayout(col, 1);
    return page;
}

QWidget* MainWindow::_build_bar()
{
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("bar"));
    auto* grid = new QGridLayout(bar);
    grid->setContentsMargins(28, 12, 28, 14);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);

    auto* folder = new QHBoxLayout;
    folder->setSpacing(8);
    auto* where = new QLabel(QStringLiteral("저장경로"));
    where->setObjectName(QStringLiteral("muted"));
    lbl_dir = new QLabel;
    lbl_dir->setObjectName(QStringLiteral("code"));
    auto* change = new QPushButton(QStringLiteral("변경"));
    connect(change, &QPushButton::clicked, this, &MainWindow::_pick_dir);
    auto* open = new QPushButton(QStringLiteral("열기"));
    connect(open, &QPushButton::clicked, this, [this] { _open_path(qs(settings.output_dir)); });
    lbl_disk = new QLabel;
    lbl_disk->setObjectName(QStringLiteral("hint"));
    folder->addWidget(where);
    folder->addWidget(lbl_dir);
    folder->addWidget(change);
    folder->addWidget(open);
    folder->addWidget(lbl_disk);
    folder->addStretch();
    grid->addLayout(folder, 0, 0);

    auto* noterow = new QFrame;
    noterow->setObjectName(QStringLiteral("noterow"));
    auto* nl = new QHBoxLayout(noterow);
    nl->setContentsMargins(14, 8, 14, 8);
    auto* caption = new QLabel(QStringLiteral("주석 (파일 이름)"));
    caption->setStyleSheet(QStringLiteral("font-weight: 700;"));
    ed_note = new QLineEdit;
    ed_note->setPlaceholderText(QStringLiteral("예: 10월 정례회의"));
    ed_note->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    connect(ed_note, &QLineEdit::textChanged, this, &MainWindow::_on_note);
    lbl_name = new QLabel;
    lbl_name->setObjectName(QStringLiteral("hint"));
    nl->addWidget(caption);
    nl->addWidget(ed_note, 1);
    nl->addWidget(lbl_name);
    grid->addWidget(noterow, 1, 0);

    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    btn_rec = new QPushButton(QStringLiteral("●  녹화 시작"));
    btn_rec->setObjectName(QStringLiteral("rec"));
    btn_rec->setCursor(Qt::PointingHandCursor);
    connect(btn_rec, &QPushButton::clicked, this, &MainWindow::toggle);
    lbl_keys = new QLabel;
    lbl_keys->setObjectName(QStringLiteral("hint"));
    lbl_keys->setAlignment(Qt::AlignRight);
    right->addWidget(btn_rec);
    right->addWidget(lbl_keys);
    grid->addLayout(right, 0, 1, 2, 1);
    return bar;
}

// ---- Handlers

void MainWindow::_on_tab(int index)
{
    if (index < 0 || index > 2)
        return;
    body->setCurrentIndex(index);
    settings.mode = kModes[index];
    const QString texts[] = {QStringLiteral("●  녹화 시작"), QStringLiteral("●  녹음 시작"), QStringLiteral("📷  찍기")};
    btn_rec->setText(texts[index]);
    _update_name();
    _update_key_label();
}

void MainWindow::_on_source(const QString& key)
{
    if (key == QLatin1String("game") && !has_ddagrab) {
        _set_error(QStringLiteral("이 ffmpeg 에 ddagrab 이 없어 게임 캡처를 쓸 수 없다."));
        return;
    }
    _set_source(key);
    if (key == QLatin1String("region") && settings.region[2] == 0 && settings.region[3] == 0)
        _pick_region();
}

void MainWindow::_set_source(const QString& key)
{
    source = key;
    settings.source = ss(key);
    int index = 0;
    for (int i = 0; i < 5; ++i) {
        const QString k = QString::fromLatin1(TARGETS[i]);
        cards[k]->set_on(k == key);
        if (k == key)
            index = i;
    }
    details->setCurrentIndex(index);
    _refresh_preview();
    _update_card_text();
}

void MainWindow::_update_card_text()
{
    if (!monitors.empty()) {
        const int mi = _monitor_index(settings.monitor_index);
        const Rect& m = monitors[static_cast<std::size_t>(mi)];
        cards[QStringLiteral("monitor")]->set_sub(mi == 0 ? QStringLiteral("모든 모니터 %1").arg(size_text(m.width, m.height))
                                                          : QStringLiteral("모니터 %1 · %2").arg(mi).arg(size_text(m.width, m.height)));
    }
    const auto& r = settings.region;
    if (r[2] != 0 || r[3] != 0)
        cards[QStringLiteral("region")]->set_sub(QStringLiteral("직접 고른 영역\n%1").arg(size_text(r[2], r[3])));
    if (std::optional<WindowInfo> w = selected_window())
        cards[QStringLiteral("window")]->set_sub(qs(w->label()));
    else
        cards[QStringLiteral("window")]->set_sub(QStringLiteral("열린 창 하나만\n창을 옮겨도 따라감"));
    cards[QStringLiteral("mouse")]->set_sub(qs(settings.mouse_size).replace(u'x', QStringLiteral(" × ")) +
                                            QStringLiteral("\n커서를 따라감"));
}

void MainWindow::_on_region_chip(const QVariant& key_value)
{
    const QString key = key_value.toString();
    if (key == QLatin1String("pick")) {
        _pick_region();
        return;
    }
    if (key == QLatin1String("last")) {
        if (settings.region[2] != 0 || settings.region[3] != 0)
            _refresh_preview();
        else
            _pick_region();
        return;
    }
    const QStringList wh = key.split(u'x');
    if (wh.size() != 2)
        return;
    int w = wh[0].toInt(), h = wh[1].toInt();
    // "All monitors" centres on monitor 1.
    const Rect m = monitors.empty() ? Rect{0, 0, w, h}
                                    : monitors[static_cast<std::size_t>(_monitor_index(std::max(1, settings.monitor_index)))];
    w = std::min(w, m.width);
    h = std::min(h, m.height);
    _on_region(Rect{m.left + floor_div2(m.width - w), m.top + floor_div2(m.height - h), w, h});
}

void MainWindow::_on_region(std::optional<Rect> picked)
{
    show();
    if (!picked) {
        _refresh_preview();
        return;
    }
    const Rect r = _clamp(*picked).even();
    if (r.width < 16 || r.height < 16) {
        _set_error(QStringLiteral("영역이 화면 밖이거나 너무 작다."));
        return;
    }
    settings.region = {r.left, r.top, r.width, r.height};
    // On the screenshot tab the screenshot page takes the region target (it comes with that page).
    if (body->currentIndex() == 0)
        _set_source(QStringLiteral("region"));
    _update_card_text();
    _refresh_preview();
}

void MainWindow::_on_region_dragged(const Rect& r)
{
    settings.region = {r.left, r.top, r.width, r.height};
    _update_card_text();
}

void MainWindow::_on_fps(int)
{
    settings.fps = cb_fps->currentData().toInt();
    _update_qnote();
}

void MainWindow::_on_size(int)
{
    settings.out_size = ss(cb_size->currentData().toString());
    _update_qnote();
}

void MainWindow::_update_qnote()
{
    QStringList parts;
    if (settings.fps > 60) {
        QString t = QStringLiteral("%1fps 는 Desktop Duplication 캡처와 하드웨어 인코더로 간다").arg(settings.fps);
        if (!has_ddagrab)
            t += QStringLiteral(" (이 ffmpeg 에는 ddagrab 이 없어 60fps 로 제한된다)");
        parts << t;
    }
    if (const CaptureTarget t = _current_rect(); t.rect) {
        const auto [ow, oh] = output_size(*t.rect, settings.out_size);
        if (settings.codec == "h264" && (ow > 4096 || oh > 2304))
            parts << QStringLiteral("출력 %1 × %2 는 H.264 한계를 넘어 HEVC 로 기록한다").arg(ow).arg(oh);
        if ((settings.out_size == "2160p" && oh < 2160) || (settings.out_size == "4320p" && oh < 4320))
            parts << QStringLiteral("모니터가 %1 보다 작아 원본(%2 × %3)으로 간다").arg(qs(settings.out_size)).arg(ow).arg(oh);
    }
    lbl_qnote->setText(parts.join(QStringLiteral(" · ")));
    lbl_qnote->setVisible(!parts.isEmpty());
}

void MainWindow::_on_corner(const QString& key)
{
    settings.webcam_corner = ss(key);
    _refresh_preview();
}

void MainWindow::_on_camw(int)
{
    settings.webcam_width = cb_camw->currentData().toInt();
    _refresh_preview();
}

void MainWindow::_on_cam_toggle(bool on)
{
    settings.webcam_enabled = on;
    cb_cam->setVisible(on);
    cam_extra->setVisible(on);
    _refresh_preview();
}

void MainWindow::_on_note(const QString& text)
{
    settings.note = ss(text);
    _update_name();
}

void MainWindow::_update_name()
{
    const int tab = body ? body->currentIndex() : 0;
    const std::string ext = tab == 1 ? settings.audio_format : tab == 2 ? settings.shot_fmt : std::string("mp4");
    lbl_name->setText(qs(make_name(ext, settings.note)));
}

std::optional<WindowInfo> MainWindow::selected_window() const
{
    if (!cb_window)
        return std::nullopt;
    const QVariant data = cb_window->currentData();
    if (!data.isValid())
        return std::nullopt;
    const int i = data.toInt();
    if (i < 0 || i >= static_cast<int>(windows.size()))
        return std::nullopt;
    return windows[static_cast<std::size_t>(i)];
}

void MainWindow::_refresh_windows()
{
    windows = list_windows();
    {
        // Rebuilding calls no handler: the preview and card keep their content until a choice.
        const QSignalBlocker block(cb_window);
        cb_window->clear();
        for (std::size_t i = 0; i < windows.size(); ++i)
            cb_window->addItem(qs(windows[i].label()), static_cast<int>(i));
        if (windows.empty())
            cb_window->addItem(window_list_supported() ? QStringLiteral("보이는 창 없음")
                                                       : QStringLiteral("창 목록 없음 (Windows 에서만)"));
    }
    cards[QStringLiteral("window")]->setEnabled(!windows.empty());
}

void MainWindow::_refresh_cameras()
{
    cameras = list_cameras();
    {
        // Filling the list never writes the stored camera.
        const QSignalBlocker block(cb_cam);
        cb_cam->clear();
        for (const std::string& c : cameras)
            cb_cam->addItem(qs(c), qs(c));
        if (cameras.empty())
            cb_cam->addItem(IS_WIN || has_video_device_list() ? QStringLiteral("웹캠 없음")
                                                              : QStringLiteral("웹캠 목록 없음 (Windows 에서만)"));
    }
    if (cameras.empty()) {
        tg_cam->setChecked(false);
        tg_cam->setEnabled(false);
    } else {
        tg_cam->setEnabled(true);
    }
}

int MainWindow::_monitor_index(int wanted) const
{
    const int n = static_cast<int>(monitors.size());
    return std::min(wanted >= 0 && wanted < n ? wanted : 1, n - 1);
}

std::pair<int, int> MainWindow::_mouse_size() const
{
    const QStringList wh = qs(settings.mouse_size).split(u'x');
    if (wh.size() != 2)
        return {1280, 720};
    return {wh[0].toInt(), wh[1].toInt()};
}

Rect MainWindow::_monitor_for(const Rect& r) const
{
    if (monitors.empty())
        return r;
    return monitors[static_cast<std::size_t>(monitor_of(r, monitors))];
}

Rect MainWindow::_clamp(const Rect& r) const
{
    if (monitors.empty())
        return r;
    const Rect& d = monitors[0];
    const int left = std::max(r.left, d.left), top = std::max(r.top, d.top);
    const int right = std::min(r.left + r.width, d.left + d.width), bottom = std::min(r.top + r.height, d.top + d.height);
    return Rect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

CaptureTarget MainWindow::_current_rect() const
{
    const QString key = source.isEmpty() ? QStringLiteral("monitor") : source;
    if (key == QLatin1String("window")) {
        const std::optional<WindowInfo> w = selected_window();
        if (!w)
            return {std::nullopt, {}, QStringLiteral("창을 고른다.")};
        const std::optional<Rect> r = window_rect(w->hwnd);
        if (!r)
            return {std::nullopt, {}, QStringLiteral("그 창이 보이지 않는다(최소화 또는 닫힘). 새로 고침 뒤 다시 고른다.")};
        return {_clamp(*r).even(), [hwnd = w->hwnd] { return window_rect(hwnd); }, {}};
    }
    if (key == QLatin1String("region")) {
        const auto& g = settings.region;
        if (g[2] == 0 && g[3] == 0)
            return {std::nullopt, {}, QStringLiteral("영역을 먼저 고른다.")};
        return {Rect{g[0], g[1], g[2], g[3]}, {}, {}};
    }
    if (monitors.empty())
        return {std::nullopt, {}, QStringLiteral("화면을 못 찾았다.")};
    if (key == QLatin1String("mouse")) {
        auto [w, h] = _mouse_size();
        w = std::max(2, std::min(w, monitors[0].width));
        h = std::max(2, std::min(h, monitors[0].height));
        const Rect size = Rect{0, 0, w, h}.even();
        RectProvider provider = mouse_provider(size, position, monitors[0]);
        const std::optional<Rect> first = provider();
        return {first, std::move(provider), {}};
    }
    if (key == QLatin1String("game")) {
        const Rect& m = monitors[static_cast<std::size_t>(_monitor_index(settings.fullscreen_monitor + 1))];
        return {Rect{0, 0, m.width, m.height}.even(), {}, {}};
    }
    return {monitors[static_cast<std::size_t>(_monitor_index(settings.monitor_index))], {}, {}};
}

void MainWindow::_refresh_preview()
{
    if (!preview)
        return;
    const QString key = source.isEmpty() ? QStringLiteral("monitor") : source;
    std::optional<Rect> full, sel;
    QString label, tag;
    bool editable = false;
    if (!monitors.empty()) {
        const int n = static_cast<int>(monitors.size());
        const Rect first = monitors[n > 1 ? 1 : 0];
        if (key == QLatin1String("monitor") || key == QLatin1String("game")) {
            const bool game = key == QLatin1String("game");
            const int mi = _monitor_index(game ? settings.fullscreen_monitor + 1 : settings.monitor_index);
            full = monitors[static_cast<std::size_t>(mi)];
            label = (mi == 0 ? QStringLiteral("모든 모니터") : QStringLiteral("모니터 %1").arg(mi)) +
                    QStringLiteral(" · ") + size_text(full->width, full->height);
            if (game)
                label += QStringLiteral(" (Desktop Duplication)");
        } else if (key == QLatin1String("region")) {
            const auto& g = settings.region;
            if (g[2] != 0 || g[3] != 0) {
                sel = Rect{g[0], g[1], g[2], g[3]};
                full = _monitor_for(*sel);
                tag = QStringLiteral("영역 %1 · 자리 (%2, %3)").arg(size_text(g[2], g[3])).arg(g[0]).arg(g[1]);
                editable = true;
            } else {
                full = first;
            }
            label = QStringLiteral("영역 · 상자를 끌어 옮기고 모서리로 크기를 바꾼다");
        } else if (key == QLatin1String("window")) {
            const std::optional<WindowInfo> w = selected_window();
            const std::optional<Rect> r = w ? window_rect(w->hwnd) : std::nullopt;
            if (r) {
                sel = _clamp(*r).even();
                full = _monitor_for(*sel);
                tag = QStringLiteral("창 · %1 · %2").arg(qs(w->title).left(30), size_text(sel->width, sel->height));
                label = QStringLiteral("창 · 창을 옮기면 따라간다");
            } else {
                full = first;
                label = w ? QStringLiteral("창 숨김 · 최소화됐거나 닫혔다") : QStringLiteral("창 · 고르지 않음");
            }
        } else if (key == QLatin1String("mouse")) {
            full = first;
            const auto [mw, mh] = _mouse_size();
            const std::optional<Point> at = position();
            const Point c = at.value_or(Point{full->left + full->width / 2, full->top + full->height / 2});
            sel = Rect{c.x - floor_div2(mw), c.y - floor_div2(mh), std::min(mw, full->width), std::min(mh, full->height)};
            tag = QStringLiteral("마우스 주변 %1 · 커서를 따라감").arg(size_text(mw, mh));
            label = QStringLiteral("마우스 주변");
        }
    }
    preview->set_source(full, sel, label, tag, editable);
    if (tg_cam && tg_cam->isChecked())
        preview->set_cam(qs(settings.webcam_corner), settings.webcam_width);
    else
        preview->set_cam(QString(), settings.webcam_width);
    _update_qnote();
}

void MainWindow::_update_disk()
{
    const std::optional<double> mb = free_space_mb(settings.output_dir);
    if (!mb) {
        lbl_disk->clear();
        return;
    }
    const double gb = *mb / 1024;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", gb);
    lbl_disk->setText(QStringLiteral("여유 %1 GB").arg(QString::fromLatin1(buf)));
    lbl_disk->setStyleSheet(gb < 2 ? QStringLiteral("color: %1;").arg(PALETTE().warn.name()) : QString());
    rec->set_free(QStringLiteral("%1 GB").arg(QString::fromLatin1(buf)));
}

void MainWindow::_pick_dir()
{
    const QString dir = QFileDialog::getExistingDirectory(this, QStringLiteral("저장 폴더"), qs(settings.output_dir));
    if (dir.isEmpty())
        return;
    settings.output_dir = ss(dir);
    lbl_dir->setText(dir);
    _update_disk();
}

void MainWindow::_open_path(const QString& path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        if (IS_WIN) {
            // The file shown selected; an argument list, never a shell.
            QProcess::startDetached(QStringLiteral("explorer"),
                                    {QStringLiteral("/select,"), QDir::toNativeSeparators(info.absoluteFilePath())});
        } else {
            QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()));
        }
        return;
    }
    QDir().mkpath(path);
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ---- Settings binding

void MainWindow::_select(QComboBox* combo, const QVariant& value, int fallback)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemData(i) == value) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    combo->setCurrentIndex(fallback);
}

void MainWindow::_load_settings()
{
    // 1. The tab, with a click's effects.
    int index = 0;
    for (int i = 0; i < 3; ++i)
        if (settings.mode == kModes[i])
            index = i;
    tabs->button(index)->setChecked(true);
    _on_tab(index);

    // 2. The target; "fullscreen" is the older name of the game target.
    QString target = qs(settings.source);
    if (target == QLatin1String("fullscreen"))
        target = QStringLiteral("game");
    if (std::find_if(std::begin(TARGETS), std::end(TARGETS), [&](const char* t) { return target == QLatin1String(t); }) ==
        std::end(TARGETS))
        target = QStringLiteral("monitor");
    if (target == QLatin1String("game") && !has_ddagrab)
        target = QStringLiteral("monitor");
    _set_source(target);

    // 3. The window last chosen, by the start of its title.
    if (!settings.window_title.empty()) {
        const QString title = qs(settings.window_title);
        for (int i = 0; i < cb_window->count(); ++i) {
            if (cb_window->itemData(i).isValid() && cb_window->itemText(i).startsWith(title)) {
                cb_window->setCurrentIndex(i);
                break;
            }
        }
    }

    // 4 and 9.
    _select_choices();

    // 5-6. Sound switches; system sound only when a device exists.
    const bool mic_on = settings.mic_enabled, sys_on = settings.system_enabled && !loops.empty();
    const bool amic_on = settings.audio_mic_enabled, asys_on = settings.audio_system_enabled && !loops.empty();
    tg_mic->setChecked(mic_on);
    cb_mic->setVisible(mic_on);
    mic_line->setVisible(mic_on);
    tg_sys->setChecked(sys_on);
    cb_sys->setVisible(sys_on);
    tg_amic->setChecked(amic_on);
    cb_amic->setVisible(amic_on);
    ameter->setVisible(amic_on);
    tg_asys->setChecked(asys_on);
    cb_asys->setVisible(asys_on);

    // 7. Stored devices when listed, else the first item.
    const std::pair<QComboBox*, std::string*> devices[] = {{cb_mic, &settings.mic_device},
                                                           {cb_sys, &settings.system_device},
                                                           {cb_amic, &settings.audio_mic_device},
                                                           {cb_asys, &settings.audio_system_device}};
    for (const auto& [combo, name] : devices) {
        const int at = combo->findData(qs(*name));
        if (!name->empty() && at >= 0)
            combo->setCurrentIndex(at);
    }

    // 8. The webcam only with a camera; the state shown is the state stored.
    const bool cam_on = settings.webcam_enabled && !cameras.empty();
    {
        const QSignalBlocker block(tg_cam);
        tg_cam->setChecked(cam_on);
    }
    _on_cam_toggle(cam_on);
    {
        const QSignalBlocker block(cb_cam);
        const int at = cb_cam->findData(qs(settings.webcam_device));
        cb_cam->setCurrentIndex(!settings.webcam_device.empty() && at >= 0 ? at : 0);
    }
    const QVariant shown = cb_cam->currentData();
    settings.webcam_device = shown.isValid() ? ss(shown.toString()) : std::string();

    // 10.
    lbl_dir->setText(qs(settings.output_dir));
    ed_note->setText(qs(settings.note));

    // 11.
    _update_disk();
    _update_qnote();

    // 12. A broken geometry is ignored and the default size stays.
    if (!settings.window_geometry.empty()) {
        const QByteArray bytes = QByteArray::fromHex(QByteArray::fromStdString(settings.window_geometry));
        if (!bytes.isEmpty())
            restoreGeometry(bytes);
    }
}

void MainWindow::_select_choices()
{
    _select(cb_quality, qs(settings.quality), 1);
    _select(cb_fps, settings.fps, 2);
    _select(cb_size, qs(settings.out_size), 0);
    _select(cb_camw, settings.webcam_width, 1);
    corner->set_value(qs(settings.webcam_corner));
    _select(cb_afmt, qs(settings.audio_format), 0);
    _select(cb_abr, qs(settings.audio_bitrate), 2);
}

void MainWindow::_apply_settings()
{
    _select_choices();
    if (const int at = cb_cam->findData(qs(settings.webcam_device)); at >= 0 && !settings.webcam_device.empty())
        cb_cam->setCurrentIndex(at);
    lbl_dir->setText(qs(settings.output_dir));
    // The screenshot page's folder label comes with that page.
    _update_disk();
    _update_qnote();
}

void MainWindow::_save_settings()
{
    const int tab = tabs->checkedId();
    settings.mode = kModes[tab >= 0 && tab < 3 ? tab : 0];
    settings.source = ss(source.isEmpty() ? QStringLiteral("monitor") : source);
    const std::optional<WindowInfo> w = selected_window();
    settings.window_title = w ? w->title : std::string();
    settings.mic_device = ss(cb_mic->currentData().toString());
    settings.system_device = ss(cb_sys->currentData().toString());
    settings.audio_mic_device = ss(cb_amic->currentData().toString());
    settings.audio_system_device = ss(cb_asys->currentData().toString());
    settings.note = ss(ed_note->text());
    // This run's results first, then what was stored before, at most 20.
    std::vector<std::string> list;
    for (const Result& r : recent)
        if (std::find(list.begin(), list.end(), r.path) == list.end())
            list.push_back(r.path);
    for (const std::string& p : settings.recent)
        if (std::find(list.begin(), list.end(), p) == list.end())
            list.push_back(p);
    if (list.size() > 20)
        list.resize(20);
    settings.recent = std::move(list);
    settings.window_geometry = saveGeometry().toHex().toStdString();
    settings.save();
}

void MainWindow::open_settings(int)
{
    // The settings dialog comes later; what follows its closing already happens.
    _apply_settings();
    _save_settings();
    _refresh_preview();
}

// ---- Messages

void MainWindow::_set_status(const QString& text)
{
    _show_status(text, false);
}

void MainWindow::_set_error(const QString& text)
{
    _show_status(text, true);
}

void MainWindow::_show_status(const QString& text, bool error)
{
    // The colour comes from the style sheet's rule for the label's name.
    status->setObjectName(error ? QStringLiteral("err") : QStringLiteral("status"));
    status->setText(text);
    status->style()->unpolish(status);
    status->style()->polish(status);
    emit status_changed(text, error);
}

// ---- Recording controller

void MainWindow::toggle()
{
    if (session && session->running()) {
        stop();
        return;
    }
    if (body->currentIndex() == 2 && pages->currentIndex() == 0) {
        screenshot();
        return;
    }
    start();
}

std::optional<Plan> MainWindow::_plan()
{
    _save_settings();
    Plan p;
    p.mode = body->currentIndex() == 1 ? "audio" : "video";
    p.output_dir = settings.output_dir;
    p.note = settings.note;
    p.keep_raw_audio = settings.keep_raw_audio;
    p.audio_format = settings.audio_format;
    if (const std::optional<double> mb = free_space_mb(settings.output_dir); mb && *mb < 500) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", *mb);
        _set_error(QStringLiteral("저장 폴더의 여유 공간이 %1 MB 뿐이다. 다른 폴더를 고른다.").arg(QString::fromLatin1(buf)));
        return std::nullopt;
    }
    p.audio_bitrate = settings.audio_bitrate;
    p.sound_apply = settings.sound_apply;
    p.sound_backup = settings.sound_backup;
    p.sound_backup_fmt = settings.sound_backup_fmt;
    p.marker_fmt = settings.marker_fmt;

    std::string mic_name, system_name;
    if (p.mode == "video") {
        CaptureTarget target = _current_rect();
        if (!target.rect) {
            _set_error(target.error);
            return std::nullopt;
        }
        const bool game = source == QLatin1String("game");
        p.rect = target.rect;
        p.rect_provider = std::move(target.provider);
        if (!monitors.empty())
            p.bounds = monitors[0];
        p.monitors = monitors;
        if (game)
            p.fullscreen_idx = settings.fullscreen_monitor;
        if (settings.webcam_enabled && !cameras.empty()) {
            p.webcam_device = settings.webcam_device.empty() ? cameras.front() : settings.webcam_device;
            p.webcam_corner = settings.webcam_corner;
            p.webcam_width = settings.webcam_width;
        }
        p.fps = !has_ddagrab && settings.fps > 60 ? 60 : settings.fps;
        p.capture_mode = has_ddagrab ? settings.capture_mode : "gdi";
        p.quality = settings.quality;
        p.scale = settings.scale;
        p.out_size = settings.out_size;
        p.show_cursor = settings.show_cursor;
        p.click_effect = settings.click_effect;
        const auto [ow, oh] = output_size(*p.rect, p.out_size, p.scale);
        const std::string& e = settings.encoder;
        const bool known = e == "auto" || e == "cpu" || e == "nvenc" || e == "qsv" || e == "amf";
        const ResolvedEncoder chosen = resolve_encoder(settings.codec, known ? e : "auto", ow, oh);
        p.encoder = chosen.encoder;
        _enc_note = (chosen.note.empty() ? QString() : qs(chosen.note) + QStringLiteral("; ")) +
                    QStringLiteral("%1 · %2 · %3").arg(qs(chosen.codec), qs(chosen.encoder), size_text(ow, oh));
        p.mic_enabled = settings.mic_enabled;
        p.system_enabled = settings.system_enabled && !loops.empty();
        mic_name = settings.mic_device;
        system_name = settings.system_device;
        // The ink state comes with the ink tools; until then recordings carry none.
        p.ink_save_json = settings.ink_save_json;
    } else {
        p.mic_enabled = settings.audio_mic_enabled;
        p.system_enabled = settings.audio_system_enabled && !loops.empty();
        mic_name = settings.audio_mic_device;
        system_name = settings.audio_system_device;
        if (!p.mic_enabled && !p.system_enabled) {
            _set_error(QStringLiteral("마이크나 시스템 소리 중 하나는 켜야 한다."));
            return std::nullopt;
        }
    }
    p.mic = find_by_name(mics, mic_name);
    if (!p.mic)
        p.mic = default_input();
    p.system = find_by_name(loops, system_name);
    if (!p.system && !loops.empty())
        p.system = loops.front();
    if (p.mic_enabled && !p.mic && mics.empty()) {
        p.mic_enabled = false;
        if (p.mode == "audio" && !p.system_enabled) {
            _set_error(QStringLiteral("마이크가 없다. 녹음 모드는 마이크나 시스템 소리가 있어야 한다."));
            return std::nullopt;
        }
        _set_status(QStringLiteral("마이크가 없어 소리 없이 진행한다."));
    }
    return p;
}

void MainWindow::start()
{
    if (session && session->running())
        return;
    if (finalizing) {
        _set_error(QStringLiteral("앞 녹화를 아직 합치는 중이다. 끝나면 다시 누른다."));
        return;
    }
    if (countdown)
        return;
    if (body->currentIndex() == 2)
        tabs->button(0)->click();
    std::optional<Plan> plan = _plan();
    if (!plan)
        return;
    // The devices open and the encoder warms up now, during the countdown if there is one, so
    // that the recording starts the moment the countdown ends.
    session = std::make_unique<Session>(std::move(*plan));
    // The finalize thread hands the result over; Qt queues it onto this thread.
    session->on_done = [relay = relay](const Result& r) { emit relay->done(r); };
    if (Status s = session->prepare(); !s) {
        _set_error(QStringLiteral("시작 실패: %1").arg(qs(s.error())));
        session.reset();
        return;
    }
    const int n = settings.countdown;
    if (n > 0 && !_skip_countdown) {
        countdown = new Countdown(n);
        connect(countdown, &Countdown::finished, this, &MainWindow::_start_now);
        connect(countdown, &Countdown::cancelled, this, &MainWindow::_countdown_cancelled);
        _set_status(QStringLiteral("%1초 뒤 시작. Esc 로 취소").arg(n));
        countdown->start();
        return;
    }
    _start_now();
}

void MainWindow::_countdown_cancelled()
{
    countdown = nullptr;
    // The warmed-up workers end and their work files go.
    if (session && !session->running()) {
        session->cancel();
        session.reset();
    }
    _set_status(QStringLiteral("취소했다."));
}

void MainWindow::_start_now()
{
    countdown = nullptr;
    if (!session || session->running())
        return;
    session->begin();
    const Plan& plan = session->plan();
    const bool video = plan.mode == "video";
    const QString name = QFileInfo(qs(session->final_path)).fileName();
    _set_status(video ? QStringLiteral("녹화 중 → %1  (%2)").arg(name, _enc_note) : QStringLiteral("녹음 중 → %1").arg(name));
    QString label;
    if (video) {
        const QString what = preview->label.section(QStringLiteral(" · "), 0, 0);
        const Rect r = plan.rect->even();
        label = QStringLiteral("%1 · %2 · %3 fps").arg(what.isEmpty() ? QStringLiteral("화면") : what, size_text(r.width, r.height)).arg(plan.fps);
    }
    rec->begin(session.get(), name, label, qs(plan.mode));
    rec->note->setText(video ? _enc_note : QString());
    pages->setCurrentIndex(1);
    _set_recording_ui(true);
    // Said only where the system really keeps the window out of the picture.
    rec->not_captured->setVisible(exclude_from_capture(native_id(this), true));
    _keep_awake(true);
    _silent_since.reset();
    if (settings.auto_stop_min > 0)
        autostop->start(settings.auto_stop_min * 60 * 1000);
    if (settings.minibar) {
        minibar = new MiniBar;
        connect(minibar, &MiniBar::pause_clicked, this, &MainWindow::toggle_pause);
        connect(minibar, &MiniBar::marker_clicked, this, [this] { add_marker(); });
        connect(minibar, &MiniBar::stop_clicked, this, &MainWindow::stop);
        connect(minibar, &MiniBar::show_clicked, this, &MainWindow::_restore);
        connect(minibar, &MiniBar::ink_clicked, this, &MainWindow::toggle_ink);
        connect(minibar, &MiniBar::shot_clicked, this, &MainWindow::screenshot);
        minibar->place_default();
        minibar->show_bar();
    }
    if (settings.minimize_on_start && (tray || minibar))
        hide();
}

void MainWindow::stop()
{
    if (!session || !session->running())
        return;
    _set_status(QStringLiteral("마무리 중(합치기·변환)…"));
    rec->btn_pause->setEnabled(false);
    rec->btn_stop->setEnabled(false);
    autostop->stop();
    if (minibar) {
        minibar->btn_stop->setEnabled(false);
        minibar->btn_pause->setEnabled(false);
        minibar->btn_marker->setEnabled(false);
    }
    finalizing = session.get();
    session->stop(false);
}

void MainWindow::_on_autostop()
{
    if (!session || !session->running())
        return;
    _set_status(QStringLiteral("자동 정지 시간이 됐다."));
    stop();
}

void MainWindow::toggle_pause()
{
    if (!session || !session->running())
        return;
    if (session->paused())
        session->resume();
    else
        session->pause();
    const bool paused = session->paused();
    rec->btn_pause->setText(paused ? QStringLiteral("▶ 재개") : QStringLiteral("❚❚ 일시정지"));
    if (act_pause)
        act_pause->setText(paused ? QStringLiteral("재개") : QStringLiteral("일시정지"));
}

void MainWindow::add_marker(const QString& given)
{
    if (!session || !session->running())
        return;
    const QString note = given.isEmpty() ? rec->memo->text().trimmed() : given;
    const double t = session->add_marker(ss(note));
    const int count = static_cast<int>(session->markers.size());
    rec->add_marker(count, t, note);
    if (settings.marker_beep == "sound")
        QApplication::beep();
    if (tray && isHidden())
        tray->setToolTip(QStringLiteral("%1  표식 %2 @ %3").arg(QString::fromLatin1(APP_TITLE)).arg(count).arg(qs(hms(t))));
}

void MainWindow::_set_recording_ui(bool on)
{
    btn_rec->setEnabled(true);
    if (!on)
        pages->setCurrentIndex(0);
    if (tray) {
        tray->setIcon(app_icon(on));
        act_toggle->setText(on ? QStringLiteral("정지") : QStringLiteral("시작"));
        act_pause->setText(QStringLiteral("일시정지"));
        act_pause->setEnabled(on);
        act_marker->setEnabled(on);
        tray->setToolTip(QString::fromLatin1(APP_TITLE) + (on ? QStringLiteral("  녹화 중") : QString()));
    }
    setWindowIcon(app_icon(on));
}

void MainWindow::_on_done(const Result& result)
{
    finalizing = nullptr;
    rec->end();
    if (minibar) {
        minibar->hide();
        minibar->deleteLater();
        minibar = nullptr;
    }
    exclude_from_capture(native_id(this), false);
    _keep_awake(false);
    _set_recording_ui(false);
    if (result.ok) {
        recent.insert(recent.begin(), result);
        _save_settings();
        _update_disk();
        QString text = QStringLiteral("저장: %1").arg(qs(result.path));
        if (!result.message.empty())
            text += QStringLiteral("  (%1)").arg(qs(result.message));
        _set_status(text);
        if (tray && isHidden())
            tray->showMessage(QString::fromLatin1(APP_TITLE),
                              QStringLiteral("저장했다: %1").arg(QFileInfo(qs(result.path)).fileName()),
                              QSystemTrayIcon::Information, 3000);
    } else {
        _set_error(qs(result.message));
        if (isHidden())
            _restore();
    }
    if (session && !session->running())
        session.reset();
    ink_state.reset();
}

void MainWindow::_on_tick()
{
    if (!session || !session->running()) {
        meter->set_peak(0);
        ameter->set_peak(0);
        // The name preview carries the minute a recording started now would get.
        if (const int minute = QTime::currentTime().minute(); minute != _name_minute) {
            _name_minute = minute;
            _update_name();
        }
        return;
    }
    double peak = 0;
    for (Recorder* r : {session->mic(), session->system()})
        if (r)
            peak = std::max(peak, r->peak());
    meter->set_peak(peak);
    ameter->set_peak(peak);
    const double elapsed = session->elapsed();
    const bool paused = session->paused();
    if (minibar)
        minibar->set_state(elapsed, paused, session->temp_bytes(), static_cast<int>(session->markers.size()));
    if (tray && isHidden() && static_cast<long long>(elapsed) % 5 == 0)
        tray->setToolTip(QStringLiteral("%1  %2 %3")
                             .arg(QString::fromLatin1(APP_TITLE), paused ? QStringLiteral("일시정지") : QStringLiteral("녹화 중"),
                                  qs(hms(elapsed))));
    const int n = settings.auto_silence_min;
    if (n > 0 && (session->mic() || session->system()) && !paused) {
        if (peak < 0.01) {
            if (!_silent_since) {
                _silent_since = mono_now();
            } else if (mono_now() - *_silent_since > n * 60.0) {
                _set_status(QStringLiteral("%1분 동안 소리가 없어 정지한다.").arg(n));
                stop();
            }
        } else {
            _silent_since.reset();
        }
    }
}

void MainWindow::_check_schedule(const QDateTime& now)
{
    const QString at = qs(settings.auto_start_at).trimmed();
    if (at.isEmpty() || (session && session->running()))
        return;
    const QTime when = QTime::fromString(at, QStringLiteral("HH:mm"));
    if (!when.isValid())
        return;
    const QString fired = at + now.date().toString(QStringLiteral("yyyyMMdd"));
    if (std::abs(now.time().secsTo(when)) <= 10 && _sched_fired != fired) {
        _sched_fired = fired;
        _set_status(QStringLiteral("예약 시각 %1 이 되어 시작한다.").arg(at));
        _skip_countdown = true;
        start();
        _skip_countdown = false;
    }
}

void MainWindow::_keep_awake(bool on)
{
    // Windows keeps itself awake by a flag; a Linux desktop through its screen-saver service.
    keep_system_awake(on);
#ifdef ORVANE_HAS_DBUS
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), QDBusConnection::sessionBus());
    if (!saver.isValid())
        return;
    if (on && !inhibit_cookie_) {
        const QDBusReply<quint32> cookie = saver.call(QStringLiteral("Inhibit"), QString::fromLatin1(APP_NAME), QStringLiteral("녹화 중"));
        if (cookie.isValid())
            inhibit_cookie_ = cookie.value();
    } else if (!on && inhibit_cookie_) {
        saver.call(QStringLiteral("UnInhibit"), *inhibit_cookie_);
        inhibit_cookie_.reset();
    }
#endif
}

// ---- Tray and lifecycle

void MainWindow::_build_tray()
{
    tray = nullptr;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    tray = new QSystemTrayIcon(app_icon(), this);
    auto* menu = new QMenu(this);
    act_toggle = menu->addAction(QStringLiteral("시작"), this, &MainWindow::toggle);
    act_pause = menu->addAction(QStringLiteral("일시정지"), this, &MainWindow::toggle_pause);
    act_marker = menu->addAction(QStringLiteral("표식"), this, [this] { add_marker(); });
    menu->addAction(QStringLiteral("스크린샷"), this, &MainWindow::screenshot);
    menu->addSeparator();
    menu->addAction(QStringLiteral("창 보기"), this, &MainWindow::_restore);
    menu->addAction(QStringLiteral("끝내기"), this, &MainWindow::_quit);
    act_pause->setEnabled(false);
    act_marker->setEnabled(false);
    tray->setContextMenu(menu);
    tray->setToolTip(QString::fromLatin1(APP_TITLE));
    connect(tray, &QSystemTrayIcon::activated, this, &MainWindow::_on_tray);
    tray->show();
}

void MainWindow::_on_tray(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        _restore();
}

void MainWindow::_restore()
{
    // A window the program never placed is placed anew by the window manager each time it is
    // mapped: asking for its old place keeps it there.
    if (isHidden() && _hidden_at)
        if (QWindow* handle = windowHandle())
            handle->setPosition(*_hidden_at);
    showNormal();
    raise();
    activateWindow();
}

bool MainWindow::_stop_for_quit()
{
    const auto answer = QMessageBox::question(this, QString::fromLatin1(APP_TITLE), QStringLiteral("녹화 중이다. 정지하고 끝낼까?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    stop();
    return true;
}

void MainWindow::_finish_pending()
{
    // A stopped recording is merged on its own thread; ending now would lose it.
    if (!session || session->running() || session->wait_finished(0))
        return;
    _set_status(QStringLiteral("마무리 중(합치기·변환)… 끝나면 프로그램을 닫는다."));
    status->repaint();
    session->wait_finished(-1);
}

void MainWindow::_end_program()
{
    _finish_pending();
    _save_settings();
    _uninstall_hotkeys();
    if (tray)
        tray->hide();
    QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (session && session->running()) {
        if (tray || minibar) {
            hide();
            if (tray)
                tray->showMessage(QString::fromLatin1(APP_TITLE), QStringLiteral("녹화는 계속된다. 트레이 아이콘에서 정지한다."),
                                  QSystemTrayIcon::Information, 3000);
            event->ignore();
            return;
        }
        if (!_stop_for_quit()) {
            event->ignore();
            return;
        }
    }
    event->accept();
    _end_program();
}

void MainWindow::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous() && !isMinimized())
        _hidden_at = geometry().topLeft();
    QMainWindow::hideEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && countdown) {
        countdown->cancel();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::_quit()
{
    if (session && session->running()) {
        _restore();
        if (!_stop_for_quit())
            return;
    }
    _end_program();
}

// The pieces below come with the region picker, the screenshots, the ink tools and the hotkeys.
void MainWindow::_pick_region() {}
void MainWindow::screenshot() {}
void MainWindow::toggle_ink() {}
void MainWindow::_update_key_label() {}
void MainWindow::_install_hotkeys() {}
void MainWindow::_uninstall_hotkeys() {}

void MainWindow::_detect_hw()
{
    // Only fills the probe's cache, so the first recording finds the answer ready.
    (void)detect_hw_encoder("h264");
}

}  // namespace orvane
