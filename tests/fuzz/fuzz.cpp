/*
 * Gives the fuzzers files and an emptied folder under one root per process, named by process id,
 * made on first use and removed at normal exit.
 */
#include "fuzz.h"

#include <filesystem>
#include <fstream>
#include <cstdlib>

#include <unistd.h>

namespace orvane::fuzz {

namespace {

std::filesystem::path own_root()
{
    // Memory-backed where there is one: the fuzzers write a file per input.
    const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    static const std::filesystem::path root = base / ("orvane-fuzz-" + std::to_string(::getpid()));
    // Must follow root: exit handlers and static destructors run in reverse order, so the removal
    // still finds root alive.
    static const bool made = [] {
        std::filesystem::create_directories(root);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root, ec);
        });
        return true;
    }();
    (void)made;
    return root;
}

}  // namespace

std::string input_file(const char* name, const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path p = own_root() / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before a reader gets the path.
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return p.string();
}

std::string scratch_folder()
{
    const std::filesystem::path p = own_root() / "folder";
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

}  // namespace orvane::fuzz
