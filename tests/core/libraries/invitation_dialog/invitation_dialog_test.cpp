// The invitation dialog's library through its exports and its window in overlay frames with no
// renderer: the status machine and the codes in each export's order, the records handed back,
// the friend picker, sends and accepts on their workers against the project's vosNet and
// web-API test servers on 127.0.0.1, declines, and the window's placement and first focus.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/libraries/invitation_dialog/invitation_dialog.h"
#include "core/libraries/np/np_handler/np_handler.h"
#include "core/libraries/np/online_settings.h"
#include "core/libraries/system/commondialog.h"
#include "imgui/overlay_fixture.h"
#include "vosnet/packet.h"
#include "vosnet_server/server.h"
#include "vosnet_server/webapi_server.h"

namespace {

using namespace std::chrono_literals;
using namespace Libraries::InvitationDialog;
namespace CommonDialog = Libraries::CommonDialog;
using CommonDialog::Error;
using CommonDialog::Status;
using Libraries::Np::NpHandler;

constexpr std::int32_t Carol = 7;
// ImGui hides what follows "##" but keeps it as part of the name, so the lookup needs the full
// string.
constexpr const char* WindowName = "Invitation Dialog##InvitationDialog";
// The path contains the session id that OpenParam fills in; a send for another session would miss
// the scripted reply.
constexpr const char* SessionPath = "/v1/sessions/sess-1/invitations";

std::int32_t ErrorCode(Error error) {
    return static_cast<std::int32_t>(error);
}

std::uint32_t StatusNow() {
    return sceInvitationDialogGetStatus();
}

// A parameter record and the records it points to.
struct OpenParam {
    // The record points into this same object: at data, the message and the session text. It has
    // to stay in place and outlive the open call, and a copy would still point at the original.
    OrbisInvitationDialogParam param{};
    OrbisInvitationDialogDataParam data{};
    std::vector<OnlineIdRecord> online_ids;
    std::vector<std::uint64_t> account_ids;
    std::string message = "join us";
    std::string session = "sess-1";

    explicit OpenParam(std::int32_t mode, std::int32_t address = AddressUserSelect) {
        param.base.size = CommonDialog::BaseParamSize;
        param.size = sizeof(param);
        param.mode = mode;
        param.userId = Carol;
        // An arbitrary value that the result record must hand back unchanged.
        param.callbackArg = 0xC0FFEE;
        param.dataParam = &data;
        data.addressType = address;
        data.userMessage = message.c_str();
        data.sessionId = session.c_str();
    }
    // Makes distinct ids ending in 'a', 'b' and so on; 20 of them end at 't'. Recipients become
    // fixed, so Send needs no ticked friend.
    void FixedOnlineIds(std::size_t count) {
        online_ids.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            OnlineIdRecord& id = online_ids[i];
            id.fill(0);
            // Sixteen characters, the full width of the field.
            const std::string text = "fixed-recipient" + std::string(1, static_cast<char>('a' + i));
            // No terminator is copied; whatever follows the text in the record stays zero from the
            // fill above.
            std::memcpy(id.data(), text.data(), 16);
        }
        data.addressType = AddressFixed;
        // The pointer is taken after the resize, which may have moved the array. Calling this
        // again refreshes it.
        data.ids = online_ids.data();
        data.idsCount = static_cast<std::uint32_t>(count);
    }
};

// The sent block of GetResult: a count and 16 entries of 20 bytes.
struct SentBlock {
    // The count starts at a value no result has, so a count that was never written cannot pass for
    // zero.
    std::uint32_t count = 0xFFFFFFFF;
    char entries[16][20];
    SentBlock() {
        // The pattern marks entries the library left alone.
        std::memset(entries, 0x5A, sizeof(entries));
    }
};
// The layout GetResultA writes: each entry has an online id followed by an account id at 0x18.
struct SentBlockA {
    std::uint32_t count = 0xFFFFFFFF;
    // Named padding that puts the entries at offset 8, where the 8-byte account ids require them
    // to be.
    std::uint32_t pad = 0;
    struct Entry {
        char online_id[24];
        std::uint64_t account_id;
    } entries[16];
};
// The block is handed over as a bare pointer, so the compiler cannot catch a different entry size
// on the library's side; this fixes the stride that the test reads with.
static_assert(sizeof(SentBlockA::Entry) == 32);

