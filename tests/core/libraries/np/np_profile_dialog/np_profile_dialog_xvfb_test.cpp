// The profile dialog through its exports and its card in overlay frames with no renderer:
// titles by mode, the id shown, the two ways of closing, the card's place and its fade-in.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "core/libraries/np/np_profile_dialog/np_profile_dialog.h"
#include "core/libraries/system/commondialog.h"
#include "imgui/overlay_fixture.h"

namespace {

using namespace Libraries::Np::NpProfileDialog;
namespace CommonDialog = Libraries::CommonDialog;
using CommonDialog::Error;
using CommonDialog::Status;

// Plays a game that opens the profile dialog: it calls the exports, steps overlay frames, then
// checks the text drawn, the card's window and the result record. The fixture starts the overlay
// and marks the common dialog layer initialised, but each test initialises the dialog itself.
// After that the order is open, draw, close by button or by export, and read the result. Drawn
// text counts as fully visible only once the fade has run, so most checks go through a helper that
// waits it out.
std::int32_t ProfileCode(Error error) {
    return static_cast<std::int32_t>(error);
}

// The braces zero the record first and strncpy pads a short id with zeros, so an empty id leaves
// the whole field zero. The user data is an arbitrary mark that the result must hand back.
OrbisNpProfileDialogParam ProfileParam(std::int32_t mode, const char* online_id) {
    OrbisNpProfileDialogParam param{};
    param.mode = mode;
    param.userId = 1000;
    std::strncpy(param.targetOnlineId, online_id, sizeof(param.targetOnlineId));
    param.userData = 0xDA7A;
    return param;
}

class ProfileDialogTest : public ::Test::OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        Start();
        // Set directly, with no call to the common dialog's own initialiser.
        CommonDialog::g_isInitialized = true;
    }
    void TearDown() override {
        // The return value is dropped because a test may have terminated the dialog already. The
        // frame that follows lets the overlay draw once more before the base class takes it down.
        sceNpProfileDialogTerminate();
        Frame();
        OverlayTest::TearDown();
    }
    // The second frame comes 0.2 s after the first, past the fade of 0.125 s, so text is drawn at
    // full opacity. A failed ASSERT here leaves only this helper; the calling test runs on.
    void Show(const OrbisNpProfileDialogParam& param) {
        ASSERT_EQ(sceNpProfileDialogOpen(&param), 0);
        Frame();
        Advance(0.2);
        Frame();
    }
    static std::uint32_t ProfileStatus() {
        return sceNpProfileDialogGetStatus();
    }
};

TEST_F(ProfileDialogTest, TitlesAndSubtitlesFollowTheMode) {
    ASSERT_EQ(sceNpProfileDialogInitialize(), 0);
    struct Case {
        std::int32_t mode;
        const char* title;
        const char* subtitle;
    };
    // Mode 7 has no titles of its own and must fall back to those of mode 1. Each round closes the
    // dialog so that the next open is accepted without a new initialise.
    for (const Case c : {Case{2, "FriendRequest", "SendFriendRequest"},
                         Case{3, "BlockList", "AddtoBlockList"}, Case{4, "Report", "ReportPlayer"},
                         Case{1, "Profile", "PlayerProfile"}, Case{7, "Profile", "PlayerProfile"}}) {
        SCOPED_TRACE(c.mode);
        Show(ProfileParam(c.mode, "dana"));
        const std::string text = ::Test::DrawnText();
        EXPECT_NE(text.find(c.title), std::string::npos) << text;
        EXPECT_NE(text.find(c.subtitle), std::string::npos) << text;
        EXPECT_NE(text.find("dana"), std::string::npos);
        ASSERT_EQ(sceNpProfileDialogClose(), 0);
    }
}

