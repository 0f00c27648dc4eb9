/*
 * Builds the main window, hands the recording itself to a controller, and turns that controller's
 * signals into pages, status text, tray messages and level meters. The constructor makes the
 * objects in dependency order, and the signal connections carry most of the later traffic: a
 * record click reaches the controller, whose "began" brings up the record screen and whose
 * "finished" brings the tabs back. One settings object is shared throughout: load and apply steps
 * fill the pages from it, and store steps write the pages back before it is saved. Closing,
 * quitting and being ended from outside meet in one shutdown path, which waits for a pending file
 * before it saves and quits.
 */
#include "orvane/mainwindow.h"

#include <algorithm>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "orvane/app.h"
#include "orvane/audiopage.h"
#include "orvane/bottombar.h"
#include "orvane/desktop.h"
#include "orvane/ffmpegtool.h"
#include "orvane/inkcontrol.h"
#include "orvane/keybinding.h"
#include "orvane/levelmeter.h"
#include "orvane/overlays.h"
#include "orvane/recentlist.h"
#include "orvane/recordingbars.h"
#include "orvane/recordscreen.h"
#include "orvane/portal.h"
#include "orvane/regionselect.h"
#include "orvane/shooter.h"
#include "orvane/settingsdialog.h"
#include "orvane/shotpage.h"
#include "orvane/termsignal.h"
#include "orvane/tray.h"
#include "orvane/videopage.h"
#include "orvane/win32util.h"
#include "orvane/widgets.h"
#include "orvane/worker.h"

