// Text sources and strings built by a UTF-8 parser of the test's own, the parser's answers and
// the character queries.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/libraries/font/font_fixture.h"

namespace FontTest {
namespace {

// What the parser gives: UTF-8 from `current` to `end`; `object` steers its failures.
struct ParserScript {
    int fail_at = -1;
    s32 state = -1;
    s32 code = 0;
    int calls = 0;
    bool with_font = true;
    OrbisFontHandle* font = nullptr;
};

s32 Utf8Parser(OrbisFontTextSource* source, u64* order, OrbisFontParsedCharacter* result) {
    auto* script = static_cast<ParserScript*>(source->object);
    if (script->calls++ == script->fail_at) {
        result->code = script->code;
        return script->state;
    }
    const auto* at = static_cast<const u8*>(source->current);
    const auto* end = static_cast<const u8*>(source->end);
    if (end == nullptr || at >= end) {
        result->code = 0x55;
        *order = static_cast<u64>(at - static_cast<const u8*>(source->start));
        return 0;
    }
    u32 code = *at++;
    int more = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
    code &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
    for (; more > 0 && at < end; --more) {
        code = (code << 6) | (*at++ & 0x3F);
    }
    *order = static_cast<u64>(at - static_cast<const u8*>(source->start));
    source->current = at;
    result->font = script->with_font ? script->font : nullptr;
    result->code = static_cast<s32>(code);
    return 1;
}

class FontString : public OpenFontFixture {
protected:
    s32 Make(const std::string& text, const void* detail = nullptr) {
        stored = text;
        script.font = handle;
        EXPECT_EQ(sceFontTextSourceInit(&source, stored.data(), static_cast<u32>(stored.size()),
                                        Utf8Parser, &script),
                  0);
        return sceFontCreateString(&memory, &source, detail, &string);
    }
    void Destroy() {
        if (string != nullptr) {
            EXPECT_EQ(sceFontDestroyString(&string), 0);
        }
    }

    std::string stored;
    ParserScript script;
    OrbisFontTextSource source{};
    HleFontString* string = nullptr;
};

TEST_F(FontString, AStringKeepsItsCharactersClassesAndEnd) {
    ASSERT_EQ(Make("a b\xC2\xAD"
                   "c\xE2\x80\x83"),
              0);
    ASSERT_NE(string, nullptr);
    u32 count = 0;
    OrbisFontCharacter* first = sceFontStringRefersTextCharacters(string, &count);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(count, 6u);
    const u32 codes[] = {'a', ' ', 'b', 0xAD, 'c', 0x2003};
    const u32 spaces[] = {0, ' ', 0, 0, 0, 0x2003};
    const u32 formats[] = {0, 0, 0, 0xAD, 0, 0};
    OrbisFontCharacter* c = first;
    for (u32 i = 0; i < count; ++i, c = sceFontCharacterRefersTextNext(c)) {
        ASSERT_NE(c, nullptr);
        OrbisFontHandle* font = nullptr;
        u32 code = 0;
        ASSERT_EQ(sceFontCharacterGetTextFontCode(c, &font, &code), 0);
        EXPECT_EQ(code, codes[i]);
        EXPECT_EQ(font, handle);
        EXPECT_EQ(sceFontCharacterLooksWhiteSpace(c), spaces[i]);
        EXPECT_EQ(sceFontCharacterLooksFormatCharacters(c), formats[i]);
        s32 level = 7;
        EXPECT_EQ(sceFontCharacterGetBidiLevel(c, &level), 0);
        EXPECT_EQ(level, 0);
        u64 order = 0;
        EXPECT_EQ(sceFontCharacterGetTextOrder(c, &order), 0);
        EXPECT_GT(order, 0u);
    }
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(sceFontCharacterRefersTextBack(first), nullptr);
    EXPECT_EQ(sceFontCharacterRefersTextBack(first + 1), first);
    EXPECT_EQ(sceFontStringGetTerminateCode(string), 0x55u);
    EXPECT_EQ(sceFontStringGetTerminateOrder(string), stored.size());
    EXPECT_EQ(sceFontStringGetWritingForm(string), 16u);

    // The render range.
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, nullptr, nullptr, &count), first);
    EXPECT_EQ(count, 6u);
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, first + 2, first + 1, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, first + 3, first + 3, &count), first + 3);
    EXPECT_EQ(count, 1u);
    OrbisFontCharacter stranger{};
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, &stranger, nullptr, &count), nullptr);
    auto* between = reinterpret_cast<OrbisFontCharacter*>(reinterpret_cast<u8*>(first) + 8);
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, between, nullptr, &count), nullptr);
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, nullptr, nullptr, nullptr), nullptr);
    Destroy();
    EXPECT_EQ(string, nullptr);
    EXPECT_EQ(sceFontDestroyString(&string), ORBIS_FONT_ERROR_INVALID_STRING);
}

TEST_F(FontString, TheParserIsStoppedAt4096Characters) {
    EXPECT_EQ(Make(std::string(4095, 'x')), 0);
    u32 count = 0;
    sceFontStringRefersTextCharacters(string, &count);
    EXPECT_EQ(count, 4095u);
    Destroy();
    script = {};
    string = reinterpret_cast<HleFontString*>(std::uintptr_t{1});
    EXPECT_EQ(Make(std::string(4096, 'x')), ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE);
    EXPECT_EQ(string, nullptr);
    EXPECT_TRUE(LoggedContains("exceeded parser safety limit (4096)"));
    // An empty text: the end at once.
    script = {};
    ASSERT_EQ(Make(""), 0);
    EXPECT_EQ(source.end, nullptr);
    EXPECT_EQ(sceFontStringRefersTextCharacters(string, &count), nullptr);
    EXPECT_EQ(count, 0u);
    Destroy();
}

