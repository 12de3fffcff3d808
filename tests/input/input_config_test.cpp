// The input files: their creation and default content, the parser's bindings and settings, its
// diagnostics, and the remap readers.

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "input/game_functions.h"
#include "input/input_handler.h"
#include "input/input_mouse.h"
#include "input/input_test_support.h"
#include "input/neighbours.h"
#include "input/pad_remap.h"

namespace {

namespace fs = std::filesystem;
using Input::InputKey;
using Input::InputKind;
using testing::HasSubstr;

// Names the game's input file, CUSA00001.ini, in the input folder.
constexpr const char* Serial = "CUSA00001";

// Each test gets an empty user folder, and most of them follow one path: ParseGameFile writes the
// files, ParseInputConfig turns them into bindings and settings, and the test reads those back
// through BindingsOf, the getters or the returned piece of log. The bindings and settings are
// global to the input code, so a second parse in the same test replaces the first.
class InputFilesTest : public InputTest::InputTestBase {
protected:
    void SetUp() override {
        InputTestBase::SetUp();
        old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, root.path());
        settings = EmulatorSettingsImpl::GetInstance();
        // With the unified file on, a parse would read default.ini, and the game files written by
        // these tests would have no effect.
        settings->input.use_unified_input_config.value = false;
    }
    void TearDown() override {
        // The settings object is shared by the whole program, so the switch is put back for tests
        // outside this fixture.
        settings->input.use_unified_input_config.value = true;
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
        InputTestBase::TearDown();
    }

    fs::path Folder() const {
        return root / "input_config";
    }

    // Parses a game file of exactly these lines (the parse appends the missing actions) and an
    // empty global file; returns what the parse logged.
    std::string ParseGameFile(const std::string& text) {
        // WriteFile comes next and the user folder starts empty; nothing is done when the folder
        // exists already.
        fs::create_directories(Folder());
        ::Test::WriteFile(Folder() / "global.ini", "");
        ::Test::WriteFile(Folder() / (std::string{Serial} + ".ini"), text);
        // The log collects everything since the test began. Cutting it at this length keeps
        // messages of earlier parses out of the result.
        const std::size_t before = Logged().size();
        Input::ParseInputConfig(Serial);
        return Logged().substr(before);
    }

    // The bindings whose output is `button` (or `axis`) in any set.
    std::vector<Input::Binding> BindingsOf(std::uint32_t button,
                                           std::uint32_t axis = Input::NoCode) {
        std::vector<Input::Binding> found;
        for (const Input::Binding& b : Input::CurrentBindings()) {
            // A button output is found by its button alone. For an axis, pass NoCode as the
            // button: then the axis must match too, as in BindingsOf(NoCode, 1) for the vertical
            // axis of the left stick. The order of CurrentBindings is kept, and callers that use
            // at(0) rely on it.
            if (b.output->button == button && (button != Input::NoCode || b.output->axis == axis)) {
                found.push_back(b);
            }
        }
        return found;
    }

    // Those of them that a pad button drives.
    std::vector<Input::Binding> PadBindingsOf(std::uint32_t button) {
        std::vector<Input::Binding> found = BindingsOf(button);
        std::erase_if(found, [](const Input::Binding& b) {
            // Drops keyboard and mouse combos instead of keeping pad ones, because keys[0] can be
            // an empty key in a combo of a later gamepad and a test for a pad key would miss it.
            return b.combo.keys[0].kind == InputKind::KBM;
        });
        return found;
    }

    ::Test::TempDir root;
    fs::path old_root;
    std::shared_ptr<EmulatorSettingsImpl> settings;
};