namespace orvane {

namespace {

// The order is a contract: the tab buttons, the widgets stacked in body and the numbers 0 to 2
// used below follow it, and these strings are what settings.mode holds.
const char* const kModes[] = {"video", "audio", "shot"};

// Any index outside 0 to 2 gives "video"; for example, a button group with nothing checked reports
// -1, which selects kModes[0].
const char* tab_mode(int tab)
{
    return kModes[tab >= 0 && tab < 3 ? tab : 0];
}

}  // namespace

// The order of construction matters. The controller receives this window before the pages exist,
// yet mode(), target() and memo() read body, video and rec, so those calls can be answered only
// once _build() has run.
MainWindow::MainWindow()
{
    // The settings; no session, nothing finalizing, no bars or ink yet, no windows listed.
    LoadedSettings loaded = Settings::load_noted();
    settings = std::move(loaded.settings);
    // Kept until the end of the constructor, because set_error() needs the status label that
    // _build() makes.
    const std::string settings_problem = std::move(loaded.note);
    // Hands the saved tokens over at the start; save_settings() reads the current lines back
    // through cast_token_lines().
    load_cast_token_lines(settings.cast_tokens);
    // What the machine offers, asked once.
    machine = Machine::probe();
    controller = new Controller(settings, machine, *this, this);
    // Ended from outside, the program still finishes what it records.
    on_end_request(this, [this] { end_now(); });
#ifndef QT_NO_SESSIONMANAGER
    // The session manager announces the end of the session here, and end_now() asks no question
    // that could hold it up.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { end_now(); });
#endif
    // Ink and shooter come before _build(), which connects page signals to the shooter; a
    // connect() with a null receiver makes no connection.
    ink = new InkControl(*controller, settings, this);
    connect(ink, &InkControl::shown, this, &MainWindow::_show_ink);
    connect(ink, &InkControl::refused, this, &MainWindow::set_error);
    shooter = new Shooter(*controller, settings, machine, this);
    connect(shooter, &Shooter::status, this, &MainWindow::set_status);
    connect(shooter, &Shooter::error, this, &MainWindow::set_error);
    // The lambda uses shotpage and tray, which are set further down. That works because it looks
    // them up when a screenshot is saved, not when it is connected.
    connect(shooter, &Shooter::saved, this, [this](const QString& path) {
        shotpage->add_recent(path.toStdString());
        if (tray && isHidden())
            tray->show_message(QStringLiteral("스크린샷: %1").arg(QFileInfo(path).fileName()), 2000);
        save_settings();
    });

    // The hardware encoder probe runs later, off the start path, on a thread nobody waits for.
    QTimer::singleShot(2500, this, [] { start_detached("hwdetect", [] { Controller::detect_hw(); }); });

    setWindowTitle(QString::fromLatin1(APP_NAME));
    setWindowIcon(app_icon());
    setMinimumSize(1120, 720);
    resize(1440, 900);

    // load_settings() needs the tabs and pages from _build(). It also runs before keys exists,
    // which _update_key_label() allows for by returning early.
    _build();
    load_settings();
    // May be null, so every use of tray in this class is behind a test.
    tray = Tray::create(*controller, this);
    if (tray) {
        connect(tray, &Tray::show_wanted, this, &MainWindow::restore);
        connect(tray, &Tray::quit_wanted, this, &MainWindow::quit);
        connect(tray, &Tray::screenshot_wanted, shooter, &Shooter::screenshot);
        connect(tray, &Tray::saved_clicked, desktop, &Desktop::show_in_folder);
    }
    bars = new RecordingBars(*controller, settings, *ink, *shooter, this);
    connect(bars, &RecordingBars::show_wanted, this, &MainWindow::restore);
    _wire_controller();
    keys = new KeyBinding(this, settings, this);
    keys->drive(*controller, *shooter, *ink);
    // Connected before bind(), so that a change reported during binding already reaches the
    // labels.
    connect(keys, &KeyBinding::changed, this, &MainWindow::_update_key_label);
    keys->bind(settings.hotkeys_enabled);

    // Without ffmpeg nothing can be recorded, but pages, settings and screenshots still work.
    QStringList problems;
    if (!settings_problem.empty())
        problems << QString::fromStdString(settings_problem);
    if (find_ffmpeg().empty()) {
        // Prepended, so the ffmpeg message stands before a settings problem. Both are joined into
        // one text because a second set_error() would replace the first.
        problems.prepend(QString::fromUtf8(no_ffmpeg_message()));
        // This timer exists only when ffmpeg was missing at the start; _update_rec_button() reads
        // a null or stopped timer as "ffmpeg is there".
        ffmpeg_watch = new QTimer(this);
        ffmpeg_watch->setInterval(3000);
        connect(ffmpeg_watch, &QTimer::timeout, this, &MainWindow::_look_for_ffmpeg);
        ffmpeg_watch->start();
        _update_rec_button();
    } else {
        // Once the window is up: a recording the program could not finish last time.
        QTimer::singleShot(0, this, &MainWindow::_offer_recovery);
    }
    if (!problems.isEmpty())
        set_error(problems.join(QLatin1Char(' ')));
}

MainWindow::~MainWindow() = default;

// ---- Frame

void MainWindow::_build()
{
    // Page 0 is the tabbed main page and page 1 the record screen; _on_began(),
    // _set_recording_ui() and _update_levels() rely on these numbers.
    pages = new QStackedWidget;
    setCentralWidget(pages);

    auto* main_page = new QWidget;
    auto* main_layout = new QVBoxLayout(main_page);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);

    // The tab row.
    btn_gear = new QPushButton(QStringLiteral("⚙"));
    btn_gear->setObjectName(QStringLiteral("gear"));
    btn_gear->setToolTip(QStringLiteral("설정"));
    btn_gear->setCursor(Qt::PointingHandCursor);
    connect(btn_gear, &QPushButton::clicked, this, [this] { open_settings(0); });
    tabs = new QButtonGroup(this);
    main_layout->addLayout(tab_row(tabs, {QStringLiteral("화면 녹화"), QStringLiteral("음성 녹음"), QStringLiteral("스크린샷")}, btn_gear));

