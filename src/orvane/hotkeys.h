#pragma once
// Global hotkeys for the main window: the system-wide combinations where the system offers them,
// window shortcuts for the rest, and one signal for both. Interface thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QShortcut>

#include "orvane/globalkeys.h"
#include "orvane/portalkeys.h"

class QWidget;

namespace orvane {

class HotkeyBridge : public QObject {
    Q_OBJECT
signals:
    void fired(const QString& action);
    // Where keys work has changed (a desktop bound them later).
    void changed();
};

class Hotkeys {
public:
    Hotkeys(QWidget* window, std::map<std::string, std::string> bindings);
    ~Hotkeys();
    Hotkeys(const Hotkeys&) = delete;
    Hotkeys& operator=(const Hotkeys&) = delete;

    void install();
    void uninstall();

    // What install() found (interface thread): its signals, and the labels taken, refused by the
    // system, and not understood.
    HotkeyBridge& bridge() { return bridge_; }
    const std::vector<std::string>& registered() const { return registered_; }
    const std::vector<std::string>& failed() const { return failed_; }
    const std::vector<std::string>& invalid() const { return invalid_; }
    // Some key works outside the program's windows.
    bool global_ok() const { return global_ok_; }
    // Wayland desktops give a program keys that work outside its windows only through their
    // portal, if at all: until they are bound there, every key is a shortcut of the main window.
    // Under wine the registered keys arrive only while the program has the focus.
    bool window_only() const { return window_only_; }
    // The desktop has answered whether it binds the keys (Wayland).
    bool portal_answered() const { return portal_answered_; }

    // Whether a native key event is being matched right now. Actions never run inside: one may
    // open a dialog, whose event loop would then nest in the system's event dispatch.
    static bool filtering();

private:
    class Filter;
    // Window shortcuts for the actions whose labels are listed, or for all when none are.
    void _fallback(const std::vector<std::string>* labels);

    QWidget* window_;
    // Action key → label; an empty label is the action's default.
    std::map<std::string, std::string> bindings_;
    HotkeyBridge bridge_;
    std::vector<std::string> registered_, failed_, invalid_;
    bool global_ok_ = false;
    bool window_only_ = false;
    bool portal_answered_ = false;
    std::unique_ptr<GlobalKeys> keys_;
    std::unique_ptr<Filter> filter_;
    std::map<int, std::string> ids_;
    std::vector<QPointer<QShortcut>> shortcuts_;
    std::unique_ptr<PortalKeys> portal_;
};

// The toolkit's connection to the display server for system-wide keys (X11), or null.
void* _display_connection();

}  // namespace orvane
