// Render surfaces in the game's memory and the three entry points that draw one character into
// them: the plain one moves the pen from the line's top to the baseline first.
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"

namespace Libraries::Font {

// One step per thread, handed out by reference, so whoever fills it and the render that uses it up
// have to run on the same thread; no lock is needed. ServeTextTrace reads the step and resets it.
TextTraceStep& CurrentTextTrace() {
    thread_local TextTraceStep step;
    return step;
}

namespace {

// Log lines written so far per handle, to keep a busy game from flooding the log. The key is the
// handle's address alone and is not followed, so an entry says nothing about whether the handle
// still exists. `counts` is touched under `mutex`, since renders on several handles may run at
// once.
struct SampleCounts {
    std::mutex mutex;
    std::unordered_map<const void*, int> counts;
};

// Built on the first call. It is separate from RenderResultSamples, so the baseline lines and the
// result lines of one handle each have their own quota.
SampleCounts& RenderBaselineSamples() {
    static SampleCounts samples;
    return samples;
}

SampleCounts& RenderResultSamples() {
    static SampleCounts samples;
    return samples;
}

// Six significant digits, trailing zeros dropped: 12.5 gives "12.5", 1234567 gives "1.23457e+06".
std::string Short6g(float value) {
    return fmt::format("{:.6g}", value);
}

// Prints the game's pointers as they were passed, before any replacement by null, and reads
// nothing through them, so it may run before the records are known to be usable.
void LogRenderParams(const char* fn, OrbisFontHandle* fontHandle, u32 code,
                     OrbisFontRenderSurface* surf, float x, float y, OrbisFontGlyphMetrics* metrics,
                     OrbisFontRenderOutput* result) {
    FONT_LOG(Debug, fn, "{}",
             FormatParams({{"fontHandle", PointerText(fontHandle)},
                           {"code", std::to_string(code)},
                           {"surf", PointerText(surf)},
                           {"x", Short6g(x)},
                           {"y", Short6g(y)},
                           {"metrics", PointerText(metrics)},
                           {"result", PointerText(result)}}));
}

// The game's records, or null for those it gave none of or cannot take.
struct RenderArgs {
    OrbisFontRenderSurface* surf;
    OrbisFontGlyphMetrics* metrics;
    OrbisFontRenderOutput* result;
};

// Does not fail by itself: a record that cannot be written becomes null in the result, and the
// caller reports it later as a missing parameter. This lets a bad handle be reported first while
// the records that are usable can still be cleared.
RenderArgs CheckedArgs(const char* fn, OrbisFontRenderSurface* surf, OrbisFontGlyphMetrics* metrics,
                       OrbisFontRenderOutput* result) {
    RenderArgs args{surf, metrics, result};
    // The surface has to be writable and not just readable, because FrameShift stores the shift in
    // it. A null surface passes without a log line here.
    if (surf != nullptr && !GuestMayWrite(surf, sizeof(*surf))) {
        FONT_LOG(Error, fn, "INVALID_ADDR renderSurface={}", PointerText(surf));
        args.surf = nullptr;
    }
    if (metrics != nullptr && !GuestMayWrite(metrics, sizeof(*metrics))) {
        args.metrics = nullptr;
    }
    if (result != nullptr && !GuestMayWrite(result, sizeof(*result))) {
        args.result = nullptr;
    }
    return args;
}

// Takes the checked records and not the game's own pointers, so a record that failed the write
// check is not written to.
void ClearRenderOutputs(const RenderArgs& args) {
    Internal::ClearGlyphOutputs(args.metrics, args.result);
}

// Every refused render leaves the game's two records zero.
s32 Refuse(const char* fn, const RenderArgs& args, s32 status, const char* name) {
    ClearRenderOutputs(args);
    FONT_LOG(Error, fn, "{}", name);
    return status;
}

// A temporary style from the frame attached to the surface, when one with a scale is.
bool FrameStyle(const OrbisFontRenderSurface* surf, OrbisFontStyle* style, s32* rc) {
    // Bit 0 of styleFlag is the one sceFontRenderSurfaceSetStyleFrame sets. It has to be tested as
    // well as the pointer, because sceFontRenderSurfaceInit clears the flag but leaves styleFrame
    // as it found it.
    if (surf == nullptr || (surf->styleFlag & 1) == 0 || surf->styleFrame == nullptr) {
        return false;
    }
    const OrbisFontStyleFrame* frame = surf->styleFrame;
    // The surface holds only a pointer into the game's memory, so the frame is checked again at
    // every use. A frame without a scale counts as no frame even if it carries weight or slant;
    // the handle's own style is used then.
    if (!GuestMayRead(frame, sizeof(*frame)) || (frame->flags & StyleFrameScale) == 0) {
        return false;
    }
    *style = {};
    style->dpi_x = frame->style.dpi_x;
    style->dpi_y = frame->style.dpi_y;
    *rc = Internal::GetScalePixels(&frame->style, &style->scale_w, &style->scale_h);
    // Weight and slant stay at the zeros set above unless their flag is present, whatever the
    // frame's fields hold.
    if ((frame->flags & StyleFrameWeight) != 0) {
        style->weight_x_delta = frame->style.weight_x_delta;
        style->weight_y_delta = frame->style.weight_y_delta;
    }
    if ((frame->flags & StyleFrameSlant) != 0) {
        style->slant_ratio = frame->style.slant_ratio;
    }
    // True even when the scale conversion failed. That failure travels in `rc`, and FrameShift
    // turns it down before it computes a layout.
    return true;
}

// Reads both records, so it is called only after a successful render, when they are known to be
// present. The handle serves as key and text only, which is why the call may come after its lock
// was released.
void LogRenderResultSample(const OrbisFontHandle* handle, u32 code, const OrbisFontGlyphMetrics* m,
                           const OrbisFontRenderOutput* r) {
    SampleCounts& samples = RenderResultSamples();
    std::scoped_lock lock{samples.mutex};
    int& count = samples.counts[handle];
    // Counts 0 to 4 pass, which makes five lines per handle; the sixth call finds 5 and returns.
    if (count > 4) {
        return;
    }
    ++count;
    LOG_DEBUG(Lib_Font,
              "RenderSample: handle={} code=U+{:04X} update=[{},{} {}x{}] img=[bx={} by={} "
              "adv={} stride={} w={} h={}] metrics=[w={} h={} hbx={} hby={} hadv={}]",
              PointerText(handle), code, r->update_x, r->update_y, r->update_w, r->update_h,
              r->bearing_x, r->bearing_y, r->advance, r->stride, r->image_width, r->image_height,
              m->width, m->height, m->horizontal_bearing_x, m->horizontal_bearing_y,
              m->horizontal_advance);
}

// Logs one traced render together with a summary of the pixels found in the updated rectangle,
// then uses the step up. It reads the surface after drawing, so the figures also include whatever
// was in that rectangle before.
void ServeTextTrace(u32 code, float x, float y, const OrbisFontRenderSurface* s,
                    const OrbisFontRenderOutput* r) {
    TextTraceStep& trace = CurrentTextTrace();
    // A render of another character leaves the step armed, so it waits for the matching code on
    // this thread.
    if (trace.active != 1 || trace.code != code) {
        return;
    }
    u64 nz = 0;
    u64 sum = 0;
    u8 max = 0;
    // A negative size counts as 0. The 64-bit type keeps the subtractions and row offsets below
    // from wrapping at 32 bits.
    const std::int64_t width = std::max(s->width, 0);
    const std::int64_t height = std::max(s->height, 0);
    // The sums make sense for one byte per pixel only. For other surfaces, or a rectangle that
    // starts outside, the three figures stay 0 and the line is still logged.
    if (s->buffer != nullptr && s->pixelSizeByte == 1 && r->update_x < width &&
        r->update_y < height) {
        // Cuts the rectangle to the surface: width 100, update_x 90 and update_w 20 leave w = 10.
        // The test above ensures that the difference is positive.
        const std::int64_t w = std::min<std::int64_t>(width - r->update_x, r->update_w);
        const std::int64_t h = std::min<std::int64_t>(height - r->update_y, r->update_h);
        const auto* base = static_cast<const u8*>(s->buffer);
        for (std::int64_t row = 0; row < h; ++row) {
            // Rows are widthByte apart, which may be more than the visible width. With widthByte
            // 128, update_y 2 and update_x 5, row 0 starts at byte 2 * 128 + 5 = 261.
            const u8* line = base + (r->update_y + row) * std::int64_t{s->widthByte} + r->update_x;
            // Checked row by row, since the buffer's real size is unknown here. The first
            // unreadable row ends the scan and the sums so far are kept.
            if (!GuestMayRead(line, static_cast<u64>(w))) {
                break;
            }
            for (std::int64_t c = 0; c < w; ++c) {
                sum += line[c];
                nz += line[c] != 0 ? 1 : 0;
                max = std::max(max, line[c]);
            }
        }
    }
    LOG_INFO(Lib_Font,
             "TextRender[{}]: index={} code=U+{:04X} call_xy=({}, {}) step_xy=({}, {}) "
             "surf=[buffer={} widthByte={} pixelSizeByte={} width={} height={} scissor=({}, "
             "{})-({}, {})] surfaceImage.address={} update=[{},{} {}x{}] img=[bx={} by={} adv={} "
             "stride={} w={} h={}] coverage=[nz={} sum={} max={}]",
             trace.tag != nullptr ? trace.tag : "Text", trace.step_index, code, x, y, trace.pen[0],
             trace.pen[1], PointerText(s->buffer), s->widthByte, s->pixelSizeByte, s->width,
             s->height, s->sc_x0, s->sc_y0, s->sc_x1, s->sc_y1, PointerText(r->address),
             r->update_x, r->update_y, r->update_w, r->update_h, r->bearing_x, r->bearing_y,
             r->advance, r->stride, r->image_width, r->image_height, nz, sum, max);
    // Back to the default state, so the tag, index and pen of this render do not carry over to
    // another one.
    trace = {};
}

// The shift from the attached frame's style: the line's baseline, or the column's offset, kept in
// the surface too.
bool FrameShift(OrbisFontHandle* handle, OrbisFontRenderSurface* surf, const OrbisFontStyle& style,
                s32 frame_rc, bool vertical, s32* rc, float* shift) {
    *rc = frame_rc;
    // Nine floats serve both layouts: PenShift gives the horizontal one nine as well, and the
    // vertical one eight. In both, index 1 is the shift wanted here.
    float words[9] = {};
    if (*rc == 0) {
        *rc = vertical ? Internal::ComputeVerticalLayout(handle, &style, words)
                       : Internal::ComputeHorizontalLayout(handle, &style, words);
    }
    // On failure neither `shift` nor the surface is changed, and the status stays in `rc`.
    if (*rc != 0) {
        return false;
    }
    *shift = words[1];
    // The result goes to the surface and not into the handle's layout cache, because it belongs to
    // the frame's style and the cache to the handle's own.
    surf->styleFrameShift = *shift;
    return true;
}

// The shifted pen of the plain entry point; its status, when the layout failed, goes to `rc`.
float PenShift(OrbisFontHandle* handle, u32 code, OrbisFontRenderSurface* surf, float y, s32* rc) {
    // Call with the handle locked, since this fills the handle's cache and sets its direction.
    // `rc` has to be 0 on entry: the path that finds a cached layout does not write it. The shift
    // stays 0 when no layout succeeds.
    float shift = 0.0f;
    OrbisFontStyle style{};
    const bool vertical = (handle->flags & HandleFlagVertical) != 0;
    s32 frame_rc = 0;
    const bool framed = FrameStyle(surf, &style, &frame_rc);
    if (!vertical) {
        if (framed) {
            // The returned bool can be ignored: after a failure `rc` is nonzero and the entry
            // point does not draw.
            FrameShift(handle, surf, style, frame_rc, false, rc, &shift);
        } else if ((handle->layout_cache & 1) != 0) {
            // Byte 4 is where the second float starts, the same value as line[1] when the layout
            // was computed.
            std::memcpy(&shift, handle->cached_hlayout + 4, sizeof(shift));
        } else {
            float line[9] = {};
            // Starts from the stored block, so any float the layout call leaves alone keeps its
            // earlier value when the block is copied back.
            std::memcpy(line, handle->cached_hlayout, sizeof(line));
            *rc = Internal::ComputeHorizontalLayout(handle, &handle->render_style, line);
            // Copied back even after a failure. Bit 0 of layout_cache, set on success only, is
            // what says the block may be used; without it the next render computes the layout
            // again.
            std::memcpy(handle->cached_hlayout, line, sizeof(line));
            if (*rc == 0) {
                handle->layout_cache |= 1;
                shift = line[1];
            }
        }
        SampleCounts& samples = RenderBaselineSamples();
        std::scoped_lock lock{samples.mutex};
        int& count = samples.counts[handle];
        // Five lines per handle, as for the result samples.
        if (count <= 4) {
            FONT_LOG(Debug, "sceFontRenderCharGlyphImage",
                     "RenderBaseline: handle={} code=U+{:04X} y_in={} baseline_add={} y_used={} "
                     "pre_rc={}",
                     PointerText(handle), code, y, shift, y + shift, *rc);
            ++count;
        }
        // The same codes RenderDirected uses, 1 for horizontal and 2 for vertical, set before the
        // glyph is drawn.
        handle->render_direction = 1;
        return shift;
    }
    // When a frame supplies the shift, the handle's cached column offset is neither read nor
    // filled.
    if (!framed || !FrameShift(handle, surf, style, frame_rc, true, rc, &shift)) {
        if ((handle->layout_cache & 2) == 0) {
            float column[8] = {};
            *rc = Internal::ComputeVerticalLayout(handle, &handle->render_style, column);
            if (*rc == 0) {
                // Of the eight floats only the offset is kept, and bit 1 of layout_cache marks it
                // as valid, independently of the horizontal layout's bit 0.
                handle->cached_vertical_offset = column[1];
                handle->layout_cache |= 2;
            }
        }
        if (*rc == 0 && (handle->layout_cache & 2) != 0) {
            shift = handle->cached_vertical_offset;
        }
    }
    handle->render_direction = 2;
    return shift;
}

// Body of the two entry points with a fixed direction. The pen goes to the core as given, with no
// baseline or column shift, and the direction comes from the entry point, not from the handle's
// vertical flag. The handle, the code and the records are checked before the lock is taken, so
// those refusals have nothing to release.
s32 RenderDirected(const char* fn, bool horizontal, OrbisFontHandle* fontHandle, u32 code,
                   OrbisFontRenderSurface* surf, float x, float y, OrbisFontGlyphMetrics* metrics,
                   OrbisFontRenderOutput* result) {
    FONT_LOG(Info, fn, "called");
    // Comes before the handle check so that even a call with a bad handle gets its usable records
    // cleared.
    const RenderArgs args = CheckedArgs(fn, surf, metrics, result);
    OrbisFontHandle* handle = Internal::CheckedHandle(fontHandle);
    if (handle == nullptr || handle->magic != MagicHandle) {
        return Refuse(fn, args, ORBIS_FONT_ERROR_INVALID_HANDLE, "INVALID_HANDLE");
    }
    if (code == 0) {
        return Refuse(fn, args, ORBIS_FONT_ERROR_NO_SUPPORT_CODE, "NO_SUPPORT_CODE");
    }
    if (args.metrics == nullptr || args.surf == nullptr || args.result == nullptr) {
        return Refuse(fn, args, ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
    }
    LogRenderParams(fn, fontHandle, code, surf, x, y, metrics, result);
    u32 word = 0;
    // `word` is filled here and has to be given back unchanged to ReleaseHandleLock.
    if (!Internal::AcquireHandleLock(handle, &word)) {
        return Refuse(fn, args, ORBIS_FONT_ERROR_INVALID_HANDLE, "INVALID_HANDLE");
    }
    // Written under the lock, because it is state of the handle that a render on another thread
    // could otherwise change before the core runs.
    handle->render_direction = horizontal ? 1 : 2;
    const s32 status = Internal::RenderCharGlyphImageCore(handle, code, args.surf, args.metrics,
                                                          args.result, x, y);
    // Released before the status is looked at, so success and failure share the one release.
    Internal::ReleaseHandleLock(handle, word);
    if (status != 0) {
        ClearRenderOutputs(args);
        if (horizontal) {
            // Reading through `surf` is possible because args.surf was found non-null above, which
            // means it is the same pointer.
            FONT_LOG(Error, fn,
                     "FAILED rc={} code={} surf(buffer={}, widthByte={}, pixelSizeByte={}, "
                     "width={}, height={}, styleFlag={})",
                     status, code, PointerText(surf->buffer), surf->widthByte, surf->pixelSizeByte,
                     surf->width, surf->height, surf->styleFlag);
        } else {
            FONT_LOG(Error, fn, "FAILED");
        }
        return status;
    }
    // Text traces are served by horizontal renders only; a vertical one leaves the thread's step
    // as it is.
    if (horizontal) {
        ServeTextTrace(code, x, y, surf, result);
    }
    LogRenderResultSample(handle, code, metrics, result);
    return 0;
}

// The scissor along one axis, clamped to the surface; a surface of size 0 keeps its bounds.
void ClampScissor(s32 start, u32 length, u32 size, u32* lower, u32* upper) {
    if (size == 0) {
        return;
    }
    // Three cases. A negative start loses the part before the edge: start -10, length 30, size 100
    // gives 0 to 20. A start inside is cut at the end: start 90, length 30 gives 90 to 100. A
    // start beyond the size gives an empty range at 100. In the middle case the length is first
    // limited to the size, so a huge length cannot wrap the sum.
    if (start < 0) {
        // Widened before negating, since the lowest s32 has no positive counterpart in 32 bits. If
        // the part cut off is as long as the range, the upper bound becomes 0; subtracting would
        // wrap.
        const u32 before = static_cast<u32>(-static_cast<std::int64_t>(start));
        *lower = 0;
        *upper = before >= length ? 0 : std::min<u32>(size, length - before);
    } else if (static_cast<u32>(start) <= size) {
        *lower = static_cast<u32>(start);
        *upper = std::min<u32>(size, static_cast<u32>(start) + std::min(length, size));
    } else {
        *lower = *upper = size;
    }
}

// A surface the game's call may fill in; logs why not.
bool SurfaceWritable(const char* fn, OrbisFontRenderSurface* renderSurface) {
    if (renderSurface == nullptr) {
        FONT_LOG(Error, fn, "NULL_POINTER");
        return false;
    }
    // Shorter than the whole struct: the two callers do not write the attached frame's pointer or
    // shift. sceFontRenderSurfaceSetStyleFrame does, and checks the full size.
    if (!GuestMayWrite(renderSurface, 0x28)) {
        FONT_LOG(Error, fn, "INVALID_ADDR renderSurface={}", PointerText(renderSurface));
        return false;
    }
    return true;
}

} // namespace

// Returns nothing, so a refused surface shows up in the log only and is left unchanged.
void sceFontRenderSurfaceInit(OrbisFontRenderSurface* renderSurface, void* buffer, s32 bufWidthByte,
                              s32 pixelSizeByte, s32 widthPixel, s32 heightPixel) {
    constexpr const char* Fn = "sceFontRenderSurfaceInit";
    FONT_LOG(Info, Fn, "called");
    if (!SurfaceWritable(Fn, renderSurface)) {
        return;
    }
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"renderSurface", PointerText(renderSurface)},
                           {"buffer", PointerText(buffer)},
                           {"bufWidthByte", std::to_string(bufWidthByte)},
                           {"pixelSizeByte", std::to_string(pixelSizeByte)},
                           {"widthPixel", std::to_string(widthPixel)},
                           {"heightPixel", std::to_string(heightPixel)}}));
    FONT_LOG(Debug, Fn, "RenderSurfaceInit: writing struct");
    renderSurface->buffer = buffer;
    renderSurface->widthByte = bufWidthByte;
    renderSurface->pixelSizeByte = static_cast<u8>(pixelSizeByte);
    renderSurface->reserved0 = 0;
    // Clearing the flag is enough to detach a style frame, because FrameStyle looks at the flag
    // before it uses the pointer.
    renderSurface->styleFlag = 0;
    renderSurface->reserved1 = 0;
    // Negative sizes become 0. The later casts to u32 rely on this: -1 would turn into 4294967295
    // and the scissor would span far more than the buffer.
    renderSurface->width = std::max(widthPixel, 0);
    renderSurface->height = std::max(heightPixel, 0);
    renderSurface->sc_x0 = 0;
    renderSurface->sc_y0 = 0;
    // The scissor starts as the whole surface; the upper bounds are one past the last pixel.
    renderSurface->sc_x1 = static_cast<u32>(renderSurface->width);
    renderSurface->sc_y1 = static_cast<u32>(renderSurface->height);
    FONT_LOG(Debug, Fn, "RenderSurfaceInit: done");
}

