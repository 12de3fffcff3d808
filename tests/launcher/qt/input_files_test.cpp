/*
 * Tests the functions that read and rewrite the emulator's input files: hotkeys, key bindings,
 * controller maps, deadzones and the touchpad swipe. Most tests write a small file, call a reader
 * or writer on it and compare the result or the exact text left on disk. Several then hand the
 * file to the game's own parser, which must still accept it. Others make the write fail on purpose
 * and check that the old text survives and no stray file stays behind.
 */
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/path_util.h"
#include "core/emulator_settings.h"
#include "input/game_functions.h"
#include "input/input_handler.h"
#include "launcher/qt/input_files.h"
#include "support/test_support.h"

namespace {

using namespace Orvane::Launcher;

class InputFileEditTest : public ::testing::Test {
protected:
    // Overwrites the one file of the fixture and returns its path, so it can be used directly as
    // an argument. Each call discards what an earlier call or writer left there.
    std::filesystem::path File(std::string_view contents) {
        ::Test::WriteFile(file, contents);
        return file;
    }
    std::string Text() {
        return ::Test::ReadFile(file);
    }

    // The game's own parser reads the written file in a user folder of its own: whatever the
    // writers made must still be an input file it takes.
    void ExpectEngineParses() {
        // The user folder is shared by the whole process, so the old one is kept here and put back
        // at the end; otherwise later tests would look for their files in this temporary folder.
        const auto old_root = Common::FS::GetUserPath(Common::FS::PathType::UserDir);
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, engine_root.path());
        auto settings = EmulatorSettingsImpl::GetInstance();
        // With the unified file switched off, the parser takes the file named after the game,
        // which is where the text under test is copied.
        settings->input.use_unified_input_config.value = false;
        std::filesystem::create_directories(engine_root / "input_config");
        ::Test::WriteFile(engine_root / "input_config" / "global.ini", "");
        // Tests call this once per case with the same engine_root. Without overwrite_existing,
        // copy_file would throw on the second call because the target is already there.
        std::filesystem::copy_file(file, engine_root / "input_config" / "CUSA00001.ini",
                                   std::filesystem::copy_options::overwrite_existing);
        Input::ParseInputConfig("CUSA00001");
        // EXPECT is used instead of ASSERT so that a failure does not leave the function early and
        // skip the restoring steps below.
        EXPECT_FALSE(Input::CurrentBindings().empty());
        for (const Input::Binding& binding : Input::CurrentBindings()) {
            EXPECT_NE(binding.output, nullptr);
        }
        settings->input.use_unified_input_config.value = true;
        Common::FS::SetUserPath(Common::FS::PathType::UserDir, old_root);
    }

    ::Test::TempDir dir;
    ::Test::TempDir engine_root;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order. The engine's copy goes to a separate folder, which keeps the counts of entries in dir
    // meaningful.
    std::filesystem::path file = dir / "CUSA00001.ini";
};

TEST_F(InputFileEditTest, NormaliseCutsCommentsAndEveryBlank) {
    // Blanks go from inside the line too, not just from its ends, so differently spaced lines
    // compare equal. The closing carriage return lies behind the '#' and goes with the comment.
    EXPECT_EQ(NormaliseLine(" hotkey_quit = lctrl,\tlshift , end # quit\r"),
              "hotkey_quit=lctrl,lshift,end");
    EXPECT_EQ(NormaliseLine("# hotkey_pause = f9"), "");
    EXPECT_EQ(NormaliseLine("a\v=\fb"), "a=b");
}

