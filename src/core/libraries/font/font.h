// The console font library (libSceFont) over FreeType: the game lends it its allocator, creates
// libraries and renderers, switches system and external fonts on, opens fonts from files, its
// memory, as instances or as the console's system font sets, and binds renderers to them.
// It is registered when the game loads its system module, not at start-up.
#pragma once

#include <cstdint>

namespace Core::Loader {
// Only a pointer to the resolver appears in this header, so a forward declaration is enough and
// users of the font library do not pull in the loader's headers.
class SymbolsResolver;
}

namespace Libraries::Font {

// These types stay incomplete here: code that includes only this header can pass their pointers
// along, but cannot create one by value, take its size or read its fields without the full
// definition.
struct OrbisFontMemory;
struct OrbisFontMemoryInterface;
struct OrbisFontLibrary;
struct OrbisFontLibrarySelection;
struct OrbisFontRenderer;
struct OrbisFontRendererSelection;
struct OrbisFontHandle;
struct OrbisFontOpenDetail;

// Fills a descriptor whose storage the caller supplies, which the create calls below then take as
// const. destroy_cb travels as a plain void pointer, so the compiler does not check the callback's
// signature and the implementation has to cast it to the right one.
std::int32_t sceFontMemoryInit(OrbisFontMemory* mem_desc, void* region_addr,
                               std::uint32_t region_size, const OrbisFontMemoryInterface* iface,
                               void* mspace_obj, void* destroy_cb, void* destroy_ctx);
std::int32_t sceFontMemoryTerm(OrbisFontMemory* mem_desc);
// Takes the same arguments as the plain form below plus a 64-bit edition, which sits before the
// output pointer. The new library comes back through pLibrary, while the return value is left for
// the status.
std::int32_t sceFontCreateLibraryWithEdition(const OrbisFontMemory* memory,
                                             const OrbisFontLibrarySelection* create_params,
                                             std::uint64_t edition, OrbisFontLibrary** pLibrary);
std::int32_t sceFontCreateLibrary(const OrbisFontMemory* memory,
                                  const OrbisFontLibrarySelection* create_params,
                                  OrbisFontLibrary** pLibrary);
// Takes the address of the caller's pointer rather than the pointer, which lets the call reset
// that variable. Other copies of the pointer are out of its reach and must not be used afterwards.
// No memory descriptor is passed, so the allocator has to be found from the library itself.
std::int32_t sceFontDestroyLibrary(OrbisFontLibrary** pLibrary);
// Goes from an open font back to a library, for callers that kept just the handle.
std::int32_t sceFontGetLibrary(OrbisFontHandle* fontHandle, OrbisFontLibrary** pLibrary);
std::int32_t sceFontCreateRendererWithEdition(const OrbisFontMemory* memory,
                                              const OrbisFontRendererSelection* create_params,
                                              std::uint64_t edition, OrbisFontRenderer** pRenderer);
std::int32_t sceFontCreateRenderer(const OrbisFontMemory* memory,
                                   const OrbisFontRendererSelection* create_params,
                                   OrbisFontRenderer** pRenderer);
std::int32_t sceFontDestroyRenderer(OrbisFontRenderer** pRenderer);

// Has to come before the render style and render metrics calls further down, since those need a
// bound renderer. Scale, slant and weight set for the font style do not.
std::int32_t sceFontBindRenderer(OrbisFontHandle* fontHandle, OrbisFontRenderer* renderer);
// Takes no renderer, so the one to use must come from what the handle already remembers of an
// earlier binding.
std::int32_t sceFontRebindRenderer(OrbisFontHandle* fontHandle);
std::int32_t sceFontUnbindRenderer(OrbisFontHandle* fontHandle);
std::int32_t sceFontRendererGetOutlineBufferSize(OrbisFontRenderer* fontRenderer,
                                                 std::uint32_t* size);
std::int32_t sceFontRendererResetOutlineBuffer(OrbisFontRenderer* fontRenderer);
// The policy is 64 bits wide and the two sizes 32, so neither size can exceed 4294967295. The
// sizes share one type and are told apart by position alone: basal first, limit second.
std::int32_t sceFontRendererSetOutlineBufferPolicy(OrbisFontRenderer* fontRenderer,
                                                   std::uint64_t bufferPolicy,
                                                   std::uint32_t basalSize,
                                                   std::uint32_t limitSize);
// The buffer is the caller's memory and its length is a separate 32-bit count, so the two must be
// kept in step by hand. The cache belongs to the library, not to one font handle.
std::int32_t sceFontAttachDeviceCacheBuffer(OrbisFontLibrary* library, void* buffer,
                                            std::uint32_t size);
std::int32_t sceFontClearDeviceCache(OrbisFontLibrary* library);
std::int32_t sceFontSupportSystemFonts(OrbisFontLibrary* library);
std::int32_t sceFontSupportExternalFonts(OrbisFontLibrary* library, std::uint32_t fontMax,
                                         std::uint32_t formats);
std::int32_t sceFontSetFontsOpenMode(OrbisFontLibrary* library, std::uint32_t openMode);

// Mind the third argument when switching between this call and the memory one below: here it is
// the open mode, there the byte size. Both are 32-bit unsigned and a char pointer converts
// silently to a void pointer, so calling the wrong one still compiles.
std::int32_t sceFontOpenFontFile(OrbisFontLibrary* library, const char* guest_path,
                                 std::uint32_t open_mode, const OrbisFontOpenDetail* open_detail,
                                 OrbisFontHandle** out_handle);
// FreeType reads a face opened from memory in place and does not copy the bytes, so whichever
// buffer it is given has to outlive the face.
std::int32_t sceFontOpenFontMemory(OrbisFontLibrary* library, const void* fontAddress,
                                   std::uint32_t fontSize, const OrbisFontOpenDetail* open_params,
                                   OrbisFontHandle** pFontHandle);
// Has no library parameter: the new handle is derived from fonts that are already open, and the
// library must be reached through them.
std::int32_t sceFontOpenFontInstance(OrbisFontHandle* fontHandle, OrbisFontHandle* setupFont,
                                     OrbisFontHandle** pFontHandle);
// The set type and the open mode are neighbours of the same type, so swapping them compiles
// without a warning. open_params is untyped here, unlike the OrbisFontOpenDetail of the file and
// memory calls.
std::int32_t sceFontOpenFontSet(OrbisFontLibrary* library, std::uint32_t fontSetType,
                                std::uint32_t openMode, const void* open_params,
                                OrbisFontHandle** pFontHandle);

// Scale, resolution, slant and weight: the font style under the handle lock, the render style
// under the render lock (a renderer must be bound), and style frames the game owns.
struct OrbisFontStyleFrame;
std::int32_t sceFontSetScalePixel(OrbisFontHandle* fontHandle, float w, float h);
// A point is 1/72 inch, so a point size means pixels only together with a resolution: 12 points at
// 96 dpi are 12 * 96 / 72 = 16 pixels. Width and height are separate, as are the horizontal and
// vertical dpi.
std::int32_t sceFontSetScalePoint(OrbisFontHandle* fontHandle, float w, float h);
std::int32_t sceFontGetScalePixel(OrbisFontHandle* fontHandle, float* out_w, float* out_h);
std::int32_t sceFontGetScalePoint(OrbisFontHandle* fontHandle, float* w, float* h);
std::int32_t sceFontSetResolutionDpi(OrbisFontHandle* fontHandle, std::uint32_t h_dpi,
                                     std::uint32_t v_dpi);
std::int32_t sceFontSetEffectSlant(OrbisFontHandle* fontHandle, float slantRatio);
std::int32_t sceFontGetEffectSlant(OrbisFontHandle* fontHandle, float* slantRatio);
std::int32_t sceFontSetEffectWeight(OrbisFontHandle* fontHandle, float weightXScale,
                                    float weightYScale, std::uint32_t mode);
std::int32_t sceFontGetEffectWeight(OrbisFontHandle* fontHandle, float* weightXScale,
                                    float* weightYScale, std::uint32_t* mode);
// The render style is state apart from the font style above and has its own lock, so a change that
// touches both must keep track of which lock covers which values.
std::int32_t sceFontSetupRenderScalePixel(OrbisFontHandle* fontHandle, float w, float h);
std::int32_t sceFontSetupRenderScalePoint(OrbisFontHandle* fontHandle, float w, float h);
std::int32_t sceFontGetRenderScalePixel(OrbisFontHandle* fontHandle, float* w, float* h);
std::int32_t sceFontGetRenderScalePoint(OrbisFontHandle* fontHandle, float* w, float* h);
std::int32_t sceFontSetupRenderEffectSlant(OrbisFontHandle* fontHandle, float slantRatio);
std::int32_t sceFontSetupRenderEffectWeight(OrbisFontHandle* fontHandle, float weightXScale,
                                            float weightYScale, std::uint32_t mode);
std::int32_t sceFontGetRenderEffectSlant(OrbisFontHandle* fontHandle, float* slant);
std::int32_t sceFontGetRenderEffectWeight(OrbisFontHandle* fontHandle, float* x, float* y,
                                          std::uint32_t* mode);
// Takes the library although its neighbours take a font handle, so the result cannot depend on the
// style of one particular font.
std::int32_t sceFontGetPixelResolution(OrbisFontLibrary* library, std::uint32_t* out);
// The frame is storage the game supplies, with whatever bytes it held before, so this has to run
// before the other style frame calls use it.
std::int32_t sceFontStyleFrameInit(OrbisFontStyleFrame* styleFrame);
std::int32_t sceFontStyleFrameSetScalePixel(OrbisFontStyleFrame* styleFrame, float w, float h);
std::int32_t sceFontStyleFrameSetScalePoint(OrbisFontStyleFrame* styleFrame, float w, float h);
std::int32_t sceFontStyleFrameGetScalePixel(OrbisFontStyleFrame* styleFrame, float* w, float* h);
std::int32_t sceFontStyleFrameGetScalePoint(OrbisFontStyleFrame* styleFrame, float* w, float* h);
std::int32_t sceFontStyleFrameSetResolutionDpi(OrbisFontStyleFrame* styleFrame, std::uint32_t h_dpi,
                                               std::uint32_t v_dpi);
std::int32_t sceFontStyleFrameGetResolutionDpi(OrbisFontStyleFrame* styleFrame,
                                               std::uint32_t* h_dpi, std::uint32_t* v_dpi);
std::int32_t sceFontStyleFrameSetEffectSlant(OrbisFontStyleFrame* styleFrame, float slantRatio);
std::int32_t sceFontStyleFrameGetEffectSlant(OrbisFontStyleFrame* styleFrame, float* slantRatio);
std::int32_t sceFontStyleFrameSetEffectWeight(OrbisFontStyleFrame* styleFrame, float weightXScale,
                                              float weightYScale, std::uint32_t mode);
std::int32_t sceFontStyleFrameGetEffectWeight(OrbisFontStyleFrame* styleFrame, float* weightXScale,
                                              float* weightYScale, std::uint32_t* mode);
// Scale, slant and weight can each be unset on their own. There is no matching call for the
// resolution, which can only be set and read.
std::int32_t sceFontStyleFrameUnsetScale(OrbisFontStyleFrame* styleFrame);
std::int32_t sceFontStyleFrameUnsetEffectSlant(OrbisFontStyleFrame* styleFrame);
std::int32_t sceFontStyleFrameUnsetEffectWeight(OrbisFontStyleFrame* styleFrame);

// One character's metrics at the handle's style, or its render style (a renderer bound).
struct OrbisFontGlyphMetrics;
// Uses the font style, so it works without a renderer. The render variant below has the same
// parameters but reads the render style, and the two can report different metrics for one
// character when the styles differ.
std::int32_t sceFontGetCharGlyphMetrics(OrbisFontHandle* fontHandle, std::uint32_t code,
                                        OrbisFontGlyphMetrics* metrics);
std::int32_t sceFontGetRenderCharGlyphMetrics(OrbisFontHandle* fontHandle, std::uint32_t codepoint,
                                              OrbisFontGlyphMetrics* out_metrics);

// Glyph objects: made with their metrics, read through pointers into them, deleted once.
struct OrbisFontGlyph;
struct OrbisFontGlyphGenerateParams;
struct OrbisFontGlyphOutline;
// The first parameter is a font handle despite its name; the glyph itself comes back through
// glyph_out.
std::int32_t sceFontGenerateCharGlyph(OrbisFontHandle* glyph_handle, std::uint32_t codepoint,
                                      const OrbisFontGlyphGenerateParams* gen_param,
                                      OrbisFontGlyph** glyph_out);
// Unlike the destroy calls for libraries and renderers, this one is handed the memory descriptor.
// Deleting the glyph also ends the life of the pointers obtained from the Refers calls on it, so
// those must be dropped first.
std::int32_t sceFontDeleteGlyph(const OrbisFontMemory* memory, OrbisFontGlyph** glyph_ptr);
// The form is the return value itself, as there is no output pointer. The scale getter below
// instead returns a status and writes its two floats through pointers.
std::int32_t sceFontGlyphGetGlyphForm(const OrbisFontGlyph* glyph);
std::int32_t sceFontGlyphGetMetricsForm(const OrbisFontGlyph* glyph);
std::int32_t sceFontGlyphGetScalePixel(const OrbisFontGlyph* glyph, float* w, float* h);
// The glyph is taken as const but the result is not, so a write through the returned pointer
// changes the glyph's own metrics. Copy the values if they are needed after the glyph is deleted.
OrbisFontGlyphMetrics* sceFontGlyphRefersMetrics(const OrbisFontGlyph* glyph);
// A bare float pointer says nothing about how many values follow it; that depends on the layout of
// the metrics inside the glyph, so reordering those fields would change what callers read.
float* sceFontGlyphRefersMetricsHorizontal(const OrbisFontGlyph* glyph);
float* sceFontGlyphRefersMetricsHorizontalAdvance(const OrbisFontGlyph* glyph);
float* sceFontGlyphRefersMetricsHorizontalX(const OrbisFontGlyph* glyph);
OrbisFontGlyphOutline* sceFontGlyphRefersOutline(const OrbisFontGlyph* glyph);
// The glyph when it was generated and not deleted yet, else null.
OrbisFontGlyph* FindLiveGlyph(const OrbisFontGlyph* glyph);

// Line metrics of the handle's fonts at its style.
struct OrbisFontHorizontalLayout;
struct OrbisFontVerticalLayout;
// Horizontal and vertical layouts are distinct types, so the compiler rejects a result structure
// meant for the other direction.
std::int32_t sceFontGetHorizontalLayout(OrbisFontHandle* fontHandle,
                                        OrbisFontHorizontalLayout* layout);
std::int32_t sceFontGetVerticalLayout(OrbisFontHandle* fontHandle, OrbisFontVerticalLayout* layout);

// Render surfaces and one character drawn into them as 8-bit coverage.
struct OrbisFontRenderSurface;
struct OrbisFontRenderOutput;
// The row length is given in bytes and the width in pixels, so rows may carry padding: 100
// one-byte pixels in a 128-byte row leave 28 bytes unused, and the next row starts 128 bytes on.
// All four numbers are 32-bit integers, so only their order tells them apart.
void sceFontRenderSurfaceInit(OrbisFontRenderSurface* renderSurface, void* buffer,
                              std::int32_t bufWidthByte, std::int32_t pixelSizeByte,
                              std::int32_t widthPixel, std::int32_t heightPixel);
// The origin is signed and can lie left of or above the surface, but the extents are unsigned: a
// width of -1 would arrive as 4294967295. Adding origin and extent therefore needs a wider type to
// avoid wrapping.
void sceFontRenderSurfaceSetScissor(OrbisFontRenderSurface* renderSurface, std::int32_t x0,
                                    std::int32_t y0, std::uint32_t w, std::uint32_t h);
std::int32_t sceFontRenderSurfaceSetStyleFrame(OrbisFontRenderSurface* renderSurface,
                                               OrbisFontStyleFrame* styleFrame);
// The position is in floats, so a fractional place such as 10.5 can be passed. Metrics and render
// result are two separate outputs. The horizontal and vertical variants below share this exact
// signature, so a change to the parameters has to be made in all three.
std::int32_t sceFontRenderCharGlyphImage(OrbisFontHandle* fontHandle, std::uint32_t code,
                                         OrbisFontRenderSurface* surf, float x, float y,
                                         OrbisFontGlyphMetrics* metrics,
                                         OrbisFontRenderOutput* result);
std::int32_t sceFontRenderCharGlyphImageHorizontal(OrbisFontHandle* fontHandle, std::uint32_t code,
                                                   OrbisFontRenderSurface* surf, float x, float y,
                                                   OrbisFontGlyphMetrics* metrics,
                                                   OrbisFontRenderOutput* result);
std::int32_t sceFontRenderCharGlyphImageVertical(OrbisFontHandle* fontHandle, std::uint32_t code,
                                                 OrbisFontRenderSurface* surf, float x, float y,
                                                 OrbisFontGlyphMetrics* metrics,
                                                 OrbisFontRenderOutput* result);

// The kerning of a character pair at the handle's scale or render scale.
struct OrbisFontKerning;
// The pair is ordered, preceding character first: the kerning of A then V is a different entry
// from V then A.
std::int32_t sceFontGetKerning(OrbisFontHandle* fontHandle, std::uint32_t preCode,
                               std::uint32_t code, OrbisFontKerning* kerning);
std::int32_t sceFontGetRenderScaledKerning(OrbisFontHandle* fontHandle, std::uint32_t preCode,
                                           std::uint32_t code, OrbisFontKerning* kerning);

// Text sources naming the game's parser, strings made by running it, and their characters.
struct OrbisFontTextSource;
struct OrbisFontCharacter;
struct OrbisFontParsedCharacter;
struct HleFontString;
// The text is untyped and its size is in bytes, so how bytes become characters is up to the
// parser: five UTF-16 units take 10 bytes. The parser is not passed textObject, so the text source
// it receives is the only route its parameters offer to that object. It reports through its return
// value and the two output pointers.
std::int32_t sceFontTextSourceInit(OrbisFontTextSource* fontTextSource, const void* textAddress,
                                   std::uint32_t textSizeByte,
                                   std::int32_t (*textParser)(OrbisFontTextSource*, std::uint64_t*,
                                                              OrbisFontParsedCharacter*),
                                   void* textObject);
// Lets one source be read again from its beginning, which matters because running the parser over
// it can move its position.
std::int32_t sceFontTextSourceRewind(OrbisFontTextSource* fontTextSource);
std::int32_t sceFontTextSourceSetDefaultFont(OrbisFontTextSource* fontTextSource,
                                             OrbisFontHandle* defaultFont);
std::int32_t sceFontTextSourceSetWritingForm(OrbisFontTextSource* fontTextSource,
                                             std::int32_t writingForm);
// The source is not const here, since making the string runs the parser on it. stringDetail is
// untyped, so the compiler accepts any object pointer there.
std::int32_t sceFontCreateString(const OrbisFontMemory* fontMemory,
                                 OrbisFontTextSource* fontTextSource, const void* stringDetail,
                                 HleFontString** pFontString);
std::int32_t sceFontDestroyString(HleFontString** pFontString);
// This and the next two getters return their value directly, which leaves no separate channel for
// an error status. The terminate order is 64 bits wide like the text order of a character, so
// storing it in 32 bits would cut it.
std::uint32_t sceFontStringGetTerminateCode(const HleFontString* fontString);
std::uint64_t sceFontStringGetTerminateOrder(const HleFontString* fontString);
std::uint32_t sceFontStringGetWritingForm(const HleFontString* fontString);
// The result is the first character and the count goes out through the pointer; the pair has to be
// used together, as the returned pointer alone does not tell where the characters end.
OrbisFontCharacter* sceFontStringRefersTextCharacters(const HleFontString* fontString,
                                                      std::uint32_t* characterCount);
OrbisFontCharacter* sceFontStringRefersRenderCharacters(const HleFontString* fontString,
                                                        OrbisFontCharacter* startCharacter,
                                                        OrbisFontCharacter* lastCharacter,
                                                        std::uint32_t* characterCount);
std::int32_t sceFontCharacterGetBidiLevel(const OrbisFontCharacter* textCharacter,
                                          std::int32_t* bidiLevel);
// One text character yields both the font handle and the code, so characters of a single string
// can name different fonts.
std::int32_t sceFontCharacterGetTextFontCode(const OrbisFontCharacter* textCharacter,
                                             OrbisFontHandle** pFontHandle,
                                             std::uint32_t* codepoint);
std::int32_t sceFontCharacterGetTextOrder(const OrbisFontCharacter* textCharacter,
                                          std::uint64_t* pTextOrder);
std::uint32_t sceFontCharacterLooksFormatCharacters(const OrbisFontCharacter* textCharacter);
std::uint32_t sceFontCharacterLooksWhiteSpace(const OrbisFontCharacter* textCharacter);
// Together with the next call this steps through neighbouring characters in text order, without
// needing the string they came from.
OrbisFontCharacter* sceFontCharacterRefersTextBack(const OrbisFontCharacter* textCharacter);
OrbisFontCharacter* sceFontCharacterRefersTextNext(const OrbisFontCharacter* textCharacter);

// Writings: a string walked one render step at a time.
struct OrbisFontWriting;
struct OrbisFontRenderStep;
std::int32_t sceFontWritingInit(OrbisFontWriting* fontWriting, HleFontString* fontString,
                                OrbisFontCharacter* fontCharacter);
// The writing is not const because the walk keeps its place in it. Keep the returned step while
// working on it rather than calling again to look at the same one.
OrbisFontRenderStep* sceFontWritingRefersRenderStep(OrbisFontWriting* fontWriting);
// The step is passed untyped here, although the call above returns it as OrbisFontRenderStep.
OrbisFontCharacter* sceFontWritingRefersRenderStepCharacter(OrbisFontWriting* fontWriting,
                                                            void* pLetterStep);
std::int32_t sceFontWritingGetRenderMetrics(OrbisFontWriting* fontWriting, void* writingMetrics);
std::int32_t sceFontWritingSetMaskInvisible(OrbisFontWriting* fontWriting, std::int32_t mask);

// The 229 exports of libSceFont.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::Font

namespace Libraries::FontFt {

// Both selectors return an untyped const pointer, while the create calls in the Font namespace
// take typed selections, so C++ code passing one on needs a cast. They belong to a module with its
// own RegisterLib, and registering the Font one does not cover them.
const void* sceFontSelectLibraryFt(std::uint32_t value);
const void* sceFontSelectRendererFt(std::uint32_t value);

// The 21 exports of libSceFontFt.
void RegisterLib(Core::Loader::SymbolsResolver* sym);

} // namespace Libraries::FontFt
