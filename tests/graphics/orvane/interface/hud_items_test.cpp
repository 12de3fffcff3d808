/*
 * Runs the HUD hooks against machine code written by hand into a synthetic game image. In the
 * first half a fake widget draw advances the current slot's used counter, and the installed hooks
 * turn that movement into address ranges, which RangesOf and IsHudItem report. The second half
 * plants four function prologues and checks which of them get a return as their first byte when
 * settings change. Both hook modules keep state outside the fixtures, so SetUp and TearDown reset
 * it. The code bytes must be in place before Install or SetGame checks them.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/orvane/hooks.h"
#include "graphics/orvane/interface/hud_items.h"
#include "graphics/orvane/interface/hud_parts.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/synthetic_game.h"
#include "support/logged_test.h"

namespace HudItemsFile {

namespace {

using namespace Orvane;
using OrvaneTest::CallSetup;
using OrvaneTest::GameCall;

// A 32-bit slot number, 0 to 2, picks an 8-byte start at ArenaStarts + 8 * slot and a 4-byte count
// at ArenaUsed + 4 * slot. The three starts take 24 bytes and so end exactly where the counts
// begin.
constexpr std::uint64_t CurrentSlot = 0x1F21BAC;
constexpr std::uint64_t ArenaStarts = 0x1F21BF0;
constexpr std::uint64_t ArenaUsed = 0x1F21C08;
constexpr std::uint64_t HudValue = 0x1F30620;
// The HUD's drawing as far as the hooks see it: its load of the game value, then a return;
// and its widget loop: rbx holds the widget's index times 8 at the widget's draw call.
constexpr std::uint64_t HudDrawing = 0x861AB0;
constexpr std::uint64_t WidgetLoop = 0x861AE0;
constexpr std::uint64_t WidgetCall = 0x861AEF;
// Where the tests' widget draw operations live in the image.
constexpr std::uint64_t WidgetDraw = 0x1C00000;
// Only a number to the tests: the fake draw moves the used counter and stores nothing at this
// address.
constexpr std::uint64_t Arena = 0x7000'0000;

class HudItemsTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        HudItems::ResetForTests();
        // mov rax, [rip + 0x16CEB69], then ret. The displacement counts from the next instruction:
        // 0x861AB7 + 0x16CEB69 = 0x1F30620, which is HudValue. Moving either address means working
        // out these bytes again.
        const std::uint8_t drawing[] = {0x48, 0x8B, 0x05, 0x69, 0xEB, 0x6C, 0x01, 0xC3};
        std::memcpy(game.Bytes(HudDrawing), drawing, sizeof(drawing));
        std::uint8_t* loop = game.Bytes(WidgetLoop);
        // push rbx, then mov rbx, rsi: the second argument becomes the index times 8. The push
        // also keeps the stack aligned for the call below, and nops fill the 11 bytes up to
        // WidgetCall.
        const std::uint8_t start[] = {0x53, 0x48, 0x89, 0xF3};
        std::memcpy(loop, start, sizeof(start));
        std::memset(loop + 4, 0x90, WidgetCall - WidgetLoop - 4);
        // mov rax, [rdi]; call [rax + 0x48]; pop rbx; ret. The first argument is the widget, whose
        // first word points to its table.
        const std::uint8_t call[] = {0x48, 0x8B, 0x07, 0xFF, 0x50, 0x48, 0x5B, 0xC3};
        std::memcpy(game.Bytes(WidgetCall), call, sizeof(call));
        Put<std::uint64_t>(HudValue, 0x5151);
        for (std::uint32_t s = 0; s < 3; ++s) {
            Put<std::uint64_t>(ArenaStarts + 8 * s, Arena + 0x100000 * s);
        }
        // The widget's operation 9 writes `writes` bytes into the current slot's arena.
        draw.answer = [this](GameCall&) {
            const auto slot = Get<std::uint32_t>(CurrentSlot);
            // The modulo keeps the fake inside the three counters when a test sets slot 3, which
            // then advances slot 0's count.
            const std::uint64_t used = ArenaUsed + 4 * (slot % 3);
            Put<std::uint32_t>(used, Get<std::uint32_t>(used) + writes);
            return std::uint64_t{0};
        };
        game.GameFunction(WidgetDraw, &draw);
        // The loop calls through offset 0x48, and 0x48 / 8 is entry 9. The other entries stay
        // null.
        table[9] = game.Running(WidgetDraw);
        widget[0] = reinterpret_cast<std::uint64_t>(table);
    }
    void TearDown() override {
        HudItems::ResetForTests();
        LoggedTest::TearDown();
    }
    template <typename T>
    void Put(std::uint64_t address, T value) {
        std::memcpy(game.Bytes(address), &value, sizeof(T));
    }
    template <typename T>
    T Get(std::uint64_t address) {
        T value;
        std::memcpy(&value, game.Bytes(address), sizeof(T));
        return value;
    }
    void Install() {
        HudItems::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
    }
    std::uint64_t Frame() {
        CallSetup s{};
        s.target = HudDrawing;
        // Differs from the 0x5151 stored at HudValue, so a return value of 0x5151 proves that the
        // load ran.
        s.rax = 77;
        return game.Call(s).rax;
    }
    void Widget(std::uint32_t index, std::uint32_t bytes) {
        writes = bytes;
        CallSetup s{};
        s.target = WidgetLoop;
        s.arguments[0] = reinterpret_cast<std::uint64_t>(widget);
        s.arguments[1] = 8 * std::uint64_t{index};
        game.Call(s);
    }
    // The address the next widget would write to. Tests take it before a draw to learn where that
    // draw's range begins.
    std::uint64_t Position(std::uint32_t slot) {
        return Arena + 0x100000 * slot + Get<std::uint32_t>(ArenaUsed + 4 * slot);
    }

    OrvaneTest::SyntheticGame game;
    GameCall draw;
    std::uint64_t table[10]{};
    std::uint64_t widget[1]{};
    std::uint32_t writes = 0;
};

TEST_F(HudItemsTest, WidgetsThatWriteMakeRangesAndTheFrameEmptiesThem) {
    Install();
    EXPECT_FALSE(LoggedContains("not the expected code")) << Logged();
    EXPECT_EQ(game.Bytes(HudDrawing)[0], 0xE9);
    EXPECT_EQ(game.Bytes(WidgetCall)[0], 0xE9);
    Put<std::uint32_t>(CurrentSlot, 1);
    EXPECT_EQ(Frame(), 0x5151u) << "the displaced load runs";

    // With a as offset 0, widgets 3 and 4 fill 0 to 48, widget 28 fills 48 to 56, and b is
    // therefore a + 56. Widget 6 then fills b to b + 64. The unrecorded 8 bytes at a + 48 are what
    // keep the two ranges apart.
    const std::uint64_t a = Position(1);
    Widget(3, 32);
    Widget(4, 16); // back to back with the first: one range
    Widget(5, 0);  // writes nothing
    Widget(28, 8); // never a HUD item
    const std::uint64_t b = Position(1);
    Widget(6, 64);
    Widget(44, 8);
    EXPECT_EQ(draw.calls, 6u);
    HudItems::Ranges ranges = HudItems::RangesOf(1);
    ASSERT_EQ(ranges.count, 2u);
    EXPECT_EQ(ranges.ranges[0].begin, a);
    EXPECT_EQ(ranges.ranges[0].end, a + 48);
    EXPECT_EQ(ranges.ranges[1].begin, b);
    EXPECT_EQ(ranges.ranges[1].end, b + 64);
    EXPECT_TRUE(HudItems::IsHudItem(a));
    EXPECT_TRUE(HudItems::IsHudItem(a + 47));
    EXPECT_FALSE(HudItems::IsHudItem(a + 48)) << "the end is outside";
    EXPECT_FALSE(HudItems::IsHudItem(a + 52)) << "widget 28 wrote it";
    EXPECT_TRUE(HudItems::IsHudItem(b));
    EXPECT_FALSE(HudItems::IsHudItem(b + 64)) << "widget 44 wrote it";

    // The next frame into slot 2 keeps slot 1's ranges: all three slots are searched.
    Put<std::uint32_t>(CurrentSlot, 2);
    Frame();
    Widget(7, 8);
    EXPECT_TRUE(HudItems::IsHudItem(a));
    // Widget 7 wrote 8 bytes, so the position after it less 8 is the first byte it wrote.
    EXPECT_TRUE(HudItems::IsHudItem(Position(2) - 8));
    // A new frame into slot 1 empties only slot 1.
    Put<std::uint32_t>(CurrentSlot, 1);
    Frame();
    EXPECT_EQ(HudItems::RangesOf(1).count, 0u);
    EXPECT_FALSE(HudItems::IsHudItem(a));
    EXPECT_EQ(HudItems::RangesOf(2).count, 1u);
}

TEST_F(HudItemsTest, AFrameKeepsItsFirstFortyNineRanges) {
    Install();
    Put<std::uint32_t>(CurrentSlot, 0);
    Frame();
    std::uint64_t last = 0;
    for (std::uint32_t i = 0; i < 60; ++i) {
        // Each round advances 32 bytes, so range i begins at Arena + 32 * i. The last one kept is
        // number 48, at Arena + 1536, while `last` ends up at Arena + 59 * 32 = Arena + 1888 and
        // is not found.
        last = Position(0);
        Widget(1, 16);
        Widget(28, 16); // a gap between every two ranges
    }
    const HudItems::Ranges ranges = HudItems::RangesOf(0);
    EXPECT_EQ(ranges.count, HudItems::MaxRanges);
    EXPECT_EQ(ranges.ranges[48].begin, Arena + 48 * 32);
    EXPECT_FALSE(HudItems::IsHudItem(last));
}

// A slot number the game does not have: the widgets still draw, nothing is recorded, and the
// frame's start writes nowhere.
TEST_F(HudItemsTest, AnUnknownSlotRecordsNothing) {
    Install();
    Put<std::uint32_t>(CurrentSlot, 0);
    Frame();
    Widget(1, 16);
    Put<std::uint32_t>(CurrentSlot, 3);
    EXPECT_EQ(Frame(), 0x5151u);
    Widget(2, 16);
    EXPECT_EQ(draw.calls, 2u);
    EXPECT_EQ(HudItems::RangesOf(0).count, 1u);
    EXPECT_EQ(HudItems::RangesOf(1).count + HudItems::RangesOf(2).count, 0u);
}

TEST_F(HudItemsTest, WithoutItsPlacesNothingIsRecorded) {
    // Turns the load's target from rax into rcx. One differing byte is enough for Install to
    // refuse the place, and it then leaves the widget call alone too.
    game.Bytes(HudDrawing)[2] = 0x0D;
    Install();
    EXPECT_TRUE(LoggedContains("Orvane: the HUD's drawing is not the expected code"));
    EXPECT_FALSE(LoggedContains("widgets' drawing"));
    EXPECT_EQ(game.Bytes(WidgetCall)[0], 0x48) << "no widget hook either";
    Widget(1, 16);
    EXPECT_EQ(HudItems::RangesOf(0).count, 0u);
    EXPECT_FALSE(HudItems::IsHudItem(Arena));

    HudItems::ResetForTests();
    game.Bytes(HudDrawing)[2] = 0x05;
    // Now the drawing matches again, but the call goes through offset 0x40, entry 8. That entry is
    // null, so no widget may be drawn from here on.
    game.Bytes(WidgetCall)[5] = 0x40;
    Install();
    EXPECT_TRUE(LoggedContains("Orvane: the HUD widgets' drawing is not the expected code"));
}

class HudPartsTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        HudParts::ResetForTests();
        for (const auto& [address, last] : Functions) {
            // push rbp; mov rbp, rsp; then push r14 or r15, depending on the last byte. A first
            // byte of 0x55 means the function runs, and 0xC3 makes it return at once.
            const std::uint8_t prologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, last};
            std::memcpy(game.Bytes(address), prologue, sizeof(prologue));
        }
    }
    void TearDown() override {
        HudParts::ResetForTests();
        // Settings outlive the fixture, so the three values go back to true for whichever test
        // runs next.
        Settings::Change([](Settings::Values& v) {
            v.hud_vell_meter = v.hud_health_bar = v.hud_crosshair = true;
        });
        LoggedTest::TearDown();
    }
    std::uint8_t First(std::uint64_t address) {
        return game.Bytes(address)[0];
    }
    static constexpr std::pair<std::uint64_t, std::uint8_t> Functions[] = {
        {0x16F92F0, 0x56}, {0x16FE470, 0x57}, {0x16FB4F0, 0x57}, {0x1741A80, 0x57}};
    OrvaneTest::SyntheticGame game;
};

TEST_F(HudPartsTest, TheSettingsSwitchTheDrawingFunctions) {
    Settings::Values values = Settings::Get();
    values.hud_vell_meter = false;
    HudParts::Set(values);
    EXPECT_EQ(First(0x16F92F0), 0x55) << "nothing before the game is known";

    Settings::Change([](Settings::Values& v) {
        v.hud_vell_meter = true;
        v.hud_health_bar = false;
        v.hud_crosshair = true;
    });
    // The health bar's function is switched off and the meter's two stay on, which follows the
    // Settings changed just above and not the values passed to Set before the game was known.
    HudParts::SetGame(game.Base());
    EXPECT_EQ(First(0x16F92F0), 0x55);
    EXPECT_EQ(First(0x16FE470), 0x55);
    EXPECT_EQ(First(0x16FB4F0), 0xC3);
    EXPECT_EQ(First(0x1741A80), 0x55);

    // One setting may govern several functions: hud_vell_meter switches both 0x16F92F0 and
    // 0x16FE470, hud_health_bar 0x16FB4F0, and hud_crosshair 0x1741A80.
    values.hud_vell_meter = false;
    values.hud_health_bar = true;
    values.hud_crosshair = false;
    HudParts::Set(values);
    EXPECT_EQ(First(0x16F92F0), 0xC3);
    EXPECT_EQ(First(0x16FE470), 0xC3);
    EXPECT_EQ(First(0x16FB4F0), 0x55);
    EXPECT_EQ(First(0x1741A80), 0xC3);
    values.hud_vell_meter = true;
    HudParts::Set(values);
    EXPECT_EQ(First(0x16F92F0), 0x55);
    EXPECT_EQ(First(0x16FE470), 0x55);
    EXPECT_FALSE(LoggedContains("not the expected code"));
}

TEST_F(HudPartsTest, AChangedFunctionIsReportedAndTheOthersStillSwitch) {
    // Changes the fifth byte only. The first stays 0x55, so the check below can tell that this
    // function was not patched, although 0x16F92F0 under the same setting was.
    game.Bytes(0x16FE470)[4] = 0x90;
    HudParts::SetGame(game.Base());
    Settings::Values values = Settings::Get();
    values.hud_vell_meter = false;
    values.hud_crosshair = false;
    HudParts::Set(values);
    EXPECT_TRUE(LoggedContains("Orvane: the HUD drawing at 0x16fe470 is not the expected code"));
    EXPECT_EQ(First(0x16FE470), 0x55);
    EXPECT_EQ(First(0x16F92F0), 0xC3);
    EXPECT_EQ(First(0x1741A80), 0xC3);
}

} // namespace

} // namespace HudItemsFile
