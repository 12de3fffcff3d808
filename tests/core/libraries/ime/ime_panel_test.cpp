// The IME panel in headless ImGui frames, steered by pad buttons written into the process's
// slot 0: the confirm held at open, the length limit in UTF-16 units, a backspace over a
// surrogate pair, caret moves as one event per unit, close, and the game's switch that turns
// the controller off.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/libraries/ime/headless_imgui.h"
#include "core/libraries/ime/ime_ui.h"
#include "imgui/renderer/imgui_core.h"
#include "input/controller.h"

namespace {

using namespace Libraries::Ime;

constexpr std::uint32_t Cross = 0x4000;
constexpr std::uint32_t Circle = 0x2000;
constexpr std::uint32_t Square = 0x8000;
constexpr std::uint32_t Down = 0x40;
constexpr std::uint32_t Left = 0x80;
constexpr std::uint32_t L3 = 0x2;

class PanelFrames : public ::testing::Test {
protected:
    void SetUp() override {
        Pad()->SetGamepad(nullptr);
        param.user_id = 1;
        param.maxTextLength = 16;
        param.inputTextBuffer = text;
        param.work = work.data();
        param.posx = 100.0f;
        param.posy = 100.0f;
    }
    void TearDown() override {
        panel.Detach();
        Pad()->Button(0xFFFF, false);
        Pad()->Disconnect();
        EXPECT_FALSE(ImGui::Core::HasGamepadInputCapture());
    }
    static Input::GameController* Pad() {
        return (*Input::GameControllers::GetInstance())[0];
    }
    void Open(const char16_t* initial, const OrbisImeParamExtended* extended = nullptr) {
        std::memset(text, 0, sizeof(text));
        std::char_traits<char16_t>::copy(text, initial,
                                         std::char_traits<char16_t>::length(initial));
        state = std::make_shared<ImeState>(&param, extended);
        panel.Attach(state, &param, extended);
        Frame();
        Frame();
    }
    void Frame() {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        panel.Draw();
        ImGui::Render();
    }
    void Press(std::uint32_t buttons) {
        Pad()->Button(buttons, true);
        Frame();
        Pad()->Button(buttons, false);
        Frame();
    }
    // The layout of the panel at (100, 100) on the 1920 x 1080 reference.
    static ImePanelLayout Layout() {
        const float scale = 1280.0f / 1920.0f;
        return ComputeImePanelLayout(ImVec2(793.0f * scale, 408.0f * scale), false, false,
                                     ImGui::GetFontSize(), ImVec2(100.0f * scale, 100.0f * scale));
    }
    // A left click at `at`, then frames until it took effect.
    void Click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        Frame();
        io.MouseDown[0] = true;
        Frame();
        io.MouseDown[0] = false;
        Frame();
        Frame();
    }
    // A click into the text field, then frames until it has the keyboard.
    void ClickTextField() {
        const ImePanelLayout layout = Layout();
        Click(ImVec2(layout.text_pos.x + layout.text_size.x * 0.8f,
                     layout.text_pos.y + layout.text_size.y * 0.5f));
    }
    std::vector<OrbisImeEvent> Events() {
        return state->TakeEvents();
    }

    ImeTest::HeadlessImGui imgui;
    ImeUi panel;
    std::shared_ptr<ImeState> state;
    OrbisImeParam param{};
    char16_t text[64]{};
    std::vector<char16_t> work = std::vector<char16_t>(ImeWorkSize / 2);
};

TEST_F(PanelFrames, TheConfirmThatOpenedThePanelTypesNothingUntilReleased) {
    Pad()->Button(Cross, true);
    Open(u"");
    Frame();
    EXPECT_TRUE(Events().empty());
    Pad()->Button(Cross, false);
    Frame();
    Press(Cross);
    const std::vector<OrbisImeEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, OrbisImeEventId::UpdateText);
    EXPECT_EQ(events[0].param.text.caret_index, 1u);
    EXPECT_EQ(events[0].param.text.text_area[0].index, 0u);
    EXPECT_EQ(events[0].param.text.text_area[0].length, 1);
    EXPECT_EQ(text[0], u'g') << "the focus starts on g";
    EXPECT_EQ(work[0], u'g');
}

TEST_F(PanelFrames, AFullTextTakesNoMoreCharacters) {
    param.maxTextLength = 1;
    Open(u"a");
    Press(L3); // the accents
    Press(Cross);
    EXPECT_TRUE(Events().empty());
    EXPECT_STREQ(state->text, "a");
}

