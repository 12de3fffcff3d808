// The text-input dialog's library run through its exports with the overlay up: the status
// machine, the result, abort, term and force close, the refusals, the panel's reported place,
// and the window leaving the overlay and giving the gamepad back.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/libraries/ime/ime_dialog.h"
#include "core/libraries/ime/ime_dialog_fixture.h"

namespace {

using namespace Libraries::ImeDialog;
namespace Error = Libraries::Ime::ImeError;
using Status = OrbisImeDialogStatus;

class ImeDialogLibrary : public ::Test::ImeDialogOverlayTest {
protected:
    // This is the text the dialog finds in the buffer at Init, and so the one that Abort has to
    // bring back.
    ImeDialogLibrary() : ImeDialogOverlayTest(u"hello") {}
};

TEST_F(ImeDialogLibrary, AbortRestoresTheTextAndTermEndsTheDialog) {
    EXPECT_EQ(sceImeDialogGetStatus(), Status::None);
    ASSERT_EQ(sceImeDialogInit(&param, nullptr), 0);
    // One dialog exists at a time, and a second Init is refused until Term or ForceClose has ended
    // the first.
    EXPECT_EQ(sceImeDialogInit(&param, nullptr), ImeDialogError::Busy);
    Frame();
    Frame();
    EXPECT_TRUE(ImGui::Core::HasGamepadInputCapture());
    EXPECT_EQ(sceImeDialogGetStatus(), Status::Running);
    OrbisImeDialogResult result{};
    EXPECT_EQ(sceImeDialogGetResult(&result), ImeDialogError::NotFinished);
    EXPECT_EQ(sceImeDialogTerm(), ImeDialogError::NotFinished);
    std::uint32_t star = 7;
    EXPECT_EQ(sceImeDialogGetCurrentStarState(&star), ImeDialogError::Shown);
    EXPECT_EQ(sceImeDialogSetPanelPosition(1, 1), ImeDialogError::Shown);
    // Changes the game's buffer behind the dialog, as an edit would. Abort must write the original
    // back, so "jello" becomes "hello" again.
    buffer[0] = u'j';
    ASSERT_EQ(sceImeDialogAbort(), 0);
    EXPECT_EQ(Text(), u"hello");
    // After the first Abort the dialog is finished but still in use, hence NotRunning. Once Term
    // has ended it, the same call gives NotInUse.
    EXPECT_EQ(sceImeDialogAbort(), ImeDialogError::NotRunning);
    Frame();
    Frame();
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    EXPECT_EQ(sceImeDialogGetStatus(), Status::Finished);
    // The result record is checked on the way in as well: a nonzero reserved byte is refused, so a
    // game has to clear the record first.
    result.reserved[3] = 1;
    EXPECT_EQ(sceImeDialogGetResult(&result), Error::InvalidReservedValue);
    result = {};
    EXPECT_EQ(sceImeDialogGetResult(nullptr), Error::InvalidAddress);
    ASSERT_EQ(sceImeDialogGetResult(&result), 0);
    EXPECT_EQ(result.endstatus, static_cast<std::uint32_t>(OrbisImeDialogEndStatus::Aborted));
    // Term was refused while the dialog ran; it is accepted now that the status is Finished, and
    // it takes the status back to None.
    ASSERT_EQ(sceImeDialogTerm(), 0);
    EXPECT_EQ(sceImeDialogGetStatus(), Status::None);
    EXPECT_EQ(sceImeDialogTerm(), ImeDialogError::NotInUse);
    EXPECT_EQ(sceImeDialogAbort(), ImeDialogError::NotInUse);
    EXPECT_EQ(sceImeDialogForceClose(), ImeDialogError::NotInUse);
    EXPECT_EQ(sceImeDialogGetResult(&result), ImeDialogError::NotInUse);
    EXPECT_EQ(sceImeDialogGetCurrentStarState(&star), ImeDialogError::NotInUse);
    EXPECT_EQ(sceImeDialogForTestFunction(), ImeDialogError::ForTest);
    // A second dialog starts after Term.
    ASSERT_EQ(sceImeDialogInit(&param, nullptr), 0);
    EXPECT_EQ(sceImeDialogForceClose(), 0);
    EXPECT_EQ(sceImeDialogGetStatus(), Status::None);
}

TEST_F(ImeDialogLibrary, RefusalsLeaveNoClient) {
    // The length must lie in 1 to 2048: 0 and 2049 are refused here, and 2048 is accepted further
    // down.
    param.max_text_length = 0;
    EXPECT_EQ(sceImeDialogInit(&param, nullptr), Error::InvalidMaxTextLength);
    param.max_text_length = 2049;
    EXPECT_EQ(sceImeDialogInit(&param, nullptr), Error::InvalidMaxTextLength);
    EXPECT_EQ(sceImeDialogInit(nullptr, nullptr), Error::InvalidAddress);
    // Address 8 is not null but cannot be read, so Init has to find that out without touching the
    // record.
    EXPECT_EQ(sceImeDialogInit(reinterpret_cast<OrbisImeDialogParam*>(8), nullptr),
              Error::InvalidAddress);
    param.user_id = 255;
    EXPECT_EQ(sceImeDialogInit(&param, nullptr), Error::InvalidUserId);
    param.user_id = -1;
    EXPECT_EQ(sceImeDialogInit(&param, nullptr), Error::InvalidUserId);
    // A refused Init must leave nothing half open: the status is None, and ForceClose finds no
    // dialog to end.
    EXPECT_EQ(sceImeDialogGetStatus(), Status::None);
    EXPECT_EQ(sceImeDialogForceClose(), ImeDialogError::NotInUse);
    param.user_id = 254;
    // 2048 units and a terminator, far more than the fixture's 17. The record points here for the
    // rest of the test, while the fixture still unmaps its own buffer.
    std::vector<char16_t> large(2049, 0);
    param.input_text_buffer = large.data();
    param.max_text_length = 2048;
    ASSERT_EQ(sceImeDialogInit(&param, nullptr), 0);
    EXPECT_EQ(sceImeDialogForceClose(), 0);
    // Older games may use -1 and 255; the internal paths accept them whatever the version.
    Sdk(0x01490000);
    param.user_id = 255;
    param.type = 256;
    ASSERT_EQ(sceImeDialogInit(&param, nullptr), 0);
    EXPECT_EQ(sceImeDialogForceClose(), 0);
    Sdk(0x04500000);
    param.user_id = -1;
    // Both the type 256 and the user -1 are now wrong for this version, and the type is reported
    // because it is checked first. The internal Init accepts both.
    EXPECT_EQ(sceImeDialogInit(&param, nullptr), Error::InvalidType);
    ASSERT_EQ(sceImeDialogInitInternal2(&param, nullptr, 3), 0);
    EXPECT_EQ(sceImeDialogInitInternal(&param, nullptr), ImeDialogError::Busy);
    EXPECT_EQ(sceImeDialogForceClose(), 0);
    param.user_id = -2;
    EXPECT_EQ(sceImeDialogInitInternal3(&param, nullptr, 0, nullptr, 0), Error::InvalidUserId);
}

// Unlike Abort, ForceClose does not put the original text back, and it leaves no finished state to
// be ended by Term.
TEST_F(ImeDialogLibrary, ForceCloseWhileRunningKeepsTheLastEdit) {
    ASSERT_EQ(sceImeDialogInit(&param, nullptr), 0);
    Frame();
    Frame();
    // Ten bytes are the four letters and the terminator, which together cover all of "hello".
    std::memcpy(buffer, u"edit", 10);
    ASSERT_EQ(sceImeDialogForceClose(), 0);
    EXPECT_EQ(Text(), u"edit");
    Frame();
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
}

TEST_F(ImeDialogLibrary, ThePanelIsReportedInTheGamesUnits) {
    OrbisImeDialogPositionAndForm form{};
    EXPECT_EQ(sceImeDialogGetPanelPositionAndForm(&form), ImeDialogError::NotInUse);
    // The half unit is rounded up in the report: 100.5 comes back as 101.
    param.posx = 100.5f;
    param.posy = 50.0f;
    param.horizontal_alignment = 1;
    param.vertical_alignment = 2;
    ASSERT_EQ(sceImeDialogInit(&param, nullptr), 0);
    EXPECT_EQ(sceImeDialogGetPanelPositionAndForm(nullptr), Error::InvalidAddress);
    ASSERT_EQ(sceImeDialogGetPanelPositionAndForm(&form), 0);
    EXPECT_EQ(form.type, 2u);
    EXPECT_EQ(form.posx, 101.0f);
    EXPECT_EQ(form.posy, 50.0f);
    EXPECT_EQ(form.horizontal_alignment, 1u);
    EXPECT_EQ(form.vertical_alignment, 2u);
    EXPECT_EQ(form.width, 793u);
    EXPECT_EQ(form.height, 528u);
    EXPECT_EQ(sceImeDialogForceClose(), 0);

    // Over2k doubles the coordinate range, so 3000 is accepted, and it doubles the full-screen
    // panel asked for by 0x3000 from 1920x1080 to 3840x2160. The dialog is left open for TearDown
    // to close.
    param.option = Libraries::Ime::OrbisImeOption::Over2k;
    param.posx = 3000.0f;
    OrbisImeParamExtended extended{};
    extended.option = 0x3000;
    ASSERT_EQ(sceImeDialogInit(&param, &extended), 0);
    ASSERT_EQ(sceImeDialogGetPanelPositionAndForm(&form), 0);
    EXPECT_EQ(form.posx, 3000.0f);
    EXPECT_EQ(form.width, 3840u);
    EXPECT_EQ(form.height, 2160u);
}

} // namespace
