// The on-screen keyboard grid in headless ImGui frames: focus moves and wraps with the hold,
// blank keys never focused, the currency key by language bits, mode keys' reports, a grid
// without room, and the mouse's repeat on a held key.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/libraries/ime/headless_imgui.h"
#include "core/libraries/ime/ime_kb_grid.h"

namespace {

using namespace Libraries::Ime;

// Draws the keyboard grid once per ImGui frame and checks the focus and key press that the frame
// reports. Tests set fields in options, directly or through Focus, Move, Activate and UseLayout,
// and Frame passes them to DrawImeKbGrid. Time moves only by the seconds given to Frame, which
// makes holds and repeats exact. Requests and direction presses last one frame, while the layout,
// state and repeat flags stay until changed.
class GridFrames : public ::testing::Test {
protected:
    void SetUp() override {
        // The values are positional, so they have to follow the member order of ImeKbGridGeometry.
        geometry = ImeKbGridGeometry{20.0f, 20.0f, 700.0f, 300.0f, 6.0f, 6.0f,
                                     40.0f, 40.0f, 2,      10,     6,    4.0f};
        // A new window needs a frame before it takes input.
        Frame();
        Frame();
    }
    // One frame of `seconds` with the grid drawn once.
    ImeKbGridResult Frame(float seconds = 1.0f / 60.0f) {
        ImGui::GetIO().DeltaTime = seconds;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 400));
        ImGui::Begin("grid", nullptr, ImGuiWindowFlags_NoDecoration);
        ImeKbGridResult result;
        DrawImeKbGrid(geometry, options, result);
        ImGui::End();
        ImGui::Render();
        // Clears the one-shot inputs once they are drawn; a request left set would pull the focus
        // back in the next frame. The navigate, activate and repeat flags are not cleared, so a
        // test that sets them by hand carries them into later frames.
        options.request_row = options.request_column = -1;
        options.external_left = options.external_right = false;
        options.external_up = options.external_down = false;
        options.external_activate = false;
        options.reset_navigation = false;
        return result;
    }
    ImeKbGridResult Focus(int row, int column) {
        options.request_row = row;
        options.request_column = column;
        return Frame();
    }
    // The member pointer picks which external direction is pressed. The repeat flag is written for
    // all four directions, so a value from an earlier call cannot linger.
    ImeKbGridResult Move(bool ImeKbGridOptions::*direction, bool repeat = false,
                         float seconds = 1.0f / 60.0f) {
        options.navigate = true;
        options.*direction = true;
        options.external_left_repeat = options.external_right_repeat = repeat;
        options.external_up_repeat = options.external_down_repeat = repeat;
        return Frame(seconds);
    }
    ImeKbGridResult Activate() {
        options.activate = true;
        options.external_activate = true;
        options.external_activate_repeat = false;
        return Frame();
    }
    // The geometry has to take the row and column counts of the same layout. The navigation reset
    // takes effect in the next Frame, usually the one inside Focus.
    void UseLayout(std::size_t index) {
        const ImeKbLayout& layout = ImeKbBuiltInLayout(index);
        options.layout = &layout;
        geometry.rows = layout.rows;
        geometry.columns = layout.columns;
        options.reset_navigation = true;
    }

    ImeTest::HeadlessImGui imgui;
    ImeKbGridGeometry geometry;
    ImeKbGridOptions options;
};

TEST_F(GridFrames, FocusSkipsTheCellsOfTheFocusedKeyAndKeepsItsColumnGoingUp) {
    UseLayout(0);
    EXPECT_EQ(Focus(4, 3).focus_column, 3);
    ImeKbGridResult r = Move(&ImeKbGridOptions::external_right);
    // Past the rest of Space and the Blank at column 7, onto Backspace.
    EXPECT_EQ(r.focus_row, 4);
    EXPECT_EQ(r.focus_column, 8);
    // Column 5 is inside Space, and moving up lands on column 5 of row 3, not on the column where
    // Space begins.
    Focus(4, 5);
    r = Move(&ImeKbGridOptions::external_up);
    EXPECT_EQ(r.focus_row, 3);
    EXPECT_EQ(r.focus_column, 5);
}

