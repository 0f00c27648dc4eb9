#pragma once
// The commands of orvane-bench that run something and measure it.

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "orvane/session.h"
#include "options.h"

namespace bench {

// They throw BadCommand for a bad command line.
int bench_record(int argc, char** argv);
int bench_ink(int argc, char** argv);
int bench_soak(int argc, char** argv);

// Looks at a running recording from a thread of its own, once each `period` seconds after second
// 0 (the nth time with n), until it stops.
struct Watch {
    double period = 60.0;
    std::function<void(orvane::Session&, int n)> each;
};

// One recording of the options, with what it measured; none when it could not begin (said on
// standard error).
std::optional<nlohmann::ordered_json> run_record(Options& o, const Watch* watch = nullptr);

}  // namespace bench
