// The FreeType back end's side of the font library: the small services on handles, locks and
// font-set code mapping, the fixed-point helpers, the FreeType library on the game's allocator,
// the font records it opens and the two selection tables the game plugs into the library.
#pragma once

#include <cstdint>

#include "core/libraries/font/font_internal.h"

namespace Libraries::Font {

// One font the back end opened, in the game's memory; the table entries' lists link them.
struct FtFontRecord {
    s32 ref_count;
    s32 vertical;
    u32 reserved0;
    u32 face_index;
    FtFontRecord* prev;
    FtFontRecord* next;
    u64 reserved1[2];
    FT_Face face;
    const void* last_handle;
    s32 shift_x;
    s32 shift_y;
    s32 second_x;
    s32 second_y;
    float pixel_scale_x;
    float pixel_scale_y;
    void* ft_library;
    u32 reserved2;
    u32 glyph_index;
    std::int64_t em_x;
    std::int64_t em_y;
    std::int64_t scaled_shift_x;
    std::int64_t scaled_shift_y;
    std::int64_t scaled_second_x;
    std::int64_t scaled_second_y;
    std::int64_t scale_x;
    std::int64_t scale_y;
    u8 reserved3[304 - 168];
    u32 tag_value;
    u8 tag_kind;
    u8 tag_reserved[2];
    u8 reserved4[512 - 311];
};
static_assert(sizeof(FtFontRecord) == 512);
static_assert(offsetof(FtFontRecord, face) == 48);
static_assert(offsetof(FtFontRecord, ft_library) == 88);
static_assert(offsetof(FtFontRecord, glyph_index) == 100);
static_assert(offsetof(FtFontRecord, em_x) == 104);
static_assert(offsetof(FtFontRecord, scale_y) == 160);
static_assert(offsetof(FtFontRecord, tag_value) == 304);

// The back end's context at library 0x88, in the game's memory.
struct FtLibraryContext {
    void* mspace;
    const OrbisFontMemoryInterface* iface;
    FT_Memory memory;
    FT_Library library;
};
static_assert(sizeof(FtLibraryContext) == 32);

} // namespace Libraries::Font

namespace Libraries::Font::Internal {

// Fixed point: the first operand's sign decides the rounding of halves (away from zero).
std::int64_t FixedMulRound(std::int64_t a, std::int64_t b);
std::int64_t FixedMulRoundB(std::int64_t a, std::int64_t b);
std::int64_t FixedMulTrunc(std::int64_t a, std::int64_t b);
float FixedMulTruncToPixels(std::int64_t a26_6, std::int64_t b);
std::int64_t Fixed16ToInt(std::int64_t a);
s32 FloatToIntSaturated(float x);

OrbisFontHandle* HandleFromPointer(const void* handle);
// The handle when its 256 bytes are the game's writable memory, else null; the exports check a
// handle so once before they lock it.
OrbisFontHandle* CheckedHandle(const void* handle);
// False at once for a record that is not an open handle, and as soon as a waiter sees the handle
// closed.
bool AcquireHandleLock(OrbisFontHandle* handle, u32* out_word);
bool AcquireRenderLock(OrbisFontHandle* handle, u32* out_word);
void ReleaseHandleLock(OrbisFontHandle* handle, u32 word);
void ReleaseRenderLock(OrbisFontHandle* handle, u32 word);

s32 GetScalePixels(const OrbisFontStyle* state, float* out_w, float* out_h);
s32 GetScalePoints(const OrbisFontStyle* state, float* out_w, float* out_h);
bool SetScalePixels(OrbisFontStyle* state, float w, float h);
bool SetScalePoints(OrbisFontStyle* state, float w, float h);
bool SetResolution(OrbisFontStyle* state, u32 dpi_x, u32 dpi_y);
bool SetSlant(OrbisFontStyle* state, float slant);
s32 GetSlant(const OrbisFontStyle* state, float* out);
bool SetWeight(OrbisFontStyle* state, float wx, float wy);
s32 GetWeight(const OrbisFontStyle* state, float* out_x, float* out_y, u32* out_flags);
u64 ReturnOne();
void* ReturnNull();

bool IsCjkCode(u32 code);
// The code itself; the member font that serves it goes to `font_id`.
u32 MapCodeToFontId(const void* font_set, u32 code, u32 unused, u32* font_id);

// Locks the counter of a style slot (1-3) of a table entry; the word as held and the slot's list
// head go out. Null without an entry.
FontSlot* AcquireMemberSlot(FontTable* table, u32 font_id, u32 style_slot,
                            FtFontRecord** out_list_head, u32* out_word);
FontSlot* FindFontRecord(FontTable* table, u32 font_id, u32 style_slot, u32 face_index,
                         FtFontRecord** out_record, u32* out_word);
u32* SlotCounter(FontSlot* slot, u32 style_slot);
FtFontRecord** SlotList(FontSlot* slot, u32 style_slot);

class MemberSlotGuard {
public:
    MemberSlotGuard(FontSlot* entry, u32 style_slot, u32 word, void* metrics, void* result)
        : word{word}, entry{entry}, style_slot{style_slot}, metrics{metrics}, result{result} {}
    ~MemberSlotGuard();
    MemberSlotGuard(const MemberSlotGuard&) = delete;
    MemberSlotGuard& operator=(const MemberSlotGuard&) = delete;

