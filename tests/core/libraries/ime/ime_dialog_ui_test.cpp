// The text-input dialog's window in overlay frames of a real game window: typing on the key
// grid with the mouse and the controller, the host keyboard and the clipboard, Ok and cancel,
// the edit menu, the limits, and leaving the overlay.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/libraries/ime/ime_dialog.h"
#include "core/libraries/ime/ime_dialog_fixture.h"
#include "core/libraries/ime/ime_panel_shared.h"

namespace {

using namespace Libraries::ImeDialog;
using Status = OrbisImeDialogStatus;
namespace Pad = Libraries::Ime::ImePad;

// Drives the text-input dialog from init to term, with "hi" as the text each test starts from. A
// test changes param or buffer first, then calls Open, sends clicks, pad buttons or host events,
// and compares Text() after the frames that process them. Finish closes a run that ended in Ok or
// cancel, while the abort tests call sceImeDialogAbort themselves.
class ImeDialogWindow : public ::Test::ImeDialogOverlayTest {
protected:
    ImeDialogWindow() : ImeDialogOverlayTest(u"hi") {}

    void Open() {
        ASSERT_EQ(sceImeDialogInit(&param, nullptr), 0);
        Frame();
        Frame();
    }
    // Text typed on the host keyboard.
    void Type(const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = window->GetWindowId();
        // The event holds its text in a fixed array, 32 bytes in SDL2, so the string and its
        // terminator must fit in that.
        std::strcpy(event.text.text, text);
        Deliver(event);
        Frame();
        Frame();
    }
    // The order matters: until the status is polled, sceImeDialogGetResult answers NotFinished, so
    // the poll comes first and the term last. The polled status is returned for the caller to
    // compare.
    Status Finish(OrbisImeDialogEndStatus expected) {
        const Status status = sceImeDialogGetStatus();
        OrbisImeDialogResult result{};
        EXPECT_EQ(sceImeDialogGetResult(&result), 0);
        EXPECT_EQ(result.endstatus, static_cast<std::uint32_t>(expected));
        EXPECT_EQ(sceImeDialogTerm(), 0);
        return status;
    }
};

TEST_F(ImeDialogWindow, KeysClickedTypeAndDoneWritesTheText) {
    const char16_t title[] = u"Name";
    param.title = title;
    Open();
    EXPECT_TRUE(Shows("Name")) << ::Test::DrawnText();
    EXPECT_TRUE(ImGui::Core::HasGamepadInputCapture());
    Press("q");
    Press("w");
    EXPECT_EQ(Text(), u"hiqw");
    Press("Space");
    EXPECT_EQ(Text(), u"hiqw ");
    Press("Done");
    Frame();
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    // The length counts the trailing space: "hi", "q", "w" and " " make 5.
    EXPECT_TRUE(LoggedContains("ImeDialog OK text(len=5): \"hiqw \""));
    EXPECT_EQ(Finish(OrbisImeDialogEndStatus::Ok), Status::Finished);
    EXPECT_EQ(Text(), u"hiqw ");
}

TEST_F(ImeDialogWindow, CloseCellCancelsAndRestoresTheOriginal) {
    Open();
    EXPECT_FALSE(Shows("Name"));
    Press("e");
    EXPECT_EQ(Text(), u"hie");
    Press("\u2715");
    Frame();
    // The edit had already reached Text() as "hie", so cancelling has to put "hi" back, and it
    // does so before Finish polls or terminates the dialog.
    EXPECT_EQ(Text(), u"hi");
    EXPECT_EQ(Finish(OrbisImeDialogEndStatus::UserCanceled), Status::Finished);
    EXPECT_EQ(Text(), u"hi");
}

TEST_F(ImeDialogWindow, TheControllerTypesOnlyAfterTheOpeningPressIsReleased) {
    // Cross is still held from the press that opened the dialog.
    SetButtons(Pad::Cross);
    Open();
    Frame();
    EXPECT_EQ(Text(), u"hi");
    SetButtons(0);
    // A frame with no button down lets the dialog see the release, so the next Cross counts as a
    // new press.
    Frame();
    Tap(Pad::Cross);
    // Only the length is checked, 2 + 1 = 3, so the test does not depend on which key has the
    // focus at opening.
    EXPECT_EQ(Text().size(), 3u) << std::string(Text().begin(), Text().end());
    // Square deletes, triangle types a space, R2 is Done.
    Tap(Pad::Square);
    EXPECT_EQ(Text(), u"hi");
    Tap(Pad::Triangle);
    EXPECT_EQ(Text(), u"hi ");
    Tap(Pad::R2);
    EXPECT_EQ(Finish(OrbisImeDialogEndStatus::Ok), Status::Finished);
    EXPECT_EQ(Text(), u"hi ");
}

TEST_F(ImeDialogWindow, CircleClosesTheMenuFirstThenCancels) {
    Open();
    Press("...");
    EXPECT_TRUE(Shows("SelectAll")) << ::Test::DrawnText();
    Tap(Pad::Circle);
    EXPECT_FALSE(Shows("SelectAll"));
    EXPECT_EQ(sceImeDialogGetStatus(), Status::Running);
    Tap(Pad::Circle);
    EXPECT_EQ(Finish(OrbisImeDialogEndStatus::UserCanceled), Status::Finished);
}

TEST_F(ImeDialogWindow, AFullTextTakesNothingAndAPasteOnlyWhatFits) {
    param.max_text_length = 4;
    Open();
    ImGui::SetClipboardText("abcdefgh");
    Press("...");
    Press("Paste");
    // With "hi" in place and a limit of 4, two of the eight pasted characters fit.
    EXPECT_EQ(Text(), u"hiab");
    Press("z");
    EXPECT_EQ(Text(), u"hiab");
    // L1 moves the caret left, square deletes before it; invalid UTF-8 ends what is pasted.
    Tap(Pad::L1);
    Tap(Pad::L1);
    Tap(Pad::Square);
    // From the end of "hiab" two steps left put the caret between "i" and "a", so the delete takes
    // the "i" and leaves the caret after "h".
    EXPECT_EQ(Text(), u"hab");
    // 0xC3 starts a two-byte sequence that "(" cannot continue, so "x" is the last valid
    // character. It goes in at the caret, giving "hxab".
    ImGui::SetClipboardText("x\xC3(yz");
    Press("...");
    Press("Paste");
    EXPECT_EQ(Text(), u"hxab");
    Tap(Pad::R2);
    EXPECT_EQ(Finish(OrbisImeDialogEndStatus::Ok), Status::Finished);
    EXPECT_EQ(Text(), u"hxab");
}

TEST_F(ImeDialogWindow, TheHostKeyboardTypesIntoTheClickedField) {
    param.option = Libraries::Ime::OrbisImeOption::Multiline;
    Open();
    // The field is found by the text it shows, and the click gives it the keyboard.
    Press("hi");
    Type("ok");
    Deliver(::Test::KeyEvent(SDL_KEYDOWN, SDLK_RETURN, window->GetWindowId()));
    Deliver(::Test::KeyEvent(SDL_KEYUP, SDLK_RETURN, window->GetWindowId()));
    Frame();
    Frame();
    // In a multiline dialog Return adds a line break and does not finish the dialog, hence the
    // Running status below.
    EXPECT_EQ(Text(), u"hiok\n");
    EXPECT_EQ(sceImeDialogGetStatus(), Status::Running);
    EXPECT_EQ(sceImeDialogAbort(), 0);
    EXPECT_EQ(Text(), u"hi");
}

TEST_F(ImeDialogWindow, ANumericDialogRefusesLetters) {
    param.type = 4;
    // Six bytes are two char16_t digits and their terminator.
    std::memcpy(buffer, u"12", 6);
    Open();
    Press("12");
    Type("a3");
    // The filter works per character: from one event carrying "a3" the "a" is dropped and the "3"
    // kept.
    EXPECT_EQ(Text(), u"123");
    EXPECT_TRUE(LoggedContains("InputTextCallback: rejecting non-digit char 'a'"));
}

TEST_F(ImeDialogWindow, ThePlaceholderShowsInAnEmptyFieldAndTheResultWaitsForAPoll) {
    const char16_t placeholder[] = u"Nickname";
    param.placeholder = placeholder;
    buffer[0] = 0;
    Open();
    EXPECT_TRUE(Shows("Nickname")) << ::Test::DrawnText();
    Press("s");
    EXPECT_FALSE(Shows("Nickname"));
    Press("Done");
    // Finished in the window, but the game has not polled yet.
    OrbisImeDialogResult result{};
    EXPECT_EQ(sceImeDialogGetResult(&result), ImeDialogError::NotFinished);
    EXPECT_EQ(Finish(OrbisImeDialogEndStatus::Ok), Status::Finished);
    EXPECT_EQ(Text(), u"s");
}

TEST_F(ImeDialogWindow, SelectAllAndCopyPutTheTextOnTheClipboard) {
    Open();
    ImGui::SetClipboardText("");
    Press("...");
    EXPECT_TRUE(Shows("Paste"));
    Press("SelectAll");
    EXPECT_TRUE(Shows("Copy")) << ::Test::DrawnText();
    Press("Copy");
    EXPECT_STREQ(ImGui::GetClipboardText(), "hi");
    EXPECT_FALSE(Shows("Copy"));
    // The selection ended at the end of the text: typing appends.
    Press("k");
    EXPECT_EQ(Text(), u"hik");
}

TEST_F(ImeDialogWindow, AbortTakesTheWindowOffOnTheNextFrame) {
    Open();
    EXPECT_NE(FrameText(), "");
    ASSERT_EQ(sceImeDialogAbort(), 0);
    Frame();
    EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    EXPECT_EQ(FrameText(), "");
}

} // namespace