TEST_F(GridFrames, RightEdgeHoldsARepeatHalfASecondAndWrapsAFreshPressAtOnce) {
    UseLayout(0);
    Focus(1, 9);
    ImeKbGridResult r = Move(&ImeKbGridOptions::external_right, true);
    EXPECT_EQ(r.focus_column, 9) << "a repeat at the edge waits";
    r = Move(&ImeKbGridOptions::external_right, true, 0.3f);
    EXPECT_EQ(r.focus_column, 9);
    // The two long frames add up to 0.3 + 0.25 = 0.55 s, past the half second, while 0.3 s alone
    // was still short of it.
    r = Move(&ImeKbGridOptions::external_right, true, 0.25f);
    EXPECT_EQ(r.focus_column, 0) << "after 0.5 s the repeat wraps";
    EXPECT_EQ(r.focus_row, 1);

    Focus(1, 9);
    r = Move(&ImeKbGridOptions::external_right, false);
    EXPECT_EQ(r.focus_column, 0) << "a fresh press wraps at once";
}

TEST_F(GridFrames, BlankKeysAreNeverFocused) {
    UseLayout(5); // second accent page: rows 1-3 Blank, row 4 empty
    Focus(0, 2);
    ImeKbGridResult r = Move(&ImeKbGridOptions::external_down);
    EXPECT_EQ(r.focus_row, 5);
    EXPECT_EQ(r.focus_column, 2);
    // Asking for a Blank key gives the nearest pressable one.
    r = Focus(2, 2);
    // Row 0 and row 5 are the rows with pressable keys in this layout, and the test accepts
    // either.
    EXPECT_TRUE(r.focus_row == 0 || r.focus_row == 5) << r.focus_row;
}

TEST_F(GridFrames, CurrencyKeyFollowsTheLanguageBits) {
    struct Case {
        std::uint64_t languages;
        std::uint8_t page;
        const char* label;
        std::uint16_t usage;
        std::uint16_t character;
    };
    // "$" is the one case with a usage code, 33, next to its character 36; the others report usage
    // 0 and just the character. No language bits give the euro sign, and on page 1 the key is a
    // middle dot even with the bit that gives "$" on page 0.
    const Case cases[] = {
        {0x4, 0, "$", 33, 36},          {0x4000, 0, "\u20A9", 0, 0x20A9},
        {0x2000, 0, "\u00A5", 0, 0xA5}, {0x40000, 0, "\u00A3", 0, 0xA3},
        {0, 0, "\u20AC", 0, 0x20AC},    {0x4, 1, "\u00B7", 0, 0xB7},
    };
    for (const Case& c : cases) {
        // Without an explicit layout the grid chooses one from state, so the rows and columns are
        // set by hand here.
        options.layout = nullptr;
        options.state = ImeKbLayoutState{1, 0, c.page};
        options.supported_languages = c.languages;
        geometry.rows = 6;
        geometry.columns = 10;
        Focus(3, 5);
        const ImeKbGridResult r = Activate();
        ASSERT_EQ(r.pressed_kind, ImeKbKeyKind::Char) << c.label;
        EXPECT_STREQ(r.pressed_label, c.label);
        EXPECT_EQ(r.usage, c.usage) << c.label;
        EXPECT_EQ(r.character, c.character) << c.label;
    }
}

TEST_F(GridFrames, ModeKeysReportTheirUsages) {
    options.state = ImeKbLayoutState{1, 0, 0};
    Focus(4, 1);
    ImeKbGridResult r = Activate();
    EXPECT_EQ(r.pressed_kind, ImeKbKeyKind::Symbols);
    // The label names the mode the key leads to: "ABC" while symbols are shown, "@#:" in the
    // default state.
    EXPECT_STREQ(r.pressed_label, "ABC");
    EXPECT_EQ(r.usage, 60);

    options.state = ImeKbLayoutState{};
    Focus(4, 1);
    r = Activate();
    EXPECT_STREQ(r.pressed_label, "@#:");
    EXPECT_EQ(r.usage, 58);

    options.enter_label = 2;
    Focus(5, 8);
    r = Activate();
    EXPECT_EQ(r.pressed_kind, ImeKbKeyKind::Done);
    EXPECT_TRUE(r.done_pressed);
    EXPECT_STREQ(r.pressed_label, "Search");
    EXPECT_EQ(r.character, 13);
}

