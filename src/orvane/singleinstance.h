#pragma once
// One running copy per user session: a second start hands over to the first, which shows its
// window, and ends. Sessions are told apart by user, runtime folder and display, so that copies
// on other displays do not see each other.

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace orvane {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The local socket's path for this session (in the runtime folder where there is one).
    static QString socket_path();

    enum class Claim {
        first,   // this copy serves the session now
        handed,  // another copy runs and was asked to show its window: end this one
        alone,   // neither could be made sure (no socket here): run without the guard
    };
    // Asks a running copy to show itself, or becomes the one that is asked. A socket left by a
    // copy that crashed is taken over. Interface thread, before the main window exists.
    Claim claim();

signals:
    // A later start asked for the window.
    void show_requested();

private:
    void _on_connection();

    QLocalServer server_;
};

}  // namespace orvane
