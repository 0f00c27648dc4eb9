/*
 * Keeps the screen-cast grants of the whole process in one map behind a mutex, keyed by monitor
 * geometry. The functions that read or write the map take the lock themselves; the line
 * conversions go through them, so formatting and parsing run without it.
 */
#include "orvane/portal.h"

#include <mutex>

namespace orvane {

namespace {

std::mutex tokens_mutex;
std::map<std::string, std::string>& tokens()
{
    static std::map<std::string, std::string> kept;
    return kept;
}

}  // namespace

// Size, then position: a 1920 by 1080 monitor at left 1920, top 0 gives "1920x1080+1920+0".
std::string cast_key(const Rect& monitor)
{
    return std::to_string(monitor.width) + "x" + std::to_string(monitor.height) + "+" + std::to_string(monitor.left) +
           "+" + std::to_string(monitor.top);
}

std::map<std::string, std::string> cast_tokens()
{
    std::lock_guard lock(tokens_mutex);
    return tokens();
}

void set_cast_tokens(std::map<std::string, std::string> kept)
{
    std::lock_guard lock(tokens_mutex);
    tokens() = std::move(kept);
}

// An empty token drops the monitor's grant.
void set_cast_token(const std::string& key, const std::string& token)
{
    std::lock_guard lock(tokens_mutex);
    if (token.empty())
        tokens().erase(key);
    else
        tokens()[key] = token;
}

std::vector<std::string> cast_token_lines()
{
    std::vector<std::string> lines;
    for (const auto& [key, token] : cast_tokens())
        lines.push_back(key + " " + token);
    return lines;
}

// Replaces all kept grants; a later line for the same key wins.
void load_cast_token_lines(const std::vector<std::string>& lines)
{
    std::map<std::string, std::string> kept;
    for (const std::string& line : lines) {
        const auto space = line.find(' ');
        if (space != std::string::npos && space > 0 && space + 1 < line.size())
            kept[line.substr(0, space)] = line.substr(space + 1);
    }
    set_cast_tokens(std::move(kept));
}

}  // namespace orvane