    // The pages of the three tabs.
    body = new QStackedWidget;
    // The three pages must be added in the order of kModes, because _on_tab() uses the button's id
    // directly as the page index.
    video = new VideoPage(settings, machine);
    connect(video, &VideoPage::error, this, &MainWindow::set_error);
    connect(video, &VideoPage::region_wanted, this, &MainWindow::_pick_region);
    connect(video, &VideoPage::settings_wanted, this, [this] { open_settings(0); });
    body->addWidget(video);
    audio = new AudioPage(settings, machine);
    body->addWidget(audio);
    shotpage = new ShotPage(settings);
    connect(shotpage, &ShotPage::shoot, shooter, &Shooter::screenshot);
    connect(shotpage, &ShotPage::pick_region, this, &MainWindow::_pick_region);
    body->addWidget(shotpage);
    main_layout->addWidget(body, 1);
    // idClicked comes from a click, real or through click(), but not from setChecked(). Code that
    // only checks a button must call _on_tab() itself, as load_settings() does.
    connect(tabs, &QButtonGroup::idClicked, this, &MainWindow::_on_tab);

    bar = new BottomBar(settings);
    connect(audio, &AudioPage::format_changed, bar, &BottomBar::update_name);
    main_layout->addWidget(bar);

    pages->addWidget(main_page);
    rec = new RecordScreen;
    pages->addWidget(rec);
    connect(bar, &BottomBar::free_changed, rec, &RecordScreen::set_free);

    status = new QLabel;
    status->setObjectName(QStringLiteral("status"));
    statusBar()->addWidget(status, 1);

    // Opening and showing files: what the desktop could not do is said with the path.
    desktop = new Desktop(this);
    auto not_opened = [this](const QString& path) { set_error(not_opened_text(path)); };
    connect(desktop, &Desktop::failed, this, not_opened);
    connect(desktop, &Desktop::unheard, this, [this](const QString& text, const QString& path) {
        if (tray)
            tray->show_saved(text, path);
    });
    connect(bar, &BottomBar::not_opened, this, not_opened);
    connect(shotpage, &ShotPage::not_opened, this, not_opened);
    for (RecentList* list : {video->recent, audio->recent}) {
        connect(list, &RecentList::show_wanted, desktop, &Desktop::show_in_folder);
        connect(list, &RecentList::not_opened, this, not_opened);
        connect(list, &RecentList::status, this,
                [this](const QString& text, bool error) { error ? set_error(text) : set_status(text); });
    }

    // Made near the end of _build(), so a non-null levels tells _update_levels() that the
    // controller and the pages it reads exist.
    levels = new IdleLevels(this);
    connect(video, &VideoPage::sound_changed, this, &MainWindow::_update_levels);
    connect(audio, &AudioPage::sound_changed, this, &MainWindow::_update_levels);
    // Returning from the record screen to page 0 is one of the moments when the idle meters may
    // start again.
    connect(pages, &QStackedWidget::currentChanged, this, &MainWindow::_update_levels);
}

void MainWindow::_wire_controller()
{
    Controller* c = controller;
    connect(bar, &BottomBar::record_clicked, c, &Controller::toggle);
    connect(rec, &RecordScreen::pause_clicked, c, &Controller::toggle_pause);
    connect(rec, &RecordScreen::stop_clicked, c, &Controller::stop);
    connect(rec, &RecordScreen::marker_clicked, c, [c](const QString& memo) { c->add_marker(memo); });
    connect(rec, &RecordScreen::shot_clicked, shooter, &Shooter::screenshot);
    connect(rec, &RecordScreen::ink_clicked, ink, &InkControl::toggle_ink);

    connect(c, &Controller::status, this, &MainWindow::_show_status);
    connect(c, &Controller::state_changed, this, &MainWindow::_on_state);
    // The idle meters stop as soon as the controller reports that it is opening; _update_levels()
    // then keeps them stopped until the controller is idle again.
    connect(c, &Controller::opening, levels, &IdleLevels::stop);
    connect(c, &Controller::state_changed, this, &MainWindow::_update_levels);
    connect(c, &Controller::began, this, &MainWindow::_on_began);
    connect(c, &Controller::finished, this, &MainWindow::_on_finished);
    connect(c, &Controller::marker_added, rec, &RecordScreen::add_marker);
    connect(c, &Controller::marker_added, this, [this] {
        if (settings.marker_beep == "flash")
            rec->flash();
    });
    connect(c, &Controller::ticked, this, [this](const LiveFigures& live) {
        // Before a recording the meters are the idle levels'.
        if (live.running || !levels->running()) {
            // Both tabs' meters get the same peak, so neither shows a stale value whichever tab is
            // open.
            video->meter->set_peak(live.peak);
            audio->ameter->set_peak(live.peak);
        }
        if (!live.running)
            bar->refresh_minute();
    });
    connect(c, &Controller::screenshot_wanted, shooter, &Shooter::screenshot);
    // click() is used rather than setChecked() so that idClicked fires and _on_tab() switches the
    // page, the mode and the bar along with the button.
    connect(c, &Controller::video_tab_wanted, this, [this] { tabs->button(0)->click(); });
}

