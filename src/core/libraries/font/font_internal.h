// The records that the font library shares with the game, laid out as the game reads them, and
// the host state kept beside them: library and font states, FreeType faces made from font bytes,
// the spin locks, the error codes and the log pattern of every export.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "common/logging/log.h"
#include "common/uninitialised.h"
#include "core/libraries/error_codes.h"
#include "core/memory.h"

namespace Libraries::Font {

using s16 = std::int16_t;
using s32 = std::int32_t;
using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

#include "core/libraries/font/font_errors.inc"

constexpr u16 MagicMemory = 0x0F00;
constexpr u16 MagicLibrary = 0x0F01;
constexpr u16 MagicHandle = 0x0F02;
constexpr u16 MagicGlyph = 0x0F03;
constexpr u16 MagicRenderer = 0x0F07;
constexpr u16 MagicStyleFrame = 0x0F09;
constexpr u32 FontSetTag = 0x53464C42;

// The name of a code of the table, else "FAILED".
const char* ErrorName(s32 code);

// The game's allocator, called as plain native functions.
using FontAllocFn = void* (*)(void* mspace, u32 size);
using FontFreeFn = void (*)(void* mspace, void* block);
using FontReallocFn = void* (*)(void* mspace, void* block, u32 size);
using FontDestroyFn = void (*)(void* mspace_second, void* mspace);
using FontMemoryDestroyCallback = void (*)(void* descriptor, void* mspace, void* context);

struct OrbisFontMemoryInterface {
    FontAllocFn alloc;
    FontFreeFn free;
    FontReallocFn realloc;
    void* entry3;
    void* entry4;
    FontDestroyFn destroy;
};
static_assert(offsetof(OrbisFontMemoryInterface, destroy) == 0x28);

struct OrbisFontMemory {
    u16 magic;
    u16 flags;
    u32 region_size;
    void* region_addr;
    void* mspace_obj;
    const OrbisFontMemoryInterface* iface;
    FontMemoryDestroyCallback destroy_cb;
    void* destroy_ctx;
    u64 reserved;
    void* mspace_obj_copy;
};
static_assert(sizeof(OrbisFontMemory) == 0x40);

// One table of fonts a library opened (system fonts at library 0xA0, external ones at 0xA8).
struct FontTable {
    u32 lock;
    u32 count;
    struct FontSlot* entries;
    u64 reserved[2];
};
static_assert(sizeof(FontTable) == 0x20);

struct FtFontRecord;

struct FontSlot {
    u32 reserved0;
    u32 in_use;
    const void* source;
    u32 unique_id;
    u32 counter_kind1;
    u32 counter_kind3;
    u32 counter_kind2;
    FtFontRecord* list_kind1;
    FtFontRecord* list_kind3;
    FtFontRecord* list_kind2;
    // A font from memory: what its bytes are. Memory freed and filled with another font at
    // the same address must not be taken for the font that was there.
    u64 source_key;
};
static_assert(sizeof(FontSlot) == 0x40);
static_assert(offsetof(FontSlot, counter_kind1) == 0x14);
static_assert(offsetof(FontSlot, list_kind2) == 0x30);

// Font files hold far less; a bigger one is refused before anything is read.
constexpr u64 MaxFontFileBytes = u64{64} << 20;

constexpr u32 SlotCounterLock = 0x80000000u;
constexpr u32 SlotCounterOpened = 0x40000000u;
constexpr u32 SlotCounterMask = 0x0FFFFFFFu;
constexpr u32 SystemFontCount = 64;
constexpr u32 SystemFontTableSize = 0x1020;

struct OrbisFontLibrarySelection;

struct OrbisFontLibrary {
    u16 magic;
    u16 reserved0;
    u32 lock;
    u32 flags;
    u32 edition_flags;
    u32 memory_magic;
    u32 region_size;
    void* region_addr;
    void* mspace_obj;
    const OrbisFontMemoryInterface* iface;
    u8 reserved1[0x20];
    void* iface_copy[4];
    u8 reserved2[0x10];
    const OrbisFontLibrarySelection* create_params;
    void* backend_context;
    u8 reserved3[0x10];
    FontTable* system_fonts;
    FontTable* external_fonts;
    void* device_cache;
    u32 reserved4;
    u32 work_size;
    void* work_buffer;
    u64 reserved5;
    u64 open_hint;
    void* handle_list;
    void* handle_list_head[4];
};
static_assert(sizeof(OrbisFontLibrary) == 0x100);
static_assert(offsetof(OrbisFontLibrary, create_params) == 0x80);
static_assert(offsetof(OrbisFontLibrary, system_fonts) == 0xA0);
static_assert(offsetof(OrbisFontLibrary, work_size) == 0xBC);
static_assert(offsetof(OrbisFontLibrary, handle_list_head) == 0xE0);

// The back end's entries, at their offsets; the core and the opens call them.
struct OrbisFontLibrarySelection {
    u64 reserved[2];
    u32 (*pixel_resolution)();
    s32 (*init)(const OrbisFontMemory* memory, OrbisFontLibrary* library, void* list_cell);
    s32 (*term)(OrbisFontLibrary* library);
    s32 (*support)(OrbisFontLibrary* library, u32 formats);
    void* slot_0x30;
    s32 (*open_font)(OrbisFontLibrary* library, u32 variant, const void* source, u32 size,
                     u32 subfont_index, u32 font_id, FtFontRecord** inout_object);
    s32 (*close_font)(FtFontRecord* object);
    void* slot_0x48;
    s32 (*default_scale)(FtFontRecord* object, u16* units_per_em, float* scale);
    void* slot_0x58;
    s32 (*query_font)(FtFontRecord* object, u32 code, u16* value);
    void* slots[0x20];
};
static_assert(offsetof(OrbisFontLibrarySelection, init) == 0x18);
static_assert(offsetof(OrbisFontLibrarySelection, support) == 0x28);
static_assert(offsetof(OrbisFontLibrarySelection, open_font) == 0x38);
static_assert(offsetof(OrbisFontLibrarySelection, default_scale) == 0x50);
static_assert(offsetof(OrbisFontLibrarySelection, query_font) == 0x60);

struct OrbisFontRenderer;

struct OrbisFontRendererSelection {
    u32 reserved;
    u32 renderer_size;
    s32 (*init)(OrbisFontRenderer* renderer);
    s32 (*term)(OrbisFontRenderer* renderer);
    s32 (*clear_outputs)(OrbisFontRenderer* renderer, void* unused, void* size_out,
                         void* range_out);
};
static_assert(offsetof(OrbisFontRendererSelection, term) == 0x10);

// Stand-ins that the game may give instead of the FreeType renderer's entries.
constexpr u64 FreeTypeRendererInitValue = 0x100F6D0;
constexpr u64 FreeTypeRendererTermValue = 0x100F790;

struct OrbisFontRenderer {
    u16 magic;
    u8 reserved0[0x0A];
    u32 edition_flags;
    u32 memory_magic;
    u32 region_size;
    void* region_addr;
    void* mspace_obj;
    const OrbisFontMemoryInterface* iface;
    u8 reserved1[0x20];
    void* iface_copy[4];
    u8 reserved2[0x10];
    const OrbisFontRendererSelection* selection;
    u64 reserved3;
    u32 reserved4;
    u32 outline_policy_size;
    void* outline_buffer;
    u64 outline_size;
    u32 reserved5;
    u32 edition_mode;
};
static_assert(sizeof(OrbisFontRenderer) == 0xB0);
static_assert(offsetof(OrbisFontRenderer, selection) == 0x80);
static_assert(offsetof(OrbisFontRenderer, outline_buffer) == 0x98);
constexpr u32 FreeTypeRendererSize = 0x168;

struct OrbisFontStyle {
    u32 dpi_x;
    u32 dpi_y;
    u32 scale_unit;
    u32 reserved0;
    float scale_w;
    float scale_h;
    float weight_x_delta;
    float weight_y_delta;
    float slant_ratio;
    u32 reserved1;
};
static_assert(sizeof(OrbisFontStyle) == 40);

struct OrbisFontHandle {
    u16 magic;
    u16 flags;
    u32 lock;
    u32 font_id;
    u32 font_slot;
    u32 subfont_index;
    u32 reserved0;
    const void* font_set;
    u64 reserved1;
    OrbisFontLibrary* library;
    OrbisFontRenderer* renderer;
    u64 reserved2;
    OrbisFontStyle style;
    OrbisFontStyle render_style;
    u32 reserved3;
    u32 style_changed;
    u8 layout_cache;
    u8 reserved4;
    u16 render_direction;
    u32 render_lock;
    u8 cached_hlayout[36];
    float cached_vertical_offset;
    u16 units_per_em;
    u16 typo_ascender;
    u8 reserved5[36];
    OrbisFontHandle* prev_handle;
    OrbisFontHandle* next_handle;
};
static_assert(sizeof(OrbisFontHandle) == 0x100);
static_assert(offsetof(OrbisFontHandle, library) == 0x28);
static_assert(offsetof(OrbisFontHandle, style) == 0x40);
static_assert(offsetof(OrbisFontHandle, render_style) == 0x68);
static_assert(offsetof(OrbisFontHandle, render_lock) == 0x9C);
static_assert(offsetof(OrbisFontHandle, units_per_em) == 0xC8);
static_assert(offsetof(OrbisFontHandle, prev_handle) == 0xF0);

constexpr u16 HandleFlagLibraryOwned = 0x10;

// One character's metrics in pixels; the vertical three are 0.
struct OrbisFontGlyphMetrics {
    float width;
    float height;
    float horizontal_bearing_x;
    float horizontal_bearing_y;
    float horizontal_advance;
    float vertical_bearing_x;
    float vertical_bearing_y;
    float vertical_advance;
};
static_assert(sizeof(OrbisFontGlyphMetrics) == 32);

struct OrbisFontGlyphGenerateParams {
    u16 id;
    u16 reserved0;
    u16 form_options;
    u8 glyph_form;
    u8 metrics_form;
    const OrbisFontMemory* memory;
};
static_assert(sizeof(OrbisFontGlyphGenerateParams) == 16);
constexpr u16 GlyphGenerateParamsId = 0x0FD3;

// What sceFontGlyphRefersOutline points at: contours of on-curve and control points, y up.
struct OrbisFontGlyphOutline {
    u16 contour_count;
    u16 point_count;
    u32 outline_options;
    const float* points;
    const u8* point_flags;
    const u16* contour_ends;
};
static_assert(sizeof(OrbisFontGlyphOutline) == 32);

struct GlyphOutlineStore;

// A glyph object the library made; the game reads the records the accessors point into.
struct OrbisFontGlyph {
    u16 magic;
    u16 form_options;
    u8 glyph_form;
    u8 metrics_form;
    u16 pixel_size;
    u16 rounded_bearing_y;
    u16 rounded_height;
    u16 reserved0;
    u16 rounded_bearing_y_copy;
    float scale_pixel_w;
    float scale_pixel_h;
    const OrbisFontMemory* memory;
    OrbisFontGlyphMetrics metrics;
    float horizontal[9];
    float zero_pair[2];
    u8 reserved1[24];
    u32 code;
    const OrbisFontHandle* font_handle;
    OrbisFontGlyphOutline outline;
    GlyphOutlineStore* store;
    u8 storage[64];
    u8 horizontal_ready;
    u8 outline_ready;
    u8 reserved2[6];
};
static_assert(sizeof(OrbisFontGlyph) == 256);
static_assert(offsetof(OrbisFontGlyph, metrics) == 0x20);
static_assert(offsetof(OrbisFontGlyph, horizontal) == 0x40);
static_assert(offsetof(OrbisFontGlyph, zero_pair) == 0x64);
static_assert(offsetof(OrbisFontGlyph, code) == 0x84);
static_assert(offsetof(OrbisFontGlyph, outline) == 0x90);
static_assert(offsetof(OrbisFontGlyph, store) == 0xB0);
static_assert(offsetof(OrbisFontGlyph, horizontal_ready) == 0xF8);

struct OrbisFontHorizontalLayout {
    float baseLineY;
    float lineHeight;
    float effectHeight;
};

struct OrbisFontVerticalLayout {
    float baseLineX;
    float columnWidth;
    float effectWidth;
};

struct OrbisFontStyleFrame;

// The game's pixel buffer described for rendering; pixel (x, y) lies at
// buffer + y * widthByte + x * pixelSizeByte.
struct OrbisFontRenderSurface {
    void* buffer;
    s32 widthByte;
    u8 pixelSizeByte;
    u8 reserved0;
    u8 styleFlag;
    u8 reserved1;
    s32 width;
    s32 height;
    u32 sc_x0;
    u32 sc_y0;
    u32 sc_x1;
    u32 sc_y1;
    OrbisFontStyleFrame* styleFrame;
    float styleFrameShift;
    u32 reserved2;
    u8 reserved3[72];
};
static_assert(sizeof(OrbisFontRenderSurface) == 128);
static_assert(offsetof(OrbisFontRenderSurface, styleFrame) == 0x28);

// What one render wrote and where the glyph's image lies relative to the pen.
struct OrbisFontRenderOutput {
    u64 reserved0;
    u8* address;
    u32 widthByte;
    u8 pixelSizeByte;
    u8 reserved1;
    u16 reserved2;
    u32 update_x;
    u32 update_y;
    u32 update_w;
    u32 update_h;
    float bearing_x;
    float bearing_y;
    float advance;
    float stride;
    u32 image_width;
    u32 image_height;
};
static_assert(sizeof(OrbisFontRenderOutput) == 64);
static_assert(offsetof(OrbisFontRenderOutput, update_x) == 0x18);
static_assert(offsetof(OrbisFontRenderOutput, bearing_x) == 0x28);

constexpr u16 HandleFlagVertical = 0x8000;

constexpr u16 MagicTextSource = 0x0F04;
constexpr u16 MagicString = 0x0F05;
constexpr u16 StringDetailMagic = 0x0FD4;

struct OrbisFontTextSource;
struct OrbisFontParsedCharacter {
    OrbisFontHandle* font;
    s32 code;
    u8 reserved[20];
};
static_assert(sizeof(OrbisFontParsedCharacter) == 32);
// The game's parser: 1 a character, 0 the end, -1 an error.
using FontTextParser = s32 (*)(OrbisFontTextSource* source, u64* order,
                               OrbisFontParsedCharacter* result);

struct OrbisFontTextSource {
    u16 magic;
    u16 reserved;
    u32 writingForm;
    const void* start;
    const void* end;
    const void* current;
    FontTextParser parser;
    void* object;
    OrbisFontHandle* defaultFont;
    const void* rewind_start;
    const void* rewind_end;
    FontTextParser rewind_parser;
    void* rewind_object;
    OrbisFontHandle* rewind_default_font;
};
static_assert(sizeof(OrbisFontTextSource) == 96);

// One text character of a string, kept in host memory and handed to the game by address.
struct OrbisFontCharacter {
    OrbisFontCharacter* prev;
    OrbisFontCharacter* next;
    u64 text_order;
    OrbisFontHandle* font;
    u64 reserved0;
    u32 code;
    u32 reserved1;
    u8 marker;
    u8 nav_a;
    u8 reserved2;
    u8 nav_b;
    u32 reserved3;
    u8 reserved4;
    u8 char_class;
    u8 reserved5;
    u8 bidi_level;
    u8 reserved6;
    u8 char_flags;
    u8 reserved7[138];
};
static_assert(sizeof(OrbisFontCharacter) == 200);
static_assert(offsetof(OrbisFontCharacter, code) == 0x28);
static_assert(offsetof(OrbisFontCharacter, char_class) == 0x39);
static_assert(offsetof(OrbisFontCharacter, char_flags) == 0x3D);

constexpr u8 CharClassWhiteSpace = 14;
constexpr u8 CharFlagFormat = 0x4;

// The characters of a string, shared with the writings made from it.
struct FontCharacterStore {
    std::atomic<u32> references{1};
    std::vector<OrbisFontCharacter> characters;
};
void RetainCharacters(FontCharacterStore* store);
// Whether an address is one of the store's first `count` characters, on an element's start.
bool CharacterInStore(const FontCharacterStore* store, const OrbisFontCharacter* c, u32 count);
// The last release frees the store.
void ReleaseCharacters(FontCharacterStore* store);

constexpr u16 MagicWriting = 0x0F06;

struct OrbisFontRenderStep {
    float x;
    float y;
    float advance_x;
    float advance_y;
    OrbisFontHandle* font;
    u32 profile;
    u32 code;
    float anchor[2];
    OrbisFontGlyphMetrics metrics;
    float next_pen[2];
    float extent[4];
    OrbisFontGlyphMetrics measured;
    u8 measured_valid;
};
static_assert(offsetof(OrbisFontRenderStep, metrics) == 0x28);
static_assert(offsetof(OrbisFontRenderStep, next_pen) == 0x48);
static_assert(offsetof(OrbisFontRenderStep, measured_valid) == 0x80);

struct HleFontString;

struct OrbisFontWriting {
    u16 magic;
    u16 reserved0;
    u32 writingForm;
    HleFontString* string;
    FontCharacterStore* characters;
    OrbisFontHandle* default_font;
    u64 next_index;
    u64 current_index;
    float pen[2];
    u8 extent_valid;
    u8 step_valid;
    u8 format_invisible;
    u8 holds_characters;
    u32 reserved1;
    const char* trace_tag;
    OrbisFontRenderStep step;
    u8 reserved2[0x100 - 0x48 - sizeof(OrbisFontRenderStep)];
};
static_assert(sizeof(OrbisFontWriting) == 256);
static_assert(offsetof(OrbisFontWriting, step) == 0x48);

struct HleFontString {
    u16 magic;
    u16 reserved0;
    u32 writingForm;
    const OrbisFontMemory* memory;
    OrbisFontTextSource* text_source;
    OrbisFontHandle* default_font;
    u32 terminate_code;
    u32 reserved1;
    u64 terminate_order;
    u32 text_count;
    u32 render_count;
    FontCharacterStore* characters;
};
static_assert(sizeof(HleFontString) == 64);

// A writing step arms it before it renders a traced character; the horizontal render consumes it.
struct TextTraceStep {
    u8 active = 0;
    const char* tag = nullptr;
    u64 step_index = 0;
    u32 code = 0;
    float pen[2] = {0.0f, 0.0f};
};
// The calling thread's.
TextTraceStep& CurrentTextTrace();

struct OrbisFontKerning {
    float advance_x;
    float advance_y;
    float placement_x;
    float placement_y;
};

// A style frame the game owns: each group counts only while its flag is set.
struct OrbisFontStyleFrame {
    u16 magic;
    u16 flags;
    OrbisFontStyle style;
    u8 reserved[52];
};
static_assert(sizeof(OrbisFontStyleFrame) == 96);
static_assert(offsetof(OrbisFontStyleFrame, style) == 4);

constexpr u16 StyleFrameScale = 0x1;
constexpr u16 StyleFrameSlant = 0x2;
constexpr u16 StyleFrameWeight = 0x4;

// The open detail a game may pass: its unique id and the face in a collection.
struct OrbisFontOpenDetail {
    u16 tag;
    u16 reserved0;
    u32 flags;
    u32 subfont_index;
    s32 unique_id;
    const void* reserved1[2];
};
static_assert(offsetof(OrbisFontOpenDetail, unique_id) == 0x0C);

// False when the record is unreadable (unwritable) for `size` bytes, or null.
using Core::GuestMayRead;
using Core::GuestMayWrite;
// A game function pointer that lies in mapped memory.
bool CanCallAddress(const void* function);
template <typename F>
bool CanCall(F function) {
    return CanCallAddress(reinterpret_cast<const void*>(function));
}

// "0x..." for the parameter lines.
std::string PointerText(const void* pointer);

void* CallMemoryAlloc(FontAllocFn alloc, void* mspace, u32 size);
void CallMemoryFree(FontFreeFn free, void* mspace, void* block);

// Spin locks on 32-bit words of game memory: bit 31 held; a waiter sleeps 30 microseconds.
// The library lock gives up once the record stops being a library; its caller has checked the
// record's memory.
bool LockLibrary(OrbisFontLibrary* library, u32* saved);
void UnlockLibrary(OrbisFontLibrary* library, u32 saved);
u32 SpinLockWord(u32* word);
void UnlockWord(u32* word, u32 saved);
// SpinLockWord for a word inside a record that may close meanwhile: false once `open(record)`,
// asked after each wait, says it has; `saved` gets the word as it was.
bool SpinLockWordWhileOpen(u32* word, u32* saved, bool (*open)(void* record), void* record);
// The pointer-sized locks (all-ones while held).
void* TakePointerLock(void** field);
void ReleasePointerLock(void** field, void* value);

struct LibraryState {
    bool system_fonts_supported = false;
    bool external_fonts_supported = false;
    u32 external_formats = 0;
    u32 external_font_max = 0;
    const OrbisFontMemory* memory = nullptr;
    const OrbisFontLibrarySelection* create_params = nullptr;
    u64 edition = 0;
    void* mspace_obj = nullptr;
    FontAllocFn alloc = nullptr;
    FontFreeFn free = nullptr;
    void* work_buffer = nullptr;
    u32 work_size = 0;
    void* system_fonts = nullptr;
    u32 system_fonts_size = 0;
    void* external_fonts = nullptr;
    u32 external_fonts_size = 0;
    void* device_cache = nullptr;
    u32 device_cache_size = 0;
};

// A font's bytes: not zeroed before they are written, and from a cache line on, so a copy's wide
// stores never straddle two.
template <typename T>
struct FontByteAllocator : Common::Uninitialised<T> {
    static constexpr std::align_val_t Alignment{64};
    template <typename U>
    struct rebind {
        using other = FontByteAllocator<U>;
    };
    FontByteAllocator() = default;
    template <typename U>
    FontByteAllocator(const FontByteAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) {
        return static_cast<T*>(::operator new(count * sizeof(T), Alignment));
    }
    void deallocate(T* at, std::size_t) noexcept {
        ::operator delete(at, Alignment);
    }
};
using FontBytes = std::vector<u8, FontByteAllocator<u8>>;

struct FontSetMember {
    u32 id = 0xFFFFFFFFu;
    float scale_factor = 1.0f;
    s32 shift_y = 0;
    std::filesystem::path path;
    std::shared_ptr<FontBytes> bytes;
    FT_Face face = nullptr;
    bool face_valid = false;
};

struct FontSetSelector {
    u32 tag = FontSetTag;
    u32 type = 0;
    OrbisFontLibrary* library = nullptr;
    u32 open_mode = 0;
    u32 reserved = 0;
    u32 primary_id = 0xFFFFFFFFu;
    u32 latin_id = 0xFFFFFFFFu;
    u32 arabic_id = 0xFFFFFFFFu;
    u32 thai_id = 0xFFFFFFFFu;
    u32 symbols_id = 0xFFFFFFFFu;
    std::vector<u32> member_ids;
};

struct FaceLineMetrics {
    u32 units_per_em = 0;
    s32 ascender = 0;
    s32 descender = 0;
    s32 line_gap = 0;
    s32 typo_ascender = 0;
    s32 typo_descender = 0;
    s32 typo_line_gap = 0;
    bool has_os2 = false;
    bool use_typo_metrics = false;
};

struct FontState {
    float scale_px[2] = {16.0f, 16.0f};
    float scale_pt[2] = {12.0f, 12.0f};
    bool scale_is_point = false;
    float render_scale_px[2] = {16.0f, 16.0f};
    float render_scale_pt[2] = {12.0f, 12.0f};
    bool render_scale_is_point = false;
    u32 dpi[2] = {72, 72};
    u32 font_set_type = 0;
    std::filesystem::path path;
    u32 main_face_id = 0;
    float main_face_scale = 1.0f;
    s32 main_face_shift = 0;
    std::vector<FontSetMember> members;
    OrbisFontLibrary* library = nullptr;
    bool face_ready = false;
    FontBytes font_bytes;
    FT_Face face = nullptr;
    float unit_scale = 0.0f;
    s32 ascender = 0;
    s32 descender = 0;
    s32 line_gap = 0;
    s32 units_per_em = 0;
    s32 typo_ascender = 0;
    s32 typo_descender = 0;
    s32 typo_line_gap = 0;
    bool typo_metrics_used = false;
    float scaled_ascender = 0.0f;
    bool scaled_ascender_valid = false;
    void* current_renderer = nullptr;
    bool from_font_set = false;
    std::shared_ptr<std::vector<u8>> font_set_record;
    std::shared_ptr<FontSetSelector> font_set_selector;
    float tail_scale[2] = {1.0f, 1.0f};
    u32 tail_word = 0;
    float tail_values[3] = {0.0f, 1.0f, 1.0f};
    u32 tail_words[2] = {0, 0};

