// The common dialog's rules and the message dialog drawn in overlay frames with no renderer:
// every button type and system message, the progress bar, Close and Terminate, the shared
// flags, the refusals of Open, and the blocking message answered from the frame thread.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/aerolib/aerolib.h"
#include "core/devtools/run_state.h"
#include "core/libraries/system/commondialog.h"
#include "core/libraries/system/msgdialog.h"
#include "core/loader/symbols_resolver.h"
#include "imgui/overlay_fixture.h"

namespace {

using namespace Libraries::MsgDialog;
namespace CommonDialog = Libraries::CommonDialog;
using CommonDialog::Error;
using CommonDialog::Status;

// Exercises the dialogs through their exported functions while the test itself draws the overlay,
// one frame at a time. A typical test initializes the dialog, opens it with a Param record, draws
// frames, clicks a label found in the drawn text and reads the result; a call made in the wrong
// state is refused with an error. The dialog's state belongs to the library and not to the
// fixture, so TearDown terminates it for the next test. Code gives an Error the integer type the
// exports return.
std::int32_t Code(Error error) {
    return static_cast<std::int32_t>(error);
}

// A parameter record and what it points to.
struct Param {
    UserMessageParam user{};
    ButtonsParam buttons{};
    ProgressBarParam bar{};
    SystemMessageParam system{};
    MsgDialogParam param{};

    // Both sizes must be right and the record for the mode present, or Open refuses. All three
    // records are linked whatever the mode, so a test sets or spoils only the field it is about.
    explicit Param(MsgDialogMode mode) {
        param.baseParam.size = CommonDialog::BaseParamSize;
        param.size = MsgDialogParamSize;
        param.mode = mode;
        param.userMsgParam = &user;
        param.progBarParam = &bar;
        param.sysMsgParam = &system;
        user.buttonsParam = &buttons;
    }
};

// The labels in buttons are left to the caller; button type 9 is refused when msg2 is null.
Param UserMessage(std::uint32_t type, const char* text) {
    Param p(MsgDialogMode::USER_MSG);
    p.user.buttonType = type;
    p.user.msg = text;
    return p;
}

class MsgDialogTest : public ::Test::OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        Start();
        // Stands in for sceCommonDialogInitialize, which answers with an error when called a
        // second time in one process. Without the flag, sceMsgDialogInitialize refuses.
        CommonDialog::g_isInitialized = true;
    }
    void TearDown() override {
        // Also closes a dialog that is still running. When the test initialized none, this returns
        // an error that does not matter here. The frame after it lets the overlay drop the window
        // before it is shut down.
        sceMsgDialogTerminate();
        Frame();
        OverlayTest::TearDown();
    }

    // Opens the dialog and draws its first frames.
    void Open(const Param& p) {
        // A failed ASSERT leaves only this helper, and the test body goes on after it.
        ASSERT_EQ(sceMsgDialogOpen(&p.param), 0);
        Frame();
        Frame();
    }

    void ClickText(const char* label) {
        const auto at = ::Test::FindDrawnText(label);
        ASSERT_TRUE(at.has_value()) << label << " in " << ::Test::DrawnText();
        // Four pixels in from the position found puts the click on the label itself and so inside
        // its button.
        Click(ImVec2(at->x + 4.0f, at->y + 4.0f));
        // Input takes effect in drawn frames, so the answer can be read only after these.
        Frame();
        Frame();
        Frame();
    }

    // A result exists only once the dialog has finished. Called earlier, this reports a failure
    // and hands back the zeroed record.
    MsgDialogResult Result() {
        MsgDialogResult result{};
        EXPECT_EQ(sceMsgDialogGetResult(&result), 0);
        return result;
    }
};

