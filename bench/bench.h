#pragma once
// The commands of orvane-bench that run something and measure it.

namespace bench {

// Both throw BadCommand for a bad command line.
int bench_record(int argc, char** argv);
int bench_ink(int argc, char** argv);

}  // namespace bench