struct InvitePush : VosNet::WebApiPushEventInfo {
    // The session id is derived from the invitation id, so "i1" belongs to "sess-i1". The sender
    // may be empty, which the window shows as "(unknown)".
    InvitePush(const std::string& invitation, const std::string& sender) {
        service = "sessionInvitation";
        type = "np:service:invitation";
        from = sender;
        to = "carol";
        extended_data = {{"validUntil", "0"},
                         {"sessionId", "sess-" + invitation},
                         {"invitationId", invitation}};
    }
};

// The web-API server is shared by the whole suite, while the vosNet server, settings and users
// belong to one test. Anything a test leaves in the shared server or in the process-wide handler
// has to be reset between tests.
class InvitationDialogTest : public ::Test::OverlayTest {
protected:
    static void SetUpTestSuite() {
        web = new VosNetTest::WebApiServer(VosNetTest::WebApiServer::Scheme::Http);
        ASSERT_TRUE(web->Start());
    }
    static void TearDownTestSuite() {
        delete web;
    }

    void SetUp() override {
        OverlayTest::SetUp();
        Start();
        // The dialog refuses to initialise unless the common dialog system is up; the tests set
        // its flag directly.
        CommonDialog::g_isInitialized = true;
        VosNetTest::Account carol = NpTest::MakeAccount("carol", 0xCA201);
        // Four names in mixed case for the filter, then pal4 to pal19, which makes 20 friends:
        // more than the 16 that a result can report.
        carol.friends = {{"Bobcat", true}, {"alice", false}, {"BOBBY", false}, {"carl", true}};
        for (int i = 4; i < 20; ++i) {
            carol.friends.push_back({"pal" + std::to_string(i), false});
        }
        server.AddAccount(carol);
        ASSERT_TRUE(server.Start());
        // The port is asked for after the server has started. Settings and users must both be in
        // place before the handler initialises and signs in.
        settings = NpTest::InstallOnlineSettings(server.Port());
        settings->network.vosnet_webapi_server.value = web->BaseUrl();
        users = NpTest::InstallUsers();
        Users list;
        list.user = {NpTest::MakeUser(Carol, "carol")};
        users->GetUserManager().SetUsers(std::move(list));
        NpHandler::Instance().Initialize();
        ASSERT_TRUE(NpHandler::Instance().SignInUser(Carol));
        // Tests compare the exact number of requests, so those from the sign-in and from earlier
        // tests are dropped.
        web->ClearRequests();
        VosNetTest::WebApiReply ok;
        ok.status = 204;
        // Scripting the reply anew for each test also replaces a failing or held one that the test
        // before left in the shared server.
        web->Script("POST", SessionPath, ok);
    }
    void TearDown() override {
        // A test may end with the dialog open or never initialised, so the result is not checked.
        sceInvitationDialogTerminate();
        Frame();
        // Pending invitations sit in the process-wide handler and would be counted by the next
        // test.
        for (const auto& invitation : NpHandler::Instance().GetSessionInvitations(Carol)) {
            NpHandler::Instance().DeclineSessionInvitation(Carol, invitation.invitation_id);
        }
        // The handler goes down while its server is still running.
        NpHandler::Instance().Shutdown();
        server.Stop();
        OverlayTest::TearDown();
    }

