#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "input/binding_names.h"

namespace {

TEST(BindingNames, TablesHoldEveryNameOnce) {
    // A name written twice would collapse into one entry and shrink its table.
    EXPECT_EQ(Input::ButtonNames.size(), 50u);
    EXPECT_EQ(Input::HotkeyNames.size(), 11u);
    EXPECT_EQ(Input::AxisNames.size(), 14u);
    EXPECT_EQ(Input::KeyNames.size(), 137u);
}

TEST(BindingNames, CodeLookups) {
    struct Case {
        const std::map<std::string, std::uint32_t, std::less<>>* table;
        std::string_view name;
        std::uint32_t code;
    };
    const auto* buttons = &Input::ButtonNames;
    const auto* hotkeys = &Input::HotkeyNames;
    const auto* keys = &Input::KeyNames;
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
        ASSERT_NE(found, c.table->end());
        EXPECT_EQ(found->second, c.code);
    }
}

TEST(BindingNames, AxisLookups) {
    struct Case {
        std::string_view name;
        Input::AxisMapping mapping;
    };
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
        const auto found = Input::AxisNames.find(c.name);
        ASSERT_NE(found, Input::AxisNames.end());
        EXPECT_EQ(found->second, c.mapping);
    }
}

TEST(BindingNames, UnknownAndMisplacedNamesAreNotBindings) {
    // Lookups take the whole name: no case folding, no prefixes, no other table's names.
    EXPECT_EQ(Input::ButtonNames.count("Cross"), 0u);
    EXPECT_EQ(Input::ButtonNames.count("guide"), 0u);
    EXPECT_EQ(Input::ButtonNames.count("l2"), 0u);
    EXPECT_EQ(Input::KeyNames.count("mousewheel"), 0u);
    EXPECT_EQ(Input::KeyNames.count(""), 0u);
    EXPECT_EQ(Input::HotkeyNames.count("hotkey_"), 0u);
    EXPECT_EQ(Input::AxisNames.count("cross"), 0u);
}

} // namespace
