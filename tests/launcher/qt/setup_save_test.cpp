/*
 * Drives the Setup dialog over a temporary user root and checks what Ok and Cancel leave behind:
 * the bytes of the files, the settings in memory, the running language, the chosen gamepad and the
 * restart flag. A test first prepares files and settings, then calls Build(), which shows them in
 * the dialog, changes widgets or fields, and ends with Ok() or a click on Cancel. The preparation
 * has to come before Build(), and a second round needs a new Build(). Device sources, the command
 * line's game and environment variables are shared by the whole process, so a test that sets them
 * also puts them back.
 */
#include "launcher/qt/setup_save.h"

#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <QtWidgets/QRadioButton>

#include "input/controller.h"
#include "launcher/qt/audio_devices.h"
#include "launcher/qt/display_lists.h"
#include "launcher/qt/graphics_tab.h"
#include "launcher/qt/input_edits.h"
#include "launcher/qt/input_files.h"
#include "launcher/qt/launcher.h"
#include "launcher/qt/paths_tab.h"
#include "launcher/qt/read_only_folder.h"
#include "launcher/qt/setup_pages_fixture.h"

namespace {

using namespace Orvane::Launcher;

// Adds readers for the files on disk, so that a test can compare what was written with what the
// settings hold in memory.
class SetupSaveTest : public LauncherTest::SetupPagesTest {
protected:
    nlohmann::json Config() const {
        // parse() is used with its exceptions on: text that is not JSON ends the test with a throw
        // instead of giving an empty value that later checks would misread.
        return nlohmann::json::parse(::Test::ReadFile(tmp / "root" / "config.json"));
    }
    // The input files' bytes.
    std::pair<std::string, std::string> InputFiles() const {
        // The game's file comes first and the global one second; callers that unpack the pair rely
        // on this order.
        return {::Test::ReadFile(game_file), ::Test::ReadFile(global_file)};
    }
};

TEST_F(SetupSaveTest, OkWithoutChangesWritesConfigAndLeavesEveryInputFile) {
    const auto inputs = InputFiles();
    // With the file gone, Config() below can only read what Ok itself wrote.
    std::filesystem::remove(tmp / "root" / "config.json");
    Build();
    // An empty game folder shows the program's own and is stored empty again.
    EXPECT_EQ(dialog->gameFolder->text().toStdString(),
              Common::FS::GetExecutableDir().string());
    Ok();
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->restart);
    const nlohmann::json config = Config();
    EXPECT_TRUE(config.contains("Orvane"));
    EXPECT_TRUE(config.contains("General"));
    EXPECT_TRUE(config.contains("Input"));
    EXPECT_EQ(settings->general.game_directory.value, std::filesystem::path{});
    EXPECT_EQ(InputFiles(), inputs);
    // No users: no users.json.
    EXPECT_FALSE(std::filesystem::exists(tmp / "root" / "users.json"));
}

TEST_F(SetupSaveTest, APairTheSlidersCannotShowIsNotRewrittenUntilMoved) {
    // Each pair of deadzones takes two sliders: pair n is at 2n and 2n + 1, so this l2 line, pair
    // 2, is shown by sliders 4 and 5.
    ASSERT_TRUE(::Test::WriteFile(game_file, ::Test::ReadFile(game_file) +
                                                 "analog_deadzone = l2, 127, 127\n"));
    const std::string before = ::Test::ReadFile(game_file);
    Build();
    // The stored 127 is shown as 126. Writing the sliders back without looking for a change would
    // turn 127, 127 into 126, 127, which the comparison of bytes after Ok would catch.
    EXPECT_EQ(dialog->deadzones[4]->value(), 126);
    EXPECT_EQ(dialog->deadzones[5]->value(), 127);
    Ok();
    EXPECT_EQ(::Test::ReadFile(game_file), before);
    Build();
    // Once one slider moves, the whole pair is taken from the sliders: 100 from this one and 127
    // from its neighbour.
    dialog->deadzones[4]->setValue(100);
    Ok();
    EXPECT_EQ(ReadDeadzones(game_file).pairs[2], (std::pair<std::int32_t, std::int32_t>{100, 127}));
}

