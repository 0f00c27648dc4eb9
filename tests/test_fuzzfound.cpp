// Every input that ever stopped a fuzzer (tests/fuzz/found), and the seeds the fuzzers start
// from, through the same bodies as the fuzz targets, here in the instrumented test build.

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "fuzz/fuzz.h"
#include "support.h"

int fuzz_mp4(const std::uint8_t*, std::size_t);
int fuzz_journal(const std::uint8_t*, std::size_t);
int fuzz_wav(const std::uint8_t*, std::size_t);
int fuzz_settings(const std::uint8_t*, std::size_t);
int fuzz_inkscript(const std::uint8_t*, std::size_t);
int fuzz_userdirs(const std::uint8_t*, std::size_t);

namespace {

namespace fs = std::filesystem;

struct Target {
    const char* name;
    int (*body)(const std::uint8_t*, std::size_t);
};

const Target kTargets[] = {
    {"mp4", fuzz_mp4}, {"journal", fuzz_journal}, {"wav", fuzz_wav}, {"settings", fuzz_settings}, {"inkscript", fuzz_inkscript},
    {"userdirs", fuzz_userdirs},
};

class FuzzFound : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzFound, EveryKeptInputPassesItsReader)
{
    const Target t = GetParam();
    int inputs = 0;
    for (const char* kind : {"seeds", "found"}) {
        const fs::path dir = fs::path(ORVANE_TEST_DATA) / "fuzz" / kind / t.name;
        if (!fs::exists(dir))
            continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            SCOPED_TRACE(e.path().string());
            const std::string bytes = orvane::test::read_file(e.path().string());
            // A fault aborts the program, or a sanitizer stops it, naming the input above.
            std::fprintf(stderr, "%s\n", e.path().c_str());
            EXPECT_EQ(t.body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0) << "no seed for " << t.name;
}

INSTANTIATE_TEST_SUITE_P(Readers, FuzzFound, ::testing::ValuesIn(kTargets), [](const auto& info) { return std::string(info.param.name); });

}  // namespace