    // An ASSERT in a helper leaves just the helper: the test that called it goes on, with the
    // failure recorded.
    void OpenAndDraw(const OpenParam& p) {
        ASSERT_EQ(sceInvitationDialogInitialize(), 0);
        ASSERT_EQ(sceInvitationDialogOpen(&p.param), 0);
        Frame();
        Frame();
    }
    void ClickText(const char* label) {
        const auto at = ::Test::FindDrawnText(label);
        ASSERT_TRUE(at.has_value()) << label << " in " << ::Test::DrawnText();
        // The position found is the corner of the text; four pixels inward puts the click on it.
        Click(ImVec2(at->x + 4.0f, at->y + 4.0f));
        Frame();
        Frame();
    }
    // Presses the button whose left edge lies `offset` from the window's middle.
    void ClickButton(float offset) {
        ImGuiWindow* dialog = DialogWindow();
        ASSERT_NE(dialog, nullptr);
        // The click lands 65 pixels inside the left edge and 25 above the window's bottom. That is
        // the middle of a button 30 high whose top is 40 above the bottom. A change to the button
        // row has to be followed here and in the four offsets below.
        Click(ImVec2(dialog->Pos.x + dialog->Size.x / 2 + offset + 65.0f,
                     dialog->Pos.y + dialog->Size.y - 25.0f));
        Frame();
        Frame();
    }
    void ClickSend() {
        ClickButton(-140.0f);
    }
    void ClickSendCancel() {
        ClickButton(10.0f);
    }
    void ClickAccept() {
        // The receive window places its buttons differently from the send window, so these two
        // offsets cannot be used for Send and Cancel.
        ClickButton(-205.0f);
    }
    void ClickDecline() {
        ClickButton(-65.0f);
    }
    void Type(const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        // The event names the overlay's own window as its target.
        event.text.windowID = window->GetWindowId();
        // The event was zeroed, so copying at most one byte less than the field leaves a
        // terminator; longer text is cut.
        std::strncpy(event.text.text, text, sizeof(event.text.text) - 1);
        Deliver(event);
        Frame();
        Frame();
    }
    // Frames until the dialog finished, as a game polling it would see.
    bool FramesUntilFinished() {
        // Sends and accepts finish on a worker, and frames go on meanwhile so that the window can
        // take up the result. After 300 rounds, at least three seconds, this gives up and returns
        // false instead of hanging.
        for (int i = 0; i < 300; ++i) {
            Frame();
            if (StatusNow() == static_cast<std::uint32_t>(Status::FINISHED)) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void AddInvitations(const std::vector<std::pair<std::string, std::string>>& list) {
        for (const auto& [id, sender] : list) {
            // Invitations come in by the route of a server push, so the handler stores them
            // itself.
            NpHandler::Instance().OnWebApiPushEvent(Carol, InvitePush(id, sender));
        }
        // This compares with the full number pending, so it holds only if there were none before
        // the call.
        ASSERT_EQ(NpHandler::Instance().GetSessionInvitations(Carol).size(), list.size());
    }
    // GetResult into a fresh block; the record's status into `status` when given.
    static SentBlock SentResult(std::int32_t* status = nullptr) {
        // A fresh block each time, so a count or name from an earlier result cannot be mistaken
        // for this one.
        SentBlock block;
        OrbisInvitationDialogResult result{};
        result.sentOnlineIds = &block;
        EXPECT_EQ(sceInvitationDialogGetResult(&result), 0);
        if (status != nullptr) {
            *status = result.status;
        }
        return block;
    }
    static ImGuiWindow* DialogWindow() {
        // Null until the window has been drawn for the first time, so callers check it before use.
        return ImGui::FindWindowByName(WindowName);
    }

    static inline VosNetTest::WebApiServer* web = nullptr;
    VosNetTest::TestServer server;
    std::shared_ptr<EmulatorSettingsImpl> settings;
    std::shared_ptr<UserSettingsImpl> users;
};

TEST_F(InvitationDialogTest, TheStatusMachineRefusesInEachExportsOwnOrder) {
    OpenParam send(ModeSend);
    EXPECT_EQ(sceInvitationDialogOpen(&send.param), ErrorCode(Error::INVALID_STATE));
    // Open asks for the status first, OpenA for the parameter and the mode first.
    EXPECT_EQ(sceInvitationDialogOpen(nullptr), ErrorCode(Error::INVALID_STATE));
    EXPECT_EQ(sceInvitationDialogOpenA(nullptr), ErrorCode(Error::ARG_NULL));
    // Mode 3 is outside the valid modes, and the call just below gets a different code from the
    // one for a good mode in the same state.
    OpenParam bad_mode(3);
    EXPECT_EQ(sceInvitationDialogOpenA(&bad_mode.param), ErrorCode(Error::PARAM_INVALID));
    EXPECT_EQ(sceInvitationDialogOpenA(&send.param), ErrorCode(Error::INVALID_STATE));
    EXPECT_TRUE(LoggedContains("Called without proper initialization (status=NONE)"));
    // The null argument is not what is reported: the status comes first here too.
    EXPECT_EQ(sceInvitationDialogGetResult(nullptr), ErrorCode(Error::NOT_INITIALIZED));
    EXPECT_EQ(sceInvitationDialogTerminate(), ErrorCode(Error::NOT_INITIALIZED));

    // Three refusals of Initialize are forced through the shared flags: common dialog not up,
    // another dialog in use, and this dialog already initialised.
    CommonDialog::g_isInitialized = false;
    EXPECT_EQ(sceInvitationDialogInitialize(), ErrorCode(Error::NOT_SYSTEM_INITIALIZED));
    CommonDialog::g_isInitialized = true;
    CommonDialog::g_isUsed = true;
    EXPECT_EQ(sceInvitationDialogInitialize(), ErrorCode(Error::BUSY));
    CommonDialog::g_isUsed = false;
    ASSERT_EQ(sceInvitationDialogInitialize(), 0);
    EXPECT_TRUE(CommonDialog::g_isUsed.load());
    // The used flag is set now by this dialog itself, yet the answer is ALREADY_INITIALIZED and
    // not BUSY, so its own status is looked at before the flag.
    EXPECT_EQ(sceInvitationDialogInitialize(), ErrorCode(Error::ALREADY_INITIALIZED));
    EXPECT_TRUE(LoggedContains("Invitation dialog already initialized (status=INITIALIZED)"));
    EXPECT_EQ(sceInvitationDialogClose(), ErrorCode(Error::NOT_RUNNING));
    // The same null call that gave INVALID_STATE above now gets as far as the argument check.
    EXPECT_EQ(sceInvitationDialogOpen(nullptr), ErrorCode(Error::ARG_NULL));
    EXPECT_EQ(sceInvitationDialogOpen(&bad_mode.param), ErrorCode(Error::PARAM_INVALID));
    OpenParam no_data(ModeSend);
    no_data.param.dataParam = nullptr;
    EXPECT_EQ(sceInvitationDialogOpen(&no_data.param), ErrorCode(Error::PARAM_INVALID));
    // Refused opens leave the status alone, so a valid one can follow at once.
    EXPECT_EQ(StatusNow(), static_cast<std::uint32_t>(Status::INITIALIZED));

    ASSERT_EQ(sceInvitationDialogOpen(&send.param), 0);
    EXPECT_EQ(sceInvitationDialogUpdateStatus(), static_cast<std::uint32_t>(Status::RUNNING));
    EXPECT_EQ(sceInvitationDialogOpen(&send.param), ErrorCode(Error::INVALID_STATE));
    // While the dialog runs, the state again hides the null argument; it is reported only after
    // the dialog has finished, further down.
    EXPECT_EQ(sceInvitationDialogGetResult(nullptr), ErrorCode(Error::NOT_FINISHED));
    EXPECT_EQ(sceInvitationDialogGetResultA(nullptr), ErrorCode(Error::NOT_FINISHED));
    // Closed by the game before any send: OK with nobody invited.
    ASSERT_EQ(sceInvitationDialogClose(), 0);
    EXPECT_EQ(StatusNow(), static_cast<std::uint32_t>(Status::FINISHED));
    EXPECT_EQ(sceInvitationDialogGetResult(nullptr), ErrorCode(Error::ARG_NULL));
    SentBlock block;
    OrbisInvitationDialogResult result{};
    result.sentOnlineIds = &block;
    ASSERT_EQ(sceInvitationDialogGetResult(&result), 0);
    // The game's own value comes back from the parameter record.
    EXPECT_EQ(result.callbackArg, 0xC0FFEEu);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(block.count, 0u);
    // Open again without terminating; Terminate finishes a running dialog, then releases.
    ASSERT_EQ(sceInvitationDialogOpen(&send.param), 0);
    EXPECT_EQ(sceInvitationDialogTerminate(), 0);
    EXPECT_EQ(StatusNow(), static_cast<std::uint32_t>(Status::NONE));
    // The outcome can still be read from the state after the release, while the shared flag is
    // free for other dialogs.
    EXPECT_EQ(CurrentState().result, CommonDialog::Result::OK);
    EXPECT_FALSE(CommonDialog::g_isUsed.load());
    // A terminated dialog draws nothing in the next frame.
    EXPECT_EQ(FrameText(), "");
}

TEST_F(InvitationDialogTest, FixedRecipientsAreCappedAndKeepAllSixteenCharacters) {
    OpenParam twenty(ModeSend);
    twenty.FixedOnlineIds(20);
    OpenAndDraw(twenty);
    // Twenty ids were passed; the first 16 are kept and the rest dropped without an error.
    ASSERT_EQ(CurrentState().onlineIds.size(), 16u);
    EXPECT_TRUE(Shows("Session:sess-1"));
    EXPECT_TRUE(Shows("Message:joinus"));
    ClickSend();
    ASSERT_TRUE(FramesUntilFinished());
    SentBlock block;
    OrbisInvitationDialogResult result{};
    result.sentOnlineIds = &block;
    ASSERT_EQ(sceInvitationDialogGetResult(&result), 0);
    ASSERT_EQ(block.count, 16u);
    // All 16 characters and the terminator: a cut id would name another player.
    EXPECT_EQ(std::string(block.entries[0], 17), std::string("fixed-recipienta") + '\0');
    // The sixteenth id ends in 'a' + 15, which is 'p', so the order is kept up to the last entry.
    EXPECT_EQ(std::string(block.entries[15], 16), "fixed-recipientp");
    EXPECT_EQ(block.entries[15][19], 0);
    const auto sent = web->Requests();
    // One request carries all the recipients.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("fixed-recipientp"), std::string::npos);

    // Account ids through OpenA: entries with empty online ids and the ids at 0x18.
    OpenParam accounts(ModeSend);
    accounts.account_ids = {11, 22, 33};
    accounts.data.addressType = AddressFixed;
    accounts.data.ids = accounts.account_ids.data();
    accounts.data.idsCount = 3;
    ASSERT_EQ(sceInvitationDialogOpenA(&accounts.param), 0);
    Frame();
    ClickSend();
    ASSERT_TRUE(FramesUntilFinished());
    SentBlockA block_a;
    // Only the entries are filled with the pattern; the count keeps its starting value of
    // 0xFFFFFFFF.
    std::memset(block_a.entries, 0x5A, sizeof(block_a.entries));
    result.sentOnlineIds = &block_a;
    ASSERT_EQ(sceInvitationDialogGetResultA(&result), 0);
    ASSERT_EQ(block_a.count, 3u);
    EXPECT_EQ(block_a.entries[2].online_id[0], 0);
    EXPECT_EQ(block_a.entries[2].account_id, 33u);
    // Three entries were written, so the fourth still has the pattern.
    EXPECT_EQ(static_cast<unsigned char>(block_a.entries[3].online_id[0]), 0x5A) << "untouched";
    // Account ids go out as quoted strings in the request.
    EXPECT_NE(web->Requests().back().body.find("\"33\""), std::string::npos);

    // No count or no array: the dialog opens with nobody fixed.
    OpenParam none(ModeSend);
    none.FixedOnlineIds(3);
    none.data.idsCount = 0;
    ASSERT_EQ(sceInvitationDialogOpen(&none.param), 0);
    EXPECT_TRUE(CurrentState().onlineIds.empty());
    ASSERT_EQ(sceInvitationDialogClose(), 0);
    none.data.idsCount = 3;
    none.data.ids = nullptr;
    ASSERT_EQ(sceInvitationDialogOpen(&none.param), 0);
    EXPECT_TRUE(CurrentState().onlineIds.empty());
}

TEST_F(InvitationDialogTest, TheGamesTextsAreReadWithinTheirBound) {
    OpenParam p(ModeSend);
    p.message = std::string(20000, 'm');
    // The assignment may have moved the string's buffer, so the pointer taken in the constructor
    // is set again.
    p.data.userMessage = p.message.c_str();
    ASSERT_EQ(sceInvitationDialogInitialize(), 0);
    ASSERT_EQ(sceInvitationDialogOpen(&p.param), 0);
    // A text that is too long is cut at the limit and does not make the open fail.
    EXPECT_EQ(CurrentState().userMessage.size(), MaxGuestTextLength);
    EXPECT_EQ(CurrentState().sessionId, "sess-1");
}

TEST_F(InvitationDialogTest, TheFriendFilterIgnoresCaseAndTicksGoOutInTheirOrder) {
    OpenParam p(ModeSend);
    OpenAndDraw(p);
    // Strings given to Shows are written without their spaces.
    EXPECT_TRUE(Shows("Selectfriendstoinvite:"));
    EXPECT_TRUE(Shows("Bobcat(online)"));
    EXPECT_TRUE(Shows("alice(offline)"));
    ImGuiWindow* dialog = DialogWindow();
    ASSERT_NE(dialog, nullptr);
    // ImGui hashes a widget's id within its window, so the expected id is computed through the
    // dialog's window and compared with the focused one.
    EXPECT_EQ(dialog->GetID("Send##InvitationSend"), ImGui::GetCurrentContext()->NavId)
        << "first focus on Send";
    // Send stays disabled while nobody is ticked.
    ClickSend();
    EXPECT_EQ(StatusNow(), static_cast<std::uint32_t>(Status::RUNNING));

    // Alice is ticked before the filter hides her, to show that filtering does not untick.
    ClickText("alice(offline)");
    ClickText("Search friends");
    // "BOB" matches both Bobcat and BOBBY whatever their case, and hides the others.
    Type("BOB");
    EXPECT_TRUE(Shows("Bobcat(online)"));
    EXPECT_TRUE(Shows("BOBBY(offline)"));
    EXPECT_FALSE(Shows("alice(offline)"));
    EXPECT_FALSE(Shows("carl(online)"));
    // The ticks run: alice, BOBBY; then Bobcat is added; BOBBY goes, leaving alice, Bobcat; then
    // BOBBY returns as the last.
    ClickText("BOBBY(offline)");
    ClickText("Bobcat(online)");
    ClickText("BOBBY(offline)");
    ClickText("BOBBY(offline)");
    EXPECT_EQ(CurrentState().selectedOnlineIds,
              (std::vector<std::string>{"alice", "Bobcat", "BOBBY"}))
        << "unticked and ticked again goes to the end; the hidden tick stays";
    ClickSend();
    ASSERT_TRUE(FramesUntilFinished());
    const SentBlock block = SentResult();
    ASSERT_EQ(block.count, 3u);
    EXPECT_STREQ(block.entries[0], "alice");
    EXPECT_STREQ(block.entries[2], "BOBBY");
    const auto sent = web->Requests();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0].parts);
    // The list is compared as one piece of JSON, so the order of the ticks is checked on the wire
    // as well as in the result.
    EXPECT_NE(sent[0].parts->at(0).body.find("\"to\":[\"alice\",\"Bobcat\",\"BOBBY\"]"),
              std::string::npos)
        << sent[0].parts->at(0).body;
}

