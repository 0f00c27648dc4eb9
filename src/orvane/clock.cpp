/*
 * Reads the steady clock for intervals and the system clock for text, which local_tm() first turns
 * into calendar fields.
 */
#include "orvane/clock.h"

#include <ctime>
#include <thread>

namespace orvane {

double mono_now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_seconds(double seconds)
{
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string format_local(std::chrono::system_clock::time_point when, const char* pattern)
{
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    const std::tm tm = local_tm(t);
    char buf[128];
    // strftime returns 0 when the text does not fit the buffer, which gives an empty string.
    size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

}  // namespace orvane