TEST_F(SetupSaveTest, TheStoreTakesTheUsersValuesOfEveryPage) {
    // The game's own value is the opposite of what the page will store, so a write to the wrong
    // one of the two shows up below.
    settings->input.gyro_invert_yaw.game_specific_value = true;
    Build();
    dialog->motion[0]->setChecked(false);
    dialog->motion[2]->setChecked(false);
    dialog->motion[4]->setChecked(true);
    dialog->gyroDeadzone->setValue(12);
    dialog->pads.default_gamepad = "0300aabb";
    dialog->display.volume->setValue(321);
    // The box has the opposite sense of the setting: unticked popups are stored as
    // trophy_popup_disabled = true.
    dialog->trophyPopups->setChecked(false);
    dialog->display.fullscreen->setChecked(true);
    // The lists are set by position, and the checks after Ok tie each position to its value: 2 is
    // Triple here, 5 is a peak of 2000 nits and 1 is the Lite crash catcher.
    dialog->display.vsync->setCurrentIndex(2);
    dialog->display.peak->setCurrentIndex(5);
    dialog->display.crash_catcher->setCurrentIndex(1);
    Ok();
    EXPECT_FALSE(settings->input.motion_controls_enabled.value);
    // The user's value is written even where the game has its own.
    EXPECT_FALSE(settings->input.gyro_invert_yaw.value);
    EXPECT_TRUE(*settings->input.gyro_invert_yaw.game_specific_value);
    EXPECT_TRUE(settings->input.gyro_invert_roll.value);
    EXPECT_EQ(settings->input.gyro_deadzone.value, 12);
    EXPECT_EQ(settings->input.default_controller_id.value, "0300aabb");
    EXPECT_EQ(settings->general.volume_slider.value, 321);
    EXPECT_TRUE(settings->general.trophy_popup_disabled.value);
    const nlohmann::json config = Config();
    EXPECT_EQ(config["Input"]["gyro_deadzone"], 12);
    const Orvane::Settings::Values saved = Orvane::Settings::Get();
    EXPECT_TRUE(saved.fullscreen);
    EXPECT_EQ(saved.vsync, Orvane::Settings::VSync::Triple);
    EXPECT_EQ(saved.hdr_peak_nits, 2000u);
    EXPECT_EQ(saved.gpu_crash_catcher, Orvane::Settings::CrashCatcher::Lite);
    // Nothing on the pages touched this value, so it has to come through the save unchanged.
    EXPECT_EQ(saved.control_type, values.control_type);
    EXPECT_TRUE(config["Orvane"]["fullscreen"].get<bool>());
}

TEST_F(SetupSaveTest, OpenALDeviceNamesLeaveTheSDLOnesAlone) {
    // OpenAL gives its device names as one block, each name ended by a zero byte and the list by
    // one more. The literal spells out the zero after Headphones, and its own terminator is the
    // one that ends the list.
    static const OpenALSource source{[](const char*) { return true; },
                                     [](int) -> const char* { return "Speakers\0Headphones\0"; }};
    SetOpenALSource(&source);
    settings->audio.sdl_main_output_device.value = "SDL main";
    settings->audio.sdl_padSpk_output_device.value = "SDL pad";
    Build();
    dialog->display.audio_backend->setCurrentIndex(1);
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex(), so the test
    // emits it to act as the player.
    emit dialog->display.audio_backend->activated(1);
    // The entry at 0 comes before the source's names, so 1 is Speakers and 2 is Headphones.
    dialog->display.audio_device->setCurrentIndex(2);
    dialog->display.speaker_device->setCurrentIndex(1);
    Ok();
    // The source is global to the process and would otherwise still serve these names to later
    // tests.
    SetOpenALSource(nullptr);
    EXPECT_EQ(settings->audio.audio_backend.value, 1u);
    EXPECT_EQ(settings->audio.openal_main_output_device.value, "Headphones");
    EXPECT_EQ(settings->audio.openal_padSpk_output_device.value, "Speakers");
    EXPECT_EQ(settings->audio.sdl_main_output_device.value, "SDL main");
    EXPECT_EQ(settings->audio.sdl_padSpk_output_device.value, "SDL pad");
}