TEST_F(MsgDialogTest, CommonDialogFlags) {
    // Undoes the fixture's flag, so the test starts as a process does before any dialog call.
    CommonDialog::g_isInitialized = false;
    EXPECT_EQ(sceMsgDialogInitialize(), Code(Error::NOT_SYSTEM_INITIALIZED));
    EXPECT_EQ(CommonDialog::sceCommonDialogInitialize(), 0);
    EXPECT_EQ(CommonDialog::sceCommonDialogInitialize(), Code(Error::ALREADY_SYSTEM_INITIALIZED));
    EXPECT_TRUE(LoggedContains("already initialized"));
    EXPECT_EQ(CommonDialog::sceCommonDialogIsUsed(), 0);
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    // The flag follows Initialize and Terminate: it is taken here although no dialog is open.
    EXPECT_EQ(CommonDialog::sceCommonDialogIsUsed(), 1);
    EXPECT_EQ(sceMsgDialogInitialize(), Code(Error::ALREADY_INITIALIZED));
    // Another dialog library finds the flag taken.
    EXPECT_EQ(CommonDialog::CheckInitialize(Status::NONE), Error::BUSY);
    EXPECT_EQ(sceMsgDialogTerminate(), 0);
    EXPECT_EQ(CommonDialog::sceCommonDialogIsUsed(), 0);
    EXPECT_EQ(sceMsgDialogTerminate(), Code(Error::NOT_INITIALIZED));
    EXPECT_EQ(sceMsgDialogGetStatus(), Status::NONE);
}

// Walks the dialog through NONE, INITIALIZED, RUNNING, FINISHED and back to NONE, trying in each
// state calls that it must refuse.
TEST_F(MsgDialogTest, LifecycleRefusals) {
    Param p = UserMessage(0, "Hello");
    EXPECT_EQ(sceMsgDialogOpen(&p.param), Code(Error::INVALID_STATE));
    EXPECT_TRUE(LoggedContains("called without initialize"));
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    EXPECT_EQ(sceMsgDialogClose(), Code(Error::NOT_RUNNING));
    EXPECT_EQ(sceMsgDialogOpen(nullptr), Code(Error::ARG_NULL));
    ASSERT_EQ(sceMsgDialogOpen(&p.param), 0);
    EXPECT_EQ(sceMsgDialogOpen(&p.param), Code(Error::INVALID_STATE));
    // The state is checked before the pointer: the same null record gives NOT_FINISHED while the
    // dialog runs and ARG_NULL once it has finished.
    EXPECT_EQ(sceMsgDialogGetResult(nullptr), Code(Error::NOT_FINISHED));
    // A running message has no bar, hence NOT_SUPPORTED. After the close the answer is
    // NOT_RUNNING, so the state is again looked at first.
    EXPECT_EQ(sceMsgDialogProgressBarInc(0, 1), Code(Error::NOT_SUPPORTED));
    EXPECT_EQ(sceMsgDialogUpdateStatus(), Status::RUNNING);
    ASSERT_EQ(sceMsgDialogClose(), 0);
    EXPECT_EQ(sceMsgDialogGetStatus(), Status::FINISHED);
    EXPECT_EQ(sceMsgDialogGetResult(nullptr), Code(Error::ARG_NULL));
    const MsgDialogResult result = Result();
    // A dialog closed by the game and not by the player ends with result 0 and button 0, which no
    // button stands for.
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.buttonId, 0u);
    EXPECT_EQ(sceMsgDialogClose(), Code(Error::NOT_RUNNING));
    EXPECT_EQ(sceMsgDialogProgressBarSetValue(0, 1), Code(Error::NOT_RUNNING));
    // A finished dialog can be followed by another; Terminate closes a running one.
    ASSERT_EQ(sceMsgDialogOpen(&p.param), 0);
    EXPECT_EQ(sceMsgDialogTerminate(), 0);
    EXPECT_EQ(sceMsgDialogGetStatus(), Status::NONE);
    MsgDialogResult after{};
    // Terminate drops the result too, so a game has to read it before.
    EXPECT_EQ(sceMsgDialogGetResult(&after), Code(Error::NOT_FINISHED));
    // The window left the overlay with it.
    EXPECT_EQ(FrameText(), "");
}

