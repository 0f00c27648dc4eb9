/*
 * Runs children with CreateProcessW, using UTF-8 strings outside and UTF-16 at the system calls.
 * spawn opens three standard handles, create_child starts the program with just those, and the
 * parent's pipe ends then move into Impl. The process handle stays valid after the child has
 * ended, so wait can be repeated and nothing needs reaping. kill and the closing of that handle in
 * the destructor exclude each other through the lock.
 */
#include "orvane/proc.h"
#include "orvane/procio.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <windows.h>

#include "orvane/fsutil.h"

namespace orvane {

void PipeMemoryFree::operator()(std::uint8_t* p) const noexcept
{
    std::free(p);
}

// Windows pipes copy what is written: plain memory does.
PipeMemory pipe_memory(std::size_t bytes)
{
    // malloc(0) may return null, which would be mistaken for lack of memory.
    auto* p = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(bytes, 1)));
    if (!p)
        throw std::bad_alloc();
    return PipeMemory(p);
}

namespace {

std::wstring widen(const std::string& s)
{
    // The conversion call reports an error for length 0, so empty text is answered here.
    if (s.empty())
        return {};
    // The first call measures, the second fills. With the length given, n counts no terminating
    // null.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const std::wstring& w)
{
    if (w.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::string last_error_text(DWORD err)
{
    wchar_t* text = nullptr;
    // The system allocates the text and stores its address in `text`, hence the cast and the
    // LocalFree. Inserts are ignored because no arguments are supplied for them.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string msg = text ? narrow(text) : "error " + std::to_string(err);
    if (text)
        LocalFree(text);
    // System messages end with a line break, which would spoil a one-line status.
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' '))
        msg.pop_back();
    return msg;
}

// Quotes one argument the way the C runtime splits a command line.
void append_quoted(std::wstring& line, const std::wstring& arg)
{
    // Backslashes alone need no quoting, as they are special only before a quote. An empty
    // argument must become "" or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    // No end test here: a run of backslashes may reach the end of the argument, and that case
    // needs its own treatment before the break.
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // Doubled for the run, plus one to escape the quote: a\"b is written as a\\\"b.
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += *it;
        }
    }
    line += L'"';
}

void close_handle(HANDLE& h)
{
    // Both values mean no handle: CreateFileW fails with INVALID_HANDLE_VALUE, while unused fields
    // are null.
    if (h && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    h = nullptr;
}

}  // namespace

// A null stream handle means it was not piped or has been closed.
struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE in = nullptr, out = nullptr, err = nullptr;
    SRWLOCK lock = SRWLOCK_INIT;  // guards the handle against kill from other threads
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// The child's three standard handles and our ends of the pipes among them.
struct StdHandles {
    HANDLE child[3] = {nullptr, nullptr, nullptr};
    // Stays null for a stream sent to NUL, so that reading or writing it later fails cleanly.
    HANDLE parent[3] = {nullptr, nullptr, nullptr};
    void close_all()
    {
        for (int k = 0; k < 3; ++k) {
            close_handle(child[k]);
            close_handle(parent[k]);
        }
    }
};

// Handle `k` (0 in, 1 out, 2 err) as a pipe whose other end stays ours, or NUL. 0 or the error.
DWORD open_std(StdHandles& h, int k, bool pipe, std::size_t pipe_bytes)
{
    // TRUE makes the handles inheritable, which the handle list in create_child requires.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const bool input = k == 0;
    if (!pipe) {
        h.child[k] = CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
        return 0;
    }
    // CreatePipe gives the read end first, so the two arguments swap: the child reads its input
    // but writes its outputs. A size of 0 means the system's default.
    const BOOL made = input ? CreatePipe(&h.child[k], &h.parent[k], &inherit, static_cast<DWORD>(pipe_bytes))
                            : CreatePipe(&h.parent[k], &h.child[k], &inherit, 0);
    if (!made)
        return GetLastError();
    // Both ends were made inheritable; a child holding the write end of its own input would never
    // see that input end.
    SetHandleInformation(h.parent[k], HANDLE_FLAG_INHERIT, 0);
    return 0;
}

std::wstring command_line(const std::vector<std::string>& argv)
{
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i)
            line += L' ';
        append_quoted(line, widen(argv[i]));
    }
    return line;
}

// Starts the program with only the three standard handles inherited, whatever else is
// inheritable at the moment. 0 or the error.
DWORD create_child(const std::vector<std::string>& argv, HANDLE (&handles)[3], PROCESS_INFORMATION& pi)
{
    SIZE_T attr_size = 0;
    // This call fails by design and only reports the size needed.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
        return GetLastError();
    // The list keeps a pointer to `handles`, not a copy, so the array must live until the list is
    // deleted.
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);
    STARTUPINFOEXW si{};
    // The size of the extended structure, to match EXTENDED_STARTUPINFO_PRESENT below.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = handles[0];
    si.StartupInfo.hStdOutput = handles[1];
    si.StartupInfo.hStdError = handles[2];
    si.lpAttributeList = attrs;
    // CreateProcessW may write into the command line, so it gets a modifiable string.
    std::wstring line = command_line(argv);
    const std::wstring exe = widen(argv[0]);
    // With the executable passed separately, the system need not guess where a path with spaces
    // ends. The TRUE is needed for the handle list to work.
    const BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi);
    // Read before the clean-up call, which could change the last error.
    const DWORD create_err = ok ? 0 : GetLastError();
    DeleteProcThreadAttributeList(attrs);
    return create_err;
}

}  // namespace

