#pragma once
// Running children to their end and reading their output, on top of the process facility.

#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/proc.h"

namespace orvane {

// Reads a child's standard error on a thread of its own, so a talkative child can never
// block on a full pipe; keeps the last `cap` bytes.
class StderrDrain {
public:
    explicit StderrDrain(std::size_t cap = 64 * 1024) : cap_(cap) {}
    ~StderrDrain();
    void start(ChildProcess* child);
    // Waits for the end of the stream and answers what it held.
    std::string finish();

private:
    std::size_t cap_;
    std::string text_;
    std::thread thread_;
};

// Where a Windows program named `name` is looked for along the PATH value `path_var`, in
// order: only absolute folders, never the current one or one relative to it (a program planted
// there would run); ".exe" is added to a name without an extension.
std::vector<std::string> windows_path_candidates(std::string_view path_var, std::string_view name);

struct RunOutput {
    int code = 0;
    std::string out;
    std::string err;
    Status ran;  // failed when the child could not start or timed out
};

// Runs a child to its end, collecting both outputs. A negative timeout waits for ever;
// on time-out the child is killed and `ran` says so.
RunOutput run_process(const std::vector<std::string>& argv, double timeout_seconds);

// UTF-8 text with invalid bytes replaced and surrounding white space removed.
std::string clean_text(std::string_view bytes);

}  // namespace orvane
