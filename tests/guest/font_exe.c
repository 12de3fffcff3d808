// A game's use of the font library: it loads the two modules through the system-module library,
// lends the library its own counting allocator, opens a font from its memory and a system font
// set, binds a renderer and gives everything back. Every call is an import bound by NID; what the
// calls answer goes to the host test through testReport.
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef int s32;
typedef unsigned long u64;

extern int testReport(long value);
extern s32 sceSysmoduleLoadModule(u32 id);

extern const void* sceFontSelectLibraryFt(u32 value);
extern const void* sceFontSelectRendererFt(u32 value);
extern s32 sceFontFtSupportOpenType(void);
extern s32 sceFontMemoryInit(void* desc, void* region, u32 size, const void* iface, void* mspace,
                             void* destroy, void* context);
extern s32 sceFontMemoryTerm(void* desc);
extern s32 sceFontCreateLibrary(const void* memory, const void* selection, void** library);
extern s32 sceFontDestroyLibrary(void** library);
extern s32 sceFontSupportExternalFonts(void* library, u32 max, u32 formats);
extern s32 sceFontSupportSystemFonts(void* library);
extern s32 sceFontOpenFontMemory(void* library, const void* bytes, u32 size, const void* detail,
                                 void** handle);
extern s32 sceFontOpenFontSet(void* library, u32 type, u32 mode, const void* params, void** handle);
extern s32 sceFontOpenFontInstance(void* source, void* setup, void** handle);
extern s32 sceFontCreateRenderer(const void* memory, const void* selection, void** renderer);
extern s32 sceFontDestroyRenderer(void** renderer);
extern s32 sceFontBindRenderer(void* handle, void* renderer);
extern s32 sceFontUnbindRenderer(void* handle);
extern s32 sceFontCloseFont(void* handle);
extern s32 Func_00F4D778F1C88CB3(void);
extern s32 sceFontSetScalePixel(void* handle, float w, float h);
extern s32 sceFontGetCharGlyphMetrics(void* handle, u32 code, float* metrics);
extern void sceFontRenderSurfaceInit(void* surface, void* buffer, s32 row, s32 pixel, s32 w, s32 h);
extern void sceFontRenderSurfaceSetScissor(void* surface, s32 x0, s32 y0, u32 w, u32 h);
extern s32 sceFontRenderSurfaceSetStyleFrame(void* surface, void* frame);
extern s32 sceFontRenderCharGlyphImageHorizontal(void* handle, u32 code, void* surface, float x,
                                                 float y, float* metrics, void* result);
extern s32 sceFontRenderCharGlyphImage(void* handle, u32 code, void* surface, float x, float y,
                                       float* metrics, void* result);
extern s32 sceFontStyleFrameInit(void* frame);
extern s32 sceFontStyleFrameSetScalePixel(void* frame, float w, float h);
extern s32 sceFontGetHorizontalLayout(void* handle, float* layout);
extern s32 sceFontGetKerning(void* handle, u32 left, u32 right, float* kerning);
extern s32 sceFontGenerateCharGlyph(void* handle, u32 code, const void* params, void** glyph);
extern s32 sceFontDeleteGlyph(const void* memory, void** glyph);
extern const void* sceFontGlyphRefersOutline(const void* glyph);
extern s32 sceFontGetPixelResolution(void* library, u32* out);

// Sends the code as an unsigned 32-bit number, so a negative one arrives positive and not
// sign-extended.
static void Report(s32 result) {
    testReport((long)(u32)result);
}

// The game's allocator: a bump pool with a header per block, counting what it gives and gets.
static u8 pool[16u << 20] __attribute__((aligned(16)));
// Offset of the next free byte. It does not go down on a free or between runs, so the 16 MiB must
// cover run_font and run_text together. Its address also serves as the mspace argument, which both
// allocator functions ignore.
static u64 pool_used;
static long allocations;
static long frees;
// While non-zero, GameAlloc returns null as if the pool were full.
static int refuse;

// The sum in the test is 64-bit because pool_used is, so a huge size cannot wrap round and pass. A
// refused request leaves the counters and the pool as they were.
void* GameAlloc(void* mspace, u32 size) {
    (void)mspace;
    if (refuse || pool_used + size + 16 > sizeof(pool)) {
        return 0;
    }
    // Skipping 16 bytes leaves room for the size and keeps the block 16-byte aligned, like the
    // pool itself.
    u8* block = pool + pool_used + 16;
    *(u64*)(block - 16) = size;
    // Rounds header and block up to a multiple of 16, which keeps the next block aligned: a size
    // of 100 advances the pool by 128.
    pool_used += (size + 16 + 15) & ~15ul;
    ++allocations;
    return block;
}