// A newline at the end of the file adds no empty last line, so back() is the last line with text.
// A file that cannot be opened gives an empty list.
std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in{file};
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t CountOf(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    // Each search starts one character after the last match, so the loop moves on even when
    // matches overlap.
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Keys carry SDL key codes: the character itself for printable keys, such as 'w', and 0x40000000
// plus the scancode for others, such as 0x40000059 for keypad 1. The gamepad number is 1 for all
// of them.
InputKey Kbm(std::uint32_t code) {
    return {InputKind::KBM, code, 1};
}

// The gamepad number counts from 1, while the set of an output counts from 0.
InputKey Pad(std::uint32_t code, std::uint8_t gamepad = 1) {
    return {InputKind::Controller, code, gamepad};
}

TEST_F(InputFilesTest, MissingFilesAreMadeWithTheirDefaults) {
    // An empty name stands for default.ini here. Asking for the path also creates the file when it
    // is missing.
    const fs::path default_file = Input::GetInputConfigFile("");
    EXPECT_EQ(default_file, Folder() / "default.ini");
    const std::vector<std::string> lines = Lines(default_file);
    // Stops the test before the fixed positions below are read from a list that is too short.
    ASSERT_GE(lines.size(), 100u);
    EXPECT_EQ(lines[0], "#Feeling lost? Check out the Help section!");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[6], "qln_move_forward = w");
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[11], "qln_jump = space");
    EXPECT_EQ(lines[18], "");
    EXPECT_EQ(lines[25], "qln_reset_camera = unmapped");
    EXPECT_THAT(lines, testing::Contains("touchpad_center = back"));
    EXPECT_THAT(lines, testing::Contains("qln_rotate_camera_pad = l3"));
    EXPECT_THAT(lines, testing::Contains("analog_deadzone = rightjoystick, 15, 127"));
    EXPECT_THAT(lines, testing::Contains("override_controller_color = false, 0, 0, 255"));
    EXPECT_EQ(lines.back(), "# mouse_default_mode = off");

    // The global file: its two comment lines and every hotkey, by key.
    const fs::path global = Input::GetInputConfigFile("global");
    const std::vector<std::string> global_lines = Lines(global);
    const std::vector<std::string> expected{
        "# Anything put here will be loaded for all games,",
        "# alongside the game's config or default.ini depending on your preference.",
        "hotkey_capture_frame = f12",
        "hotkey_fullscreen = f11",
        "hotkey_pause = f9",
        "hotkey_quit = lctrl, lshift, end",
        "hotkey_reload_inputs = f8",
        "hotkey_show_fps = f10",
        "hotkey_toggle_mouse_to_touchpad_swipe = unmapped",
        "hotkey_trophy_list = f1",
        "hotkey_trophy_list_pad = l3, r3",
        "hotkey_volume_down = kpminus",
        "hotkey_volume_up = kpplus",
    };
    EXPECT_EQ(global_lines, expected);
    // Asked again, nothing is added.
    Input::GetInputConfigFile("global");
    // Every hotkey is present by now, so the second call has nothing to append and the file stays
    // the same line for line.
    EXPECT_EQ(Lines(global), expected);

    // A game file starts as a copy of default.ini.
    const fs::path game = Input::GetInputConfigFile(Serial);
    EXPECT_EQ(::Test::ReadFile(game), ::Test::ReadFile(default_file));
}

TEST_F(InputFilesTest, MissingLinesAreAppendedInOrder) {
    fs::create_directories(Folder());
    // No newline at the end: the appended lines still start on a line of their own. A hotkey
    // that is only commented out counts as missing.
    ::Test::WriteFile(Folder() / "global.ini", "hotkey_pause=f5\n# hotkey_quit = f1\nhotkey_volume_up = kp9");
    Input::GetInputConfigFile("global");
    const std::vector<std::string> global = Lines(Folder() / "global.ini");
    // Three lines were there, and nine of the eleven hotkeys were missing, which makes twelve.
    ASSERT_EQ(global.size(), 12u);
    // Lines already in the file keep their text, even the spacing around the equals sign.
    EXPECT_EQ(global[0], "hotkey_pause=f5");
    EXPECT_EQ(global[2], "hotkey_volume_up = kp9");
    EXPECT_EQ(global[3], "hotkey_capture_frame = f12");
    // The missing hotkeys follow in key order: capture_frame, fullscreen and then quit, because
    // pause is already set above.
    EXPECT_EQ(global[5], "hotkey_quit = lctrl, lshift, end");
    EXPECT_EQ(global[11], "hotkey_volume_down = kpminus");

    // A game file without "qln_map" (only named in a comment) gets it with its default key.
    std::string text;
    // Every action but one is present, so the append has exactly one line to add and the last line
    // shows which.
    for (const Input::GameAction& action : Input::GameActions()) {
        if (action.key != "qln_map") {
            text += std::string{action.key} + " = unmapped\n";
        }
    }
    text += "# qln_map = 9\n";
    ::Test::WriteFile(Folder() / (std::string{Serial} + ".ini"), text);
    Input::GetInputConfigFile(Serial);
    const std::vector<std::string> game = Lines(Folder() / (std::string{Serial} + ".ini"));
    EXPECT_EQ(game.back(), "qln_map = 2");
    // The commented line does not match, because whole lines are compared; one match means the
    // action was appended once.
    EXPECT_EQ(std::count(game.begin(), game.end(), "qln_map = 2"), 1);
}

