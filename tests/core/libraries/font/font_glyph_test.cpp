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

// A bitmap-only font of one 12-pixel strike holding 'A' (8 x 10 pixels, advance 9).
std::string BitmapFont() {
    std::string glyph = "STARTCHAR A\nENCODING 65\nSWIDTH 750 0\nDWIDTH 9 0\nBBX 8 10 0 0\n"
                        "BITMAP\n";
    // Ten rows of one byte match the 8 x 10 box: even rows are full (FF), odd rows have just their
    // two edge pixels set (81).
    for (int row = 0; row < 10; ++row) {
        glyph += row % 2 == 0 ? "FF\n" : "81\n";
    }
    glyph += "ENDCHAR\n";
    // Ascent 10 and descent 2 add up to the 12 pixels of the strike, the one size at which this
    // font can be loaded unscaled.
    return "STARTFONT 2.1\nFONT -test-bitmap-medium-r-normal--12-120-72-72-c-90-iso10646-1\n"
           "SIZE 12 72 72\nFONTBOUNDINGBOX 8 10 0 0\nSTARTPROPERTIES 3\nFONT_ASCENT 10\n"
           "FONT_DESCENT 2\nPIXEL_SIZE 12\nENDPROPERTIES\nCHARS 1\n" +
           glyph + "ENDFONT\n";
}

using FontGlyph = OpenFontFixture;

// Gives the handle and its render style different sizes, so that a lookup using the wrong one
// fails. An advance of 1024 units in an em of 2048 must come out as 12 pixels at size 24 and as 9
// at size 18. The tolerance of 1/64 pixel is one step of FreeType's 26.6 format.
TEST_F(FontGlyph, BothMetricExportsAgreeWithTheAdvanceTable) {
    const FontTables table = ReadFontTables();
    // Checked first because the em is a divisor below, and because an empty table would let the
    // loop pass without a single lookup.
    ASSERT_EQ(table.units_per_em, 2048u);
    ASSERT_FALSE(table.advances.empty());
    renderer = MakeRenderer();
    ASSERT_EQ(sceFontSetScalePixel(handle, 24, 24), 0);
    ASSERT_EQ(sceFontBindRenderer(handle, renderer), 0);
    ASSERT_EQ(sceFontSetupRenderScalePoint(handle, 18, 18), 0);
    // Set after the bind, on the handle alone. If this resolution reached the render style, 18
    // points would become 18 * 144 / 72 = 36 pixels and the rendered advances would be twice what
    // is expected.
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
    // Both lock words must be back at 0 after the lookups; one left set would block the next call
    // on the handle.
    EXPECT_EQ(handle->lock, 0u);
    EXPECT_EQ(handle->render_lock, 0u);
    ASSERT_EQ(sceFontUnbindRenderer(handle), 0);
    OrbisFontGlyphMetrics metrics{};
    EXPECT_EQ(sceFontGetRenderCharGlyphMetrics(handle, 'A', &metrics), ORBIS_FONT_ERROR_NOT_BOUND);
}

TEST_F(FontGlyph, SizesFreeTypeRefusesAreClampedAndScaledBack) {
    const FontTables table = ReadFontTables();
    ASSERT_EQ(sceFontSetScalePixel(handle, 70000, 70000), 0);
    OrbisFontGlyphMetrics metrics{};
    ASSERT_EQ(sceFontGetCharGlyphMetrics(handle, 'W', &metrics), 0);
    const double expected = table.advances.at('W') * 70000.0 / table.units_per_em;
    // FreeType sizes the glyph at 65535 pixels; the ratio brings it back to 70000.
    EXPECT_NEAR(metrics.horizontal_advance, expected, expected * 1e-4);

    // A second face over the same bytes lets the fallback be called directly, without a handle.
    // The size checks are EXPECT and not ASSERT, so a failure still reaches DoneFreeTypeFace.
    FT_Face face = CreateFreeTypeFaceFromBytes(sans.data(), sans.size(), 0);
    ASSERT_NE(face, nullptr);
    FT_F26Dot6 w = 0;
    FT_F26Dot6 h = 0;
    EXPECT_EQ(Internal::SetCharSizeWithFallback(face, 70000 * 64, 70000 * 64, 72, 72, &w, &h), 0);
    // 0x3FFFC0 is 4194240, or 65535 * 64: the size really applied, in 26.6 units, against the
    // 4480000 asked for. The two outputs are what makes the ratio 70000 / 65535, about 1.068,
    // computable.
    EXPECT_EQ(w, 0x3FFFC0);
    EXPECT_EQ(h, 0x3FFFC0);
    DoneFreeTypeFace(face);
}