// ---- What the controller asks of the pages

QString MainWindow::mode() const
{
    // Read from the page on show, not from settings.mode, so the answer holds even before anything
    // is saved.
    return QString::fromLatin1(tab_mode(body->currentIndex()));
}

QString MainWindow::target() const
{
    // The target comes from the video page whichever tab is open.
    return video->source;
}

std::optional<WindowInfo> MainWindow::window() const
{
    return video->selected_window();
}

QString MainWindow::target_name() const
{
    return video->target_name();
}

QString MainWindow::memo() const
{
    return rec->memo_text();
}

// ---- The controller's news

void MainWindow::_on_state(RecState state)
{
    // Resuming arrives as "recording" again, so the same call both sets and clears the paused
    // look. Idle needs no branch, since _on_finished() puts the screens back.
    if (state == RecState::recording || state == RecState::paused) {
        rec->set_paused(state == RecState::paused);
    } else if (state == RecState::finishing) {
        // Stopped from any surface: the drawing tools go with the recording.
        ink->close_ink();
        // The record screen stays up while the file is being finished; _on_finished() leaves it.
        rec->set_finishing();
    }
}

void MainWindow::_on_began(const QString& name, const QString& label)
{
    rec->set_marker_options(QString::fromStdString(settings.marker_clock), settings.marker_memo);
    // Said only where the system really keeps the window out of the picture, or where the
    // picture is the recorded window's own.
    const bool kept_out = exclude_from_capture(native_id(this), true) || controller->records_window_itself();
    // Working out kept_out also has an effect: exclude_from_capture() stands first in the "or", so
    // it runs for every recording. With the operands swapped it would be skipped whenever the
    // controller records the window itself.
    rec->begin(controller->session(), name, label, controller->enc_note(), kept_out);
    pages->setCurrentIndex(1);
    _set_recording_ui(true);
    if (!bars->open_minibar())
        set_status(status->text() + QStringLiteral("  · 작은 막대는 녹화 영역 밖에 둘 곳이 없어 영상에 찍힌다"));
    // Hidden only if a tray icon or the small bar remains; otherwise the user would have no
    // visible surface from which to stop the recording.
    if (settings.minimize_on_start && (tray || bars->minibar()))
        hide();
}

void MainWindow::_on_finished(const Result& result)
{
    // _on_state() closes the ink on "finishing" too; here it covers a recording that ends without
    // passing through that state.
    ink->close_ink();
    rec->end();
    // Undoes the exclusion made in _on_began(). Left on, it would keep this window out of later
    // captures as well.
    exclude_from_capture(native_id(this), false);
    _set_recording_ui(false);
    bar->update_disk();
    // The recent lists are refreshed only for a good result. A failure with the window visible
    // needs nothing more here, as the status line can already be seen.
    if (result.ok) {
        video->recent->refresh();
        audio->recent->refresh();
        // With the window away, the desktop tells of the file and offers to open or show it.
        if (isHidden())
            desktop->notify_saved(QString::fromLatin1(APP_TITLE),
                                  QStringLiteral("저장했다: %1").arg(QFileInfo(QString::fromStdString(result.path)).fileName()),
                                  QString::fromStdString(result.path));
    } else if (isHidden()) {
        restore();  // so that the error is seen
    }
}