TEST_F(InputFilesTest, OnlyPlainFileNamesAreRead) {
    // A file outside the input folder that a crafted name would reach.
    fs::create_directories(root / "outside");
    ::Test::WriteFile(root / "outside" / "evil.ini", "cross = kp5\n");
    // A parse with a good name comes first, so that there are bindings that a refused name could
    // lose.
    Input::ParseInputConfig(Serial);
    const std::vector<Input::Binding> before = Input::CurrentBindings();
    ASSERT_FALSE(before.empty());
    // The length of 3 keeps the zero byte inside the last name. Without it the string would end at
    // "x", which is a plain name.
    const std::vector<std::string> names{"../outside/evil", "..", ".", "", "a/b",
                                         std::string{"x\0y", 3}};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::size_t logged = Logged().size();
        Input::ParseInputConfig(name);
        EXPECT_THAT(Logged().substr(logged), HasSubstr("is not a plain file name"));
        // Nothing was read and nothing was lost.
        EXPECT_EQ(Input::CurrentBindings().size(), before.size());
        // The parser refuses an empty name, but GetInputConfigFile takes it to mean default.ini,
        // so only the other names must give an empty path.
        if (!name.empty()) {
            EXPECT_TRUE(Input::GetInputConfigFile(name).empty());
        }
    }
    // The iterator does not enter subfolders, so this counts the entries directly in the root:
    // "outside" and "input_config". A file written through one of the names would add a third.
    EXPECT_EQ(std::count_if(fs::directory_iterator{root.path()}, fs::directory_iterator{},
                            [](const auto&) { return true; }),
              2);
    for (const Input::Binding& b : Input::CurrentBindings()) {
        // 0x4000005D is keypad 5, the key bound in the file outside the folder. Finding it would
        // mean that file had been read.
        EXPECT_NE(b.combo.keys[0], Kbm(0x4000005D));
    }
}

