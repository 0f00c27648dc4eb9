#pragma once
// The one monotonic clock of the engine, the timeline of a recording, and local wall-clock time
// for names.

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

namespace orvane {

// Seconds on the monotonic clock; only differences mean anything.
double mono_now();

// Sleeps on the monotonic clock; negative or zero returns at once.
void sleep_seconds(double seconds);

// The local calendar time of `t` (the platform's thread-safe call).
std::tm local_tm(std::time_t t);

// strftime of the local time of `when`.
std::string format_local(std::chrono::system_clock::time_point when, const char* pattern);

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
