// The error dialog opened through its exports and drawn in overlay frames of a real game
// window: the message with the code, OK by mouse and by the focused button, Close, Terminate,
// the refusals, the registration, and the keyboard's characters in the overlay font.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/aerolib/aerolib.h"
#include "core/libraries/ime/error_dialog.h"
#include "core/loader/symbols_resolver.h"
#include "imgui/overlay_fixture.h"

namespace {

using namespace Libraries::ErrorDialog;
using Status = OrbisErrorDialogStatus;

class ErrorDialogTest : public ::Test::OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        Start();
    }
    // Terminate's result is ignored, because a test may have terminated already or never
    // initialized. The two frames let the overlay drop the window before the checks, and they need
    // the overlay, so the base TearDown comes last.
    void TearDown() override {
        sceErrorDialogTerminate();
        Frame();
        Frame();
        EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
        EXPECT_EQ(FrameText(), "");
        OverlayTest::TearDown();
    }

    // Needs an earlier Initialize. The record is a local that is gone when Open returns, while
    // tests go on drawing frames, so the dialog must have taken the code from it by then.
    void Open(std::uint32_t code, std::int32_t size = 16) {
        OrbisErrorDialogParam param{};
        param.size = size;
        param.errorCode = code;
        ASSERT_EQ(sceErrorDialogOpen(&param), 0);
        Frame();
        Frame();
    }

    // Finds the button by its drawn text, so the dialog must already have been through a frame.
    // The frames afterwards let the click be handled and the window go.
    void PressOk() {
        const auto at = ::Test::FindDrawnText("OK");
        ASSERT_TRUE(at.has_value()) << ::Test::DrawnText();
        Click(ImVec2(at->x + 4.0f, at->y + 4.0f));
        Frame();
        Frame();
        Frame();
    }
};

TEST_F(ErrorDialogTest, ShowsTheCodeInUpperCaseHexAndFinishesOnOk) {
    ASSERT_EQ(sceErrorDialogInitialize(), 0);
    Open(0x8002000A);
    EXPECT_EQ(sceErrorDialogGetStatus(), Status::Running);
    EXPECT_TRUE(ImGui::Core::HasGamepadInputCapture());
    // The drawn text comes back without its spaces, hence the joined words.
    EXPECT_EQ(FrameText(), "Anerrorhasoccurred.\nCode:0X8002000A\nOK");
    PressOk();
    EXPECT_EQ(sceErrorDialogGetStatus(), Status::Finished);
    EXPECT_EQ(sceErrorDialogUpdateStatus(), Status::Finished);
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    EXPECT_EQ(FrameText(), "");
    // Closing a finished dialog is refused; another opens without a new Initialize.
    EXPECT_EQ(sceErrorDialogClose(), ErrorDialogError::NotRunning);
    // The code is not padded to eight digits: 0xABCDEF shows six.
    Open(0xABCDEF);
    EXPECT_TRUE(Shows("Code:0XABCDEF"));
    EXPECT_EQ(sceErrorDialogTerminate(), 0);
}

TEST_F(ErrorDialogTest, TheControllersConfirmPressesTheFocusedOk) {
    ASSERT_EQ(sceErrorDialogInitialize(), 0);
    Open(1);
    const std::uint32_t id = window->GetWindowId();
    // No mouse is involved, so the key can work only if OK already has the focus. Down and up go
    // in separate frames so that the overlay sees a press and then a release.
    Deliver(::Test::KeyEvent(SDL_KEYDOWN, SDLK_SPACE, id));
    Frame();
    Deliver(::Test::KeyEvent(SDL_KEYUP, SDLK_SPACE, id));
    Frame();
    EXPECT_EQ(sceErrorDialogGetStatus(), Status::Finished);
}