TEST_F(InputFilesTest, EveryDiagnosticOfTheParser) {
    struct Case {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"cross space", "Invalid format at line: 1, data: \"crossspace\", skipping line."},
        {"cross = nosuchkey", "Invalid token found: nosuchkey"},
        {"cross = nosuchkey", "Invalid format at line: 1, data: \"cross=nosuchkey\""},
        {"nosuchbutton = space", "Invalid format at line: 1, data: \"nosuchbutton=space\""},
        {"back = space", "Invalid format at line: 1, data: \"back=space\""},
        {"cross = space:x", "Invalid gamepad ID value at line 1: \"cross=space:x\""},
        {"cross:zz = space", "Invalid gamepad ID value at line 1: \"cross:zz=space\""},
        {"cross = space:99999999999", "Invalid gamepad ID value at line 1"},
        {"key_toggle = lalt", "Invalid format at line: 1, data: \"key_toggle=lalt\""},
        {"key_toggle = lalt,w,s",
         "Syntax error: Please provide exactly 2 keys: first is the toggler, the second is the "
         "key to toggle: key_toggle=lalt,w,s"},
        {"mouse_to_joystick = up", "Invalid argument for mouse-to-joystick binding"},
        {"mouse_movement_params = 0.5,1", "Failed to parse mouse movement parameters from line: "
                                          "mouse_movement_params=0.5,1"},
        {"mouse_sensitivity = 2", "Failed to parse mouse sensitivity from line: "},
        {"touchpad_swipe_speed = 0", "Failed to parse touchpad swipe speed from line: "},
        {"touchpad_swipe_speed = fast", "Failed to parse touchpad swipe speed from line: "},
        {"touchpad_swipe_threshold = -3", "Failed to parse touchpad swipe threshold from line: "},
        {"touchpad_swipe_button_delay = 0",
         "Invalid touchpad_swipe_button_delay at line 1: \"touchpad_swipe_button_delay=0\", "
         "skipping."},
        {"touchpad_swipe_combo_up = l3,r3",
         "touchpad_swipe_combo_up at line 1 must be a single input, got "
         "\"touchpad_swipe_combo_up=l3,r3\"; treating it as unmapped"},
        {"touchpad_swipe_combo_hold = axis_left_x",
         "touchpad_swipe_combo_hold at line 1: stick axes are not supported as combo inputs, "
         "only buttons and triggers; treating \"touchpad_swipe_combo_hold=axis_left_x\" as "
         "unmapped"},
        {"touchpad_swipe_combo_left = touchpad_swipe_up",
         "touchpad_swipe_combo_left at line 1: \"touchpad_swipe_combo_left=touchpad_swipe_up\" "
         "is an output-only name and cannot be used as a combo input; treating it as unmapped"},
        {"touchpad_swipe_combo_up = l3",
         "touchpad_swipe_combo_up is mapped to the same input as the hold button; unmapping it"},
        {"touchpad_swipe_combo_right = triangle",
         "touchpad_swipe_combo_right duplicates touchpad_swipe_combo_up; unmapping the right "
         "slot"},
        {"touchpad_swipe_combo_enabled = true\ntouchpad_swipe_combo_hold = unmapped",
         "touchpad_swipe_combo_enabled is true but the hold input is unmapped; the combo layer "
         "is inert"},
        {"qln_rotate_camera_pad = w",
         "qln_rotate_camera_pad at line 1: \"qln_rotate_camera_pad=w\" is not a pad button; the "
         "function is unbound"},
        {"qln_hide_ui_pad = l3,l3",
         "qln_hide_ui_pad at line 1: \"qln_hide_ui_pad=l3,l3\" is neither two buttons nor a back "
         "paddle; the function is unbound"},
        {"qln_collection_pad = l3,space",
         "qln_collection_pad at line 1: \"qln_collection_pad=l3,space\" is not a pad button"},
        {"mouse_default_mode = sideways", "Invalid mouse_default_mode value: sideways"},
        {"analog_deadzone = leftjoystick,10", "Malformed deadzone config at line 1: "
                                              "\"analog_deadzone=leftjoystick,10\""},
        {"analog_deadzone = leftjoystick,a,127", "Invalid deadzone values at line 1: "},
        {"analog_deadzone = middlestick,1,127",
         "Invalid axis name at line 1: \"analog_deadzone=middlestick,1,127\", skipping line."},
        {"analog_deadzone:5 = leftjoystick,1,127",
         "Gamepad number 5 out of range at line 1: \"analog_deadzone:5=leftjoystick,1,127\""},
        {"override_controller_color = true,1,2", "Malformed controller color config at line 1: "},
        {"override_controller_color = true,1,2,blue",
         "Invalid RGB values at line 1: \"override_controller_color=true,1,2,blue\", skipping "
         "line."},
        {"override_controller_color:6 = true,1,2,3", "Gamepad number 6 out of range at line 1"},
        {"analog_deadzone = leftjoystick,5,100", "Parsed deadzone: leftjoystick 5 100"},
        {"override_controller_color:2 = false,1,2,3", "Parsed color settings: no override 2 - 1 2 3"},
        {"cross = space", "Succesfully parsed line 1"},
        {"cross = space", "Parsed line: ((1. KBM: 20))"},
        {"cross = space", "Binding: (0, 4294967295, 0) : ((1. KBM: 20))"},
        {"cross = space", "Done parsing the input config!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Matches a part of the log, since the appended default lines log messages too.
        EXPECT_THAT(ParseGameFile(std::string{c.line} + "\n"), HasSubstr(c.message));
    }
    // Blank lines and comments say nothing.
    const std::string quiet = ParseGameFile("   \n# only a comment\n\t# another\n");
    // The parse still logs its normal messages for the appended defaults, so the absence of
    // warnings is checked rather than an empty log.
    EXPECT_THAT(quiet, testing::Not(HasSubstr("<Warning>")));
}

TEST_F(InputFilesTest, BindingsByGamepadNumberAndSet) {
    ParseGameFile("cross = circle\n");
    auto crosses = PadBindingsOf(0);
    // Without a gamepad number, one line becomes nine bindings, one for each gamepad: gamepad 1
    // drives set 0, gamepad 2 drives set 1, up to gamepad 9 and set 8.
    ASSERT_EQ(crosses.size(), 9u);
    for (std::size_t k = 0; k < 9; ++k) {
        EXPECT_EQ(crosses[k].output->set, k);
        // Keys of gamepads past the first sort after the empty ones.
        EXPECT_EQ(crosses[k].combo.keys[k == 0 ? 0 : 2], Pad(1, static_cast<std::uint8_t>(k + 1)))
            << crosses[k].combo.ToString();
    }

    // A number on the input ties the line to that gamepad, so no copies are made.
    ParseGameFile("cross = circle:1\n");
    crosses = PadBindingsOf(0);
    ASSERT_EQ(crosses.size(), 1u);
    EXPECT_EQ(crosses[0].output->set, 0u);

    // A number on the output picks the set instead: cross:2 writes to set 1, while the input stays
    // on gamepad 1.
    ParseGameFile("cross:2 = circle\n");
    crosses = PadBindingsOf(0);
    ASSERT_EQ(crosses.size(), 1u);
    EXPECT_EQ(crosses[0].output->set, 1u);
    EXPECT_EQ(crosses[0].combo.keys[0], Pad(1, 1));

    // Keyboard keys never make copies.
    ParseGameFile("cross = kp1 # jump\nqln_jump = unmapped\n");
    crosses = BindingsOf(0);
    // Nine copies of the keyboard line would show up in this count.
    ASSERT_EQ(crosses.size(), 2u);
    // The key comes first among the bindings of cross, and the comment after it on the line is not
    // taken for part of its name.
    EXPECT_EQ(crosses[0].combo.keys[0], Kbm(0x40000059));
}

