// Metrics of one character: against the font's own advance table, through FreeType's size
// fallbacks, and the failures with their rate-limited lines.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/libraries/font/font_fixture.h"
#include "core/libraries/font/fontft_internal.h"

namespace FontTest {
namespace {

// Units per em and advances that a reader other than FreeType took from the font's tables.
struct AdvanceTable {
    u32 units_per_em = 0;
    std::map<u32, u32> advances;
};

AdvanceTable ReadAdvanceTable(const std::filesystem::path& path) {
    AdvanceTable table;
    std::ifstream in{path};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words{line};
        std::string key;
        words >> key;
        if (key == "units_per_em") {
            words >> table.units_per_em;
        } else if (key == "advance") {
            std::string code;
            u32 advance = 0;
            words >> code >> advance;
            table.advances[std::stoul(code.substr(2), nullptr, 16)] = advance;
        }
    }
    return table;
}

const std::filesystem::path Here =
    std::filesystem::path{ORVANE_SOURCE_DIR} / "tests" / "core" / "libraries" / "font";

// A bitmap-only font of one 12-pixel strike holding 'A' (8 x 10 pixels, advance 9).
std::string BitmapFont() {
    std::string glyph = "STARTCHAR A\nENCODING 65\nSWIDTH 750 0\nDWIDTH 9 0\nBBX 8 10 0 0\n"
                        "BITMAP\n";
    for (int row = 0; row < 10; ++row) {
        glyph += row % 2 == 0 ? "FF\n" : "81\n";
    }
    glyph += "ENDCHAR\n";
    return "STARTFONT 2.1\nFONT -test-bitmap-medium-r-normal--12-120-72-72-c-90-iso10646-1\n"
           "SIZE 12 72 72\nFONTBOUNDINGBOX 8 10 0 0\nSTARTPROPERTIES 3\nFONT_ASCENT 10\n"
           "FONT_DESCENT 2\nPIXEL_SIZE 12\nENDPROPERTIES\nCHARS 1\n" +
           glyph + "ENDFONT\n";
}

using FontGlyph = OpenFontFixture;

TEST_F(FontGlyph, BothMetricExportsAgreeWithTheAdvanceTable) {
    const AdvanceTable table = ReadAdvanceTable(Here / "dejavu_sans_hmtx.txt");
    ASSERT_EQ(table.units_per_em, 2048u);
    ASSERT_FALSE(table.advances.empty());
    renderer = MakeRenderer();
    ASSERT_EQ(sceFontSetScalePixel(handle, 24, 24), 0);
    ASSERT_EQ(sceFontBindRenderer(handle, renderer), 0);
    ASSERT_EQ(sceFontSetupRenderScalePoint(handle, 18, 18), 0);
    ASSERT_EQ(sceFontSetResolutionDpi(handle, 144, 144), 0);
    for (const auto& [code, advance] : table.advances) {
        SCOPED_TRACE(code);
        OrbisFontGlyphMetrics plain{};
        ASSERT_EQ(sceFontGetCharGlyphMetrics(handle, code, &plain), 0);
        EXPECT_NEAR(plain.horizontal_advance, advance * 24.0 / table.units_per_em, 1.0 / 64);
        EXPECT_EQ(plain.vertical_advance, 0.0f);
        // 18 points at the render style's own 72 dpi are 18 pixels.
        OrbisFontGlyphMetrics rendered{};
        ASSERT_EQ(sceFontGetRenderCharGlyphMetrics(handle, code, &rendered), 0);
        EXPECT_NEAR(rendered.horizontal_advance, advance * 18.0 / table.units_per_em, 1.0 / 64);
    }
    EXPECT_EQ(handle->lock, 0u);
    EXPECT_EQ(handle->render_lock, 0u);
    ASSERT_EQ(sceFontUnbindRenderer(handle), 0);
    OrbisFontGlyphMetrics metrics{};
    EXPECT_EQ(sceFontGetRenderCharGlyphMetrics(handle, 'A', &metrics), ORBIS_FONT_ERROR_NOT_BOUND);
}

TEST_F(FontGlyph, SizesFreeTypeRefusesAreClampedAndScaledBack) {
    const AdvanceTable table = ReadAdvanceTable(Here / "dejavu_sans_hmtx.txt");
    ASSERT_EQ(sceFontSetScalePixel(handle, 70000, 70000), 0);
    OrbisFontGlyphMetrics metrics{};
    ASSERT_EQ(sceFontGetCharGlyphMetrics(handle, 'W', &metrics), 0);
    const double expected = table.advances.at('W') * 70000.0 / table.units_per_em;
    // FreeType sizes the glyph at 65535 pixels; the ratio brings it back to 70000.
    EXPECT_NEAR(metrics.horizontal_advance, expected, expected * 1e-4);

    FT_Face face = CreateFreeTypeFaceFromBytes(sans.data(), sans.size(), 0);
    ASSERT_NE(face, nullptr);
    FT_F26Dot6 w = 0;
    FT_F26Dot6 h = 0;
    EXPECT_EQ(Internal::SetCharSizeWithFallback(face, 70000 * 64, 70000 * 64, 72, 72, &w, &h), 0);
    EXPECT_EQ(w, 0x3FFFC0);
    EXPECT_EQ(h, 0x3FFFC0);
    DoneFreeTypeFace(face);
}

TEST_F(FontGlyph, ABitmapFontIsMeasuredOnItsStrikeAndScaled) {
    const std::string bdf = BitmapFont();
    const std::vector<u8> bytes{bdf.begin(), bdf.end()};
    OrbisFontHandle* bitmap = Open(bytes);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_EQ(sceFontSetScalePixel(bitmap, 13, 13), 0);
    OrbisFontGlyphMetrics metrics{};
    ASSERT_EQ(sceFontGetCharGlyphMetrics(bitmap, 'A', &metrics), 0);
    EXPECT_NEAR(metrics.horizontal_advance, 9.0 * 13 / 12, 1e-4);
    EXPECT_NEAR(metrics.width, 8.0 * 13 / 12, 1e-4);
    EXPECT_NEAR(metrics.height, 10.0 * 13 / 12, 1e-4);
}

TEST_F(FontGlyph, FailuresZeroTheRecordAndLogOnlyTheirTwoCodes) {
    OrbisFontGlyphMetrics metrics;
    const auto dirty = [&] { std::memset(&metrics, 0x7F, sizeof(metrics)); };
    const auto zeroed = [&] {
        const OrbisFontGlyphMetrics zero{};
        return std::memcmp(&metrics, &zero, sizeof(zero)) == 0;
    };
    dirty();
    EXPECT_EQ(sceFontGetCharGlyphMetrics(nullptr, 'A', &metrics), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(zeroed());
    EXPECT_TRUE(LoggedContains("INVALID_HANDLE"));
    dirty();
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 0, &metrics), ORBIS_FONT_ERROR_NO_SUPPORT_CODE);
    EXPECT_TRUE(zeroed());
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 'A', nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LoggedContains("INVALID_PARAMETER"));
    dirty();
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 0x10FFFD, &metrics), ORBIS_FONT_ERROR_NO_GLYPH);
    EXPECT_TRUE(zeroed());
    // Guest floats that are no size answer a failure, not a FreeType size.
    dirty();
    ASSERT_EQ(sceFontSetScalePixel(handle, std::nanf(""), 12), 0);
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 'A', &metrics), ORBIS_FONT_ERROR_NO_GLYPH);
    EXPECT_TRUE(zeroed());
    ASSERT_EQ(sceFontSetScalePixel(handle, 12, INFINITY), 0);
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 'A', &metrics), ORBIS_FONT_ERROR_NO_GLYPH);
    EXPECT_EQ(handle->lock, 0u);
}

TEST_F(FontGlyph, TheSeventeenthFailedLookupOfAThreadSaysTheRestAreSuppressed) {
    // The count is per thread: a fresh one starts from zero.
    std::thread{[&] {
        OrbisFontGlyphMetrics metrics{};
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 0x10FFFD, &metrics),
                      ORBIS_FONT_ERROR_NO_GLYPH);
        }
        EXPECT_EQ(LoggedCount("GetCharGlyphMetricsFail: rc="), 16u);
        EXPECT_FALSE(LoggedContains("further failures suppressed"));
        sceFontGetCharGlyphMetrics(handle, 0x10FFFD, &metrics);
        EXPECT_EQ(LoggedCount("GetCharGlyphMetricsFail: further failures suppressed"), 1u);
        sceFontGetCharGlyphMetrics(handle, 0x10FFFD, &metrics);
        EXPECT_EQ(LoggedCount("GetCharGlyphMetricsFail: "), 17u);
    }}.join();
}

} // namespace
} // namespace FontTest