TEST_F(PanelFrames, BackspaceRemovesASurrogatePairWhole) {
    Open(u"a\U0001F600");
    EXPECT_EQ(state->caret, 3);
    Press(Square);
    const std::vector<OrbisImeEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].param.text.text_area[0].index, 1u);
    EXPECT_EQ(events[0].param.text.text_area[0].length, -2);
    EXPECT_EQ(events[0].param.text.caret_index, 1u);
    EXPECT_EQ(text[0], u'a');
    EXPECT_EQ(text[1], 0);
}

TEST_F(PanelFrames, CursorDownMovesTheCaretToTheEndOneEventPerUnit) {
    Open(u"abc");
    state->SetCaret(0);
    // From g down to the function rows, then left to the CursorDown key.
    for (int i = 0; i < 3; ++i) {
        Press(Down);
    }
    for (int i = 0; i < 4; ++i) {
        Press(Left);
    }
    Press(Cross);
    const std::vector<OrbisImeEvent> events = Events();
    ASSERT_EQ(events.size(), 3u);
    for (const OrbisImeEvent& event : events) {
        EXPECT_EQ(event.id, OrbisImeEventId::UpdateCaret);
        EXPECT_EQ(event.param.caret_move, CaretTowardsEnd);
    }
    EXPECT_EQ(state->caret, 3);
}

TEST_F(PanelFrames, CircleQueuesCloseWithTheText) {
    Open(u"hey");
    Press(Circle);
    const std::vector<OrbisImeEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, OrbisImeEventId::PressClose);
    EXPECT_EQ(events[0].param.text.caret_index, 3u);
    EXPECT_EQ(work[2], u'y');
}

TEST_F(PanelFrames, TheHostKeyboardTypesIntoTheClickedTextField) {
    param.maxTextLength = 3;
    Open(u"ab");
    ClickTextField();
    ImGuiIO& io = ImGui::GetIO();
    EXPECT_TRUE(io.WantTextInput) << "the platform starts text input from this";
    state->TakeEvents();
    io.AddInputCharacter('x');
    Frame();
    std::vector<OrbisImeEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, OrbisImeEventId::UpdateText);
    EXPECT_EQ(events[0].param.text.text_area[0].index, 2u);
    EXPECT_EQ(events[0].param.text.text_area[0].length, 1);
    EXPECT_EQ(events[0].param.text.caret_index, 3u);
    EXPECT_EQ(text[2], u'x');

    // The limit holds in the field too.
    for (const char c : {'y', 'z'}) {
        io.AddInputCharacter(c);
        Frame();
    }
    EXPECT_STREQ(state->text, "abx");
    EXPECT_TRUE(Events().empty());
}

// This ImGui keeps 16-bit characters: a code point above U+FFFF typed into the field arrives as
// U+FFFD, so the field is tried with characters it can hold.
TEST_F(PanelFrames, TheFieldsCaretMovesReportOneEventPerUnit) {
    Open(u"");
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_LeftArrow] = 80;
    ClickTextField();
    io.AddInputCharactersUTF8("a\xC3\xA9");
    Frame();
    std::vector<OrbisImeEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].param.text.text_area[0].length, 2);
    EXPECT_EQ(events[0].param.text.caret_index, 2u);
    EXPECT_EQ(text[1], 0xE9);
    for (int i = 0; i < 2; ++i) {
        io.KeysDown[80] = true;
        Frame();
        io.KeysDown[80] = false;
        Frame();
    }
    events = Events();
    ASSERT_EQ(events.size(), 2u);
    for (const OrbisImeEvent& event : events) {
        EXPECT_EQ(event.id, OrbisImeEventId::UpdateCaret);
        EXPECT_EQ(event.param.caret_move, CaretTowardsStart);
    }
    EXPECT_EQ(state->caret, 0);
}

