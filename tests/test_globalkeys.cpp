/*
 * Feeds tables of shortcut labels to the parser and to the portal spelling, where a label without
 * a usable key gives nullopt from the first and an empty string from the second.
 */
#include <gtest/gtest.h>

#include "orvane/globalkeys.h"

using namespace orvane;

TEST(GlobalKeys, LabelGrammar)
{
    // Letters and digits give their ASCII code and F1 is 112, so F9 is 112 + 8 = 120. Of two keys
    // the last wins: A+B gives 66, the B. Leading zeros of an F number do not count, and one too
    // long for an integer gives nullopt.
    struct Case {
        const char* label;
        std::optional<KeyCombo> want;
    } cases[] = {
        {"ctrl+ALT+r", KeyCombo{MOD_CONTROL | MOD_ALT, 82}},
        {"Ctrl + Alt + R", KeyCombo{MOD_CONTROL | MOD_ALT, 82}},
        {"Ctrl＋Alt＋R", KeyCombo{MOD_CONTROL | MOD_ALT, 82}},
        {"Ctrl+Alt+0", KeyCombo{MOD_CONTROL | MOD_ALT, 48}},
        {"F12", KeyCombo{0, 123}},
        {"Ctrl+Shift+F9", KeyCombo{MOD_CONTROL | MOD_SHIFT, 120}},
        {"Win+Alt+M", KeyCombo{MOD_WIN | MOD_ALT, 77}},
        {"control+meta+super+a", KeyCombo{MOD_CONTROL | MOD_WIN, 65}},
        {"Alt+Ctrl+Alt+F24", KeyCombo{MOD_CONTROL | MOD_ALT, 135}},
        {"A+B", KeyCombo{0, 66}},
        {"Ctrl++R", KeyCombo{MOD_CONTROL, 82}},
        {"\u3000Ctrl+R\u3000", KeyCombo{MOD_CONTROL, 82}},
        {"Ctrl+Alt", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+F0", std::nullopt},
        {"Ctrl+F007", KeyCombo{MOD_CONTROL, 118}},
        {"F00000000000000000000001", KeyCombo{0, 112}},
        {"F99999999999999999999", std::nullopt},
        {"Ctrl+Alt+Space", std::nullopt},
        {"Ctrl+;", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.label), c.want) << c.label;
    for (const std::string& a : ACTIONS())
        EXPECT_TRUE(parse(DEFAULTS().at(a))) << a << " has a readable default";
}

// What a Wayland desktop is asked to bind: its own modifier names, keys as keyboard symbols.
TEST(GlobalKeys, PortalTriggers)
{
    // The modifiers come out in one fixed order, whatever the label's own; letters turn to lower
    // case while F keys stay as they are.
    const std::pair<const char*, const char*> cases[] = {
        {"Ctrl+Alt+R", "CTRL+ALT+r"},
        {"Win+Shift+Ctrl+Alt+0", "CTRL+ALT+SHIFT+LOGO+0"},
        {"Ctrl+F9", "CTRL+F9"},
        {"F24", "F24"},
        {"Ctrl+Alt", ""},
    };
    for (auto [label, want] : cases)
        EXPECT_EQ(portal_trigger(label), want) << label;
}
