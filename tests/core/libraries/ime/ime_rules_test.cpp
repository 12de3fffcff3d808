// The IME records, the parameter rules of each SDK version on both sides of its thresholds, the
// panel sizes, and the keyboard's layouts, key reports, colours and glyphs.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "common/elf_info.h"
#include "core/libraries/ime/ime.h"
#include "core/libraries/ime/ime_kb_layout.h"
#include "core/libraries/ime/sdk_version.h"

namespace {

using namespace Libraries::Ime;
using ImeTest::SdkVersion;

// The record counts as cleared when no byte but those of the user id is left set, which a check
// field by field would not show for padding.
TEST(ImeRecords, ParamInitClearsTheRecordAndSetsNoUser) {
    OrbisImeParam param;
    // The 0xFF fill makes any byte that the init call leaves alone show up as non-zero in the loop
    // below.
    std::memset(&param, 0xFF, sizeof(param));
    sceImeParamInit(&param);
    EXPECT_EQ(param.user_id, -1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&param);
    // The loop starts at 4 because the user id fills the first four bytes with ones (-1);
    // everything after it, padding included, must be zero.
    for (std::size_t i = 4; i < sizeof(param); ++i) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    // The null call has no result to compare: it passes by returning.
    sceImeParamInit(nullptr);
}

// Thresholds are tested in pairs, the last version below and the first one at the limit, so a
// comparison that is off by one fails. 0x14FFFFF and 0x1500000, for example, differ in their
// option mask and in whether user -1 is accepted.
TEST(ImeRules, MasksFollowTheSdkVersionOnBothSidesOfEachThreshold) {
    struct Case {
        std::uint32_t version;
        std::uint32_t option_mask;
        // The language mask needs 64 bits: from 0x5000000 on it holds bit 32, and at 0x10000000
        // bit 33 as well.
        std::uint64_t languages;
        bool minus_one_user;
        bool ext_bit_11;
    };
    // Rows run by rising version and the masks only gain bits on the way. The option mask gets
    // 0x100 at 0x1500000, 0x800 at 0x1750000, 0x1000 at 0x3000000, 0x2000 at 0x3500000 and 0x4000
    // at 0x4000000. A new threshold needs a row on each of its sides.
    const Case cases[] = {
        {0, 0xFF, 0x1FFFFF, true, false},
        {0x14FFFFF, 0xFF, 0x1FFFFF, true, false},
        {0x1500000, 0x1FF, 0x1FFFFF, false, false},
        {0x155FFFF, 0x1FF, 0x1FFFFF, false, false},
        {0x1560000, 0x1FF, 0x1FFFFF, false, true},
        {0x174FFFF, 0x1FF, 0x1FFFFF, false, true},
        {0x1750000, 0x9FF, 0x1FFFFF, false, true},
        {0x1FFFFFF, 0x9FF, 0x1FFFFF, false, true},
        {0x2000000, 0x9FF, 0x11FFFFF, false, true},
        {0x2500000, 0x9FF, 0x31FFFFF, false, true},
        {0x3000000, 0x19FF, 0x31FFFFF, false, true},
        {0x34FFFFF, 0x19FF, 0x31FFFFF, false, true},
        {0x3500000, 0x39FF, 0x31FFFFF, false, true},
        {0x3FFFFFF, 0x39FF, 0x31FFFFF, false, true},
        {0x4000000, 0x79FF, 0x31FFFFF, false, true},
        {0x5000000, 0x79FF, 0x1FF1FFFFFull, false, true},
        {0x6000000, 0x79FF, 0x1FF1FFFFFull, false, true},
        {0x10000000, 0x79FF, 0x3FF1FFFFFull, false, true},
    };
    for (const Case& c : cases) {
        // All rows share the same assertion lines, so the trace is what tells which version
        // failed.
        SCOPED_TRACE(testing::Message() << std::hex << c.version);
        EXPECT_EQ(ImeOptionBaseMask(c.version), c.option_mask);
        // Bit 0x200 is accepted at each of these versions although no base mask contains it, so it
        // is added by hand here and in the next line.
        EXPECT_TRUE(ImeOptionAllowed(c.version, c.option_mask | 0x200));
        // These are the low 16 bits that must be refused. For version 0 that is ~(0xFF | 0x200) &
        // 0xFFFF = 0xFD00.
        const std::uint32_t outside = ~(c.option_mask | 0x200) & 0xFFFF;
        // x & (~x + 1) keeps the lowest set bit, so a single forbidden bit is tried alone: 0x100
        // out of 0xFD00 for version 0, and 0x400 out of 0x8400 from 0x4000000 on.
        EXPECT_FALSE(ImeOptionAllowed(c.version, outside & (~outside + 1)));
        EXPECT_EQ(ImeLanguageMask(c.version), c.languages);
        EXPECT_EQ(ImeUserIdAllowed(c.version, -1), c.minus_one_user);
        EXPECT_FALSE(ImeUserIdAllowed(c.version, -2));
        EXPECT_TRUE(ImeUserIdAllowed(c.version, 254));
        // 255 stops being a valid user id at the same threshold as -1, while 254 stays valid on
        // both sides.
        EXPECT_EQ(ImeUserIdAllowed(c.version, 255), c.version < 0x1500000);
        EXPECT_EQ(ImeExtendedOptionAllowed(c.version, 0x800), c.ext_bit_11);
        EXPECT_FALSE(ImeExtendedOptionAllowed(c.version, 0x4000));
        // 0x4000 is refused alone at every version in the table. Together with 0x80 it passes from
        // 0x6000000 on, so the answer depends on the combination and not just on a mask.
        EXPECT_EQ(ImeExtendedOptionAllowed(c.version, 0x4080), c.version >= 0x6000000);
        // 0x1DF is the low nine bits without 0x20, the bit that the next line expects to be
        // refused by itself.
        EXPECT_TRUE(ImeExtendedOptionAllowed(c.version, 0x1DF));
        EXPECT_FALSE(ImeExtendedOptionAllowed(c.version, 0x20));
    }
}

// Each of the first two checks meets one condition and misses the other: the option below the
// version limit, then the version without the option. Both must hold before the range doubles from
// 1920 x 1080.
TEST(ImeRules, PositionsMayReachFourKOnlyWithOver2kFromSdk150) {
    EXPECT_EQ(ImePositionRange(0x14FFFFF, OrbisImeOption::Over2k).width, 1920.0f);
    EXPECT_EQ(ImePositionRange(0x1500000, 0).height, 1080.0f);
    const ImePositionLimit big = ImePositionRange(0x1500000, OrbisImeOption::Over2k);
    EXPECT_EQ(big.width, 3840.0f);
    EXPECT_EQ(big.height, 2160.0f);
}

TEST(ImePanelSize, AnswersBySdkVersionTypeAndOptions) {
    struct Case {
        std::uint32_t version;
        std::uint32_t type;
        std::uint32_t option;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Type 4 is the narrow panel, 370 wide against 793. Below 0x1700000 the height drops to 368,
    // except for type 2, which keeps 408; the Password rows of types 0 and 3 get 368 there and
    // type 0 is back at 408 from 0x1700000. Over2k doubles both sides: 370 x 402 becomes 740 x
    // 804.
    const Case cases[] = {
        {0x1700000, 4, 0, 370, 402},
        {0x16FFFFF, 4, 0, 370, 368},
        {0x4000000, 4, OrbisImeOption::Over2k, 740, 804},
        {0x1700000, 1, 0, 793, 408},
        {0x16FFFFF, 1, 0, 793, 368},
        {0x16FFFFF, 0, OrbisImeOption::Password, 793, 368},
        {0x16FFFFF, 2, 0, 793, 408},
        {0x16FFFFF, 3, OrbisImeOption::Password, 793, 368},
        {0x1700000, 0, OrbisImeOption::Password, 793, 408},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " type " << c.type);
        // The version is process-wide state. The object puts the old one back at the end of each
        // pass, so no row sees the version of the row before it.
        SdkVersion sdk(c.version);
        OrbisImeParam param{};
        param.type = c.type;
        param.option = c.option;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        ASSERT_EQ(sceImeGetPanelSize(&param, &width, &height), 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
}

TEST(ImePanelSize, RefusalsWriteNothing) {
    // At this version the option mask is 0x1FF, so the 0x800 used below still lies outside it.
    SdkVersion sdk(0x1500000);
    OrbisImeParam param{};
    // Seven is no size the panel can have. If it is still there at the end, none of the refused
    // calls wrote to the outputs that they were given.
    std::uint32_t width = 7;
    std::uint32_t height = 7;
    EXPECT_EQ(sceImeGetPanelSize(nullptr, &width, &height), ImeError::InvalidAddress);
    EXPECT_EQ(sceImeGetPanelSize(&param, nullptr, &height), ImeError::InvalidAddress);
    EXPECT_EQ(sceImeGetPanelSize(&param, &width, nullptr), ImeError::InvalidAddress);
    // The type is one past the highest that the size table uses. It goes back to 0 before the
    // option is tried, so that the last refusal can come from the option alone.
    param.type = 5;
    EXPECT_EQ(sceImeGetPanelSize(&param, &width, &height), ImeError::InvalidType);
    param.type = 0;
    param.option = 0x800; // a bit from SDK 1.75 only
    EXPECT_EQ(sceImeGetPanelSize(&param, &width, &height), ImeError::InvalidOption);
    EXPECT_EQ(width, 7u);
    EXPECT_EQ(height, 7u);
}

// Labels come in the order of the key table, which is what lets the tests compare whole rows. A
// key that spans rows is listed under its first row only, and keys of other kinds, such as Shift
// or Done, are left out.
std::vector<std::string> LabelsOfRow(const ImeKbLayout& layout, int row) {
    std::vector<std::string> labels;
    for (const ImeKbKey& key : layout.Keys()) {
        if (key.row == row && key.kind == ImeKbKeyKind::Char) {
            labels.emplace_back(key.label);
        }
    }
    return labels;
}

TEST(ImeKbLayouts, TheEightLayoutsHaveTheirKeysRowsAndNoOverlaps) {
    const struct {
        // Key and row counts in index order. Spanning keys make the key count smaller than the
        // number of cells: layout 0 has 55 keys on a grid of 6 x 10.
        std::uint64_t keys;
        std::uint8_t rows;
    } expected[] = {{55, 6}, {55, 6}, {51, 6}, {51, 6}, {65, 7}, {55, 7}, {65, 7}, {55, 7}};
    for (std::size_t i = 0; i < ImeKbLayoutCount; ++i) {
        SCOPED_TRACE(i);
        const ImeKbLayout& layout = ImeKbBuiltInLayout(i);
        EXPECT_EQ(layout.key_count, expected[i].keys);
        EXPECT_EQ(layout.rows, expected[i].rows);
        EXPECT_EQ(layout.columns, 10);
        EXPECT_EQ(layout.function_rows, 2);
        // Cells taken so far, stored as row * 10 + column, so row 3, column 5 is 35. The number is
        // unique while columns stay below 10, which is checked before each insert.
        std::set<int> covered;
        for (const ImeKbKey& key : layout.Keys()) {
            for (int r = key.row; r < key.row + key.row_span; ++r) {
                for (int c = key.column; c < key.column + key.column_span; ++c) {
                    EXPECT_LT(c, 10);
                    EXPECT_LT(r, layout.rows);
                    // The insert reports false when an earlier key already covers the cell, which
                    // is how an overlap shows.
                    EXPECT_TRUE(covered.insert(r * 10 + c).second) << r << "," << c;
                }
            }
        }
    }
    EXPECT_EQ(LabelsOfRow(ImeKbBuiltInLayout(1), 3),
              (std::vector<std::string>{"Z", "X", "C", "V", "B", "N", "M", "-", "_", "/"}));
    EXPECT_EQ(
        LabelsOfRow(ImeKbBuiltInLayout(3), 3),
        (std::vector<std::string>{"\u00B3", "\u00BC", "\u00BD", "\u00BE", "\u2116", "\u00B7"}));
    // The second accent pages hold only their first row's characters above the function rows.
    EXPECT_EQ(LabelsOfRow(ImeKbBuiltInLayout(7), 0).size(), 6u);
    for (int row = 1; row <= 4; ++row) {
        EXPECT_TRUE(LabelsOfRow(ImeKbBuiltInLayout(5), row).empty()) << row;
    }
}

TEST(ImeKbLayouts, StateChoosesTheLayout) {
    const struct {
        // The states below read mode, shift, page.
        ImeKbLayoutState state;
        std::size_t layout;
    } cases[] = {
        {{0, 0, 0}, 0}, {{0, 1, 0}, 1}, {{0, 2, 1}, 1}, {{1, 2, 0}, 2}, {{1, 0, 1}, 3},
        {{2, 0, 0}, 4}, {{2, 0, 1}, 5}, {{2, 1, 0}, 6}, {{2, 2, 1}, 7}, {{9, 1, 1}, 0},
    };
    // In mode 0 either shift value gives layout 1 and the page is ignored. In mode 1 the page
    // alone decides between 2 and 3. In mode 2 both count: 4, plus 2 if shifted, plus the page, so
    // {2, 1, 0} is 6. An unknown mode such as 9 falls back to layout 0.
    for (const auto& c : cases) {
        // Addresses are compared: the selection has to return the built-in layout itself, not an
        // equal copy.
        EXPECT_EQ(&SelectImeKbLayout(c.state), &ImeKbBuiltInLayout(c.layout)) << c.layout;
    }
}

TEST(ImeKbLayouts, ModeShiftAndPageChanges) {
    // The state starts on page 1 so that the reset to page 0 by the first mode switch can be seen.
    ImeKbLayoutState state{0, 0, 1};
    // The caller keeps this value between switches. It holds the mode that leaving the symbols
    // returns to, so it must be passed to each call together with the state.
    std::uint8_t saved = 0;
    ImeKbSwitchMode(state, saved, 2); // to accents
    EXPECT_EQ(state.mode, 2);
    EXPECT_EQ(saved, 2);
    EXPECT_EQ(state.page, 0);
    ImeKbSwitchMode(state, saved, 1); // symbols remember accents
    EXPECT_EQ(state.mode, 1);
    EXPECT_EQ(saved, 2);
    // Symbols have two pages and turning wraps both ways: one back from page 0 lands on page 1,
    // and three forward from page 1 lands on page 0.
    ImeKbTurnPage(state, -1);
    EXPECT_EQ(state.page, 1);
    ImeKbTurnPage(state, 3);
    EXPECT_EQ(state.page, 0);
    ImeKbSwitchMode(state, saved, 1); // and go back to them
    EXPECT_EQ(state.mode, 2);
    ImeKbSwitchMode(state, saved, 2); // the same mode again means letters
    EXPECT_EQ(state.mode, 0);
    EXPECT_EQ(saved, 0);
    ImeKbTurnPage(state, 1); // letters have no pages
    EXPECT_EQ(state.page, 0);
    // Shift runs 0, 1, 2 and back to 0; the fourth step proves that the cycle starts over.
    for (const std::uint8_t next : {1, 2, 0, 1}) {
        ImeKbCycleShift(state);
        EXPECT_EQ(state.shift, next);
    }
    int row = -1;
    int column = -1;
    // Done sits in the last of the six rows. The search goes by state and not by layout number, so
    // the same kind can be found in one mode and be absent in another, as the two refusals below
    // show.
    ASSERT_TRUE(ImeKbFindKeyOfKind({0, 0, 0}, ImeKbKeyKind::Done, row, column));
    EXPECT_EQ(row, 5);
    EXPECT_EQ(column, 8);
    ASSERT_TRUE(ImeKbFindKeyOfKind({1, 0, 0}, ImeKbKeyKind::PageNext, row, column));
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 9);
    EXPECT_FALSE(ImeKbFindKeyOfKind({2, 0, 0}, ImeKbKeyKind::PageNext, row, column));
    EXPECT_FALSE(ImeKbFindKeyOfKind({1, 0, 0}, ImeKbKeyKind::Shift, row, column));
}

TEST(ImeKbKeys, PressesReportTheirUsageAndCharacter) {
    const struct {
        ImeKbKeyKind kind;
        const char* label;
        // Usages are the key codes of the USB HID keyboard page: "a" is 4, "1" is 30, Enter is 40.
        // A shifted character shares the code of its key, which is why "0" and ")" are both 39.
        std::uint16_t usage;
        std::uint16_t character;
    } cases[] = {
        {ImeKbKeyKind::Char, "a", 4, 'a'},
        {ImeKbKeyKind::Char, "Z", 29, 'Z'},
        {ImeKbKeyKind::Char, "1", 30, '1'},
        {ImeKbKeyKind::Char, "0", 39, '0'},
        {ImeKbKeyKind::Char, ")", 39, ')'},
        {ImeKbKeyKind::Char, "$", 33, '$'},
        {ImeKbKeyKind::Char, "\\", 49, '\\'},
        {ImeKbKeyKind::Char, "\"", 52, '"'},
        {ImeKbKeyKind::Char, "~", 53, '~'},
        {ImeKbKeyKind::Char, "?", 56, '?'},
        {ImeKbKeyKind::Char, "()", 38, '('},
        {ImeKbKeyKind::Char, "\u00E0", 0, 0xE0},
        {ImeKbKeyKind::Char, "\u20A9", 0, 0x20A9},
        {ImeKbKeyKind::Char, "\xF0\x9F\x98\x80", 0, 0}, // four bytes
        {ImeKbKeyKind::Char, "\xE2\x82", 0, 0},         // cut short
        {ImeKbKeyKind::Char, "", 0, 0},
        {ImeKbKeyKind::Shift, nullptr, 225, 0},
        {ImeKbKeyKind::Symbols, "@#:", 58, 0},
        {ImeKbKeyKind::Symbols, "ABC", 60, 0},
        {ImeKbKeyKind::Accents, "\u00E0", 59, 0},
        {ImeKbKeyKind::Accents, "ABC", 60, 0},
        {ImeKbKeyKind::Space, "Space", 44, 32},
        {ImeKbKeyKind::Backspace, nullptr, 42, 0},
        {ImeKbKeyKind::CursorLeft, nullptr, 80, 0},
        {ImeKbKeyKind::CursorRight, nullptr, 79, 0},
        {ImeKbKeyKind::CursorUp, nullptr, 82, 0},
        {ImeKbKeyKind::CursorDown, nullptr, 81, 0},
        {ImeKbKeyKind::Keyboard, "\u2328", 61, 0},
        {ImeKbKeyKind::Menu, "...", 118, 0},
        {ImeKbKeyKind::Pointer, "x", 62, 0},
        {ImeKbKeyKind::Enter, nullptr, 40, 13},
        {ImeKbKeyKind::Done, "Go", 40, 13},
        {ImeKbKeyKind::PagePrev, "<", 80, 0},
        {ImeKbKeyKind::PageNext, ">", 79, 0},
        {ImeKbKeyKind::Blank, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        const ImeKbKeyReport report = ImeKbReportOf(c.kind, c.label);
        EXPECT_EQ(report.usage, c.usage) << (c.label ? c.label : "(null)");
        EXPECT_EQ(report.character, c.character) << (c.label ? c.label : "(null)");
    }
    // Both line ends map to the code of Enter, and character 8 to that of Backspace.
    EXPECT_EQ(ImeKbCharUsage('\n'), 40);
    EXPECT_EQ(ImeKbCharUsage('\r'), 40);
    EXPECT_EQ(ImeKbCharUsage(8), 42);
}

TEST(ImeKbKeys, CurrencyKeyFollowsTheLanguagesAndEnterLabelsTheirValue) {
    // The rows with two bits fix the priority: 0x4000 wins over 0x2000, that over 0x40000, and
    // that over 0x4. With none of the known bits, or with no languages at all, the euro sign is
    // used.
    const struct {
        std::uint64_t languages;
        const char* symbol;
    } cases[] = {
        {0x4000 | 0x2000, "\u20A9"},
        {0x2000 | 0x40000, "\u00A5"},
        {0x40000 | 0x4, "\u00A3"},
        {0x4, "$"},
        {0x20000, "$"},
        {0x100000, "$"},
        {0, "\u20AC"},
        {0x1, "\u20AC"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ImeKbCurrencySymbol(c.languages), c.symbol) << c.languages;
    }
    // The first two arguments are varied one at a time against the call that matches, and either
    // change is enough to turn the answer to false.
    EXPECT_TRUE(ImeKbIsCurrencyKey(1, 0, 3, 5));
    EXPECT_FALSE(ImeKbIsCurrencyKey(1, 1, 3, 5));
    EXPECT_FALSE(ImeKbIsCurrencyKey(0, 0, 3, 5));
    // The replaced symbol is reported like a printed label: the dollar sign gives usage 33 and its
    // own code 36.
    EXPECT_EQ(ImeKbReportOf(ImeKbKeyKind::Char, ImeKbCurrencySymbol(0x4)).usage, 33);
    EXPECT_EQ(ImeKbReportOf(ImeKbKeyKind::Char, ImeKbCurrencySymbol(0x4)).character, 36);
    EXPECT_EQ(ImeKbReportOf(ImeKbKeyKind::Char, ImeKbCurrencySymbol(0x4000)).character, 0x20A9);
    EXPECT_STREQ(ImeKbEnterLabelText(0), "Done");
    EXPECT_STREQ(ImeKbEnterLabelText(1), "Send");
    EXPECT_STREQ(ImeKbEnterLabelText(2), "Search");
    EXPECT_STREQ(ImeKbEnterLabelText(3), "Go");
    // A value past the last known label falls back to "Done".
    EXPECT_STREQ(ImeKbEnterLabelText(4), "Done");
}

TEST(ImePanelColors, DefaultsOrTheGamesNineColours) {
    ImePanelColors colors{};
    InitImePanelColors(colors, nullptr);
    // In ImGui's default packing red is the lowest byte and alpha the highest, so the special
    // colour below is red 0x1E, green 0x5A, blue 0xAA, fully opaque.
    EXPECT_EQ(colors.base, 0xFF121212u);
    EXPECT_EQ(colors.special, 0xFFAA5A1Eu);
    OrbisImeParamExtended extended{};
    extended.color_base = {0x11, 0x22, 0x33, 0x44};
    extended.color_special = {1, 2, 3, 4};
    InitImePanelColors(colors, &extended); // colours not switched on
    EXPECT_EQ(colors.base, 0xFF121212u);
    extended.option = OrbisImeExtOption::UseColors;
    InitImePanelColors(colors, &extended);
    EXPECT_EQ(colors.base, IM_COL32(0x11, 0x22, 0x33, 0x44));
    EXPECT_EQ(colors.special, IM_COL32(1, 2, 3, 4));
    // Once the switch is on, all the colours come from the game. One that it left at zero stays
    // zero and does not fall back to a default.
    EXPECT_EQ(colors.line, 0u);
}

// The arguments are start, current time, duration and peak. A negative start, a zero duration, a
// zero peak or a time before the start each give 0.
TEST(ImePulse, RisesAndFallsInsideItsDurationOnly) {
    EXPECT_EQ(ImePulse(-1.0, 0.1, 0.2, 2.0f), 0.0f);
    EXPECT_EQ(ImePulse(1.0, 1.1, 0.0, 2.0f), 0.0f);
    EXPECT_EQ(ImePulse(1.0, 1.1, 0.2, 0.0f), 0.0f);
    EXPECT_EQ(ImePulse(1.0, 0.9, 0.2, 2.0f), 0.0f);
    EXPECT_EQ(ImePulse(1.0, 1.25, 0.2, 2.0f), 0.0f);
    // 0.5, 0.75 and 0.25 are exact in binary, so this compares the very end of the pulse without
    // rounding.
    EXPECT_EQ(ImePulse(0.5, 0.75, 0.25, 2.0f), 0.0f); // the end is outside
    // Halfway through, 0.1 of 0.2 seconds, the pulse reaches its peak of 2. The times are not
    // exact in binary, hence the tolerance.
    EXPECT_NEAR(ImePulse(1.0, 1.1, 0.2, 2.0f), 2.0f, 1e-5f);
    EXPECT_EQ(ImePulse(1.0, 1.0, 0.2, 2.0f), 0.0f);
}

TEST(ImeKbGlyphs, TheFontRangesHoldEveryCharacterTheKeyboardShows) {
    ImFontGlyphRangesBuilder builder;
    CollectImeKbGlyphs(builder);
    // These are named one by one because some, such as the won sign, are chosen at run time and
    // need not stand in a layout table.
    for (const ImWchar c :
         {ImWchar{0x20A9}, ImWchar{0x00B7}, ImWchar{0x25B2}, ImWchar{0x25B6}, ImWchar{0x25BC},
          ImWchar{0x25C0}, ImWchar{0x2328}, ImWchar{0x2316}, ImWchar{0x25B3}, ImWchar{0x25A2},
          ImWchar{0x0178}, ImWchar{0x2116}, ImWchar{'$'}, ImWchar{'G'}, ImWchar{'S'}}) {
        EXPECT_TRUE(builder.GetBit(c)) << std::hex << c;
    }
    // Every label and hint of every layout.
    for (std::size_t i = 0; i < ImeKbLayoutCount; ++i) {
        for (const ImeKbKey& key : ImeKbBuiltInLayout(i).Keys()) {
            for (const char* text : {key.label, key.hint}) {
                if (text != nullptr) {
                    // Just the first character of a text is looked up, so "ABC" checks its A.
                    const std::uint32_t c = ImeKbFirstCodePoint(text);
                    EXPECT_TRUE(builder.GetBit(c)) << text;
                }
            }
        }
    }
    // A character that the keyboard never shows must be missing, otherwise a builder with every
    // bit set would pass too.
    EXPECT_FALSE(builder.GetBit(0x4E00));
}

} // namespace