TEST_F(InputFileEditTest, UpdateReplacesMatchingLinesAndAppendsTheRest) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<InputLine> edits;
        std::string after;
    };
    // The first text is compared with the start of a normalised line, and the second is what gets
    // written. With its '=' the key "hotkey_trophy_list=" does not match
    // "hotkey_trophy_list_pad=l3"; without it, the pad line would be overwritten.
    const InputLine pause{"hotkey_pause=", "hotkey_pause = f7"};
    const InputLine fps{"hotkey_show_fps=", "hotkey_show_fps = f6"};
    // A doubled key has both lines replaced, because ReadHotkeyBindings lets the last one win:
    // changing only the first would leave f2 in force. Edits without a match are added at the end
    // in their given order, after a line feed if the last line lacks one.
    const std::vector<Case> cases{
        {"missing key appended", "cross = circle\n", {pause},
         "cross = circle\nhotkey_pause = f7\n"},
        {"empty file", "", {pause, fps}, "hotkey_pause = f7\nhotkey_show_fps = f6\n"},
        {"comment after the value replaced whole", "hotkey_pause = f9 # pause\nx\n", {pause},
         "hotkey_pause = f7\nx\n"},
        {"commented line kept, new line appended", "# hotkey_pause = f9\n", {pause},
         "# hotkey_pause = f9\nhotkey_pause = f7\n"},
        {"doubled key replaced twice", "hotkey_pause = f1\nhotkey_pause = f2\n", {pause},
         "hotkey_pause = f7\nhotkey_pause = f7\n"},
        {"last line without line feed", "a = b\nhotkey_pause=f9", {pause},
         "a = b\nhotkey_pause = f7\n"},
        {"key holds its '='", "hotkey_trophy_list_pad = l3\n",
         {{"hotkey_trophy_list=", "hotkey_trophy_list = t"}},
         "hotkey_trophy_list_pad = l3\nhotkey_trophy_list = t\n"},
        {"malformed lines kept byte for byte", "  weird\t line \r\n= = =\n", {pause},
         "  weird\t line \r\n= = =\nhotkey_pause = f7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(UpdateInputLines(File(c.before), c.edits));
        EXPECT_EQ(Text(), c.after);
        ExpectEngineParses();
    }
    // A missing file counts as an empty one as long as its folder exists, so the edit creates it.
    std::filesystem::remove(file);
    EXPECT_TRUE(UpdateInputLines(file, std::vector<InputLine>{pause}));
    EXPECT_EQ(Text(), "hotkey_pause = f7\n");
}

TEST_F(InputFileEditTest, UpdateFailsWithoutTouchingWhatItCannotReplace) {
    // A missing folder is a failure even with no edits to make; the writer does not quietly report
    // success.
    EXPECT_FALSE(UpdateInputLines(dir / "no_folder" / "x.ini", std::vector<InputLine>{}));
    // A folder at the file's place, a pipe, an oversized file: refused and left as they are.
    std::filesystem::create_directory(dir / "folder.ini");
    EXPECT_FALSE(UpdateInputLines(dir / "folder.ini", std::vector<InputLine>{{"a=", "a = b"}}));
    // Opening a pipe with nobody at its other end normally blocks, so the writers have to notice
    // that this is no regular file; otherwise the test would hang instead of failing.
    ASSERT_EQ(::mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    EXPECT_FALSE(UpdateInputLines(dir / "pipe.ini", std::vector<InputLine>{{"a=", "a = b"}}));
    EXPECT_FALSE(WritePadMaps(dir / "pipe.ini", DefaultPadMaps()));

    // One byte over the limit, the smallest size that must be refused. The writers leave it alone,
    // and the hotkey reader below answers with the defaults.
    std::string big(MaxEditedInputFileBytes + 1, 'x');
    File(big);
    EXPECT_FALSE(UpdateInputLines(file, std::vector<InputLine>{{"a=", "a = b"}}));
    EXPECT_FALSE(WriteKeyBindings(file, DefaultKeyBindings()));
    EXPECT_EQ(std::filesystem::file_size(file), big.size());
    EXPECT_EQ(ReadHotkeyBindings(file), DefaultHotkeyBindings());
}

TEST_F(InputFileEditTest, AFailedReplaceKeepsTheOldFile) {
    File("hotkey_pause = f9\n");
    // No new entry can be made in a read-only folder: the write fails and the old text stays,
    // where a rewrite in place would have truncated it first.
    ::chmod(dir.path().c_str(), 0500);
    // Root may write to a folder whatever its mode says, so the failure cannot be provoked there
    // and the checks are skipped.
    if (::geteuid() != 0) {
        EXPECT_FALSE(UpdateInputLines(file, std::vector<InputLine>{{"hotkey_pause=", "x = y"}}));
        EXPECT_EQ(Text(), "hotkey_pause = f9\n");
    }
    ::chmod(dir.path().c_str(), 0700);
    // One entry means that just the input file is left, with no half-made replacement beside it.
    // The folder is writable again by now, which deleting its contents needs.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST_F(InputFileEditTest, AWriteThatFailsHalfwayLosesNothing) {
    std::string old_text;
    for (int i = 0; i < 20; ++i) {
        old_text += "qln_jump = space # line " + std::to_string(i) + "\n";
    }
    File(old_text);
    // A file size limit below the new text's size makes the write fail after its first bytes,
    // as a full disk would; rewritten in place, the file would keep only those bytes.
    bool keys = true, pads = true, lines = true;
    {
        // Lives in a block of its own so that the limit covers just the three writes. Their
        // results are kept in variables and checked once the block has ended.
        const ::Test::FileSizeLimit limit{256};
        ASSERT_TRUE(limit.Set());
        keys = WriteKeyBindings(file, DefaultKeyBindings());
        pads = WritePadMaps(file, DefaultPadMaps());
        lines = UpdateInputLines(file, HotkeyLines(DefaultHotkeyBindings()));
    }
    EXPECT_FALSE(keys);
    EXPECT_FALSE(pads);
    EXPECT_FALSE(lines);
    EXPECT_EQ(Text(), old_text);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator{}),
              1);
}