TEST_F(ProfileDialogTest, TheAccountIdIsShownInDecimalAndAnEmptyIdShowsNothing) {
    ASSERT_EQ(sceNpProfileDialogInitialize(), 0);
    OrbisNpProfileDialogParamA by_account{};
    by_account.mode = 1;
    by_account.targetAccountId = 1234567890123ull;
    by_account.userData = 5;
    ASSERT_EQ(sceNpProfileDialogOpenA(&by_account), 0);
    Frame();
    Advance(0.2);
    Frame();
    const auto at = ::Test::FindDrawnText("1234567890123");
    ASSERT_TRUE(at.has_value()) << ::Test::DrawnText();
    // The card's top is at 195, so the id's line is expected at 357. The card spans x from 400 to
    // 880, so text centred on 640 has to start left of it.
    EXPECT_NEAR(at->y, 195.0f + 162.0f, 1.0f) << "at 162 inside the card";
    EXPECT_LT(at->x, 640.0f) << "centred under the avatar";
    ASSERT_EQ(sceNpProfileDialogClose(), 0);
    Show(ProfileParam(1, ""));
    EXPECT_TRUE(Shows("PlayerProfile"));
    // Looks at the row where the account id stood before, so an id drawn there from the earlier
    // opening would show up.
    EXPECT_EQ(::Test::DrawnRowAt(at->y), "") << "no id on its line";
}

TEST_F(ProfileDialogTest, AnUnterminatedOnlineIdIsReadNoFurtherThanSixteenCharacters) {
    ASSERT_EQ(sceNpProfileDialogInitialize(), 0);
    OrbisNpProfileDialogParam param = ProfileParam(1, "");
    // Overwrites the terminator too. A reader that trusts the string to end would run on and draw
    // a longer run of x or some of the A bytes.
    std::memset(param.targetOnlineId, 'x', sizeof(param.targetOnlineId));
    param.userData = 0x4141414141414141ull; // more characters, no terminator
    Show(param);
    const std::string text = ::Test::DrawnText();
    EXPECT_NE(text.find(std::string(16, 'x')), std::string::npos) << text;
    EXPECT_EQ(text.find(std::string(17, 'x')), std::string::npos) << text;
    EXPECT_EQ(text.find('A'), std::string::npos);
}

TEST_F(ProfileDialogTest, ClosingByButtonOrByTheGameIsReportedWithTheUserData) {
    EXPECT_EQ(sceNpProfileDialogClose(), ProfileCode(Error::NOT_INITIALIZED));
    OrbisNpProfileDialogParam param = ProfileParam(1, "dana");
    EXPECT_EQ(sceNpProfileDialogOpen(&param), ProfileCode(Error::INVALID_STATE));
    ASSERT_EQ(sceNpProfileDialogInitialize(), 0);
    EXPECT_EQ(sceNpProfileDialogInitialize(), ProfileCode(Error::ALREADY_INITIALIZED));
    EXPECT_EQ(sceNpProfileDialogClose(), ProfileCode(Error::NOT_RUNNING));
    EXPECT_EQ(sceNpProfileDialogOpen(nullptr), ProfileCode(Error::ARG_NULL));
    Show(param);
    OrbisNpProfileDialogResult result;
    EXPECT_EQ(sceNpProfileDialogGetResult(&result), ProfileCode(Error::NOT_FINISHED));
    // The dialog is still running here, so ARG_NULL shows that the pointer is checked before the
    // state.
    EXPECT_EQ(sceNpProfileDialogGetResult(nullptr), ProfileCode(Error::ARG_NULL));
    ImGuiWindow* card = ImGui::FindWindowByName("##NpProfileDialog");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->GetID("Close##btn"), ImGui::GetCurrentContext()->NavId) << "first focus";

    const auto close = ::Test::FindDrawnText("Close");
    ASSERT_TRUE(close.has_value());
    Click(ImVec2(close->x + 4.0f, close->y + 4.0f));
    Frame();
    Frame();
    ASSERT_EQ(ProfileStatus(), static_cast<std::uint32_t>(Status::FINISHED));
    // Filling the record with 0x77 makes the zeros checked below proof that the call wrote them,
    // up to the last reserved byte.
    std::memset(&result, 0x77, sizeof(result));
    ASSERT_EQ(sceNpProfileDialogGetResult(&result), 0);
    EXPECT_EQ(result.resultCode, 0);
    EXPECT_EQ(result.userAction, 1);
    EXPECT_EQ(result.userData, 0xDA7Au);
    EXPECT_EQ(result.reserved[31], 0);

    // Reopens after a finished run without another initialise. Closing through the export must
    // give action 0, where the button gave 1.
    Show(param);
    ASSERT_EQ(sceNpProfileDialogClose(), 0);
    ASSERT_EQ(sceNpProfileDialogGetResult(&result), 0);
    EXPECT_EQ(result.userAction, 0);
    EXPECT_EQ(result.userData, 0xDA7Au);
    EXPECT_EQ(FrameText(), "");
    EXPECT_EQ(sceNpProfileDialogTerminate(), 0);
    EXPECT_EQ(sceNpProfileDialogGetResult(&result), ProfileCode(Error::NOT_INITIALIZED));
    EXPECT_FALSE(CommonDialog::g_isUsed.load());
}