// Each case breaks one part of a record that Open would otherwise accept, so the error can come
// from that part alone. A refused Open leaves the state at INITIALIZED, and the next case needs no
// cleaning up.
TEST_F(MsgDialogTest, OpenRefusesBadRecordsAndChangesNothing) {
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    struct Case {
        const char* what;
        void (*spoil)(Param&);
        Error expected;
    };
    // Button types end at 9 and system message types at 5, so 10 and 6 are the first values out of
    // range. The "bar text" case only switches the mode, because the bar's text starts out null.
    const Case cases[] = {
        {"record size", [](Param& p) { p.param.size = 128; }, Error::PARAM_INVALID},
        {"head size", [](Param& p) { p.param.baseParam.size = 0; }, Error::PARAM_INVALID},
        {"mode", [](Param& p) { p.param.mode = static_cast<MsgDialogMode>(7); },
         Error::PARAM_INVALID},
        {"user record", [](Param& p) { p.param.userMsgParam = nullptr; }, Error::ARG_NULL},
        {"text", [](Param& p) { p.user.msg = nullptr; }, Error::ARG_NULL},
        {"button type", [](Param& p) { p.user.buttonType = 10; }, Error::PARAM_INVALID},
        {"labels",
         [](Param& p) {
             p.user.buttonType = 9;
             p.buttons.msg2 = nullptr;
         },
         Error::ARG_NULL},
        {"bar record",
         [](Param& p) {
             p.param.mode = MsgDialogMode::PROGRESS_BAR;
             p.param.progBarParam = nullptr;
         },
         Error::ARG_NULL},
        {"bar text", [](Param& p) { p.param.mode = MsgDialogMode::PROGRESS_BAR; }, Error::ARG_NULL},
        {"system record",
         [](Param& p) {
             p.param.mode = MsgDialogMode::SYSTEM_MSG;
             p.param.sysMsgParam = nullptr;
         },
         Error::ARG_NULL},
        {"system type",
         [](Param& p) {
             p.param.mode = MsgDialogMode::SYSTEM_MSG;
             p.system.sysMsgType = 6;
         },
         Error::PARAM_INVALID},
    };
    for (const Case& c : cases) {
        Param p = UserMessage(0, "text");
        // Both labels are filled in, so the "labels" case, which clears msg2 alone, is refused for
        // that one reason.
        p.buttons.msg1 = "one";
        p.buttons.msg2 = "two";
        c.spoil(p);
        EXPECT_EQ(sceMsgDialogOpen(&p.param), Code(c.expected)) << c.what;
        EXPECT_EQ(sceMsgDialogGetStatus(), Status::INITIALIZED) << c.what;
    }
}

TEST_F(MsgDialogTest, EveryButtonTypeAnswersAsItsLabelsSay) {
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    struct Case {
        std::uint32_t type;
        const char* click;
        const char* other; // the second label drawn, if any
        CommonDialog::Result result;
        std::uint32_t button;
    };
    // Cancel gives USER_CANCELED with button 0, while No is an ordinary answer: OK with button 2.
    // The result code alone therefore does not tell Yes from No.
    const Case cases[] = {
        {0, "OK", nullptr, CommonDialog::Result::OK, 1},
        {1, "Yes", "No", CommonDialog::Result::OK, 1},
        {1, "No", "Yes", CommonDialog::Result::OK, 2},
        {3, "Cancel", "OK", CommonDialog::Result::USER_CANCELED, 0},
        {5, "Wait", nullptr, CommonDialog::Result::OK, 1},
        {6, "Cancel", "Wait", CommonDialog::Result::USER_CANCELED, 0},
        {7, "No", "Yes", CommonDialog::Result::OK, 2},
        {8, "OK", "Cancel", CommonDialog::Result::OK, 1},
        {9, "Later", "Now", CommonDialog::Result::OK, 2},
        {9, "Now", "Later", CommonDialog::Result::OK, 1},
    };
    for (const Case& c : cases) {
        Param p = UserMessage(c.type, "Save your progress?");
        p.buttons.msg1 = "Now";
        p.buttons.msg2 = "Later";
        Open(p);
        // Text read back from a frame has no spaces, so expected texts are written without them.
        EXPECT_TRUE(Shows("Saveyourprogress?")) << c.type;
        if (c.other != nullptr) {
            EXPECT_TRUE(Shows(c.other)) << c.type;
        }
        ClickText(c.click);
        ASSERT_EQ(sceMsgDialogGetStatus(), Status::FINISHED) << c.type << " " << c.click;
        const MsgDialogResult result = Result();
        EXPECT_EQ(result.result, static_cast<std::int32_t>(c.result)) << c.type << " " << c.click;
        EXPECT_EQ(result.buttonId, c.button) << c.type << " " << c.click;
        EXPECT_EQ(result.mode, 0);
        // The answer must also have taken the window off the overlay, or the next case could click
        // an old label.
        EXPECT_EQ(FrameText(), "");
    }
    // Types without buttons stay until the game closes them; an empty text shows the buttons.
    for (std::uint32_t type : {2u, 4u}) {
        Param p = UserMessage(type, "Please wait");
        Open(p);
        // Compares the whole frame, so any button drawn would fail it.
        EXPECT_EQ(FrameText(), "Pleasewait");
        ASSERT_EQ(sceMsgDialogClose(), 0);
    }
    Param empty = UserMessage(1, "");
    Open(empty);
    EXPECT_EQ(FrameText(), "NoYes");
    ASSERT_EQ(sceMsgDialogClose(), 0);
}

