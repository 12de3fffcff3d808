// Line metrics of a handle: the horizontal line and the vertical column from the font's glyph box,
// and the queries' failures and trace.
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "core/libraries/font/font_fixture.h"
#include "core/libraries/font/fontft_internal.h"

namespace FontTest {
namespace {

using FontLayout = OpenFontFixture;

// FreeType's scale of font units to 26.6 at a pixel size, and its rounded 16.16 product.
std::int64_t Scale(double pixels, std::uint32_t em) {
    // At 24 pixels and 2048 units the size is 1536, and the result is 1536 * 65536 / 2048 = 49152,
    // or 0.75 in 16.16. Adding half the divisor rounds to nearest.
    const std::int64_t size = static_cast<std::int64_t>(pixels * 64);
    return (size * 0x10000 + em / 2) / em;
}

std::int64_t Mul(std::int64_t a, std::int64_t b) {
    // Integer division cuts toward zero, so the half added must have the sign of a. For -3 at
    // 49152 the exact product is -2.25 and this gives -2; a positive half would give -1. The scale
    // b is taken to be positive.
    return (a * b + (a >= 0 ? 0x8000 : -0x8000)) / 0x10000;
}

// Repeats the layout arithmetic in integers, in FreeType's 26.6 units, so that rounding agrees as
// well.
TEST_F(FontLayout, TheLineAndTheColumnFollowTheGlyphBox) {
    const FontTables table = ReadFontTables();
    ASSERT_EQ(table.units_per_em, 2048u);
    struct Case {
        float size;
        float weight;
    };
    for (const Case c : {Case{24, 1}, Case{17.5f, 1}, Case{40, 1.03f}}) {
        SCOPED_TRACE(c.size);
        ASSERT_EQ(sceFontSetScalePixel(handle, c.size, c.size), 0);
        ASSERT_EQ(sceFontSetEffectWeight(handle, c.weight, c.weight, 0), 0);
        const std::int64_t s = Scale(c.size, table.units_per_em);
        const std::int64_t em = s * table.units_per_em / 0x10000;
        // Half of the height the weight adds goes above the box and half below: the line grows by
        // 2 * v in all, while effectHeight reports v.
        const std::int64_t v =
            static_cast<std::int64_t>(handle->style.weight_y_delta * static_cast<float>(em)) / 2;
        const std::int64_t top = Mul(table.y_max, s) + v;
        const std::int64_t bottom = Mul(table.y_min, s) - v;
        OrbisFontHorizontalLayout line{};
        ASSERT_EQ(sceFontGetHorizontalLayout(handle, &line), 0);
        EXPECT_FLOAT_EQ(line.baseLineY, top / 64.0f);
        EXPECT_FLOAT_EQ(line.lineHeight, (top - bottom) / 64.0f);
        EXPECT_FLOAT_EQ(line.effectHeight, v / 64.0f);

        // The column is centred on its baseline, so the wider side counts twice. Scaled extents of
        // 100 and -120 give half = 120, a width of 240 / 64 = 3.75 and a baseline at -1.875.
        const std::int64_t half = std::max(Mul(table.x_max, s), -Mul(table.x_min, s));
        OrbisFontVerticalLayout column{};
        ASSERT_EQ(sceFontGetVerticalLayout(handle, &column), 0);
        EXPECT_FLOAT_EQ(column.columnWidth, 2 * half / 64.0f);
        EXPECT_FLOAT_EQ(column.baseLineX, -half / 64.0f);
        EXPECT_FLOAT_EQ(column.effectWidth, v / 64.0f);
    }
    EXPECT_EQ(handle->lock, 0u);
}

TEST_F(FontLayout, FailuresZeroTheRecordAndLeaveTheHandleUnlocked) {
    OrbisFontVerticalLayout column{1, 2, 3};
    EXPECT_EQ(sceFontGetVerticalLayout(nullptr, &column), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(column.columnWidth, 0.0f);
    EXPECT_EQ(sceFontGetVerticalLayout(handle, nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(handle->lock, 0u);
    OrbisFontHorizontalLayout line{1, 2, 3};
    EXPECT_EQ(sceFontGetHorizontalLayout(handle, nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LoggedContains("NULL_POINTER"));
    EXPECT_EQ(handle->lock, 0u);
    // A handle whose font slot is no open font.
    const u32 slot = handle->font_slot;
    handle->font_slot = 3;
    EXPECT_EQ(sceFontGetHorizontalLayout(handle, &line), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(line.lineHeight, 0.0f);
    EXPECT_TRUE(LoggedContains("fail detail rc="));
    handle->font_slot = 1000;
    EXPECT_EQ(sceFontGetVerticalLayout(handle, &column), ORBIS_FONT_ERROR_INVALID_HANDLE);
    handle->font_slot = slot;
    EXPECT_EQ(handle->lock, 0u);
}

TEST_F(FontLayout, OnlyTheFirst120SuccessfulQueriesAreTraced) {
    OrbisFontHorizontalLayout line{};
    // One query more than the limit of 120 uses up the budget, whatever was left of it. The query
    // after the loop must then leave the count unchanged, even if that count is below 120.
    for (int i = 0; i < 121; ++i) {
        ASSERT_EQ(sceFontGetHorizontalLayout(handle, &line), 0);
    }
    // The budget is the process's: earlier tests of this program may have used some of it.
    EXPECT_LE(LoggedCount("GetHorizontalLayoutTrace: "), 120u);
    const std::size_t seen = LoggedCount("GetHorizontalLayoutTrace: ");
    ASSERT_EQ(sceFontGetHorizontalLayout(handle, &line), 0);
    EXPECT_EQ(LoggedCount("GetHorizontalLayoutTrace: "), seen);
}

} // namespace
} // namespace FontTest