// Runs one table of edits through Build() and Ok(). A case names the expected flag, the folder
// stored afterwards and the value of ORVANE_USER_FOLDER, where a null mode means that the variable
// stays unset.
TEST_F(SetupSaveTest, TheRestartFlagFollowsTheGameFolderAndTheFolderMode) {
    const std::filesystem::path other = tmp / "game";
    std::filesystem::create_directories(other);
    struct Case {
        const char* what;
        std::function<void(Dialog&)> change;
        bool restart;
        std::filesystem::path folder;
        const char* mode;
    };
    // The mode case must choose the mode that is not in use, or nothing would change. Button 0 is
    // portable and button 1 is global, so a run in the global folder clicks 0 and expects
    // "portable".
    const bool global = Common::FS::IsGlobalUserFolder();
    const Case cases[] = {
        {"nothing", [](Dialog&) {}, false, {}, nullptr},
        {"folder",
         [&](Dialog& d) { d.gameFolder->setText(QString::fromStdString(other.string())); }, true,
         other, nullptr},
        {"folder back to the program's",
         [](Dialog& d) {
             // The program's own folder is stored as an empty path. The stored path is empty
             // already, so this text is no change and asks for no restart.
             d.gameFolder->setText(QString::fromStdString(Common::FS::GetExecutableDir().string()));
         },
         false, {}, nullptr},
        {"mode",
         [global](Dialog& d) { d.dataModes[global ? 0 : 1]->setChecked(true); }, true, {},
         global ? "portable" : "global"},
    };
    for (const Case& c : cases) {
        // Every case starts from an empty folder and an unset variable; otherwise the path stored
        // by the "folder" case would be the starting point of the next one.
        settings->general.game_directory.value.clear();
        ::unsetenv("ORVANE_USER_FOLDER");
        Build();
        c.change(*dialog);
        Ok();
        EXPECT_EQ(dialog->restart, c.restart) << c.what;
        EXPECT_EQ(settings->general.game_directory.value, c.folder) << c.what;
        const char* mode = std::getenv("ORVANE_USER_FOLDER");
        // A std::string must not be made from a null pointer, so an unset variable and a null mode
        // are both compared as empty text.
        EXPECT_EQ(mode == nullptr ? std::string{} : std::string{mode},
                  c.mode == nullptr ? std::string{} : std::string{c.mode})
            << c.what;
    }
}

TEST_F(SetupSaveTest, TheOnlineUserIsSavedWithItsEnabledFlag) {
    Users().SetUsers(UsersOf({{5, 2}, {6, 1}}));
    Build();
    // The edits below go to the user the dialog picked, so the test stops here if that is not user
    // 6.
    ASSERT_EQ(dialog->user->user_id, 6);
    dialog->onlineId->setText("Player\u00e9");
    dialog->password->setText("");
    Ok();
    const nlohmann::json users =
        nlohmann::json::parse(::Test::ReadFile(tmp / "root" / "users.json"));
    // dump() leaves UTF-8 as it is unless told to escape it, so the accented name can be searched
    // for directly.
    EXPECT_NE(users.dump().find("Player\u00e9"), std::string::npos);
    EXPECT_EQ(Users().GetUserByID(6)->vosnet_npid, "Player\u00e9");
    EXPECT_FALSE(Users().GetUserByID(6)->vosnet_enabled);
    // The other user keeps the name it was given at the start.
    EXPECT_EQ(Users().GetUserByID(5)->vosnet_npid, "npid5");
}