// Space presses the focused button, so the answer tells which one had the focus. Types 1 and 7
// both show Yes and No but start on Yes (1) and No (2); types 3 and 8 both show OK and Cancel but
// start on OK (1) and Cancel (0).
TEST_F(MsgDialogTest, TheDefaultButtonHasTheFocus) {
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    struct Case {
        std::uint32_t type;
        std::uint32_t button;
    };
    for (const Case& c : {Case{1, 1}, Case{7, 2}, Case{3, 1}, Case{8, 0}}) {
        Param p = UserMessage(c.type, "Continue?");
        Open(p);
        const std::uint32_t id = window->GetWindowId();
        // Press and release get a frame each, so the overlay sees the key held down before it goes
        // up.
        Deliver(::Test::KeyEvent(SDL_KEYDOWN, SDLK_SPACE, id));
        Frame();
        Deliver(::Test::KeyEvent(SDL_KEYUP, SDLK_SPACE, id));
        Frame();
        ASSERT_EQ(sceMsgDialogGetStatus(), Status::FINISHED) << c.type;
        EXPECT_EQ(Result().buttonId, c.button) << c.type;
    }
}

TEST_F(MsgDialogTest, SystemMessages) {
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    // Indexed by the system message type, so the order matters.
    const char* texts[] = {"Noproductavailableinthestore.",
                           "PSNchatrestriction.",
                           "User-generatedMediarestriction",
                           "",
                           "Cameranotconnected.",
                           "Warning:profilepictureandnamearenotset"};
    for (std::uint32_t type = 0; type < 6; ++type) {
        Param p(MsgDialogMode::SYSTEM_MSG);
        p.system.sysMsgType = type;
        Open(p);
        // Type 3 has no text, so its frame holds the button alone, with no line break before it.
        EXPECT_EQ(FrameText(), std::string(texts[type]) + (type == 3 ? "OK" : "\nOK")) << type;
        ClickText("OK");
        const MsgDialogResult result = Result();
        EXPECT_EQ(result.result, 0);
        EXPECT_EQ(result.buttonId, 1u);
    }
}

TEST_F(MsgDialogTest, ProgressBar) {
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    Param p(MsgDialogMode::PROGRESS_BAR);
    p.bar.msg = "Saving";
    Open(p);
    // One more frame than Open draws, before the percentage is looked for.
    Frame();
    EXPECT_TRUE(Shows("0%")) << ::Test::DrawnText();
    EXPECT_FALSE(Shows("Cancel"));
    // Index 1 is refused; the calls with index 0 go through.
    EXPECT_EQ(sceMsgDialogProgressBarInc(1, 10), Code(Error::PARAM_INVALID));
    ASSERT_EQ(sceMsgDialogProgressBarInc(0, 60), 0);
    Frame();
    EXPECT_TRUE(Shows("60%")) << ::Test::DrawnText();
    ASSERT_EQ(sceMsgDialogProgressBarInc(0, 60), 0);
    ASSERT_EQ(sceMsgDialogProgressBarSetMsg(0, "Almost done"), 0);
    EXPECT_EQ(sceMsgDialogProgressBarSetMsg(0, nullptr), Code(Error::ARG_NULL));
    // Draws a new frame as well, so the changes above are visible to Shows.
    const std::string text = FrameText();
    EXPECT_TRUE(Shows("100%")) << text; // 120 shows a full bar
    EXPECT_TRUE(Shows("Almostdone")) << text;
    // SetValue replaces the value where Inc adds to it: after 60 + 60 the bar goes back to 25%,
    // not on from 120.
    ASSERT_EQ(sceMsgDialogProgressBarSetValue(0, 25), 0);
    Frame();
    EXPECT_TRUE(Shows("25%")) << ::Test::DrawnText();
    ASSERT_EQ(sceMsgDialogClose(), 0);

    // Bar type 1 has a Cancel button.
    p.bar.barType = 1;
    // The same record serves again, since Open is allowed once the dialog before it has finished.
    Open(p);
    ClickText("Cancel");
    const MsgDialogResult result = Result();
    EXPECT_EQ(result.result, static_cast<std::int32_t>(CommonDialog::Result::USER_CANCELED));
    EXPECT_EQ(result.buttonId, 0u);
}

