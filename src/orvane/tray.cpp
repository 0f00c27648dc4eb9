/*
 * Shows the recording's state in the desktop's tray and takes commands from its menu. Entries
 * about the recording call the controller directly, while those about the window leave as signals;
 * the controller's own signals come back through the slots here and change the icon, the entries
 * and the tooltip. A saved file's path waits in saved_ between the balloon and a click on it.
 */
#include "orvane/tray.h"

#include <QMenu>
#include <QWidget>

#include "orvane/app.h"
#include "orvane/controller.h"
#include "orvane/naming.h"

namespace orvane {

namespace {

QString title()
{
    return QString::fromLatin1(APP_TITLE);
}

}  // namespace

Tray* Tray::create(Controller& controller, QWidget* window)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return nullptr;
    return new Tray(controller, window);
}

Tray::Tray(Controller& controller, QWidget* window) : QObject(window), controller_(controller), window_(window)
{
    icon = new QSystemTrayIcon(app_icon(), this);
    menu = new QMenu(window);
    act_toggle = menu->addAction(QStringLiteral("시작"), &controller_, &Controller::toggle);
    act_pause = menu->addAction(QStringLiteral("일시정지"), &controller_, &Controller::toggle_pause);
    act_marker = menu->addAction(QStringLiteral("표식"), &controller_, [this] { controller_.add_marker(); });
    menu->addAction(QStringLiteral("스크린샷"), this, &Tray::screenshot_wanted);
    menu->addSeparator();
    menu->addAction(QStringLiteral("창 보기"), this, &Tray::show_wanted);
    menu->addAction(QStringLiteral("끝내기"), this, &Tray::quit_wanted);
    // Nothing is being recorded yet; from here on _set_recording_ui switches both entries.
    act_pause->setEnabled(false);
    act_marker->setEnabled(false);
    icon->setContextMenu(menu);
    icon->setToolTip(title());
    connect(icon, &QSystemTrayIcon::activated, this, &Tray::_on_tray);
    connect(icon, &QSystemTrayIcon::messageClicked, this, [this] {
        // The click does not say which balloon it was on, so a filled saved_ marks the last one as
        // being about a file.
        if (!saved_.isEmpty())
            emit saved_clicked(saved_);
    });
    connect(&controller_, &Controller::state_changed, this, &Tray::_on_state);
    connect(&controller_, &Controller::began, this, [this] { _set_recording_ui(true); });
    connect(&controller_, &Controller::ticked, this, &Tray::_on_tick);
    connect(&controller_, &Controller::marker_added, this, [this](int count, double t) { _on_marker(count, t); });
    connect(&controller_, &Controller::finished, this, &Tray::_on_finished);
    icon->show();
}

void Tray::_on_tray(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
        emit show_wanted();
}

void Tray::show_message(const QString& text, int ms)
{
    saved_.clear();
    icon->showMessage(title(), text, QSystemTrayIcon::Information, ms);
}

void Tray::hide()
{
    icon->hide();
}

void Tray::show_saved(const QString& text, const QString& path)
{
    // show_message clears saved_, so the path has to be set after it, or the click would find
    // nothing.
    show_message(text);
    saved_ = path;
}

bool Tray::_window_hidden() const
{
    return window_ && window_->isHidden();
}

void Tray::_on_state(RecState state)
{
    // Other states keep the text; _set_recording_ui resets it when a recording begins or finishes.
    if (state == RecState::paused || state == RecState::recording)
        act_pause->setText(state == RecState::paused ? QStringLiteral("재개") : QStringLiteral("일시정지"));
}

void Tray::_set_recording_ui(bool on)
{
    icon->setIcon(app_icon(on));
    act_toggle->setText(on ? QStringLiteral("정지") : QStringLiteral("시작"));
    // A recording stopped while paused would otherwise leave the resume text on the entry.
    act_pause->setText(QStringLiteral("일시정지"));
    act_pause->setEnabled(on);
    act_marker->setEnabled(on);
    icon->setToolTip(title() + (on ? QStringLiteral("  녹화 중") : QString()));
}

void Tray::_on_tick(const LiveFigures& live)
{
    // Only whole seconds that divide by five pass: 14.9 counts as 14 and is skipped, 15.2 counts
    // as 15 and renews the tooltip.
    if (!live.running || !_window_hidden() || static_cast<long long>(live.elapsed) % 5 != 0)
        return;
    icon->setToolTip(QStringLiteral("%1  %2 %3")
                         .arg(title(), live.paused ? QStringLiteral("일시정지") : QStringLiteral("녹화 중"),
                              QString::fromStdString(hms(live.elapsed))));
}

void Tray::_on_marker(int count, double t)
{
    if (_window_hidden())
        icon->setToolTip(QStringLiteral("%1  표식 %2 @ %3").arg(title()).arg(count).arg(QString::fromStdString(hms(t))));
}

void Tray::_on_finished(const Result&)
{
    // The saved file's notice is the main window's: the desktop's own where it has a service.
    _set_recording_ui(false);
}

}  // namespace orvane