    u32 word;
    s32 status = 0;

private:
    FontSlot* entry;
    u32 style_slot;
    void* metrics;
    void* result;
};

// The byte offset of a face's table directory in a TrueType collection, else 0.
u64 TtcFaceOffset(const u8* data, u64 length, u32 face_index);

// The slots of the library selection table.
u32 GetPixelResolution();
s32 CreateFtLibrary(const OrbisFontMemory* memory, OrbisFontLibrary* library, void* unused);
s32 DestroyFtLibrary(OrbisFontLibrary* library);
s32 CheckFtLibrary(OrbisFontLibrary* library, u32 formats);
s32 OpenFont(OrbisFontLibrary* library, u32 kind, const void* source, u32 length, u32 face_index,
             u32 font_id, FtFontRecord** list_head);
s32 CloseFont(FtFontRecord* record);
s32 GetUnitsPerEm(FtFontRecord* record, u16* units_per_em, float* scale);
s32 GetFontValue(FtFontRecord* record, u32 code, u16* value);
s32 GetGlyphIndex(FtFontRecord* record, u32 code, u32* index);
s32 SetCharSizePoints(FtFontRecord* record, u32 dpi_x, u32 dpi_y, float* out_w, float* out_h,
                      float w, float h);
s32 SetCharSizePixels(FtFontRecord* record, float* out_w, float* out_h, float w, float h);
// Nine floats: line height, baseline, left and right extent, maximum advance, hhea extent,
// vertical weight growth, right and left effect extension.
s32 GetHorizontalLineMetrics(FtFontRecord* record, const OrbisFontStyle* effects, float* out);
// Eight floats: column width, minus half of it, ascender and descender extent, maximum vertical
// advance, horizontal weight growth and the two slant extensions.
s32 GetVerticalLineMetrics(FtFontRecord* record, const OrbisFontStyle* effects, float* out);
// The line metrics of a handle's fonts combined (nine and eight floats); words 4-5 and word 4
// are left as they are.
s32 ComputeHorizontalLayout(const OrbisFontHandle* handle, const OrbisFontStyle* effects,
                            float* out);
s32 ComputeVerticalLayout(const OrbisFontHandle* handle, const OrbisFontStyle* effects, float* out);
s32 LoadGlyphOutline(FtFontRecord* record, u32 glyph_index, u32 scaled, void* output);
s32 SetOutlineShift(FtFontRecord* record, void* unused, s32 value, s32 shift_x, s32 shift_y,
                    s32* output);
s32 SetOutlineTag(FtFontRecord* record, const u32* tag, u32 kind, u32* flags);

s32 InitRenderer(OrbisFontRenderer* renderer);
s32 TermRenderer(OrbisFontRenderer* renderer);
s32 ClearRendererOutputs(OrbisFontRenderer* renderer, void* unused, void* size_out,
                         void* range_out);

const OrbisFontLibrarySelection* LibrarySelection();
const OrbisFontRendererSelection* RendererSelection();

// The glyph of a code in the current character map, else in any other one; the current map is
// the same afterwards.
FT_UInt GetCharIndexAnyCharmap(FT_Face face, u32 code);
// FT_Set_Char_Size, retried at 65535 pixels when FreeType refuses a larger size, then on the
// nearest bitmap strike; the sizes obtained (26.6) go out.
FT_Error SetCharSizeWithFallback(FT_Face face, FT_F26Dot6 w26, FT_F26Dot6 h26, FT_UInt dpi_x,
                                 FT_UInt dpi_y, FT_F26Dot6* out_w, FT_F26Dot6* out_h);
// Sixteen lines per thread, then one saying the rest are suppressed.
void LogGetCharGlyphMetricsFailOnce(int ft_err, const char* stage, bool is_system, u32 code,
                                    FT_Face face, float scale_w, float scale_h);

// The face, glyph, size factor and vertical shift (font units) that serve a code on a handle.
struct GlyphFace {
    s32 status = 0;
    FT_Face face = nullptr;
    FT_UInt index = 0;
    u32 code = 0;
    float factor = 1.0f;
    s32 shift_y = 0;
};
// Under the handle lock: the state's faces belong to the handle.
GlyphFace ResolveGlyphFace(const OrbisFontHandle* handle, FontState& state, u32 code);
// Sizes the face at factor x scale (72 dpi) and loads the glyph moved by `offset` (26.6) and the
// font's shift; the requested over obtained size ratios go out.
s32 LoadSizedGlyph(const GlyphFace& glyph, float scale_w, float scale_h, FT_Int32 load_flags,
                   const FT_Vector* offset, float* ratio_x, float* ratio_y);
// One character's metrics (eight floats) at the handle's style, or its render style.
s32 ComputeCharGlyphMetrics(const void* handle, u32 code, void* metrics, bool render);

// Zeroes the 32-byte metrics and the 64-byte render output that are given.
void ClearGlyphOutputs(void* metrics, void* result);
// The handle's render style, or a copy changed by the surface's attached style frame.
const OrbisFontStyle* ResolveRenderScale(const OrbisFontStyle* handle_scale,
                                         const OrbisFontRenderSurface* surface,
                                         OrbisFontStyle* scratch);
// Loads the sized glyph at the pen's sub-pixel position and writes its coverage into the
// surface, clipped to the scissor and the surface.
s32 RenderGlyphIntoSurface(FtFontRecord* record, u32 glyph_index, OrbisFontRenderSurface* surface,
                           OrbisFontGlyphMetrics* metrics, OrbisFontRenderOutput* result, float x,
                           float y);
// One character of a handle into the game's surface; the caller holds the handle lock.
s32 RenderCharGlyphImageCore(OrbisFontHandle* handle, u32 code, OrbisFontRenderSurface* surface,
                             OrbisFontGlyphMetrics* metrics, OrbisFontRenderOutput* result, float x,
                             float y);

// The GPOS table's kerning feature for the "latn" script (its offset in the table, 0 when none);
// nothing outside the table's bytes is read.
u32 FindGposKernFeature(const u8* bytes, u64 length);
// The pair's first advance x and y and second placement x and y (font units), from the feature's
// pair-adjustment lookups, also behind extensions.
bool FindGposPairAdjustment(const u8* bytes, u64 length, u32 feature, u32 left, u32 right,
                            std::int16_t* out);
u32 GposClassOf(const u8* bytes, u64 length, u64 offset, u32 glyph);

// Face-bytes cache entries alive, for tests.
std::size_t CachedFaceCount();

} // namespace Libraries::Font::Internal
