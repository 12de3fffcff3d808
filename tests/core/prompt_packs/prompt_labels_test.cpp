// Keyboard labels from input files written by the tests, and the pad labels of each layout.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "core/prompt_packs/prompt_labels.h"
#include "graphics/orvane/settings.h"
#include "support/test_support.h"

namespace {

using namespace PromptPacks;

// Sets the text and leaves each other field at its default, so a comparison with the result also
// checks that the label has no shape and no colour.
PromptLabel Text(std::string text) {
    PromptLabel label;
    label.text = std::move(text);
    return label;
}

// The counterpart of Text for labels drawn as an icon: the string is the name of an icon, such as
// "space", and the text stays at its default.
PromptLabel Shape(std::string shape) {
    PromptLabel label;
    label.shape = std::move(shape);
    return label;
}

// Takes the label by value and returns the changed copy, so it can wrap Text or Shape inside a
// table. The colour and its flag are set together, because a label built without this call keeps
// the default flag and would not match a coloured one.
PromptLabel Coloured(PromptLabel label, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    label.colour = {r, g, b};
    label.coloured = true;
    return label;
}

// The test framework builds a new fixture for each test, so each test starts with its own
// temporary folder.
class KeyboardLabelsTest : public ::testing::Test {
protected:
    // Writes the contents to one fixed file name and reads them back as labels. Each call replaces
    // the file of the call before, so a loop over cases sees one case at a time. The write is
    // checked with EXPECT because ASSERT can't be used in a function that returns a value.
    PromptLabels Read(const std::string& contents, std::uint32_t control_type = 0) {
        const auto path = dir.path() / "keys.ini";
        EXPECT_TRUE(::Test::WriteFile(path, contents));
        return KeyboardPromptLabelsFrom(path, control_type);
    }