// Turns a start and a length per axis into the bounds the surface stores: x0 = 10 and w = 50 on a
// surface 200 wide give sc_x0 = 10 and sc_x1 = 60. The surface has to be initialised before,
// because its width and height set the limits.
void sceFontRenderSurfaceSetScissor(OrbisFontRenderSurface* renderSurface, s32 x0, s32 y0, u32 w,
                                    u32 h) {
    constexpr const char* Fn = "sceFontRenderSurfaceSetScissor";
    FONT_LOG(Info, Fn, "called");
    if (!SurfaceWritable(Fn, renderSurface)) {
        return;
    }
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"renderSurface", PointerText(renderSurface)},
                           {"x0", std::to_string(x0)},
                           {"y0", std::to_string(y0)},
                           {"w", std::to_string(w)},
                           {"h", std::to_string(h)}}));
    ClampScissor(x0, w, static_cast<u32>(renderSurface->width), &renderSurface->sc_x0,
                 &renderSurface->sc_x1);
    ClampScissor(y0, h, static_cast<u32>(renderSurface->height), &renderSurface->sc_y0,
                 &renderSurface->sc_y1);
}

// Attaches a style frame, or detaches the current one when given null. All checks come before the
// first write, so a refused call leaves the surface as it was.
s32 sceFontRenderSurfaceSetStyleFrame(OrbisFontRenderSurface* renderSurface,
                                      OrbisFontStyleFrame* styleFrame) {
    constexpr const char* Fn = "sceFontRenderSurfaceSetStyleFrame";
    FONT_LOG(Info, Fn, "called");
    if (renderSurface == nullptr) {
        FONT_LOG(Error, Fn, "NULL_POINTER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (!GuestMayWrite(renderSurface, sizeof(*renderSurface))) {
        FONT_LOG(Error, Fn, "INVALID_ADDR renderSurface={}", PointerText(renderSurface));
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    // The frame has to be readable before its magic can be looked at below.
    if (styleFrame != nullptr && !GuestMayRead(styleFrame, sizeof(*styleFrame))) {
        FONT_LOG(Error, Fn, "INVALID_ADDR styleFrame={}", PointerText(styleFrame));
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"renderSurface", PointerText(renderSurface)},
                           {"styleFrame", PointerText(styleFrame)}}));
    if (styleFrame != nullptr) {
        if (styleFrame->magic != MagicStyleFrame) {
            FONT_LOG(Error, Fn, "INVALID_PARAMETER");
            return ORBIS_FONT_ERROR_INVALID_PARAMETER;
        }
        // Only the pointer is kept, so the frame has to stay in place while attached. Changes the
        // game makes to it take effect at the next plain render, which reads it afresh.
        renderSurface->styleFlag |= 1;
        renderSurface->styleFrame = styleFrame;
    } else {
        renderSurface->styleFlag &= static_cast<u8>(~1u);
        renderSurface->styleFrame = nullptr;
    }
    // The old shift belonged to the previous frame. FrameShift stores a new one at the next plain
    // render that uses this frame.
    renderSurface->styleFrameShift = 0.0f;
    renderSurface->reserved2 = 0;
    return 0;
}

