#pragma once
// What the bench process and its children (ffmpeg) used: CPU time and peak memory.

namespace bench {

struct Usage {
    double cpu_s = 0.0;        // user plus system
    long long max_rss_kb = 0;  // the largest single process's peak
};

// Before any child is started: children started later are then counted.
void start_counting();
Usage self_usage();
// Children that have ended (and were waited for, where the system counts only those).
Usage children_usage();

}  // namespace bench
