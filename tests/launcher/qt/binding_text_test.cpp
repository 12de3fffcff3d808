/*
 * Checks the functions that turn stored binding names into the text shown to the user, and those
 * that say which game function sits on which pad button. Names are plain identifiers such as
 * "lctrl" or "l3"; a comma joins the parts of a combination, and pad names read differently in
 * each controller layout. The tests keep no state between them: each one calls a function and
 * compares its text or key.
 */
#include <string>

#include <gtest/gtest.h>

#include "input/game_functions.h"
#include "launcher/qt/binding_text.h"
#include "launcher/qt/qt_fixture.h"

namespace {

using namespace Orvane::Launcher;

// Gives UTF-8, so the results can be compared with ordinary literals and failures print readable
// text.
std::string Shown(const QString& text) {
    return text.toStdString();
}

const Input::GameAction& ActionNamed(std::string_view key) {
    // The lookup result is used without a check, so the key has to be one that the table of game
    // functions holds.
    return *Input::FindGameAction(key);
}

TEST(BindingText, BindingsJoinTheirNames) {
    EXPECT_EQ(Shown(BindingText("lctrl, lshift, end", false, {})), "Left Ctrl + Left Shift + End");
    // Separators and spaces alone leave no name, which reads the same as an empty binding. Spaces
    // inside a name are dropped too, so "l 3" below becomes L3.
    EXPECT_EQ(Shown(BindingText(" , ,", false, {})), "None");
    EXPECT_EQ(Shown(BindingText("", true, "xbox")), "None");
    EXPECT_EQ(Shown(BindingText("l3,r2", true, "xbox")), "LS + RT");
    EXPECT_EQ(Shown(BindingText("l3, r2", true, "switch")), "LS + ZR");
    EXPECT_EQ(Shown(BindingText("l 3", true, "playstation")), "L3");
}

TEST(BindingText, PadButtonsInEveryLayout) {
    struct Case {
        const char* button;
        // One name for each layout, in the order of PadLayoutKeys; the inner loop uses the same
        // index for both.
        std::array<const char*, 5> names;
    };
    // A name without an entry of its own comes back unchanged in every layout, as touchpad_center
    // does, and an empty one becomes a dash.
    const Case cases[] = {
        {"cross", {"Cross", "A", "B", "A", "A"}},
        {"triangle", {"Triangle", "Y", "X", "Y", "Y"}},
        {"l3", {"L3", "LS", "LS", "L3", "Stick"}},
        {"r3", {"R3", "RS", "RS", "R3", "Right Pad"}},
        {"options", {"OPTIONS", "Menu", "+", "Menu", "Start"}},
        {"back", {"SHARE", "View", "\u2212", "View", "Back"}},
        {"lpaddle_high", {"LB", "P3", "GL", "L4", "L4"}},
        {"rpaddle_low", {"R Fn", "P2", "SL", "R5", "R5"}},
        {"pad_up", {"D-pad up", "D-pad up", "D-pad up", "D-pad up", "D-pad up"}},
        {"touchpad_center",
         {"touchpad_center", "touchpad_center", "touchpad_center", "touchpad_center",
          "touchpad_center"}},
        {"", {"\u2014", "\u2014", "\u2014", "\u2014", "\u2014"}},
    };
    for (const Case& c : cases) {
        for (std::size_t layout = 0; layout < 5; ++layout) {
            SCOPED_TRACE(std::string{c.button} + " " + std::string{PadLayoutKeys[layout]});
            EXPECT_EQ(Shown(PadButtonText(PadLayoutKeys[layout], c.button)), c.names[layout]);
        }
    }
    // An unknown layout falls back to the names of the first one, so "back" reads SHARE.
    EXPECT_EQ(Shown(PadButtonText("gamecube", "back")), "SHARE");
}

TEST(BindingText, KeyNames) {
    // Some names only look like members of a group: "kpx" is not a keypad digit, and "four" starts
    // with f but is no function key. They just get a capital first letter, while "fn" is written
    // FN.
    const std::pair<const char*, const char*> cases[] = {
        {"kp7", "Num 7"},      {"kpx", "Kpx"},         {"f", "F"},
        {"kpplus", "Num +"},   {"f10", "F10"},         {"home", "Home"},
        {"5", "5"},            {"", "None"},           {"w", "W"},
        {"lwin", "Left Windows"}, {"grave", "`"},      {"backslash", "\\"},
        {"apostrophe", "'"},   {"mousewheeldown", "Mouse Wheel Down"},
        {"fn", "FN"},          {"four", "Four"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Shown(KeyText(name)), text);
    }
}

TEST(BindingText, ConsoleButtonsOfFunctions) {
    for (int type = 0; type < 5; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(DefaultPadButton(ActionNamed("qln_jump"), type), "cross");
        // No value means that the function is not on one single button, as with movement and
        // flicks.
        EXPECT_EQ(DefaultPadButton(ActionNamed("qln_move_forward"), type), std::nullopt);
        EXPECT_EQ(DefaultPadButton(ActionNamed("qln_flick_up"), type), std::nullopt);
        EXPECT_EQ(DefaultPadButton(ActionNamed("qln_panther"), type), "touchpad_center");
    }
    EXPECT_EQ(DefaultPadButton(ActionNamed("qln_evade"), 0), "r2");
    EXPECT_EQ(DefaultPadButton(ActionNamed("qln_evade"), 1), std::nullopt);
    EXPECT_EQ(DefaultPadButton(ActionNamed("qln_normal_style"), 0), "touchpad_center");
    EXPECT_EQ(DefaultPadButton(ActionNamed("qln_normal_style"), 1), std::nullopt);
    EXPECT_EQ(DefaultPadButton(ActionNamed("qln_normal_style"), 3), "r2");

    // The way back from a button to its functions: several are joined with a comma, photo mode
    // ones included, and a button without any gives an empty text.
    EXPECT_EQ(Shown(FunctionsOnButton(0, "r2")), "Evade, Zoom In (Photo Mode)");
    EXPECT_EQ(Shown(FunctionsOnButton(2, "r2")), "Normal Style, Zoom In (Photo Mode)");
    EXPECT_EQ(Shown(FunctionsOnButton(0, "touchpad_center")), "Normal Style, Panther Mode (Hold)");
    EXPECT_EQ(Shown(FunctionsOnButton(0, "back")), "");
}

TEST(BindingText, PhotoFunctions) {
    // A photo function's entry is its own key with "_pad" added; any other function gives an empty
    // key.
    EXPECT_EQ(PhotoComboKey("qln_hide_ui"), "qln_hide_ui_pad");
    EXPECT_EQ(PhotoComboKey("qln_rotate_camera"), "qln_rotate_camera_pad");
    EXPECT_EQ(PhotoComboKey("qln_jump"), "");
    EXPECT_EQ(Shown(PhotoComboLabel("qln_collection_pad")), "Open Collection (Photo Mode)");
    EXPECT_EQ(Shown(PhotoComboLabel("qln_jump_pad")), "");
    // One entry is set, one is empty, and the picture roll is missing altogether. The last two
    // read the same, as a dash.
    const std::map<std::string, std::string> combos{{"qln_hide_ui_pad", "l3,r2"},
                                                    {"qln_collection_pad", ""}};
    EXPECT_EQ(Shown(ComboText(combos, "qln_hide_ui_pad", "steamcontroller")), "Stick + RT");
    EXPECT_EQ(Shown(ComboText(combos, "qln_collection_pad", "xbox")), "\u2014");
    EXPECT_EQ(Shown(ComboText(combos, "qln_picture_roll_pad", "xbox")), "\u2014");
    EXPECT_EQ(Shown(Utf8Text("h\xc3\xa9llo", -1)), "h\u00e9llo");
    // The length counts bytes, not characters: one for h and two for the accented e make 3. With
    // -1 the whole text is taken.
    EXPECT_EQ(Shown(Utf8Text("h\xc3\xa9llo", 3)), "h\u00e9");
}

} // namespace