TEST_F(InputFileEditTest, ReplaceKeepsModeAndWritesThroughALink) {
    const auto real = dir / "real.ini";
    ::Test::WriteFile(real, "hotkey_pause = f9\n");
    ::chmod(real.c_str(), 0640);
    // The target is relative, so it is resolved from the folder of the link, where real.ini lies.
    std::filesystem::create_symlink("real.ini", file);
    EXPECT_TRUE(UpdateInputLines(file, std::vector<InputLine>{{"hotkey_pause=", "hotkey_pause = f1"}}));
    // Renaming a new file onto the link's own path would replace the link with a regular file and
    // leave real.ini with its old text. The replacement therefore has to happen at the link's
    // target.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(::Test::ReadFile(real), "hotkey_pause = f1\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // A replacement file starts with a mode of its own, so 0640 must be carried over from the old
    // one. The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing else is left in the folder (no temporary file).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST_F(InputFileEditTest, Deadzones) {
    struct Case {
        const char* line;
        std::pair<int, int> left;
    };
    // Numbers out of range are brought into 1 to 127, each on its own: 0, 300 becomes 1, 127 and
    // -5, 64 becomes 1, 64. A line that cannot be read, with a missing or extra number, a stray
    // letter or a value too large for an int, gives the default pair as a whole, even where one
    // number was fine.
    const Case cases[] = {
        {"analog_deadzone = leftjoystick, 0, 300", {1, 127}},
        {"analog_deadzone = leftjoystick, -5, 64", {1, 64}},
        {"analog_deadzone = leftjoystick, 10, 90 # note", {10, 90}},
        {"analog_deadzone = leftjoystick, 10", {1, 127}},
        {"analog_deadzone = leftjoystick, 10, 20, 30", {1, 127}},
        {"analog_deadzone = leftjoystick, 1x, 20", {1, 127}},
        {"analog_deadzone = leftjoystick, 5, 99999999999", {1, 127}},
        {"analog_deadzone = leftjoystick, -, 20", {1, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Deadzones read = ReadDeadzones(File(std::string{c.line} + "\n"));
        EXPECT_EQ(read.pairs[0], c.left);
        // Pair 3 belongs to r2, which no case mentions, so it has to stay at its default whatever
        // happens to the left stick.
        EXPECT_EQ(read.pairs[3], (std::pair{1, 127}));
    }
    EXPECT_EQ(ReadDeadzones(File("analog_deadzone = r2, 3, 4\nanalog_deadzone = r2, 5, 6\n")).pairs[3],
              (std::pair{5, 6}));
    EXPECT_EQ(ReadDeadzones(dir / "missing.ini"), Deadzones{});

    Deadzones edited;
    edited.pairs = {{{2, 120}, {3, 110}, {4, 100}, {5, 90}}};
    // All four lines start with the same setting name, so the match text includes the device and
    // its comma, as in "analog_deadzone=l2,". Otherwise each edit would also overwrite the lines
    // of the other devices.
    const auto lines = DeadzoneLines(edited);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], (InputLine{"analog_deadzone=l2,", "analog_deadzone = l2, 4, 100"}));
    EXPECT_TRUE(UpdateInputLines(File("cross = circle\nanalog_deadzone = leftjoystick, 1, 127\n"),
                                 lines));
    EXPECT_EQ(ReadDeadzones(file), edited);
    ExpectEngineParses();
    // Relies on the call above: the parser's result outlives ExpectEngineParses, so the values it
    // took from the file can still be asked for here.
    EXPECT_EQ(Input::GetDeadzone("leftjoystick", 1), (std::pair{2, 120}));
    EXPECT_EQ(Input::GetDeadzone("r2", 1), (std::pair{5, 90}));
}

