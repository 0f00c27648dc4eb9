/*
 * Recorded time is worked out by subtraction: an end point, less the origin, less the total of
 * finished pauses. The end point is the stop, else the pause still running, else the caller's now.
 * Every time is passed in, so all of them must come from one clock. One mutex guards the state;
 * begin, stop and cancel also wake wait_begun.
 */
#include "orvane/recclock.h"

#include <algorithm>

namespace orvane {

void RecordingClock::begin(double at)
{
    std::lock_guard lock(mutex_);
    if (origin_ || cancelled_)
        return;
    origin_ = at;
    changed_.notify_all();
}

void RecordingClock::pause(double at)
{
    std::lock_guard lock(mutex_);
    if (origin_ && !pause_at_ && !stop_at_)
        pause_at_ = at;
}

void RecordingClock::resume(double at)
{
    std::lock_guard lock(mutex_);
    if (!pause_at_ || stop_at_)
        return;
    // The clamp keeps a resume time before the pause from shrinking the total.
    paused_total_ += std::max(0.0, at - *pause_at_);
    pause_at_.reset();
}

void RecordingClock::stop(double at)
{
    std::lock_guard lock(mutex_);
    if (stop_at_)
        return;
    if (pause_at_) {
        paused_total_ += std::max(0.0, at - *pause_at_);
        pause_at_.reset();
    }
    stop_at_ = at;
    changed_.notify_all();
}

void RecordingClock::cancel()
{
    std::lock_guard lock(mutex_);
    if (origin_)
        return;
    // From here on begin does nothing, so a cancelled clock never gains an origin.
    cancelled_ = true;
    changed_.notify_all();
}

RecordingClock::Reading RecordingClock::read(double now) const
{
    std::lock_guard lock(mutex_);
    Reading r{0.0, pause_at_.has_value(), stop_at_.has_value()};
    if (origin_) {
        // Begun at 10, paused at 14, resumed at 17, stopped at 20: 20 - 10 - 3 = 7 seconds.
        const double end = stop_at_ ? *stop_at_ : pause_at_ ? *pause_at_ : now;
        r.media = std::max(0.0, end - *origin_ - paused_total_);
    }
    return r;
}

double RecordingClock::media(double now) const
{
    return read(now).media;
}

std::optional<double> RecordingClock::origin() const
{
    std::lock_guard lock(mutex_);
    return origin_;
}

bool RecordingClock::paused() const
{
    std::lock_guard lock(mutex_);
    return pause_at_.has_value();
}

bool RecordingClock::cancelled() const
{
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool RecordingClock::wait_begun() const
{
    std::unique_lock lock(mutex_);
    // A stop before begin also ends the wait, and the answer is then false.
    changed_.wait(lock, [this] { return origin_ || cancelled_ || stop_at_; });
    return origin_.has_value();
}

}  // namespace orvane
