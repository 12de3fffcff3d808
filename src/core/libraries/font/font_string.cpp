// Text sources that name the game's parser, strings made by running it to the end, and the text
// characters they keep.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/libraries/font/font.h"
#include "core/libraries/font/font_internal.h"

namespace Libraries::Font {

namespace {

// Characters a parser may produce before it is taken to run away.
constexpr u32 ParserCallLimit = 4096;

// Matches the Unicode White_Space set and nothing wider. The zero-width space 0x200B is left out
// here and falls under IsFormatCharacter instead, so no code is in both sets and a parsed
// character never gets the white-space class and the format flag together.
bool IsWhiteSpace(u32 c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Invisible characters that steer layout rather than draw: soft hyphen, zero-width and directional
// marks, joiners, directional isolates, the text and emoji variation selectors, and the byte order
// mark. The range stops at 0x2064 and resumes at 0x2066, so 0x2065 is not matched.
bool IsFormatCharacter(u32 c) {
    return c == 0xAD || c == 0x61C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFE0E ||
           c == 0xFE0F || c == 0xFEFF;
}

// Yields the source when its memory is accessible and carries the text source magic, else null.
// The access test has to come first, because the magic is read through the game's pointer. Write
// access is asked for since the callers go on to change the source.
OrbisFontTextSource* LiveSource(OrbisFontTextSource* source) {
    return GuestMayWrite(source, sizeof(*source)) && source->magic == MagicTextSource ? source
                                                                                      : nullptr;
}

// Same test for strings, but read access is enough for the getters built on it.
// sceFontDestroyString clears the magic, which is what makes a destroyed string fail here for as
// long as its old memory keeps that zero.
const HleFontString* LiveString(const HleFontString* string) {
    return GuestMayRead(string, sizeof(*string)) && string->magic == MagicString ? string : nullptr;
}

// Shared entry of the calls that work on an already initialised source: it logs under the caller's
// name and turns a source that is not live into INVALID_PARAMETER. Callers return any non-zero
// result unchanged before touching the source.
s32 SourceCall(const char* fn, OrbisFontTextSource* fontTextSource) {
    FONT_LOG(Info, fn, "called");
    if (LiveSource(fontTextSource) == nullptr) {
        FONT_LOG(Error, fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    return 0;
}

} // namespace

// Whether a game address is one of the store's first `count` characters.
bool CharacterInStore(const FontCharacterStore* store, const OrbisFontCharacter* c, u32 count) {
    const OrbisFontCharacter* first = store->characters.data();
    // The caller's count is capped by the real number of characters, so a count larger than the
    // store cannot widen the accepted range; a count of 0 accepts nothing.
    const std::size_t n = std::min<std::size_t>(count, store->characters.size());
    // The range test alone would accept an address in the middle of an element. The remainder must
    // be 0, so the address of the second character passes while that address plus one byte does
    // not. The range test runs first, which keeps the byte difference from being negative.
    return c >= first && c < first + n &&
           (reinterpret_cast<const u8*>(c) - reinterpret_cast<const u8*>(first)) %
                   sizeof(OrbisFontCharacter) ==
               0;
}

// Relaxed ordering is enough for taking a reference, because the caller must already hold one that
// keeps the store alive. Null is ignored.
void RetainCharacters(FontCharacterStore* store) {
    if (store != nullptr) {
        store->references.fetch_add(1, std::memory_order_relaxed);
    }
}

// Drops one reference and deletes the store with the last one. fetch_sub returns the value before
// the subtraction, so 1 means that no holder is left. The acquire-release ordering makes what
// other holders did to the store visible before it is deleted. Null is ignored, which lets
// sceFontCreateString use this when the store itself could not be allocated.
void ReleaseCharacters(FontCharacterStore* store) {
    if (store != nullptr && store->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete store;
    }
}

s32 sceFontTextSourceInit(OrbisFontTextSource* fontTextSource, const void* textAddress,
                          u32 textSizeByte, FontTextParser textParser, void* textObject) {
    constexpr const char* Fn = "sceFontTextSourceInit";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"fontTextSource", PointerText(fontTextSource)},
                           {"textAddress", PointerText(textAddress)},
                           {"textSizeByte", std::to_string(textSizeByte)},
                           {"textParser", PointerText(reinterpret_cast<const void*>(textParser))},
                           {"textObject", PointerText(textObject)}}));
    if (fontTextSource == nullptr || !GuestMayWrite(fontTextSource, sizeof(*fontTextSource))) {
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (textParser == nullptr) {
        // A missing parser wipes the whole structure, including the magic of a source that was
        // valid before, so later calls on it are refused until it is initialised again.
        std::memset(fontTextSource, 0, sizeof(*fontTextSource));
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    OrbisFontTextSource& s = *fontTextSource;
    s.magic = MagicTextSource;
    s.reserved = 0;
    // The default writing form is the lowest of the values 16 to 18 that
    // sceFontTextSourceSetWritingForm accepts.
    s.writingForm = 16;
    s.start = s.current = textAddress;
    // The end is one past the last byte: text at 0x1000 with size 0x20 ends at 0x1020. Size 0
    // gives a null end, which leaves it to the parser to find where the text stops. String
    // creation never compares against this field; it stops when the parser says so.
    s.end = textSizeByte == 0 ? nullptr : static_cast<const u8*>(textAddress) + textSizeByte;
    s.parser = textParser;
    s.object = textObject;
    s.defaultFont = nullptr;
    // Second copy of the starting values. A parser receives the source itself and may move or
    // replace the working fields, and sceFontTextSourceRewind restores them from here.
    s.rewind_start = s.start;
    s.rewind_end = s.end;
    s.rewind_parser = s.parser;
    s.rewind_object = s.object;
    s.rewind_default_font = nullptr;
    return 0;
}

// Puts the working fields back to the saved copies so that the same text can be parsed again. The
// writing form has no saved copy and keeps its current value.
s32 sceFontTextSourceRewind(OrbisFontTextSource* fontTextSource) {
    if (const s32 status = SourceCall("sceFontTextSourceRewind", fontTextSource); status != 0) {
        return status;
    }
    OrbisFontTextSource& s = *fontTextSource;
    s.start = s.current = s.rewind_start;
    s.end = s.rewind_end;
    s.parser = s.rewind_parser;
    s.object = s.rewind_object;
    s.defaultFont = s.rewind_default_font;
    return 0;
}

s32 sceFontTextSourceSetDefaultFont(OrbisFontTextSource* fontTextSource,
                                    OrbisFontHandle* defaultFont) {
    if (const s32 status = SourceCall("sceFontTextSourceSetDefaultFont", fontTextSource);
        status != 0) {
        return status;
    }
    fontTextSource->defaultFont = defaultFont;
    // The saved copy is changed as well, otherwise the next rewind would bring back the earlier
    // default font. Null is accepted and means no default.
    fontTextSource->rewind_default_font = defaultFont;
    return 0;
}

// Takes 16, 17 or 18 and refuses anything else without changing the source. A string copies the
// form when it is created, so a later change here does not reach existing strings.
s32 sceFontTextSourceSetWritingForm(OrbisFontTextSource* fontTextSource, s32 writingForm) {
    constexpr const char* Fn = "sceFontTextSourceSetWritingForm";
    if (const s32 status = SourceCall(Fn, fontTextSource); status != 0) {
        return status;
    }
    if (writingForm < 16 || writingForm > 18) {
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    fontTextSource->writingForm = static_cast<u32>(writingForm);
    return 0;
}

// Builds a string by calling the source's parser until it reports the end. Arguments are checked
// first, then the string header is allocated through the game's allocator and the characters go
// into a separate host-side store. The caller's pointer receives the string only after everything
// has succeeded; on failure it is set to null if it can be written.
s32 sceFontCreateString(const OrbisFontMemory* fontMemory, OrbisFontTextSource* fontTextSource,
                        const void* stringDetail, HleFontString** pFontString) {
    constexpr const char* Fn = "sceFontCreateString";
    FONT_LOG(Info, Fn, "called fontMemory={} fontTextSource={} stringDetail={} pFontString={}",
             PointerText(fontMemory), PointerText(fontTextSource), PointerText(stringDetail),
             PointerText(pFontString));
    HleFontString** out = pFontString != nullptr && GuestMayWrite(pFontString, sizeof(*pFontString))
                              ? pFontString
                              : nullptr;
    // Safe to call before the arguments are verified, because out is non-null only when the
    // caller's pointer is writable.
    const auto fail = [&](s32 status, const char* message) {
        if (out != nullptr) {
            *out = nullptr;
        }
        FONT_LOG(Error, Fn, "{}", message);
        return status;
    };
    if (fontMemory == nullptr || fontTextSource == nullptr || out == nullptr ||
        !GuestMayRead(fontMemory, sizeof(*fontMemory)) ||
        !GuestMayWrite(fontTextSource, sizeof(*fontTextSource))) {
        return fail(ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER null argument");
    }
    *out = nullptr;
    // A reference, not a copy: whatever the parser writes to the source is visible through it
    // during the loop below.
    const OrbisFontTextSource& source = *fontTextSource;
    u64 system_use = 0;
    std::memcpy(&system_use, &source, sizeof(system_use));
    FONT_LOG(Info, Fn,
             "probe textSource: systemUse0=0x{:016x} start={} end={} current={} parser={} "
             "object={} defaultFont={}",
             system_use, PointerText(source.start), PointerText(source.end),
             PointerText(source.current), PointerText(reinterpret_cast<const void*>(source.parser)),
             PointerText(source.object), PointerText(source.defaultFont));
    // Logged ahead of the magic and interface checks, so the values of a memory descriptor that is
    // about to be refused still reach the log.
    FONT_LOG(Info, Fn,
             "probe memory: mem_kind=0x{:04x} attr_bits=0x{:04x} region_size=0x{:x} base={} "
             "mspace={} iface={}",
             fontMemory->magic, fontMemory->flags, fontMemory->region_size,
             PointerText(fontMemory->region_addr), PointerText(fontMemory->mspace_obj),
             PointerText(fontMemory->iface));
    // Tested before the magic on purpose of the result code: a source zeroed by a failed
    // sceFontTextSourceInit has neither, and is reported as INVALID_PARAMETER rather than
    // INVALID_TEXT_SOURCE.
    if (source.parser == nullptr) {
        return fail(ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
    }
    if (source.magic != MagicTextSource) {
        return fail(ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE, "INVALID_TEXT_SOURCE");
    }
    const OrbisFontMemoryInterface* iface = fontMemory->iface;
    if (fontMemory->magic != MagicMemory || iface == nullptr || !GuestMayRead(iface, 0x10) ||
        iface->alloc == nullptr || iface->free == nullptr) {
        return fail(ORBIS_FONT_ERROR_INVALID_MEMORY, "INVALID_MEMORY");
    }
    // Font named by the optional detail block; stays null when no block is given.
    OrbisFontHandle* detail_font = nullptr;
    if (stringDetail != nullptr) {
        const auto* d = static_cast<const u8*>(stringDetail);
        if (!GuestMayRead(d, 0x10)) {
            return fail(ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
        }
        u16 magic = 0;
        u32 bits = 0;
        // The block is read field by field with memcpy, which needs no alignment: a 16-bit magic
        // at offset 0, single bytes at 2 and 3, a 32-bit word at 4 and a font handle at 8, 16
        // bytes in all.
        std::memcpy(&magic, d, 2);
        std::memcpy(&bits, d + 4, 4);
        std::memcpy(&detail_font, d + 8, sizeof(detail_font));
        // The mask leaves bits 0 to 2 and bit 31 of the word free and demands zero elsewhere:
        // 0x80000007 passes, 0x00000008 is refused.
        if (magic != StringDetailMagic || d[2] > 1 || d[3] > 7 || (bits & 0x7FFFFFF8u) != 0) {
            return fail(ORBIS_FONT_ERROR_INVALID_PARAMETER, "INVALID_PARAMETER");
        }
    }
    FONT_LOG(Info, Fn, "sceFontCreateString allocator probe: alloc_fn={} free_fn={} mspace={}",
             PointerText(reinterpret_cast<const void*>(iface->alloc)),
             PointerText(reinterpret_cast<const void*>(iface->free)),
             PointerText(fontMemory->mspace_obj));
    auto* string = static_cast<HleFontString*>(
        CallMemoryAlloc(iface->alloc, fontMemory->mspace_obj, sizeof(HleFontString)));
    FONT_LOG(Info, Fn, "sceFontCreateString allocator returned {}", PointerText(string));
    if (string == nullptr || !GuestMayWrite(string, sizeof(*string))) {
        return fail(ORBIS_FONT_ERROR_ALLOCATION_FAILED, "ALLOCATION_FAILED");
    }
    // The store is a host object, apart from the header in the game's memory, so that it can be
    // reference counted and outlive the string. The non-throwing new lets a failure come back as
    // null and be reported below, once the header is in a state that can be undone.
    auto* store = new (std::nothrow) FontCharacterStore{};
    std::memset(string, 0, sizeof(*string));
    string->magic = MagicString;
    string->writingForm = source.writingForm;
    // Only the pointer is kept, and sceFontDestroyString reads the allocator through it, so the
    // game's memory descriptor must live at least as long as the string.
    string->memory = fontMemory;
    string->text_source = fontTextSource;
    // The source's own default font wins over the one in the detail block. The choice is fixed
    // here, before the parser runs, so a default font that the parser changes in the source does
    // not affect this string.
    string->default_font = source.defaultFont != nullptr ? source.defaultFont : detail_font;
    string->characters = store;
    // Exit for failures after the header exists: releases the characters, returns the header to
    // the allocator it came from, then reports through fail. From here on, returning through fail
    // alone would leak both.
    const auto abandon = [&](s32 status, const std::string& message) {
        ReleaseCharacters(store);
        CallMemoryFree(iface->free, fontMemory->mspace_obj, string);
        return fail(status, message.c_str());
    };
    if (store == nullptr) {
        return abandon(ORBIS_FONT_ERROR_ALLOCATION_FAILED, "ALLOCATION_FAILED");
    }
    if (!CanCall(source.parser)) {
        return abandon(ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE, "INVALID_TEXT_SOURCE");
    }
    // Declared outside the loop because the parser gets its address on each call and finds there
    // the value it left the time before.
    u64 order = 0;
    bool ended = false;
    // The call that reports the end counts too, so the limit of 4096 calls allows at most 4095
    // characters.
    for (u32 call = 0; call < ParserCallLimit && !ended; ++call) {
        // Cleared for each call, so a parser that leaves the font unset gets the default and not
        // the font of the previous character.
        OrbisFontParsedCharacter parsed{};
        const s32 state = source.parser(fontTextSource, &order, &parsed);
        if (state == 1) {
            // A font given by the parser takes precedence over the string's default. With neither,
            // the character could not be drawn with anything and the whole string is refused.
            OrbisFontHandle* font = parsed.font != nullptr ? parsed.font : string->default_font;
            if (font == nullptr) {
                return abandon(
                    ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE,
                    fmt::format("INVALID_TEXT_SOURCE parser returned code={} without a font",
                                parsed.code));
            }
            OrbisFontCharacter c{};
            const u32 code = static_cast<u32>(parsed.code);
            // This is the order value as it stands after the parser's call, not the one passed in.
            c.text_order = order;
            c.font = font;
            c.code = code;
            c.marker = 1;
            c.char_class = IsWhiteSpace(code) ? CharClassWhiteSpace : 0;
            c.char_flags = IsFormatCharacter(code) ? CharFlagFormat : 0;
            store->characters.push_back(c);
        } else if (state == 0) {
            // The end also carries an order and a code, kept for sceFontStringGetTerminateOrder
            // and sceFontStringGetTerminateCode; it adds no character. An end on the very first
            // call is valid and gives an empty string.
            string->terminate_order = order;
            string->terminate_code = static_cast<u32>(parsed.code);
            ended = true;
        } else if (state == -1) {
            // A negative code from the parser is handed to the game as the status itself, while
            // zero or a positive one becomes INVALID_TEXT_SOURCE, since the game would not take
            // such a value for an error.
            const s32 code = parsed.code < 0 ? parsed.code : ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE;
            return abandon(code,
                           fmt::format("sceFontCreateString parser reported error rc={}", code));
        } else {
            return abandon(
                ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE,
                fmt::format("sceFontCreateString parser returned unexpected state {}", state));
        }
    }
    if (!ended) {
        return abandon(
            ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE,
            fmt::format("sceFontCreateString exceeded parser safety limit ({})", ParserCallLimit));
    }
    std::vector<OrbisFontCharacter>& chars = store->characters;
    // Linking waits until the vector has stopped growing: push_back may move the elements, and
    // pointers taken earlier would then dangle. For the same reason nothing may be added to the
    // store after this point.
    for (std::size_t i = 0; i < chars.size(); ++i) {
        chars[i].prev = i > 0 ? &chars[i - 1] : nullptr;
        chars[i].next = i + 1 < chars.size() ? &chars[i + 1] : nullptr;
    }
    string->text_count = string->render_count = static_cast<u32>(chars.size());
    *out = string;
    // Only short, plain text is written to the log: 1 to 160 characters, each printable ASCII,
    // tab, line feed or carriage return. That also makes the narrowing to char below lossless.
    const bool ascii =
        !chars.empty() && chars.size() <= 160 &&
        std::all_of(chars.begin(), chars.end(), [](const OrbisFontCharacter& c) {
            return c.code == 9 || c.code == 10 || c.code == 13 || (c.code >= 32 && c.code <= 126);
        });
    if (ascii) {
        std::string text;
        for (const OrbisFontCharacter& c : chars) {
            text.push_back(static_cast<char>(c.code));
        }
        FONT_LOG(Info, Fn, "AsciiString: len={} text=\"{}\"", chars.size(), text);
    }
    FONT_LOG(Info, Fn,
             "created HleFontString at {} (memory iface={} default_font={} text_count={} "
             "first_code={} terminate_code={})",
             PointerText(string), PointerText(iface), PointerText(string->default_font),
             string->text_count, chars.empty() ? 0 : chars[0].code, string->terminate_code);
    return 0;
}

// Releases the string's hold on its characters, then returns the header to the game's allocator.
// The caller's pointer is nulled on success and also when it holds no live string, so a second
// call with the same pointer gives INVALID_STRING.
s32 sceFontDestroyString(HleFontString** pFontString) {
    constexpr const char* Fn = "sceFontDestroyString";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}", FormatParams({{"pFontString", PointerText(pFontString)}}));
    if (pFontString == nullptr || !GuestMayWrite(pFontString, sizeof(*pFontString))) {
        FONT_LOG(Error, Fn, "INVALID_PARAMETER");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    HleFontString* string = *pFontString;
    if (string == nullptr || !GuestMayWrite(string, sizeof(*string)) ||
        string->magic != MagicString) {
        *pFontString = nullptr;
        FONT_LOG(Error, Fn, "INVALID_STRING");
        return ORBIS_FONT_ERROR_INVALID_STRING;
    }
    // Drops only the string's own reference; a holder that called RetainCharacters keeps the store
    // alive past this point.
    ReleaseCharacters(string->characters);
    string->characters = nullptr;
    const OrbisFontMemory* memory = string->memory;
    FONT_LOG(Debug, Fn, "destroying HleFontString {} (memory iface={})", PointerText(string),
             PointerText(memory != nullptr ? memory->iface : nullptr));
    // Must happen before the free, as the header may not be touched afterwards. It lets other
    // copies of the pointer be recognised as dead while the memory is not reused.
    string->magic = 0;
    if (memory != nullptr && GuestMayRead(memory, sizeof(*memory)) && memory->iface != nullptr) {
        CallMemoryFree(memory->iface->free, memory->mspace_obj, string);
    }
    *pFontString = nullptr;
    return 0;
}

// Returns 0 for a string that is not live, which looks the same as a string whose parser ended
// with code 0. The two getters below behave alike.
u32 sceFontStringGetTerminateCode(const HleFontString* fontString) {
    const HleFontString* s = LiveString(fontString);
    return s != nullptr ? s->terminate_code : 0;
}

u64 sceFontStringGetTerminateOrder(const HleFontString* fontString) {
    const HleFontString* s = LiveString(fontString);
    return s != nullptr ? s->terminate_order : 0;
}

u32 sceFontStringGetWritingForm(const HleFontString* fontString) {
    const HleFontString* s = LiveString(fontString);
    return s != nullptr ? s->writingForm : 0;
}

// Hands out the store's own array, not a copy, so the result is good only while the store lives.
// The count is optional: a null or unwritable pointer is passed over. An empty or dead string
// gives null and a count of 0.
OrbisFontCharacter* sceFontStringRefersTextCharacters(const HleFontString* fontString,
                                                      u32* characterCount) {
    constexpr const char* Fn = "sceFontStringRefersTextCharacters";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"fontString", PointerText(fontString)},
                           {"characterCount", PointerText(characterCount)}}));
    u32* count =
        characterCount != nullptr && GuestMayWrite(characterCount, 4) ? characterCount : nullptr;
    const HleFontString* s = LiveString(fontString);
    if (s == nullptr || s->text_count == 0) {
        if (count != nullptr) {
            *count = 0;
        }
        return nullptr;
    }
    if (count != nullptr) {
        *count = s->text_count;
    }
    FontCharacterStore* store = s->characters;
    return store != nullptr && !store->characters.empty() ? store->characters.data() : nullptr;
}

// Counts the characters from start to last, both included, by following the next links, and
// returns the start. Of five characters, second to fourth gives 3. A null start means the first
// character and a null last means the end of the chain. Unlike the text variant, the count pointer
// is required, and it reads 0 after each refusal that follows that check.
OrbisFontCharacter* sceFontStringRefersRenderCharacters(const HleFontString* fontString,
                                                        OrbisFontCharacter* startCharacter,
                                                        OrbisFontCharacter* lastCharacter,
                                                        u32* characterCount) {
    constexpr const char* Fn = "sceFontStringRefersRenderCharacters";
    FONT_LOG(Info, Fn, "called");
    FONT_LOG(Debug, Fn, "{}",
             FormatParams({{"fontString", PointerText(fontString)},
                           {"startCharacter", PointerText(startCharacter)},
                           {"lastCharacter", PointerText(lastCharacter)},
                           {"characterCount", PointerText(characterCount)}}));
    if (characterCount == nullptr || !GuestMayWrite(characterCount, 4)) {
        return nullptr;
    }
    *characterCount = 0;
    const HleFontString* s = LiveString(fontString);
    if (s == nullptr || s->render_count == 0 || s->characters == nullptr ||
        s->characters->characters.empty()) {
        return nullptr;
    }
    const FontCharacterStore* store = s->characters;
    OrbisFontCharacter* start = startCharacter != nullptr
                                    ? startCharacter
                                    : const_cast<OrbisFontCharacter*>(store->characters.data());
    // Both addresses come from the game and must be characters of this very string, since the walk
    // below follows links from the start without testing them.
    if (!CharacterInStore(store, start, s->render_count) ||
        (lastCharacter != nullptr && !CharacterInStore(store, lastCharacter, s->render_count))) {
        return nullptr;
    }
    u32 walked = 0;
    for (const OrbisFontCharacter* c = start; c != nullptr; c = c->next) {
        ++walked;
        if (c == lastCharacter) {
            *characterCount = walked;
            return start;
        }
    }
    // The chain ended without meeting the last character, which happens when it lies before the
    // start. The count is still 0 here.
    if (lastCharacter != nullptr) {
        return nullptr;
    }
    *characterCount = walked;
    return start;
}

s32 sceFontCharacterGetBidiLevel(const OrbisFontCharacter* textCharacter, s32* bidiLevel) {
    if (textCharacter == nullptr || bidiLevel == nullptr || !GuestMayWrite(bidiLevel, 4) ||
        !GuestMayRead(textCharacter, sizeof(*textCharacter))) {
        FONT_LOG(Error, "sceFontCharacterGetBidiLevel", "invalid parameter");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    *bidiLevel = textCharacter->bidi_level;
    return 0;
}

s32 sceFontCharacterGetTextFontCode(const OrbisFontCharacter* textCharacter,
                                    OrbisFontHandle** pFontHandle, u32* codepoint) {
    OrbisFontHandle** font =
        pFontHandle != nullptr && GuestMayWrite(pFontHandle, sizeof(*pFontHandle)) ? pFontHandle
                                                                                   : nullptr;
    u32* code = codepoint != nullptr && GuestMayWrite(codepoint, 4) ? codepoint : nullptr;
    // With an unreadable character, whichever outputs are usable are cleared. With a good
    // character but one output missing, the call fails further down and leaves the other output
    // untouched.
    if (textCharacter == nullptr || !GuestMayRead(textCharacter, sizeof(*textCharacter))) {
        if (font != nullptr) {
            *font = nullptr;
        }
        if (code != nullptr) {
            *code = 0;
        }
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (font == nullptr || code == nullptr) {
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    *font = textCharacter->font;
    *code = textCharacter->code;
    return 0;
}

s32 sceFontCharacterGetTextOrder(const OrbisFontCharacter* textCharacter, u64* pTextOrder) {
    constexpr const char* Fn = "sceFontCharacterGetTextOrder";
    // The output is checked before the character so that it can be set to 0 when the character
    // turns out to be bad.
    if (pTextOrder == nullptr || !GuestMayWrite(pTextOrder, sizeof(*pTextOrder))) {
        FONT_LOG(Error, Fn, "invalid parameter (pTextOrder)");
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    if (textCharacter == nullptr || !GuestMayRead(textCharacter, sizeof(*textCharacter))) {
        FONT_LOG(Error, Fn, "invalid parameter (textCharacter)");
        *pTextOrder = 0;
        return ORBIS_FONT_ERROR_INVALID_PARAMETER;
    }
    *pTextOrder = textCharacter->text_order;
    return 0;
}

// The answer is the character's own code rather than 1, for example 0x200D for a zero-width
// joiner, and 0 means no. Code 0 is not in the format set, so the two cannot be confused. It
// relies on the flag set when the string was created.
u32 sceFontCharacterLooksFormatCharacters(const OrbisFontCharacter* textCharacter) {
    return textCharacter != nullptr && GuestMayRead(textCharacter, sizeof(*textCharacter)) &&
                   (textCharacter->char_flags & CharFlagFormat) != 0
               ? textCharacter->code
               : 0;
}

// Works like the format test above but compares the whole class value instead of a flag bit: a
// space gives 0x20, a letter gives 0.
u32 sceFontCharacterLooksWhiteSpace(const OrbisFontCharacter* textCharacter) {
    return textCharacter != nullptr && GuestMayRead(textCharacter, sizeof(*textCharacter)) &&
                   textCharacter->char_class == CharClassWhiteSpace
               ? textCharacter->code
               : 0;
}

namespace {

// The nearest neighbour the text walk stops at; the chain is bounded by a string's length.
OrbisFontCharacter* Walk(const OrbisFontCharacter* from, bool forward) {
    if (from == nullptr || !GuestMayRead(from, sizeof(*from))) {
        return nullptr;
    }
    // The walk begins at the neighbour, so the starting character is never returned and its own
    // nav fields do not matter.
    OrbisFontCharacter* c = forward ? from->next : from->prev;
    // The limit ends the walk even if the links, which lie in memory the game has pointers to,
    // form a loop. A created string has at most 4095 characters, so the limit does not cut a
    // proper chain short.
    for (u32 steps = 0; c != nullptr && steps < ParserCallLimit; ++steps) {
        // Each link is tested before it is followed; an unreadable one ends the walk with null,
        // just like the end of the chain.
        if (!GuestMayRead(c, sizeof(*c))) {
            return nullptr;
        }
        // A character with either nav field set is stepped over. If B in the chain A, B, C has one
        // set and C has none, going forward from A gives C.
        if (c->nav_a == 0 && c->nav_b == 0) {
            return c;
        }
        c = forward ? c->next : c->prev;
    }
    return nullptr;
}

} // namespace

OrbisFontCharacter* sceFontCharacterRefersTextBack(const OrbisFontCharacter* textCharacter) {
    return Walk(textCharacter, false);
}

OrbisFontCharacter* sceFontCharacterRefersTextNext(const OrbisFontCharacter* textCharacter) {
    return Walk(textCharacter, true);
}

} // namespace Libraries::Font