TEST_F(InputFilesTest, NamesActionsAndCombos) {
    ParseGameFile("qln_move_forward = w\ncross = space, lctrl\ncircle = lctrl, space\n");
    const auto forward = BindingsOf(Input::NoCode, 1);
    // Other bindings drive the same axis, so the one for the W key has to be searched for.
    const auto w = std::find_if(forward.begin(), forward.end(), [](const Input::Binding& b) {
        return b.combo.keys[0] == Kbm('w');
    });
    ASSERT_NE(w, forward.end());
    // The vertical axis grows downwards, so forward is the negative end.
    EXPECT_EQ(w->axis_param, -127);
    // The same combo whatever order the keys were written in.
    EXPECT_EQ(BindingsOf(0).at(0).combo, BindingsOf(1).at(0).combo);
    // at(0) is the two-key combo because bindings with more keys sort first. The single space key
    // that qln_jump may bind to cross comes after it.
    EXPECT_EQ(BindingsOf(0).at(0).combo.Count(), 2);

    // The axis name must give the same binding as the action name did. qln_move_forward is
    // unmapped because the parse would otherwise append it with its default, W, and the check
    // would pass without the first line.
    ParseGameFile("axis_left_y_minus = w\nqln_move_forward = unmapped\n");
    const auto same = BindingsOf(Input::NoCode, 1);
    EXPECT_TRUE(std::any_of(same.begin(), same.end(), [](const Input::Binding& b) {
        return b.combo.keys[0] == Kbm('w') && b.axis_param == -127;
    }));

    // key_toggle: the first input toggles the second.
    ParseGameFile("key_toggle = lalt, w\n");
    auto toggles = BindingsOf(Input::KeyToggleOutput);
    ASSERT_EQ(toggles.size(), 1u);
    // The toggler is stored as the combo, so it is matched like any other input; the key it
    // switches is kept apart in toggle.
    EXPECT_EQ(toggles[0].combo.keys[0], Kbm(0x400000E2));
    EXPECT_EQ(toggles[0].toggle, Kbm('w'));
    // Swapping the two names swaps their roles. The order is kept here, unlike in a combo, where
    // the keys are sorted.
    ParseGameFile("key_toggle = w, lalt\n");
    toggles = BindingsOf(Input::KeyToggleOutput);
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_EQ(toggles[0].combo.keys[0], Kbm('w'));
    EXPECT_EQ(toggles[0].toggle, Kbm(0x400000E2));
}

TEST_F(InputFilesTest, EvadeTakesTheVellSlideKey) {
    // The default file binds both to lshift.
    ParseGameFile("");
    EXPECT_TRUE(Input::EvadeSharesL2());
    // Axis 4 is the L2 trigger. With the key shared, no L2 binding may start with left shift
    // (0x400000E1), or one press would also pull the trigger.
    for (const Input::Binding& b : BindingsOf(Input::NoCode, 4)) {
        EXPECT_NE(b.combo.keys[0], Kbm(0x400000E1)) << b.combo.ToString();
    }
    EXPECT_EQ(BindingsOf(0x8000000).size(), 1u);

    ParseGameFile("qln_evade = lshift\nqln_vell_slide = q\n");
    // Two different keys leave nothing to share, so the flag is off again after this parse; it
    // does not carry over from the one before.
    EXPECT_FALSE(Input::EvadeSharesL2());
}