// Counts the block and does not reuse it. Null is left out of the count, as it matches no
// allocation; freeing a block twice would push the balance below zero.
void GameFree(void* mspace, void* block) {
    (void)mspace;
    if (block != 0) {
        ++frees;
    }
}

// Six pointer slots, of which both runs fill the first two and leave the others null, so the
// library has just an allocate and a free function to work with.
struct Interface {
    void* (*alloc)(void*, u32);
    void (*release)(void*, void*);
    void* realloc;
    void* more[3];
};

struct FontArg {
    const u8* bytes;
    u32 size;
};

s32 run_font(struct FontArg* arg) {
    static u8 desc[64];
    static struct Interface iface = {GameAlloc, GameFree, 0, {0, 0, 0}};
    Report(sceSysmoduleLoadModule(0x84));
    Report(sceSysmoduleLoadModule(0x98));
    const u8* library_table = sceFontSelectLibraryFt(0);
    const u8* renderer_table = sceFontSelectRendererFt(0);
    // Selecting twice must give the same table, not a fresh copy.
    Report(library_table != 0 && sceFontSelectLibraryFt(0) == library_table);
    Report(sceFontSelectLibraryFt(1) == 0);
    Report((s32) * (const u32*)(renderer_table + 4));
    Report(sceFontFtSupportOpenType());

    Report(sceFontMemoryInit(desc, 0, 0, &iface, &pool_used, 0, 0));
    void* library = 0;
    Report(sceFontCreateLibrary(desc, library_table, &library));
    Report(sceFontSupportExternalFonts(library, 4, 0));
    Report(sceFontSupportSystemFonts(library));
    void* handle = 0;
    Report(sceFontOpenFontMemory(library, arg->bytes, arg->size, 0, &handle));
    // Reads the handle's own memory, here and at offset 0xC8, so the open above must have
    // succeeded.
    Report(*(const u16*)handle);
    Report(*(const u16*)((const u8*)handle + 0xC8));
    void* instance = 0;
    // Neither this instance nor the font set below is closed by the test. Destroying the library
    // has to release them for the allocation balance to reach 0.
    Report(sceFontOpenFontInstance(handle, 0, &instance));
    void* set = 0;
    Report(sceFontOpenFontSet(library, 0x18070044, 1, 0, &set));
    void* renderer = 0;
    Report(sceFontCreateRenderer(desc, renderer_table, &renderer));
    Report(sceFontBindRenderer(handle, renderer));
    // Binds the same renderer again to report the answer for a font that already has one; a single
    // unbind follows.
    Report(sceFontBindRenderer(handle, renderer));
    Report(sceFontUnbindRenderer(handle));
    Report(sceFontDestroyRenderer(&renderer));
    Report(sceFontCloseFont(handle));
    // Closing leaves the font as it was: a second close and a layout find it still open.
    Report(sceFontCloseFont(handle));
    // The zeros make the check on closed_layout[1] meaningful: a positive value can only have been
    // written by the layout call.
    float closed_layout[3] = {0, 0, 0};
    Report(sceFontGetHorizontalLayout(handle, closed_layout));
    Report(closed_layout[1] > 0.0f);
    Report(Func_00F4D778F1C88CB3());
    Report(sceFontDestroyLibrary(&library));
    Report(library == 0);
    // Everything the library took is back, its handle blocks included.
    Report((s32)(allocations - frees));

    // An allocator that gives nothing.
    refuse = 1;
    // Starts non-null so that the report below can show that a failed creation clears the pointer.
    void* none = (void*)1;
    Report(sceFontCreateLibrary(desc, library_table, &none));
    Report(none == 0);
    // Must be reset, since run_text uses the same allocator and would otherwise be refused its
    // first block.
    refuse = 0;
    Report(sceFontMemoryTerm(desc));
    return 0;
}

// Text drawn as a game draws it: sized, measured, laid out, kerned and rendered into its own 8-bit
// and 32-bit pixels, with a style frame and a scissor.
struct Output {
    u64 reserved;
    u8* address;
    u32 row;
    u8 pixel;
    // Fills the gap after the one-byte pixel so that x starts at offset 24; the whole struct is 64
    // bytes.
    u8 pad[3];
    u32 x, y, w, h;
    float image[6];
};

// Indexed as row, then column. The row lengths passed to the surface calls must match: 64 bytes
// here and 64 × 4 = 256 for color.
static u8 gray[36][64];
static u32 color[36][64];

// Turns a float into 64ths, rounded to the nearest, because testReport takes integers. The cast
// cuts towards zero, so the half must carry the value's sign: 14.5 gives 928, and -0.3 gives
// -19.2, then -19.7, then -19.
static s32 Fixed(float value) {
    return (s32)(value * 64.0f + (value < 0 ? -0.5f : 0.5f));
}