TEST_F(ErrorDialogTest, LifecycleAndRefusals) {
    OrbisErrorDialogParam param{16, 5, {}};
    // Open gives InvalidState both before Initialize and while a dialog is running, whereas
    // Terminate has its own NotInitialized.
    EXPECT_EQ(sceErrorDialogOpen(&param), ErrorDialogError::InvalidState);
    EXPECT_TRUE(LoggedContains("called without initialize"));
    EXPECT_EQ(sceErrorDialogTerminate(), ErrorDialogError::NotInitialized);
    ASSERT_EQ(sceErrorDialogInitialize(), 0);
    EXPECT_EQ(sceErrorDialogInitialize(), ErrorDialogError::AlreadyInitialized);
    EXPECT_EQ(sceErrorDialogClose(), ErrorDialogError::NotRunning);
    EXPECT_EQ(sceErrorDialogOpen(nullptr), ErrorDialogError::ParamNull);
    EXPECT_TRUE(LoggedContains("called param:(NULL)"));
    // The refused null record leaves the state as it was, so the Open that follows needs no new
    // Initialize.
    EXPECT_EQ(sceErrorDialogGetStatus(), Status::Initialized);
    ASSERT_EQ(sceErrorDialogOpen(&param), 0);
    EXPECT_EQ(sceErrorDialogOpen(&param), ErrorDialogError::InvalidState);
    Frame();
    Frame();
    ASSERT_EQ(sceErrorDialogClose(), 0);
    // No frame is run after Close: the status, the gamepad and the drawn text are checked at once.
    EXPECT_EQ(sceErrorDialogGetStatus(), Status::Finished);
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    EXPECT_EQ(FrameText(), "");
    // Terminate closes a running dialog first.
    ASSERT_EQ(sceErrorDialogOpen(&param), 0);
    Frame();
    EXPECT_EQ(sceErrorDialogTerminate(), 0);
    // Terminate ends in None, not in the Finished that Close leaves behind.
    EXPECT_EQ(sceErrorDialogGetStatus(), Status::None);
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    // The two stubs answer 0 even with a null record and after Terminate.
    EXPECT_EQ(sceErrorDialogOpenDetail(nullptr), 0);
    EXPECT_EQ(sceErrorDialogOpenWithReport(nullptr), 0);
    EXPECT_TRUE(LoggedContains("(STUBBED) called"));
}

TEST_F(ErrorDialogTest, ARecordOfAnotherSizeStillShowsItsCode) {
    ASSERT_EQ(sceErrorDialogInitialize(), 0);
    // A size other than 16 is logged but not refused; Open itself asserts the result 0.
    Open(0x80020001, 24);
    EXPECT_TRUE(LoggedContains("param->size = 24 is not 16"));
    EXPECT_TRUE(Shows("Code:0X80020001"));
}

TEST_F(ErrorDialogTest, EveryExportBindsByTheNidOfItsName) {
    // A fresh resolver, not the linker's, so the count of 8 covers this library's exports alone.
    Core::Loader::SymbolsResolver sym;
    RegisterLib(&sym);
    EXPECT_EQ(sym.Size(), 8u);
    for (const char* name :
         {"sceErrorDialogClose", "sceErrorDialogGetStatus", "sceErrorDialogInitialize",
          "sceErrorDialogOpen", "sceErrorDialogOpenDetail", "sceErrorDialogOpenWithReport",
          "sceErrorDialogTerminate", "sceErrorDialogUpdateStatus"}) {
        // The NID is computed from the name, so an export registered under another name's NID
        // would not be found.
        EXPECT_NE(sym.FindSymbol(Core::AeroLib::NidFromName(name), "libSceErrorDialog",
                                 "libSceErrorDialog"),
                  nullptr)
            << name;
    }
}

TEST_F(ErrorDialogTest, TheOverlayFontHoldsTheKeyboardsCharacters) {
    BuildFonts();
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    for (const ImWchar c :
         {ImWchar{0x20A9}, ImWchar{0x00B7}, ImWchar{0x25C0}, ImWchar{0x2328}, ImWchar{0x2116}}) {
        // FindGlyph would answer a missing character with the fallback glyph and pass for every
        // code; this variant returns null instead.
        EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << std::hex << c;
    }
}

} // namespace