TEST_F(InvitationDialogTest, TwentyTickedFriendsAreInvitedAndTheFirstSixteenReported) {
    OpenParam p(ModeSend);
    OpenAndDraw(p);
    // The ticks are written straight into the dialog's state instead of clicking 20 rows. The
    // frame that follows draws the window with them, so that Send is enabled when it is clicked.
    auto& ticked = const_cast<InvitationDialogState&>(CurrentState()).selectedOnlineIds;
    for (const auto& one : NpHandler::Instance().GetFriendList(Carol).friends) {
        ticked.push_back(one.npid);
    }
    ASSERT_EQ(ticked.size(), 20u);
    Frame();
    ClickSend();
    ASSERT_TRUE(FramesUntilFinished());
    ASSERT_TRUE(web->Requests().at(0).parts);
    // The last friend, pal19, is in the request: the limit of 16 applies to the reported block and
    // not to the ticked friends who are invited.
    EXPECT_NE(web->Requests()[0].parts->at(0).body.find("pal19"), std::string::npos);
    const SentBlock block = SentResult();
    EXPECT_EQ(block.count, 16u);
    // Index 15 is pal15, because the four named friends take indices 0 to 3 and pal4 follows at 4.
    EXPECT_STREQ(block.entries[15], "pal15");
}

