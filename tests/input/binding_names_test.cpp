/*
 * Pins the binding name tables by their sizes, by sample lookups with aliases among them, by names
 * that must be absent, and last by complete lists of expected pairs. The tables are read and never
 * changed here, so the tests share no mutable state and need no order. The last test is the
 * strictest: equal sizes plus a successful lookup of each listed name leave no room for an extra
 * entry. Adding a binding therefore means updating its expected list, the size of its table and
 * the total of 212.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "input/binding_names.h"

namespace {

TEST(BindingNames, TablesHoldEveryNameOnce) {
    // A name written twice would collapse into one entry and shrink its table.
    EXPECT_EQ(Input::ButtonCodes.size(), 50u);
    // Sizes count names, not codes: these eleven names cover ten codes, since hotkey_trophy_list
    // and hotkey_trophy_list_pad share 0xF0000012.
    EXPECT_EQ(Input::HotkeyCodes.size(), 11u);
    // Eight half-axis names, four whole-axis names and the triggers l2 and r2 make 14.
    EXPECT_EQ(Input::AxisCodes.size(), 14u);
    // 26 letters, 10 digits, 12 function keys and 89 further names make 137.
    EXPECT_EQ(Input::KeyCodes.size(), 137u);
}

TEST(BindingNames, CodeLookups) {
    struct Case {
        // The button, hotkey and key tables have this one type, so a row can point at whichever it
        // needs. std::less<> makes the comparison transparent, which lets find take a string_view
        // without building a std::string.
        const std::map<std::string, std::uint32_t, std::less<>>* table;
        std::string_view name;
        std::uint32_t code;
    };
    const auto* buttons = &Input::ButtonCodes;
    const auto* hotkeys = &Input::HotkeyCodes;
    const auto* keys = &Input::KeyCodes;
    // Aliases are separate entries: back and share both give 4, and a change to one of them would
    // leave the other behind.
    const Case cases[] = {
        {buttons, "cross", 0},
        {buttons, "back", 4},
        {buttons, "share", 4},
        {buttons, "options", 6},
        {buttons, "lpaddle_low", 19},
        {buttons, "l5", 19},
        {buttons, "touchpad_left", 27},
        {buttons, "touchpad_two_finger", 36},
        {buttons, "leftjoystick_halfmode", 0x10000},
        {buttons, "qln_walk", 0x10000},
        {buttons, "mouse_gyro_hold", 0x4000000},
        {buttons, "qln_evade", 0x8000000},
        {buttons, "qln_rotate_camera", 0x8000007},
        {hotkeys, "hotkey_fullscreen", 0xF0000001},
        {hotkeys, "hotkey_capture_frame", 0xF0000009},
        {hotkeys, "hotkey_toggle_mouse_to_touchpad_swipe", 0xF0000011},
        {hotkeys, "hotkey_trophy_list", 0xF0000012},
        {hotkeys, "hotkey_trophy_list_pad", 0xF0000012},
        {keys, "a", 0x61},
        {keys, "z", 0x7A},
        {keys, "0", 0x30},
        {keys, "f12", 0x40000045},
        {keys, "question", 0x3F},
        {keys, "backspace", 0x08},
        {keys, "end", 0x4000004D},
        {keys, "lmeta", 0x400000E3},
        {keys, "lwin", 0x400000E3},
        {keys, "rwin", 0x400000E7},
        {keys, "kp9", 0x40000061},
        {keys, "kp0", 0x40000062},
        {keys, "kpcomma", 0x40000085},
        {keys, "sidebuttonforward", 5},
        {keys, "mousewheelleft", 0x408},
        {keys, "mousewheelright", 0x40A},
        {keys, "unmapped", Input::UnmappedKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = c.table->find(c.name);
        // A missing name ends the test here, because reading found->second from end() would be
        // undefined.
        ASSERT_NE(found, c.table->end());
        EXPECT_EQ(found->second, c.code);
    }
}

TEST(BindingNames, AxisLookups) {
    // The axis table holds an AxisMapping instead of a plain code, so it cannot share the row type
    // of the test above.
    struct Case {
        std::string_view name;
        Input::AxisMapping mapping;
    };
    // A bare axis name maps like its plus half: axis_right_y gives {3, 127}, not a mapping of its
    // own kind.
    const Case cases[] = {
        {"axis_left_x_plus", {0, 127}},
        {"axis_left_x_minus", {0, -127}},
        {"axis_right_y_minus", {3, -127}},
        {"axis_right_y", {3, 127}},
        {"l2", {4, 127}},
        {"r2", {5, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = Input::AxisCodes.find(c.name);
        ASSERT_NE(found, Input::AxisCodes.end());
        EXPECT_EQ(found->second, c.mapping);
    }
}

TEST(BindingNames, UnknownAndMisplacedNamesAreNotBindings) {
    // Lookups take the whole name: no case folding, no prefixes, no other table's names.
    EXPECT_EQ(Input::ButtonCodes.count("Cross"), 0u);
    EXPECT_EQ(Input::ButtonCodes.count("guide"), 0u);
    // l2 is a valid name, but as an axis, {4, 127}; the button table must not answer for it.
    EXPECT_EQ(Input::ButtonCodes.count("l2"), 0u);
    // Four key names begin with mousewheel, so a lookup that accepted prefixes would find one
    // here.
    EXPECT_EQ(Input::KeyCodes.count("mousewheel"), 0u);
    EXPECT_EQ(Input::KeyCodes.count(""), 0u);
    EXPECT_EQ(Input::HotkeyCodes.count("hotkey_"), 0u);
    EXPECT_EQ(Input::AxisCodes.count("cross"), 0u);
}

// Every pair of the four tables, as the launcher and the input files both read them: a table
// with a pair too many, too few or with another code fails here.
TEST(BindingNames, EveryPairOfEveryTable) {
    using Pairs = std::vector<std::pair<std::string, std::uint32_t>>;
    // The order of a list does not matter, because check looks each pair up by name.
    const Pairs buttons{
        {"cross", 0}, {"circle", 1}, {"square", 2}, {"triangle", 3}, {"back", 4}, {"share", 4},
        {"options", 6}, {"l3", 7}, {"r3", 8}, {"l1", 9}, {"r1", 10}, {"pad_up", 11},
        {"pad_down", 12}, {"pad_left", 13}, {"pad_right", 14}, {"qam", 15},
        {"rpaddle_high", 16}, {"r4", 16}, {"lpaddle_high", 17}, {"l4", 17},
        {"rpaddle_low", 18}, {"r5", 18}, {"lpaddle_low", 19}, {"l5", 19},
        {"touchpad_left", 27}, {"touchpad_center", 28}, {"touchpad_right", 29},
        {"touchpad_up", 30}, {"touchpad_down", 31}, {"touchpad_swipe_up", 32},
        {"touchpad_swipe_down", 33}, {"touchpad_swipe_left", 34}, {"touchpad_swipe_right", 35},
        {"touchpad_two_finger", 36}, {"leftjoystick_halfmode", 0x10000},
        {"rightjoystick_halfmode", 0x20000}, {"mouse_gyro_roll_mode", 0x400000},
        {"motion_tilt_left", 0x800000}, {"motion_tilt_right", 0x1000000},
        {"motion_shake", 0x2000000}, {"mouse_gyro_hold", 0x4000000},
        {"qln_evade", 0x8000000}, {"qln_walk", 0x10000}, {"qln_normal_style", 0x8000001},
        {"qln_lunar_style", 0x8000002}, {"qln_jupiter_style", 0x8000003},
        {"qln_hide_ui", 0x8000004}, {"qln_collection", 0x8000005},
        {"qln_picture_roll", 0x8000006}, {"qln_rotate_camera", 0x8000007},
    };
    const Pairs hotkeys{
        {"hotkey_fullscreen", 0xF0000001}, {"hotkey_pause", 0xF0000002},
        {"hotkey_show_fps", 0xF0000003}, {"hotkey_quit", 0xF0000004},
        {"hotkey_reload_inputs", 0xF0000005}, {"hotkey_capture_frame", 0xF0000009},
        {"hotkey_volume_up", 0xF000000A}, {"hotkey_volume_down", 0xF000000B},
        {"hotkey_toggle_mouse_to_touchpad_swipe", 0xF0000011},
        {"hotkey_trophy_list", 0xF0000012}, {"hotkey_trophy_list_pad", 0xF0000012},
    };
    const std::vector<std::pair<std::string, Input::AxisMapping>> axes{
        {"axis_left_x_plus", {0, 127}},   {"axis_left_x_minus", {0, -127}},
        {"axis_left_y_plus", {1, 127}},   {"axis_left_y_minus", {1, -127}},
        {"axis_right_x_plus", {2, 127}},  {"axis_right_x_minus", {2, -127}},
        {"axis_right_y_plus", {3, 127}},  {"axis_right_y_minus", {3, -127}},
        {"l2", {4, 127}},                 {"r2", {5, 127}},
        {"axis_left_x", {0, 127}},        {"axis_left_y", {1, 127}},
        {"axis_right_x", {2, 127}},       {"axis_right_y", {3, 127}},
    };
    Pairs keys;
    // Letter keys use their character code, so 'a' gives 0x61 and 'z' gives 0x7A. The loop relies
    // on the letters being contiguous, as they are in ASCII.
    for (char c = 'a'; c <= 'z'; ++c) {
        keys.emplace_back(std::string(1, c), static_cast<std::uint32_t>(c));
    }
    for (char c = '0'; c <= '9'; ++c) {
        keys.emplace_back(std::string(1, c), static_cast<std::uint32_t>(c));
    }
    // f1 gives 0x4000003A and f12 gives 0x40000045, directly after capslock at 0x40000039.
    for (std::uint32_t f = 1; f <= 12; ++f) {
        keys.emplace_back("f" + std::to_string(f), 0x40000039 + f);
    }
    const Pairs rest{
        {"grave", 0x60}, {"tilde", 0x7E}, {"exclamation", 0x21}, {"at", 0x40}, {"hash", 0x23},
        {"dollar", 0x24}, {"percent", 0x25}, {"caret", 0x5E}, {"ampersand", 0x26},
        {"asterisk", 0x2A}, {"lparen", 0x28}, {"rparen", 0x29}, {"minus", 0x2D},
        {"underscore", 0x5F}, {"equals", 0x3D}, {"plus", 0x2B}, {"lbracket", 0x5B},
        {"rbracket", 0x5D}, {"lbrace", 0x7B}, {"rbrace", 0x7D}, {"backslash", 0x5C},
        {"pipe", 0x7C}, {"semicolon", 0x3B}, {"colon", 0x3A}, {"apostrophe", 0x27},
        {"quote", 0x22}, {"comma", 0x2C}, {"less", 0x3C}, {"period", 0x2E}, {"greater", 0x3E},
        {"slash", 0x2F}, {"question", 0x3F}, {"escape", 0x1B}, {"printscreen", 0x40000046},
        {"scrolllock", 0x40000047}, {"pausebreak", 0x40000048}, {"backspace", 0x08},
        {"delete", 0x7F}, {"insert", 0x40000049}, {"home", 0x4000004A}, {"end", 0x4000004D},
        {"pgup", 0x4000004B}, {"pgdown", 0x4000004E}, {"tab", 0x09}, {"capslock", 0x40000039},
        {"enter", 0x0D}, {"lshift", 0x400000E1}, {"rshift", 0x400000E5}, {"lctrl", 0x400000E0},
        {"rctrl", 0x400000E4}, {"lalt", 0x400000E2}, {"ralt", 0x400000E6},
        {"lmeta", 0x400000E3}, {"rmeta", 0x400000E7}, {"lwin", 0x400000E3},
        {"rwin", 0x400000E7}, {"space", 0x20}, {"up", 0x40000052}, {"down", 0x40000051},
        {"left", 0x40000050}, {"right", 0x4000004F}, {"kp0", 0x40000062},
    };
    keys.insert(keys.end(), rest.begin(), rest.end());
    // The keypad digits start at 1 because 0 breaks the formula: 0x40000058 + 0 is the code of
    // kpenter, while kp0 follows kp9 at 0x40000062 and is listed by hand above.
    for (std::uint32_t d = 1; d <= 9; ++d) {
        keys.emplace_back("kp" + std::to_string(d), 0x40000058 + d);
    }
    // The unmapped entry is a literal here but Input::UnmappedKey in CodeLookups, so the two tests
    // together fix the value of that constant.
    const Pairs tail{
        {"kpperiod", 0x40000063}, {"kpcomma", 0x40000085}, {"kpslash", 0x40000054},
        {"kpasterisk", 0x40000055}, {"kpminus", 0x40000056}, {"kpplus", 0x40000057},
        {"kpequals", 0x40000067}, {"kpenter", 0x40000058}, {"leftbutton", 1},
        {"rightbutton", 3}, {"middlebutton", 2}, {"sidebuttonback", 4},
        {"sidebuttonforward", 5}, {"mousewheelup", 0x406}, {"mousewheeldown", 0x407},
        {"mousewheelleft", 0x408}, {"mousewheelright", 0x40A}, {"unmapped", 0xFFFFFFFE},
    };
    keys.insert(keys.end(), tail.begin(), tail.end());

    // Generic because the axis pairs hold a different mapped type. The ASSERT inside returns from
    // the lambda alone, so a missing name skips the rest of its own table while the later tables
    // are still checked.
    const auto check = [](const auto& table, const auto& pairs) {
        // This also catches a name repeated in the expected list, since the list would then be
        // longer than the map. A mismatch does not stop the lookups, which go on to show a missing
        // name.
        EXPECT_EQ(table.size(), pairs.size());
        for (const auto& [name, code] : pairs) {
            SCOPED_TRACE(name);
            const auto found = table.find(name);
            ASSERT_NE(found, table.end());
            EXPECT_EQ(found->second, code);
        }
    };
    check(Input::ButtonCodes, buttons);
    check(Input::HotkeyCodes, hotkeys);
    check(Input::AxisCodes, axes);
    check(Input::KeyCodes, keys);
    // 50 + 11 + 14 + 137 = 212. This guards the lists themselves: removing a pair from both a
    // table and its list would still satisfy check.
    EXPECT_EQ(buttons.size() + hotkeys.size() + axes.size() + keys.size(), 212u);
    // The other reading of the axis table gives each name the axis number alone; a half-axis
    // name keeps its direction in its own spelling.
    for (const auto& [name, mapping] : axes) {
        SCOPED_TRACE(name);
        // Names without a direction count as positive, so l2 and axis_left_x expect 127 just as
        // axis_left_x_plus does.
        const bool minus = name.ends_with("_minus");
        // at() throws for a missing name, so a gap in the table fails the test here instead of
        // inserting an entry.
        EXPECT_EQ(Input::AxisCodes.at(name).value, minus ? -127 : 127);
        // The sticks use axes 0 to 3 and the triggers 4 and 5.
        EXPECT_LE(Input::AxisCodes.at(name).axis, 5u);
    }
    for (const std::string_view other : {"Space", "SPACE"}) {
        EXPECT_EQ(Input::KeyCodes.count(other), 0u);
    }
}

} // namespace
