// Writings: a string walked one render step at a time, with the pen, the glyphs' advances and
// the extent of what was written, and a trace of three of the game's texts.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"

namespace Libraries::Font {

namespace {

// The tags are string constants, so a writing or a trace can keep the bare pointer without owning
// it.
constexpr const char* PromptTag = "Prompt";
constexpr const char* NoticeTag = "Notice";

// The writability check comes first so that magic is read from accessible memory only. Each call
// that takes an existing writing goes through here.
OrbisFontWriting* LiveWriting(OrbisFontWriting* writing) {
    return GuestMayWrite(writing, sizeof(*writing)) && writing->magic == MagicWriting ? writing
                                                                                      : nullptr;
}

// Requires at + text.size() to be within chars, as the loop does no bounds check; both callers
// make sure of it. Codes are compared with single bytes, so text must be plain ASCII.
bool Spells(const std::vector<OrbisFontCharacter>& chars, std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (chars[at + i].code != static_cast<u8>(text[i])) {
            return false;
        }
    }
    return true;
}

bool Contains(const std::vector<OrbisFontCharacter>& chars, std::string_view text) {
    // Written as a sum because chars.size() - text.size() would wrap to a huge number for a string
    // shorter than text. With 10 characters and a text of 4, at runs from 0 to 6.
    for (std::size_t at = 0; at + text.size() <= chars.size(); ++at) {
        if (Spells(chars, at, text)) {
            return true;
        }
    }
    return false;
}

const char* TraceTagOf(const FontCharacterStore& store) {
    const auto& chars = store.characters;
    constexpr std::string_view Prompt = "Press Any Button";
    // The prompt must match in full, all 16 characters, while the notices below may appear
    // anywhere within a longer string. The size test also meets the precondition of Spells.
    if (chars.size() == Prompt.size() && Spells(chars, 0, Prompt)) {
        return PromptTag;
    }
    if (Contains(chars, "Some online features cannot be used") ||
        Contains(chars, "connected to the internet")) {
        return NoticeTag;
    }
    return nullptr;
}

// Gives back the writing's hold on the character store, if it has one. Clearing both fields makes
// a second call harmless and makes later step calls return null.
void Release(OrbisFontWriting* writing) {
    if (writing->holds_characters != 0) {
        ReleaseCharacters(writing->characters);
    }
    writing->characters = nullptr;
    writing->holds_characters = 0;
}

// Fills writing->step for one character and moves the pen past it. It returns false only when the
// character does not exist; a character without a font or metrics still yields a step, with zero
// advance. It leaves next_pen and extent alone, since those build up across steps.
bool PopulateWritingStep(OrbisFontWriting* writing, u64 index, OrbisFontHandle* fallback) {
    FontCharacterStore* store = writing->characters;
    if (store == nullptr || index >= store->characters.size()) {
        return false;
    }
    const OrbisFontCharacter& c = store->characters[index];
    // A character's own font wins over the writing's default font.
    OrbisFontHandle* font = c.font != nullptr ? c.font : fallback;
    OrbisFontRenderStep& step = writing->step;
    step.x = writing->pen[0];
    step.y = writing->pen[1];
    // The same step object is reused for each character, so everything the previous glyph left is
    // reset before the early returns below.
    step.advance_x = step.advance_y = 0.0f;
    step.font = font;
    step.profile = 1;
    step.code = c.code;
    step.anchor[0] = step.anchor[1] = 0.0f;
    step.metrics = {};
    step.measured = {};
    step.measured_valid = 0;
    if ((c.char_flags & CharFlagFormat) != 0 && writing->format_invisible == 1) {
        // The low byte is a count of 1 and bit 8 marks the step invisible, as the trace in
        // sceFontWritingRefersRenderStep unpacks it.
        step.profile = 0x101;
    }
    if (font == nullptr || c.code == 0) {
        return true;
    }
    OrbisFontGlyphMetrics metrics{};
    // Metrics for the render style are preferred; if that call fails for any reason, the font
    // style's metrics are used instead.
    s32 status = sceFontGetRenderCharGlyphMetrics(font, c.code, &metrics);
    if (status != 0) {
        status = sceFontGetCharGlyphMetrics(font, c.code, &metrics);
    }
    if (status != 0) {
        LOG_WARNING(Lib_Font, "sceFontWriting step metrics failed for code={} rc={} (index={})",
                    c.code, status, index);
        // Missing metrics do not stop the walk. The step stays empty, the pen does not move, and
        // the next character starts at the same place.
        return true;
    }
    step.metrics = step.measured = metrics;
    step.measured_valid = 1;
    step.advance_x = metrics.horizontal_advance;
    step.advance_y = metrics.vertical_advance;
    step.anchor[0] = step.x;
    step.anchor[1] = step.y;
    // The step keeps the position before this move. With the pen at 10 and an advance of 9, step.x
    // is 10 and the pen becomes 19.
    writing->pen[0] += step.advance_x;
    writing->pen[1] += step.advance_y;
    return true;
}

s32 Refuse(const char* fn, s32 status, const char* message) {
    FONT_LOG(Error, fn, "{}", message);
    return status;
}

} // namespace