TEST_F(InputFilesTest, PriorityOrderIsOneStableOrder) {
    // Each line uses keypad keys of its own, so a binding can be recognised by its first key
    // alone. The lines are mixed on purpose: sticks, buttons and triggers alternate, and the key
    // counts are not in order.
    ParseGameFile("axis_left_x_plus = kp1, kp2, kp3\n"
                  "cross = kp4\n"
                  "l2 = kp5, kp6\n"
                  "axis_left_y_plus = kp7\n"
                  "circle = kp8, kp9, kp0\n"
                  "r2 = kpperiod\n"
                  "axis_right_x_plus = kpequals, kpcomma\n");
    std::vector<std::pair<bool, int>> order;
    std::vector<std::uint32_t> codes;
    for (const Input::Binding& b : Input::CurrentBindings()) {
        const InputKey& first = b.combo.keys[0];
        // Keeps the range from keypad 1 (0x59) to keypad comma (0x85), which leaves out pad inputs
        // and the letter keys of the appended defaults.
        if (first.kind != InputKind::KBM || first.code < 0x40000059 || first.code > 0x40000085) {
            continue;
        }
        // Axes 0 to 3 are the two sticks. The triggers are axes 4 and 5 and a button has NoCode as
        // its axis, so both give false and fall into the first group.
        order.push_back({b.output->axis <= 3, b.combo.Count()});
        codes.push_back(first.code & 0xFF);
    }
    // Buttons and triggers first, then the sticks; more keys first within each; written order
    // among equals.
    const std::vector<std::pair<bool, int>> expected{
        {false, 3}, {false, 2}, {false, 1}, {false, 1}, {true, 3}, {true, 2}, {true, 1}};
    EXPECT_EQ(order, expected);
    // The low bytes of the first keys: circle 0x60 with three keys, l2 0x5D with two, then cross
    // 0x5C and r2 0x63 with one each. The sticks follow: left x 0x59 with three, right x 0x67 with
    // two, left y 0x5F with one. Cross comes before r2 because it was written first.
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0x60, 0x5D, 0x5C, 0x63, 0x59, 0x67, 0x5F}));
}

TEST_F(InputFilesTest, SettingsAndTheirResets) {
    ParseGameFile("touchpad_swipe_combo_up = l3\n"
                  "qln_hide_ui_pad = lpaddle_low\n"
                  "mouse_to_joystick = left\n"
                  "analog_deadzone:3 = l2, 20, 100\n");
    // The line named gamepad 3, so only that one changes; gamepad 1 below keeps the default range
    // of 1 to 127.
    EXPECT_EQ(Input::GetDeadzone("l2", 3), std::make_pair(20, 100));
    EXPECT_EQ(Input::GetDeadzone("l2", 1), std::make_pair(1, 127));
    // Unless swipe emulation is on, every parse ends in joystick mode on the right stick.
    EXPECT_EQ(Input::GetMouseMode(), Input::MouseJoystick);
    EXPECT_EQ(Input::GetMouseJoystickStick(), 2);
    // A back paddle is enough by itself. The first half of the pair, which would be the button to
    // hold, stays empty, and the paddle is the second half.
    EXPECT_EQ(Input::ParsePhotoBinding("lpaddle_low", "qln_hide_ui_pad", 1),
              std::make_pair(InputKey{}, Pad(19)));
    // Triggers come back as axis inputs, r2 as axis 5 and l2 as axis 4, so code that compares
    // inputs must look at the kind as well as the code.
    EXPECT_EQ(Input::ParseSwipeComboInput("r2", "hold", 1), (InputKey{InputKind::Axis, 5, 1}));
    // An unmapped input is the empty key.
    EXPECT_EQ(Input::ParseSwipeComboInput("unmapped", "hold", 1), InputKey{});
    EXPECT_EQ(Input::ParsePadInput("l2", "qln_rotate_camera_pad", 1),
              (InputKey{InputKind::Axis, 4, 1}));

    // The next parse starts from the defaults again.
    ParseGameFile("touchpad_swipe_enabled = true\n");
    // The deadzone of the earlier file is gone, although the new one does not mention it. Settings
    // do not add up from parse to parse.
    EXPECT_EQ(Input::GetDeadzone("l2", 3), std::make_pair(1, 127));
    EXPECT_EQ(Input::GetMouseMode(), Input::MouseOff);
    // Turned off by hand, because the file above switched swipe emulation on and the switch would
    // outlast this test.
    Input::EnableTouchpadSwipe(false);
}

TEST_F(InputFilesTest, ThePromptPacksFileIsReadLast) {
    fs::create_directories(root / "pack");
    ::Test::WriteFile(root / "pack" / "input.ini", "triangle = y\n");
    Input::Neighbours::Hooks hooks;
    // The path is built from the fixture's folder through a captured reference, so the hook may
    // only be used while the test runs.
    hooks.active_input_ini = [&] { return root / "pack" / "input.ini"; };
    Input::Neighbours::Set(hooks);
    ParseGameFile("");
    // Cleared right after the parse and before the checks, so that a failing check cannot leave
    // the hook behind.
    Input::Neighbours::Set({});
    const auto triangles = BindingsOf(3);
    // The game file says nothing about Y, so this binding can only come from the pack's file.
    EXPECT_TRUE(std::any_of(triangles.begin(), triangles.end(),
                            [](const Input::Binding& b) { return b.combo.keys[0] == Kbm('y'); }));
}

