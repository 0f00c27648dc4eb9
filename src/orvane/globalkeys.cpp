/*
 * Holds the tables of actions with their shown names and default labels, and reads key labels.
 * parse splits a label at its plus signs, gathers the modifiers as flags and turns the one other
 * part into a virtual-key code. portal_trigger goes through parse and writes the result in the
 * desktop portal's spelling, so both accept the same labels.
 */
#include "orvane/globalkeys.h"

#include <algorithm>
#include <cctype>

#include "orvane/naming.h"

namespace orvane {

namespace {

// Without the white space (Unicode's too) around it.
std::string trimmed(std::string_view s)
{
    std::size_t begin = 0, end = s.size();
    for (char32_t cp; begin < end;) {
        const std::size_t n = utf8_at(s, begin, cp);
        if (n == 0 || !is_space(cp))
            break;
        begin += n;
    }
    // Going backwards, the end may fall on the last byte of a longer character, so `at` steps over
    // continuation bytes (10xxxxxx) to the lead byte. For the three bytes E3 80 80 it moves back
    // two.
    while (end > begin) {
        std::size_t at = end - 1;
        while (at > begin && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80)
            --at;
        char32_t cp = 0;
        if (utf8_at(s, at, cp) == 0 || !is_space(cp))
            break;
        end = at;
    }
    return std::string(s.substr(begin, end - begin));
}

}  // namespace

// The order fixes the ids, so moving an entry changes them: "marker" is 3. GlobalKeys::remove_all
// releases ids 1 to 7, which matches the seven entries here.
const std::vector<std::string>& ACTIONS()
{
    static const std::vector<std::string> actions = {"toggle", "pause", "marker", "shot", "ink", "ink_pass", "ink_clear"};
    return actions;
}

const std::map<std::string, std::string>& NAMES()
{
    static const std::map<std::string, std::string> names = {
        {"toggle", "시작·정지"}, {"pause", "일시정지"},        {"marker", "표식"},
        {"shot", "스크린샷"},    {"ink", "필기 켜기·끄기"}, {"ink_pass", "아래 창 조작"},
        {"ink_clear", "필기 모두 지우기"},
    };
    return names;
}

// Has the same keys as ACTIONS, and each label is one that parse can read.
const std::map<std::string, std::string>& DEFAULTS()
{
    static const std::map<std::string, std::string> defaults = {
        {"toggle", "Ctrl+Alt+R"}, {"pause", "Ctrl+Alt+P"},    {"marker", "Ctrl+Alt+M"},     {"shot", "Ctrl+Alt+S"},
        {"ink", "Ctrl+Alt+D"},    {"ink_pass", "Ctrl+Alt+G"}, {"ink_clear", "Ctrl+Alt+0"},
    };
    return defaults;
}

std::optional<KeyCombo> parse(std::string_view label)
{
    // The full-width plus sign counts as "+".
    static constexpr std::string_view kWidePlus = "\xEF\xBC\x8B";
    std::string text;
    for (std::size_t i = 0; i < label.size();) {
        if (label.substr(i, kWidePlus.size()) == kWidePlus) {
            text += '+';
            i += kWidePlus.size();
        } else {
            text += label[i++];
        }
    }
    KeyCombo combo;
    std::string key;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        // Empty parts are passed over, so "Ctrl++R" reads like "Ctrl+R", and a plus sign cannot be
        // the key itself.
        if (part.empty())
            continue;
        std::string lower = part;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower == "ctrl" || lower == "control")
            combo.mods |= MOD_CONTROL;
        else if (lower == "alt")
            combo.mods |= MOD_ALT;
        else if (lower == "shift")
            combo.mods |= MOD_SHIFT;
        else if (lower == "win" || lower == "meta" || lower == "super")
            combo.mods |= MOD_WIN;
        else
            key = part;
    }
    // Modifiers alone make no combination. A key without modifiers does, with mods left at 0.
    if (key.empty())
        return std::nullopt;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
        // For letters and digits the virtual-key code equals the ASCII code of the capital or
        // digit: "r" gives 'R', 82.
        combo.vk = static_cast<unsigned char>(key[0]);
        return combo;
    }
    if (key.size() >= 2 && key[0] == 'F' &&
        std::all_of(key.begin() + 1, key.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // The value counts, however many leading zeros it has.
        const std::size_t first = std::min(key.find_first_not_of('0', 1), key.size());
        const std::string digits = key.substr(first);
        // "F05" leaves "5" and gives 5; "F00" leaves nothing and gives 0, which the range test
        // refuses. More than two digits are refused before std::stoi, so a long number cannot
        // overflow it.
        const int n = digits.empty() || digits.size() > 2 ? 0 : std::stoi(digits);
        if (n >= 1 && n <= 24) {
            // F1 is 112 and F24 is 135, so F5 becomes 111 + 5 = 116.
            combo.vk = 111 + static_cast<unsigned>(n);
            return combo;
        }
    }
    return std::nullopt;
}

std::string portal_trigger(std::string_view label)
{
    const std::optional<KeyCombo> combo = parse(label);
    if (!combo)
        return {};
    // The modifiers come out in this fixed order, whatever the label's: "shift+ctrl+f5" gives
    // "CTRL+SHIFT+F5".
    std::string out;
    for (auto [mod, name] : {std::pair{MOD_CONTROL, "CTRL+"}, std::pair{MOD_ALT, "ALT+"}, std::pair{MOD_SHIFT, "SHIFT+"},
                             std::pair{MOD_WIN, "LOGO+"}})
        if (combo->mods & mod)
            out += name;
    // Key names as the keyboard's symbols: small letters, digits, F1 … F24.
    if (combo->vk >= 112) {
        // The letters parse gives end at 'Z', 90, so a code from 112 up is a function key.
        out += 'F';
        out += std::to_string(combo->vk - 111);
    } else
        out += static_cast<char>(std::tolower(static_cast<int>(combo->vk)));
    return out;
}

}  // namespace orvane
