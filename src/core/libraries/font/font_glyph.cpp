// Metrics of one character at a handle's scale or render scale, and the glyph objects a game
// keeps: their metrics, horizontal records and outlines.
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"

namespace Libraries::Font {

namespace {

// Shared body of the two exported metrics calls. The export name and the parameter names are
// passed in so that the log shows each call under its own wording, and render is handed on to
// ComputeCharGlyphMetrics to choose the scale. The status goes back to the caller unchanged.
s32 GlyphMetricsExport(const char* fn, const char* code_name, const char* metrics_name,
                       OrbisFontHandle* fontHandle, u32 code, OrbisFontGlyphMetrics* metrics,
                       bool render) {
    FONT_LOG(Debug, fn, "{}",
             FormatParams({{"fontHandle", PointerText(fontHandle)},
                           {code_name, std::to_string(code)},
                           {metrics_name, PointerText(metrics)}}));
    const s32 status = Internal::ComputeCharGlyphMetrics(fontHandle, code, metrics, render);
    // Just these two statuses are logged as errors; any other failure reaches the caller through
    // the return value alone.
    if (status == ORBIS_FONT_ERROR_INVALID_PARAMETER || status == ORBIS_FONT_ERROR_INVALID_HANDLE) {
        FONT_LOG(Error, fn, "{}", ErrorName(status));
    }
    return status;
}

// Guards LiveGlyphs. It is released before GlyphFillMutex is taken, so the two are not held
// together.
std::mutex& LiveGlyphMutex() {
    static std::mutex mutex;
    return mutex;
}

// Addresses of the glyphs generated and not yet deleted. Looking a pointer up here does not read
// through it, so a stale pointer can be turned down before its memory is touched. Hold
// LiveGlyphMutex for each use.
std::unordered_set<const OrbisFontGlyph*>& LiveGlyphs() {
    static std::unordered_set<const OrbisFontGlyph*> set;
    return set;
}

// First accessor calls on one glyph from two threads: one fills, the other waits and sees it
// whole.
std::mutex& GlyphFillMutex() {
    static std::mutex mutex;
    return mutex;
}

u16 RoundGlyphValue(float value) {
    // The negated test also catches NaN, which fails every comparison, so NaN gives 0 just as zero
    // and negative values do.
    if (!(value > 0.0f)) {
        return 0;
    }
    // Capping before rounding keeps the cast in range: 70000.0 gives 65535. Halves round away from
    // zero, so 12.5 gives 13.
    return static_cast<u16>(std::lround(std::min(value, 65535.0f)));
}

// Fills the glyph's horizontal array once. Later calls find horizontal_ready set and leave the
// array alone, so pointers already handed out keep showing the same values.
void DeriveHorizontalMetrics(OrbisFontGlyph* glyph) {
    std::scoped_lock lock{GlyphFillMutex()};
    if (glyph->horizontal_ready != 0) {
        return;
    }
    const OrbisFontGlyphMetrics& m = glyph->metrics;
    // Three records lie end to end: five values from index 0, three from index 5 and a lone
    // advance at index 8. The accessors below return pointers to those starts, so the order here
    // and their indices must change together.
    const float values[9] = {m.width,
                             m.height,
                             m.horizontal_bearing_x,
                             m.horizontal_bearing_y,
                             m.horizontal_advance,
                             m.width,
                             m.horizontal_bearing_x,
                             m.horizontal_advance,
                             m.horizontal_advance};
    std::memcpy(glyph->horizontal, values, sizeof(values));
    glyph->zero_pair[0] = glyph->zero_pair[1] = 0.0f;
    glyph->horizontal_ready = 1;
}

} // namespace

// The outline arrays, owned by the glyph.
struct GlyphOutlineStore {
    // Holds x and y in turn, so it is twice as long as flags: point i is at 2 * i and 2 * i + 1.
    std::vector<float> points;
    // One entry per point: 1 when the point lies on the curve, 0 when it is a control point.
    std::vector<u8> flags;
    // The index of the last point of each contour, counted over the whole outline.
    std::vector<u16> ends;
};

namespace {

// Points the glyph's public outline at the arrays in its store. Resizing or refilling a vector
// afterwards can leave these pointers dangling, so the arrays must be complete before this call,
// and any rebuild must publish again.
void PublishOutline(OrbisFontGlyph* glyph) {
    GlyphOutlineStore& store = *glyph->store;
    glyph->outline.points = store.points.data();
    glyph->outline.point_flags = store.flags.data();
    glyph->outline.contour_ends = store.ends.data();
    glyph->outline.point_count = static_cast<u16>(store.flags.size());
    glyph->outline.contour_count = static_cast<u16>(store.ends.size());
    glyph->outline_ready = 1;
}

// The face, code, factor and shift that serve the glyph's character, under the handle lock.
bool ChooseOutlineFace(const OrbisFontHandle* handle, FontState& state, u32 code,
                       Internal::GlyphFace* out) {
    // The system face is attached on first need. The outcome is judged by reading face_ready again
    // below, not by the attached flag.
    if (!state.face_ready) {
        bool attached = false;
        state.SystemFace(handle, &attached);
    }
    FT_Face resolved = state.face_ready ? state.face : nullptr;
    if (resolved == nullptr) {
        return false;
    }
    out->face = resolved;
    out->code = code;
    out->factor = 1.0f;
    out->shift_y = 0;
    // Without a font set the code needs no mapping, and the handle's own face serves it at factor
    // 1 with no shift.
    if (handle->font_set == nullptr) {
        return true;
    }
    u32 member_id = 0;
    // The mapping gives both the code to look up and the id of the member font that holds it. A
    // result of 0 means no glyph, and the caller then falls back to a box.
    out->code = Internal::MapCodeToFontId(handle->font_set, code, 0, &member_id);
    if (out->code == 0) {
        return false;
    }
    u32 tag = 0;
    // Copied bytewise because font_set is an untyped address, which avoids assuming its alignment
    // or type.
    std::memcpy(&tag, static_cast<const u8*>(handle->font_set) + 0x1C, 4);
    // This factor is for the main face; a match in the member loop below replaces it with that
    // member's own scale.
    out->factor = tag == FontSetTag ? 1.0f : state.main_face_scale;
    if (!state.from_font_set) {
        return true;
    }
    if (member_id == state.main_face_id) {
        out->shift_y = state.main_face_shift;
        return true;
    }
    // A member counts only while its face is open. If the mapped id has no such member the search
    // fails, rather than drawing the code from the main face, where it could be a different
    // character.
    for (const FontSetMember& member : state.members) {
        if (member.face_valid && member.id == member_id) {
            out->face = member.face;
            out->factor = member.scale_factor;
            out->shift_y = member.shift_y;
            return true;
        }
    }
    return false;
}

// Copies the character's outline from its font into the glyph's store and publishes it. Returns
// false, with outline_ready still unset, when the handle can't be locked or no usable outline is
// found. The caller holds GlyphFillMutex, so the handle lock is taken inside that mutex.
bool BuildGlyphOutline(OrbisFontGlyph* glyph) {
    OrbisFontHandle* handle = Internal::CheckedHandle(glyph->font_handle);
    u32 word = 0;
    if (handle == nullptr || handle->magic != MagicHandle ||
        !Internal::AcquireHandleLock(handle, &word)) {
        return false;
    }
    // From here on there is no early return: failures fall through to the single ReleaseHandleLock
    // at the end.
    bool built = false;
    FontState* state = FindFontState(handle);
    Internal::GlyphFace face;
    if (state != nullptr && ChooseOutlineFace(handle, *state, glyph->code, &face)) {
        face.index = FT_Get_Char_Index(face.face, face.code);
        float rx = 1.0f;
        float ry = 1.0f;
        // FreeType uses index 0 for a missing character. The load takes the scale saved in the
        // glyph at generation, so a later change of the handle's scale does not alter this
        // outline. Embedded bitmaps are excluded because they have no points to copy.
        if (face.index != 0 &&
            Internal::LoadSizedGlyph(face, glyph->scale_pixel_w, glyph->scale_pixel_h,
                                     FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP, nullptr, &rx,
                                     &ry) == 0) {
            const FT_GlyphSlot slot = face.face->glyph;
            const FT_Outline& outline = slot->outline;
            if (slot->format == FT_GLYPH_FORMAT_OUTLINE && outline.n_points > 0 &&
                outline.n_contours > 0 && outline.points != nullptr && outline.tags != nullptr &&
                outline.contours != nullptr) {
                GlyphOutlineStore& store = *glyph->store;
                // The slot belongs to the face and is overwritten by its next load, so the points
                // are copied out while the handle lock is held. The store is emptied first to keep
                // old points from mixing in.
                store = {};
                store.points.reserve(2 * static_cast<std::size_t>(outline.n_points));
                for (int i = 0; i < outline.n_points; ++i) {
                    // FreeType gives 26.6 fixed-point coordinates, 64 units to a pixel: a stored
                    // 96 becomes 1.5.
                    store.points.push_back(static_cast<float>(outline.points[i].x) / 64.0f);
                    store.points.push_back(static_cast<float>(outline.points[i].y) / 64.0f);
                    // The low two tag bits give the kind of point: 1 is on the curve, 0 a
                    // quadratic control point and 2 a cubic one. Both control kinds become 0 here.
                    store.flags.push_back((outline.tags[i] & 3) == 1 ? 1 : 0);
                }
                for (int i = 0; i < outline.n_contours; ++i) {
                    store.ends.push_back(static_cast<u16>(outline.contours[i]));
                }
                built = !store.flags.empty() && !store.ends.empty();
                if (built) {
                    PublishOutline(glyph);
                }
            }
        }
    }
    Internal::ReleaseHandleLock(handle, word);
    return built;
}

// Stands in for an outline the font can't supply: a rectangle around the glyph's metrics, with y
// pointing up. For bearings 1 and 10, width 6 and height 12, the corners are (1, 10), (7, 10), (7,
// -2) and (1, -2).
void BuildBoxOutline(OrbisFontGlyph* glyph) {
    const OrbisFontGlyphMetrics& m = glyph->metrics;
    const float bx = m.horizontal_bearing_x;
    const float by = m.horizontal_bearing_y;
    GlyphOutlineStore& store = *glyph->store;
    store = {};
    store.points = {bx, by, bx + m.width, by, bx + m.width, by - m.height, bx, by - m.height};
    store.flags = {1, 1, 1, 1};
    // One contour whose last point is index 3, which makes all four corners part of it.
    store.ends = {3};
    PublishOutline(glyph);
}

} // namespace

// Turns a pointer from the game into a glyph that may be filled in, or null. The lock ends with
// this call, so the result holds only until the glyph is deleted.
OrbisFontGlyph* FindLiveGlyph(const OrbisFontGlyph* glyph) {
    if (glyph == nullptr) {
        return nullptr;
    }
    std::scoped_lock lock{LiveGlyphMutex()};
    // Membership is tested first, so magic is read only from a glyph that is still registered.
    if (LiveGlyphs().count(glyph) == 0 || glyph->magic != MagicGlyph) {
        return nullptr;
    }
    return const_cast<OrbisFontGlyph*>(glyph);
}

s32 sceFontGetCharGlyphMetrics(OrbisFontHandle* fontHandle, u32 code,
                               OrbisFontGlyphMetrics* metrics) {
    return GlyphMetricsExport("sceFontGetCharGlyphMetrics", "code", "metrics", fontHandle, code,
                              metrics, false);
}

s32 sceFontGetRenderCharGlyphMetrics(OrbisFontHandle* fontHandle, u32 codepoint,
                                     OrbisFontGlyphMetrics* out_metrics) {
    return GlyphMetricsExport("sceFontGetRenderCharGlyphMetrics", "codepoint", "out_metrics",
                              fontHandle, codepoint, out_metrics, true);
}

s32 sceFontGenerateCharGlyph(OrbisFontHandle* glyph_handle, u32 codepoint,
                             const OrbisFontGlyphGenerateParams* gen_param,
                             OrbisFontGlyph** glyph_out) {
    constexpr const char* Fn = "sceFontGenerateCharGlyph";
    FONT_LOG(Info, Fn, "glyph generation requested");
    // The output is checked and cleared before anything else, so every later failure leaves the
    // game with a null glyph.
    if (glyph_out == nullptr || !GuestMayWrite(glyph_out, sizeof(*glyph_out))) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    *glyph_out = nullptr;
    OrbisFontGlyphGenerateParams params{};
    const bool has_params = gen_param != nullptr;
    if (has_params) {
        // An unreadable block leaves params zeroed while has_params stays true, so the id check
        // below still applies to it.
        if (GuestMayRead(gen_param, sizeof(*gen_param))) {
            params = *gen_param;
        }
    }
    FONT_LOG(Debug, Fn,
             "glyph generation params:\n handle={}\n codepoint={}\n id=0x{:04X}\n "
             "glyph_form={}\n metrics_form={}\n form_options=0x{:X}\n mem={}\n",
             PointerText(glyph_handle), codepoint, params.id, params.glyph_form,
             params.metrics_form, params.form_options, PointerText(params.memory));
    if (glyph_handle == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    if (codepoint == 0) {
        return ORBIS_FONT_ERROR_NO_SUPPORT_CODE;
    }
    FontState* state = FindFontState(glyph_handle);
    if (state == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_HANDLE;
    }
    // Only bits 0 and 4 are accepted as options: 0x10 passes, 0x02 is refused.
    if (has_params && (params.id != GlyphGenerateParamsId || (params.form_options & ~0x11u) != 0)) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    // The two forms must be both zero or both set: (1, 3) passes and (1, 0) fails. A call without
    // parameters passes as (0, 0).
    if ((params.glyph_form == 0) != (params.metrics_form == 0) || params.glyph_form > 1 ||
        params.metrics_form > 4) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (params.memory != nullptr && (!GuestMayRead(params.memory, sizeof(OrbisFontMemory)) ||
                                     params.memory->magic != MagicMemory)) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    OrbisFontGlyphMetrics metrics{};
    // Done before the allocations, so a character without metrics returns its status with nothing
    // to free.
    if (const s32 status = sceFontGetCharGlyphMetrics(glyph_handle, codepoint, &metrics);
        status != 0) {
        return status;
    }
    auto* glyph = new (std::nothrow) OrbisFontGlyph{};
    auto* store = new (std::nothrow) GlyphOutlineStore{};
    // Either allocation may have failed alone; deleting the null one does nothing.
    if (glyph == nullptr || store == nullptr) {
        delete glyph;
        delete store;
        return ORBIS_FONT_ERROR_ALLOCATION_FAILED;
    }
    // The scale the metrics were taken at: the handle's style, read under its lock.
    float scale_w = 0.0f;
    float scale_h = 0.0f;
    // If the lock can't be had, both scales stay 0 and the glyph is still made, with a pixel_size
    // of 0.
    if (OrbisFontHandle* handle = Internal::CheckedHandle(glyph_handle); handle != nullptr) {
        u32 word = 0;
        if (Internal::AcquireHandleLock(handle, &word)) {
            Internal::GetScalePixels(&handle->style, &scale_w, &scale_h);
            Internal::ReleaseHandleLock(handle, word);
        }
    }
    glyph->magic = MagicGlyph;
    glyph->form_options = params.form_options;
    glyph->glyph_form = params.glyph_form;
    glyph->metrics_form = params.metrics_form;
    glyph->pixel_size = RoundGlyphValue(scale_h);
    glyph->rounded_bearing_y = RoundGlyphValue(metrics.horizontal_bearing_y);
    glyph->rounded_bearing_y_copy = glyph->rounded_bearing_y;
    glyph->rounded_height = RoundGlyphValue(metrics.height);
    glyph->scale_pixel_w = scale_w;
    glyph->scale_pixel_h = scale_h;
    glyph->memory = params.memory;
    glyph->metrics = metrics;
    glyph->code = codepoint;
    glyph->font_handle = glyph_handle;
    glyph->outline.outline_options = params.form_options;
    glyph->store = store;
    {
        // Registered only once its fields are set, so FindLiveGlyph cannot hand out a half-filled
        // glyph.
        std::scoped_lock lock{LiveGlyphMutex()};
        LiveGlyphs().insert(glyph);
    }
    *glyph_out = glyph;
    return 0;
}

s32 sceFontDeleteGlyph(const OrbisFontMemory* memory, OrbisFontGlyph** glyph_ptr) {
    constexpr const char* Fn = "sceFontDeleteGlyph";
    FONT_LOG(Info, Fn, "glyph delete requested");
    // Tested for writing, not just reading, because the pointer is cleared after a successful
    // delete.
    const bool readable = glyph_ptr != nullptr && GuestMayWrite(glyph_ptr, sizeof(*glyph_ptr));
    FONT_LOG(Debug, Fn, "glyph delete params:\n memory={}\n glyph_ptr={}\n", PointerText(memory),
             PointerText(readable ? *glyph_ptr : nullptr));
    if (!readable) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    OrbisFontGlyph* glyph = *glyph_ptr;
    {
        // Check and removal share one lock, so of two threads deleting the same glyph one succeeds
        // and the other gets ORBIS_FONT_ERROR_INVALID_GLYPH.
        std::scoped_lock lock{LiveGlyphMutex()};
        if (glyph == nullptr || LiveGlyphs().count(glyph) == 0 || glyph->magic != MagicGlyph) {
            return ORBIS_FONT_ERROR_INVALID_GLYPH;
        }
        LiveGlyphs().erase(glyph);
    }
    delete glyph->store;
    delete glyph;
    *glyph_ptr = nullptr;
    return 0;
}

// The form and the error code share the return value; a generated glyph has form 0 or 1.
s32 sceFontGlyphGetGlyphForm(const OrbisFontGlyph* glyph) {
    if (glyph == nullptr || !GuestMayRead(glyph, sizeof(*glyph)) || glyph->magic != MagicGlyph) {
        return ORBIS_FONT_ERROR_INVALID_GLYPH;
    }
    return glyph->glyph_form;
}

s32 sceFontGlyphGetMetricsForm(const OrbisFontGlyph* glyph) {
    if (glyph == nullptr || !GuestMayRead(glyph, sizeof(*glyph)) || glyph->magic != MagicGlyph) {
        return ORBIS_FONT_ERROR_INVALID_GLYPH;
    }
    return glyph->metrics_form;
}

s32 sceFontGlyphGetScalePixel(const OrbisFontGlyph* glyph, float* w, float* h) {
    // An output that can't be written is treated as if it were null. The call fails only when
    // neither output is usable, so a game may ask for one of the two.
    float* out_w = w != nullptr && GuestMayWrite(w, sizeof(*w)) ? w : nullptr;
    float* out_h = h != nullptr && GuestMayWrite(h, sizeof(*h)) ? h : nullptr;
    if (glyph == nullptr || !GuestMayRead(glyph, sizeof(*glyph)) || glyph->magic != MagicGlyph ||
        (out_w == nullptr && out_h == nullptr)) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (out_w != nullptr) {
        *out_w = glyph->scale_pixel_w;
    }
    if (out_h != nullptr) {
        *out_h = glyph->scale_pixel_h;
    }
    return 0;
}

// The result points into the glyph itself, so it is good until sceFontDeleteGlyph.
OrbisFontGlyphMetrics* sceFontGlyphRefersMetrics(const OrbisFontGlyph* glyph) {
    OrbisFontGlyph* live = FindLiveGlyph(glyph);
    return live != nullptr ? &live->metrics : nullptr;
}

namespace {

// The horizontal metrics of a live glyph, derived when first asked for, from `first` on.
float* HorizontalMetricsFrom(const OrbisFontGlyph* glyph, std::size_t first) {
    OrbisFontGlyph* live = FindLiveGlyph(glyph);
    if (live == nullptr) {
        return nullptr;
    }
    // Must come before the pointer is returned, since the array holds no derived values until
    // then.
    DeriveHorizontalMetrics(live);
    return &live->horizontal[first];
}

} // namespace

float* sceFontGlyphRefersMetricsHorizontal(const OrbisFontGlyph* glyph) {
    return HorizontalMetricsFrom(glyph, 0);
}

float* sceFontGlyphRefersMetricsHorizontalAdvance(const OrbisFontGlyph* glyph) {
    return HorizontalMetricsFrom(glyph, 8);
}

float* sceFontGlyphRefersMetricsHorizontalX(const OrbisFontGlyph* glyph) {
    return HorizontalMetricsFrom(glyph, 5);
}

// Gives an outline only to glyphs generated with glyph_form 1. It is built on the first call and
// kept in the glyph for later ones.
OrbisFontGlyphOutline* sceFontGlyphRefersOutline(const OrbisFontGlyph* glyph) {
    OrbisFontGlyph* live = FindLiveGlyph(glyph);
    if (live == nullptr || live->glyph_form != 1) {
        return nullptr;
    }
    std::scoped_lock lock{GlyphFillMutex()};
    // The box also sets outline_ready, so a failed build is settled once and later calls do not
    // try the font again.
    if (live->outline_ready == 0 && !BuildGlyphOutline(live)) {
        BuildBoxOutline(live);
    }
    return &live->outline;
}

} // namespace Libraries::Font
