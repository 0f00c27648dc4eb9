#include "usage.h"

#include <sys/resource.h>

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

}  // namespace

void start_counting() {}

Usage self_usage()
{
    return of(RUSAGE_SELF);
}

Usage children_usage()
{
    return of(RUSAGE_CHILDREN);
}

}  // namespace bench
