#pragma once
// Child processes and facts about this process. A child is always started from an argument
// list, never through a shell; on Windows without a console window.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/status.h"

namespace orvane {

// Memory for ChildProcess::write_stdin_shared. Where the system has huge pages it is made of
// them: handing it to the pipe then pins a few large pages instead of hundreds of small ones
// (about 0.1 ms against 0.25 ms for a 1080p picture).
struct PipeMemoryFree {
    void operator()(std::uint8_t* p) const noexcept;
};
using PipeMemory = std::unique_ptr<std::uint8_t[], PipeMemoryFree>;
PipeMemory pipe_memory(std::size_t bytes);

struct SpawnOptions {
    bool stdin_pipe = false;   // otherwise the null device
    bool stdout_pipe = false;  // otherwise the null device
    bool stderr_pipe = false;  // otherwise the null device
    std::size_t stdin_pipe_bytes = 0;  // a larger pipe buffer, where the system allows it
};

class ChildProcess {
public:
    // argv[0] is the executable's full path; or why it could not start.
    static StatusOr<std::unique_ptr<ChildProcess>> spawn(const std::vector<std::string>& argv,
                                                         const SpawnOptions& options = {});
    ~ChildProcess();  // kills and reaps a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Writes everything or fails (the child has ended or closed its input).
    Status write_stdin(const void* data, std::size_t size);
    // Hands the bytes to the child's input without copying where the system can (Linux pipes):
    // the caller must leave them unchanged until the child has read them, which is certain once
    // as many further bytes as stdin_capacity() have been written after them.
    Status write_stdin_shared(const void* data, std::size_t size);
    // Bytes the input pipe holds before a write waits for the child.
    std::size_t stdin_capacity() const;
    void close_stdin();
    // Waits until the child sits reading its input and has taken every byte written to it, where
    // the system can tell (Linux); true then, false on time-out or where it cannot be told.
    bool wait_reading_stdin(double timeout_seconds);
    // Blocking reads: bytes read, 0 at the end of the output, -1 on failure.
    std::ptrdiff_t read_stdout(void* buffer, std::size_t size);
    std::ptrdiff_t read_stderr(void* buffer, std::size_t size);

    // Exit code once the child has ended (negative: killed by that signal); none on time-out.
    // A negative timeout waits for ever.
    std::optional<int> wait(double timeout_seconds);
    // Ends the child at once. Safe from any thread, also after it has ended.
    void kill();
    // The system's process id of the child.
    std::int64_t pid() const;

    struct Impl;

private:
    explicit ChildProcess(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

std::int64_t current_pid();
// Full path of this program's executable, or "" when it cannot be told.
std::string self_exe_path();
// First executable of that name on the PATH, or "".
std::string find_in_path(const std::string& name);
// A program's file name for its stem: "ffmpeg.exe" on Windows, "ffmpeg" elsewhere.
std::string executable_name(const std::string& stem);
// The main window's word when no ffmpeg is found: how a user of this system gets one.
const char* no_ffmpeg_message();

// Names the calling thread for debuggers and process listings.
void set_thread_name(const std::string& name);

}  // namespace orvane