StatusOr<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                            const SpawnOptions& options)
{
    if (argv.empty())
        return Status::fail("empty command");
    StdHandles h;
    DWORD e = open_std(h, 0, options.stdin_pipe, options.stdin_pipe_bytes);
    // Each step runs only while e is 0, so the first error survives to the common clean-up.
    if (!e)
        e = open_std(h, 1, options.stdout_pipe, 0);
    if (!e)
        e = open_std(h, 2, options.stderr_pipe, 0);
    PROCESS_INFORMATION pi{};
    if (!e)
        e = create_child(argv, h.child, pi);
    if (e) {
        h.close_all();
        return Status::fail(last_error_text(e));
    }
    CloseHandle(pi.hThread);
    // With our copies of the child's ends closed, reads report a broken pipe once the child is
    // gone.
    for (HANDLE& child : h.child)
        close_handle(child);
    auto impl = std::make_unique<Impl>();
    impl->process = pi.hProcess;
    impl->in = h.parent[0];
    impl->out = h.parent[1];
    impl->err = h.parent[2];
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess()
{
    close_stdin();
    // Same order as on POSIX: end the input, look once, then kill and wait. The process handle
    // goes last because wait and kill use it.
    if (wait(0) == std::nullopt) {
        kill();
        wait(-1);
    }
    close_handle(impl_->out);
    close_handle(impl_->err);
    AcquireSRWLockExclusive(&impl_->lock);
    close_handle(impl_->process);
    ReleaseSRWLockExclusive(&impl_->lock);
}

Status ChildProcess::write_stdin(const void* data, std::size_t size)
{
    if (!impl_->in)
        return Status::fail(last_error_text(ERROR_INVALID_HANDLE));
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so 3 GiB go out as three writes of 1 GiB.
        DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(impl_->in, p, chunk, &written, nullptr))
            return Status::fail(last_error_text(GetLastError()));
        p += written;
        size -= written;
    }
    return {};
}

Status ChildProcess::write_stdin_shared(const void* data, std::size_t size)
{
    return write_stdin(data, size);
}

std::size_t ChildProcess::stdin_capacity() const
{
    DWORD out_size = 0;
    // Asks the system for the real buffer size, since the one given to CreatePipe is only a
    // suggestion.
    if (impl_->in && GetNamedPipeInfo(impl_->in, nullptr, &out_size, nullptr, nullptr) && out_size > 0)
        return out_size;
    return 4096;
}

bool ChildProcess::wait_reading_stdin(double)
{
    // Returns at once, without using up the time limit.
    return false;
}

void ChildProcess::close_stdin()
{
    close_handle(impl_->in);
}

static std::ptrdiff_t read_handle(HANDLE h, void* buffer, std::size_t size)
{
    if (!h)
        return -1;
    DWORD got = 0;
    DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    // A broken pipe means that the writers have closed it, which is the normal end of the output.
    if (!ReadFile(h, buffer, want, &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t ChildProcess::read_stdout(void* buffer, std::size_t size)
{
    return read_handle(impl_->out, buffer, size);
}

std::ptrdiff_t ChildProcess::read_stderr(void* buffer, std::size_t size)
{
    return read_handle(impl_->err, buffer, size);
}

std::optional<int> ChildProcess::wait(double timeout_seconds)
{
    // Fractions of a millisecond are dropped: 0.5 s gives 500, while 0.0004 s gives 0 and just
    // looks once.
    DWORD ms = timeout_seconds < 0 ? INFINITE : static_cast<DWORD>(timeout_seconds * 1000);
    if (WaitForSingleObject(impl_->process, ms) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(impl_->process, &code);
    // Large codes turn negative: 0xC0000005 becomes -1073741819. Here a negative value is no
    // signal number.
    return static_cast<int>(code);
}

void ChildProcess::kill()
{
    AcquireSRWLockExclusive(&impl_->lock);
    // A child ended this way reports exit code 1, the same as one that returned 1 itself.
    if (impl_->process)
        TerminateProcess(impl_->process, 1);
    ReleaseSRWLockExclusive(&impl_->lock);
}

std::int64_t current_pid()
{
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

std::string self_exe_path()
{
    std::wstring buf(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // On failure n is 0, so the result is the empty string.
    buf.resize(n);
    return narrow(buf);
}

std::string find_in_path(const std::string& name)
{
    // Not SearchPathW: it looks in the current folder before PATH.
    DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (n == 0)
        return {};
    std::wstring path(n, L'\0');
    // The first call counted the terminating null, this one does not; the resize drops it.
    n = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
    for (const std::string& candidate : windows_path_candidates(narrow(path), name)) {
        const DWORD attrs = GetFileAttributesW(widen(candidate).c_str());
        // Tests only that the file exists and is no folder.
        if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY))
            return candidate;
    }
    return {};
}

std::string executable_name(const std::string& stem)
{
    return stem + ".exe";
}

void set_thread_name(const std::string& name)
{
    // SetThreadDescription exists from Windows 10 1607; look it up instead of linking it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel)
        return;
    // Fetched as a generic function pointer and cast to its real signature at the call; where the
    // function is absent, the thread stays unnamed.
    auto proc = reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription"));
    if (proc)
        reinterpret_cast<SetDescription>(proc)(GetCurrentThread(), widen(name).c_str());
}

std::int64_t ChildProcess::pid() const
{
    return impl_->process ? static_cast<std::int64_t>(GetProcessId(impl_->process)) : -1;
}

const char* no_ffmpeg_message()
{
    return "ffmpeg 를 찾지 못했다. Orvane 을 다시 설치하거나 ffmpeg.exe 를 orvane.exe 옆에 둔다.";
}

}  // namespace orvane
