/*
 * Turns a signal into an ordinary call on the interface thread: on_signal writes to one end of a
 * socket pair, a notifier in the event loop reads the other end and runs the callback kept by
 * listener().
 */
#include "orvane/termsignal.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

namespace orvane {

namespace {

// The handler only writes a byte; the notifier reads it on the interface thread.
int g_pipe[2] = {-1, -1};

void on_signal(int)
{
    const char byte = 1;
    (void)!::write(g_pipe[1], &byte, 1);
}

struct Listener {
    QPointer<QObject> context;
    std::function<void()> ended;
};

Listener& listener()
{
    static Listener l;
    return l;
}

}  // namespace

void on_end_request(QObject* context, std::function<void()> ended)
{
    // Stored before the early return, so a later call swaps the listener without installing
    // anything twice.
    listener() = {context, std::move(ended)};
    if (g_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte;
        (void)!::read(g_pipe[0], &byte, 1);
        const Listener& l = listener();
        if (l.context && l.ended)
            l.ended();
    });
    // The handlers go in last, as on_signal needs the open pair to write to.
    struct sigaction sa = {};
    sa.sa_handler = &on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &sa, nullptr);
}

}  // namespace orvane
