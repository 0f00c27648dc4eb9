#pragma once
// The timeline of one recording, shared by the session that moves it and the workers that read it.

#include <condition_variable>
#include <mutex>
#include <optional>

namespace orvane {

// The one timeline of a recording, in seconds of the result: second 0 is the moment it begins,
// pauses are left out, and after stop it stands still. The session moves it; the workers and the
// interface read it. Any thread.
class RecordingClock {
public:
    void begin(double at);
    void pause(double at);
    // A pause's length is left out of the timeline.
    void resume(double at);
    // Counts a running pause first; before begin it only notes the stop.
    void stop(double at);
    // Ends a recording that never began.
    void cancel();

    // Seconds of recording at the monotonic time `now`: 0 before begin, frozen while paused and
    // after stop.
    double media(double now) const;
    // All the writer's pacing needs, in one look.
    struct Reading {
        double media;
        bool paused;
        bool stopped;
    };
    Reading read(double now) const;
    std::optional<double> origin() const;
    bool paused() const;
    bool cancelled() const;
    // Waits until the recording begins or is cancelled; true when it began.
    bool wait_begun() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<double> origin_;
    std::optional<double> pause_at_;
    std::optional<double> stop_at_;
    double paused_total_ = 0.0;
    bool cancelled_ = false;
};

}  // namespace orvane