TEST_F(SetupSaveTest, OnlyTheFamiliesThatChangedReachTheirFiles) {
    // Taken before the dialog exists, so these are the bytes that any write has to be measured
    // against.
    const auto [game, global] = InputFiles();
    Build();
    dialog->deadzones[0]->setValue(40);
    Ok();
    // What the line updater makes of the old file, and nothing more.
    ::Test::TempDir scratch;
    ASSERT_TRUE(::Test::WriteFile(scratch / "copy.ini", game));
    // The expected file is made with the same reader and line updater on a copy, so the comparison
    // shows that no other line moved. Whether the lines are valid for the game is left to
    // ExpectEngineParses().
    Deadzones expected = ReadDeadzones(scratch / "copy.ini");
    expected.pairs[0].first = 40;
    ASSERT_TRUE(UpdateInputLines(scratch / "copy.ini", DeadzoneLines(expected)));
    EXPECT_EQ(::Test::ReadFile(game_file), ::Test::ReadFile(scratch / "copy.ini"));
    EXPECT_EQ(::Test::ReadFile(global_file), global);
    ExpectEngineParses();

    // A trophy key alone touches only the global file.
    const std::string game_now = ::Test::ReadFile(game_file);
    Build();
    dialog->trophyKeys[0] = "f3";
    Ok();
    EXPECT_EQ(::Test::ReadFile(game_file), game_now);
    EXPECT_EQ(ReadTrophyListHotkeys(global_file).keyboard, "f3");
    // The trophy key and the hotkeys share the global file; a change of the first must not disturb
    // the second.
    EXPECT_EQ(ReadHotkeyBindings(global_file), DefaultHotkeyBindings());
    ExpectEngineParses();
}

TEST_F(SetupSaveTest, EveryFailedWriteGetsItsOwnBoxInOrderAndOkStillCloses) {
    Users().SetUsers(UsersOf({{1, 1}}));
    Build();
    // From here on each edit belongs to a different write, so that each has its own failure to
    // report. Two of the boxes share the title Key Bindings and are told apart only by their text.
    dialog->deadzones[2]->setValue(30);
    dialog->input.keys = DefaultKeyBindings();
    dialog->input.buttons = DefaultPadMaps();
    dialog->input.hotkeys[1] = "f6";
    dialog->trophyKeys[1] = "cross";
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    dialog->avatar = picture;
    // Taken after the edits but before Ok, to prove at the end that no failed write left a partial
    // or stray file.
    const auto before = Files();
    // Both folders are locked, because the permissions of a folder do not extend to the folders
    // inside it and the input files lie one level down.
    LauncherTest::ReadOnlyFolder root(tmp / "root");
    LauncherTest::ReadOnlyFolder inputs(input_folder);
    // Folder permissions do not hold back a process that runs as root, and then no write would
    // fail.
    if (!root.Holds() || !inputs.Holds()) {
        GTEST_SKIP() << "nothing here stops this process from writing";
    }
    LauncherTest::ModalSteps steps;
    // One box per file: config.json, which two stores write, is told once. One answer more
    // than the boxes wanted, so that a box too many is seen rather than waited on; Ok returns
    // once the last box is closed.
    std::vector<std::pair<std::string, std::string>> boxes(9);
    // The steps keep pointers to these strings and fill them during Ok(). The vector has its full
    // size from the start and must not grow, or the pointers would dangle.
    for (auto& [title, text] : boxes) {
        steps.Answer(QMessageBox::Ok, &title, &text);
    }
    Ok();
    const std::vector<std::pair<std::string, std::string>> wanted{
        {"Settings", "The settings could not be saved."},
        {"Online", "The users could not be saved."},
        {"Profile Picture", "The profile picture could not be saved."},
        {"Controller", "The input config could not be saved."},
        {"Key Bindings", "The key bindings could not be saved."},
        {"Button Bindings", "The button bindings could not be saved."},
        {"Key Bindings", "The input config could not be saved."},
        {"Trophies", "The input config could not be saved."},
        {"", ""},
    };
    // Titles, texts and order are compared at once. The ninth pair has to be still empty, which
    // shows that no extra box came up.
    EXPECT_EQ(boxes, wanted);
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_EQ(Files(), before);
}

