/*
 * Starts children with posix_spawn, then feeds, reads, waits for and kills them through pipe
 * descriptors and a process id held in Impl. After a spawn the parent keeps just its own pipe
 * ends, so that the end of a stream can be seen on either side. Reaping and kill share one mutex
 * and the reaped flag, because the system may give a reaped pid to another process. Closing the
 * input, killing and a last wait come in that order on destruction.
 */
#include "orvane/proc.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <string_view>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "orvane/clock.h"
#include "orvane/fsutil.h"

// The child gets this process's environment as it stands at the spawn.
extern char** environ;

namespace orvane {

namespace {

// A write to a pipe whose reader has gone must fail with EPIPE, not end the program.
void ignore_sigpipe_once()
{
    // The setting holds for the whole process, so once is enough; a second thread spawning at the
    // same time waits here until it is in place.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int& fd)
{
    // The -1 left behind makes a second close do nothing; the old number may by then belong to
    // another open file.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

// A descriptor of -1 means the stream was not piped or has been closed; reads and writes test for
// it first.
struct ChildProcess::Impl {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
    std::mutex mutex;  // guards pid reaping against kill from other threads
    // Once true, the pid must not be waited for or signalled again, and exit_code holds its final
    // value.
    bool reaped = false;
    int exit_code = 0;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusOr<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                            const SpawnOptions& options)
{
    ignore_sigpipe_once();
    if (argv.empty())
        return Status::fail("empty command");
    // The -1 marks an end that was never opened: close_fd skips it, and wire takes it as a request
    // for /dev/null.
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    // Takes the error number as an argument because the closes may change errno before the text is
    // made.
    auto fail = [&](int e) -> StatusOr<std::unique_ptr<ChildProcess>> {
        for (int* p : {in_pipe, out_pipe, err_pipe}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
        return Status::fail(errno_text(e));
    };
    // O_CLOEXEC keeps these ends out of every other child started meanwhile.
    if (options.stdin_pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0)
        return fail(errno);
    if (options.stdout_pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0)
        return fail(errno);
    if (options.stderr_pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0)
        return fail(errno);
#ifdef F_SETPIPE_SZ
    // The kernel may round the size up or refuse it, so stdin_capacity asks for the real one
    // later.
    if (options.stdin_pipe && options.stdin_pipe_bytes > 0)
        ::fcntl(in_pipe[1], F_SETPIPE_SZ, static_cast<int>(options.stdin_pipe_bytes));  // best effort
#endif

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy that dup2 makes in the child lacks close-on-exec, so 0, 1 and 2 survive the exec
    // while the original ends close.
    auto wire = [&](int pipe_end, int target, int null_flags) {
        if (pipe_end >= 0)
            posix_spawn_file_actions_adddup2(&actions, pipe_end, target);
        else
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
    };
    wire(in_pipe[0], 0, O_RDONLY);
    wire(out_pipe[1], 1, O_WRONLY);
    wire(err_pipe[1], 2, O_WRONLY);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec, so the child would inherit this process's
    // SIGPIPE setting without the reset.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The signal mask is inherited as well; an empty one frees the child from whatever the calling
    // thread blocks.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The pointers borrow argv's strings, which outlive the call.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // The error comes back as the result, not in errno. argv[0] is used as a path, with no search
    // of PATH.
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return fail(rc);

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->in = in_pipe[1];
    impl->out = out_pipe[0];
    impl->err = err_pipe[0];
    // The child has its own copies. With out_pipe[1] still open here, read_stdout would never
    // reach the end; with in_pipe[0] open, writes to a dead child would not fail.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess()
{
    close_stdin();
    // One look without waiting: a child that has not ended by now is killed, and the endless wait
    // then reaps it so that no zombie stays.
    if (wait(0) == std::nullopt) {
        kill();
        wait(-1);
    }
    close_fd(impl_->out);
    close_fd(impl_->err);
}

Status ChildProcess::write_stdin(const void* data, std::size_t size)
{
    if (impl_->in < 0)
        return Status::fail(errno_text(EBADF));
    const char* p = static_cast<const char*>(data);
    // A write cut short by a signal reports what it took: 40 of 100 bytes moves p by 40 and leaves
    // 60 for the next round.
    while (size > 0) {
        ssize_t n = ::write(impl_->in, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Status::fail(errno_text(errno));
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

void PipeMemoryFree::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

PipeMemory pipe_memory(std::size_t bytes)
{
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    // Rounds up to whole 2 MiB blocks, as aligned_alloc wants a multiple of the alignment:
    // 3,000,000 bytes become 4,194,304, and 0 becomes one block.
    const std::size_t whole = (std::max<std::size_t>(bytes, 1) + kHuge - 1) / kHuge * kHuge;
    auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(kHuge, whole));
    if (!p)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    // Only a hint: without huge pages the memory is as good, and the pipe pins it page by page.
    ::madvise(p, whole, MADV_HUGEPAGE);
#endif
    return PipeMemory(p);
}

Status ChildProcess::write_stdin_shared(const void* data, std::size_t size)
{
#ifdef __linux__
    if (impl_->in < 0)
        return Status::fail(errno_text(EBADF));
    iovec iov{const_cast<void*>(data), size};
    while (iov.iov_len > 0) {
        // The pipe refers to the caller's pages instead of a copy, so a change made too early
        // would show up in what the child reads.
        ssize_t n = ::vmsplice(impl_->in, &iov, 1, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Where vmsplice cannot be used, only the remaining bytes go through the copying
            // write, so nothing is sent twice.
            if (errno == EINVAL || errno == ENOSYS)
                return write_stdin(iov.iov_base, iov.iov_len);
            return Status::fail(errno_text(errno));
        }
        iov.iov_base = static_cast<char*>(iov.iov_base) + n;
        iov.iov_len -= static_cast<std::size_t>(n);
    }
    return {};
#else
    return write_stdin(data, size);
#endif
}

std::size_t ChildProcess::stdin_capacity() const
{
#ifdef F_GETPIPE_SZ
    if (impl_->in >= 0) {
        int n = ::fcntl(impl_->in, F_GETPIPE_SZ);
        if (n > 0)
            return static_cast<std::size_t>(n);
    }
#endif
    // The usual Linux pipe size, also the answer once the input is closed.
    return 65536;
}

bool ChildProcess::wait_reading_stdin(double timeout_seconds)
{
#ifdef __linux__
    // /proc/PID/syscall starts with the number of the call it waits in and its first argument.
    const std::string path = "/proc/" + std::to_string(impl_->pid) + "/syscall";
    const double deadline = mono_now() + timeout_seconds;
    for (;;) {
        // Opened anew each round to get the child's present state.
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            return false;
        long nr = -1;
        unsigned long fd = 1;
        int got = std::fscanf(f, "%ld %lx", &nr, &fd);
        std::fclose(f);
        // Waiting in a read with the pipe empty: everything written so far has been taken.
        int queued = 0;
        // On x86-64 a line starting "0 0x0" gives nr 0, which is read, and fd 0. FIONREAD counts
        // bytes still queued; with our end closed that test is skipped.
        if (got == 2 && nr == SYS_read && fd == 0 && (impl_->in < 0 || (ioctl(impl_->in, FIONREAD, &queued) == 0 && queued == 0)))
            return true;
        // "running" (no call) reads as nothing: keep looking.
        if (mono_now() >= deadline || wait(0))
            return false;
        // Reached only while the child runs and time is left; the wait(0) above also reaps a child
        // that has ended.
        sleep_seconds(0.005);
    }
#else
    (void)timeout_seconds;
    return false;
#endif
}

void ChildProcess::close_stdin()
{
    // The child sees the end of its input after it has read what is still queued.
    close_fd(impl_->in);
}

static std::ptrdiff_t read_fd(int fd, void* buffer, std::size_t size)
{
    if (fd < 0)
        return -1;
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        // May be fewer bytes than asked for; 0 means that every writer has closed the pipe.
        return n;
    }
}

std::ptrdiff_t ChildProcess::read_stdout(void* buffer, std::size_t size)
{
    return read_fd(impl_->out, buffer, size);
}

std::ptrdiff_t ChildProcess::read_stderr(void* buffer, std::size_t size)
{
    return read_fd(impl_->err, buffer, size);
}

std::optional<int> ChildProcess::wait(double timeout_seconds)
{
    // Called with WNOHANG, so the lock is held briefly and kill from another thread need not sit
    // out a long wait.
    auto try_reap = [this](int flags) -> bool {
        std::lock_guard lock(impl_->mutex);
        if (impl_->reaped)
            return true;
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(impl_->pid, &status, flags);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            return false;
        // Set even when waitpid fails, with -1 as the code, so that an endless wait still returns.
        impl_->reaped = true;
        if (r < 0)
            impl_->exit_code = -1;
        else if (WIFEXITED(status))
            impl_->exit_code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            impl_->exit_code = -WTERMSIG(status);
        return true;
    };
    if (try_reap(WNOHANG))
        return impl_->exit_code;
    if (timeout_seconds == 0)
        return std::nullopt;

    // A pidfd turns the wait into a poll with a time limit; older kernels fall back to short naps.
    int pidfd = -1;
#ifdef SYS_pidfd_open
    // A pidfd becomes readable when the process ends; on failure this is -1 and the loop naps
    // instead.
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, impl_->pid, 0));
#endif
    // Here -1 stands for no limit; the loop then goes round about once a second.
    double deadline = timeout_seconds < 0 ? -1 : mono_now() + timeout_seconds;
    for (;;) {
        double left = deadline < 0 ? 1.0 : deadline - mono_now();
        if (deadline >= 0 && left <= 0)
            break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            // The extra millisecond keeps a tiny remainder from spinning: 0.0004 s gives 1 ms, not
            // 0.
            int ms = static_cast<int>(std::min(left, 1.0) * 1000) + 1;
            ::poll(&p, 1, ms);
        } else {
            sleep_seconds(std::min(left, 0.005));
        }
        if (try_reap(WNOHANG)) {
            if (pidfd >= 0)
                ::close(pidfd);
            return impl_->exit_code;
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return std::nullopt;
}

void ChildProcess::kill()
{
    std::lock_guard lock(impl_->mutex);
    // An ended child that is not yet reaped still holds its pid, so under the lock the signal
    // cannot hit a stranger.
    if (!impl_->reaped && impl_->pid > 0)
        ::kill(impl_->pid, SIGKILL);
}

std::int64_t current_pid()
{
    return static_cast<std::int64_t>(::getpid());
}

std::string self_exe_path()
{
    char buf[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string find_in_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path || name.empty())
        return {};
    const std::string_view all(path);
    std::size_t start = 0;
    // The <= visits an empty last entry too: "/bin:" yields /bin, then the current folder.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string_view::npos)
            end = all.size();
        const std::string_view dir = all.substr(start, end - start);
        // Built by appending into reserved room: GCC 12 at -O3 misreads string concatenation
        // and assignment from a literal here as overlapping copies (-Werror=restrict).
        std::string candidate;
        candidate.reserve(dir.size() + name.size() + 2);
        if (dir.empty())
            candidate.push_back('.');  // an empty entry means the current folder, as for execvp
        else
            candidate.append(dir.data(), dir.size());
        candidate.push_back('/');
        candidate.append(name);
        struct stat st{};
        // Folders can carry the execute bit as well, hence the test for a regular file.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

std::string executable_name(const std::string& stem)
{
    return stem;
}

void set_thread_name(const std::string& name)
{
    // Linux allows 15 characters.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::int64_t ChildProcess::pid() const
{
    return impl_->pid;
}

const char* no_ffmpeg_message()
{
    return "ffmpeg 를 찾지 못했다. ffmpeg 패키지를 설치한다.";
}

}  // namespace orvane
