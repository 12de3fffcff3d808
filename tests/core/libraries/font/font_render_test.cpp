// Characters rendered into the game's 8-bit and 32-bit surfaces: the same FreeType rendering the
// test makes itself, placed at the pen's whole pixel and clipped to the scissor, with the update
// rectangle and the image metrics.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/font/font_fixture.h"
#include "core/libraries/font/fontft_internal.h"

namespace FontTest {
namespace {

constexpr int SurfaceW = 64;
constexpr int SurfaceH = 36;
// Fills the buffer before a rendering, so a pixel outside the expected area that no longer has
// this value was written to by mistake.
constexpr u8 Guard = 0xA7;

// FreeType's own rendering of a glyph at a size and sub-pixel offset.
struct Reference {
    // Rows of exactly width bytes without padding, so pixel (x, y) is at y * width + x.
    std::vector<u8> coverage;
    int width = 0;
    int rows = 0;
    // left counts columns from the pen to the bitmap's first column; top counts rows from the
    // baseline up to its first row.
    int left = 0;
    int top = 0;
    FT_Glyph_Metrics metrics{};
};

// Uses a face of its own, so nothing the library has set on the handle's face can influence the
// expected picture. The delta is in 1/64 pixel with y pointing up.
Reference Render(const std::vector<u8>& font, u32 code, float size, FT_Vector delta) {
    Reference ref;
    FT_Face face = CreateFreeTypeFaceFromBytes(font.data(), font.size(), 0);
    EXPECT_NE(face, nullptr);
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: 20 becomes 1280, which is 20
    // pixels.
    EXPECT_EQ(FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(size * 64),
                               static_cast<FT_F26Dot6>(size * 64), 72, 72),
              0);
    // Has to come before the load, which applies it. Without a matrix the glyph is only moved.
    FT_Set_Transform(face, nullptr, &delta);
    EXPECT_EQ(FT_Load_Glyph(face, FT_Get_Char_Index(face, code), 0x1E), 0);
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    ref.width = static_cast<int>(bitmap.width);
    ref.rows = static_cast<int>(bitmap.rows);
    ref.left = face->glyph->bitmap_left;
    ref.top = face->glyph->bitmap_top;
    ref.metrics = face->glyph->metrics;
    // Copied row by row because the distance between bitmap rows, the pitch, can be larger than
    // their width.
    for (int r = 0; r < ref.rows; ++r) {
        ref.coverage.insert(ref.coverage.end(), bitmap.buffer + r * bitmap.pitch,
                            bitmap.buffer + r * bitmap.pitch + ref.width);
    }
    // The bitmap belongs to the face, so the face can go only after the coverage and the metrics
    // have been copied.
    DoneFreeTypeFace(face);
    return ref;
}

class FontRender : public OpenFontFixture {
protected:
    void SetUp() override {
        OpenFontFixture::SetUp();
        renderer = MakeRenderer();
        ASSERT_NE(renderer, nullptr);
        // Has to match the size of 20 the tests pass to Render.
        ASSERT_EQ(sceFontSetScalePixel(handle, 20, 20), 0);
        // Rendering needs a bound renderer; after unbinding, the same call returns NOT_BOUND.
        ASSERT_EQ(sceFontBindRenderer(handle, renderer), 0);
    }
    // A surface of `pixel` bytes per pixel with a guard row around it.
    void MakeSurface(int pixel) {
        // Two rows more than the surface has. With one byte per pixel that is 64 * 38 = 2432
        // bytes, and the surface starts at byte 64, after the upper guard row.
        pixels.assign(static_cast<std::size_t>(SurfaceW * pixel * (SurfaceH + 2)), Guard);
        sceFontRenderSurfaceInit(&surface, pixels.data() + SurfaceW * pixel, SurfaceW * pixel,
                                 pixel, SurfaceW, SurfaceH);
    }
    // Takes y from -1 to SurfaceH, so both guard rows can be read. At(3, 2) with one byte per
    // pixel is byte 3 * 64 + 3 = 195.
    u8 At(int x, int y, int pixel = 1, int byte = 0) const {
        return pixels[static_cast<std::size_t>((y + 1) * SurfaceW * pixel + x * pixel + byte)];
    }

