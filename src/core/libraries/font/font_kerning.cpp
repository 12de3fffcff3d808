// Kerning of a character pair: the font's legacy kerning table through FreeType, else the pair
// adjustments of its GPOS table, read here with every offset checked against the table's bytes.
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include <freetype/tttables.h>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"
#include "core/libraries/font/fontft_internal.h"

namespace Libraries::Font {

namespace {

// Big-endian reads that answer 0 past the end.
struct GposBytes {
    // Not owned: the bytes belong to the caller. The functions that build this view pass a size of
    // 0 with a null pointer, so no read below touches `data` then.
    const u8* data;
    u64 size;

    u16 U16(u64 at) const {
        // The subtraction comes only after `at <= size` is known, so a huge offset cannot wrap
        // around. With a size of 10, offset 8 reads bytes 8 and 9, while 9 and everything above
        // answer 0.
        return at <= size && size - at >= 2 ? static_cast<u16>((data[at] << 8) | data[at + 1]) : 0;
    }
    u32 U32(u64 at) const {
        // Each half is checked by itself: a value cut off after two bytes keeps its high half and
        // gets a zero low half.
        return (u32{U16(at)} << 16) | U16(at + 2);
    }
    bool Tag(u64 at, const char* tag) const {
        return at <= size && size - at >= 4 && std::memcmp(data + at, tag, 4) == 0;
    }
};

// The feature offset when feature `index` of the list is "kern", else 0.
u32 KernFeatureAt(const GposBytes& g, u64 feature_list, u32 feature_count, u32 index) {
    // This also covers the index 0xFFFF, by which a language system says it has no required
    // feature: a 16-bit count is never larger than that.
    if (index >= feature_count) {
        return 0;
    }
    // A record is a four-byte tag and a 16-bit offset, after the list's two-byte count. With the
    // list at 100, record 2 starts at 114 and its offset is at 118, counted from the list's start
    // and not from the record.
    const u64 record = feature_list + 2 + 6ull * index;
    if (!g.Tag(record, "kern")) {
        return 0;
    }
    const u64 at = feature_list + g.U16(record + 4);
    // Offset 0 is the table's own header, so it is free to mean "none" here and in the callers.
    return at < g.size ? static_cast<u32>(at) : 0;
}

// The coverage index of a glyph, or -1.
std::int64_t CoverageIndex(const GposBytes& g, u64 coverage, u32 glyph) {
    // Both formats are searched by halves, which relies on the font listing its glyphs or ranges
    // in rising order. Format 1 is a plain glyph array; format 2 has six-byte ranges of first
    // glyph, last glyph and the index of the first.
    const u16 format = g.U16(coverage);
    const u32 count = g.U16(coverage + 2);
    std::int64_t lo = 0;
    // Signed bounds: an empty coverage gives hi = -1 and the loop is skipped, where an unsigned
    // value would wrap.
    std::int64_t hi = static_cast<std::int64_t>(count) - 1;
    while (lo <= hi) {
        const std::int64_t mid = (lo + hi) / 2;
        if (format == 1) {
            const u32 at = g.U16(coverage + 4 + 2 * mid);
            if (at == glyph) {
                return mid;
            }
            if (at < glyph) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        } else if (format == 2) {
            const u64 range = coverage + 4 + 6 * mid;
            const u32 start = g.U16(range);
            const u32 end = g.U16(range + 2);
            if (glyph < start) {
                hi = mid - 1;
            } else if (glyph > end) {
                lo = mid + 1;
            } else {
                // A range of glyphs 10 to 20 whose first index is 5 gives glyph 12 the index 7.
                return g.U16(range + 4) + (glyph - start);
            }
        } else {
            return -1;
        }
    }
    return -1;
}

// x advance and y advance of a first value record, x and y placement of a second.
void ReadValues(const GposBytes& g, u64 at, u16 format, bool first, s16* out) {
    // A value record stores one 16-bit field for each set bit, lowest bit first, so `at` moves
    // only past fields that are present. With format 0x5 the x placement is at 0 and the x advance
    // at 2. Bits 0x10 to 0x80 are stepped over without being kept.
    for (u16 bit = 1; bit != 0 && bit <= 0x80; bit = static_cast<u16>(bit << 1)) {
        if ((format & bit) == 0) {
            continue;
        }
        const s16 value = static_cast<s16>(g.U16(at));
        if (first && bit == 0x4) {
            out[0] = value;
        } else if (first && bit == 0x8) {
            out[1] = value;
        } else if (!first && bit == 0x1) {
            out[2] = value;
        } else if (!first && bit == 0x2) {
            out[3] = value;
        }
        at += 2;
    }
}

// True means this subtable settles the pair, even when its values are all zero, and the caller
// then stops looking. `out` is written only on that path.
bool PairInSubtable(const GposBytes& g, u64 sub, u32 left, u32 right, s16* out) {
    const u16 format = g.U16(sub);
    if (format != 1 && format != 2) {
        return false;
    }
    const u64 coverage = sub + g.U16(sub + 2);
    const u16 cov_format = g.U16(coverage);
    if (cov_format != 1 && cov_format != 2) {
        return false;
    }
    const std::int64_t index = CoverageIndex(g, coverage, left);
    if (index < 0) {
        return false;
    }
    const u16 vf1 = g.U16(sub + 4);
    const u16 vf2 = g.U16(sub + 6);
    // Two bytes for each set bit of the low byte: 0x4 takes 2 bytes, 0x5 takes 4. This has to
    // agree with the bits ReadValues walks, or the second value and the following records would be
    // read from the wrong place.
    const u64 size1 = 2ull * std::popcount(static_cast<u16>(vf1 & 0xFF));
    const u64 size2 = 2ull * std::popcount(static_cast<u16>(vf2 & 0xFF));
    if (format == 1) {
        // In format 1 the coverage index of the left glyph picks its pair set, so it must lie
        // below the number of sets.
        if (static_cast<u64>(index) >= g.U16(sub + 8)) {
            return false;
        }
        const u64 set = sub + g.U16(sub + 10 + 2 * static_cast<u64>(index));
        const u32 count = g.U16(set);
        for (u32 k = 0; k < count; ++k) {
            // A record is the right glyph's two bytes and then both values. With vf1 = 0x4 and vf2
            // = 0 that makes 4 bytes, so record 3 is at set + 14.
            const u64 record = set + 2 + k * (2 + size1 + size2);
            // Ends the scan where the table ends, so a count larger than the stored records does
            // not run on over zero reads.
            if (record >= g.size) {
                return false;
            }
            if (g.U16(record) == right) {
                ReadValues(g, record + 2, vf1, true, out);
                ReadValues(g, record + 2 + size1, vf2, false, out);
                return true;
            }
        }
        return false;
    }
    const u16 cd1 = g.U16(sub + 8);
    const u16 cd2 = g.U16(sub + 10);
    const u32 class1_count = g.U16(sub + 12);
    const u32 class2_count = g.U16(sub + 14);
    // A class offset of 0 is passed on as 0, which GposClassOf answers with class 0. Adding it to
    // `sub` would make the subtable itself be read as a class definition.
    const u32 c2 = Internal::GposClassOf(g.data, g.size, cd2 == 0 ? 0 : sub + cd2, right);
    const u32 c1 = Internal::GposClassOf(g.data, g.size, cd1 == 0 ? 0 : sub + cd1, left);
    if (c1 >= class1_count || c2 >= class2_count) {
        return false;
    }
    // Format 2 is a matrix behind a 16-byte header, one row for each left class. With class2_count
    // = 4, c1 = 2, c2 = 1 and 2-byte cells, the cell is number 9, at sub + 34.
    const u64 record = sub + 16 + (u64{c1} * class2_count + c2) * (size1 + size2);
    ReadValues(g, record, vf1, true, out);
    ReadValues(g, record + size1, vf2, false, out);
    return true;
}

// What a face's GPOS table holds for kerning, kept with the face.
struct GposKerningCache {
    // Empty when the face has no GPOS table, or when it is over the size limit or fails to load.
    std::vector<u8> table;
    // Offset of the "kern" feature from the table's start; 0 when there is none, and pairs are
    // then not looked up.
    u32 feature = 0;
};

// FreeType calls this with the face when the face is destroyed, so the cache needs no release
// elsewhere. Its address also marks the face's generic data as this cache.
void FreeGposCache(void* object) {
    auto* face = static_cast<FT_Face>(object);
    delete static_cast<GposKerningCache*>(face->generic.data);
    face->generic.data = nullptr;
}

// Loads the table at the first request for a face and answers from the face after that. The
// reference is good only as long as the face lives.
const GposKerningCache& GposCacheOf(FT_Face face) {
    if (face->generic.data != nullptr && face->generic.finalizer == FreeGposCache) {
        return *static_cast<const GposKerningCache*>(face->generic.data);
    }
    auto* cache = new GposKerningCache{};
    constexpr FT_ULong Tag = FT_MAKE_TAG('G', 'P', 'O', 'S');
    FT_ULong length = 0;
    // A font's tables are bounded by the font's own size; this keeps a lying length from
    // asking for more.
    constexpr FT_ULong Largest = 64u << 20;
    // With no buffer and a length of 0, FreeType only reports how long the table is; the second
    // call copies it.
    if (FT_Load_Sfnt_Table(face, Tag, 0, nullptr, &length) == 0 && length != 0 &&
        length <= Largest) {
        cache->table.resize(length);
        if (FT_Load_Sfnt_Table(face, Tag, 0, cache->table.data(), &length) == 0) {
            cache->feature = Internal::FindGposKernFeature(cache->table.data(), length);
        } else {
            // Drops the half-filled buffer. `feature` is still 0, so GetKerning treats the face as
            // one without pair adjustments.
            cache->table.clear();
        }
    }
    // Kept even when empty, so a font without the table is not asked again for each pair.
    face->generic.data = cache;
    face->generic.finalizer = FreeGposCache;
    return *cache;
}

// Only an unwritable result is an error. A bad handle, a missing glyph or a pair without kerning
// returns 0 with the zeroed record, so the caller just gets no adjustment.
s32 GetKerning(OrbisFontHandle* fontHandle, u32 preCode, u32 code, OrbisFontKerning* kerning,
               bool render_scale) {
    if (kerning == nullptr || !GuestMayWrite(kerning, sizeof(*kerning))) {
        FONT_LOG(Debug, "sceFontGetKerning", "invalid parameters");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    *kerning = {};
    // The face is the handle's and not safe for two threads: the handle lock guards it as it
    // guards renders and metrics.
    OrbisFontHandle* handle = Internal::CheckedHandle(fontHandle);
    // The lock's previous value, needed to let it go; every return after the lock is taken has to
    // hand it back.
    u32 word = 0;
    if (handle == nullptr || handle->magic != MagicHandle ||
        !Internal::AcquireHandleLock(handle, &word)) {
        return 0;
    }
    FontState* state = FindFontState(handle);
    if (state == nullptr) {
        Internal::ReleaseHandleLock(handle, word);
        return 0;
    }
    // Attaches a face only while the handle has none ready. A failure is logged and not returned,
    // because a member of the set may still have both glyphs.
    if (!(state->face != nullptr && state->face_ready)) {
        bool attached = false;
        if (const std::string message = state->SystemFace(handle, &attached); !message.empty()) {
            LOG_ERROR(Lib_Font, "{}", message);
        }
    }
    FT_Face face = state->face;
    float factor = state->main_face_scale;
    FT_UInt left = face != nullptr ? FT_Get_Char_Index(face, preCode) : 0;
    FT_UInt right = face != nullptr ? FT_Get_Char_Index(face, code) : 0;
    // Glyph index 0 is FreeType's "missing glyph". Both characters must come from one face, since
    // kerning is stored between glyph indices of a single font; a pair split over two members gets
    // none.
    if (face == nullptr || left == 0 || right == 0) {
        face = nullptr;
        for (const FontSetMember& member : state->members) {
            if (member.face_valid && member.face != nullptr) {
                left = FT_Get_Char_Index(member.face, preCode);
                right = FT_Get_Char_Index(member.face, code);
                if (left != 0 && right != 0) {
                    face = member.face;
                    // Each member has its own scale, so the factor must change together with the
                    // face.
                    factor = member.scale_factor;
                    break;
                }
            }
        }
    }
    const float* scale = render_scale ? state->render_scale_px : state->scale_px;
    FT_F26Dot6 w26 = 0;
    FT_F26Dot6 h26 = 0;
    // FreeType takes sizes in 1/64 of a point, and at the 72 dpi passed below a point is a pixel.
    // A factor of 1 and a scale of 20 give 1280.
    const double w = static_cast<double>(factor) * scale[0] * 64.0;
    const double h = static_cast<double>(factor) * scale[1] * 64.0;
    // Tested while still floating point: converting a NaN or a value outside the integer's range
    // is undefined.
    if (face != nullptr && std::isfinite(w) && std::isfinite(h) && std::abs(w) < 0x7FFFFFFF &&
        std::abs(h) < 0x7FFFFFFF) {
        w26 = static_cast<FT_F26Dot6>(w);
        h26 = static_cast<FT_F26Dot6>(h);
    } else {
        face = nullptr;
    }
    // Set on each call, because the two public functions use different scales on the same face.
    // Both the kerning and the metrics read below depend on it.
    if (face != nullptr && FT_Set_Char_Size(face, w26, h26, 72, 72) == 0) {
        // The legacy table decides alone when there is one: a pair missing from it gets zero, and
        // the GPOS table is not tried.
        if (FT_HAS_KERNING(face)) {
            FT_Vector delta{};
            // Unfitted values are scaled but not rounded to whole pixels, so fractions survive: a
            // delta of -96 becomes -1.5.
            if (FT_Get_Kerning(face, left, right, FT_KERNING_UNFITTED, &delta) == 0) {
                kerning->advance_x = static_cast<float>(delta.x) / 64.0f;
                kerning->advance_y = static_cast<float>(delta.y) / 64.0f;
            }
        } else if (const GposKerningCache& cache = GposCacheOf(face); cache.feature != 0) {
            s16 values[4] = {};
            if (Internal::FindGposPairAdjustment(cache.table.data(), cache.table.size(),
                                                 cache.feature, left, right, values)) {
                const FT_Size_Metrics& m = face->size->metrics;
                // GPOS values are in font units, and the size's scale turns them into 1/64 pixels.
                // At 20 pixels for 1000 units, -50 becomes -64 and then -1.0.
                kerning->advance_x = static_cast<float>(FT_MulFix(values[0], m.x_scale)) / 64.0f;
                kerning->advance_y = static_cast<float>(FT_MulFix(values[1], m.y_scale)) / 64.0f;
                kerning->placement_x = static_cast<float>(FT_MulFix(values[2], m.x_scale)) / 64.0f;
                kerning->placement_y = static_cast<float>(FT_MulFix(values[3], m.y_scale)) / 64.0f;
            }
        }
    }
    Internal::ReleaseHandleLock(handle, word);
    return 0;
}

} // namespace

namespace Internal {

// Returns the offset of the "kern" feature from the table's start, or 0. The path goes from the
// script to its language system and on to the feature indices listed there.
u32 FindGposKernFeature(const u8* bytes, u64 length) {
    const GposBytes g{bytes, bytes == nullptr ? 0 : length};
    if (g.size < 6) {
        return 0;
    }
    const u64 script_list = g.U16(4);
    const u64 feature_list = g.size >= 8 ? g.U16(6) : 0;
    if (feature_list == 0) {
        return 0;
    }
    const u32 feature_count = g.U16(feature_list);
    const u32 script_count = g.U16(script_list);
    u64 script = 0;
    for (u32 i = 0; i < script_count; ++i) {
        const u64 record = script_list + 2 + 6ull * i;
        if (record >= g.size) {
            break;
        }
        if (g.Tag(record, "latn")) {
            script = script_list + g.U16(record + 4);
            break;
        }
    }
    if (script == 0) {
        return 0;
    }
    // The default language system comes first. When it is absent, the first language record
    // serves: its offset is 8 bytes in, after two counts and a tag, and is read only if the script
    // lists a language.
    u64 lang = g.U16(script);
    if (lang == 0) {
        if (g.U16(script + 2) == 0) {
            return 0;
        }
        lang = g.U16(script + 8);
    }
    const u64 system = script + lang;
    // The required feature is stored apart from the list of the others, so it is tried by itself
    // first.
    if (const u32 at = KernFeatureAt(g, feature_list, feature_count, g.U16(system + 2)); at != 0) {
        return at;
    }
    const u32 count = g.U16(system + 4);
    for (u32 k = 0; k < count; ++k) {
        if (const u32 at = KernFeatureAt(g, feature_list, feature_count, g.U16(system + 6 + 2 * k));
            at != 0) {
            return at;
        }
    }
    return 0;
}

// `out` is zeroed before any test, so false leaves four zeros. Lookups are tried in the feature's
// order and the first subtable that holds the pair ends the search; values of several lookups are
// not added up.
bool FindGposPairAdjustment(const u8* bytes, u64 length, u32 feature, u32 left, u32 right,
                            s16* out) {
    const GposBytes g{bytes, bytes == nullptr ? 0 : length};
    out[0] = out[1] = out[2] = out[3] = 0;
    if (feature == 0 || feature >= g.size) {
        return false;
    }
    const u64 lookup_list = g.U16(8);
    const u32 lookup_count = g.U16(lookup_list);
    const u32 indices = g.U16(feature + 2);
    for (u32 i = 0; i < indices; ++i) {
        const u32 index = g.U16(feature + 4 + 2ull * i);
        // An index outside the lookup list gives up the whole search, unlike a lookup of another
        // type, which is passed over.
        if (index >= lookup_count) {
            return false;
        }
        const u16 offset = g.U16(lookup_list + 2 + 2ull * index);
        if (offset == 0) {
            return false;
        }
        const u64 lookup = lookup_list + offset;
        const u16 type = g.U16(lookup);
        const u32 subtables = g.U16(lookup + 4);
        for (u32 j = 0; j < subtables; ++j) {
            const u16 sub_offset = g.U16(lookup + 6 + 2ull * j);
            if (sub_offset == 0) {
                break;
            }
            u64 sub = lookup + sub_offset;
            // Type 9 wraps another lookup type behind a 32-bit offset, counted from the wrapper
            // itself, so that subtables can lie beyond the reach of 16 bits. Only a wrapped pair
            // adjustment, type 2, is followed.
            if (type == 9) {
                // Followed once: an extension naming another extension is not a pair table.
                if (g.U16(sub) != 1 || g.U16(sub + 2) != 2) {
                    continue;
                }
                sub += g.U32(sub + 4);
            } else if (type != 2) {
                continue;
            }
            if (sub < g.size && PairInSubtable(g, sub, left, right, out)) {
                return true;
            }
        }
    }
    return false;
}

// Class 0 is the answer for a glyph that is not listed, as the font format defines it, and also
// for a missing or unknown class table.
u32 GposClassOf(const u8* bytes, u64 length, u64 offset, u32 glyph) {
    const GposBytes g{bytes, bytes == nullptr ? 0 : length};
    if (offset == 0 || offset >= g.size) {
        return 0;
    }
    const u16 format = g.U16(offset);
    if (format == 1) {
        const u32 start = g.U16(offset + 2);
        const u32 count = g.U16(offset + 4);
        // `glyph >= start` is tested first so the unsigned difference cannot wrap. With start 30
        // and count 5, glyph 32 reads the third entry, at offset + 10, and glyph 35 is class 0.
        return glyph >= start && glyph - start < count ? g.U16(offset + 6 + 2ull * (glyph - start))
                                                       : 0;
    }
    if (format == 2) {
        std::int64_t lo = 0;
        std::int64_t hi = static_cast<std::int64_t>(g.U16(offset + 2)) - 1;
        while (lo <= hi) {
            const std::int64_t mid = (lo + hi) / 2;
            const u64 range = offset + 4 + 6 * static_cast<u64>(mid);
            if (glyph < g.U16(range)) {
                hi = mid - 1;
            } else if (glyph > g.U16(range + 2)) {
                lo = mid + 1;
            } else {
                return g.U16(range + 4);
            }
        }
    }
    return 0;
}

} // namespace Internal

s32 sceFontGetKerning(OrbisFontHandle* fontHandle, u32 preCode, u32 code,
                      OrbisFontKerning* kerning) {
    return GetKerning(fontHandle, preCode, code, kerning, false);
}

// Differs from sceFontGetKerning only in the scale, which is the one for rendering instead of the
// one for layout.
s32 sceFontGetRenderScaledKerning(OrbisFontHandle* fontHandle, u32 preCode, u32 code,
                                  OrbisFontKerning* kerning) {
    return GetKerning(fontHandle, preCode, code, kerning, true);
}

} // namespace Libraries::Font