TEST_F(InvitationDialogTest, WhileSendingCancelIsDisabledAndTheDialogEndsOnItsOwn) {
    VosNetTest::WebApiReply held;
    held.status = 200;
    // The server holds this reply back, which keeps the worker waiting and the "Sending..." state
    // on screen for as long as the test needs it.
    held.held = true;
    web->Script("POST", SessionPath, held);
    OpenParam p(ModeSend);
    p.FixedOnlineIds(1);
    OpenAndDraw(p);
    ClickSend();
    // The request leaves from a worker, so this waits, for about a second at most, until the
    // server has it.
    for (int i = 0; i < 100 && web->HeldCount() == 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    Frame();
    EXPECT_TRUE(Shows("Sending..."));
    ClickSendCancel();
    EXPECT_EQ(StatusNow(), static_cast<std::uint32_t>(Status::RUNNING)) << "Cancel disabled";
    // From here no input is given: the reply alone has to end the dialog.
    web->ReleaseHeld();
    ASSERT_TRUE(FramesUntilFinished());
    EXPECT_EQ(CurrentState().result, CommonDialog::Result::OK);
    EXPECT_EQ(CurrentState().sentOnlineIds.size(), 1u);

    // A failed send ends the dialog too, with nobody reported.
    VosNetTest::WebApiReply refused;
    refused.status = 500;
    web->Script("POST", SessionPath, refused);
    ASSERT_EQ(sceInvitationDialogOpen(&p.param), 0);
    Frame();
    ClickSend();
    ASSERT_TRUE(FramesUntilFinished());
    std::int32_t status = -1;
    EXPECT_EQ(SentResult(&status).count, 0u);
    // A failed send still reports status 0, the same as a good one; the count of zero is what
    // tells them apart. Cancelling, below, gives 1.
    EXPECT_EQ(status, 0);

    // Cancel ends it as cancelled.
    ASSERT_EQ(sceInvitationDialogOpen(&p.param), 0);
    Frame();
    ClickSendCancel();
    EXPECT_EQ(StatusNow(), static_cast<std::uint32_t>(Status::FINISHED));
    SentResult(&status);
    EXPECT_EQ(status, 1);
}

TEST_F(InvitationDialogTest, ReceivedInvitationsAreAcceptedOrDeclined) {
    OpenParam recv(ModeReceive);
    OpenAndDraw(recv);
    // With no invitations nothing is selected, which is -1 and not index 0.
    EXPECT_EQ(CurrentState().selectedInvitation, -1);
    EXPECT_TRUE(Shows("Youhavenopendinginvitations."));
    ImGuiWindow* dialog = DialogWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetID("Cancel##InvitationCancel"), ImGui::GetCurrentContext()->NavId)
        << "nothing to accept: the focus on Cancel";
    ASSERT_EQ(sceInvitationDialogClose(), 0);

    AddInvitations({{"i1", "erin"}, {"i2", ""}, {"i3", "frank"}});
    ASSERT_EQ(sceInvitationDialogOpen(&recv.param), 0);
    Frame();
    Frame();
    EXPECT_TRUE(Shows("Youhave3pendinginvitation(s):"));
    EXPECT_TRUE(Shows("(unknown)invitedyoutoagamesession."));
    // ImGui keeps a window under its name while the dialog is closed, so the pointer from the
    // first opening is still good.
    EXPECT_EQ(dialog->GetID("Accept##InvitationAccept"), ImGui::GetCurrentContext()->NavId);

    // A failed accept of the second of three: it goes, the first is selected.
    ClickText("(unknown)");
    EXPECT_EQ(CurrentState().selectedInvitation, 1);
    // The invitation is taken from the handler behind the dialog's back. The dialog still lists
    // it, so accepting it must fail.
    NpHandler::Instance().DeclineSessionInvitation(Carol, "i2");
    ClickAccept();
    // The accept runs on a worker, and the list shrinks in a later frame, hence the wait.
    for (int i = 0; i < 100 && CurrentState().invitations.size() == 3; ++i) {
        std::this_thread::sleep_for(10ms);
        Frame();
    }
    ASSERT_EQ(CurrentState().invitations.size(), 2u);
    EXPECT_EQ(CurrentState().invitations[1].invitation_id, "i3");
    // The second entry was selected and has gone; the selection returns to index 0, which is i1,
    // and the dialog stays open.
    EXPECT_EQ(CurrentState().selectedInvitation, 0);
    EXPECT_EQ(StatusNow(), static_cast<std::uint32_t>(Status::RUNNING));

    // Declining one leaves the other selected; declining the last cancels.
    ClickDecline();
    ASSERT_EQ(CurrentState().invitations.size(), 1u);
    EXPECT_EQ(CurrentState().invitations[0].invitation_id, "i3");
    // A decline removes the invitation from the handler too, not just from the window's list.
    EXPECT_EQ(NpHandler::Instance().GetSessionInvitations(Carol).size(), 1u);
    ClickDecline();
    EXPECT_EQ(StatusNow(), static_cast<std::uint32_t>(Status::FINISHED));
    EXPECT_EQ(CurrentState().result, CommonDialog::Result::USER_CANCELED);

    // An accepted one ends the dialog with OK.
    AddInvitations({{"j1", "gina"}});
    // The dialog can open again after a cancel, and with one invitation Accept works without
    // selecting it first.
    ASSERT_EQ(sceInvitationDialogOpen(&recv.param), 0);
    Frame();
    ClickAccept();
    ASSERT_TRUE(FramesUntilFinished());
    EXPECT_EQ(CurrentState().result, CommonDialog::Result::OK);
    EXPECT_TRUE(NpHandler::Instance().GetSessionInvitations(Carol).empty());
}