TEST_F(FontString, ParserAnswersAndBadDetailsGetTheirCodesAndLeaveNothing) {
    const std::size_t base = Live();
    struct Case {
        const char* name;
        s32 state;
        s32 code;
        s32 result;
    };
    const Case cases[] = {
        {"error with a console code", -1, static_cast<s32>(0x80020002),
         static_cast<s32>(0x80020002)},
        {"error with a positive code", -1, 5, ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE},
        {"unknown state", 7, 0, ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE},
        {"unknown negative state", -9, 0, ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = {};
        script.fail_at = 2;
        script.state = c.state;
        script.code = c.code;
        EXPECT_EQ(Make("abcdef"), c.result);
        EXPECT_EQ(string, nullptr);
        EXPECT_EQ(Live(), base);
    }
    struct Detail {
        u16 magic;
        u8 b2;
        u8 b3;
        u32 bits;
        OrbisFontHandle* font;
    };
    const std::pair<Detail, s32> details[] = {
        {{0x0FD4, 2, 0, 0, nullptr}, ORBIS_FONT_ERROR_INVALID_PARAMETER},
        {{0x0FD4, 0, 8, 0, nullptr}, ORBIS_FONT_ERROR_INVALID_PARAMETER},
        {{0x0FD4, 0, 0, 8, nullptr}, ORBIS_FONT_ERROR_INVALID_PARAMETER},
        {{0x0FD5, 0, 0, 0, nullptr}, ORBIS_FONT_ERROR_INVALID_PARAMETER},
        {{0x0FD4, 1, 7, 0x80000007u, nullptr}, 0},
    };
    for (const auto& [detail, result] : details) {
        script = {};
        EXPECT_EQ(Make("ab", &detail), result)
            << detail.b2 << " " << detail.b3 << " " << detail.bits;
        Destroy();
    }
    // No font anywhere, then the detail's.
    script = {};
    script.with_font = false;
    EXPECT_EQ(Make("ab"), ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE);
    EXPECT_TRUE(LoggedContains("without a font"));
    script = {};
    script.with_font = false;
    const Detail with_font{0x0FD4, 0, 0, 0, handle};
    ASSERT_EQ(Make("ab", &with_font), 0);
    OrbisFontHandle* font = nullptr;
    u32 code = 0;
    ASSERT_EQ(sceFontCharacterGetTextFontCode(sceFontStringRefersTextCharacters(string, nullptr),
                                              &font, &code),
              0);
    EXPECT_EQ(font, handle);
    Destroy();
    EXPECT_EQ(Live(), base);

    // Sources and memories that are none.
    OrbisFontTextSource blank{};
    EXPECT_EQ(sceFontCreateString(&memory, &blank, nullptr, &string),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontTextSourceInit(&blank, "x", 1, nullptr, nullptr),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    blank.parser = Utf8Parser;
    EXPECT_EQ(sceFontCreateString(&memory, &blank, nullptr, &string),
              ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE);
    OrbisFontMemory not_memory{};
    script = {};
    ASSERT_EQ(sceFontTextSourceInit(&source, "x", 1, Utf8Parser, &script), 0);
    EXPECT_EQ(sceFontCreateString(&not_memory, &source, nullptr, &string),
              ORBIS_FONT_ERROR_INVALID_MEMORY);
    EXPECT_EQ(sceFontCreateString(&memory, &source, nullptr, nullptr),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LoggedContains("INVALID_PARAMETER null argument"));
}

TEST_F(FontString, TextSourcesRewindAndTakeOnlyTheirForms) {
    script.font = handle;
    ASSERT_EQ(sceFontTextSourceInit(&source, "abc", 3, Utf8Parser, &script), 0);
    EXPECT_EQ(source.writingForm, 16u);
    ASSERT_EQ(sceFontTextSourceSetDefaultFont(&source, handle), 0);
    ASSERT_EQ(sceFontCreateString(&memory, &source, nullptr, &string), 0);
    EXPECT_NE(source.current, source.start);
    ASSERT_EQ(sceFontTextSourceRewind(&source), 0);
    EXPECT_EQ(source.current, source.start);
    EXPECT_EQ(source.defaultFont, handle);
    for (const s32 form : {15, 19, -1}) {
        EXPECT_EQ(sceFontTextSourceSetWritingForm(&source, form),
                  ORBIS_FONT_ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(sceFontTextSourceSetWritingForm(&source, 18), 0);
    EXPECT_EQ(source.writingForm, 18u);
    OrbisFontTextSource none{};
    EXPECT_EQ(sceFontTextSourceRewind(&none), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontTextSourceSetDefaultFont(nullptr, handle), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    Destroy();
    // The character queries refuse what is not there.
    u64 order = 9;
    EXPECT_EQ(sceFontCharacterGetTextOrder(nullptr, &order), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(order, 0u);
    EXPECT_EQ(sceFontCharacterGetBidiLevel(nullptr, nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    OrbisFontHandle* font = handle;
    u32 code = 5;
    EXPECT_EQ(sceFontCharacterGetTextFontCode(nullptr, &font, &code),
              ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(font, nullptr);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(sceFontCharacterLooksWhiteSpace(nullptr), 0u);
    EXPECT_EQ(sceFontCharacterRefersTextNext(nullptr), nullptr);
    EXPECT_EQ(sceFontStringGetTerminateCode(nullptr), 0u);
}

} // namespace
} // namespace FontTest