TEST_F(InputFilesTest, PipesAndHugeFilesAreNamedOnceAndLeftAsTheyAre) {
    fs::create_directories(Folder());
    const fs::path game = Folder() / (std::string{Serial} + ".ini");
    for (const fs::path& file : {Folder() / "default.ini", Folder() / "global.ini", game}) {
        // Opening a pipe to read waits until something opens it for writing, so code that treats
        // it as an ordinary file would hang here.
        ASSERT_TRUE(::Test::MakeFifo(file));
    }
    // Read as files, the pipes would hold the start until something wrote to them.
    const std::size_t before = Logged().size();
    EXPECT_TRUE(
        ::Test::RunsWithoutWaitingOn({Folder() / "default.ini", Folder() / "global.ini", game},
                                     [] { Input::ParseInputConfig(Serial); }));
    const std::string logged = Logged().substr(before);
    for (const fs::path& file : {Folder() / "global.ini", game}) {
        // Exactly one message for each file: a second one would mean that the parse looks at the
        // file again and repeats itself.
        EXPECT_EQ(
            CountOf(logged, "The input file " + file.string() + " is not read: not a regular file"),
            1u)
            << logged;
        // The pipe must still be there, not replaced by a new file with default lines.
        EXPECT_TRUE(fs::is_fifo(file));
    }
    // With no readable file there are no bindings at all; the built-in defaults do not step in.
    EXPECT_TRUE(Input::CurrentBindings().empty());
    // The three names lead to the three pipes in turn: default.ini, global.ini and the game's
    // file.
    for (const char* id : {"", "global", Serial}) {
        EXPECT_TRUE(
            ::Test::RunsWithoutWaitingOn({Folder() / "default.ini", Folder() / "global.ini", game},
                                         [id] { Input::GetInputConfigFile(id); }));
    }
    // The unified file is the pipe at default.ini.
    settings->input.use_unified_input_config.value = true;
    // Only two pipes are listed, because the game's own file is not used while the unified file is
    // on.
    EXPECT_TRUE(::Test::RunsWithoutWaitingOn({Folder() / "default.ini", Folder() / "global.ini"},
                                             [] { Input::ParseInputConfig(Serial); }));
    // Off again, so that the game's file is the one in use for the rest of the test.
    settings->input.use_unified_input_config.value = false;

    // 3 GiB of nothing is not read whole, and nothing is added to it.
    fs::remove(game);
    // 3ull << 30 is 3221225472 bytes. A sparse file reports that size without taking the space on
    // disk.
    ASSERT_TRUE(::Test::MakeSparseFile(game, 3ull << 30));
    // An empty path tells the caller that the file exists but cannot be used.
    EXPECT_EQ(Input::GetInputConfigFile(Serial), fs::path{});
    // An unchanged size shows that the missing default lines were not appended.
    EXPECT_EQ(fs::file_size(game), 3ull << 30);
    // The limit is 1048576 bytes, which is 1 MiB.
    EXPECT_THAT(Logged(), HasSubstr("is not read: 3221225472 bytes, more than 1048576"));
}

// The remap readers.

class RemapReaderTest : public ::testing::Test {
protected:
    // Every call writes to the same path, so the text of the call before is gone. Read a file
    // before asking for the next one.
    fs::path File(const std::string& text) {
        const fs::path file = dir / "file.ini";
        ::Test::WriteFile(file, text);
        return file;
    }
    ::Test::TempDir dir;
};