void MainWindow::_update_rec_button()
{
    const bool missing = ffmpeg_watch && ffmpeg_watch->isActive();
    // The screenshot tab needs no ffmpeg. With the watch active, tab 0 gives false || false and
    // the button is off, while tab 2 gives false || true and it stays on.
    bar->set_record_enabled(!missing || body->currentIndex() == 2);
}

void MainWindow::_look_for_ffmpeg()
{
    if (find_ffmpeg().empty())
        return;
    // The timer must stop before the button is updated, because _update_rec_button() judges by
    // isActive().
    ffmpeg_watch->stop();
    _update_rec_button();
    set_status(QStringLiteral("ffmpeg 를 찾았다. 이제 녹화할 수 있다."));
    // The constructor skips this offer when ffmpeg is missing, so it is made up for here.
    _offer_recovery();
}

void MainWindow::_set_recording_ui(bool on)
{
    _update_rec_button();
    // Only the way back is done here; _on_began() turns to the record screen itself. The page
    // change also triggers _update_levels().
    if (!on)
        pages->setCurrentIndex(0);
    setWindowIcon(app_icon(on));
}

// ---- Pages and settings

void MainWindow::_on_tab(int index)
{
    if (index < 0 || index > 2)
        return;
    // Must come before the update calls below, which read body->currentIndex() to decide on the
    // button and the meters.
    body->setCurrentIndex(index);
    settings.mode = kModes[index];
    bar->set_tab(index);
    _update_rec_button();
    _update_key_label();
    _update_levels();
    if (index == 2)
        shotpage->show_monitor(machine.monitors);
}

void MainWindow::take_region(std::optional<Rect> picked)
{
    // _pick_region() hid the window, so it comes back whether or not a region was picked.
    show();
    const bool recording_tab = body->currentIndex() == 0;
    // The video page takes the region for both uses. If it accepts one while another tab is open,
    // the screenshot page is switched to "region" as well.
    if (video->take_region(picked, recording_tab) && !recording_tab)
        shotpage->set_target(QStringLiteral("region"));
}

void MainWindow::load_settings()
{
    // The tab, with a click's effects.
    int index = 0;
    // A mode that matches none of the three leaves index at 0, the video tab.
    for (int i = 0; i < 3; ++i)
        if (settings.mode == kModes[i])
            index = i;
    tabs->button(index)->setChecked(true);
    // Runs before the pages are loaded, which works because the window is not visible yet:
    // _update_levels() returns before its store() call, which would otherwise write unfilled page
    // fields over the settings.
    _on_tab(index);

    video->load();
    audio->load();
    bar->load();
    video->update_qnote();

    // A broken geometry is ignored and the default size stays.
    restoreGeometry(QByteArray::fromHex(QByteArray::fromStdString(settings.window_geometry)));
}

void MainWindow::_apply_settings()
{
    video->apply();
    audio->apply();
    bar->apply();
    shotpage->apply();
    video->update_qnote();
    // Binds again so that a change made in the settings dialog takes effect without a restart.
    if (keys && keys->hotkeys())
        keys->bind(settings.hotkeys_enabled);
}

void MainWindow::save_settings()
{
    // The pages hold the current choices, so everything is gathered into settings first and
    // written by the save() at the end. Anything added to this method must come before that call.
    settings.mode = tab_mode(tabs->checkedId());
    video->store();
    audio->store();
    bar->store();
    std::vector<std::string> newest;
    for (const Result& r : controller->recent())
        newest.push_back(r.path);
    settings.put_recent(newest);
    settings.cast_tokens = cast_token_lines();
    // The geometry is binary, so it is kept as hex text; load_settings() decodes it with
    // fromHex().
    settings.window_geometry = saveGeometry().toHex().toStdString();
    settings.save();
}

