/*
 * Accepts a request to listen and drops it: the callback never runs.
 */
#include "orvane/termsignal.h"

namespace orvane {

void on_end_request(QObject*, std::function<void()>) {}

}  // namespace orvane
