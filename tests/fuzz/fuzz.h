#pragma once
// One body per reader, built two ways: as a libFuzzer target (clang, -fsanitize=fuzzer) and as a
// plain function that the table test runs on every input a fuzzer ever stopped on.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef ORVANE_LIBFUZZER
#define ORVANE_FUZZ(name) extern "C" int LLVMFuzzerTestOneInput
#else
#define ORVANE_FUZZ(name) int fuzz_##name
#endif

namespace orvane::fuzz {

// A broken promise of the reader: stops the run where a sanitizer would.
#define ORVANE_FUZZ_CHECK(cond)                                                            \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// The readers take paths: the input goes to a file of this process's own, rewritten each time.
std::string input_file(const char* name, const std::uint8_t* data, std::size_t size);
// A folder of this process's own, emptied each time.
std::string scratch_folder();

}  // namespace orvane::fuzz
