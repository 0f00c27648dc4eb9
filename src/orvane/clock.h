#pragma once
// The one monotonic clock of the engine, and local wall-clock time for names.

#include <chrono>
#include <ctime>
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

}  // namespace orvane