    ::Test::TempDir dir;
};

struct LineCase {
    const char* name;
    std::string file;
    std::uint32_t control_type;
    // The key in the returned map, which can differ from the name in the file: a line for "l1"
    // labels "L1", and one for "options" labels "OPTIONS".
    const char* button;
    // Absent when the button gets no label.
    std::optional<PromptLabel> label;
};

// Feeds small files through the reader and looks up one button in each result. The control type
// decides where an action's label goes: "qln_evade = lshift" labels R2 under type 0 and swipe_down
// under type 1.
TEST_F(KeyboardLabelsTest, LinesLabelTheirButtons) {
    // Two rules pull in opposite directions here. Between lines for the same button the first one
    // wins, so "qln_jump = enter" before "cross = space" gives ENTER. Within one line the last
    // known key wins, so "lctrl, lshift, end" gives END, and "end, nothing" also gives END because
    // the unknown part is passed over.
    const std::vector<LineCase> cases{
        {"pad name", "cross = space\n", 0, "cross", Shape("space")},
        {"game action", "qln_jump = space\n", 0, "cross", Shape("space")},
        {"first line wins", "qln_jump = enter\ncross = space\n", 0, "cross", Text("ENTER")},
        {"letter", "triangle = f\n", 0, "triangle", Text("F")},
        {"digit", "triangle = 7\n", 0, "triangle", Text("7")},
        {"function key", "triangle = f5\n", 0, "triangle", Text("F5")},
        {"f12", "triangle = f12\n", 0, "triangle", Text("F12")},
        {"f13", "triangle = f13\n", 0, "triangle", std::nullopt},
        {"f0", "triangle = f0\n", 0, "triangle", std::nullopt},
        {"bare punctuation", "triangle = ;\n", 0, "triangle", std::nullopt},
        {"named punctuation", "triangle = semicolon\n", 0, "triangle", Text(";")},
        {"last known part wins", "l1 = lctrl, lshift, end\n", 0, "L1", Text("END")},
        {"unknown last part", "l1 = end, nothing\n", 0, "L1", Text("END")},
        {"spaces inside", "l1 = l ctrl\n", 0, "L1", Text("CTRL")},
        {"comment", "l1 = q # e\n", 0, "L1", Text("Q")},
        {"whole-line comment", "# l1 = q\n", 0, "L1", std::nullopt},
        {"no equals", "l1 q\n", 0, "L1", std::nullopt},
        {"zoom before r2", "r2 = x\nqln_zoom_in = e\n", 0, "R2", Text("E")},
        {"normal style touch", "qln_normal_style = middlebutton\n", 0, "touchpad", Shape("mmb")},
        {"normal style not on the touch pad", "qln_normal_style = middlebutton\n", 2, "R2",
         Shape("mmb")},
        {"earlier touchpad line", "touchpad_center = c\nqln_normal_style = middlebutton\n", 0,
         "touchpad", Text("C")},
        {"lunar style touch", "qln_lunar_style = mousewheelup\n", 0, "swipe_up",
         Shape("wheel_up")},
        {"lunar style otherwise", "qln_lunar_style = mousewheelup\n", 1, "swipe_up",
         std::nullopt},
        {"jupiter style otherwise", "qln_jupiter_style = mousewheeldown\n", 3, "swipe_down",
         std::nullopt},
        {"evade touch", "qln_evade = lshift\n", 0, "R2", Shape("shift")},
        {"evade otherwise", "qln_evade = lshift\n", 1, "swipe_down", Shape("shift")},
        {"photo action", "qln_hide_ui = h\n", 0, "hide_ui", Text("H")},
        {"walk has no target", "qln_walk = lctrl\n", 0, "R2", std::nullopt},
        {"mouse button", "square = sidebuttonforward\n", 0, "square", Shape("mouse_forward")},
        {"keypad", "options = kpenter\n", 0, "OPTIONS", Text("NUMENT")},
        {"touchpad side", "touchpad_left = tab\n", 0, "touchpad", Text("TAB")},
        {"swipe", "touchpad_swipe_up = pgup\n", 0, "swipe_up", Text("PGUP")},
    };
    for (const LineCase& c : cases) {
        // Adds the case name to the failure messages below, which would otherwise all point at the
        // same lines.
        SCOPED_TRACE(c.name);
        const PromptLabels labels = Read(c.file, c.control_type);
        const auto found = labels.find(c.button);
        // An absent label means that the map must have no entry for the button, which is a
        // stricter demand than an entry with an empty label.
        if (c.label) {
            // Has to stop the test on failure, since the next line would otherwise dereference the
            // end iterator.
            ASSERT_NE(found, labels.end());
            EXPECT_EQ(found->second, *c.label);
        } else {
            EXPECT_EQ(found, labels.end());
        }
    }
}

// The four directions share one label. The full sets w, a, s, d and the four arrow keys have a
// joint label, and a missing direction gives the minus icon. Other full sets take the label of the
// forward key: "up" with a, s and d gives the up arrow, and kp8 with kp4, kp2 and kp6 gives NUM8.
TEST_F(KeyboardLabelsTest, TheLeftStickJoinsItsFourDirections) {
    const std::vector<std::pair<std::string, PromptLabel>> cases{
        {"qln_move_forward = w\nqln_move_left = a\nqln_move_back = s\nqln_move_right = d\n",
         Text("WASD")},
        {"axis_left_y_minus = up\naxis_left_x_minus = left\naxis_left_y_plus = down\n"
         "axis_left_x_plus = right\n",
         Shape("arrows")},
        {"qln_move_forward = w\nqln_move_left = a\nqln_move_back = s\n", Shape("minus")},
        {"qln_move_forward = up\nqln_move_left = a\nqln_move_back = s\nqln_move_right = d\n",
         Shape("arrow_up")},
        {"qln_move_forward = kp8\nqln_move_left = kp4\nqln_move_back = kp2\n"
         "qln_move_right = kp6\n",
         Text("NUM8")},
    };
    for (const auto& [file, stick] : cases) {
        // These cases have no name, so the file contents identify the one that failed.
        SCOPED_TRACE(file);
        const PromptLabels labels = Read(file);
        EXPECT_EQ(labels.at("Lstick"), stick);
        // None of the files mentions the right stick, so its mouse label doesn't depend on the
        // lines read.
        EXPECT_EQ(labels.at("Rstick"), Shape("mouse"));
    }
}

// Compares the whole map, so a file that can't be found must give the two sticks and no other
// entry.
TEST_F(KeyboardLabelsTest, AMissingFileStillHasBothSticks) {
    const PromptLabels labels = KeyboardPromptLabelsFrom(dir.path() / "absent.ini", 0);
    EXPECT_EQ(labels,
              (PromptLabels{{"Lstick", Shape("minus")}, {"Rstick", Shape("mouse")}}));
}

TEST_F(KeyboardLabelsTest, TheUnifiedFileOfTheUserFolderIsRead) {
    const auto old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
    // KeyboardPromptLabels takes no arguments. It finds the file through the user folder and takes
    // the control type from the settings, so these globals must be in place before the call.
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, dir.path());
    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->input.use_unified_input_config.value = true;
    std::filesystem::create_directories(dir.path() / "input_config");
    ASSERT_TRUE(::Test::WriteFile(dir.path() / "input_config" / "default.ini",
                                  "cross = k\nqln_evade = tab\n"));
    Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.control_type = 2; });

    const PromptLabels labels = KeyboardPromptLabels();
    // The globals are put back before the expectations, because at() throws when a label is
    // missing and would skip whatever comes after it.
    Orvane::Settings::Change([](Orvane::Settings::Values& v) { v.control_type = 0; });
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
    EXPECT_EQ(labels.at("cross"), Text("K"));
    // Control type 2 evades with the touch pad. The file was completed with the default
    // bindings after these lines, which label the other buttons.
    EXPECT_EQ(labels.at("touchpad"), Text("TAB"));
    EXPECT_EQ(labels.at("swipe_down"), Text("TAB"));
    EXPECT_EQ(labels.at("square"), Shape("lmb"));
}