    std::vector<u8> pixels;
    OrbisFontRenderSurface surface{};
    OrbisFontGlyphMetrics metrics{};
    OrbisFontRenderOutput result{};
};

TEST_F(FontRender, CoverageIsFreeTypesAtTheSubPixelOffsetAndClippedToTheScissor) {
    struct Case {
        const char* name;
        int x0, y0, w, h;
    };
    const Case cases[] = {
        {"whole surface", 0, 0, SurfaceW, SurfaceH},
        {"left half of the glyph", 0, 0, 15, SurfaceH},
        {"a band of rows", 0, 12, SurfaceW, 6},
        {"nothing left", 40, 0, 10, SurfaceH},
    };
    // x = 10.5 moves the outline 32/64 right, y = 20.25 moves it 16/64 up.
    const Reference ref = Render(sans, 'g', 20, FT_Vector{32, -16});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeSurface(1);
        sceFontRenderSurfaceSetScissor(&surface, c.x0, c.y0, c.w, c.h);
        ASSERT_EQ(sceFontRenderCharGlyphImageHorizontal(handle, 'g', &surface, 10.5f, 20.25f,
                                                        &metrics, &result),
                  0);
        // Only the whole part of the pen places the bitmap; the fractions are already in the
        // reference. The surface's y points down and FreeType's up, so the pen's 0.25 became -16
        // there.
        const int ox = 10 + ref.left;
        const int oy = 20 - ref.top;
        const int sx = std::max(ox, c.x0);
        const int sy = std::max(oy, c.y0);
        const int ex = std::min(c.x0 + c.w, ox + ref.width);
        const int ey = std::min(c.y0 + c.h, oy + ref.rows);
        // Where glyph and scissor do not meet, the end lies before the start; the max turns that
        // negative width into an empty rectangle.
        const int w = std::max(ex - sx, 0);
        const int h = std::max(ey - sy, 0);
        EXPECT_EQ(result.update_w, static_cast<u32>(w));
        EXPECT_EQ(result.update_h, static_cast<u32>(h));
        // For an empty rectangle only its size is defined here, so position and address are not
        // compared.
        if (w > 0) {
            EXPECT_EQ(result.update_x, static_cast<u32>(sx));
            EXPECT_EQ(result.update_y, static_cast<u32>(sy));
            EXPECT_EQ(result.address, static_cast<u8*>(surface.buffer) + sy * SurfaceW + sx);
        }
        EXPECT_EQ(result.widthByte, static_cast<u32>(SurfaceW));
        EXPECT_EQ(result.pixelSizeByte, 1);
        // Runs from -1 to SurfaceH inclusive to cover the guard rows.
        for (int y = -1; y <= SurfaceH; ++y) {
            for (int x = 0; x < SurfaceW; ++x) {
                const bool inside = x >= sx && x < sx + w && y >= sy && y < sy + h;
                // Indexed from the glyph's origin and not from the clipped corner: a scissor has
                // to cut the picture, not move it.
                const u8 want =
                    inside ? ref.coverage[static_cast<std::size_t>((y - oy) * ref.width + x - ox)]
                           : Guard;
                ASSERT_EQ(At(x, y), want) << x << "," << y;
            }
        }
        // Metrics and image metrics are there even when nothing was written.
        EXPECT_FLOAT_EQ(metrics.horizontal_advance, ref.metrics.horiAdvance / 64.0f);
        EXPECT_FLOAT_EQ(metrics.width, ref.metrics.width / 64.0f);
        // The image box is the glyph's box widened to whole pixels and given relative to the pen.
        // With a bearing of 1.25 and a width of 9.5, l is 11.75: bearing_x is 11 - 10.5 = 0.5, and
        // the image width is 22 - 11 = 11.
        const float l = 10.5f + metrics.horizontal_bearing_x;
        EXPECT_FLOAT_EQ(result.bearing_x, std::floor(l) - 10.5f);
        EXPECT_FLOAT_EQ(result.bearing_y,
                        std::ceil(20.25f + metrics.horizontal_bearing_y) - 20.25f);
        EXPECT_FLOAT_EQ(result.advance, std::ceil(10.5f + metrics.horizontal_advance) - 10.5f);
        EXPECT_EQ(result.image_width,
                  static_cast<u32>(std::ceil(l + metrics.width) - std::floor(l)));
        EXPECT_GT(result.image_height, 0u);
    }
    EXPECT_EQ(handle->lock, 0u);
}