// The console's own labels and texts are shown in the player's language, the game's text as the
// game wrote it.
TEST_F(MsgDialogTest, TheConsolesTextsAreInThePlayersLanguage) {
    const ::Test::InterfaceLanguage french{2};
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    Param question = UserMessage(1, "Continue?");
    Open(question);
    const std::string shown = FrameText();
    EXPECT_TRUE(Shows("Continue?")) << shown;
    EXPECT_TRUE(Shows("Non") && Shows("Oui")) << shown;
    EXPECT_FALSE(Shows("Yes")) << shown;
    ClickText("Non");
    // Button numbers do not depend on the language: "Non" is 2, just as "No" is.
    EXPECT_EQ(Result().buttonId, 2u);

    Param system(MsgDialogMode::SYSTEM_MSG);
    system.system.sysMsgType = 1;
    Open(system);
    EXPECT_EQ(FrameText(), "RestrictionduchatPSN.\nOK");
    ClickText("OK");

    Param bar(MsgDialogMode::PROGRESS_BAR);
    bar.bar.barType = 1;
    bar.bar.msg = "Saving";
    Open(bar);
    ClickText("Annuler");
    EXPECT_EQ(Result().result, static_cast<std::int32_t>(CommonDialog::Result::USER_CANCELED));
}

// One thread changes the text and value while this one draws. The two texts differ in letter and
// length, so a frame with both letters would have been read in the middle of a change. The opening
// text, "start", has an a but no b and passes as well.
TEST_F(MsgDialogTest, ProgressChangesWhileFramesAreDrawnAreNeverTorn) {
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    Param p(MsgDialogMode::PROGRESS_BAR);
    p.bar.msg = "start";
    Open(p);
    const std::string a(200, 'a');
    const std::string b(300, 'b');
    std::atomic<bool> done{false};
    std::thread game([&] {
        for (int i = 0; i < 2000; ++i) {
            sceMsgDialogProgressBarSetMsg(0, (i % 2 ? a : b).c_str());
            sceMsgDialogProgressBarSetValue(0, static_cast<std::uint32_t>(i % 100));
        }
        done = true;
    });
    // Keeps drawing until the other thread has made all its changes, so frames and changes overlap
    // throughout.
    while (!done) {
        const std::string text = FrameText();
        EXPECT_TRUE(text.find('a') == std::string::npos || text.find('b') == std::string::npos)
            << text;
    }
    // The thread uses a, b and done by reference, so it must end before they go out of scope.
    game.join();
}

// The game's first picture has been shown; put back at the end.
struct GamePicture {
    // A blocking message waits for an answer only when the game has shown a picture; with a count
    // of 0 it returns at once.
    GamePicture() {
        Core::Devtools::RunState::Instance().frame_count = 1;
    }
    // The count is shared by the whole process, and another test asserts that it starts at 0.
    ~GamePicture() {
        Core::Devtools::RunState::Instance().frame_count = 0;
    }
};

