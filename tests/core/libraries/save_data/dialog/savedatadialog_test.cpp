// The save-data dialog driven the way the game drives it, with its window drawn in overlay
// frames on a game window under the test's X server: the modes, the list and its focus, the
// standard messages, buttons by firmware, the progress bar, the result copied to the game, and
// the refusals of Open.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "common/elf_info.h"
#include "common/path_util.h"
#include "core/file_format/psf.h"
#include "core/language/language.h"
#include "core/libraries/save_data/dialog/savedatadialog.h"
#include "core/libraries/save_data/dialog/savedatadialog_ui.h"
#include "core/libraries/save_data/save_instance.h"
#include "core/libraries/system/commondialog.h"
#include "core/libraries/system/msgdialog.h"
#include "imgui/overlay_fixture.h"
#include "support/test_support.h"

namespace {

using namespace Libraries::SaveData::Dialog;
using Libraries::CommonDialog::Error;
using Libraries::CommonDialog::Status;
namespace fs = std::filesystem;
namespace SD = Libraries::SaveData;

// Drives the save-data dialog through its exported calls and judges it by the text it draws and
// the result it hands back. The fixture prepares a save folder, the game's identity and an overlay
// window, then initialises the dialog. A test fills a GameRecords, opens the dialog, draws at
// least one frame so that labels can be found, answers with a click or a key, and reads the
// result. The save path and the game's information are shared by the process, so the fixture sets
// them again for each test.
constexpr const char* kTitle = "CUSA00001";
// The two firmware versions stand on either side of a change in how buttons are reported, as the
// UserCase table shows.
constexpr std::uint32_t kFw470 = 0x04700000;
constexpr std::uint32_t kFw400 = 0x04000000;

// The dialog's functions return plain integers, and this cast lets the tests compare them with the
// enumerators.
std::int32_t Code(Error error) {
    return static_cast<std::int32_t>(error);
}

// The game's records for one dialog, kept together as the game keeps them.
struct GameRecords {
    OrbisSaveDataDialogParam param{};
    OrbisSaveDataDialogItems items{};
    OrbisSaveDataDialogUserMessageParam user{};
    OrbisSaveDataDialogSystemMessageParam system{};
    OrbisSaveDataDialogErrorCodeParam error{};
    OrbisSaveDataDialogProgressBarParam bar{};
    OrbisSaveDataDialogOptionParam option{};
    OrbisSaveDataDialogNewItem new_item{};
    std::vector<SD::SaveDataDirName> names;

    // The parameter record holds pointers into this same object, so a copy would still point at
    // the original's members; keep it in one place while the dialog uses it. The option record and
    // the new-save item stay unlinked until a test attaches them.
    GameRecords(SaveDataDialogMode mode, DialogType type) {
        param.baseParam.size = Libraries::CommonDialog::BaseParamSize;
        param.size = sizeof(OrbisSaveDataDialogParam);
        param.mode = mode;
        param.dispType = type;
        param.items = &items;
        param.userMsgParam = &user;
        param.sysMsgParam = &system;
        param.errorCodeParam = &error;
        param.progBarParam = &bar;
        // An arbitrary marker that the tests compare as a pointer value when it comes back in the
        // result, without reading through it.
        param.userData = reinterpret_cast<void*>(0x1234);
        items.userId = 1;
    }
    void List(const std::vector<std::string>& dirs) {
        // The vector reaches its final size before its address is handed to the item record;
        // growing it afterwards could leave that pointer dangling.
        names.resize(dirs.size());
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            std::memset(names[i].data, 0, sizeof(names[i].data));
            // Copying at most one byte less than the field into zeroed memory keeps a terminator
            // even when the name is too long.
            std::strncpy(names[i].data, dirs[i].c_str(), sizeof(names[i].data) - 1);
        }
        items.dirName = names.data();
        items.dirNameNum = static_cast<std::uint32_t>(names.size());
    }
};

