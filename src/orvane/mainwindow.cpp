#include "orvane/mainwindow.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "orvane/app.h"
#include "orvane/ffmpegtool.h"
#include "orvane/pipesource.h"
#include "orvane/worker.h"

namespace orvane {

namespace {

const char* const kModes[] = {"video", "audio", "shot"};

// A page whose content comes in a later version of the window: an empty place in its stack.
QWidget* placeholder(const char* name)
{
    auto* w = new QWidget;
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

}  // namespace

MainWindow::MainWindow()
{
    // 1-2. The settings; no session, nothing finalizing, no bars or ink yet.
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
    QTimer::singleShot(2500, this, [this] { start_detached("hwdetect", [] { _detect_hw(); }); });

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
    connect(sched, &QTimer::timeout, this, &MainWindow::_check_schedule);
    sched->start();

    // 13. Without ffmpeg nothing can be recorded, but pages, settings and screenshots still work.
    if (find_ffmpeg().empty()) {
        _set_error(QStringLiteral("ffmpeg 를 찾지 못했다. setup.bat 을 다시 돌리거나 ffmpeg.exe 를 프로그램 옆에 둔다."));
        btn_rec->setEnabled(false);
    }
}

MainWindow::~MainWindow() = default;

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
    top->addWidget(btn_gear);
    main_layout->addLayout(top);

    // The pages of the three tabs.
    body = new QStackedWidget;
    body->addWidget(placeholder("videopage"));
    body->addWidget(placeholder("audiopage"));
    shotpage = placeholder("shotpage");
    body->addWidget(shotpage);
    main_layout->addWidget(body, 1);
    connect(tabs, &QButtonGroup::idClicked, this, &MainWindow::_on_tab);

    main_layout->addWidget(_build_bar());

    pages->addWidget(main_page);
    rec = new RecordScreen;
    pages->addWidget(rec);

    status = new QLabel;
    status->setObjectName(QStringLiteral("status"));
    statusBar()->addWidget(status, 1);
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
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    btn_rec = new QPushButton(QStringLiteral("●  녹화 시작"));
    btn_rec->setObjectName(QStringLiteral("rec"));
    btn_rec->setCursor(Qt::PointingHandCursor);
    right->addWidget(btn_rec);
    grid->addLayout(right, 0, 1, 2, 1);
    return bar;
}

void MainWindow::_on_tab(int index)
{
    if (index < 0 || index > 2)
        return;
    body->setCurrentIndex(index);
    settings.mode = kModes[index];
    const QString texts[] = {QStringLiteral("●  녹화 시작"), QStringLiteral("●  녹음 시작"), QStringLiteral("📷  찍기")};
    btn_rec->setText(texts[index]);
}

void MainWindow::_load_settings()
{
    // An unknown mode opens the first tab.
    int index = 0;
    for (int i = 0; i < 3; ++i)
        if (settings.mode == kModes[i])
            index = i;
    tabs->button(index)->setChecked(true);
    _on_tab(index);
}

void MainWindow::_set_status(const QString& text)
{
    status->setObjectName(QStringLiteral("status"));
    status->setText(text);
    status->style()->unpolish(status);
    status->style()->polish(status);
}

void MainWindow::_set_error(const QString& text)
{
    // The warn colour comes from the style sheet's rule for this name.
    status->setObjectName(QStringLiteral("err"));
    status->setText(text);
    status->style()->unpolish(status);
    status->style()->polish(status);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Idle: closing ends the program, keeping the settings.
    settings.save();
    event->accept();
    QApplication::quit();
}

// The pieces below come with the tray, the hotkeys and the recording controller.
void MainWindow::_build_tray() {}
void MainWindow::_install_hotkeys() {}
void MainWindow::_on_done(const Result&) {}
void MainWindow::_on_tick() {}
void MainWindow::_check_schedule() {}
void MainWindow::_on_autostop() {}

void MainWindow::_detect_hw()
{
    // Only fills the probe's cache, so the first recording finds the answer ready.
    (void)detect_hw_encoder("h264");
}

}  // namespace orvane
