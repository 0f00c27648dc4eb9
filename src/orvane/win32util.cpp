#include "orvane/win32util.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "orvane/fsutil.h"
#include "orvane/naming.h"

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

namespace {

// Length of the blank character (Unicode white space, and the invisible zero-width space and
// byte-order mark) that starts `s`, in bytes; 0 when it starts with anything else.
std::size_t space_at(std::string_view s)
{
    char32_t cp = 0;
    const std::size_t len = utf8_at(s, 0, cp);
    return len && (is_space(cp) || cp == 0x200B || cp == 0xFEFF) ? len : 0;
}

}  // namespace

std::string trim_title(const std::string& title)
{
    std::string_view t(title);
    while (std::size_t n = space_at(t))
        t.remove_prefix(n);
    // From the end: step back to the start of the last character and test it.
    while (!t.empty()) {
        std::size_t start = t.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80)
            --start;
        const std::size_t n = space_at(t.substr(start));
        if (n == 0 || start + n != t.size())
            break;
        t.remove_suffix(n);
    }
    return std::string(t);
}

OverlayUse ink_overlay_use()
{
    // Wine's windows are X windows without the layered blending: the overlay would cover the
    // screen, and it cannot be switched on there.
    if (!wine_version().empty())
        return OverlayUse::not_under_wine;
    return compositing_active() ? OverlayUse::works : OverlayUse::no_compositing;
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