class SaveDataDialog : public Test::OverlayTest {
protected:
    // The save path, serial and firmware are in place before the dialog library starts, and one
    // frame is drawn before that too. A test that needs another firmware changes it before calling
    // Open.
    void SetUp() override {
        OverlayTest::SetUp();
        root = tmp / "savedata";
        fs::create_directories(root);
        Common::FS::SetUserPath(Common::FS::PathType::SaveDataDir, root);
        // Replaces the shared instance with an empty one, so values left by an earlier test cannot
        // show up in this one.
        PSF::Instance() = PSF{};
        auto& game = Common::ElfInfo::Instance();
        game.initialized = true;
        game.game_serial = kTitle;
        game.firmware_version = kFw470;
        Start();
        Frame();
        Libraries::CommonDialog::sceCommonDialogInitialize();
        ASSERT_EQ(sceSaveDataDialogInitialize(), 0);
    }
    void TearDown() override {
        // Runs before the overlay goes away, so a dialog left open by a test is ended while its
        // window still exists. The return code is ignored.
        sceSaveDataDialogTerminate();
        OverlayTest::TearDown();
    }
    // A save folder with its param.sfo; `seconds` sets its write time.
    void MakeSave(const std::string& dir, const char* title, std::int64_t seconds = 1000,
                  bool corrupted = false) {
        const fs::path folder = SD::SaveFolder(1, kTitle, dir);
        fs::create_directories(folder / "sce_sys");
        PSF sfo;
        // Without a main title the list shows the save as Unknown, which several tests use as its
        // label.
        if (title != nullptr) {
            sfo.AddString("MAINTITLE", title);
        }
        sfo.AddString("SUBTITLE", std::string("sub of ") + dir);
        ASSERT_TRUE(sfo.Encode(SD::ParamSfoPath(folder)));
        // Counted from an hour ago, so the values used here, up to 3000 seconds, stay in the past
        // while keeping their order.
        const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1) +
                          std::chrono::seconds(seconds);
        // Must follow the encoding, because writing the file would set its time to now.
        fs::last_write_time(SD::ParamSfoPath(folder), when);
        // The empty marker file by itself makes the list show the save as corrupted.
        if (corrupted) {
            ::Test::WriteFile(folder / "sce_sys" / "corrupted", "");
        }
    }
    // Opens, draws a frame, then clicks the button labelled `label` and draws until it is done.
    void Choose(const char* label) {
        // The label is searched for in the text already drawn, so the dialog must be open with a
        // frame drawn before this is called.
        const auto at = ::Test::FindDrawnText(label);
        ASSERT_TRUE(at.has_value()) << label << " in " << ::Test::DrawnText();
        // The found position is the label's corner; a few pixels further in puts the click on the
        // text itself.
        Click(ImVec2(at->x + 2.0f, at->y + 4.0f));
        // A click takes more than one frame to act, so up to four are drawn, stopping as soon as
        // the dialog is no longer running.
        for (int i = 0; i < 4 && sceSaveDataDialogGetStatus() == Status::RUNNING; ++i) {
            Frame();
        }
        ASSERT_EQ(sceSaveDataDialogGetStatus(), Status::FINISHED);
    }
    // The record returned points at the fixture's own buffers, which outlive it. A second call
    // overwrites those buffers, so names and titles must be checked before calling again.
    OrbisSaveDataDialogResult Result() {
        OrbisSaveDataDialogResult out{};
        out.dirName = &dir_out;
        out.param = &param_out;
        EXPECT_EQ(sceSaveDataDialogGetResult(&out), 0);
        return out;
    }

    fs::path root;
    SD::SaveDataDirName dir_out{};
    SD::SaveDataParam param_out{};
};

TEST_F(SaveDataDialog, AListShowsTheNewSaveRowAndTheSavesInTheGamesOrderAndAnswersAChoice) {
    MakeSave("slot-a", "First save");
    MakeSave("slot-b", nullptr, 2000, true); // no title, damaged
    fs::create_directories(SD::SaveFolder(1, kTitle, "no-sfo"));
    GameRecords game(SaveDataDialogMode::LIST, DialogType::SAVE);
    // Between the two real saves lie an empty name, a folder without param.sfo and a name that
    // climbs out of the save directory. They must not keep the real ones from being listed.
    game.List({"slot-b", "", "no-sfo", "../escape", "slot-a"});
    // With no title given, the new-save row falls back to its standard label.
    game.new_item.title = nullptr;
    game.items.newItem = &game.new_item;
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    EXPECT_EQ(sceSaveDataDialogGetStatus(), Status::RUNNING);
    const std::string text = FrameText();
    // Expected texts leave out spaces, because the drawn text is collected without them.
    EXPECT_TRUE(Shows("Save")) << text;
    EXPECT_TRUE(Shows("NewSave")) << text;
    EXPECT_TRUE(Shows("Unknown")) << text;
    EXPECT_TRUE(Shows("Corrupted")) << text;
    EXPECT_TRUE(Shows("Firstsave")) << text;
    EXPECT_TRUE(Shows("Back")) << text;
    // The rows in the game's order: new save, slot-b, slot-a.
    const auto unknown = ::Test::FindDrawnText("Unknown");
    const auto first = ::Test::FindDrawnText("Firstsave");
    ASSERT_TRUE(unknown && first);
    EXPECT_LT(unknown->y, first->y);

    ASSERT_NO_FATAL_FAILURE(Choose("Firstsave"));
    // In a list the chosen row is told by the directory name; the button id stays 0.
    const OrbisSaveDataDialogResult out = Result();
    EXPECT_EQ(out.mode, SaveDataDialogMode::LIST);
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.buttonId, 0);
    EXPECT_STREQ(dir_out.data, "slot-a");
    EXPECT_STREQ(param_out.title, "First save");
    EXPECT_EQ(out.userData, reinterpret_cast<void*>(0x1234));
    // Read twice, the same.
    EXPECT_EQ(Result().buttonId, 0);
}