TEST_F(FontRender, FourBytePixelsGetTheCoverageInEveryByte) {
    MakeSurface(4);
    ASSERT_EQ(
        sceFontRenderCharGlyphImageHorizontal(handle, 'H', &surface, 4, 25, &metrics, &result), 0);
    const Reference ref = Render(sans, 'H', 20, FT_Vector{0, 0});
    bool full = false;
    // The same r and c index both pictures, which holds because the glyph lies wholly inside the
    // surface and nothing is clipped off.
    for (u32 r = 0; r < result.update_h; ++r) {
        for (u32 c = 0; c < result.update_w; ++c) {
            const int x = static_cast<int>(result.update_x + c);
            const int y = static_cast<int>(result.update_y + r);
            u32 value = 0;
            std::memcpy(&value, &pixels[static_cast<std::size_t>((y + 1) * SurfaceW * 4 + x * 4)],
                        4);
            const u8 cov = ref.coverage[r * ref.width + c];
            // Multiplying copies the byte into all four places: 0x80 becomes 0x80808080.
            ASSERT_EQ(value, cov * 0x01010101u) << x << "," << y;
            full = full || value == 0xFFFFFFFFu;
        }
    }
    // Makes sure the loop met a fully covered pixel; an empty rectangle would otherwise pass
    // unnoticed.
    EXPECT_TRUE(full);
    EXPECT_EQ(result.address, static_cast<u8*>(surface.buffer) + result.update_y * SurfaceW * 4 +
                                  result.update_x * 4);
}

TEST_F(FontRender, ThePlainEntryPointMovesThePenToTheBaselineAndCachesIt) {
    OrbisFontHorizontalLayout line{};
    ASSERT_EQ(sceFontGetHorizontalLayout(handle, &line), 0);
    MakeSurface(1);
    ASSERT_EQ(
        sceFontRenderCharGlyphImageHorizontal(handle, 'A', &surface, 2, 30, &metrics, &result), 0);
    const OrbisFontRenderOutput directed = result;
    MakeSurface(1);
    // Cleared so that the next call has to work out the baseline again and not find it cached.
    handle->layout_cache = 0;
    // This entry point takes the top of the line where the directed one takes the baseline. With
    // baseLineY subtracted, both have to draw on the same rows.
    ASSERT_EQ(sceFontRenderCharGlyphImage(handle, 'A', &surface, 2, 30 - line.baseLineY, &metrics,
                                          &result),
              0);
    EXPECT_EQ(handle->layout_cache & 1, 1);
    EXPECT_EQ(handle->render_direction, 1);
    EXPECT_EQ(result.update_y, directed.update_y);
    EXPECT_EQ(result.update_h, directed.update_h);
    float cached = 0;
    // The baseline is cached as a float at byte 4; bit 0 of layout_cache says that it is filled.
    std::memcpy(&cached, handle->cached_hlayout + 4, sizeof(cached));
    EXPECT_FLOAT_EQ(cached, line.baseLineY);
    // A code of 0 still computes the baseline first.
    handle->layout_cache = 0;
    EXPECT_EQ(sceFontRenderCharGlyphImage(handle, 0, &surface, 0, 0, &metrics, &result),
              ORBIS_FONT_ERROR_NO_SUPPORT_CODE);
    EXPECT_EQ(handle->layout_cache & 1, 1);
    EXPECT_EQ(result.update_w, 0u);

    // An attached frame with a scale sizes both the shift and the glyph.
    OrbisFontStyleFrame frame{};
    ASSERT_EQ(sceFontStyleFrameInit(&frame), 0);
    ASSERT_EQ(sceFontStyleFrameSetScalePixel(&frame, 10, 10), 0);
    MakeSurface(1);
    ASSERT_EQ(sceFontRenderSurfaceSetStyleFrame(&surface, &frame), 0);
    ASSERT_EQ(sceFontRenderCharGlyphImage(handle, 'A', &surface, 2, 2, &metrics, &result), 0);
    // The frame's 10 pixels are half of the handle's 20, so the baseline shift is half as well.
    EXPECT_NEAR(surface.styleFrameShift, line.baseLineY / 2, 0.05);
    EXPECT_NEAR(metrics.horizontal_advance, Render(sans, 'A', 10, {}).metrics.horiAdvance / 64.0,
                1e-4);
    // The vertical bit moves the pen along x by the column's offset instead.
    handle->flags |= HandleFlagVertical;
    // The surface is set up anew, so the frame has to be attached again.
    MakeSurface(1);
    ASSERT_EQ(sceFontRenderSurfaceSetStyleFrame(&surface, &frame), 0);
    ASSERT_EQ(sceFontRenderCharGlyphImage(handle, 'A', &surface, 40, 20, &metrics, &result), 0);
    EXPECT_EQ(handle->render_direction, 2);
    OrbisFontVerticalLayout column{};
    // The expected column has to be measured at the frame's size, and this query reads the
    // handle's own scale.
    handle->style.scale_w = handle->style.scale_h = 10;
    ASSERT_EQ(sceFontGetVerticalLayout(handle, &column), 0);
    EXPECT_FLOAT_EQ(surface.styleFrameShift, column.baseLineX);
    handle->flags &= static_cast<u16>(~HandleFlagVertical);
}