TEST_F(RemapReaderTest, PadButtonMaps) {
    // One text is read by both readers, so each row states what goes to the buttons and what goes
    // to the paddles.
    struct Case {
        const char* text;
        Input::NameMap buttons;
        Input::NameMap paddles;
    };
    Input::NameMap only_cross = Input::DefaultPadButtonMap();
    // Keeps every name of the default map but empties its value. This is the result expected for
    // buttons that a file does not mention once it remaps at least one.
    for (auto& [name, value] : only_cross) {
        value.clear();
    }
    Input::NameMap cross_circle = only_cross;
    cross_circle["cross"] = "circle";
    Input::NameMap cross_square = only_cross;
    cross_square["cross"] = "square";
    Input::NameMap touch_back = only_cross;
    touch_back["touchpad_center"] = "back";
    // The default map is used whole or not at all: "cross = circle" leaves every other button
    // empty, while a file without a button line gives all the defaults. A paddle line does not
    // count as a button line, so "l2 = lpaddle_high" keeps the defaults and shows up only among
    // the paddles. "touchpad" is stored under "touchpad_center". Of two lines for one button the
    // first mapped one wins: unmapped then square gives square, and square then circle gives
    // square too.
    const Case cases[] = {
        {"cross = circle\n", cross_circle, {}},
        {"qln_jump = space\n", Input::DefaultPadButtonMap(), {}},
        {"touchpad = back # comment\n", touch_back, {}},
        {"l2 = lpaddle_high\n", Input::DefaultPadButtonMap(), {{"l2", "lpaddle_high"}}},
        {"cross = unmapped\ncross = square\n", cross_square, {}},
        {"cross = square\ncross = circle\n", cross_square, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path file = File(c.text);
        EXPECT_EQ(Input::ReadPadButtonMap(file), c.buttons);
        EXPECT_EQ(Input::ReadPaddleBindings(file), c.paddles);
    }
    EXPECT_EQ(Input::DefaultPadButtonMap().at("touchpad_center"), "back");
    EXPECT_EQ(Input::PadButtonNames().size(), 16u);
    EXPECT_TRUE(Input::IsPadInputName("back"));
    // touchpad_center names something a line can produce, not a button that can be pressed, so it
    // is no input name.
    EXPECT_FALSE(Input::IsPadInputName("touchpad_center"));
    // Removes the comment and every space, inside the line as well as at its ends. The other
    // readers expect lines in this form.
    EXPECT_EQ(Input::StripConfigLine(" cross = circle # x"), "cross=circle");
}

TEST_F(RemapReaderTest, PhotoBindings) {
    struct Case {
        const char* text;
        Input::NameMap expected;
    };
    // The defaults are built from the hold button of the swipe combo: the button itself for the
    // camera, and the button with r2, l1 or r1 for the others. With r1 as the hold, the picture
    // roll would be r1 with r1, so it is left empty. With no hold button the defaults are all
    // empty, and only a binding written in the file remains, such as rpaddle_low.
    const Case cases[] = {
        {"",
         {{"qln_hide_ui_pad", "l3,r2"},
          {"qln_collection_pad", "l3,l1"},
          {"qln_picture_roll_pad", "l3,r1"},
          {"qln_rotate_camera_pad", "l3"}}},
        {"touchpad_swipe_combo_hold = r1\n",
         {{"qln_hide_ui_pad", "r1,r2"},
          {"qln_collection_pad", "r1,l1"},
          {"qln_picture_roll_pad", ""},
          {"qln_rotate_camera_pad", "r1"}}},
        {"touchpad_swipe_combo_hold = unmapped\nqln_collection_pad = rpaddle_low\n",
         {{"qln_hide_ui_pad", ""},
          {"qln_collection_pad", "rpaddle_low"},
          {"qln_picture_roll_pad", ""},
          {"qln_rotate_camera_pad", ""}}},
        // Not valid: ignored, the default stays.
        {"qln_hide_ui_pad = l3,l3\nqln_rotate_camera_pad = l3,r3\n",
         {{"qln_hide_ui_pad", "l3,r2"},
          {"qln_collection_pad", "l3,l1"},
          {"qln_picture_roll_pad", "l3,r1"},
          {"qln_rotate_camera_pad", "l3"}}},
        {"qln_picture_roll_pad = unmapped\nqln_hide_ui_pad = back,cross\n",
         {{"qln_hide_ui_pad", "back,cross"},
          {"qln_collection_pad", "l3,l1"},
          {"qln_picture_roll_pad", ""},
          {"qln_rotate_camera_pad", "l3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The file is read within the same statement, before the next row overwrites it.
        EXPECT_EQ(Input::ReadPhotoBindings(File(c.text)), c.expected);
    }
    EXPECT_TRUE(Input::IsPhotoLine("qln_hide_ui_pad=l3,r2"));
    // A key without an equals sign and a value is no photo line, even when the name is right.
    EXPECT_FALSE(Input::IsPhotoLine("qln_hide_ui_pad"));
    // Other lines give no value instead of an error, so a reader can offer every line of a file
    // and skip those that are not for it.
    EXPECT_FALSE(Input::ParsePhotoLine("cross=circle").has_value());
}

TEST(GameActionTable, LookupsAreExact) {
    EXPECT_EQ(Input::GameActions().size(), 32u);
    // Asserted because the next line reads through the pointer; an unknown name gives null.
    ASSERT_NE(Input::FindGameAction("qln_jump"), nullptr);
    EXPECT_EQ(Input::FindGameAction("qln_jump")->pad_binding, "cross");
    EXPECT_EQ(Input::FindGameAction(""), nullptr);
    // Upper and lower case count as different, so names from a file must match the table exactly.
    EXPECT_EQ(Input::FindGameAction("QLN_JUMP"), nullptr);
    EXPECT_EQ(Input::FindGameAction("qln_lunar_style")->pad_hint[4], "R2 + triangle");
}

} // namespace
