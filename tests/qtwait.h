#pragma once
// Waiting on the event loop, for tests that link Qt's test library.

#include <functional>

#include <QTest>

#include "orvane/clock.h"

namespace orvane::test {

// Runs the event loop until `done`, at most `seconds`; whether it came true.
inline bool wait_until(const std::function<bool()>& done, double seconds)
{
    const double end = mono_now() + seconds;
    while (mono_now() < end) {
        if (done())
            return true;
        QTest::qWait(50);
    }
    return done();
}

}  // namespace orvane::test