TEST_F(SaveDataDialog, BackCancelsTheListAndAChosenSaveWithoutTitleLeavesTheParamsAlone) {
    MakeSave("slot-b", nullptr);
    GameRecords game(SaveDataDialogMode::LIST, DialogType::LOAD);
    game.List({"slot-b"});
    game.items.newItem = &game.new_item; // a load dialog has no new-save row
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    FrameText();
    EXPECT_TRUE(Shows("Load"));
    EXPECT_FALSE(Shows("NewSave"));
    ASSERT_NO_FATAL_FAILURE(Choose("Back"));
    OrbisSaveDataDialogResult out = Result();
    // Back is reported as result 1 with an empty directory name, which sets it apart from choosing
    // a save, where the result is 0.
    EXPECT_EQ(out.result, 1);
    EXPECT_STREQ(dir_out.data, "");

    // Open again without Terminate: only the second answer is seen.
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    Frame();
    ASSERT_NO_FATAL_FAILURE(Choose("Unknown"));
    // Filled with a marker byte so that an untouched title can be told from one that was written
    // as empty.
    std::memset(&param_out, 0x11, sizeof(param_out));
    out = Result();
    EXPECT_EQ(out.result, 0);
    EXPECT_STREQ(dir_out.data, "slot-b");
    EXPECT_EQ(param_out.title[0], 0x11);
}

TEST_F(SaveDataDialog, AnOptionWithholdingBackRemovesTheBackButton) {
    GameRecords game(SaveDataDialogMode::LIST, DialogType::LOAD);
    // In this record 1 takes the Back button away. The option record has to be attached to the
    // parameters to have an effect.
    game.option.back = 1;
    game.param.optionParam = &game.option;
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    FrameText();
    EXPECT_FALSE(Shows("Back"));
}

struct FocusCase {
    const char* name;
    std::int32_t focus_pos;
    const char* focus_name; // for focusPos 6
    const char* chosen;
};

// Inherits the save dialog's set-up and adds one FocusCase per run.
class SaveDataDialogFocus : public SaveDataDialog,
                            public ::testing::WithParamInterface<FocusCase> {};

// The first frame focuses a row; activating it with the keyboard chooses that save.
TEST_P(SaveDataDialogFocus, TheFirstFocusFollowsTheGamesChoice) {
    const FocusCase& c = GetParam();
    // The write times are deliberately out of step with the list order: slot-b is the newest while
    // slot-c is the last, so focusing by position and by age lead to different rows.
    MakeSave("slot-a", "A", 1000);
    MakeSave("slot-b", "B", 3000);
    MakeSave("slot-c", "C", 2000);
    GameRecords game(SaveDataDialogMode::LIST, DialogType::LOAD);
    game.List({"slot-a", "slot-b", "slot-c"});
    game.items.focusPos = c.focus_pos;
    SD::SaveDataDirName focus_name{};
    if (c.focus_name != nullptr) {
        std::strcpy(focus_name.data, c.focus_name);
        // The dialog gets the address of a local record, which therefore lives until the end of
        // the test.
        game.items.focusPosDirName = &focus_name;
    }
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    Frame();
    const std::uint32_t id = window->GetWindowId();
    // Press and release are delivered in separate frames, so the interface sees the key go down
    // and come up as two changes. Nothing is clicked, which means the row chosen is the one that
    // had the focus at the start.
    Deliver(::Test::KeyEvent(SDL_KEYDOWN, SDLK_SPACE, id));
    Frame();
    Deliver(::Test::KeyEvent(SDL_KEYUP, SDLK_SPACE, id));
    Frame();
    ASSERT_EQ(sceSaveDataDialogGetStatus(), Status::FINISHED);
    Result();
    EXPECT_STREQ(dir_out.data, c.chosen);
}