TEST_F(ProfileDialogTest, TheKeyboardPressesCloseFocusedOnTheFirstFrame) {
    ASSERT_EQ(sceNpProfileDialogInitialize(), 0);
    Show(ProfileParam(4, "dana"));
    const std::uint32_t id = window->GetWindowId();
    // Press and release are delivered with a frame between them, so ImGui sees the key held and
    // then let go. No mouse or navigation input comes first, so this works only if Close already
    // has the focus.
    Deliver(::Test::KeyEvent(SDL_KEYDOWN, SDLK_SPACE, id));
    Frame();
    Deliver(::Test::KeyEvent(SDL_KEYUP, SDLK_SPACE, id));
    Frame();
    ASSERT_EQ(ProfileStatus(), static_cast<std::uint32_t>(Status::FINISHED));
    OrbisNpProfileDialogResult result{};
    ASSERT_EQ(sceNpProfileDialogGetResult(&result), 0);
    EXPECT_EQ(result.userAction, 1);
}

TEST_F(ProfileDialogTest, TheCardSitsCentredAndFadesInOverAnEighthOfASecond) {
    ASSERT_EQ(sceNpProfileDialogInitialize(), 0);
    const auto param = ProfileParam(1, "dana");
    ASSERT_EQ(sceNpProfileDialogOpen(&param), 0);
    // 0.01 s of a 0.125 s fade is about 8 percent, well inside the bounds of 0 and 0.5.
    Advance(0.01);
    Frame();
    ImGuiWindow* card = ImGui::FindWindowByName("##NpProfileDialog");
    ASSERT_NE(card, nullptr);
    // With a width of 480 and a height of 330, this corner puts the card's middle at 640, 360.
    EXPECT_EQ(card->Pos.x, 400.0f);
    EXPECT_EQ(card->Pos.y, 195.0f);
    EXPECT_EQ(card->Size.x, 480.0f);
    const ImRect area(card->Pos, ImVec2(card->Pos.x + 480.0f, card->Pos.y + 330.0f));
    const float early = ::Test::DrawnTextOpacity(area);
    EXPECT_GT(early, 0.0f);
    EXPECT_LT(early, 0.5f);
    Advance(0.2);
    Frame();
    EXPECT_FLOAT_EQ(::Test::DrawnTextOpacity(area), 1.0f);
    // Opening again restarts the fade.
    ASSERT_EQ(sceNpProfileDialogClose(), 0);
    // Without a restart the text would still be at the full opacity measured above.
    const auto again = ProfileParam(2, "dana");
    ASSERT_EQ(sceNpProfileDialogOpen(&again), 0);
    Advance(0.01);
    Frame();
    EXPECT_LT(::Test::DrawnTextOpacity(area), 0.5f);
}

} // namespace