TEST_F(MsgDialogTest, BlockingMessageIsAnsweredFromTheFrameThread) {
    const GamePicture picture;
    MsgDialogState::UserState user;
    user.msg = "Failed to persist save memory";
    MsgDialogResult answer{};
    // A value the dialog does not return here, so the 0 checked at the end proves that the record
    // was replaced.
    answer.mode = 7;
    std::atomic<bool> returned{false};
    // The call blocks its caller, so it needs a thread of its own while this one draws the frames
    // and clicks.
    std::thread system([&] {
        answer = ShowMsgDialog(MsgDialogState(user), true);
        returned = true;
    });
    // The other thread may not have opened the message yet, so frames are drawn until its text
    // shows up.
    ASSERT_TRUE(::Test::WaitUntil([&] {
        Frame();
        return Shows("Failedtopersistsavememory");
    }));
    EXPECT_FALSE(returned.load());
    ClickText("OK");
    // The answer is written by the other thread and may be read only after the join.
    system.join();
    EXPECT_EQ(answer.buttonId, 1u);
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.mode, 0);
    EXPECT_EQ(FrameText(), "");
}

TEST_F(MsgDialogTest, BlockingMessageBeforeTheGamesFirstPictureReturnsAtOnce) {
    // The whole test rests on this; a count left over from another test would make the call wait.
    ASSERT_EQ(Core::Devtools::RunState::Instance().frame_count.load(), 0);
    MsgDialogState::UserState user;
    user.msg = "Failed to create or load save memory";
    std::atomic<bool> returned{false};
    std::thread system([&] {
        ShowMsgDialog(MsgDialogState(user), true);
        returned = true;
    });
    // No frame is drawn while waiting, so nothing could answer a dialog. Polling with a deadline,
    // where a plain join would hang, turns a call that blocks into a failure.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(returned.load());
    if (!returned) {
        // Answer it, so the test ends.
        ASSERT_TRUE(::Test::WaitUntil([&] {
            Frame();
            return Shows("OK");
        }));
        ClickText("OK");
    }
    system.join();
    // The text goes to the log in place of the screen, so the message is not lost.
    EXPECT_TRUE(LoggedContains("No picture to show the message on: " + user.msg));
    EXPECT_EQ(FrameText(), "");
}

// Two threads call Open on the same initialized dialog. The check of the state and the change to
// RUNNING must be one step, or both calls could succeed. Such an overlap depends on timing, hence
// the 200 rounds.
TEST_F(MsgDialogTest, OpenFromTwoThreadsAtOnceOpensOneDialog) {
    ASSERT_EQ(sceMsgDialogInitialize(), 0);
    Param p = UserMessage(0, "Hello");
    std::atomic<int> ready{0};
    for (int round = 0; round < 200; ++round) {
        std::int32_t answers[2] = {-1, -1};
        ready = 0;
        const auto open = [&](int i) {
            ready.fetch_add(1);
            // Each thread spins here until both have arrived, which brings the two calls as close
            // together as possible.
            while (ready.load() < 2) {
            }
            answers[i] = sceMsgDialogOpen(&p.param);
        };
        std::thread first(open, 0);
        std::thread second(open, 1);
        first.join();
        second.join();
        const int opened = (answers[0] == 0) + (answers[1] == 0);
        ASSERT_EQ(opened, 1) << "round " << round;
        // Success is 0, so the sum of the two answers is the loser's error code, whichever thread
        // lost.
        EXPECT_EQ(answers[0] + answers[1], Code(Error::INVALID_STATE)) << "round " << round;
        // Leaves the dialog finished, a state from which the next round can open it again.
        ASSERT_EQ(sceMsgDialogClose(), 0);
        if (round % 50 == 0) {
            Frame(); // the overlay takes the queued layer changes
        }
    }
}