TEST_F(FontRender, SurfacesAndArgumentsAreCheckedBeforeAnyGlyphIsLoaded) {
    MakeSurface(1);
    const OrbisFontRenderSurface good = surface;
    struct Case {
        const char* name;
        void (*spoil)(OrbisFontRenderSurface&);
    };
    const Case cases[] = {
        {"null buffer", [](OrbisFontRenderSurface& s) { s.buffer = nullptr; }},
        {"no width", [](OrbisFontRenderSurface& s) { s.width = 0; }},
        {"negative height", [](OrbisFontRenderSurface& s) { s.height = -3; }},
        {"no row bytes", [](OrbisFontRenderSurface& s) { s.widthByte = 0; }},
        {"two-byte pixels", [](OrbisFontRenderSurface& s) { s.pixelSizeByte = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts again from the good surface, so that each case has just one wrong field.
        surface = good;
        c.spoil(surface);
        // Leaves non-zero values behind, so the zero width checked below shows that the refused
        // call cleared the metrics.
        std::memset(&metrics, 0x55, sizeof(metrics));
        EXPECT_EQ(
            sceFontRenderCharGlyphImageHorizontal(handle, 'A', &surface, 5, 20, &metrics, &result),
            ORBIS_FONT_ERROR_BAD_SURFACE);
        EXPECT_EQ(metrics.width, 0.0f);
    }
    surface = good;
    // A buffer the game's memory does not hold: refused, nothing written.
    surface.buffer = reinterpret_cast<void*>(std::uintptr_t{0x1000});
    EXPECT_EQ(
        sceFontRenderCharGlyphImageHorizontal(handle, 'A', &surface, 5, 20, &metrics, &result),
        ORBIS_FONT_ERROR_BAD_SURFACE);
    surface = good;
    // Pens that are no numbers, or far off, draw nothing.
    for (const float pen : {std::nanf(""), INFINITY, 3e9f, -3e9f}) {
        ASSERT_EQ(sceFontRenderCharGlyphImageHorizontal(handle, 'A', &surface, pen, 20, &metrics,
                                                        &result),
                  0);
        EXPECT_EQ(result.update_w, 0u);
    }
    for (u8 byte : pixels) {
        ASSERT_EQ(byte, Guard);
    }
    EXPECT_EQ(sceFontRenderCharGlyphImageHorizontal(handle, 0, &surface, 1, 1, &metrics, &result),
              ORBIS_FONT_ERROR_NO_SUPPORT_CODE);
    EXPECT_EQ(sceFontRenderCharGlyphImageVertical(handle, 'A', nullptr, 1, 1, &metrics, &result),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontRenderCharGlyphImage(nullptr, 'A', &surface, 1, 1, &metrics, &result),
              ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(
        sceFontRenderCharGlyphImageHorizontal(handle, 0x10FFFD, &surface, 1, 1, &metrics, &result),
        ORBIS_FONT_ERROR_NO_GLYPH);
    // Comes last, because the calls above need the renderer to get as far as their own errors.
    ASSERT_EQ(sceFontUnbindRenderer(handle), 0);
    EXPECT_EQ(sceFontRenderCharGlyphImageHorizontal(handle, 'A', &surface, 1, 1, &metrics, &result),
              ORBIS_FONT_ERROR_NOT_BOUND);
    // No way out through an error may leave the handle locked.
    EXPECT_EQ(handle->lock, 0u);
}

TEST_F(FontRender, ScissorsAndStyleFramesFollowTheirRules) {
    struct Case {
        int x0;
        u32 w;
        u32 lower, upper;
    };
    // The bounds are clamped to 0 and 100, with the upper one exclusive: -5 with width 3 ends at
    // -2 and gives 0 to 0; 90 with width 50 would end at 140 and gives 90 to 100.
    const Case cases[] = {{-5, 3, 0, 0}, {-5, 10, 0, 5}, {120, 10, 100, 100}, {90, 50, 90, 100}};
    std::vector<u8> buffer(100 * 10);
    for (const Case& c : cases) {
        sceFontRenderSurfaceInit(&surface, buffer.data(), 100, 1, 100, 10);
        sceFontRenderSurfaceSetScissor(&surface, c.x0, 0, c.w, 10);
        EXPECT_EQ(surface.sc_x0, c.lower) << c.x0 << " " << c.w;
        EXPECT_EQ(surface.sc_x1, c.upper) << c.x0 << " " << c.w;
    }
    sceFontRenderSurfaceInit(&surface, buffer.data(), 100, 1, -4, 10);
    EXPECT_EQ(surface.width, 0);
    // A marker: on a surface without width the scissor call has to leave the bounds as they are.
    surface.sc_x0 = 7;
    sceFontRenderSurfaceSetScissor(&surface, 1, 1, 5, 5);
    EXPECT_EQ(surface.sc_x0, 7u);

    OrbisFontStyleFrame frame{};
    ASSERT_EQ(sceFontStyleFrameInit(&frame), 0);
    ASSERT_EQ(sceFontRenderSurfaceSetStyleFrame(&surface, &frame), 0);
    EXPECT_EQ(surface.styleFlag & 1, 1);
    // Never initialised, so it is refused, and the frame attached before stays in place.
    OrbisFontStyleFrame wrong{};
    EXPECT_EQ(sceFontRenderSurfaceSetStyleFrame(&surface, &wrong),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(surface.styleFrame, &frame);
    // Not null but not readable either, so the address has to be checked before anything is read
    // through it.
    auto* far = reinterpret_cast<OrbisFontStyleFrame*>(std::uintptr_t{0x40});
    EXPECT_EQ(sceFontRenderSurfaceSetStyleFrame(&surface, far), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LoggedContains("INVALID_ADDR styleFrame="));
    EXPECT_EQ(sceFontRenderSurfaceSetStyleFrame(
                  reinterpret_cast<OrbisFontRenderSurface*>(std::uintptr_t{0x40}), &frame),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LoggedContains("INVALID_ADDR renderSurface="));
    // Set to a non-zero value so that detaching with a null frame can be seen to reset it.
    surface.styleFrameShift = 3;
    ASSERT_EQ(sceFontRenderSurfaceSetStyleFrame(&surface, nullptr), 0);
    EXPECT_EQ(surface.styleFlag & 1, 0);
    EXPECT_EQ(surface.styleFrame, nullptr);
    EXPECT_EQ(surface.styleFrameShift, 0.0f);
}

TEST_F(FontRender, SampleLinesStopAfterFivePerHandle) {
    MakeSurface(1);
    // Two more than the five lines allowed.
    for (int i = 0; i < 7; ++i) {
        ASSERT_EQ(
            sceFontRenderCharGlyphImageHorizontal(handle, 'A', &surface, 2, 30, &metrics, &result),
            0);
    }
    // The count is kept by address for the whole process.
    EXPECT_LE(LoggedCount("RenderSample: handle="), 5u);
    // At most five and not exactly five: an earlier test may have had a handle at the same address
    // and used up part of the count.
    EXPECT_LE(LoggedCount("SysfontRender: handle="), 5u);
    const std::size_t seen = LoggedCount("SysfontRender: handle=");
    ASSERT_EQ(
        sceFontRenderCharGlyphImageHorizontal(handle, '\n', &surface, 2, 30, &metrics, &result),
        ORBIS_FONT_ERROR_NO_GLYPH);
    EXPECT_EQ(LoggedCount("SysfontRender: handle="), seen + 1) << "a line feed is always logged";
}

} // namespace
} // namespace FontTest