// With the unified setting off, the file is chosen by the game's serial: "CUSA00001" leads to
// input_config/CUSA00001.ini in the user folder.
TEST_F(KeyboardLabelsTest, WithoutTheUnifiedFileTheGamesOwnIsRead) {
    const auto old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
    std::filesystem::create_directories(dir.path() / "user" / "input_config");
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, dir.path() / "user");
    const auto settings = EmulatorSettingsImpl::GetInstance();
    settings->input.use_unified_input_config.value = false;
    Common::ElfInfo& game = Common::ElfInfo::Instance();
    // A copy of the whole object, not a reference, so one assignment further down restores the
    // serial and the flag together.
    const Common::ElfInfo old_game = game;
    game.initialized = true;
    ASSERT_TRUE(::Test::WriteFile(dir.path() / "user" / "input_config" / "CUSA00001.ini",
                                  "cross = j\n"));
    // A serial naming a file outside the input folder reads as an empty file.
    ASSERT_TRUE(::Test::WriteFile(dir.path() / "user" / "outside.ini", "cross = o\n"));

    game.game_serial = "CUSA00001";
    const PromptLabels own = KeyboardPromptLabels();
    // Joined to the input folder, this serial would lead to user/outside.ini, which exists and
    // binds cross. A result without cross therefore shows that the path was turned down, not that
    // the file was missing.
    game.game_serial = "../outside";
    const PromptLabels outside = KeyboardPromptLabels();
    game = old_game;
    settings->input.use_unified_input_config.value = true;
    Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
    EXPECT_EQ(own.at("cross"), Text("J"));
    EXPECT_FALSE(outside.contains("cross"));
}

