/*
 * Measures this process directly and its children through a job object. start_counting puts the
 * process into the job, later children join by inheritance, and children_usage reads the job's
 * totals and takes this process's own CPU time off again. Without a job, children_usage answers
 * zeros while the other two queries still work.
 */
#include "usage.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

namespace bench {

namespace {

// Every process started from here joins this job, whose accounting covers them all, ours too.
HANDLE job = nullptr;

// Windows counts these times in units of 100 ns: 25,000,000 of them are 2.5 s.
double seconds(LARGE_INTEGER hundred_ns)
{
    return static_cast<double>(hundred_ns.QuadPart) / 1e7;
}

double seconds(FILETIME t)
{
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    return static_cast<double>(v.QuadPart) / 1e7;
}

}  // namespace

void start_counting()
{
    job = CreateJobObjectW(nullptr, nullptr);
    // A job this process could not join would not receive its children either, so it is dropped
    // and job stays null.
    if (job && !AssignProcessToJobObject(job, GetCurrentProcess())) {
        CloseHandle(job);
        job = nullptr;
    }
}

Usage self_usage()
{
    Usage u;
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        u.cpu_s = seconds(kernel) + seconds(user);
    PROCESS_MEMORY_COUNTERS pmc{};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
        u.max_rss_kb = static_cast<long long>(pmc.PeakWorkingSetSize / 1024);
    return u;
}

Holding holding_now()
{
    Holding h;
    PROCESS_MEMORY_COUNTERS pmc{};
    if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc))
        h.rss_kb = static_cast<long long>(pmc.WorkingSetSize / 1024);
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles))
        h.fds = handles;
    // The snapshot holds the threads of the whole system, hence the test of the owner below.
    const HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap != INVALID_HANDLE_VALUE) {
        THREADENTRY32 te{};
        // Thread32First fails unless dwSize is set beforehand.
        te.dwSize = sizeof te;
        for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te))
            if (te.th32OwnerProcessID == GetCurrentProcessId())
                ++h.threads;
        CloseHandle(snap);
    }
    return h;
}

Usage children_usage()
{
    Usage u;
    if (!job)
        return u;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // The job's peak is the largest of any of its processes, this one included.
    if (QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits, nullptr))
        u.max_rss_kb = static_cast<long long>(limits.PeakProcessMemoryUsed / 1024);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION acc{};
    // The totals include this process: 12.0 s for the job less 4.5 s of its own leaves 7.5 s for
    // the children.
    if (QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &acc, sizeof acc, nullptr))
        u.cpu_s = seconds(acc.TotalUserTime) + seconds(acc.TotalKernelTime) - self_usage().cpu_s;
    // Own time is read after the job's totals and may have grown past them; a negative rest
    // becomes 0.
    if (u.cpu_s < 0)
        u.cpu_s = 0;
    return u;
}

}  // namespace bench