    void ApplyLineMetrics(const FaceLineMetrics& metrics);
    // Closes the main face and the members' faces; the fields stay.
    void CloseFaces();
    // Back to the values of a fresh open, faces closed, with `library` kept.
    void Reset(OrbisFontLibrary* owner);
    // Loads a system font set's main face when there is none yet; a message for the caller to
    // log, once per state, when none can be loaded.
    std::string SystemFace(const OrbisFontHandle* handle, bool* attached);
};

// Guards both maps; never held across a call into game code.
extern std::mutex FontStateMutex;

LibraryState* GetLibraryState(const OrbisFontLibrary* library);
// Removes the library's state, frees its blocks through the game's allocator and forgets the
// host state of every handle of the library.
void DestroyLibraryState(OrbisFontLibrary* library);
bool HasLibraryState(const OrbisFontLibrary* library);
// The state stays put while the handle is open: only a reuse of the same block erases it.
FontState* GetFontState(const void* handle);
FontState* FindFontState(const void* handle);
void EraseFontState(const void* handle);

// A face over bytes the caller keeps alive; null for empty input or bytes FreeType refuses.
FT_Face CreateFreeTypeFaceFromBytes(const u8* bytes, u64 size, u32 subfont_index);
void DoneFreeTypeFace(FT_Face face);
// FreeType wants creation and destruction of faces on one library serialised; every library of
// the font code shares this lock for them.
std::mutex& FreeTypeFaceMutex();
FaceLineMetrics ReadFaceLineMetrics(FT_Face face);

// What a library registers, in its order: the NID and the name its log lines carry.
struct ExportName {
    std::string nid;
    std::string log_name;
};
std::vector<ExportName> ExportNames();
std::vector<ExportName> FtExportNames();

std::string FormatParams(std::initializer_list<std::pair<std::string_view, std::string>> params);

} // namespace Libraries::Font

// The log pattern of the exports: a line only when the class lets it through, under the
// export's own name.
#define FONT_LOG(level, function, ...)                                                             \
    do {                                                                                           \
        if (::Common::Log::IsEnabled(::Common::Log::Class::Lib_Font,                               \
                                     ::Common::Log::Level::level)) {                               \
            ::Common::Log::FmtLogMessage(::Common::Log::Class::Lib_Font,                           \
                                         ::Common::Log::Level::level, __FILE__, __LINE__,          \
                                         function, __VA_ARGS__);                                   \
        }                                                                                          \
    } while (0)
