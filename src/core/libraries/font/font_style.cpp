// Scale, resolution, slant and weight of a handle's font style and render style, the library's
// pixel resolution, and the style frames the game owns.
#include <cstring>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"

namespace Libraries::Font {

namespace {

// Turns a float into the text FormatParams takes, using fmt's shortest form that reads back as the
// same float, so 0.1f is logged as 0.1.
std::string FloatText(float value) {
    return fmt::format("{}", value);
}

// An output the game gave, or null when it gave none or one it cannot take.
template <typename T>
T* GuestOut(T* out) {
    // The null test comes first so GuestMayWrite is asked about real pointers alone, and the check
    // covers the full size of T, not just its first byte.
    return out != nullptr && GuestMayWrite(out, sizeof(T)) ? out : nullptr;
}

// Checks the pointer again through GuestOut, so a caller may pass either the game's raw pointer or
// one already filtered to null; in both cases an unusable output is skipped silently.
template <typename T>
void PutOut(T* out, T value) {
    if (T* to = GuestOut(out); to != nullptr) {
        *to = value;
    }
}

// Which of the two blocks a call works on; each has its own lock.
enum class Block { Font, Render };

// The handle locked for one block; a render block needs a bound renderer.
class LockedStyle {
public:
    // Callers must test status before touching the style. On success the lock is held until
    // Release or the end of the scope; on failure handle is null, no lock is held, and status
    // carries the code to return.
    LockedStyle(OrbisFontHandle* pointer, Block block) : block{block} {
        handle = Internal::CheckedHandle(pointer);
        // The order matters: the magic is read once CheckedHandle has given a pointer, and the
        // lock is tried last, so a rejected handle never leaves a lock behind.
        if (handle == nullptr || handle->magic != MagicHandle ||
            !(block == Block::Font ? Internal::AcquireHandleLock(handle, &word)
                                   : Internal::AcquireRenderLock(handle, &word))) {
            // A null handle tells Release there is nothing to unlock. Without it the destructor
            // would release a lock that was not obtained.
            handle = nullptr;
            status = ORBIS_FONT_ERROR_INVALID_HANDLE;
            return;
        }
        // The renderer is looked at while the render lock is held, so the lock has to be given
        // back before NOT_BOUND is reported.
        if (block == Block::Render && handle->renderer == nullptr) {
            Release();
            status = ORBIS_FONT_ERROR_NOT_BOUND;
        }
    }
    ~LockedStyle() {
        Release();
    }
    // A copy would hold the same handle and word, and both destructors would then release the one
    // lock.
    LockedStyle(const LockedStyle&) = delete;
    LockedStyle& operator=(const LockedStyle&) = delete;

    // Needs status 0 and no earlier Release, because handle is null otherwise. The returned
    // pointer should be used while the lock is still held.
    OrbisFontStyle* Style() const {
        return block == Block::Font ? &handle->style : &handle->render_style;
    }
    // The layouts cached for the render style are computed again after it changed; the render
    // direction beside them stays.
    void RenderChanged(bool changed) const {
        // Setting the same value again reports no change and keeps the cached layouts. Call this
        // with the render lock held, before Release clears handle.
        if (changed) {
            handle->layout_cache = 0;
            handle->reserved4 = 0;
        }
    }
    // May be called early and again by the destructor: the first call nulls handle, so later ones
    // do nothing. The word filled in when locking is handed back to the matching unlock function.
    void Release() {
        if (handle != nullptr) {
            block == Block::Font ? Internal::ReleaseHandleLock(handle, word)
                                 : Internal::ReleaseRenderLock(handle, word);
            handle = nullptr;
        }
    }

