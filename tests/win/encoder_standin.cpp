// Takes the encoder's place under wine, where a Windows pipe cannot reach the Linux ffmpeg.
// Built as "ffmpeg.exe" in a folder of its own, put on wine's PATH by the test. Qt-free.
//
// Given a raw picture stream on standard input ("-i -"), it keeps what arrives so that the test
// can check it:
//   OUTPUT.raw    every byte read from the pipe, in order
//   OUTPUT.args   its arguments, one per line
// and creates OUTPUT empty. "-encoders" lists libx264. Anything else is refused with exit 1, as
// a failing ffmpeg would.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string narrow(const wchar_t* w)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring widen(const std::string& s)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1)
        MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
    return w;
}

std::string after(const std::vector<std::string>& args, const std::string& opt)
{
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == opt)
            return args[i + 1];
    return {};
}

HANDLE create(const std::string& path)
{
    return CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool write_all(HANDLE h, const void* data, DWORD size)
{
    DWORD done = 0;
    return WriteFile(h, data, size, &done, nullptr) && done == size;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(narrow(argv[i]));
    for (const std::string& a : args) {
        if (a == "-encoders") {
            std::printf(" V....D libx264              stand-in\n");
            return 0;
        }
    }
    if (after(args, "-i") != "-" || args.size() < 2) {
        std::fprintf(stderr, "encoder stand-in: takes only a raw stream on its input\n");
        return 1;
    }
    const std::string output = args.back();
    HANDLE raw = create(output + ".raw");
    HANDLE empty = create(output);
    if (raw == INVALID_HANDLE_VALUE || empty == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "encoder stand-in: cannot create the output\n");
        return 1;
    }
    CloseHandle(empty);

    std::vector<char> buf(1 << 16);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) || got == 0)
            break;  // the writer closed the pipe
        if (!write_all(raw, buf.data(), got)) {
            std::fprintf(stderr, "encoder stand-in: write failed\n");
            return 1;
        }
    }
    CloseHandle(raw);

    std::string text;
    for (const std::string& a : args)
        text += a + "\n";
    HANDLE list = create(output + ".args");
    if (list == INVALID_HANDLE_VALUE || !write_all(list, text.data(), static_cast<DWORD>(text.size())))
        return 1;
    CloseHandle(list);
    return 0;
}
