// The panels' shared arithmetic: the layout of a 793 x 408 panel, UTF-16 lengths and offsets,
// bounded conversions, the stick's dead zone and repeat timings, the shortcut order, the
// viewport without an output resolution and the initial layout state.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "core/devtools/run_state.h"
#include "core/libraries/ime/headless_imgui.h"
#include "core/libraries/ime/ime_panel_shared.h"

namespace {

using namespace Libraries::Ime;

// Places a 793 x 408 panel at (100, 200) and checks sizes and positions, the latter mostly in
// relation to each other.
TEST(ImePanelLayout, SingleLinePanelOfTheConsoleSize) {
    const ImePanelLayout l =
        ComputeImePanelLayout(ImVec2(793.0f, 408.0f), false, false, 13.0f, ImVec2(100, 200));
    EXPECT_NEAR(l.margin_x, 26.0f, 0.01f);
    EXPECT_NEAR(l.margin_top, 20.09f, 0.01f);
    EXPECT_NEAR(l.text_height, 38.64f, 0.01f);
    EXPECT_NEAR(l.key_area_height, 244.18f, 0.01f);
    EXPECT_NEAR(l.key_gap, 9.0f, 0.01f);
    EXPECT_NEAR(l.row_height, 33.2f, 0.01f);
    // The panel's left edge plus the margin, 100 + 26.
    EXPECT_NEAR(l.text_pos.x, 126.0f, 0.01f);
    EXPECT_NEAR(l.text_pos.y, 200.0f + l.margin_top, 0.01f);
    // The close button ends at the panel's right edge, x = 893, whatever its width.
    EXPECT_NEAR(l.close_pos.x, 100.0f + 793.0f - l.close_width, 0.01f);
    // The keys begin below the prediction row, whose height is selector_height, plus the slack
    // left over.
    EXPECT_NEAR(l.keys_pos.y, l.predict_pos.y + l.selector_height + l.slack, 0.01f);
}

TEST(ImeUtf16, LengthsAndOffsetsCountSurrogatePairsAsTwo) {
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one. The text has 1 + 4 + 1 = 6 bytes and 1 + 2 + 1 = 4 UTF-16 units.
    const char* text = "a\xF0\x9F\x98\x80"
                       "b"; // a, U+1F600, b
    EXPECT_EQ(ImeUtf16Length(text), 4);
    EXPECT_EQ(Utf16UnitsToByteOffset(text, 1), 1);
    EXPECT_EQ(Utf16UnitsToByteOffset(text, 2), 1) << "the emoji would pass n";
    // Three units cover "a" and the whole pair, which is 1 + 4 = 5 bytes.
    EXPECT_EQ(Utf16UnitsToByteOffset(text, 3), 5);
    // A count beyond the end gives the length of the text in bytes.
    EXPECT_EQ(Utf16UnitsToByteOffset(text, 99), 6);
    EXPECT_EQ(Utf16UnitsToByteOffset(text, 0), 0);
    EXPECT_EQ(Utf16UnitsToByteOffset(nullptr, 3), 0);
    EXPECT_EQ(ImeUtf16Length(nullptr), 0);
    // An undecodable byte ends the text.
    EXPECT_EQ(ImeUtf16Length("ab\xFF"
                             "cd"),
              2);
    EXPECT_EQ(ImeUtf16Length("ab\xE2\x82"), 2) << "a cut sequence";
}

TEST(ImeUtf16, ConversionsStopAtTheirDestinationAndAtLoneSurrogates) {
    char16_t units[4];
    // The fill makes every unit 0x5555, so the zero checked below must be the terminator written
    // by the conversion.
    std::memset(units, 0x55, sizeof(units));
    // The capacity includes the terminator: four units hold three characters.
    EXPECT_EQ(ImeUtf8ToUtf16("abcdef", units, 4), 3);
    EXPECT_EQ(units[3], 0);
    // A pair that would not fit with the terminator is left out whole.
    EXPECT_EQ(ImeUtf8ToUtf16("ab\xF0\x9F\x98\x80", units, 4), 2);

    // Room for x, one euro sign of three bytes and the terminator, 1 + 3 + 1.
    char bytes[5];
    const char16_t wide[] = {u'x', 0x20AC, 0x20AC, 0};
    EXPECT_EQ(ImeUtf16ToUtf8(wide, 3, bytes, 5), 4) << "the second euro needs three more";
    EXPECT_STREQ(bytes, "x\xE2\x82\xAC");
    // The unpaired surrogate ends the conversion, so the b behind it is not converted although it
    // is valid.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(ImeUtf16ToUtf8(lone, 3, bytes, 5), 1);
    // Has no terminator on purpose. After the high surrogate only the count of 2 tells the
    // conversion that no partner follows.
    const char16_t last_high[] = {u'a', 0xD83D};
    EXPECT_EQ(ImeUtf16ToUtf8(last_high, 2, bytes, 5), 1) << "never reads past the count";
    EXPECT_EQ(ImeUtf16ToUtf8(nullptr, 2, bytes, 5), 0);
    // Even a null source leaves a terminated, empty string instead of the previous content.
    EXPECT_STREQ(bytes, "");
}

TEST(ImePad, StickDeadZoneAndRepeatTimes) {
    EXPECT_EQ(ImeStickAxis(128), 0.0f);
    // 30 steps from the centre of 128 is about 0.236 of the range, just inside the dead zone.
    EXPECT_EQ(ImeStickAxis(128 + 30), 0.0f) << "|v| <= 0.24";
    EXPECT_FLOAT_EQ(ImeStickAxis(255), 1.0f);
    EXPECT_FLOAT_EQ(ImeStickAxis(0), -1.0f);

    ImGuiContext* context = ImGui::CreateContext();
    ImePadTimers timers;
    ImePadSnapshot pushed;
    // Well outside the dead zone, so the stick counts as held to the right.
    pushed.left_x = 0.6f;
    struct Step {
        double time;
        bool pressed;
        bool repeat;
    };
    // Press at 0, first repeat once 0.24 s have passed, then another 0.183 s after the last one:
    // 0.241, 0.424, 0.607. The frames at 0.40 and 0.6 are 0.159 and 0.176 s after a repeat, which
    // is too early.
    const Step steps[] = {{0.0, true, false},   {0.2, false, false},  {0.239, false, false},
                          {0.241, false, true}, {0.40, false, false}, {0.424, false, true},
                          {0.6, false, false},  {0.607, false, true}};
    for (const Step& s : steps) {
        // The timers carry over from step to step, so the steps only work in ascending order of
        // time.
        const ImePadActions a = BuildImePadActions(pushed, true, false, timers, s.time);
        EXPECT_EQ(a.right.pressed, s.pressed) << s.time;
        EXPECT_EQ(a.right.repeat, s.repeat) << s.time;
        EXPECT_FALSE(a.left.pressed || a.up.pressed || a.down.pressed);
    }
    // Back to neutral and out again fires at once.
    BuildImePadActions(ImePadSnapshot{}, true, false, timers, 0.7);
    // Only 0.01 s after the neutral frame, and it counts as a new press, not as a repeat that has
    // to wait.
    EXPECT_TRUE(BuildImePadActions(pushed, true, false, timers, 0.71).right.pressed);
    ImGui::DestroyContext(context);
}

TEST(ImePad, ShortcutsTakeTheirOrder) {
    ImGuiContext* context = ImGui::CreateContext();
    // Plays a list of button states, one frame each 16 ms apart, and returns the shortcut code of
    // each frame as text. The timers are new in each run but shared by its frames, so a
    // combination may depend on the frame before.
    const auto run = [](std::initializer_list<std::uint32_t> frames) {
        ImePadTimers pad;
        ImeShortcutTimers timers;
        std::string kinds;
        double now = 0.0;
        for (const std::uint32_t buttons : frames) {
            ImePadSnapshot snap;
            snap.buttons = buttons;
            // The trigger's analog value has to match its button bit, since the shortcut call
            // receives it separately.
            snap.l2 = (buttons & ImePad::L2) != 0 ? 1.0f : 0.0f;
            const ImePadActions a = BuildImePadActions(snap, true, false, pad, now);
            kinds += std::to_string(ImePadShortcuts(true, false, true, a, snap.l2, timers, 0, now));
            kinds += ' ';
            now += 0.016;
        }
        return kinds;
    };
    using namespace ImePad;
    EXPECT_EQ(run({L2, L2 | Triangle}), "2 3 ") << "Shift, then Symbols";
    EXPECT_EQ(run({Triangle, Triangle | L2}), "5 3 ") << "Space, then Symbols";
    EXPECT_EQ(run({L1, L1 | Square}), "7 256 ") << "cursor left, then clear";
    // The 0 is the frame without buttons, which yields no shortcut.
    EXPECT_EQ(run({R2, 0, R3, L3}), "15 0 13 4 ");

    ImePadTimers pad;
    ImeShortcutTimers timers;
    ImePadSnapshot snap;
    snap.buttons = Square;
    // One Square press serves both checks below, so only the flags differ: an open menu or a
    // pressed grid suppresses the shortcut.
    const ImePadActions a = BuildImePadActions(snap, true, false, pad, 0.0);
    EXPECT_EQ(ImePadShortcuts(true, true, true, a, 0.0f, timers, 0, 0.0), 0) << "menu open";
    EXPECT_EQ(ImePadShortcuts(true, false, false, a, 0.0f, timers, 0, 0.0), 0) << "grid pressed";
    ImGui::DestroyContext(context);
}

TEST(ImePanelViewport, UnknownOutputResolutionGivesTheWorkArea) {
    // Half of 1920 x 1080 in both directions, which gives the scale of 0.5 below.
    ImeTest::HeadlessImGui imgui{ImVec2(960.0f, 540.0f)};
    ImGui::NewFrame();
    const ImePanelViewport view = ComputeImePanelViewport(false);
    EXPECT_FLOAT_EQ(view.size.x, 960.0f);
    EXPECT_FLOAT_EQ(view.size.y, 540.0f);
    EXPECT_FLOAT_EQ(view.scale_min, 0.5f);
    // With true the scale is taken against twice the width: 960 / 3840 = 0.25.
    EXPECT_FLOAT_EQ(ComputeImePanelViewport(true).scale_x, 0.25f);
    ImGui::EndFrame();
}

TEST(ImePanelViewport, TheOutputResolutionGivesItsShapeWithinTheWorkArea) {
    ImeTest::HeadlessImGui imgui{ImVec2(1280.0f, 720.0f)};
    ImGui::NewFrame();
    // One instance for the whole process, so the resolution set here has to be put back to zero at
    // the end, or a later test would no longer see it as unknown.
    auto& run = Core::Devtools::RunState::Instance();
    const struct {
        std::uint32_t width, height;
        ImVec2 position, size;
    } cases[] = {
        // A picture of more pixels than the overlay's display still fills it.
        {1920, 1080, {0.0f, 0.0f}, {1280.0f, 720.0f}},
        {3840, 2160, {0.0f, 0.0f}, {1280.0f, 720.0f}},
        // A wider one lies in its middle, as it does in the window.
        {2560, 1080, {0.0f, 90.0f}, {1280.0f, 540.0f}},
    };
    // The picture is fitted into 1280 x 720 with its shape kept. For 2560 x 1080 the factor is
    // 0.5, which gives 1280 x 540, and the 180 rows left over are split into 90 above and 90
    // below.
    for (const auto& c : cases) {
        run.output_width = c.width;
        run.output_height = c.height;
        const ImePanelViewport view = ComputeImePanelViewport(false);
        EXPECT_FLOAT_EQ(view.position.x, c.position.x) << c.width;
        EXPECT_FLOAT_EQ(view.position.y, c.position.y) << c.width;
        EXPECT_FLOAT_EQ(view.size.x, c.size.x) << c.width;
        EXPECT_FLOAT_EQ(view.size.y, c.size.y) << c.width;
    }
    run.output_width = 0;
    run.output_height = 0;
    ImGui::EndFrame();
}

// Checks how option bits and priority together choose the keyboard's first mode and shift state.
TEST(ImeInitialLayout, PriorityPicksTheMode) {
    struct Case {
        std::uint32_t option;
        std::uint32_t priority;
        int mode;
        int shift;
    };
    // Without bit 0x2 priority 2 has no effect and the mode stays 0; with it, priorities 2 and 3
    // pick modes 1 and 2. Adding bit 0x4 gives shift 2 in modes 0 and 2, but not in mode 1.
    const Case cases[] = {{0x0, 2, 0, 0}, {0x2, 2, 1, 0}, {0x2, 3, 2, 0},
                          {0x6, 3, 2, 2}, {0x6, 2, 1, 0}, {0x6, 0, 0, 2}};
    for (const Case& c : cases) {
        const ImeKbLayoutState s = ImeInitialLayoutState(c.option, c.priority);
        EXPECT_EQ(s.mode, c.mode) << c.option << " " << c.priority;
        EXPECT_EQ(s.shift, c.shift) << c.option << " " << c.priority;
        EXPECT_EQ(s.page, 0);
    }
}

} // namespace
