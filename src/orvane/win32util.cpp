#include "orvane/win32util.h"

#include <filesystem>
#include <system_error>

#include "orvane/fsutil.h"

namespace orvane {

namespace fs = std::filesystem;

std::string WindowInfo::label() const
{
    return title + "  (" + std::to_string(rect.width) + " × " + std::to_string(rect.height) + ")";
}

bool is_shell_title(const std::string& t)
{
    return t == "Program Manager" || t == "Windows 입력 환경";
}

std::string trim_title(const std::string& title)
{
    const char* space = " \t\r\n\v\f";
    const auto first = title.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return title.substr(first, title.find_last_not_of(space) - first + 1);
}

std::optional<double> free_space_mb(const std::string& path)
{
    std::error_code ec;
    fs::path p = u8path(path);
    // Walk up to the nearest existing folder, stopping at a root.
    while (!p.empty() && !fs::is_directory(p, ec)) {
        fs::path parent = p.parent_path();
        if (parent == p || p == p.root_path())
            break;
        p = std::move(parent);
    }
    ec.clear();
    if (p.empty())
        p = fs::current_path(ec);
    if (ec)
        return std::nullopt;
    const fs::space_info info = fs::space(p, ec);
    if (ec || info.available == static_cast<std::uintmax_t>(-1))
        return std::nullopt;
    return static_cast<double>(info.available) / 1048576.0;
}

}  // namespace orvane