TEST_F(InputFileEditTest, TouchpadSwipeIsComparedExactly) {
    // Just "true" and "1" switch the swipe on; the comparison minds upper and lower case. With two
    // lines the last one decides, and a commented line counts as absent, which means off.
    const std::pair<const char*, bool> cases[] = {
        {"touchpad_swipe_enabled = true", true},
        {"touchpad_swipe_enabled = 1", true},
        {"touchpad_swipe_enabled = True", false},
        {"touchpad_swipe_enabled = yes", false},
        {"touchpad_swipe_enabled = true\ntouchpad_swipe_enabled = false", false},
        {"# touchpad_swipe_enabled = true", false},
    };
    for (const auto& [text, on] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ReadTouchpadSwipe(File(text)), on);
    }
    EXPECT_EQ(TouchpadSwipeLine(true).text, "touchpad_swipe_enabled = true");
    EXPECT_TRUE(UpdateInputLines(File(""), std::vector<InputLine>{TouchpadSwipeLine(false)}));
    EXPECT_EQ(Text(), "touchpad_swipe_enabled = false\n");
}

TEST_F(InputFileEditTest, HotkeysRoundTrip) {
    EXPECT_EQ(DefaultHotkeyBindings(),
              (std::vector<std::string>{"f9", "f10", "f11", "f12", "kpplus", "kpminus", "f8",
                                        "lctrl,lshift,end"}));
    // Three rules in one file: "unmapped" reads as an empty text, the second hotkey_quit line wins
    // over the first, and hotkey_show_fps, which is absent, keeps its default f10.
    const auto read = ReadHotkeyBindings(
        File("hotkey_pause = unmapped\nhotkey_quit = lalt ,  f4\nhotkey_quit = lalt, f5\n"));
    EXPECT_EQ(read[0], "");
    EXPECT_EQ(read[7], "lalt,f5");
    EXPECT_EQ(read[1], "f10");

    std::vector<std::string> edited = DefaultHotkeyBindings();
    edited[0] = "";
    edited[1] = "lctrl ,f1";
    // Cuts the list to five of the eight hotkeys. HotkeyLines still returns eight lines and writes
    // the rest as unmapped, so a short list clears hotkeys instead of leaving old lines in force.
    edited.resize(5);
    const auto lines = HotkeyLines(edited);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].text, "hotkey_pause = unmapped");
    EXPECT_EQ(lines[1].text, "hotkey_show_fps = lctrl, f1");
    EXPECT_EQ(lines[6].text, "hotkey_reload_inputs = unmapped");
    EXPECT_EQ(HotkeyLines(DefaultHotkeyBindings())[7].text, "hotkey_quit = lctrl, lshift, end");
    EXPECT_TRUE(UpdateInputLines(File("hotkey_pause = f9\n"), lines));
    ExpectEngineParses();
    EXPECT_EQ(ReadHotkeyBindings(file)[1], "lctrl,f1");
    EXPECT_EQ(ReadHotkeyBindings(file)[0], "");
}