TEST_F(GridFrames, ARepeatedConfirmOnlyRepeatsRepeatableKeys) {
    Focus(4, 1); // "@#:"
    options.activate = true;
    options.external_activate = true;
    // Activate() would mark the confirm as fresh, so the flags are set directly. Blank as the
    // pressed kind means that no key was pressed.
    options.external_activate_repeat = true;
    EXPECT_EQ(Frame().pressed_kind, ImeKbKeyKind::Blank);
    Focus(4, 8); // Backspace
    // Frame cleared this flag after the first confirm, while activate is still set from above.
    options.external_activate = true;
    options.external_activate_repeat = true;
    EXPECT_EQ(Frame().pressed_kind, ImeKbKeyKind::Backspace);
}

TEST_F(GridFrames, AGridWithoutRoomDrawsNothing) {
    geometry.width = 0.0f;
    options.request_row = 1;
    options.request_column = 1;
    const ImeKbGridResult r = Frame();
    // The request for row 1, column 1 is not honoured either: -1 reports that nothing has the
    // focus.
    EXPECT_EQ(r.focus_row, -1);
    EXPECT_EQ(r.focus_column, -1);
    EXPECT_EQ(r.pressed_kind, ImeKbKeyKind::Blank);
}

TEST_F(GridFrames, AHeldBackspaceRepeatsUntilTheMouseLeavesIt) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyRepeatDelay = 0.25f;
    io.KeyRepeatRate = 0.05f;
    // Backspace of row 4: columns 8-9.
    const float pitch = (geometry.width - geometry.gap_x * 9) / 10 + geometry.gap_x;
    // The pitch is (700 - 54) / 10 + 6 = 70.6, so x is 20 + 70.6 * 8.5 = 620.1, inside column 8.
    // The y is 20 + 4 * 46 + 20 = 224, the middle of row 4.
    const ImVec2 on{geometry.x + pitch * 8.5f, geometry.y + 4 * (40.0f + 6.0f) + 20.0f};
    io.MousePos = on;
    // A frame with the pointer over the key and the button up comes first, so the next one sees a
    // new click.
    Frame();
    io.MouseDown[0] = true;
    ImeKbGridResult r = Frame();
    EXPECT_TRUE(r.clicked);
    EXPECT_EQ(r.pressed_kind, ImeKbKeyKind::Backspace);
    r = Frame(0.1f);
    EXPECT_EQ(r.focus_row, 4) << "the click took the focus";
    EXPECT_EQ(r.focus_column, 8);
    EXPECT_EQ(r.pressed_kind, ImeKbKeyKind::Blank) << "before the delay";
    // The hold is now 0.1 + 0.2 = 0.3 s, past the 0.25 s delay; the next frame's 0.06 s then
    // exceeds the 0.05 s rate.
    EXPECT_EQ(Frame(0.2f).pressed_kind, ImeKbKeyKind::Backspace) << "after the delay";
    EXPECT_EQ(Frame(0.06f).pressed_kind, ImeKbKeyKind::Backspace) << "at the rate";
    // This point is inside the 800 x 400 window but outside the grid, which ends at x = 720.
    io.MousePos = ImVec2(790.0f, 390.0f);
    Frame(0.06f);
    io.MouseDown[0] = false;
    Frame();
    io.MousePos = on;
    // 0.3 s is longer than the repeat delay, so a hold that had survived would press Backspace
    // here.
    EXPECT_EQ(Frame(0.3f).pressed_kind, ImeKbKeyKind::Blank) << "leaving the key ends the hold";
}

TEST(ImeKbColors, SlotsComeFromThePanelColours) {
    ImePanelColors colors;
    InitImePanelColors(colors, nullptr);
    ImeKbGridOptions options;
    ApplyImeKbColors(colors, options);
    EXPECT_EQ(options.colors[0], colors.button_default);
    EXPECT_EQ(options.colors[1], colors.button_function);
    EXPECT_EQ(options.colors[2], colors.button_symbol);
    EXPECT_EQ(options.colors[3], colors.line);
    EXPECT_EQ(options.colors[4], colors.special);
    EXPECT_EQ(options.colors[5], colors.text);
    // 0xE6 x 0.92 = 0xD3 or 0xD4, alpha kept.
    EXPECT_EQ(options.colors[6] >> 24, 0xFFu);
    // 230 x 0.92 is 211.6, so the tolerance of 1 admits both truncation and rounding.
    EXPECT_NEAR(static_cast<int>(options.colors[6] & 0xFF), 0xD4, 1);
}

} // namespace