TEST_F(SetupSaveTest, SetToDefaultThenOkWritesBothBindingBlocks) {
    // Every family in this file starts away from its defaults, so the checks after Ok can only
    // pass if the blocks were really written.
    ASSERT_TRUE(::Test::WriteFile(game_file, "qln_jump = k\ncross = circle\n"
                                             "analog_deadzone = leftjoystick, 2, 3\n"));
    // The stock keys, written without blanks.
    ASSERT_TRUE(::Test::WriteFile(global_file, ::Test::ReadFile(global_file) +
                                                   "hotkey_trophy_list_pad = l3,r3\n"
                                                   "hotkey_quit = lctrl,lshift,end\n"));
    values.camera_sensitivity = 30;
    values.prompts = "xbox";
    Build();
    // The reference for the check after Ok, which expects the global file byte for byte as it is
    // here.
    const std::string global = ::Test::ReadFile(global_file);
    dialog->defaults->click();
    EXPECT_EQ(ShownDeadzones(*dialog), DefaultDeadzones);
    // Position 50 of the slider is the stored value 100, which is what the last checks find in the
    // saved settings.
    EXPECT_EQ(dialog->sensitivities[1]->value(), 50);
    EXPECT_EQ(dialog->prompts[0]->currentIndex(), 0);
    EXPECT_EQ(dialog->prompts[1]->currentIndex(), 0);
    EXPECT_EQ(dialog->trophyKeys[0], "f1");
    // The default has a blank that the file's "l3,r3" lacks. Comparing the plain text would see a
    // change and rewrite the global file.
    EXPECT_EQ(dialog->trophyKeys[1], "l3, r3");
    EXPECT_EQ(Shown(dialog->trophyKeyBoxes[1]), "L3 + R3");
    EXPECT_TRUE(dialog->motion[0]->isChecked());
    EXPECT_FALSE(dialog->motion[1]->isChecked());
    EXPECT_TRUE(dialog->motion[5]->isChecked());
    EXPECT_TRUE(dialog->dataModes[0]->isChecked());
    Ok();
    EXPECT_EQ(ReadKeyBindings(game_file), DefaultKeyBindings());
    EXPECT_EQ(ReadPadMaps(game_file), DefaultPadMaps());
    // The first pair goes from the 2, 3 written above to its default.
    EXPECT_EQ(ReadDeadzones(game_file).pairs[0], (std::pair<std::int32_t, std::int32_t>{25, 127}));
    // The defaults equal what the global file holds, whatever their blanks: left alone.
    EXPECT_EQ(::Test::ReadFile(global_file), global);
    // The defaults choose button 0, the portable mode, so a restart is due only when this run uses
    // the global folder.
    EXPECT_EQ(dialog->restart, Common::FS::IsGlobalUserFolder());
    const Orvane::Settings::Values saved = Orvane::Settings::Get();
    EXPECT_EQ(saved.camera_sensitivity, 100u);
    EXPECT_EQ(saved.prompts, "auto");
    ExpectEngineParses();
}

TEST_F(SetupSaveTest, SetToDefaultThenCancelChangesNothingOnDiskAndTheLanguageReturns) {
    // Both the stored and the running language are 2, unlike the fixture's 1, so that the return
    // on Cancel can be told from the default.
    settings->general.console_language.value = 2;
    Orvane::Language::Set(2);
    Build();
    ASSERT_EQ(Orvane::Language::Current(), 2);
    const auto before = Files();
    dialog->defaults->click();
    // The defaults switch the running language at once, before Ok, which is why Cancel has
    // something to undo.
    EXPECT_EQ(Orvane::Language::Current(), 1);
    dialog->cancel->click();
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_EQ(Orvane::Language::Current(), 2);
    EXPECT_EQ(Files(), before);
}