TEST_F(InputFileEditTest, TrophyListHotkeys) {
    // The two keys share their beginning, so this also checks that the pad line is not taken for
    // the keyboard one. The result holds the keyboard hotkey first and the pad hotkey second.
    const auto read = ReadTrophyListHotkeys(
        File("hotkey_trophy_list_pad = l3, r3\nhotkey_trophy_list = unmapped\n"));
    EXPECT_EQ(read, (TrophyListHotkeys{"", "l3,r3"}));
    const auto lines = TrophyListHotkeyLines("lctrl,t", "");
    EXPECT_EQ(lines[0], (InputLine{"hotkey_trophy_list=", "hotkey_trophy_list = lctrl,t"}));
    EXPECT_EQ(lines[1],
              (InputLine{"hotkey_trophy_list_pad=", "hotkey_trophy_list_pad = unmapped"}));
}

TEST_F(InputFileEditTest, ReadKeyBindings) {
    // A file without a single action line gives the full defaults. As soon as one is present, as
    // in the next file, the file counts as complete and actions it does not name are empty.
    EXPECT_EQ(ReadKeyBindings(File("cross = circle\n")), DefaultKeyBindings());
    EXPECT_EQ(DefaultKeyBindings()[4], "space");
    EXPECT_EQ(DefaultKeyBindings()[17], "");
    const auto only_jump = ReadKeyBindings(File("qln_jump = k\nqln_jump = j\nqln_attack = unmapped\n"));
    // Here the first of two lines wins, the opposite of the hotkeys, where the last one does.
    EXPECT_EQ(only_jump[4], "k");
    EXPECT_EQ(only_jump[0], "");
    EXPECT_EQ(only_jump[5], "");
    EXPECT_EQ(ReadKeyBindings(dir / "missing.ini"), DefaultKeyBindings());
}