// Looks up single controls by exact name. Case matters on both sides: "Xbox" isn't the "xbox"
// layout and yields the PlayStation cross, while "l1" has no label on "xbox".
TEST(PadLabels, EachControlOnEachLayout) {
    struct Case {
        const char* control;
        const char* layout;
        std::optional<PromptLabel> label;
    };
    const std::vector<Case> cases{
        {"swipe_up", "xbox", Shape("arrow_up")},
        {"pad_down", "switch", Shape("arrow_down")},
        {"pad_left", "playstation", Shape("arrow_left")},
        {"pad_right", "steamdeck", Shape("arrow_right")},
        {"cross", "playstation", Coloured(Shape("ps_cross"), 82, 161, 251)},
        {"cross", "xbox", Coloured(Text("A"), 102, 209, 109)},
        {"cross", "Xbox", Coloured(Shape("ps_cross"), 82, 161, 251)},
        {"cross", "switch", Text("B")},
        {"triangle", "steamcontroller", Text("Y")},
        {"L2", "switch", Text("ZL")},
        {"OPTIONS", "xbox", Shape("menu")},
        {"SHARE", "steamdeck", Shape("qam")},
        {"touchpad", "switch", Shape("minus")},
        {"back", "playstation", Text("SHARE")},
        {"l1", "xbox", std::nullopt},
        {"paddle", "xbox", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string{c.control} + " on " + c.layout);
        // Both sides can be empty, so this one comparison covers labelled and unlabelled controls.
        EXPECT_EQ(PadButtonLabel(c.control, c.layout), c.label);
    }
}

// Starts from a map that binds each control to itself, then changes single entries, so that each
// difference in the result can be traced to one binding.
TEST(PadLabels, RemappedButtonsGetTheLabelOfTheirNewControl) {
    BindingMap bindings;
    for (const char* name : {"cross", "circle", "square", "triangle", "l1", "r1", "l2", "r2", "l3",
                             "r3", "options", "pad_up", "pad_down", "pad_left", "pad_right"}) {
        bindings[name] = name;
    }
    bindings["touchpad_center"] = "back";
    // The touch pad's usual partner is "back", so this pair doesn't count as a remap although the
    // two names differ.
    EXPECT_TRUE(RemappedPromptButtons(bindings).empty());
    EXPECT_EQ(PadButtonLabels("xbox", bindings).at("touchpad"), Shape("view"));
    EXPECT_EQ(PadButtonLabels("playstation", bindings).at("touchpad"), Text("SHARE"));

    bindings["cross"] = "circle";
    bindings["l2"] = "r1";
    // An empty target still counts as a remap, so R3 appears in the set below, but there is no
    // control whose label it could take.
    bindings["r3"] = "";
    EXPECT_EQ(RemappedPromptButtons(bindings), (std::set<std::string>{"L2", "R3", "cross"}));
    const PromptLabels xbox = PadButtonLabels("xbox", bindings);
    // The label belongs to the new control, colour included: cross bound to circle shows the B of
    // the xbox layout. In the same way L2 bound to r1 shows RB.
    EXPECT_EQ(xbox.at("cross"), Coloured(Text("B"), 240, 90, 81));
    EXPECT_EQ(xbox.at("L2"), Text("RB"));
    EXPECT_FALSE(xbox.contains("R3"));
    // The stick, SHARE and swipe labels come from the layout alone, since the bindings have no
    // entries for them.
    EXPECT_EQ(xbox.at("Lstick"), Text("LS"));
    EXPECT_EQ(xbox.at("SHARE"), Shape("share"));
    EXPECT_EQ(xbox.at("swipe_down"), Shape("arrow_down"));

    // A target without a label on this layout removes the button from the map; it doesn't fall
    // back to the button's usual label.
    bindings["square"] = "lpaddle_high";
    EXPECT_FALSE(PadButtonLabels("xbox", bindings).contains("square"));
}

// A button without an entry is treated like one bound to nothing: it counts as remapped and gets
// no label. The five labels that remain need no binding, SHARE among them.
TEST(PadLabels, EmptyBindingsRemapEverythingAndLabelOnlyTheFixedButtons) {
    EXPECT_EQ(RemappedPromptButtons({}).size(), 12u);
    const PromptLabels labels = PadButtonLabels("switch", {});
    EXPECT_EQ(labels.size(), 5u);
    EXPECT_EQ(labels.at("SHARE"), Shape("capture"));
}

} // namespace
