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
    auto* p = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(bytes, 1)));
    if (!p)
        throw std::bad_alloc();
    return PipeMemory(p);
}

namespace {

std::wstring widen(const std::string& s)
{
    if (s.empty())
        return {};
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
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string msg = text ? narrow(text) : "error " + std::to_string(err);
    if (text)
        LocalFree(text);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' '))
        msg.pop_back();
    return msg;
}

// Quotes one argument the way the C runtime splits a command line.
void append_quoted(std::wstring& line, const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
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
    if (h && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    h = nullptr;
}

}  // namespace

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE in = nullptr, out = nullptr, err = nullptr;
    SRWLOCK lock = SRWLOCK_INIT;  // guards the handle against kill from other threads
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusOr<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                            const SpawnOptions& options)
{
    if (argv.empty())
        return Status::fail("empty command");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr, child_err = nullptr;
    HANDLE parent_in = nullptr, parent_out = nullptr, parent_err = nullptr;
    auto fail = [&](DWORD e) -> StatusOr<std::unique_ptr<ChildProcess>> {
        for (HANDLE* h : {&child_in, &child_out, &child_err, &parent_in, &parent_out, &parent_err})
            close_handle(*h);
        return Status::fail(last_error_text(e));
    };
    auto open_null = [&](DWORD access) {
        return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    };
    if (options.stdin_pipe) {
        DWORD size = static_cast<DWORD>(options.stdin_pipe_bytes);
        if (!CreatePipe(&child_in, &parent_in, &inherit, size))
            return fail(GetLastError());
        SetHandleInformation(parent_in, HANDLE_FLAG_INHERIT, 0);
    } else {
        child_in = open_null(GENERIC_READ);
    }
    if (options.stdout_pipe) {
        if (!CreatePipe(&parent_out, &child_out, &inherit, 0))
            return fail(GetLastError());
        SetHandleInformation(parent_out, HANDLE_FLAG_INHERIT, 0);
    } else {
        child_out = open_null(GENERIC_WRITE);
    }
    if (options.stderr_pipe) {
        if (!CreatePipe(&parent_err, &child_err, &inherit, 0))
            return fail(GetLastError());
        SetHandleInformation(parent_err, HANDLE_FLAG_INHERIT, 0);
    } else {
        child_err = open_null(GENERIC_WRITE);
    }

    // Only these three handles go to the child, whatever else is inheritable at the moment.
    HANDLE handles[3] = {child_in, child_out, child_err};
    SIZE_T attr_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_buf(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size))
        return fail(GetLastError());
    UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_in;
    si.StartupInfo.hStdOutput = child_out;
    si.StartupInfo.hStdError = child_err;
    si.lpAttributeList = attrs;

    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i)
            line += L' ';
        append_quoted(line, widen(argv[i]));
    }
    std::wstring exe = widen(argv[0]);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                             &si.StartupInfo, &pi);
    DWORD create_err = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    if (!ok)
        return fail(create_err);
    CloseHandle(pi.hThread);
    close_handle(child_in);
    close_handle(child_out);
    close_handle(child_err);

    auto impl = std::make_unique<Impl>();
    impl->process = pi.hProcess;
    impl->in = parent_in;
    impl->out = parent_out;
    impl->err = parent_err;
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::~ChildProcess()
{
    close_stdin();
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
    if (impl_->in && GetNamedPipeInfo(impl_->in, nullptr, &out_size, nullptr, nullptr) && out_size > 0)
        return out_size;
    return 4096;
}

bool ChildProcess::wait_reading_stdin(double)
{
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
    DWORD ms = timeout_seconds < 0 ? INFINITE : static_cast<DWORD>(timeout_seconds * 1000);
    if (WaitForSingleObject(impl_->process, ms) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(impl_->process, &code);
    return static_cast<int>(code);
}

void ChildProcess::kill()
{
    AcquireSRWLockExclusive(&impl_->lock);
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
    n = GetEnvironmentVariableW(L"PATH", path.data(), n);
    path.resize(n);
    for (const std::string& candidate : windows_path_candidates(narrow(path), name)) {
        const DWORD attrs = GetFileAttributesW(widen(candidate).c_str());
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