TEST_F(FontGlyph, ABitmapFontIsMeasuredOnItsStrikeAndScaled) {
    const std::string bdf = BitmapFont();
    const std::vector<u8> bytes{bdf.begin(), bdf.end()};
    OrbisFontHandle* bitmap = Open(bytes);
    ASSERT_NE(bitmap, nullptr);
    // Size 13 has no strike of its own, so the metrics come from the 12-pixel one times 13 / 12:
    // the advance 9 becomes 9.75, the width 8 about 8.67 and the height 10 about 10.83.
    ASSERT_EQ(sceFontSetScalePixel(bitmap, 13, 13), 0);
    OrbisFontGlyphMetrics metrics{};
    ASSERT_EQ(sceFontGetCharGlyphMetrics(bitmap, 'A', &metrics), 0);
    EXPECT_NEAR(metrics.horizontal_advance, 9.0 * 13 / 12, 1e-4);
    EXPECT_NEAR(metrics.width, 8.0 * 13 / 12, 1e-4);
    EXPECT_NEAR(metrics.height, 10.0 * 13 / 12, 1e-4);
}

TEST_F(FontGlyph, FailuresZeroTheRecordAndLogOnlyTheirTwoCodes) {
    OrbisFontGlyphMetrics metrics;
    // Bytes of 0x7F make a float of about 3.4e38, which no lookup would give. A record found
    // zeroed after this was therefore cleared by the failing call itself.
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
    // Code 0 is refused as a code, before a glyph is looked for; 0x10FFFD further down is a valid
    // code that the font has no glyph for, and so gets a different error.
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 0, &metrics), ORBIS_FONT_ERROR_NO_SUPPORT_CODE);
    EXPECT_TRUE(zeroed());
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 'A', nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LoggedContains("INVALID_PARAMETER"));
    dirty();
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 0x10FFFD, &metrics), ORBIS_FONT_ERROR_NO_GLYPH);
    EXPECT_TRUE(zeroed());
    // Guest floats that are no size answer a failure, not a FreeType size.
    dirty();
    // The setter stores the value and returns 0 even for NaN; the failure comes with the lookup.
    // The width is bad here and the height in the second case, so both axes are covered.
    ASSERT_EQ(sceFontSetScalePixel(handle, std::nanf(""), 12), 0);
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 'A', &metrics), ORBIS_FONT_ERROR_NO_GLYPH);
    EXPECT_TRUE(zeroed());
    ASSERT_EQ(sceFontSetScalePixel(handle, 12, INFINITY), 0);
    EXPECT_EQ(sceFontGetCharGlyphMetrics(handle, 'A', &metrics), ORBIS_FONT_ERROR_NO_GLYPH);
    // The failures after the handle was accepted must release its lock too.
    EXPECT_EQ(handle->lock, 0u);
}

// Failures 1 to 16 log their code, the 17th logs the notice in its place and the 18th logs
// nothing. The thread is joined at once, since its lambda reads the handle and the fixture by
// reference.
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
        // This prefix matches both kinds of line: 16 with a code and one notice make 17 after 18
        // failures.
        EXPECT_EQ(LoggedCount("GetCharGlyphMetricsFail: "), 17u);
    }}.join();
}

} // namespace
} // namespace FontTest

