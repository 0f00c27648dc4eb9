#pragma once
// Running cross-compiled Windows programs under wine, on the test servers.

#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/procio.h"

namespace orvane::test {

// Every wine run shares one prefix (making a new one takes seconds) and stays quiet.
inline void set_wine_env()
{
    setenv("WINEPREFIX", ORVANE_WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
}

// Runs a Windows program; its output with Windows line ends made plain.
inline RunOutput wine_run(const std::string& exe, const std::vector<std::string>& args = {})
{
    set_wine_env();
    std::vector<std::string> argv = {"/usr/bin/wine", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOutput r = run_process(argv, 120);
    std::erase(r.out, '\r');
    return r;
}

// The Windows name of a path on this machine (wine's Z: drive).
inline std::string windows_path(std::string unix_path)
{
    for (char& c : unix_path)
        if (c == '/')
            c = '\\';
    return "Z:" + unix_path;
}

}  // namespace orvane::test