TEST_F(InvitationDialogTest, TheKeyboardPressesTheButtonFocusedOnTheFirstFrame) {
    const std::uint32_t id = window->GetWindowId();
    // Press and release go into separate frames, so that ImGui sees the key held in one and let go
    // in the next.
    const auto press_space = [&] {
        Deliver(::Test::KeyEvent(SDL_KEYDOWN, SDLK_SPACE, id));
        Frame();
        Deliver(::Test::KeyEvent(SDL_KEYUP, SDLK_SPACE, id));
        Frame();
    };
    AddInvitations({{"k1", "hank"}});
    OpenParam recv(ModeReceive);
    OpenAndDraw(recv);
    press_space();
    ASSERT_TRUE(FramesUntilFinished()) << "Accept had the focus";
    EXPECT_EQ(CurrentState().result, CommonDialog::Result::OK);

    OpenParam send(ModeSend);
    // Fixed recipients make Send usable at once, so space can press it without ticking a friend.
    send.FixedOnlineIds(2);
    ASSERT_EQ(sceInvitationDialogOpen(&send.param), 0);
    Frame();
    Frame();
    press_space();
    ASSERT_TRUE(FramesUntilFinished()) << "Send had the focus";
    EXPECT_EQ(SentResult().count, 2u);
}

// A virtual pad in slot 0, driving the overlay's navigation through the platform glue.
TEST_F(InvitationDialogTest, ThePadMovesFromAcceptToDeclineAndPressesIt) {
    // SDL drops joystick events while its window has no focus unless this hint is set.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Invitation Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_GameController* pad = SDL_GameControllerOpen(index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(pad);
    // A trigger axis rests at its lowest value; left at 0 it would read as half pulled.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    SDL_JoystickUpdate();
    Input::GameController* slot = (*Input::GameControllers::GetInstance())[0];
    slot->SetGamepad(pad);
    // Virtual buttons take effect when SDL is updated. The press is held for two frames and the
    // release gets two more, so the navigation can react to each before the next button.
    const auto use = [&](SDL_GameControllerButton button) {
        SDL_JoystickSetVirtualButton(joystick, button, 1);
        SDL_JoystickUpdate();
        Frame();
        Frame();
        SDL_JoystickSetVirtualButton(joystick, button, 0);
        SDL_JoystickUpdate();
        Frame();
        Frame();
    };

    AddInvitations({{"p1", "ivy"}, {"p2", "jon"}});
    OpenParam recv(ModeReceive);
    OpenAndDraw(recv);
    ImGuiWindow* dialog = DialogWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, dialog->GetID("Accept##InvitationAccept"));
    use(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, dialog->GetID("Decline##InvitationDecline"));
    use(SDL_CONTROLLER_BUTTON_A);
    EXPECT_EQ(CurrentState().invitations.size(), 1u);
    // The first invitation was selected on opening, so the decline took p1 and left p2.
    EXPECT_EQ(CurrentState().invitations[0].invitation_id, "p2");
    EXPECT_EQ(StatusNow(), static_cast<std::uint32_t>(Status::RUNNING));

    // Teardown runs backwards: the slot lets go of the pad, then the pad is closed, then the
    // virtual device is removed.
    slot->Disconnect();
    SDL_GameControllerClose(pad);
    SDL_JoystickDetachVirtual(index);
}

