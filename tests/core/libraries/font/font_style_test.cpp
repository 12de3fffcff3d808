// Scale, resolution, slant and weight of a handle's two styles, the pixel resolution, and style
// frames.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "core/libraries/font/font_fixture.h"
#include "core/libraries/font/fontft_internal.h"

namespace FontTest {
namespace {

// Checks the style functions on three levels: bare style frames, a font handle's own style, and
// the render style the handle gets once a renderer is bound. Frame cases run from a table against
// a freshly initialised frame, so no case depends on an earlier one. Handle tests call the public
// functions and then compare handle fields and the record from FindFontState, because a setter has
// to keep both in step. Within a handle test the order of calls matters: scales, resolution and
// cache markers carry over from one step to the next. Many outputs and fields are preset to values
// that a correct call must replace, so a write that never happens shows up as a failure.
constexpr s32 InvalidParameter = ORBIS_FONT_ERROR_INVALID_PARAMETER;
constexpr s32 NotSet = ORBIS_FONT_ERROR_NOT_SET;

// Adds a renderer to the handle and library that the base fixture provides. The renderer is made
// but not bound, which the render style test relies on for its first half.
class FontStyle : public OpenFontFixture {
protected:
    void SetUp() override {
        OpenFontFixture::SetUp();
        renderer = MakeRenderer();
        // A fatal failure here makes gtest skip the test body, so the tests can use the renderer
        // without checking it again.
        ASSERT_NE(renderer, nullptr);
    }
};

TEST(FontStyleFrame, EdgeCasesOfTheFrameFunctions) {
    // One row of the table: setup brings the frame into a state and may be left empty, check then
    // makes the calls and compares. Both return void because gtest's ASSERT macros need that. A
    // failed ASSERT leaves just the lambda it stands in, so check still runs after a setup that
    // failed.
    struct Case {
        const char* name;
        std::function<void(OrbisFontStyleFrame*)> setup;
        std::function<void(OrbisFontStyleFrame*)> check;
    };
    const Case cases[] = {
        {"72 dpi after init, every group clear",
         {},
         [](OrbisFontStyleFrame* f) {
             u32 h = 0, v = 0;
             EXPECT_EQ(sceFontStyleFrameGetResolutionDpi(f, &h, &v), 0);
             EXPECT_EQ(h, 72u);
             EXPECT_EQ(v, 72u);
             float a = 0, b = 0;
             u32 m = 0;
             EXPECT_EQ(sceFontStyleFrameGetScalePixel(f, &a, &b), NotSet);
             EXPECT_EQ(sceFontStyleFrameGetScalePoint(f, &a, &b), NotSet);
             EXPECT_EQ(sceFontStyleFrameGetEffectSlant(f, &a), NotSet);
             EXPECT_EQ(sceFontStyleFrameGetEffectWeight(f, &a, &b, &m), NotSet);
             // The clear group fails before its outputs are looked at.
             EXPECT_EQ(sceFontStyleFrameGetScalePixel(f, nullptr, nullptr), NotSet);
         }},
        {"0 stands for 72",
         [](OrbisFontStyleFrame* f) { ASSERT_EQ(sceFontStyleFrameSetResolutionDpi(f, 0, 300), 0); },
         [](OrbisFontStyleFrame* f) {
             // The 0 is replaced when it is set, not when it is read: the field itself already
             // holds 72, while 300 is stored as given.
             EXPECT_EQ(f->style.dpi_x, 72u);
             EXPECT_EQ(f->style.dpi_y, 300u);
             u32 v = 0;
             // One null output is accepted and the other is still filled; the call is refused when
             // both are null.
             EXPECT_EQ(sceFontStyleFrameGetResolutionDpi(f, nullptr, &v), 0);
             EXPECT_EQ(v, 300u);
             EXPECT_EQ(sceFontStyleFrameGetResolutionDpi(f, nullptr, nullptr), InvalidParameter);
         }},
        {"12 points at 144 dpi",
         [](OrbisFontStyleFrame* f) {
             // The scale is set before the resolution on purpose. The frame keeps points and
             // converts when read, so the later 144 dpi still counts: 12 * 144 / 72 = 24 pixels,
             // while the point getter hands back the stored 12.
             ASSERT_EQ(sceFontStyleFrameSetScalePoint(f, 12, 12), 0);
             ASSERT_EQ(sceFontStyleFrameSetResolutionDpi(f, 144, 144), 0);
         },
         [](OrbisFontStyleFrame* f) {
             float w = 0, h = 0;
             EXPECT_EQ(sceFontStyleFrameGetScalePixel(f, &w, &h), 0);
             EXPECT_FLOAT_EQ(w, 24);
             EXPECT_FLOAT_EQ(h, 24);
             EXPECT_EQ(sceFontStyleFrameGetScalePoint(f, &w, &h), 0);
             EXPECT_FLOAT_EQ(w, 12);
             EXPECT_FLOAT_EQ(h, 12);
             // Written straight into the fields, since the setter would turn 0 into 72. The getter
             // must therefore treat a stored 0 as 72 itself: 12 * 72 / 72 = 12 pixels.
             f->style.dpi_x = f->style.dpi_y = 0;
             EXPECT_EQ(sceFontStyleFrameGetScalePixel(f, &w, &h), 0);
             EXPECT_FLOAT_EQ(w, 12);
             EXPECT_FLOAT_EQ(h, 12);
             EXPECT_EQ(sceFontStyleFrameGetScalePoint(f, &w, nullptr), 0);
             EXPECT_FLOAT_EQ(w, 12);
         }},
        {"32 pixels at 96 dpi read as 24 points",
         [](OrbisFontStyleFrame* f) {
             // The opposite direction: pixels are stored and points are worked out on reading, 32
             // * 72 / 96 = 24.
             ASSERT_EQ(sceFontStyleFrameSetScalePixel(f, 32, 32), 0);
             ASSERT_EQ(sceFontStyleFrameSetResolutionDpi(f, 96, 96), 0);
         },
         [](OrbisFontStyleFrame* f) {
             float w = 0, h = 0;
             EXPECT_EQ(sceFontStyleFrameGetScalePoint(f, &w, &h), 0);
             EXPECT_FLOAT_EQ(w, 24);
             EXPECT_FLOAT_EQ(h, 24);
         }},
        {"slant clamps",
         {},
         [](OrbisFontStyleFrame* f) {
             // Pairs of the value given and the value expected back. The ratio is held within -1
             // to 1, so 2.5 becomes 1 and -3 becomes -1, while 0.25 passes unchanged.
             const std::pair<float, float> slants[] = {
                 {2.5f, 1.0f}, {-3.0f, -1.0f}, {0.25f, 0.25f}};
             for (const auto& [given, stored] : slants) {
                 ASSERT_EQ(sceFontStyleFrameSetEffectSlant(f, given), 0);
                 // 9 lies outside the clamped range, so a getter that reports success without
                 // writing is caught.
                 float got = 9;
                 EXPECT_EQ(sceFontStyleFrameGetEffectSlant(f, &got), 0);
                 EXPECT_FLOAT_EQ(got, stored) << given;
             }
             // The slant is set by now, so the null output is what fails. On a clear group the
             // answer would be NotSet instead.
             EXPECT_EQ(sceFontStyleFrameGetEffectSlant(f, nullptr), InvalidParameter);
         }},
        {"weight clamps, mode 0 only",
         {},
         [](OrbisFontStyleFrame* f) {
             // A refused mode must leave no trace: the flags stay 0, so the weight group does not
             // count as set even though the two weights came along.
             EXPECT_EQ(sceFontStyleFrameSetEffectWeight(f, 1.5f, 0.5f, 1), InvalidParameter);
             EXPECT_EQ(f->flags, 0);
             ASSERT_EQ(sceFontStyleFrameSetEffectWeight(f, 1.5f, 0.5f, 0), 0);
             // Weights are factors around 1 outside but are stored as differences from 1, clamped
             // to 0.04 either way. 1.5 gives 0.5 and is cut to 0.04; 0.5 gives -0.5 and is cut to
             // -0.04. The getter adds the 1 back, hence 1.04 and 0.96 below.
             EXPECT_FLOAT_EQ(f->style.weight_x_delta, 0.04f);
             EXPECT_FLOAT_EQ(f->style.weight_y_delta, -0.04f);
             float x = 0, y = 0;
             u32 mode = 7;
             EXPECT_EQ(sceFontStyleFrameGetEffectWeight(f, &x, &y, &mode), 0);
             EXPECT_FLOAT_EQ(x, 1.04f);
             EXPECT_FLOAT_EQ(y, 0.96f);
             EXPECT_EQ(mode, 0u);
             EXPECT_EQ(sceFontStyleFrameGetEffectWeight(f, nullptr, nullptr, nullptr),
                       InvalidParameter);
         }},
        {"unset keeps the values but clears the group",
         [](OrbisFontStyleFrame* f) {
             ASSERT_EQ(sceFontStyleFrameSetScalePixel(f, 20, 30), 0);
             ASSERT_EQ(sceFontStyleFrameUnsetScale(f), 0);
         },
         [](OrbisFontStyleFrame* f) {
             float w = 0, h = 0;
             EXPECT_EQ(sceFontStyleFrameGetScalePixel(f, &w, &h), NotSet);
             // Read from the field because the getter now refuses. Unset drops the group's flag
             // and leaves the old number behind, so a field may hold a value that does not count.
             EXPECT_FLOAT_EQ(f->style.scale_w, 20);
             ASSERT_EQ(sceFontStyleFrameSetScalePixel(f, 8, 9), 0);
             EXPECT_EQ(sceFontStyleFrameGetScalePixel(f, &w, &h), 0);
             EXPECT_FLOAT_EQ(w, 8);
             EXPECT_FLOAT_EQ(h, 9);
             ASSERT_EQ(sceFontStyleFrameSetEffectSlant(f, 0.5f), 0);
             ASSERT_EQ(sceFontStyleFrameSetEffectWeight(f, 1, 1, 0), 0);
             EXPECT_EQ(sceFontStyleFrameUnsetEffectSlant(f), 0);
             EXPECT_EQ(sceFontStyleFrameUnsetEffectWeight(f), 0);
             // An exact comparison: both effect flags must be gone and the scale flag, set again
             // above, must have survived the two unset calls.
             EXPECT_EQ(f->flags, StyleFrameScale);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrbisFontStyleFrame frame;
        // Filled with a non-zero pattern first, so that the zero bytes checked below can only come
        // from the init call.
        std::memset(&frame, 0xCD, sizeof(frame));
        ASSERT_EQ(sceFontStyleFrameInit(&frame), 0);
        EXPECT_EQ(frame.magic, MagicStyleFrame);
        const u8* bytes = reinterpret_cast<const u8*>(&frame);
        // The magic is not zero, so the scan starts behind it, at 0x0C. Padding and unused bytes
        // from there to the end count too.
        for (std::size_t i = 0x0C; i < sizeof(frame); ++i) {
            ASSERT_EQ(bytes[i], 0) << i;
        }
        // Calling an empty std::function throws, so rows without a setup are skipped here.
        if (c.setup) {
            c.setup(&frame);
        }
        c.check(&frame);
    }
}

TEST(FontStyleFrame, FramesThatAreNotFramesAreRefused) {
    // Value-initialised, so its magic is 0 and the setter, getter and unset calls below must
    // refuse it.
    OrbisFontStyleFrame frame{};
    float w = 0;
    u32 dpi = 0;
    // Not initialised: the magic is missing.
    EXPECT_EQ(sceFontStyleFrameSetScalePixel(&frame, 1, 1), InvalidParameter);
    EXPECT_EQ(sceFontStyleFrameGetResolutionDpi(&frame, &dpi, &dpi), InvalidParameter);
    EXPECT_EQ(sceFontStyleFrameUnsetScale(&frame), InvalidParameter);
    EXPECT_EQ(sceFontStyleFrameInit(nullptr), InvalidParameter);
    EXPECT_EQ(sceFontStyleFrameGetEffectSlant(nullptr, &w), InvalidParameter);
    // Not in the game's memory at all.
    auto* far = reinterpret_cast<OrbisFontStyleFrame*>(std::uintptr_t{0x10});
    EXPECT_EQ(sceFontStyleFrameInit(far), InvalidParameter);
    EXPECT_EQ(sceFontStyleFrameSetEffectSlant(far, 0.5f), InvalidParameter);
}

TEST_F(FontStyle, FontStyleSettersKeepTheFontStateAndTheGettersConvert) {
    FontState* state = FindFontState(handle);
    ASSERT_NE(state, nullptr);
    // Stale values planted by hand. Both depend on the scale, so a new scale has to reset them;
    // without planting them the checks below could pass on untouched defaults.
    state->unit_scale = 3.0f;
    state->scaled_ascender_valid = true;
    ASSERT_EQ(sceFontSetScalePixel(handle, 32, 32), 0);
    EXPECT_FLOAT_EQ(state->scale_px[0], 32);
    EXPECT_FALSE(state->scale_is_point);
    EXPECT_EQ(state->unit_scale, 0.0f);
    EXPECT_FALSE(state->scaled_ascender_valid);
    // The vertical 0 is stored as 72, so the axes now differ and a mix-up between them would show.
    ASSERT_EQ(sceFontSetResolutionDpi(handle, 96, 0), 0);
    EXPECT_EQ(state->dpi[0], 96u);
    EXPECT_EQ(state->dpi[1], 72u);
    float w = 0, h = 0;
    // Each axis uses its own resolution: 32 * 72 / 96 = 24 across and 32 * 72 / 72 = 32 down.
    ASSERT_EQ(sceFontGetScalePoint(handle, &w, &h), 0);
    EXPECT_FLOAT_EQ(w, 24);
    EXPECT_FLOAT_EQ(h, 32);
    ASSERT_EQ(sceFontSetScalePoint(handle, 12, 12), 0);
    EXPECT_TRUE(state->scale_is_point);
    EXPECT_FLOAT_EQ(state->scale_pt[1], 12);
    // The scale is now kept in points, and the resolution set earlier still applies: 12 * 96 / 72
    // = 16 across, 12 * 72 / 72 = 12 down.
    ASSERT_EQ(sceFontGetScalePixel(handle, &w, &h), 0);
    EXPECT_FLOAT_EQ(w, 16);
    EXPECT_FLOAT_EQ(h, 12);

    // The handle follows the same clamping as a frame: 1.5 and 0.5 come back as 1.04 and 0.96, and
    // the slant of -7 below as -1.
    ASSERT_EQ(sceFontSetEffectWeight(handle, 1.5f, 0.5f, 0), 0);
    float x = 0, y = 0;
    u32 mode = 9;
    ASSERT_EQ(sceFontGetEffectWeight(handle, &x, &y, &mode), 0);
    EXPECT_FLOAT_EQ(x, 1.04f);
    EXPECT_FLOAT_EQ(y, 0.96f);
    EXPECT_EQ(mode, 0u);
    ASSERT_EQ(sceFontSetEffectSlant(handle, -7), 0);
    float slant = 0;
    ASSERT_EQ(sceFontGetEffectSlant(handle, &slant), 0);
    EXPECT_FLOAT_EQ(slant, -1);
    // Slant and weight leave the font state alone.
    EXPECT_EQ(state->unit_scale, 0.0f);
}

TEST_F(FontStyle, FailuresAnswerTheirCodesLogTheirNamesAndWriteTheOutputs) {
    float w = 5, h = 5;
    EXPECT_EQ(sceFontGetScalePixel(handle, nullptr, nullptr), InvalidParameter);
    EXPECT_TRUE(LoggedContains("INVALID_PARAMETER"));
    // With usable outputs and a bad handle the getter still writes: the preset 5s become 0, so a
    // caller that ignores the code does not go on with old numbers.
    EXPECT_EQ(sceFontGetScalePixel(nullptr, &w, &h), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(w, 0.0f);
    EXPECT_EQ(h, 0.0f);
    float slant = 5;
    EXPECT_EQ(sceFontGetEffectSlant(handle, nullptr), InvalidParameter);
    EXPECT_TRUE(LoggedContains("FAILED"));
    EXPECT_EQ(sceFontGetEffectSlant(nullptr, &slant), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(slant, 0.0f);
    float x = 0, y = 0;
    u32 mode = 4;
    EXPECT_EQ(sceFontGetEffectWeight(nullptr, &x, &y, &mode), ORBIS_FONT_ERROR_INVALID_HANDLE);
    // The weight getter falls back to 1, the factor that changes nothing, where the scale and
    // slant getters fall back to 0.
    EXPECT_EQ(x, 1.0f);
    EXPECT_EQ(y, 1.0f);
    EXPECT_EQ(mode, 0u);
    // The mode is tested before the handle.
    EXPECT_EQ(sceFontSetEffectWeight(nullptr, 1, 1, 1), InvalidParameter);
    // A byte copy of the whole style, so the refused mode is shown to change no field, not just
    // the weights.
    const OrbisFontStyle before = handle->style;
    EXPECT_EQ(sceFontSetEffectWeight(handle, 1.5f, 1.5f, 2), InvalidParameter);
    EXPECT_EQ(std::memcmp(&before, &handle->style, sizeof(before)), 0);
    // A handle whose magic is gone is no handle.
    const u16 magic = handle->magic;
    handle->magic = 0;
    EXPECT_EQ(sceFontSetScalePixel(handle, 1, 1), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(sceFontSetResolutionDpi(handle, 1, 1), ORBIS_FONT_ERROR_INVALID_HANDLE);
    // Put back straight away, because the handle belongs to the fixture and has to be recognised
    // again after this test.
    handle->magic = magic;
    auto* far = reinterpret_cast<OrbisFontHandle*>(std::uintptr_t{0x20});
    EXPECT_EQ(sceFontSetEffectSlant(far, 0.5f), ORBIS_FONT_ERROR_INVALID_HANDLE);
}

TEST_F(FontStyle, RenderStyleNeedsARendererAndClearsTheLayoutCacheOnlyOnChange) {
    // Kept to show that none of the failed setup calls below touches the render style.
    const OrbisFontStyle before = handle->render_style;
    float w = 3, h = 3, x = 0, y = 0;
    u32 mode = 0;
    // Run in this order while no renderer is bound. The row with mode 3 also expects NOT_BOUND, so
    // here the renderer is tested before the mode, whereas the font's own weight setter tests the
    // mode before the handle.
    const std::pair<const char*, std::function<s32()>> calls[] = {
        {"scale pixel", [&] { return sceFontSetupRenderScalePixel(handle, 10, 10); }},
        {"scale point", [&] { return sceFontSetupRenderScalePoint(handle, 10, 10); }},
        {"get pixel", [&] { return sceFontGetRenderScalePixel(handle, &w, &h); }},
        {"get point", [&] { return sceFontGetRenderScalePoint(handle, &w, &h); }},
        {"slant", [&] { return sceFontSetupRenderEffectSlant(handle, 0.5f); }},
        {"weight", [&] { return sceFontSetupRenderEffectWeight(handle, 1.02f, 1.02f, 0); }},
        {"weight mode", [&] { return sceFontSetupRenderEffectWeight(handle, 1, 1, 3); }},
        {"get slant", [&] { return sceFontGetRenderEffectSlant(handle, &x); }},
        {"get weight", [&] { return sceFontGetRenderEffectWeight(handle, &x, &y, &mode); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(), ORBIS_FONT_ERROR_NOT_BOUND) << name;
    }
    EXPECT_EQ(std::memcmp(&before, &handle->render_style, sizeof(before)), 0);
    EXPECT_EQ(w, 0.0f);
    // The slant and weight getters share x. The weight getter runs last, so its fallback of 1 is
    // what remains.
    EXPECT_EQ(x, 1.0f);

    // Set before binding, because binding copies the font's style into the render style. Both
    // getters then agree on 20 by 22.
    ASSERT_EQ(sceFontSetScalePixel(handle, 20, 22), 0);
    ASSERT_EQ(sceFontBindRenderer(handle, renderer), 0);
    float fw = 0, fh = 0;
    ASSERT_EQ(sceFontGetRenderScalePixel(handle, &w, &h), 0);
    ASSERT_EQ(sceFontGetScalePixel(handle, &fw, &fh), 0);
    EXPECT_EQ(w, fw);
    EXPECT_EQ(h, fh);
    // After binding the two styles are separate: the font moves to 40 and the render scale stays
    // at 20.
    ASSERT_EQ(sceFontSetScalePixel(handle, 40, 40), 0);
    ASSERT_EQ(sceFontGetRenderScalePixel(handle, &w, &h), 0);
    EXPECT_FLOAT_EQ(w, 20);

    // Markers: the cache value must drop to 0 when the render style changes, and the direction
    // must survive that.
    handle->layout_cache = 3;
    handle->render_direction = 0x55;
    ASSERT_EQ(sceFontSetupRenderScalePixel(handle, 20, 22), 0);
    EXPECT_EQ(handle->layout_cache, 3) << "the same size changes nothing";
    // A change on one axis is enough to clear the cache.
    ASSERT_EQ(sceFontSetupRenderScalePixel(handle, 21, 22), 0);
    EXPECT_EQ(handle->layout_cache, 0);
    EXPECT_EQ(handle->render_direction, 0x55);
    FontState* state = FindFontState(handle);
    ASSERT_NE(state, nullptr);
    EXPECT_FLOAT_EQ(state->render_scale_px[0], 21);
    EXPECT_FALSE(state->render_scale_is_point);

    ASSERT_EQ(sceFontSetupRenderEffectSlant(handle, 3), 0);
    handle->layout_cache = 3;
    // Compared before clamping: 3 differs from the stored 1, though 1 stays.
    ASSERT_EQ(sceFontSetupRenderEffectSlant(handle, 3), 0);
    EXPECT_EQ(handle->layout_cache, 0);
    EXPECT_FLOAT_EQ(handle->render_style.slant_ratio, 1);
    handle->layout_cache = 3;
    // With a renderer bound, the bad mode is now what fails, and it does so before the cache is
    // cleared.
    EXPECT_EQ(sceFontSetupRenderEffectWeight(handle, 1.5f, 1, 1), InvalidParameter);
    EXPECT_EQ(handle->layout_cache, 3);
    ASSERT_EQ(sceFontSetupRenderEffectWeight(handle, 1.5f, 1, 0), 0);
    EXPECT_EQ(handle->layout_cache, 0);
    ASSERT_EQ(sceFontGetRenderEffectWeight(handle, &x, &y, &mode), 0);
    EXPECT_FLOAT_EQ(x, 1.04f);
    EXPECT_FLOAT_EQ(y, 1.0f);
    ASSERT_EQ(sceFontUnbindRenderer(handle), 0);
}

TEST_F(FontStyle, PixelResolutionOfTheFreeTypeSelection) {
    // Preset to a value that is neither the expected result nor the 0 written on failure; it is
    // set again before the failing call.
    u32 value = 7;
    ASSERT_EQ(sceFontGetPixelResolution(library, &value), 0);
    EXPECT_EQ(value, 64u);
    EXPECT_EQ(sceFontGetPixelResolution(library, nullptr), InvalidParameter);
    value = 7;
    EXPECT_EQ(sceFontGetPixelResolution(nullptr, &value), ORBIS_FONT_ERROR_INVALID_LIBRARY);
    EXPECT_EQ(value, 0u);
}

} // namespace
} // namespace FontTest