void MainWindow::open_settings(int pane)
{
    SettingsDialog dialog(settings, this, machine.cameras, machine.has_ddagrab);
    // Points at a local object, so it is valid only while exec() runs and is cleared straight
    // after.
    settings_dialog = &dialog;
    dialog.show_pane(pane);
    dialog.exec();
    settings_dialog = nullptr;
    // Applying must come before saving. save_settings() stores the pages into settings, so pages
    // still showing old values would overwrite what the dialog just changed.
    _apply_settings();
    save_settings();
    video->refresh_preview();
}

void MainWindow::_offer_recovery()
{
    // A program that crashed a moment ago leaves an encoder finishing its file: looked at again
    // each second until it is done (for at most two minutes), then offered with the rest.
    bool settling = false;
    std::vector<Leftover> sets = controller->leftovers(&settling);
    // Each look adds one to the counter and returns, so after 120 looks, one second apart, the
    // code goes on with whatever sets it has, even if something is still settling.
    if (settling && recovery_looks_ < 120) {
        ++recovery_looks_;
        QTimer::singleShot(1000, this, &MainWindow::_offer_recovery);
        return;
    }
    recovery_looks_ = 0;
    // An open question is not asked a second time.
    if (sets.empty() || recovery_box)
        return;
    // Counted here because sets is moved into the callback below and can't be relied on
    // afterwards.
    const int n = static_cast<int>(sets.size());
    set_status(QStringLiteral("끝나지 못한 녹화가 %1개 있다.").arg(n));
    // "나중에" leaves everything in place.
    recovery_box = ask_open(this, QStringLiteral("지난번에 끝나지 못한 녹화가 %1개 있다. 녹화된 데까지 파일로 만들까?").arg(n),
                            QStringLiteral("복구"), QStringLiteral("나중에"), [this, sets = std::move(sets)](bool yes) {
                                if (yes)
                                    controller->recover_leftovers(sets);
                                else
                                    set_status(QStringLiteral("끝나지 못한 녹화는 그대로 두었다. 다음 시작 때 다시 묻는다."));
                            });
}

// ---- Messages

void MainWindow::set_status(const QString& text)
{
    _show_status(text, false);
}

void MainWindow::set_error(const QString& text)
{
    _show_status(text, true);
}

void MainWindow::_show_status(const QString& text, bool error)
{
    // The colour comes from the style sheet's rule for the label's name.
    status->setObjectName(error ? QStringLiteral("err") : QStringLiteral("status"));
    status->setText(text);
    // Qt does not evaluate style sheet rules again when only the object name changes, so without
    // this the label would keep its former colour.
    restyle(status);
    // With the window hidden, a running recording's trouble is said where the user looks.
    if (error && tray && isHidden() && controller->running())
        tray->show_message(text);
    emit status_changed(text, error);
}

// ---- Lifecycle

void MainWindow::restore()
{
    // A window the program never placed is placed anew by the window manager each time it is
    // mapped: asking for its old place keeps it there.
    if (isHidden() && _hidden_at)
        if (QWindow* handle = windowHandle())
            handle->setPosition(*_hidden_at);
    // The old position has to be set before this call maps the window. It also brings back a
    // minimized window, and it ends a maximized state.
    showNormal();
    raise();
    activateWindow();
}