TEST_F(InvitationDialogTest, TheWindowIsCentredWithItsButtonsFortyAboveTheBottom) {
    OpenParam p(ModeSend);
    p.FixedOnlineIds(1);
    OpenAndDraw(p);
    ImGuiWindow* dialog = DialogWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Size.x, 500.0f);
    EXPECT_EQ(dialog->Size.y, 320.0f);
    // On a 1280 x 720 display the window's corner is at (390, 200).
    EXPECT_EQ(dialog->Pos.x, (1280.0f - 500.0f) / 2);
    EXPECT_EQ(dialog->Pos.y, (720.0f - 320.0f) / 2);
    // The labels sit inside 30-pixel buttons whose tops are 40 above the window's bottom.
    const auto cancel = ::Test::FindDrawnText("Cancel");
    ASSERT_TRUE(cancel.has_value());
    // With that corner, the label has to lie between y = 480 and y = 510.
    EXPECT_GT(cancel->y, dialog->Pos.y + 320.0f - 40.0f);
    EXPECT_LT(cancel->y, dialog->Pos.y + 320.0f - 10.0f);
    // Both labels are drawn on one row, Send to the left of Cancel.
    EXPECT_EQ(::Test::DrawnRowAt(cancel->y), "SendCancel");
}

} // namespace
