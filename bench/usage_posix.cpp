/*
 * Answers from the kernel's own books: getrusage for CPU time and peak memory, /proc for what is
 * held now.
 */
#include "usage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace bench {

namespace {

Usage of(int who)
{
    rusage ru{};
    getrusage(who, &ru);
    return {static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6,
            ru.ru_maxrss};
}

// A directory that cannot be opened sets ec and counts as 0; no exception is thrown for it.
long long entries(const char* dir)
{
    std::error_code ec;
    long long n = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ++n;
    return n;
}

}  // namespace

// Nothing to prepare: the kernel totals waited-for children by itself.
void start_counting() {}

Holding holding_now()
{
    Holding h;
    // Linux's own view; other systems answer 0.
    std::ifstream statm("/proc/self/statm");
    // statm counts in pages: 2560 resident pages of 4096 bytes give 2560 * 4 = 10240 KB.
    long long pages = 0, resident = 0;
    if (statm >> pages >> resident)
        h.rss_kb = resident * (sysconf(_SC_PAGESIZE) / 1024);
    h.fds = entries("/proc/self/fd");
    h.threads = entries("/proc/self/task");
    return h;
}

Usage self_usage()
{
    return of(RUSAGE_SELF);
}

Usage children_usage()
{
    return of(RUSAGE_CHILDREN);
}

}  // namespace bench