s32 sceFontWritingInit(OrbisFontWriting* fontWriting, HleFontString* fontString,
                       OrbisFontCharacter* fontCharacter) {
    constexpr const char* Fn = "sceFontWritingInit";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"fontWriting", PointerText(fontWriting)},
                           {"fontString", PointerText(fontString)},
                           {"fontCharacter", PointerText(fontCharacter)}}));
    if (fontWriting == nullptr || fontString == nullptr || fontCharacter == nullptr ||
        !GuestMayWrite(fontWriting, sizeof(*fontWriting))) {
        return Refuse(Fn, ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
    }
    if (!GuestMayRead(fontString, sizeof(*fontString)) || fontString->magic != MagicString) {
        return Refuse(Fn, ORBIS_FONT_ERROR_INVALID_STRING, "INVALID_STRING");
    }
    // A writing that is set up again may still hold a store, and the memset below would erase the
    // only record of that hold.
    if (fontWriting->magic == MagicWriting) {
        Release(fontWriting);
    }
    std::memset(fontWriting, 0, sizeof(*fontWriting));
    OrbisFontWriting& w = *fontWriting;
    w.magic = MagicWriting;
    w.writingForm = fontString->writingForm;
    w.string = fontString;
    w.characters = fontString->characters;
    if (w.characters != nullptr) {
        // The hold keeps the store for as long as the writing uses it; holds_characters records
        // that Release must give it back.
        RetainCharacters(w.characters);
        w.holds_characters = 1;
    }
    w.default_font = fontString->default_font;
    w.format_invisible = 1;
    const FontCharacterStore* store = w.characters;
    w.trace_tag = store != nullptr ? TraceTagOf(*store) : nullptr;
    const std::size_t count = store != nullptr ? store->characters.size() : 0;
    if (store == nullptr ||
        !CharacterInStore(store, fontCharacter,
                          static_cast<u32>(std::min<std::size_t>(count, 0xFFFFFFFFu)))) {
        // The hold taken above has to be given back on each failure from here on.
        Release(fontWriting);
        return Refuse(Fn, ORBIS_FONT_ERROR_INVALID_PARAMETER,
                      "INVALID_PARAMETER render character does not belong to string");
    }
    // The character was just confirmed to lie in this store, so the pointer difference is a valid
    // index. Writing may start in the middle of the string.
    const u64 index = static_cast<u64>(fontCharacter - store->characters.data());
    w.next_index = w.current_index = index;
    if (!PopulateWritingStep(fontWriting, index, w.default_font)) {
        Release(fontWriting);
        return Refuse(Fn, ORBIS_FONT_ERROR_INVALID_PARAMETER,
                      "INVALID_PARAMETER failed to populate initial writing step");
    }
    const OrbisFontRenderStep& step = w.step;
    FONT_LOG(Info, Fn,
             "sceFontWritingInit: prepared first render step code={} advanceX={} width={} "
             "height={} bearingX={} bearingY={}",
             step.code, step.advance_x, step.metrics.width, step.metrics.height,
             step.metrics.horizontal_bearing_x, step.metrics.horizontal_bearing_y);
    if (w.trace_tag != nullptr) {
        FONT_LOG(Info, Fn, "TextTrace[{}]: writing init start_index={} text_count={}", w.trace_tag,
                 index, count);
    }
    // Preparing the first step already moved the pen, and sceFontWritingRefersRenderStep will
    // prepare that same index again. Without this reset a first glyph with an advance of 9 would
    // be placed at 9 instead of 0.
    w.pen[0] = w.pen[1] = 0.0f;
    w.step.next_pen[0] = w.step.next_pen[1] = 0.0f;
    std::fill(std::begin(w.step.extent), std::end(w.step.extent), 0.0f);
    w.extent_valid = 0;
    return 0;
}