    OrbisFontHandle* handle = nullptr;
    s32 status = 0;

private:
    Block block;
    u32 word = 0;
};

// Returns code unchanged so callers can log and return in one statement. A given name replaces the
// text from ErrorName, and with log false nothing is written.
s32 StyleFail(const char* fn, bool log, s32 code, const char* name = nullptr) {
    if (log) {
        FONT_LOG(Error, fn, "{}", name != nullptr ? name : ErrorName(code));
    }
    return code;
}

// Shared body of the four handle scale setters. The style block gets the new scale first, then the
// FontState beside the handle is brought in line, all under the same lock, which is dropped when
// locked goes out of scope.
s32 StyleSetScale(const char* fn, bool log, OrbisFontHandle* fontHandle, float w, float h,
                  Block block, bool points) {
    if (log) {
        FONT_LOG(Info, fn, "called");
        FONT_LOG(Debug, fn, "{}",
                 FormatParams({{"fontHandle", PointerText(fontHandle)},
                               {"w", FloatText(w)},
                               {"h", FloatText(h)}}));
    }
    LockedStyle locked{fontHandle, block};
    if (locked.status != 0) {
        return StyleFail(fn, log, locked.status);
    }
    const bool changed = points ? Internal::SetScalePoints(locked.Style(), w, h)
                                : Internal::SetScalePixels(locked.Style(), w, h);
    if (block == Block::Render) {
        locked.RenderChanged(changed);
    }
    // A handle without a FontState is not an error; the style alone is updated and the call still
    // returns 0.
    if (FontState* state = FindFontState(locked.handle); state != nullptr) {
        // Each block keeps separate pixel and point sizes, so a point size set on the render block
        // goes to render_scale_pt and leaves the other three arrays as they were.
        float* sizes = block == Block::Font
                           ? (points ? state->scale_pt : state->scale_px)
                           : (points ? state->render_scale_pt : state->render_scale_px);
        // The sizes are stored as the caller gave them, even when the style reported no change.
        sizes[0] = w;
        sizes[1] = h;
        if (block == Block::Font) {
            // The flag records which unit was set last. unit_scale and scaled_ascender_valid are
            // reset here just as sceFontSetResolutionDpi resets them; a render scale touches
            // neither.
            state->scale_is_point = points;
            state->unit_scale = 0.0f;
            state->scaled_ascender_valid = false;
        } else {
            state->render_scale_is_point = points;
        }
    }
    return 0;
}

// Shared body of the four handle scale getters. An output the game may not receive is passed on as
// null, and any failure, whether from locking or from the style, ends in the same cleanup.
s32 StyleGetScale(const char* fn, bool log, OrbisFontHandle* fontHandle, float* out_w, float* out_h,
                  Block block, bool points) {
    if (log) {
        FONT_LOG(Info, fn, "called");
        FONT_LOG(Debug, fn, "{}",
                 FormatParams({{"fontHandle", PointerText(fontHandle)},
                               {"out_w", PointerText(out_w)},
                               {"out_h", PointerText(out_h)}}));
    }
    float* w = GuestOut(out_w);
    float* h = GuestOut(out_h);
    LockedStyle locked{fontHandle, block};
    s32 status = locked.status;
    if (status == 0) {
        status = points ? Internal::GetScalePoints(locked.Style(), w, h)
                        : Internal::GetScalePixels(locked.Style(), w, h);
    }
    // The lock is given up before the fallback values are written and the error is logged, since
    // neither needs the handle.
    locked.Release();
    if (status == 0) {
        return 0;
    }
    // After a failure the game reads 0 from each usable output instead of whatever its memory held
    // before.
    PutOut(w, 0.0f);
    PutOut(h, 0.0f);
    const char* name = status == ORBIS_FONT_ERROR_INVALID_HANDLE      ? "INVALID_HANDLE"
                       : status == ORBIS_FONT_ERROR_INVALID_PARAMETER ? "INVALID_PARAMETER"
                       : status == ORBIS_FONT_ERROR_NOT_BOUND         ? "NOT_BOUND"
                                                                      : "FAILED";
    return StyleFail(fn, log, status, name);
}

// Unlike the scale setters this leaves FontState alone: slant lives in the style block, and only a
// render slant has cached layouts to drop.
s32 SetSlantOf(const char* fn, OrbisFontHandle* fontHandle, float slantRatio, Block block) {
    FONT_LOG(Info, fn, "called");
    FONT_LOG(Debug, fn, "{}",
             FormatParams(
                 {{"fontHandle", PointerText(fontHandle)}, {"slantRatio", FloatText(slantRatio)}}));
    LockedStyle locked{fontHandle, block};
    if (locked.status != 0) {
        return StyleFail(fn, true, locked.status);
    }
    const bool changed = Internal::SetSlant(locked.Style(), slantRatio);
    if (block == Block::Render) {
        locked.RenderChanged(changed);
    }
    return 0;
}

s32 GetSlantOf(const char* fn, bool log, OrbisFontHandle* fontHandle, float* slantRatio,
               Block block) {
    if (log) {
        FONT_LOG(Info, fn, "called");
        FONT_LOG(Debug, fn, "{}",
                 FormatParams({{"fontHandle", PointerText(fontHandle)},
                               {"slantRatio", PointerText(slantRatio)}}));
    }
    float* out = GuestOut(slantRatio);
    LockedStyle locked{fontHandle, block};
    s32 status = locked.status;
    if (status == 0) {
        status = Internal::GetSlant(locked.Style(), out);
    }
    locked.Release();
    if (status == 0) {
        return 0;
    }
    // A failed read reports a slant of 0, meaning upright text.
    PutOut(out, 0.0f);
    // An INVALID_PARAMETER status is logged as FAILED; other codes get their ErrorName. The
    // returned code is the same either way.
    return StyleFail(fn, log, status,
                     status == ORBIS_FONT_ERROR_INVALID_PARAMETER ? "FAILED" : nullptr);
}

// Takes ready-made text because the setters log numbers while the getters log the addresses of
// their outputs.
void LogWeight(const char* fn, OrbisFontHandle* fontHandle, const std::string& x,
               const std::string& y, const std::string& mode) {
    FONT_LOG(Info, fn, "called");
    FONT_LOG(Debug, fn, "{}",
             FormatParams({{"fontHandle", PointerText(fontHandle)},
                           {"weightXScale", x},
                           {"weightYScale", y},
                           {"mode", mode}}));
}

s32 GetWeightOf(const char* fn, bool log, OrbisFontHandle* fontHandle, float* x, float* y,
                u32* mode, Block block) {
    if (log) {
        LogWeight(fn, fontHandle, PointerText(x), PointerText(y), PointerText(mode));
    }
    float* out_x = GuestOut(x);
    float* out_y = GuestOut(y);
    u32* out_mode = GuestOut(mode);
    LockedStyle locked{fontHandle, block};
    s32 status = locked.status;
    if (status == 0) {
        status = Internal::GetWeight(locked.Style(), out_x, out_y, out_mode);
    }
    locked.Release();
    if (status == 0) {
        return 0;
    }
    // The fallback weight is 1.0 on both axes rather than 0, because these are scale factors and
    // 1.0 leaves the strokes as they are. Mode falls back to 0, the one mode the setters accept.
    PutOut(out_x, 1.0f);
    PutOut(out_y, 1.0f);
    PutOut(out_mode, 0u);
    return StyleFail(fn, log, status,
                     status == ORBIS_FONT_ERROR_INVALID_PARAMETER ? "FAILED" : nullptr);
}

// A frame the game initialised, else null.
OrbisFontStyleFrame* LiveFrame(OrbisFontStyleFrame* frame) {
    // The size check must precede the magic test, as reading magic from memory that is not
    // accessible would fault. A null result covers both a bad pointer and a frame that was not
    // initialised.
    return GuestMayWrite(frame, sizeof(*frame)) && frame->magic == MagicStyleFrame ? frame
                                                                                   : nullptr;
}

} // namespace

s32 sceFontSetScalePixel(OrbisFontHandle* fontHandle, float w, float h) {
    return StyleSetScale("sceFontSetScalePixel", true, fontHandle, w, h, Block::Font, false);
}

s32 sceFontSetScalePoint(OrbisFontHandle* fontHandle, float w, float h) {
    return StyleSetScale("sceFontSetScalePoint", true, fontHandle, w, h, Block::Font, true);
}

s32 sceFontGetScalePixel(OrbisFontHandle* fontHandle, float* out_w, float* out_h) {
    return StyleGetScale("sceFontGetScalePixel", true, fontHandle, out_w, out_h, Block::Font,
                         false);
}

s32 sceFontGetScalePoint(OrbisFontHandle* fontHandle, float* w, float* h) {
    // Passes false for log, so neither the call nor its errors are logged here, while the pixel
    // getter above logs both.
    return StyleGetScale("sceFontGetScalePoint", false, fontHandle, w, h, Block::Font, true);
}

s32 sceFontSetResolutionDpi(OrbisFontHandle* fontHandle, u32 h_dpi, u32 v_dpi) {
    LockedStyle locked{fontHandle, Block::Font};
    if (locked.status != 0) {
        return locked.status;
    }
    // SetResolution decides what the style ends up holding, so the lines below copy dpi_x and
    // dpi_y back from the style instead of using the arguments.
    Internal::SetResolution(locked.Style(), h_dpi, v_dpi);
    if (FontState* state = FindFontState(locked.handle); state != nullptr) {
        state->dpi[0] = locked.Style()->dpi_x;
        state->dpi[1] = locked.Style()->dpi_y;
        // A changed resolution alters how points map to pixels: 12 points are 12 pixels at 72 dpi
        // but 24 at 144. Scale values worked out earlier are therefore reset.
        state->unit_scale = 0.0f;
        state->scaled_ascender_valid = false;
    }
    return 0;
}

s32 sceFontSetEffectSlant(OrbisFontHandle* fontHandle, float slantRatio) {
    return SetSlantOf("sceFontSetEffectSlant", fontHandle, slantRatio, Block::Font);
}

s32 sceFontGetEffectSlant(OrbisFontHandle* fontHandle, float* slantRatio) {
    return GetSlantOf("sceFontGetEffectSlant", true, fontHandle, slantRatio, Block::Font);
}

s32 sceFontSetEffectWeight(OrbisFontHandle* fontHandle, float weightXScale, float weightYScale,
                           u32 mode) {
    constexpr const char* Fn = "sceFontSetEffectWeight";
    LogWeight(Fn, fontHandle, FloatText(weightXScale), FloatText(weightYScale),
              std::to_string(mode));
    // Mode is checked before the handle is locked, so a nonzero mode gives INVALID_PARAMETER even
    // when the handle is invalid too. sceFontSetupRenderEffectWeight checks in the opposite order.
    if (mode != 0) {
        return StyleFail(Fn, true, ORBIS_FONT_ERROR_INVALID_PARAMETER);
    }
    LockedStyle locked{fontHandle, Block::Font};
    if (locked.status != 0) {
        return StyleFail(Fn, true, locked.status);
    }
    // The result is ignored because the layout cache cleared by RenderChanged belongs to the
    // render style, not to this block.
    Internal::SetWeight(locked.Style(), weightXScale, weightYScale);
    return 0;
}

s32 sceFontGetEffectWeight(OrbisFontHandle* fontHandle, float* weightXScale, float* weightYScale,
                           u32* mode) {
    return GetWeightOf("sceFontGetEffectWeight", true, fontHandle, weightXScale, weightYScale, mode,
                       Block::Font);
}

s32 sceFontSetupRenderScalePixel(OrbisFontHandle* fontHandle, float w, float h) {
    return StyleSetScale("sceFontSetupRenderScalePixel", true, fontHandle, w, h, Block::Render,
                         false);
}

s32 sceFontSetupRenderScalePoint(OrbisFontHandle* fontHandle, float w, float h) {
    return StyleSetScale("sceFontSetupRenderScalePoint", false, fontHandle, w, h, Block::Render,
                         true);
}

s32 sceFontGetRenderScalePixel(OrbisFontHandle* fontHandle, float* w, float* h) {
    return StyleGetScale("sceFontGetRenderScalePixel", false, fontHandle, w, h, Block::Render,
                         false);
}

s32 sceFontGetRenderScalePoint(OrbisFontHandle* fontHandle, float* w, float* h) {
    return StyleGetScale("sceFontGetRenderScalePoint", false, fontHandle, w, h, Block::Render,
                         true);
}

s32 sceFontSetupRenderEffectSlant(OrbisFontHandle* fontHandle, float slantRatio) {
    return SetSlantOf("sceFontSetupRenderEffectSlant", fontHandle, slantRatio, Block::Render);
}

s32 sceFontSetupRenderEffectWeight(OrbisFontHandle* fontHandle, float weightXScale,
                                   float weightYScale, u32 mode) {
    constexpr const char* Fn = "sceFontSetupRenderEffectWeight";
    LogWeight(Fn, fontHandle, FloatText(weightXScale), FloatText(weightYScale),
              std::to_string(mode));
    LockedStyle locked{fontHandle, Block::Render};
    if (locked.status != 0) {
        return StyleFail(Fn, true, locked.status);
    }
    // Checked after locking, so an invalid handle or a missing renderer is reported ahead of a bad
    // mode. The early Release keeps the logging outside the lock.
    if (mode != 0) {
        locked.Release();
        return StyleFail(Fn, true, ORBIS_FONT_ERROR_INVALID_PARAMETER);
    }
    locked.RenderChanged(Internal::SetWeight(locked.Style(), weightXScale, weightYScale));
    return 0;
}

s32 sceFontGetRenderEffectSlant(OrbisFontHandle* fontHandle, float* slant) {
    return GetSlantOf("sceFontGetRenderEffectSlant", false, fontHandle, slant, Block::Render);
}

s32 sceFontGetRenderEffectWeight(OrbisFontHandle* fontHandle, float* x, float* y, u32* mode) {
    return GetWeightOf("sceFontGetRenderEffectWeight", false, fontHandle, x, y, mode,
                       Block::Render);
}

// Asks the library's own selection for its pixel resolution through a function pointer. Any
// failure leaves 0 in the output if it can be written.
s32 sceFontGetPixelResolution(OrbisFontLibrary* library, u32* out) {
    u32* to = GuestOut(out);
    u32 saved = 0;
    // The magic is read after the size check, and the lock is tried only on a library that passed
    // both. Nothing has to be unlocked on this path.
    if (!GuestMayWrite(library, sizeof(*library)) || library->magic != MagicLibrary ||
        !LockLibrary(library, &saved)) {
        PutOut(to, 0u);
        return ORBIS_FONT_ERROR_INVALID_LIBRARY;
    }
    const OrbisFontLibrarySelection* selection = library->create_params;
    s32 status = 0;
    // Both the selection block and the function pointer inside it are checked before the call.
    // This test comes before the output test, so a library without a usable selection reports
    // INVALID_LIBRARY even if out is null.
    if (!GuestMayRead(selection, sizeof(*selection)) || !CanCall(selection->pixel_resolution)) {
        status = ORBIS_FONT_ERROR_INVALID_LIBRARY;
    } else if (to == nullptr) {
        status = ORBIS_FONT_ERROR_INVALID_PARAMETER;
    } else {
        *to = selection->pixel_resolution();
    }
    // Every path after locking meets here, which is why the branches above set status instead of
    // returning.
    UnlockLibrary(library, saved);
    if (status != 0) {
        PutOut(to, 0u);
    }
    return status;
}

s32 sceFontStyleFrameInit(OrbisFontStyleFrame* styleFrame) {
    if (!GuestMayWrite(styleFrame, sizeof(*styleFrame))) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    auto* bytes = reinterpret_cast<u8*>(styleFrame);
    // The clearing starts at offset 0x0C, so of the first 12 bytes whatever is not magic or flags
    // keeps what the game had there. It must run before the fields below are set, or it could wipe
    // them.
    std::memset(bytes + 0x0C, 0, sizeof(*styleFrame) - 0x0C);
    styleFrame->magic = MagicStyleFrame;
    // With no flags set, the scale, slant and weight getters return NOT_SET until the matching
    // setter has run.
    styleFrame->flags = 0;
    // At 72 dpi one point equals one pixel, so both units agree until the game sets another
    // resolution.
    styleFrame->style.dpi_x = 72;
    styleFrame->style.dpi_y = 72;
    return 0;
}

namespace {

// Frames belong to the game and have no lock, FontState or layout cache, so a change is just the
// style value plus its flag.
s32 FrameSetScale(OrbisFontStyleFrame* styleFrame, float w, float h, bool points) {
    OrbisFontStyleFrame* frame = LiveFrame(styleFrame);
    if (frame == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    points ? Internal::SetScalePoints(&frame->style, w, h)
           : Internal::SetScalePixels(&frame->style, w, h);
    // Pixels and points share one flag, so a scale set in pixels also passes the flag check when
    // it is read in points.
    frame->flags |= StyleFrameScale;
    return 0;
}

s32 FrameGetScale(OrbisFontStyleFrame* styleFrame, float* w, float* h, bool points) {
    OrbisFontStyleFrame* frame = LiveFrame(styleFrame);
    if (frame == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    // An invalid frame is reported before an unset scale. On both errors the outputs are left
    // untouched, unlike the handle getters, which write fallback values.
    if ((frame->flags & StyleFrameScale) == 0) {
        return ORBIS_FONT_ERROR_NOT_SET;
    }
    return points ? Internal::GetScalePoints(&frame->style, GuestOut(w), GuestOut(h))
                  : Internal::GetScalePixels(&frame->style, GuestOut(w), GuestOut(h));
}

s32 FrameUnset(OrbisFontStyleFrame* styleFrame, u16 flag) {
    OrbisFontStyleFrame* frame = LiveFrame(styleFrame);
    if (frame == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    // Clears the one bit and leaves the style value in place; it is the flag that makes the
    // getters answer NOT_SET. The cast is needed because ~ works on an int: for a flag of 0x0002
    // it brings the mask back to 0xFFFD.
    frame->flags &= static_cast<u16>(~flag);
    return 0;
}

} // namespace

s32 sceFontStyleFrameSetScalePixel(OrbisFontStyleFrame* styleFrame, float w, float h) {
    return FrameSetScale(styleFrame, w, h, false);
}

s32 sceFontStyleFrameSetScalePoint(OrbisFontStyleFrame* styleFrame, float w, float h) {
    return FrameSetScale(styleFrame, w, h, true);
}

s32 sceFontStyleFrameGetScalePixel(OrbisFontStyleFrame* styleFrame, float* w, float* h) {
    return FrameGetScale(styleFrame, w, h, false);
}

s32 sceFontStyleFrameGetScalePoint(OrbisFontStyleFrame* styleFrame, float* w, float* h) {
    return FrameGetScale(styleFrame, w, h, true);
}

s32 sceFontStyleFrameSetResolutionDpi(OrbisFontStyleFrame* styleFrame, u32 h_dpi, u32 v_dpi) {
    OrbisFontStyleFrame* frame = LiveFrame(styleFrame);
    if (frame == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    // Resolution has no flag of its own, because sceFontStyleFrameInit already gives it a value.
    Internal::SetResolution(&frame->style, h_dpi, v_dpi);
    return 0;
}

s32 sceFontStyleFrameGetResolutionDpi(OrbisFontStyleFrame* styleFrame, u32* h_dpi, u32* v_dpi) {
    OrbisFontStyleFrame* frame = LiveFrame(styleFrame);
    u32* h = GuestOut(h_dpi);
    u32* v = GuestOut(v_dpi);
    // One usable output is enough; the call fails only when neither can be written, and PutOut
    // then skips the missing one.
    if (frame == nullptr || (h == nullptr && v == nullptr)) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    PutOut(h, frame->style.dpi_x);
    PutOut(v, frame->style.dpi_y);
    return 0;
}

s32 sceFontStyleFrameSetEffectSlant(OrbisFontStyleFrame* styleFrame, float slantRatio) {
    OrbisFontStyleFrame* frame = LiveFrame(styleFrame);
    if (frame == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    Internal::SetSlant(&frame->style, slantRatio);
    frame->flags |= StyleFrameSlant;
    return 0;
}

s32 sceFontStyleFrameGetEffectSlant(OrbisFontStyleFrame* styleFrame, float* slantRatio) {
    OrbisFontStyleFrame* frame = LiveFrame(styleFrame);
    if (frame == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if ((frame->flags & StyleFrameSlant) == 0) {
        return ORBIS_FONT_ERROR_NOT_SET;
    }
    return Internal::GetSlant(&frame->style, GuestOut(slantRatio));
}

s32 sceFontStyleFrameSetEffectWeight(OrbisFontStyleFrame* styleFrame, float weightXScale,
                                     float weightYScale, u32 mode) {
    OrbisFontStyleFrame* frame = LiveFrame(styleFrame);
    // A nonzero mode is refused before anything is stored, so an earlier weight and its flag
    // survive the failed call.
    if (frame == nullptr || mode != 0) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    Internal::SetWeight(&frame->style, weightXScale, weightYScale);
    frame->flags |= StyleFrameWeight;
    return 0;
}

s32 sceFontStyleFrameGetEffectWeight(OrbisFontStyleFrame* styleFrame, float* weightXScale,
                                     float* weightYScale, u32* mode) {
    OrbisFontStyleFrame* frame = LiveFrame(styleFrame);
    if (frame == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if ((frame->flags & StyleFrameWeight) == 0) {
        return ORBIS_FONT_ERROR_NOT_SET;
    }
    return Internal::GetWeight(&frame->style, GuestOut(weightXScale), GuestOut(weightYScale),
                               GuestOut(mode));
}

s32 sceFontStyleFrameUnsetScale(OrbisFontStyleFrame* styleFrame) {
    return FrameUnset(styleFrame, StyleFrameScale);
}

s32 sceFontStyleFrameUnsetEffectSlant(OrbisFontStyleFrame* styleFrame) {
    return FrameUnset(styleFrame, StyleFrameSlant);
}

s32 sceFontStyleFrameUnsetEffectWeight(OrbisFontStyleFrame* styleFrame) {
    return FrameUnset(styleFrame, StyleFrameWeight);
}

} // namespace Libraries::Font
