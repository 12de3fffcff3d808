// Renderer binding, outline buffers, device caches and the font-support switches of a library.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/font/font_fixture.h"

namespace FontTest {
namespace {

// Exercises what a library and a renderer own or borrow: outline buffers, device caches, font
// tables and the link between a handle and a renderer. Every test gets a fresh library, and tests
// that need an untouched one per case make their own. Results are checked in the objects' fields
// and in the fixture's heap, which counts allocations, records block sizes and can be told to
// fail. After an error the checks look for the earlier state, so a failed call must not leave an
// object half changed.
class FontSupport : public FontFixture {
protected:
    void SetUp() override {
        FontFixture::SetUp();
        library = MakeLibrary();
        ASSERT_NE(library, nullptr);
    }
    void TearDown() override {
        // Destroyed before the base fixture is torn down, the reverse of SetUp. gtest calls
        // TearDown even when SetUp failed, so the pointer may still be null here.
        DestroyLibrary(library);
        FontFixture::TearDown();
    }
    OrbisFontLibrary* library = nullptr;
};

TEST_F(FontSupport, OutlineBufferPoliciesGrowShrinkAndRefuseAsAsked) {
    struct Case {
        // The lower bound for the buffer size; limit is the upper bound, where 0 means there is
        // none. A lower bound above the upper one is refused.
        u32 basal;
        u32 limit;
        s32 result;
        u64 size;
    };
    // Every row starts from a new renderer with 0x4000 bytes. That already satisfies a lower bound
    // of 0x1000, exceeds a limit of 0x2000 and falls short of 0x8000, which gives the kept, shrunk
    // and grown sizes.
    const Case cases[] = {
        {0x1000, 0, 0, 0x4000},      // the current size is kept
        {0x1000, 0x2000, 0, 0x2000}, // the limit shrinks it
        {0x3000, 0x2000, ORBIS_FONT_ERROR_INVALID_PARAMETER, 0x4000},
        {0x8000, 0, 0, 0x8000},
        {0x8000, 0x8000, 0, 0x8000},
    };
    for (const Case& c : cases) {
        OrbisFontRenderer* renderer = MakeRenderer();
        void* before = renderer->outline_buffer;
        EXPECT_EQ(sceFontRendererSetOutlineBufferPolicy(renderer, 7, c.basal, c.limit), c.result);
        EXPECT_EQ(renderer->outline_size, c.size) << std::hex << c.basal << " " << c.limit;
        // When the size stays the same the buffer must stay too, in the refused row as well as in
        // the kept one.
        if (c.size == 0x4000) {
            EXPECT_EQ(renderer->outline_buffer, before);
        }
        u32 size = 1;
        EXPECT_EQ(sceFontRendererGetOutlineBufferSize(renderer, &size), 0);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(sceFontRendererResetOutlineBuffer(renderer), 0);
        // Looks at the last byte, so the reset has to cover the buffer at its new size rather than
        // at the old 0x4000.
        EXPECT_EQ(static_cast<u8*>(renderer->outline_buffer)[c.size - 1], 0);
        EXPECT_EQ(sceFontDestroyRenderer(&renderer), 0);
    }
    u32 size = 5;
    EXPECT_EQ(sceFontRendererGetOutlineBufferSize(nullptr, &size),
              ORBIS_FONT_ERROR_INVALID_RENDERER);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(sceFontRendererGetOutlineBufferSize(nullptr, nullptr),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontRendererResetOutlineBuffer(nullptr), ORBIS_FONT_ERROR_INVALID_RENDERER);
    OrbisFontRenderer* renderer = MakeRenderer();
    // Makes the next allocation fail; -1 lifts the limit again. 0x9000 is more than the current
    // 0x4000, so the policy cannot be met without allocating.
    heap.allow = 0;
    EXPECT_EQ(sceFontRendererSetOutlineBufferPolicy(renderer, 0, 0x9000, 0),
              ORBIS_FONT_ERROR_ALLOCATION_FAILED);
    heap.allow = -1;
    EXPECT_EQ(renderer->outline_size, 0x4000u) << "a failed policy keeps the old buffer";
    EXPECT_EQ(sceFontDestroyRenderer(&renderer), 0);
}

TEST_F(FontSupport, DeviceCachesNeedAPageAndOnlyOneIsAttached) {
    struct Case {
        u32 size;
        bool lent;
        s32 result;
        bool header_written;
        u32 pages;
    };
    // One page of 0x1000 bytes goes to the header and the rest is cut into whole pages: 0x2000
    // leaves 1, 0x5000 leaves 4, and 0x1FFF leaves none. At 0x1FFF a lent buffer still gets its
    // size word before the refusal, at 0x101F it does not.
    const Case cases[] = {
        {0x101F, true, ORBIS_FONT_ERROR_INVALID_PARAMETER, false, 0},
        {0x1FFF, true, ORBIS_FONT_ERROR_INVALID_PARAMETER, true, 0},
        {0x1FFF, false, ORBIS_FONT_ERROR_INVALID_PARAMETER, false, 0},
        {0x2000, true, 0, true, 1},
        {0x5000, false, 0, true, 4},
    };
    for (const Case& c : cases) {
        OrbisFontLibrary* own = MakeLibrary();
        // Rounded up to whole words, so the lent memory is never shorter than the size passed. The
        // fill pattern differs from every size in the table, so the first word equals the size
        // only if the call wrote it.
        std::vector<u32> lent(c.size / 4 + 1, 0xEEEEEEEE);
        EXPECT_EQ(sceFontAttachDeviceCacheBuffer(own, c.lent ? lent.data() : nullptr, c.size),
                  c.result)
            << std::hex << c.size;
        if (c.lent) {
            EXPECT_EQ(lent[0] == c.size, c.header_written) << std::hex << c.size;
        }
        if (c.result == 0) {
            const auto* header = static_cast<const u32*>(own->device_cache);
            EXPECT_EQ(header[1], c.pages);
            EXPECT_EQ(header[3], c.pages);
            EXPECT_EQ(header[4], 0x1000u);
            EXPECT_EQ(header[5], 0xFF8u);
            // Bit 0 records that the library allocated the buffer itself; it stays clear for lent
            // memory, which remains the caller's.
            EXPECT_EQ(own->flags & 1, c.lent ? 0u : 1u);
            // The size would be fine, but a cache is already attached, so this is refused with a
            // code of its own.
            EXPECT_EQ(sceFontAttachDeviceCacheBuffer(own, nullptr, 0x4000),
                      static_cast<s32>(0x80460022));
            // Spoiled by hand so that the clear has something to restore: it must bring the word
            // back to the page count.
            const_cast<u32*>(header)[3] = 0;
            EXPECT_EQ(sceFontClearDeviceCache(own), 0);
            EXPECT_EQ(header[3], c.pages);
        } else {
            EXPECT_EQ(own->device_cache, nullptr);
            EXPECT_EQ(sceFontClearDeviceCache(own), static_cast<s32>(0x80460025));
        }
        DestroyLibrary(own);
    }
    EXPECT_EQ(sceFontAttachDeviceCacheBuffer(nullptr, nullptr, 0x2000),
              ORBIS_FONT_ERROR_INVALID_LIBRARY);
    EXPECT_EQ(sceFontClearDeviceCache(nullptr), ORBIS_FONT_ERROR_INVALID_LIBRARY);
}

TEST_F(FontSupport, FontTablesAreMadeOnceAndSizedWithoutWrapping) {
    const int before = heap.allocations;
    ASSERT_EQ(sceFontSupportSystemFonts(library), 0);
    ASSERT_NE(library->system_fonts, nullptr);
    EXPECT_EQ(library->system_fonts->count, 64u);
    // Header and entries share one block, with the entries starting 0x20 bytes in. 64 entries of
    // 64 bytes plus the header make 0x1020.
    EXPECT_EQ(reinterpret_cast<u8*>(library->system_fonts->entries),
              reinterpret_cast<u8*>(library->system_fonts) + 0x20);
    EXPECT_EQ(heap.live[library->system_fonts], 0x1020u);
    EXPECT_EQ(sceFontSupportSystemFonts(library), ORBIS_FONT_ERROR_ALREADY_SPECIFIED);
    EXPECT_EQ(heap.allocations, before + 1) << "a second support allocates nothing";

    OrbisFontLibrary* empty = MakeLibrary();
    // Zero fonts is valid: just the 32-byte header is allocated and the entry pointer is null.
    ASSERT_EQ(sceFontSupportExternalFonts(empty, 0, 0x1F), 0);
    EXPECT_EQ(empty->external_fonts->entries, nullptr);
    EXPECT_EQ(heap.live[empty->external_fonts], 32u);
    DestroyLibrary(empty);

    // 0x4000000 fonts would be 2^32 + 32 bytes: refused without an allocation.
    OrbisFontLibrary* huge = MakeLibrary();
    const int at = heap.allocations;
    // In 32 bits 0x4000000 * 64 + 32 would wrap round to 32, the size of an empty table, and the
    // allocation would wrongly succeed.
    EXPECT_EQ(sceFontSupportExternalFonts(huge, 0x4000000, 0), ORBIS_FONT_ERROR_ALLOCATION_FAILED);
    EXPECT_EQ(heap.allocations, at);
    EXPECT_EQ(huge->external_fonts, nullptr);
    // The refused call left the table pointer null, so the same library can still be given a
    // table.
    EXPECT_EQ(sceFontSupportExternalFonts(huge, 3, 0), 0);
    EXPECT_EQ(heap.live[huge->external_fonts], 3u * 64 + 32);
    DestroyLibrary(huge);

    EXPECT_EQ(sceFontSetFontsOpenMode(library, 2), 0);
    EXPECT_EQ(sceFontSetFontsOpenMode(library, 3), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontSetFontsOpenMode(nullptr, 0), ORBIS_FONT_ERROR_INVALID_LIBRARY);
    EXPECT_EQ(sceFontSupportSystemFonts(nullptr), ORBIS_FONT_ERROR_INVALID_LIBRARY);
}

TEST_F(FontSupport, RenderersBindRebindAndUnbind) {
    ASSERT_EQ(sceFontSupportExternalFonts(library, 2, 0), 0);
    const auto bytes = ReadBytes(DejaVuSans);
    OrbisFontHandle* handle = nullptr;
    ASSERT_EQ(sceFontOpenFontMemory(library, bytes.data(), static_cast<u32>(bytes.size()), nullptr,
                                    &handle),
              0);
    OrbisFontRenderer* renderer = MakeRenderer();
    EXPECT_EQ(sceFontRebindRenderer(handle), ORBIS_FONT_ERROR_NOT_BOUND);
    EXPECT_TRUE(LoggedContains("NOT_BOUND_RENDERER"));
    EXPECT_EQ(sceFontBindRenderer(handle, nullptr), ORBIS_FONT_ERROR_INVALID_RENDERER);
    EXPECT_EQ(sceFontUnbindRenderer(handle), ORBIS_FONT_ERROR_NOT_BOUND);
    EXPECT_EQ(sceFontBindRenderer(handle, renderer), 0);
    EXPECT_EQ(handle->renderer, renderer);
    // Binding takes a copy of the font's style as the starting point for rendering.
    EXPECT_EQ(std::memcmp(&handle->render_style, &handle->style, sizeof(OrbisFontStyle)), 0);
    EXPECT_EQ(sceFontBindRenderer(handle, renderer), ORBIS_FONT_ERROR_ALREADY_BOUND);
    // Changed directly in the font's style, so the render style is out of date until the rebind
    // copies it again.
    handle->style.scale_w = 99.0f;
    EXPECT_EQ(sceFontRebindRenderer(handle), 0);
    EXPECT_EQ(handle->render_style.scale_w, 99.0f);
    EXPECT_EQ(sceFontUnbindRenderer(handle), 0);
    EXPECT_EQ(handle->renderer, nullptr);
    EXPECT_EQ(handle->render_style.scale_w, 99.0f) << "unbinding keeps the render style";
    // Checked after failed and successful calls alike, so an error path that returned without
    // releasing a lock would show here.
    EXPECT_EQ(handle->lock, 0u);
    EXPECT_EQ(handle->render_lock, 0u);
    EXPECT_EQ(sceFontBindRenderer(nullptr, renderer), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(sceFontRebindRenderer(nullptr), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_TRUE(LoggedContains("NULL_HANDLE"));
    // A non-null object with another type's magic, so the refusal has to come from the magic and
    // not from a null check.
    OrbisFontHandle fake{};
    fake.magic = MagicGlyph;
    EXPECT_EQ(sceFontBindRenderer(&fake, renderer), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(sceFontUnbindRenderer(&fake), ORBIS_FONT_ERROR_INVALID_HANDLE);
    EXPECT_EQ(sceFontDestroyRenderer(&renderer), 0);
}

} // namespace
} // namespace FontTest