TEST(DialogRegistration, EveryExportBindsByTheNidOfItsName) {
    struct Family {
        void (*register_lib)(Core::Loader::SymbolsResolver*);
        const char* library;
        std::vector<const char*> names;
    };
    const Family families[] = {
        {CommonDialog::RegisterLib,
         "libSceCommonDialog",
         {"_ZN3sce16CommonDialogUtil12getSelfAppIdEv",
          "_ZN3sce16CommonDialogUtil6Client11closeModuleEv",
          "_ZN3sce16CommonDialogUtil6Client11updateStateEv",
          "_ZN3sce16CommonDialogUtil6Client15launchCmnDialogEv",
          "_ZN3sce16CommonDialogUtil6ClientD0Ev",
          "_ZN3sce16CommonDialogUtil6ClientD1Ev",
          "_ZN3sce16CommonDialogUtil6ClientD2Ev",
          "_ZNK3sce16CommonDialogUtil6Client10isCloseReqEv",
          "_ZNK3sce16CommonDialogUtil6Client13getFinishDataEPvm",
          "_ZNK3sce16CommonDialogUtil6Client14getClientStateEv",
          "_ZNK3sce16CommonDialogUtil6Client19isInitializedStatusEv",
          "_ZNK3sce16CommonDialogUtil6Client8getAppIdEv",
          "_ZNK3sce16CommonDialogUtil6Client8isFinishEv",
          "_ZNK3sce16CommonDialogUtil6Client9getResultEv",
          "_ZTVN3sce16CommonDialogUtil6ClientE",
          "sceCommonDialogInitialize",
          "sceCommonDialogIsUsed",
          "Func_0FF577E4E8457883",
          "Func_41716C2CE379416C",
          "Func_483A427D8F6E0748",
          "Func_6944B83E02727BDF",
          "Func_69F2DD23A8B4950C",
          "Func_9954673DEAC170AD",
          "Func_A7D4D3AB86CB7455",
          "Func_ADE4C51256B8350C",
          "Func_B71349CF15FACAB0",
          "Func_CB18E00EFA946C64",
          "Func_F2AEE270605622B0"}},
        {Libraries::MsgDialog::RegisterLib,
         "libSceMsgDialog",
         {"sceMsgDialogClose", "sceMsgDialogGetResult", "sceMsgDialogGetStatus",
          "sceMsgDialogInitialize", "sceMsgDialogOpen", "sceMsgDialogProgressBarInc",
          "sceMsgDialogProgressBarSetMsg", "sceMsgDialogProgressBarSetValue",
          "sceMsgDialogTerminate", "sceMsgDialogUpdateStatus"}},
    };
    for (const Family& family : families) {
        // A new resolver for each library, so that Size counts only its exports.
        Core::Loader::SymbolsResolver sym;
        family.register_lib(&sym);
        EXPECT_EQ(sym.Size(), family.names.size()) << family.library;
        for (const char* name : family.names) {
            const auto* record =
                sym.FindSymbol(Core::AeroLib::NidFromName(name), family.library, family.library);
            // ASSERT, because the record is dereferenced on the next line.
            ASSERT_NE(record, nullptr) << name;
            EXPECT_EQ(record->library_version, 1);
        }
    }
}

TEST_F(MsgDialogTest, CommonDialogStubsLogUnderTheirOwnNames) {
    Core::Loader::SymbolsResolver sym;
    CommonDialog::RegisterLib(&sym);
    const auto* record =
        sym.FindSymbol(Core::AeroLib::NidFromName("_ZN3sce16CommonDialogUtil12getSelfAppIdEv"),
                       "libSceCommonDialog", "libSceCommonDialog");
    ASSERT_NE(record, nullptr);
    // The address in the record is that of a host function, so the test can call the stub as a
    // game's import would.
    const auto stub = reinterpret_cast<std::int32_t (*)()>(record->virtual_address);
    EXPECT_EQ(stub(), 0);
    const std::string line = LoggedLine("(STUBBED) called");
    // The line must hold the export's own name, so a stub that logged one shared name for several
    // exports would fail.
    EXPECT_NE(line.find("_ZN3sce16CommonDialogUtil12getSelfAppIdEv"), std::string::npos) << line;
    EXPECT_NE(line.find("<Error>"), std::string::npos) << line;
}

// A plain TEST without the fixture, so no overlay is started here to draw the message. The call
// runs on the test's own thread and would hang it if it waited. Button 0 tells this answer from a
// pressed OK, which gives 1.
TEST(ShowMsgDialogWithoutOverlay, ReturnsInsteadOfWaitingForEver) {
    MsgDialogState::UserState user;
    user.msg = "Failed to create or load save memory";
    const MsgDialogResult answer = ShowMsgDialog(MsgDialogState(user), true);
    EXPECT_EQ(answer.buttonId, 0u);
    EXPECT_EQ(answer.result, 0);
}

} // namespace
