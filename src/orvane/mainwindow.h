#pragma once
// The main window: its start sequence, its frame (tab row, page stacks, bottom bar, status line)
// and the relay that brings a finished recording back to the interface thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "orvane/audio.h"
#include "orvane/recordscreen.h"
#include "orvane/screen.h"
#include "orvane/session.h"
#include "orvane/settings.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace orvane {

// Carries a finished recording's Result from the finalize thread; living on the interface thread,
// it delivers `done` there as a queued call.
class Relay : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void done(const orvane::Result& result);
};

// Interface thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    void _set_status(const QString& text);
    void _set_error(const QString& text);

    Settings settings;
    std::unique_ptr<Session> session;
    std::unique_ptr<Session> finalizing;
    QPointer<QWidget> minibar;
    QPointer<QWidget> countdown;
    std::shared_ptr<InkState> ink_state;
    QPointer<QWidget> ink_overlay;
    Relay* relay = nullptr;
    MonitorList monitors;
    std::vector<Device> mics;
    std::vector<Device> loops;
    std::vector<std::string> cameras;
    bool has_ddagrab = false;
    std::vector<Result> recent;
    std::optional<double> _silent_since;
    QTimer* tick = nullptr;
    QTimer* sched = nullptr;
    QTimer* autostop = nullptr;

    // The frame.
    QStackedWidget* pages = nullptr;
    QStackedWidget* body = nullptr;
    QButtonGroup* tabs = nullptr;
    QWidget* shotpage = nullptr;
    RecordScreen* rec = nullptr;
    QLabel* status = nullptr;
    QPushButton* btn_gear = nullptr;
    QPushButton* btn_rec = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _build();
    QWidget* _build_bar();
    void _on_tab(int index);
    void _load_settings();
    void _build_tray();
    void _install_hotkeys();
    static void _detect_hw();
    void _on_done(const Result& result);
    void _on_tick();
    void _check_schedule();
    void _on_autostop();
};

}  // namespace orvane