TEST_F(SetupSaveTest, OpeningTheDialogWritesNoInputFileTillOkWritesAChange) {
    // The input folder's files with their bytes (Ok writes config.json in any case).
    const auto input_files = [this] {
        auto files = Files();
        // rfind() with position 0 only tests the start of the path: it gives 0, taken as false,
        // for a file in the input folder, which stays, and npos, taken as true, for any other,
        // which is erased.
        std::erase_if(files, [](const auto& file) { return file.first.rfind("input_config/", 0); });
        return files;
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        // A first start: no input file yet.
        {"missing", [this] { std::filesystem::remove_all(input_folder); }},
        // Files of an older version, without the lines the game adds to them.
        {"incomplete",
         [this] {
             // The case before this one removed the folder.
             std::filesystem::create_directories(input_folder);
             // A failed ASSERT leaves only this lambda; the loop below would still go on with the
             // case.
             ASSERT_TRUE(::Test::WriteFile(game_file, "qln_jump = k\n"));
             ASSERT_TRUE(::Test::WriteFile(global_file, "# mine\n"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const auto before = input_files();
        Build();
        // What the game would complete the files with is shown all the same.
        EXPECT_EQ(dialog->trophyKeys[0], "f1");
        EXPECT_EQ(dialog->trophyKeys[1], "l3,r3");
        if (before.empty()) {
            EXPECT_EQ(ShownDeadzones(*dialog), DefaultDeadzones);
        }
        // Copied by value, because the dialog that holds the path is destroyed before the path is
        // looked at.
        const std::filesystem::path copies = dialog->input.scratch->path;
        dialog->cancel->click();
        EXPECT_EQ(input_files(), before);
        Build();
        Ok();
        // Ok without a change must not even create files: in the "missing" case both sides are
        // empty maps.
        EXPECT_EQ(input_files(), before);
        // The folder of copies has to go with the dialog, so both pointers are released before the
        // check.
        window.reset();
        dialog.reset();
        EXPECT_FALSE(std::filesystem::exists(copies));
    }
    // A change is written into the file as the game completes it.
    Build();
    // This goes on with the files the "incomplete" case left, which is why the old qln_jump line
    // and "# mine" are expected below.
    dialog->deadzones[2]->setValue(30);
    Ok();
    EXPECT_EQ(ReadDeadzones(game_file).pairs[1], (std::pair<std::int32_t, std::int32_t>{30, 127}));
    const std::string game = ::Test::ReadFile(game_file);
    EXPECT_EQ(game.rfind("qln_jump = k\n", 0), 0u) << game;
    // The player's line stays first, and the lines that the game adds to an incomplete file are
    // written along with the change.
    EXPECT_NE(game.find("qln_move_forward = w"), std::string::npos) << game;
    // No value of the global file changed, so it is not completed either.
    EXPECT_EQ(::Test::ReadFile(global_file), "# mine\n");
    ExpectEngineParses();
}

// A run ended with the dialog open leaves its copies; the next dialog removes them, and only
// them.
TEST_F(SetupSaveTest, TheCopiesOfARunThatIsGoneAreRemoved) {
    const std::filesystem::path temp = tmp / "temp";
    std::filesystem::create_directories(temp);
    const char* old_tmpdir = std::getenv("TMPDIR");
    // A copy, since a later setenv() may invalidate the pointer that getenv() returned. The
    // pointer itself is only compared with null at the end, where an unset variable has to be told
    // from an empty one.
    const std::string kept_tmpdir = old_tmpdir != nullptr ? old_tmpdir : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    // A process that has ended, and one that still runs.
    const pid_t gone = ::fork();
    // The child leaves through _Exit, without running destructors or exit handlers, which would
    // otherwise act on the folders it shares with the test.
    if (gone == 0) {
        std::_Exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    const std::string prefix = "orvane-setup-";
    // The folder's name carries the id of its process. waitpid() has already collected the child,
    // so its id no longer belongs to a process, not even to a zombie.
    const std::filesystem::path left = temp / (prefix + std::to_string(gone) + "-aB3dE9");
    // Three folders that have to stay: one of the parent process, which still runs, one with the
    // prefix but no process id, and one with another prefix.
    const std::vector<std::filesystem::path> kept{
        temp / (prefix + std::to_string(::getppid()) + "-aB3dE9"), temp / (prefix + "notes"),
        temp / "other-1-aB3dE9"};
    std::filesystem::create_directories(left);
    // A file inside makes sure that the removal also works on a folder that is not empty.
    EXPECT_TRUE(::Test::WriteFile(left / "default.ini", "x"));
    for (const auto& folder : kept) {
        std::filesystem::create_directories(folder);
    }
    Build();
    const std::filesystem::path own = dialog->input.scratch->path;
    EXPECT_EQ(own.parent_path(), temp);
    // The dialog's own folder follows the same naming, with the id of this process, so that a
    // later run can tell whose it was.
    EXPECT_EQ(own.filename().string().rfind(prefix + std::to_string(::getpid()) + "-", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(left));
    for (const auto& folder : kept) {
        EXPECT_TRUE(std::filesystem::exists(folder)) << folder;
    }
    window.reset();
    dialog.reset();
    EXPECT_FALSE(std::filesystem::exists(own));
    if (old_tmpdir != nullptr) {
        ::setenv("TMPDIR", kept_tmpdir.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST_F(SetupSaveTest, TheCommandLinesGameIsShownAndStoredOnlyWhenThePlayerChangesIt) {
    const std::filesystem::path given = tmp / "given" / "CUSA00001";
    const std::filesystem::path stored = tmp / "stored";
    const std::filesystem::path chosen = tmp / "chosen";
    // Set before Build(), which shows this folder in place of the stored one.
    SetCommandLineGame(given);
    settings->general.game_directory.value = stored;
    Build();
    EXPECT_EQ(dialog->gameFolder->text().toStdString(), given.string());
    Ok();
    EXPECT_FALSE(dialog->restart);
    // The box held a path other than the stored one, yet the player did not touch it, so the
    // stored path stays.
    EXPECT_EQ(settings->general.game_directory.value, stored);
    EXPECT_EQ(Config()["General"]["game_directory"], stored.string());
    EXPECT_FALSE(CommandLineGameDropped());
    // Another folder: stored, and the fresh start goes without the command line's game.
    Build();
    dialog->gameFolder->setText(QString::fromStdString(chosen.string()));
    Ok();
    EXPECT_TRUE(dialog->restart);
    EXPECT_EQ(settings->general.game_directory.value, chosen);
    EXPECT_TRUE(CommandLineGameDropped());
    // Clears the game for the tests that follow, and the dropped mark along with it.
    SetCommandLineGame({});
    EXPECT_FALSE(CommandLineGameDropped());
}

TEST_F(SetupSaveTest, APresetAndALanguageTriedOutThenCancelLeaveTheDiskAndTheLanguage) {
    // Puts known values on disk first, so that the last check compares with a real file and not
    // with defaults.
    Orvane::Settings::Save(values);
    Build();
    const auto before = Files();
    // The Steam Deck preset also ticks the Controller page's two gyro boxes.
    PickPreset(*dialog, 2);
    // Makes sure the preset was really taken; otherwise a Cancel that undoes nothing would pass as
    // well.
    ASSERT_EQ(ReadGraphics(*dialog).graphics_preset, "steamdeck");
    dialog->ApplyLanguage(2);
    dialog->cancel->click();
    EXPECT_EQ(Orvane::Language::Current(), 1);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Orvane::Settings::Get(), values);
}

TEST_F(SetupSaveTest, OkKeepsTheLanguageTriedOut) {
    Build();
    dialog->ApplyLanguage(2);
    Ok();
    // The counterpart of the Cancel test: here the language tried out is stored and stays in use.
    EXPECT_EQ(settings->general.console_language.value, 2);
    EXPECT_EQ(Orvane::Language::Current(), 2);
}

// The display rows list what the machine offers now: a stored choice it lacks survives an Ok
// that changed something else.
TEST_F(SetupSaveTest, OkAfterOnlyTheUpscalerChangedWritesTheDisplayRowsAsStored) {
    // A machine with a single display that offers 1920 x 1080 at 60 Hz and nothing else, so the
    // choices stored by the last two cases below are missing from its lists.
    DisplaySource one_mode;
    one_mode.displays = [] { return std::vector<std::uint32_t>{1}; };
    one_mode.primary = [] { return 1u; };
    one_mode.bounds = [](std::uint32_t) {
        return std::optional<DisplaySource::Bounds>{{0, 0, 1920, 1080}};
    };
    one_mode.name = [](std::uint32_t) { return std::string{"Only"}; };
    one_mode.modes = [](std::uint32_t) {
        return std::vector<DisplaySource::Mode>{{1920, 1080, 60.0f}};
    };
    one_mode.current = [](std::uint32_t) {
        return std::optional<DisplaySource::Mode>{{1920, 1080, 60.0f}};
    };
    SetDisplaySource(&one_mode);
    // The guard puts the source back even when an ASSERT leaves the test early. It is declared
    // after one_mode, so it runs before that object is destroyed and no pointer to it is left
    // behind.
    const struct Restore {
        ~Restore() {
            SetDisplaySource(nullptr);
        }
    } restore;
    struct Case {
        const char* name;
        void (*set)(Orvane::Settings::Values&);
    };
    const Case cases[] = {
        {"the defaults", [](Orvane::Settings::Values&) {}},
        {"a rate the size lacks",
         [](Orvane::Settings::Values& v) {
             // The size is on offer but only at 60 Hz, so the rate alone cannot be shown.
             v.width = 1920;
             v.height = 1080;
             v.refresh_rate = 144;
         }},
        {"a display that is not there",
         [](Orvane::Settings::Values& v) {
             // The point 2500, 300 lies to the right of the only display, which ends at 1920, and
             // the size is missing from its modes too.
             v.fullscreen = true;
             v.exclusive_fullscreen = true;
             v.monitor = Orvane::Settings::Point{2500, 300};
             v.width = 2560;
             v.height = 1440;
             v.refresh_rate = 165;
         }},
    };
    for (const Case& c : cases) {
        // Starts again from the defaults, so that one case does not inherit the fields of the one
        // before.
        values = {};
        c.set(values);
        ASSERT_TRUE(Orvane::Settings::Save(values));
        Build();
        dialog->display.upscaler->setCurrentIndex(1);
        Ok();
        // Only the upscaler may differ. A row that fell back to what the machine offers, such as
        // 60 for the stored 144, would fail the comparison.
        Orvane::Settings::Values expected = values;
        expected.upscaler = Orvane::Upscaler::Kind::Fsr3;
        EXPECT_EQ(Orvane::Settings::Get(), expected) << c.name << "\n"
                                                     << Orvane::Settings::Describe();
    }
}

TEST_F(SetupSaveTest, TheActiveGamepadBecomesTheRunsChoice) {
    GamepadSource pads{[] { return true; }, [] {},
                       [] {
                           return std::vector<Gamepad>{{"One", "id-one"}, {"Two", "id-two"}};
                       }};
    SetGamepadSource(&pads);
    // The chosen id belongs to the process and not to the dialog, so it is cleared here and again
    // at the end.
    Input::SetSelectedGamepadId("");
    Build();
    // Before the Controller page was shown there is no list: nothing is chosen.
    Ok();
    EXPECT_EQ(Input::GetSelectedGamepadId(), "");
    Build();
    // Showing the Controller page fills the list, so the tab has to be changed before a pad can be
    // picked.
    dialog->tabs->setCurrentIndex(2);
    dialog->pads.active->setCurrentIndex(1);
    // This stands for the player's pick; the last round leaves it out, and there the stored id
    // stays.
    emit dialog->pads.active->activated(1);
    Ok();
    EXPECT_EQ(Input::GetSelectedGamepadId(), "id-two");
    // A choice that is not connected shows the first pad; Ok keeps it unless the player picks.
    Input::SetSelectedGamepadId("id-gone");
    Build();
    dialog->tabs->setCurrentIndex(2);
    EXPECT_EQ(dialog->pads.active->currentIndex(), 0);
    Ok();
    // The list shows the first pad only for want of the stored one. Saving what is shown would
    // replace "id-gone" with "id-one".
    EXPECT_EQ(Input::GetSelectedGamepadId(), "id-gone");
    Input::SetSelectedGamepadId("");
    // pads is a local of this test and ends before TearDown() runs, so the source goes back to the
    // fixture's own object here.
    SetGamepadSource(&no_pads);
}

} // namespace