// The game's text and caret reach the field that has the keyboard: typing goes in at the game's
// caret, and the caret it set is not reported back to it.
TEST_F(PanelFrames, TheGamesTextAndCaretGoIntoTheActiveField) {
    Open(u"ab");
    ClickTextField();
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_TRUE(io.WantTextInput);
    state->TakeEvents();
    state->SetText(u"hello", 5);
    state->SetCaret(1);
    Frame();
    Frame();
    EXPECT_TRUE(Events().empty()) << "nothing the game did itself is reported";
    EXPECT_STREQ(state->text, "hello");
    io.AddInputCharacter('x');
    Frame();
    const std::vector<OrbisImeEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, OrbisImeEventId::UpdateText);
    EXPECT_EQ(events[0].param.text.text_area[0].index, 1u);
    EXPECT_EQ(events[0].param.text.text_area[0].length, 1);
    EXPECT_EQ(events[0].param.text.caret_index, 2u);
    EXPECT_STREQ(state->text, "hxello");
    EXPECT_EQ(text[1], u'x');
}

TEST_F(PanelFrames, UpFromTheTopRowReachesTheCloseCell) {
    Open(u"q");
    Press(0x10); // up: from g to t, then to 5
    Press(0x10);
    Press(0x10); // up again leaves the grid
    Press(Cross);
    EXPECT_TRUE(Events().empty()) << "the prediction strip under column 4 does nothing";
    Press(0x20); // right: the close cell
    Press(Cross);
    const std::vector<OrbisImeEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, OrbisImeEventId::PressClose);
    Press(Down); // back into the grid's first row
    Press(Cross);
    ASSERT_EQ(Events().size(), 1u);
}

// A click on the prediction strip picks the column under it; down then enters the grid there.
TEST_F(PanelFrames, AClickOnThePredictionStripSetsItsColumn) {
    Open(u"");
    const ImePanelLayout layout = Layout();
    Click(ImVec2(layout.predict_pos.x + layout.predict_size.x * 0.8f,
                 layout.predict_pos.y + layout.predict_size.y * 0.5f));
    Press(Down);
    Press(Cross);
    EXPECT_STREQ(state->text, "8") << "column 7 of the strip is column 7 of the top row";
}

// Held down in the last column, the focus runs to Done and waits there: only 0.5 s into the
// auto-repeat does it wrap on into the close cell above the grid, not round to the top row.
TEST_F(PanelFrames, HeldDownWaitsBeforeWrappingIntoTheSelectorRow) {
    const auto hold_down_then_confirm = [this](int frames) {
        Open(u"");
        for (int i = 0; i < 5; ++i) {
            Press(0x20); // from g to the apostrophe in column 9
        }
        Pad()->Button(Down, true);
        for (int i = 0; i < frames; ++i) {
            Frame();
        }
        Pad()->Button(Down, false);
        Frame();
        Press(Cross);
        return Events();
    };
    // The repeats reach Done at about 0.33 s; its wrap waits until about 0.88 s.
    std::vector<OrbisImeEvent> events = hold_down_then_confirm(45);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, OrbisImeEventId::PressEnter) << "still on Done";
    events = hold_down_then_confirm(55);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, OrbisImeEventId::PressClose) << "the close cell, not the top row";
    EXPECT_STREQ(state->text, "");
}

TEST_F(PanelFrames, TheEditMenuPastesWhatFitsAndCopiesTheSelection) {
    param.maxTextLength = 4;
    Open(u"ab");
    // The clipboard holds more than fits, an invalid byte and text after it.
    ImGui::SetClipboardText("xyz\xFFw");
    // From g down to the function rows and right to the menu key.
    for (int i = 0; i < 3; ++i) {
        Press(Down);
    }
    Press(0x20);
    Press(Cross); // "Select", "Select All", "Paste"
    Press(Down);
    Press(Down);
    Press(Cross);
    std::vector<OrbisImeEvent> events = Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].param.text.text_area[0].length, 2);
    EXPECT_STREQ(state->text, "abxy") << "cut to the room left";

    Press(Cross); // the menu again
    Press(Down);
    Press(Cross); // "Select All": the menu comes back with "Copy", "Paste"
    Press(Cross); // "Copy"
    EXPECT_STREQ(ImGui::GetClipboardText(), "abxy");
    Press(Circle);
    events = Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, OrbisImeEventId::PressClose) << "the menu was closed by then";
}

TEST_F(PanelFrames, DisabledDeviceTurnsTheShortcutsOff) {
    OrbisImeParamExtended extended{};
    extended.disable_device = 1;
    Open(u"abc", &extended);
    Press(Square);
    Press(Down);
    Press(Cross);
    EXPECT_TRUE(Events().empty());
    EXPECT_STREQ(state->text, "abc");
}

} // namespace