s32 run_text(struct FontArg* arg) {
    static u8 desc[64];
    static struct Interface iface = {GameAlloc, GameFree, 0, {0, 0, 0}};
    static u8 surface[128];
    static u8 frame[96];
    // Restarts the counts so that the final balance covers this run alone. The pool offset is
    // kept, so new blocks go after the earlier ones.
    allocations = frees = 0;
    Report(sceSysmoduleLoadModule(0x84));
    Report(sceSysmoduleLoadModule(0x98));
    const void* library_table = sceFontSelectLibraryFt(0);
    const void* renderer_table = sceFontSelectRendererFt(0);
    Report(sceFontMemoryInit(desc, 0, 0, &iface, &pool_used, 0, 0));
    void* library = 0;
    Report(sceFontCreateLibrary(desc, library_table, &library));
    u32 resolution = 0;
    Report(sceFontGetPixelResolution(library, &resolution));
    Report((s32)resolution);
    Report(sceFontSupportExternalFonts(library, 4, 0));
    void* handle = 0;
    Report(sceFontOpenFontMemory(library, arg->bytes, arg->size, 0, &handle));
    Report(sceFontSetScalePixel(handle, 20, 20));
    float metrics[8];
    Report(sceFontGetCharGlyphMetrics(handle, 'A', metrics));
    Report(Fixed(metrics[4]));
    float layout[3];
    Report(sceFontGetHorizontalLayout(handle, layout));
    Report(Fixed(layout[0]));
    float kerning[4];
    // The pair is ordered, with A on the left and V on the right.
    Report(sceFontGetKerning(handle, 'A', 'V', kerning));
    Report(Fixed(kerning[0]));
    void* glyph = 0;
    const u16 params[8] = {0x0FD3, 0, 0, 0x0101, 0, 0, 0, 0};
    Report(sceFontGenerateCharGlyph(handle, 'A', params, &glyph));
    const u16* outline = sceFontGlyphRefersOutline(glyph);
    // Guards the read of the second 16-bit word; a missing outline is reported as 4294967295.
    Report(outline != 0 ? outline[1] : -1);
    Report(sceFontDeleteGlyph(0, &glyph));

    void* renderer = 0;
    Report(sceFontCreateRenderer(desc, renderer_table, &renderer));
    Report(sceFontBindRenderer(handle, renderer));
    struct Output out;
    sceFontRenderSurfaceInit(surface, gray, 64, 1, 64, 36);
    Report(sceFontRenderCharGlyphImageHorizontal(handle, 'A', surface, 4.5f, 28, metrics, &out));
    // The address must agree with the rectangle in the same result: with y 10 and x 5 it is 10 ×
    // 64 + 5 = 645 bytes into gray.
    Report(out.address == &gray[out.y][out.x]);
    // The array starts out zeroed, so a positive sum means that the glyph left some ink.
    long sum = 0;
    for (int y = 0; y < 36; ++y) {
        for (int x = 0; x < 64; ++x) {
            sum += gray[y][x];
        }
    }
    Report(sum > 0);
    // The plain entry point starts at the line's top.
    sceFontRenderSurfaceSetScissor(surface, 30, 0, 34, 36);
    Report(sceFontRenderCharGlyphImage(handle, 'V', surface, 34, 0, metrics, &out));
    // The scissor covers columns 30 to 63, so the drawn rectangle may not begin left of 30.
    Report((s32)out.x >= 30 && out.y > 0);
    Report(sceFontStyleFrameInit(frame));
    Report(sceFontStyleFrameSetScalePixel(frame, 24, 24));
    // Points the same surface at the 32-bit pixels. The style frame is attached after this, so
    // that it applies to the surface as newly set up.
    sceFontRenderSurfaceInit(surface, color, 256, 4, 64, 36);
    Report(sceFontRenderSurfaceSetStyleFrame(surface, frame));
    Report(sceFontRenderCharGlyphImageHorizontal(handle, 'H', surface, 2, 20, metrics, &out));
    // The render call was given metrics too, so this is the value for the H drawn with the
    // 24-pixel frame, not the A measured at 20.
    Report(Fixed(metrics[4]));
    // Counts pixels with all four bytes at 255 inside the reported rectangle. The loops index
    // color straight from out, so that rectangle must lie within 64 × 36.
    u32 full = 0;
    for (u32 y = out.y; y < out.y + out.h; ++y) {
        for (u32 x = out.x; x < out.x + out.w; ++x) {
            full += color[y][x] == 0xFFFFFFFFu;
        }
    }
    Report(full > 0);
    // Unbinds before the renderer goes. The font is not closed here, so the balance below also
    // checks that destroying the library frees it.
    Report(sceFontUnbindRenderer(handle));
    Report(sceFontDestroyRenderer(&renderer));
    Report(sceFontDestroyLibrary(&library));
    Report((s32)(allocations - frees));
    Report(sceFontMemoryTerm(desc));
    return 0;
}
