/*
 * Runs the loading tip inside a synthetic game: a hook on the icon's draw watches two loading
 * states, marks a tip pending when one rises, and draws its text until the icon is hidden after a
 * drawing. The fixture plants a small draw function, then installs the hook over it, so a Frame
 * call reaches both the hook and the recorder of the game's own draw. Two further recorders answer
 * the text formatting and drawing calls and keep their arguments. The tip's state is static, so it
 * is reset before and after each test; the text lookup is tested by direct calls.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/language/language.h"
#include "graphics/orvane/menus/loading_tip.h"
#include "graphics/orvane/menus/menu_text.h"
#include "graphics/orvane/synthetic_game.h"
#include "support/logged_test.h"

namespace LoadingTipFile {

namespace {

using namespace Orvane;
using OrvaneTest::GameCall;
using OrvaneTest::SyntheticGame;

constexpr std::uint64_t LoadingA = 0x1EEE798;
constexpr std::uint64_t LoadingB = 0x1EEE820;
constexpr std::uint64_t LanguageCell = 0x1CDF800;
constexpr std::uint64_t IconRecorder = 0x1D10000;
const std::string English = "TIP: if the display looks blurry, make sure the monitor resolution "
                            "setting in System Menu > Graphics matches your monitor resolution";

std::vector<std::string> g_asked;
// Record returned for ui_loading_01. Its 32 bytes leave only 4 after offset 28, so the full
// sentence cannot fit here and must come back in another buffer.
std::vector<std::uint8_t> g_loading(32, 0);
bool g_has_loading = true;

// Logs each id asked for, which lets a test tell a cached answer from a new lookup. The pointer 9
// marks all other results and must only be compared, never read.
const void* Lookup(const void*, const char* id) {
    g_asked.emplace_back(id);
    return g_has_loading && std::string(id) == "ui_loading_01" ? g_loading.data()
                                                               : reinterpret_cast<void*>(9);
}

template <typename T>
void Put(void* at, std::uint64_t offset, T value) {
    std::memcpy(static_cast<std::uint8_t*>(at) + offset, &value, sizeof(T));
}

class LoadingTipTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        LoadingTip::ResetForTests();
        MenuText::SetGame(reinterpret_cast<char*>(game.Base()));
        g_asked.clear();
        g_has_loading = true;
        // The draw function: its r14 prologue, undone, then a jump to its recorder.
        game.GameFunction(IconRecorder, &icon_draw);
        // These bytes must be in place before Install, which compares the code it finds with the
        // expected prologue and logs a mismatch.
        std::uint8_t* place = game.Bytes(LoadingTip::IconDraw.address);
        std::memcpy(place, LoadingTip::IconDraw.expected.data(), 6);
        // Pops r14 and rbp in reverse order of their pushes, so the recorder is entered with the
        // caller's stack, then gives the opcode of a relative jump.
        const std::uint8_t undo[] = {0x41, 0x5E, 0x5D, 0xE9};
        std::memcpy(place + 6, undo, 4);
        // The jump opcode sits at +9 and its displacement at +10 to +13, so the distance counts
        // from the next instruction, at +14.
        Put<std::int32_t>(
            place, 10,
            static_cast<std::int32_t>(IconRecorder - (LoadingTip::IconDraw.address + 14)));
        game.GameFunction(0x150BF70, &format);
        game.GameFunction(0x150C110, &draw);
        format.answer = [](GameCall&) { return reinterpret_cast<std::uint64_t>("tip"); };
        // Copies what the pointers show while the call is running, since the caller need not keep
        // the style and matrix afterwards.
        draw.answer = [this](GameCall& call) {
            std::memcpy(style, reinterpret_cast<const void*>(call.registers[3]), 112);
            std::memcpy(matrix, reinterpret_cast<const void*>(call.registers[2]), 64);
            return std::uint64_t{0};
        };
        LoadingTip::Install(game.Base(), game.Generator(), Hooks::StubCapacity);
        Put<std::int32_t>(icon, 0x58, 1);
    }
    void TearDown() override {
        Put<std::uint64_t>(game.Bytes(LanguageCell), 0, 0);
        MenuText::SetGame(nullptr);
        LoadingTip::ResetForTests();
        LoggedTest::TearDown();
    }
    // Plays one frame: sets both states and the icon's hidden field, then calls the patched
    // address so that the hook runs. State carries over between calls, which makes the sequence of
    // frames matter.
    void Frame(std::int32_t a, std::int32_t b, std::int32_t hidden = 0) {
        Put(game.Bytes(LoadingA), 0, a);
        Put(game.Bytes(LoadingB), 0, b);
        Put(icon, 0x5C, hidden);
        OrvaneTest::CallSetup s{};
        s.target = LoadingTip::IconDraw.address;
        s.arguments[0] = reinterpret_cast<std::uint64_t>(icon);
        game.Call(s);
    }

    SyntheticGame game;
    GameCall icon_draw, format, draw;
    alignas(16) std::uint8_t icon[0x80] = {};
    std::uint8_t style[112] = {};
    float matrix[16] = {};
};

TEST_F(LoadingTipTest, ARiseToTwoMakesTheTipPendingAndItIsDrawnUnderTheIcon) {
    // Install has replaced the first prologue byte with a jump.
    EXPECT_EQ(game.Bytes(LoadingTip::IconDraw.address)[0], 0xE9);
    Frame(0, 0);
    EXPECT_FALSE(LoadingTip::Pending());
    EXPECT_EQ(draw.calls, 0u);
    // Going from 0 straight to 3 counts as a rise, although 2 itself is never seen.
    Frame(3, 0);
    EXPECT_TRUE(LoadingTip::Pending());
    EXPECT_EQ(icon_draw.calls, 2u) << "the game's draw still runs";
    EXPECT_EQ(icon_draw.registers[0], reinterpret_cast<std::uint64_t>(icon));
    ASSERT_EQ(draw.calls, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(format.registers[1]), "orvane_tip_loading");
    EXPECT_EQ(matrix[12], 960.0f);
    EXPECT_EQ(matrix[13], 950.0f);
    EXPECT_EQ(matrix[0], 0.85f);
    EXPECT_EQ(std::memcmp(style, "gfcs\0\0\0\0", 8), 0);
    std::uint32_t kind;
    float size, spacing, colour[4];
    std::memcpy(&kind, style + 8, 4);
    std::memcpy(&size, style + 12, 4);
    std::memcpy(&spacing, style + 84, 4);
    std::memcpy(colour, style + 64, 16);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(size, 0.0f);
    EXPECT_EQ(spacing, 1.2f);
    EXPECT_EQ(colour[3], 1.0f);
    // 3, 3, 0: no second rise; the hidden icon ends the loading whose tip was drawn.
    Frame(3, 0);
    EXPECT_EQ(draw.calls, 2u);
    Frame(0, 0, -1);
    EXPECT_FALSE(LoadingTip::Pending());
    Frame(0, 0);
    EXPECT_EQ(draw.calls, 2u);

    // The other state rises; the icon says not to draw: shown but nothing drawn.
    Put<std::int32_t>(icon, 0x64, 1);
    Frame(0, 2);
    EXPECT_EQ(draw.calls, 2u);
    // With 0x64 still set, a nonzero 0x70 lets the drawing through. The state stays at 2, so this
    // is the tip kept pending from the previous frame.
    Put<std::int32_t>(icon, 0x70, 1);
    Frame(0, 2);
    EXPECT_EQ(draw.calls, 3u);
}

TEST_F(LoadingTipTest, HiddenBeforeDrawingKeepsTheTipForTheNextLoading) {
    Frame(2, 0, -1);
    EXPECT_TRUE(LoadingTip::Pending());
    EXPECT_EQ(draw.calls, 0u);
    // Both states are back at 0, yet the tip is drawn: pending depends on having been shown, not
    // on the current state.
    Frame(0, 0, 0);
    EXPECT_TRUE(LoadingTip::Pending());
    EXPECT_EQ(icon_draw.calls, 2u);
    EXPECT_EQ(format.calls, 1u);
    EXPECT_EQ(draw.calls, 1u);
    // A layout the game refuses draws nothing.
    format.answer = [](GameCall&) { return std::uint64_t{0}; };
    Frame(0, 0, 0);
    EXPECT_EQ(draw.calls, 1u);
}

TEST_F(LoadingTipTest, TheTextIsTheTranslatedSentenceOnItsIdOnly) {
    g_has_loading = false;
    EXPECT_EQ(LoadingTip::Text(nullptr, "orvane_tip_loading", &Lookup), nullptr);
    g_has_loading = true;
    const void* record = LoadingTip::Text(nullptr, "orvane_tip_loading", &Lookup);
    ASSERT_NE(record, nullptr);
    // The record holds the text's byte length as 16 bits at offset 2 and the text itself from
    // offset 28.
    std::uint16_t bytes;
    std::memcpy(&bytes, static_cast<const std::uint8_t*>(record) + 2, 2);
    EXPECT_EQ(std::string(static_cast<const char*>(record) + 28, bytes), English);
    EXPECT_EQ(LoadingTip::Text(nullptr, "orvane_tip_loading", &Lookup), record);
    // One lookup failed and one succeeded; the repeated call returned the same record without
    // asking again.
    EXPECT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(LoadingTip::Text(nullptr, "orvane_tip_other", &Lookup), reinterpret_cast<void*>(9));
    EXPECT_EQ(g_asked.back(), "orvane_tip_other");

    // In a listed language the sentence is that table's.
    LoadingTip::ResetForTests();
    // The cell holds a pointer to the language code, not its characters. The reset above is needed
    // first, or the cached English record would be returned.
    Put(game.Bytes(LanguageCell), 0, reinterpret_cast<std::uint64_t>("FR"));
    record = LoadingTip::Text(nullptr, "orvane_tip_loading", &Lookup);
    std::memcpy(&bytes, static_cast<const std::uint8_t*>(record) + 2, 2);
    EXPECT_EQ(std::string(static_cast<const char*>(record) + 28, bytes),
              Language::Lookup(2, English));
}

TEST_F(LoadingTipTest, OtherCodeAtThePlaceIsLogged) {
    // This game never receives the planted prologue, so Install finds other bytes at the draw's
    // address.
    SyntheticGame other;
    LoadingTip::Install(other.Base(), other.Generator(), Hooks::StubCapacity);
    EXPECT_TRUE(LoggedContains("Orvane: the loading icon's draw is not the expected code"));
    MenuText::SetGame(reinterpret_cast<char*>(game.Base()));
}

} // namespace

} // namespace LoadingTipFile