TEST_F(InputFileEditTest, KeyBlockTakesThePlaceOfTheFirstDroppedLine) {
    std::vector<std::string> keys = DefaultKeyBindings();
    keys[4] = "k";
    std::string block;
    const auto actions = Input::GameActions();
    // Builds the expected block from the same action table, so its order follows GameActions and
    // keys must have an entry for each action. An empty binding is written as "unmapped", since a
    // line needs some value.
    for (std::size_t i = 0; i < actions.size(); ++i) {
        block += std::string{actions[i].key} + " = " + (keys[i].empty() ? "unmapped" : keys[i]) + "\n";
    }
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // Action lines are dropped, and so are button lines whose inputs are all keys, such as "cross
    // = space". "square = space, circle" also names a controller button and stays. The block goes
    // where the first dropped line was, or to the end if none was dropped, and is followed by one
    // blank line when other text comes after it. Runs of blank lines shrink to one.
    const std::vector<Case> cases{
        {"appended without a blank line", "# mine\nmouse_to_joystick = right\n",
         "# mine\nmouse_to_joystick = right\n" + block},
        {"two jump lines, block at the first", "a = b\nqln_jump = x\nc = d\nqln_jump = y\n",
         "a = b\n" + block + "\nc = d\n"},
        {"before a blank line no extra one", "qln_jump = x\n\nc = d\n", block + "\nc = d\n"},
        {"blank runs shrink", "\n\n\na = b\n\n\n\nc = d\n", "\na = b\n\nc = d\n" + block},
        {"cross to space dropped, to circle kept, to space and circle kept",
         "cross = space\ncircle = circle\nsquare = space, circle\n",
         block + "\ncircle = circle\nsquare = space, circle\n"},
        {"unmapped output counts as a keyboard line", "x = y\ntriangle = unmapped\n",
         "x = y\n" + block},
        {"trailing comma ignored, empty name is no key", "l3 = w,\nr2 = w,,e\n",
         block + "\nr2 = w,,e\n"},
        {"unknown names and comments stay", "qln_jumpy = x\n# qln_jump = x\n",
         "qln_jumpy = x\n# qln_jump = x\n" + block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(WriteKeyBindings(File(c.before), keys));
        EXPECT_EQ(Text(), c.after);
        // Since the first line of an action wins when read, an old line left above the block would
        // hide the new key; reading everything back shows that none was.
        EXPECT_EQ(ReadKeyBindings(file), keys);
        ExpectEngineParses();
    }
    // A shorter list leaves the remaining actions unmapped.
    EXPECT_TRUE(WriteKeyBindings(File(""), std::vector<std::string>{"w"}));
    EXPECT_EQ(ReadKeyBindings(file)[0], "w");
    EXPECT_EQ(ReadKeyBindings(file)[1], "");
}

TEST_F(InputFileEditTest, ReadPadMaps) {
    EXPECT_EQ(ReadPadMaps(dir / "missing.ini"), DefaultPadMaps());
    const PadMaps defaults = DefaultPadMaps();
    EXPECT_EQ(defaults.buttons.at("touchpad_center"), "back");
    EXPECT_EQ(defaults.buttons.at("cross"), "cross");
    EXPECT_EQ(defaults.combos.at("qln_hide_ui_pad"), "l3,r2");
    EXPECT_EQ(defaults.combos.at("qln_rotate_camera_pad"), "l3");
    EXPECT_TRUE(defaults.paddles.empty());

    // Paddles are stored the other way round from buttons, with the paddle as the key.
    // lpaddle_high is named by circle and then by square, and the first line wins. The separate
    // hold line replaces the first part of a default combo, so "l3,r2" becomes "r3,r2".
    const PadMaps read = ReadPadMaps(File("cross = circle\ncircle = lpaddle_high\nsquare = "
                                          "lpaddle_high\ntouchpad_swipe_combo_hold = r3\n"
                                          "qln_collection_pad = l1, r1\n"));
    EXPECT_EQ(read.buttons.at("cross"), "circle");
    // Once the file holds controller lines, a button it does not mention is unmapped and no longer
    // takes its default.
    EXPECT_EQ(read.buttons.at("triangle"), "");
    EXPECT_EQ(read.paddles, (std::map<std::string, std::string>{{"lpaddle_high", "circle"}}));
    EXPECT_EQ(read.combos.at("qln_hide_ui_pad"), "r3,r2");
    EXPECT_EQ(read.combos.at("qln_collection_pad"), "l1,r1");
}

TEST_F(InputFileEditTest, PadBlock) {
    PadMaps maps = DefaultPadMaps();
    maps.buttons["cross"] = "circle";
    // Removing the entry has the same effect as an empty binding: the block still has a line for
    // l2, with "unmapped".
    maps.buttons.erase("l2");
    maps.paddles["lpaddle_high"] = "cross";
    maps.paddles["rpaddle_low"] = "";
    maps.combos["qln_collection_pad"] = "l3,l1,r1";
    maps.combos["qln_picture_roll_pad"] = "";
    // Buttons come first, then paddles, then combos. A paddle line names the button on the left,
    // so cross appears twice, once for circle and once for lpaddle_high. The unassigned
    // rpaddle_low gets no line at all, while an empty combo is written as unmapped.
    std::string block =
        "cross = circle\ncircle = circle\nsquare = square\ntriangle = triangle\nl1 = l1\n"
        "r1 = r1\nl2 = unmapped\nr2 = r2\nl3 = l3\nr3 = r3\noptions = options\n"
        "touchpad_center = back\npad_up = pad_up\npad_down = pad_down\npad_left = pad_left\n"
        "pad_right = pad_right\ncross = lpaddle_high\nqln_hide_ui_pad = l3, r2\n"
        "qln_collection_pad = l3, l1,r1\nqln_picture_roll_pad = unmapped\n"
        "qln_rotate_camera_pad = l3\n";
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // The counterpart of the key block: "cross = space" stays because it belongs to the keyboard,
    // and "cross = circle" goes. Each writer thus keeps the other's bindings in the shared file.
    // The heading comment is added just when there was no controller line whose place the block
    // could take.
    const std::vector<Case> cases{
        {"no controller line: blank line and comment at the end", "qln_jump = space\n",
         "qln_jump = space\n\n# Controller bindings\n" + block},
        {"touchpad_left comes back as touchpad_center", "a = b\ntouchpad_left = back\nc = d\n",
         "a = b\n" + block + "\nc = d\n"},
        {"cross to space stays, cross to circle goes", "cross = space\ncross = circle\n\n",
         "cross = space\n" + block + "\n"},
        {"combo lines go whatever their value", "qln_hide_ui_pad = nonsense\n", block},
        {"names with blanks inside are normalised, commented ones are not names",
         " cr oss\t= circle\n# l1 = x\ntouch pad = back\n", block + "\n# l1 = x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(WritePadMaps(File(c.before), maps));
        EXPECT_EQ(Text(), c.after);
        ExpectEngineParses();
    }
    maps.paddles.clear();
    EXPECT_TRUE(WritePadMaps(File(""), maps));
    EXPECT_EQ(Text().find("lpaddle"), std::string::npos);
    const PadMaps back = ReadPadMaps(file);
    EXPECT_EQ(back.buttons.at("l2"), "");
    EXPECT_EQ(back.buttons.at("cross"), "circle");
}

TEST_F(InputFileEditTest, FindBindingUser) {
    const std::vector<std::string> keys = DefaultKeyBindings();
    const std::vector<std::string> hotkeys = DefaultHotkeyBindings();
    struct Case {
        const char* candidate;
        const char* bound;
        std::string trophy;
        const char* user;
    };
    // A match needs the whole combination, in any order: "end , lshift,lctrl" is Quit Game, while
    // "lshift, lctrl" is free although lshift alone is taken. The action named by bound is left
    // out, so keeping its own key is no clash. A candidate without any name, such as " , ",
    // clashes with nothing.
    const Case cases[] = {
        {"lshift, lctrl", "x", "", ""},
        {"space", "qln_attack", "", "Jump"},
        {"space", "qln_jump", "", ""},
        {"lshift", "qln_jump", "", "Vell Slide (Hold)"},
        {"f9", "qln_jump", "", "Pause Game"},
        {"f9", "hotkey_pause", "", ""},
        {"end , lshift,lctrl", "hotkey_pause", "", "Quit Game"},
        {"", "x", "", ""},
        {" , ", "x", "", ""},
        {"lctrl, t", "hotkey_quit", "t,lctrl", "Trophy List in Game"},
        {"lctrl, t", "hotkey_trophy_list", "t,lctrl", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(FindBindingUser(c.candidate, keys, hotkeys, c.trophy, c.bound), c.user);
    }
    // Starts from 32 empty bindings and fills one, which shows that a combination of keys is also
    // found among the actions, again regardless of order.
    std::vector<std::string> ctrl_shift(32);
    ctrl_shift[12] = "lctrl,lshift";
    EXPECT_EQ(FindBindingUser("lshift,lctrl", ctrl_shift, {}, "", "x"), "Walk (Hold)");
    // Lists shorter than the tables are compared as far as they go.
    EXPECT_EQ(FindBindingUser("space", std::vector<std::string>(keys.begin(), keys.begin() + 4),
                              {}, "", "x"),
              "");
    // Empty parts are dropped, names are sorted and duplicates stay. Sorting makes "t,lctrl" and
    // "lctrl, t" the same list, which is what a comparison regardless of order needs.
    EXPECT_EQ(SplitBinding(" b,a,,b "), (std::vector<std::string>{"a", "b", "b"}));
}

} // namespace