// Produces the step at next_index, widens the extent by its glyph box and moves on by one. At the
// end of the string it returns null and leaves current_index on the last step given.
OrbisFontRenderStep* sceFontWritingRefersRenderStep(OrbisFontWriting* fontWriting) {
    constexpr const char* Fn = "sceFontWritingRefersRenderStep";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}", FormatParams({{"fontWriting", PointerText(fontWriting)}}));
    OrbisFontWriting* w = LiveWriting(fontWriting);
    if (w == nullptr || w->characters == nullptr ||
        w->next_index >= w->characters->characters.size() ||
        !PopulateWritingStep(w, w->next_index, w->default_font)) {
        return nullptr;
    }
    w->current_index = w->next_index;
    w->step_valid = 1;
    OrbisFontRenderStep& step = w->step;
    const OrbisFontGlyphMetrics& m = step.measured_valid != 0 ? step.measured : step.metrics;
    const float left = step.x + m.horizontal_bearing_x;
    // Y grows downwards, so the bearing is subtracted. With y 0, bearing 12 and height 15, top is
    // -12 and bottom is 3.
    const float top = step.y - m.horizontal_bearing_y;
    const float right = left + m.width;
    const float bottom = top + m.height;
    step.next_pen[0] = step.x + step.advance_x;
    step.next_pen[1] = step.y + step.advance_y;
    // The first box is copied rather than merged, since merging with the initial zeros would
    // stretch the extent to the origin. The order is top, bottom, left, right.
    if (w->extent_valid == 0) {
        step.extent[0] = top;
        step.extent[1] = bottom;
        step.extent[2] = left;
        step.extent[3] = right;
        w->extent_valid = 1;
    } else {
        step.extent[0] = std::min(step.extent[0], top);
        step.extent[1] = std::max(step.extent[1], bottom);
        step.extent[2] = std::min(step.extent[2], left);
        step.extent[3] = std::max(step.extent[3], right);
    }
    if (w->trace_tag != nullptr) {
        TextTraceStep& trace = CurrentTextTrace();
        trace.active = 1;
        trace.tag = w->trace_tag;
        trace.step_index = w->current_index;
        trace.code = step.code;
        trace.pen[0] = step.x;
        trace.pen[1] = step.y;
        FONT_LOG(Info, Fn,
                 "TextTrace[{}]: step index={} code=U+{:04X} x={} y={} advanceX={} advanceY={} "
                 "anchor=({}, {}) bearingX={} bearingY={} width={} height={} "
                 "profile[count={} invisible={}]",
                 w->trace_tag, w->current_index, step.code, step.x, step.y, step.advance_x,
                 step.advance_y, step.anchor[0], step.anchor[1], m.horizontal_bearing_x,
                 m.horizontal_bearing_y, m.width, m.height, step.profile & 0xFF,
                 (step.profile >> 8) & 1);
    }
    ++w->next_index;
    // The pointer leads into the writing itself, so the next call overwrites what it shows.
    return &step;
}