// The name field becomes part of the test's name, so it must be unique and made of letters and
// digits. A new focus rule needs just another row here.
INSTANTIATE_TEST_SUITE_P(Positions, SaveDataDialogFocus,
                         ::testing::Values(FocusCase{"First", 0, nullptr, "slot-a"},
                                           FocusCase{"Last", 1, nullptr, "slot-c"},
                                           FocusCase{"Newest", 4, nullptr, "slot-b"},
                                           FocusCase{"Oldest", 5, nullptr, "slot-a"},
                                           FocusCase{"Named", 6, "slot-c", "slot-c"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveDataDialog, AnUnknownModeSaysSo) {
    GameRecords game(SaveDataDialogMode::INVALID, DialogType::SAVE);
    // An unknown mode does not make Open fail; the dialog runs and says so in its window.
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    FrameText();
    EXPECT_TRUE(Shows("!!!Unknowndialogmode!!!")) << ::Test::DrawnText();
}

// One row is a button type, a firmware and the label to press, together with the result and button
// id expected back.
struct UserCase {
    const char* name;
    std::int32_t button_type;
    std::uint32_t firmware;
    const char* press;
    std::int32_t result;
    std::int32_t button;
};

class SaveDataDialogUser : public SaveDataDialog, public ::testing::WithParamInterface<UserCase> {};

TEST_P(SaveDataDialogUser, ButtonsAnswerByTypeAndFirmware) {
    const UserCase& c = GetParam();
    // Overrides the firmware chosen by the fixture, and has to come before Open for the dialog to
    // be opened under it.
    Common::ElfInfo::Instance().firmware_version = c.firmware;
    MakeSave("slot-a", "First save");
    GameRecords game(SaveDataDialogMode::USER_MSG, DialogType::SAVE);
    game.List({"slot-a"});
    game.user.buttonType = c.button_type;
    game.user.msg = "Keep going?";
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    FrameText();
    EXPECT_TRUE(Shows("Keepgoing?"));
    ASSERT_NO_FATAL_FAILURE(Choose(c.press));
    const OrbisSaveDataDialogResult out = Result();
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.buttonId, c.button);
    // Outside the list the answer names the first save.
    EXPECT_STREQ(dir_out.data, "slot-a");
}

// A lone OK and the No of a Yes/No pair depend on firmware: kFw470 reports result 0 with button 1
// or 2, kFw400 reports result 1 with button 0. The OK of type 3 answers 0 and 1 even on kFw400,
// and Cancel gives 1 and 0.
INSTANTIATE_TEST_SUITE_P(Types, SaveDataDialogUser,
                         ::testing::Values(UserCase{"OkNew", 0, kFw470, "OK", 0, 1},
                                           UserCase{"OkOld", 0, kFw400, "OK", 1, 0},
                                           UserCase{"Yes", 1, kFw470, "Yes", 0, 1},
                                           UserCase{"NoNew", 1, kFw470, "No", 0, 2},
                                           UserCase{"NoOld", 1, kFw400, "No", 1, 0},
                                           UserCase{"OkCancelOk", 3, kFw400, "OK", 0, 1},
                                           UserCase{"Cancel", 3, kFw470, "Cancel", 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct SystemCase {
    const char* name;
    std::uint32_t type;
    DialogType disp;
    std::uint64_t value;
    // Empty means that no option record is attached at all, which is not the same as a record
    // whose value is 0.
    std::optional<std::int32_t> back;
    const char* shows;   // spaces left out, as drawn
    const char* buttons; // the labels drawn, in order
};

// Runs the same test body for each row of the system message table.
class SaveDataDialogSystem : public SaveDataDialog,
                             public ::testing::WithParamInterface<SystemCase> {};

TEST_P(SaveDataDialogSystem, MessagesAndButtonsByTypeAndPurpose) {
    const SystemCase& c = GetParam();
    GameRecords game(SaveDataDialogMode::SYSTEM_MSG, c.disp);
    game.system.sysMsgType = c.type;
    game.system.value = c.value;
    if (c.back) {
        game.option.back = *c.back;
        game.param.optionParam = &game.option;
    }
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    const std::string text = FrameText();
    EXPECT_NE(text.find(c.shows), std::string::npos) << text;
    std::string buttons;
    for (const char* label : {"Yes", "No", "OK", "Cancel"}) {
        // Labels sit on the last line the window draws.
        if (text.rfind(label) != std::string::npos && text.rfind(label) > text.find(c.shows)) {
            // Labels are joined in the order of the loop, so a row of the table must name them in
            // that order too, as in "Yes,No" or "OK,Cancel".
            buttons += std::string(buttons.empty() ? "" : ",") + label;
        }
    }
    EXPECT_EQ(buttons, c.buttons) << text;
}

// For type 4 the value counts blocks of 32 KB, so 10 shows as 320.00KB. The saving message has no
// button unless an option record with 0 is given, which brings Cancel; the corruption message has
// Cancel by default and loses it when the option is 1.
INSTANTIATE_TEST_SUITE_P(
    Types, SaveDataDialogSystem,
    ::testing::Values(
        SystemCase{"NoData", 1, DialogType::LOAD, 0, {}, "Thereisnosaveddata", "OK"},
        SystemCase{"AskDelete", 2, DialogType::DELETE, 0, {}, "deletethissaveddata?", "Yes,No"},
        SystemCase{"SpaceSave", 4, DialogType::SAVE, 10, {}, "320.00KB", "OK"},
        SystemCase{"SpaceLoad", 4, DialogType::LOAD, 10, {}, "##UNKNOWN##", "OK"},
        SystemCase{"SavingNoOption", 5, DialogType::SAVE, 0, {}, "Saving...", ""},
        SystemCase{"SavingWithBack", 5, DialogType::SAVE, 0, 0, "Saving...", "Cancel"},
        SystemCase{"CorruptDelete", 10, DialogType::SAVE, 0, {}, "willbedeleted.", "OK,Cancel"},
        SystemCase{"CorruptNoBack", 10, DialogType::SAVE, 0, 1, "willbedeleted.", "OK"},
        SystemCase{"Unknown", 9, DialogType::SAVE, 0, {}, "Unknownmessagetype:", "OK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SaveDataDialog, ErrorCodesAndTheProgressBar) {
    GameRecords game(SaveDataDialogMode::ERROR_CODE, DialogType::SAVE);
    // The code has its top bit set and does not fit a signed literal, hence the cast; the dialog
    // shows the same bits in hexadecimal.
    game.error.errorCode = static_cast<std::int32_t>(0x809F0003u);
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    FrameText();
    EXPECT_TRUE(Shows("Anerrorhasoccurred.(809F0003)")) << ::Test::DrawnText();
    // Progress calls are refused while a dialog of another mode is open.
    EXPECT_EQ(sceSaveDataDialogProgressBarInc(0, 1), Code(Error::NOT_SUPPORTED));
    ASSERT_NO_FATAL_FAILURE(Choose("OK"));
    EXPECT_EQ(Result().buttonId, 1);

    GameRecords bar(SaveDataDialogMode::PROGRESS_BAR, DialogType::LOAD);
    bar.bar.sysMsgType = 1;
    // The second dialog opens with no new initialisation, because the first one has finished.
    ASSERT_EQ(sceSaveDataDialogOpen(&bar.param), 0);
    // The first argument must be 0; any change with another target is refused and leaves the bar
    // alone.
    EXPECT_EQ(sceSaveDataDialogProgressBarSetValue(1, 40), Code(Error::PARAM_INVALID));
    EXPECT_EQ(sceSaveDataDialogProgressBarSetValue(0, 40), 0);
    // Set replaces the value and Inc adds to it: 40 + 25 gives the 65% looked for below.
    EXPECT_EQ(sceSaveDataDialogProgressBarInc(0, 25), 0);
    FrameText();
    EXPECT_TRUE(Shows("Loading...")) << ::Test::DrawnText();
    EXPECT_TRUE(Shows("65%")) << ::Test::DrawnText();
    // The state is checked before the pointer, so a null record is answered with the running
    // dialog's error.
    EXPECT_EQ(sceSaveDataDialogGetResult(nullptr), Code(Error::NOT_FINISHED));
    // Terminate closes the running dialog itself.
    EXPECT_EQ(sceSaveDataDialogTerminate(), 0);
    EXPECT_EQ(sceSaveDataDialogGetStatus(), Status::NONE);
    // Terminating must also release the flag shared by the common dialogs, or another dialog would
    // still find it taken.
    EXPECT_FALSE(Libraries::CommonDialog::g_isUsed.load());
    EXPECT_EQ(sceSaveDataDialogTerminate(), Code(Error::NOT_INITIALIZED));
    // Initialises again so that the fixture's tear-down finds the library in its usual state.
    ASSERT_EQ(sceSaveDataDialogInitialize(), 0);
}

TEST_F(SaveDataDialog, OpenRefusesMalformedRecordsAndChangesNothing) {
    EXPECT_EQ(sceSaveDataDialogOpen(nullptr), Code(Error::ARG_NULL));
    GameRecords game(SaveDataDialogMode::USER_MSG, DialogType::SAVE);
    // One field is broken at a time and repaired before the next, so each refusal has a single
    // cause.
    game.param.size = 100;
    EXPECT_EQ(sceSaveDataDialogOpen(&game.param), Code(Error::PARAM_INVALID));
    game.param.size = sizeof(OrbisSaveDataDialogParam);
    game.param.baseParam.size = 40;
    EXPECT_EQ(sceSaveDataDialogOpen(&game.param), Code(Error::PARAM_INVALID));
    game.param.baseParam.size = Libraries::CommonDialog::BaseParamSize;
    game.param.items = nullptr;
    EXPECT_EQ(sceSaveDataDialogOpen(&game.param), Code(Error::ARG_NULL));
    game.param.items = &game.items;
    // The message record is required because the mode is USER_MSG.
    game.param.userMsgParam = nullptr;
    EXPECT_EQ(sceSaveDataDialogOpen(&game.param), Code(Error::ARG_NULL));
    // After the refusals the state is still INITIALIZED, which shows that none of them opened a
    // dialog halfway.
    EXPECT_EQ(sceSaveDataDialogGetStatus(), Status::INITIALIZED);
    EXPECT_EQ(sceSaveDataDialogClose(), Code(Error::NOT_RUNNING));
    EXPECT_EQ(sceSaveDataDialogInitialize(), Code(Error::ALREADY_INITIALIZED));
    EXPECT_EQ(sceSaveDataDialogIsReadyToDisplay(), 1);
}

TEST_F(SaveDataDialog, CloseFinishesWithOkAndNoButton) {
    GameRecords game(SaveDataDialogMode::USER_MSG, DialogType::SAVE);
    game.user.buttonType = 2;
    ASSERT_EQ(sceSaveDataDialogOpen(&game.param), 0);
    Frame();
    // Close finishes the dialog at once: the result is read straight afterwards without another
    // frame being drawn.
    EXPECT_EQ(sceSaveDataDialogClose(), 0);
    const OrbisSaveDataDialogResult out = Result();
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.buttonId, 0);
    // Draws once more after the close, so the overlay also runs through a frame with the dialog
    // already finished.
    Frame();
}

TEST(SaveDataDialogText, SizesAndTranslatedTextsFromATable) {
    // A unit is used only above its threshold: 1024 is still shown in bytes, and 1025 is the first
    // size in KB.
    EXPECT_EQ(FormatSize(1024), "1024 B");
    EXPECT_EQ(FormatSize(1025), "1.00 KB");
    EXPECT_EQ(FormatSize(1'048'577), "1.00 MB");
    EXPECT_EQ(FormatSize(3ull << 30), "3.00 GB");

    // The table source returns a view of this text, not a copy, so the string is static and
    // outlives the calls.
    static const std::string table = R"({"strings": {"Back": "Retour", "Save": "Sauvegarder"}})";
    Orvane::Language::SetTableSource(
        [](const std::string& path) -> std::optional<std::string_view> {
            if (path.find("/2.json") != std::string::npos) {
                return table;
            }
            return std::nullopt;
        });
    EXPECT_EQ(LocalizedText(2, "Back"), "Retour");
    // A key that the table lacks, or a language with no table, falls back to the key itself.
    EXPECT_EQ(LocalizedText(2, "OK"), "OK");
    EXPECT_EQ(LocalizedText(-1, "Back"), "Back");
    // The game's language is not known without its image: the keys themselves.
    EXPECT_EQ(LocalizedText("Save"), "Save");
    // The table source is shared by the process; clearing it keeps the French texts out of later
    // tests.
    Orvane::Language::SetTableSource(nullptr);
}

} // namespace