// Takes the pen at the line's top, or at the column's origin for a vertical handle, and shifts it
// along one axis before drawing. All paths after the lock is taken run through the single release
// below.
s32 sceFontRenderCharGlyphImage(OrbisFontHandle* fontHandle, u32 code, OrbisFontRenderSurface* surf,
                                float x, float y, OrbisFontGlyphMetrics* metrics,
                                OrbisFontRenderOutput* result) {
    constexpr const char* Fn = "sceFontRenderCharGlyphImage";
    FONT_LOG(Info, Fn, "called");
    const RenderArgs args = CheckedArgs(Fn, surf, metrics, result);
    OrbisFontHandle* handle = Internal::CheckedHandle(fontHandle);
    if (handle == nullptr || handle->magic != MagicHandle) {
        return Refuse(Fn, args, ORBIS_FONT_ERROR_INVALID_HANDLE, "INVALID_HANDLE");
    }
    LogRenderParams(Fn, fontHandle, code, surf, x, y, metrics, result);
    u32 word = 0;
    if (!Internal::AcquireHandleLock(handle, &word)) {
        return Refuse(Fn, args, ORBIS_FONT_ERROR_INVALID_HANDLE, "INVALID_HANDLE");
    }
    s32 rc = 0;
    // Runs before the code and the records are checked, so even a call refused below may fill the
    // layout cache and sets the handle's direction. A null surface just means that there is no
    // frame.
    const float shift = PenShift(handle, code, args.surf, y, &rc);
    const bool vertical = (handle->flags & HandleFlagVertical) != 0;
    s32 status = 0;
    // The order decides which error the game sees: code 0 first, then a missing record, then a
    // failed layout.
    if (code == 0) {
        status = ORBIS_FONT_ERROR_NO_SUPPORT_CODE;
    } else if (args.surf == nullptr || args.metrics == nullptr || args.result == nullptr) {
        status = ORBIS_FONT_ERROR_INVALID_PARAMETER;
    } else if (rc != 0) {
        status = rc;
    } else {
        // One coordinate moves: with a shift of 15, a horizontal pen at y = 20 draws at y = 35,
        // while a vertical handle adds its shift to x and keeps y.
        status =
            Internal::RenderCharGlyphImageCore(handle, code, args.surf, args.metrics, args.result,
                                               vertical ? x + shift : x, vertical ? y : y + shift);
    }
    Internal::ReleaseHandleLock(handle, word);
    if (status == 0) {
        // Status 0 implies that all three records passed their checks, so the game's own pointers
        // equal the checked ones.
        LogRenderResultSample(handle, code, metrics, result);
        return 0;
    }
    ClearRenderOutputs(args);
    FONT_LOG(Error, Fn, "FAILED");
    return status;
}

// Expects y to be on the baseline already, unlike the plain entry point, which adds it.
s32 sceFontRenderCharGlyphImageHorizontal(OrbisFontHandle* fontHandle, u32 code,
                                          OrbisFontRenderSurface* surf, float x, float y,
                                          OrbisFontGlyphMetrics* metrics,
                                          OrbisFontRenderOutput* result) {
    return RenderDirected("sceFontRenderCharGlyphImageHorizontal", true, fontHandle, code, surf, x,
                          y, metrics, result);
}

// Expects x to include the column's offset already, and draws vertically even if the handle is not
// flagged vertical.
s32 sceFontRenderCharGlyphImageVertical(OrbisFontHandle* fontHandle, u32 code,
                                        OrbisFontRenderSurface* surf, float x, float y,
                                        OrbisFontGlyphMetrics* metrics,
                                        OrbisFontRenderOutput* result) {
    return RenderDirected("sceFontRenderCharGlyphImageVertical", false, fontHandle, code, surf, x,
                          y, metrics, result);
}

} // namespace Libraries::Font
