#pragma once
// Requests from outside to end the program (a SIGTERM from the system or a user, the terminal's
// hang-up), delivered on the interface thread so that a running recording can be finished
// first. Where the system sends none (Windows ends a windowed program through its window and
// the session's end), nothing is delivered.

#include <functional>

class QObject;

namespace orvane {

// `ended` runs on the interface thread for each request while `context` lives; a later call
// replaces it.
void on_end_request(QObject* context, std::function<void()> ended);

}  // namespace orvane
