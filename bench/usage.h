#pragma once
// What the bench process and its children (ffmpeg) used: CPU time and peak memory.

namespace bench {

struct Usage {
    double cpu_s = 0.0;        // user plus system
    long long max_rss_kb = 0;  // the largest single process's peak
};

// What this process holds at the moment: resident memory, open descriptors (handles on Windows)
// and threads; 0 where the system does not tell.
struct Holding {
    long long rss_kb = 0;
    long long fds = 0;
    long long threads = 0;
};
Holding holding_now();

// Before any child is started: children started later are then counted.
void start_counting();
Usage self_usage();
// Children that have ended (and were waited for, where the system counts only those).
Usage children_usage();

}  // namespace bench