namespace FontTest {
namespace {

// Parameters that are accepted as they stand and ask for an outline with metrics. Tests spoil one
// field of a copy, so that a refusal can be put down to that field.
OrbisFontGlyphGenerateParams OutlineParams(u16 options = 0) {
    OrbisFontGlyphGenerateParams params{};
    params.id = GlyphGenerateParamsId;
    params.form_options = options;
    params.glyph_form = 1;
    params.metrics_form = 1;
    return params;
}

// Follows one glyph from creation to deletion. Null parameters give a plain glyph: both forms are
// 0 and there is no outline, but the metrics are there and equal, byte for byte, those a direct
// lookup gives at the same scale.
TEST_F(FontGlyph, GlyphObjectsAreMadeReadAndDeletedWithTheLiveSet) {
    ASSERT_EQ(sceFontSetScalePixel(handle, 24.4f, 24.6f), 0);
    OrbisFontGlyph* plain = nullptr;
    ASSERT_EQ(sceFontGenerateCharGlyph(handle, 'g', nullptr, &plain), 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(sceFontGlyphGetGlyphForm(plain), 0);
    EXPECT_EQ(sceFontGlyphGetMetricsForm(plain), 0);
    EXPECT_EQ(sceFontGlyphRefersOutline(plain), nullptr);
    OrbisFontGlyphMetrics expected{};
    ASSERT_EQ(sceFontGetCharGlyphMetrics(handle, 'g', &expected), 0);
    const OrbisFontGlyphMetrics* metrics = sceFontGlyphRefersMetrics(plain);
    ASSERT_NE(metrics, nullptr);
    EXPECT_EQ(std::memcmp(metrics, &expected, sizeof(expected)), 0);
    // The two scales are chosen to round apart: the height 24.6 goes to 25, while the width 24.4
    // would go to 24. Swapping the axes would show here.
    EXPECT_EQ(plain->pixel_size, 25);
    EXPECT_EQ(plain->rounded_bearing_y, std::lround(expected.horizontal_bearing_y));
    EXPECT_EQ(plain->rounded_bearing_y_copy, plain->rounded_bearing_y);
    EXPECT_EQ(plain->rounded_height, std::lround(expected.height));
    const float* horizontal = sceFontGlyphRefersMetricsHorizontal(plain);
    ASSERT_NE(horizontal, nullptr);
    // The horizontal metrics are one run of nine floats seen through three pointers. The full view
    // starts at 0 with five values, the X view at 5 with width, bearing and advance, and the
    // advance view at 8. The order is part of what callers rely on, hence the comparison of raw
    // bytes.
    const float want[9] = {expected.width,
                           expected.height,
                           expected.horizontal_bearing_x,
                           expected.horizontal_bearing_y,
                           expected.horizontal_advance,
                           expected.width,
                           expected.horizontal_bearing_x,
                           expected.horizontal_advance,
                           expected.horizontal_advance};
    EXPECT_EQ(std::memcmp(horizontal, want, sizeof(want)), 0);
    EXPECT_EQ(sceFontGlyphRefersMetricsHorizontalX(plain), horizontal + 5);
    EXPECT_EQ(sceFontGlyphRefersMetricsHorizontalAdvance(plain), horizontal + 8);
    // One of the two outputs may be null. The 7 in h must survive, as nothing was asked to write
    // it; with both null there is nothing to answer and the call is refused.
    float w = 0;
    float h = 7;
    EXPECT_EQ(sceFontGlyphGetScalePixel(plain, &w, nullptr), 0);
    EXPECT_FLOAT_EQ(w, 24.4f);
    EXPECT_EQ(h, 7.0f);
    EXPECT_EQ(sceFontGlyphGetScalePixel(plain, nullptr, nullptr),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);

    // Deletion sets the caller's pointer to null, so a copy of the address is needed to try the
    // stale glyph afterwards.
    OrbisFontGlyph* kept = plain;
    EXPECT_EQ(sceFontDeleteGlyph(nullptr, &plain), 0);
    EXPECT_EQ(plain, nullptr);
    // The address is no glyph any more: no accessor reads it, a second delete is refused.
    EXPECT_EQ(FindLiveGlyph(kept), nullptr);
    EXPECT_EQ(sceFontDeleteGlyph(nullptr, &kept), ORBIS_FONT_ERROR_INVALID_GLYPH);
    // The right magic on an object the library did not make. Accessors and deletion must go by the
    // set of live glyphs, because the magic alone would let this one through and hand a stack
    // address to the deletion.
    OrbisFontGlyph never{};
    never.magic = MagicGlyph;
    EXPECT_EQ(sceFontGlyphRefersMetrics(&never), nullptr);
    EXPECT_EQ(sceFontGlyphRefersMetricsHorizontal(&never), nullptr);
    OrbisFontGlyph* fake = &never;
    EXPECT_EQ(sceFontDeleteGlyph(nullptr, &fake), ORBIS_FONT_ERROR_INVALID_GLYPH);
    EXPECT_EQ(sceFontDeleteGlyph(nullptr, nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);
}

// Each bad case differs from an accepted set of parameters in one respect, and the last case is
// accepted. After the table come calls with two faults at once, where the error returned shows
// which check runs first.
TEST_F(FontGlyph, GenerateRefusesItsParametersInOrder) {
    struct Case {
        const char* name;
        OrbisFontGlyphGenerateParams params;
        s32 result;
    };
    OrbisFontGlyphGenerateParams bad_id = OutlineParams();
    bad_id.id = 0x0FD4;
    OrbisFontGlyphGenerateParams half = OutlineParams();
    half.metrics_form = 0;
    OrbisFontGlyphGenerateParams big_metrics = OutlineParams();
    big_metrics.metrics_form = 5;
    // A descriptor that is all zero and did not go through sceFontMemoryInit, unlike the fixture's
    // own used in good_memory.
    OrbisFontMemory not_memory{};
    OrbisFontGlyphGenerateParams bad_memory = OutlineParams();
    bad_memory.memory = &not_memory;
    OrbisFontGlyphGenerateParams good_memory = OutlineParams(0x11);
    good_memory.memory = &memory;
    const Case cases[] = {
        {"wrong id", bad_id, ORBIS_FONT_ERROR_INVALID_PARAMETER},
        {"option bit 1", OutlineParams(0x02), ORBIS_FONT_ERROR_INVALID_PARAMETER},
        {"outline without metrics form", half, ORBIS_FONT_ERROR_INVALID_PARAMETER},
        {"metrics form 5", big_metrics, ORBIS_FONT_ERROR_INVALID_PARAMETER},
        {"memory that is none", bad_memory, ORBIS_FONT_ERROR_INVALID_PARAMETER},
        {"options 0x11 and a memory", good_memory, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null dummy address, so a null found after a refusal was written by the
        // call. The dummy is not dereferenced: the success branch first expects a result from the
        // call.
        OrbisFontGlyph* glyph = reinterpret_cast<OrbisFontGlyph*>(std::uintptr_t{1});
        EXPECT_EQ(sceFontGenerateCharGlyph(handle, 'A', &c.params, &glyph), c.result);
        if (c.result != 0) {
            EXPECT_EQ(glyph, nullptr);
            continue;
        }
        ASSERT_NE(glyph, nullptr);
        // The options must arrive both in the glyph and in its outline record, and the glyph must
        // remember the descriptor it was given.
        EXPECT_EQ(glyph->form_options, 0x11);
        EXPECT_EQ(glyph->outline.outline_options, 0x11u);
        EXPECT_EQ(glyph->memory, &memory);
        EXPECT_EQ(sceFontDeleteGlyph(nullptr, &glyph), 0);
    }
    // Wrong id and code 0 together: NO_SUPPORT_CODE wins over the INVALID_PARAMETER that the id
    // alone gives.
    OrbisFontGlyphGenerateParams params = bad_id;
    OrbisFontGlyph* glyph = nullptr;
    // The code is checked before the parameters, the out pointer before the handle.
    EXPECT_EQ(sceFontGenerateCharGlyph(handle, 0, &params, &glyph),
              ORBIS_FONT_ERROR_NO_SUPPORT_CODE);
    EXPECT_EQ(sceFontGenerateCharGlyph(nullptr, 'A', nullptr, nullptr),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontGenerateCharGlyph(nullptr, 'A', nullptr, &glyph),
              ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(sceFontGenerateCharGlyph(handle, 0x10FFFD, nullptr, &glyph),
              ORBIS_FONT_ERROR_NO_GLYPH);
    EXPECT_EQ(glyph, nullptr);
}

TEST_F(FontGlyph, OutlinesAreFreeTypesAndASpaceGetsItsBox) {
    ASSERT_EQ(sceFontSetScalePixel(handle, 30, 30), 0);
    const OrbisFontGlyphGenerateParams params = OutlineParams();
    OrbisFontGlyph* glyph = nullptr;
    ASSERT_EQ(sceFontGenerateCharGlyph(handle, 'g', &params, &glyph), 0);
    // Two threads asking first: both get the one outline, whole.
    const OrbisFontGlyphOutline* seen[2] = {};
    std::thread other{[&] { seen[1] = sceFontGlyphRefersOutline(glyph); }};
    seen[0] = sceFontGlyphRefersOutline(glyph);
    other.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    const OrbisFontGlyphOutline& outline = *seen[0];

    // The reference is loaded by FreeType itself from the same bytes. At 72 dpi a point is a
    // pixel, so 30 * 64 is 30 pixels in 26.6 units; without hinting the points are the plain
    // scaled outline.
    FT_Face face = CreateFreeTypeFaceFromBytes(sans.data(), sans.size(), 0);
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(FT_Set_Char_Size(face, 30 * 64, 30 * 64, 72, 72), 0);
    ASSERT_EQ(
        FT_Load_Glyph(face, FT_Get_Char_Index(face, 'g'), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP),
        0);
    const FT_Outline& ft = face->glyph->outline;
    ASSERT_EQ(outline.point_count, ft.n_points);
    ASSERT_EQ(outline.contour_count, ft.n_contours);
    for (int i = 0; i < ft.n_points; ++i) {
        // Points are stored flat as x, y pairs in pixels: a FreeType x of 96 is 96 / 64 = 1.5 at
        // index 2 * i. Small integers over 64 are exact in a float, so equality is fair. The low
        // two tag bits are 1 for a point on the curve; both kinds of control point give flag 0.
        EXPECT_EQ(outline.points[2 * i], ft.points[i].x / 64.0f) << i;
        EXPECT_EQ(outline.points[2 * i + 1], ft.points[i].y / 64.0f) << i;
        EXPECT_EQ(outline.point_flags[i], (ft.tags[i] & 3) == 1 ? 1 : 0) << i;
    }
    for (int i = 0; i < ft.n_contours; ++i) {
        EXPECT_EQ(outline.contour_ends[i], ft.contours[i]);
    }
    DoneFreeTypeFace(face);
    // The outline stays as built when the handle's scale changes.
    ASSERT_EQ(sceFontSetScalePixel(handle, 60, 60), 0);
    // The outline reference points into the library's data for this glyph, so it is read for the
    // last time before the deletion below.
    EXPECT_EQ(sceFontGlyphRefersOutline(glyph)->point_count, outline.point_count);
    EXPECT_EQ(sceFontDeleteGlyph(nullptr, &glyph), 0);

    // A space has no contours, so its outline is a single closed box made from its metrics. The
    // handle is at 60 pixels by now, and the corners are compared with the glyph's own record, not
    // with the earlier size.
    OrbisFontGlyph* space = nullptr;
    ASSERT_EQ(sceFontGenerateCharGlyph(handle, ' ', &params, &space), 0);
    const OrbisFontGlyphOutline* box = sceFontGlyphRefersOutline(space);
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->point_count, 4);
    ASSERT_EQ(box->contour_count, 1);
    EXPECT_EQ(box->contour_ends[0], 3);
    const OrbisFontGlyphMetrics& m = space->metrics;
    // Clockwise from the top left, with y pointing up. Bearings 1 and 5 with width 3 and height 4
    // would give (1, 5), (4, 5), (4, 1), (1, 1); the contour ends at index 3, its last point.
    const float corners[8] = {m.horizontal_bearing_x,           m.horizontal_bearing_y,
                              m.horizontal_bearing_x + m.width, m.horizontal_bearing_y,
                              m.horizontal_bearing_x + m.width, m.horizontal_bearing_y - m.height,
                              m.horizontal_bearing_x,           m.horizontal_bearing_y - m.height};
    EXPECT_EQ(std::memcmp(box->points, corners, sizeof(corners)), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(box->point_flags[i], 1);
    }
    EXPECT_EQ(sceFontDeleteGlyph(nullptr, &space), 0);
}

} // namespace
} // namespace FontTest