OrbisFontCharacter* sceFontWritingRefersRenderStepCharacter(OrbisFontWriting* fontWriting,
                                                            void* pLetterStep) {
    constexpr const char* Fn = "sceFontWritingRefersRenderStepCharacter";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"fontWriting", PointerText(fontWriting)},
                           {"pLetterStep", PointerText(pLetterStep)}}));
    auto* letter = pLetterStep != nullptr && GuestMayWrite(pLetterStep, 64)
                       ? static_cast<u8*>(pLetterStep)
                       : nullptr;
    // Cleared before the writing is checked, so a failed call leaves zeros in the block and not an
    // older step.
    if (letter != nullptr) {
        std::memset(letter, 0, 64);
    }
    OrbisFontWriting* w = LiveWriting(fontWriting);
    // Needs a successful sceFontWritingRefersRenderStep first: it sets step_valid and
    // current_index, while init leaves step_valid at 0.
    if (w == nullptr || w->step_valid != 1 || w->characters == nullptr ||
        w->current_index >= w->characters->characters.size()) {
        return nullptr;
    }
    if (letter != nullptr) {
        // The block is filled by byte offset: 16 bytes of the step, then the pair of 1 and the
        // character index twice. Bytes not written here stay zero.
        std::memcpy(letter, &w->step, 16);
        const u32 one = 1;
        const u32 index = static_cast<u32>(w->current_index);
        std::memcpy(letter + 0x10, &one, 4);
        std::memcpy(letter + 0x14, &index, 4);
        std::memcpy(letter + 0x18, &one, 4);
        std::memcpy(letter + 0x1C, &index, 4);
        // The profile's count is raised to at least 1, so 0x101 and a count of 0 both give 1.
        letter[0x25] = static_cast<u8>(std::max<u32>(w->step.profile & 0xFF, 1));
    }
    // Points into the shared store, not to a copy.
    return &w->characters->characters[w->current_index];
}

s32 sceFontWritingGetRenderMetrics(OrbisFontWriting* fontWriting, void* writingMetrics) {
    constexpr const char* Fn = "sceFontWritingGetRenderMetrics";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"fontWriting", PointerText(fontWriting)},
                           {"writingMetrics", PointerText(writingMetrics)}}));
    auto* out = writingMetrics != nullptr && GuestMayWrite(writingMetrics, 24)
                    ? static_cast<float*>(writingMetrics)
                    : nullptr;
    if (fontWriting == nullptr || out == nullptr) {
        if (out != nullptr) {
            std::memset(out, 0, 24);
        }
        return Refuse(Fn, ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
    }
    OrbisFontWriting* w = LiveWriting(fontWriting);
    if (w == nullptr) {
        std::memset(out, 0, 24);
        return Refuse(Fn, ORBIS_FONT_ERROR_INVALID_WRITING, "INVALID_WRITING");
    }
    const OrbisFontRenderStep& step = w->step;
    std::memcpy(out, step.next_pen, 8);
    // The 24 bytes are six floats: the next pen position in 0 and 1, then top, bottom, left and
    // right in 2 to 5, which is why the log below reads them out of order.
    std::memcpy(out + 2, step.extent, 16);
    if (w->trace_tag != nullptr) {
        FONT_LOG(Info, Fn, "TextMetrics[{}]: advanceX={} advanceY={} extent=[l={} r={} t={} b={}]",
                 w->trace_tag, out[0], out[1], out[4], out[5], out[2], out[3]);
    }
    return 0;
}

s32 sceFontWritingSetMaskInvisible(OrbisFontWriting* fontWriting, s32 mask) {
    constexpr const char* Fn = "sceFontWritingSetMaskInvisible";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(
        Debug, Fn, "{}",
        FormatParams({{"fontWriting", PointerText(fontWriting)}, {"mask", std::to_string(mask)}}));
    OrbisFontWriting* w = LiveWriting(fontWriting);
    if (w == nullptr) {
        return Refuse(Fn, ORBIS_FONT_ERROR_INVALID_WRITING, "INVALID_WRITING");
    }
    if (mask != 0 && mask != 1) {
        return Refuse(Fn, ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
    }
    // The stored flag is the reverse of the mask: mask 0 marks format characters invisible, the
    // default after init, and mask 1 stops that. It takes effect from the next step prepared.
    w->format_invisible = mask == 0 ? 1 : 0;
    return 0;
}

} // namespace Libraries::Font