bool MainWindow::_stop_for_quit()
{
    // No is the default button, so a stray Enter keeps the recording going. The result tells the
    // caller whether it may go on to end the program.
    const auto answer = QMessageBox::question(this, QString::fromLatin1(APP_TITLE), QStringLiteral("녹화 중이다. 정지하고 끝낼까?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    controller->stop();
    return true;
}

void MainWindow::_finish_pending()
{
    // A stopped recording is merged on its own thread; ending now would lose it.
    if (!controller->file_pending())
        return;
    set_status(QStringLiteral("마무리 중(합치기·변환)… 끝나면 프로그램을 닫는다."));
    // setText() only schedules painting, which needs the event loop; repaint() draws the message
    // now, before the wait below holds this thread.
    status->repaint();
    controller->wait_for_file();
}

void MainWindow::_end_program()
{
    // The wait comes first, so that the recent list is saved after the last file is done. Quitting
    // is explicit because end_now() and quit() get here without the window being closed.
    _finish_pending();
    save_settings();
    keys->unbind();
    if (tray)
        tray->hide();
    QApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // While recording, closing merely hides the window if a tray icon or the small bar is left to
    // control it; otherwise the user is asked. A file still being finished does not count as
    // running and is waited for in _end_program().
    if (controller->running()) {
        if (tray || bars->minibar()) {
            hide();
            if (tray)
                tray->show_message(QStringLiteral("녹화는 계속된다. 트레이 아이콘에서 정지한다."));
            // Without ignore() Qt would carry on with the close.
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
    // Spontaneous hides come from the window system, not from hide(), and are left out, as is a
    // minimized window. geometry() excludes the frame, as QWindow::setPosition() does, so the
    // window does not creep by its title bar at each hide and restore.
    if (!event->spontaneous() && !isMinimized())
        _hidden_at = geometry().topLeft();
    QMainWindow::hideEvent(event);
    _update_levels();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    _update_levels();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Minimizing and restoring arrive as a state change, so the meters are checked here as well as
    // on show and hide.
    if (event->type() == QEvent::WindowStateChange)
        _update_levels();
}

void MainWindow::_update_levels()
{
    if (!levels)
        return;
    const int tab = body->currentIndex();
    // Finalizing counts as busy too, so the idle meters stay off until the last file is done.
    const bool idle = controller->state() == RecState::idle && !controller->running() && !controller->finalizing();
    // Tab 2, the screenshot page, has no meters, so only tabs 0 and 1 get past this test.
    if (!idle || !isVisible() || isMinimized() || pages->currentIndex() != 0 || tab < 0 || tab > 1) {
        levels->stop();
        return;
    }
    const bool on_video = tab == 0;
    // Stores the page first so that sound_sources() sees the choices now on screen, not those last
    // saved.
    on_video ? video->store() : audio->store();
    const SoundSources s = sound_sources(settings, machine, on_video ? "video" : "audio");
    // A disabled microphone is passed as no source. On the audio tab with it off, the call gets
    // nullopt for ameter, while the system source still goes to ameter_sys.
    levels->watch(s.mic_enabled ? s.mic : std::nullopt, on_video ? video->meter : audio->ameter, s.system,
                  on_video ? video->meter_sys : audio->ameter_sys);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape is swallowed only if it really cancelled a countdown; otherwise it goes on to the
    // base class like any other key.
    if (event->key() == Qt::Key_Escape && bars->cancel_countdown())
        return;
    QMainWindow::keyPressEvent(event);
}

void MainWindow::end_now()
{
    // No question is asked, since the request comes from outside and nobody may be there to
    // answer. _end_program() then waits for the stopped recording's file.
    if (controller->running())
        controller->stop();
    _end_program();
}

void MainWindow::quit()
{
    if (controller->running()) {
        // The window may be hidden, so it is brought back before the question is asked on top of
        // it.
        restore();
        if (!_stop_for_quit())
            return;
    }
    _end_program();
}

// ---- Ink

void MainWindow::_show_ink(bool on)
{
    // Both surfaces follow the ink control's signal, so they agree wherever the ink was switched.
    rec->set_ink(on);
    bars->set_ink(on);
}

void MainWindow::_pick_region()
{
    // Hidden so that the window does not cover what the user wants to select; take_region() shows
    // it again.
    hide();
    auto* selector = new RegionSelector;
    connect(selector, &RegionSelector::picked, this, &MainWindow::take_region);
    // Once the main window is off the screen.
    QTimer::singleShot(150, selector, &RegionSelector::start);
}
// ---- Hotkeys

void MainWindow::_update_key_label()
{
    // load_settings() gets here through _on_tab() before keys is made, so the first call does
    // nothing.
    if (!bar || !keys)
        return;
    if (shotpage)
        shotpage->set_key_hint(keys->shot_hint());
    // With no tab checked the id is -1, and the hint for tab 0 is used.
    bar->set_key_hint(keys->start_hint(tabs && tabs->checkedId() >= 0 ? tabs->checkedId() : 0));
}

}  // namespace orvane
