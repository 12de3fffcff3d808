// Text sources and strings built by a UTF-8 parser of the test's own, the parser's answers and
// the character queries.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/font/font_fixture.h"

namespace FontTest {
namespace {

// What the parser gives: UTF-8 from `current` to `end`; `object` steers its failures.
struct ParserScript {
    // Counted from 0 over the parser's calls: 2 lets two characters through and fails on the third
    // call. The count starts at 0 and only rises, so -1 matches no call.
    int fail_at = -1;
    // What the failing call returns, and the code it leaves in the result.
    s32 state = -1;
    s32 code = 0;
    // Runs on from one string to the next, so a test that relies on fail_at starts from a fresh
    // script.
    int calls = 0;
    // When false, characters come without a font, which leaves the string to find one elsewhere or
    // to fail.
    bool with_font = true;
    OrbisFontHandle* font = nullptr;
};

// Returns 1 for a character, 0 at the end of the text, and the script's state where it is told to
// fail. The parser itself moves the source's current pointer; the order it reports is a byte
// offset from the start.
s32 Utf8Parser(OrbisFontTextSource* source, u64* order, OrbisFontParsedCharacter* result) {
    auto* script = static_cast<ParserScript*>(source->object);
    if (script->calls++ == script->fail_at) {
        result->code = script->code;
        return script->state;
    }
    const auto* at = static_cast<const u8*>(source->current);
    const auto* end = static_cast<const u8*>(source->end);
    // An empty text has a null end pointer, so null counts as the end as well. The code 0x55 and
    // the offset given here are what the string later reports as its terminate code and order.
    if (end == nullptr || at >= end) {
        result->code = 0x55;
        *order = static_cast<u64>(at - static_cast<const u8*>(source->start));
        return 0;
    }
    u32 code = *at++;
    // The lead byte tells how many bytes follow and how many of its own bits belong to the code.
    // For E2 80 83, two follow and 0xE2 keeps 2; adding six bits at a time gives 0x80 and then
    // 0x2003.
    int more = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
    code &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
    // The end is checked for each byte, so a sequence cut off by the end of the text is not read
    // past it.
    for (; more > 0 && at < end; --more) {
        code = (code << 6) | (*at++ & 0x3F);
    }
    *order = static_cast<u64>(at - static_cast<const u8*>(source->start));
    // The order just stored is the offset behind the character, not in front of it: a one-byte
    // first character gets 1. This is why the tests can ask for an order above 0.
    source->current = at;
    result->font = script->with_font ? script->font : nullptr;
    result->code = static_cast<s32>(code);
    return 1;
}

// Holds what a text source points to. The text, the script and the source are members, so they
// outlive the call that builds the string, and a test can look at the source or rewind it
// afterwards.
class FontString : public OpenFontFixture {
protected:
    s32 Make(const std::string& text, const void* detail = nullptr) {
        // The source keeps pointers into the text, so it is copied into a member first; a
        // temporary passed by the test would be gone once Make returns.
        stored = text;
        // Set on each call, because tests reset the script as a whole and that clears the font
        // too.
        script.font = handle;
        EXPECT_EQ(sceFontTextSourceInit(&source, stored.data(), static_cast<u32>(stored.size()),
                                        Utf8Parser, &script),
                  0);
        return sceFontCreateString(&memory, &source, detail, &string);
    }
    // Does nothing without a string, so it may follow a Make that failed. Destroying sets the
    // pointer to null, and a second call is then harmless. There is no TearDown for this, so each
    // test destroys the strings it makes.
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
    // The literal is split before the c because a hex escape takes as many hex digits as follow,
    // and c is one. The text is nine bytes for six characters: U+00AD takes two bytes and U+2003
    // takes three.
    ASSERT_EQ(Make("a b\xC2\xAD"
                   "c\xE2\x80\x83"),
              0);
    ASSERT_NE(string, nullptr);
    u32 count = 0;
    OrbisFontCharacter* first = sceFontStringRefersTextCharacters(string, &count);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(count, 6u);
    const u32 codes[] = {'a', ' ', 'b', 0xAD, 'c', 0x2003};
    // Both queries answer with the character's own code where it belongs to the class and with 0
    // where it does not, so the tables hold codes and not flags. U+00AD is a format character but
    // no white space.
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
        // Starts at 7 so that the 0 expected below must have been written by the call.
        s32 level = 7;
        EXPECT_EQ(sceFontCharacterGetBidiLevel(c, &level), 0);
        EXPECT_EQ(level, 0);
        u64 order = 0;
        EXPECT_EQ(sceFontCharacterGetTextOrder(c, &order), 0);
        EXPECT_GT(order, 0u);
    }
    // Six steps from the first character lead past the last one, where the chain ends in null.
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(sceFontCharacterRefersTextBack(first), nullptr);
    // The characters also lie side by side in memory, so the neighbour reached by pointer
    // arithmetic and the one reached through the links have to agree.
    EXPECT_EQ(sceFontCharacterRefersTextBack(first + 1), first);
    EXPECT_EQ(sceFontStringGetTerminateCode(string), 0x55u);
    EXPECT_EQ(sceFontStringGetTerminateOrder(string), stored.size());
    EXPECT_EQ(sceFontStringGetWritingForm(string), 16u);

    // The render range.
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, nullptr, nullptr, &count), first);
    EXPECT_EQ(count, 6u);
    // The range includes its last character. An end before the start therefore gives nothing and a
    // count of 0, while the same character at both ends, as in the next query, gives one.
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, first + 2, first + 1, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, first + 3, first + 3, &count), first + 3);
    EXPECT_EQ(count, 1u);
    OrbisFontCharacter stranger{};
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, &stranger, nullptr, &count), nullptr);
    // Eight bytes into the first character: an address within the string's own storage but not the
    // start of a character. A check of the bounds alone would let it through.
    auto* between = reinterpret_cast<OrbisFontCharacter*>(reinterpret_cast<u8*>(first) + 8);
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, between, nullptr, &count), nullptr);
    // The count is required, even where the range itself is fine.
    EXPECT_EQ(sceFontStringRefersRenderCharacters(string, nullptr, nullptr, nullptr), nullptr);
    Destroy();
    EXPECT_EQ(string, nullptr);
    EXPECT_EQ(sceFontDestroyString(&string), ORBIS_FONT_ERROR_INVALID_STRING);
}

TEST_F(FontString, TheParserIsStoppedAt4096Characters) {
    // The end takes a parser call of its own, so 4095 characters need 4096 calls. With 4096
    // characters the call number 4096 still brings a character, and the end would come one call
    // too late.
    EXPECT_EQ(Make(std::string(4095, 'x')), 0);
    u32 count = 0;
    sceFontStringRefersTextCharacters(string, &count);
    EXPECT_EQ(count, 4095u);
    Destroy();
    script = {};
    // A pointer that is not null and belongs to no string, so the null expected after the failure
    // shows that creation clears the caller's pointer itself.
    string = reinterpret_cast<HleFontString*>(std::uintptr_t{1});
    EXPECT_EQ(Make(std::string(4096, 'x')), ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE);
    EXPECT_EQ(string, nullptr);
    EXPECT_TRUE(LoggedContains("exceeded parser safety limit (4096)"));
    // An empty text: the end at once.
    script = {};
    ASSERT_EQ(Make(""), 0);
    EXPECT_EQ(source.end, nullptr);
    // A string without characters is valid: there is no first character, and the count is written
    // as 0 instead of being left at its old value.
    EXPECT_EQ(sceFontStringRefersTextCharacters(string, &count), nullptr);
    EXPECT_EQ(count, 0u);
    Destroy();
}

TEST_F(FontString, ParserAnswersAndBadDetailsGetTheirCodesAndLeaveNothing) {
    // Taken before any string exists. Each failure below has to bring the count back to this,
    // including what was set aside for characters parsed before the error.
    const std::size_t base = Live();
    struct Case {
        const char* name;
        s32 state;
        s32 code;
        s32 result;
    };
    // With state -1 the parser's code is passed on only if it is negative as a signed number:
    // 0x80020002 comes back unchanged, while 5 is replaced by the general text source error.
    // States outside the known ones get that error too.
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
        // The third call fails, after \"a\" and \"b\" have been taken, so there is something to
        // clean up.
        script.fail_at = 2;
        script.state = c.state;
        script.code = c.code;
        EXPECT_EQ(Make("abcdef"), c.result);
        EXPECT_EQ(string, nullptr);
        EXPECT_EQ(Live(), base);
    }
    // The detail block as creation reads it from a plain pointer: the magic at offset 0, two
    // single bytes at 2 and 3, the bits at 4 and the font at 8. The order and sizes of the fields
    // must stay as they are.
    struct Detail {
        u16 magic;
        u8 b2;
        u8 b3;
        u32 bits;
        OrbisFontHandle* font;
    };
    // Each refused row breaks one rule and leaves the rest in order. Together with the last row
    // they mark the limits: 1 passes and 2 fails in the first byte, 7 passes and 8 fails in the
    // second, and the bits may be 0x80000007 but not 8.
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
    // The parser gives no font here either; the one in the detail is used for the characters, as
    // the query below shows.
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
    // A parser alone gets the source past the first check, but it was never set up by a successful
    // init and is still refused. This must happen before the parser runs, since it would follow a
    // null script.
    blank.parser = Utf8Parser;
    EXPECT_EQ(sceFontCreateString(&memory, &blank, nullptr, &string),
              ORBIS_FONT_ERROR_INVALID_TEXT_SOURCE);
    // The source is made valid first, so that in the next two calls the memory and then the
    // missing result pointer are the only things wrong.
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
    // This test sets up the source without Make, so it has to put the font into the script itself.
    script.font = handle;
    ASSERT_EQ(sceFontTextSourceInit(&source, "abc", 3, Utf8Parser, &script), 0);
    EXPECT_EQ(source.writingForm, 16u);
    ASSERT_EQ(sceFontTextSourceSetDefaultFont(&source, handle), 0);
    ASSERT_EQ(sceFontCreateString(&memory, &source, nullptr, &string), 0);
    // Building a string uses up the caller's own source: the parser has moved current to the end,
    // and a second string needs a rewind first. Rewinding leaves the default font in place.
    EXPECT_NE(source.current, source.start);
    ASSERT_EQ(sceFontTextSourceRewind(&source), 0);
    EXPECT_EQ(source.current, source.start);
    EXPECT_EQ(source.defaultFont, handle);
    // 15 and 19 lie just outside the forms that are taken, 16 being the default and 18 the highest
    // accepted here.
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
    // The outputs start with other values, so the zeros and the null show that a refused query
    // still clears what the caller passed in.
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

TEST_F(FontString, AWritingStepsThePenAndGrowsTheExtent) {
    ASSERT_EQ(sceFontSetScalePixel(handle, 20, 20), 0);
    ASSERT_EQ(Make("Ty"), 0);
    OrbisFontCharacter* first = sceFontStringRefersTextCharacters(string, nullptr);
    OrbisFontWriting writing;
    // Init has to cope with memory full of leftovers. A writing already in use gives back its old
    // characters when it is set up again, so these bytes must not be taken for such a writing.
    std::memset(&writing, 0xEE, sizeof(writing));
    ASSERT_EQ(sceFontWritingInit(&writing, string, first), 0);
    OrbisFontGlyphMetrics t{};
    OrbisFontGlyphMetrics y{};
    // Measured with the same font at the same scale, so the steps and the extent can be compared
    // with these numbers directly.
    ASSERT_EQ(sceFontGetCharGlyphMetrics(handle, 'T', &t), 0);
    ASSERT_EQ(sceFontGetCharGlyphMetrics(handle, 'y', &y), 0);
    // The string goes; the writing keeps its characters.
    Destroy();
    const OrbisFontRenderStep* one = sceFontWritingRefersRenderStep(&writing);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->x, 0.0f);
    EXPECT_EQ(one->code, u32{'T'});
    EXPECT_EQ(one->advance_x, t.horizontal_advance);
    // Worked out before the next step is asked for, so it does not depend on what the first step's
    // pointer shows after that.
    const float second_x = one->x + one->advance_x;
    const OrbisFontRenderStep* two = sceFontWritingRefersRenderStep(&writing);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->x, second_x);
    EXPECT_EQ(sceFontWritingRefersRenderStep(&writing), nullptr);
    float metrics[6] = {};
    ASSERT_EQ(sceFontWritingGetRenderMetrics(&writing, metrics), 0);
    EXPECT_FLOAT_EQ(metrics[0], t.horizontal_advance + y.horizontal_advance);
    // Heights count downwards from the baseline. A glyph with bearing 15 and height 20 reaches
    // from -15 to 5, so the top is the smallest negated bearing and the bottom the largest height
    // less bearing.
    EXPECT_FLOAT_EQ(metrics[2], std::min(-t.horizontal_bearing_y, -y.horizontal_bearing_y));
    EXPECT_FLOAT_EQ(metrics[3],
                    std::max(t.height - t.horizontal_bearing_y, y.height - y.horizontal_bearing_y));
    EXPECT_FLOAT_EQ(metrics[4], t.horizontal_bearing_x);
    // The right edge is that of the last glyph's image: the pen position of the second step, its
    // bearing and its width. It need not equal the total advance.
    EXPECT_FLOAT_EQ(metrics[5], second_x + y.horizontal_bearing_x + y.width);
    u8 letter[64];
    EXPECT_EQ(sceFontWritingRefersRenderStepCharacter(&writing, letter)->code, u32{'y'});
    EXPECT_EQ(letter[0x14], 1);
    EXPECT_EQ(letter[0x25], 1);

    // Invisible format characters, a glyph without metrics, and masks.
    ASSERT_EQ(Make("a\xC2\xAD\xF4\x8F\xBF\xBD"), 0);
    // The text decodes to \"a\", U+00AD and U+10FFFD, the last being a private-use code for which
    // the font has no glyph.
    first = sceFontStringRefersTextCharacters(string, nullptr);
    // A writing may begin at any character of the string; here \"a\" is skipped and the format
    // character is the first step.
    ASSERT_EQ(sceFontWritingInit(&writing, string, first + 1), 0);
    EXPECT_EQ(sceFontWritingRefersRenderStep(&writing)->profile, 0x101u);
    const OrbisFontRenderStep* missing = sceFontWritingRefersRenderStep(&writing);
    // A glyph whose metrics fail still gives a step, with no advance, so the pen stays put and the
    // writing does not end early.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->advance_x, 0.0f);
    EXPECT_EQ(missing->x, writing.pen[0]);
    EXPECT_TRUE(LoggedContains("step metrics failed"));
    ASSERT_EQ(sceFontWritingSetMaskInvisible(&writing, 1), 0);
    ASSERT_EQ(sceFontWritingInit(&writing, string, first + 1), 0);
    EXPECT_EQ(sceFontWritingSetMaskInvisible(&writing, 2), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    ASSERT_EQ(sceFontWritingSetMaskInvisible(&writing, 1), 0);
    // The same format character gave 0x101 without the mask.
    EXPECT_EQ(sceFontWritingRefersRenderStep(&writing)->profile, 1u);
    OrbisFontCharacter stranger{};
    // A failed init does not leave the old contents in place: the writing gives up its characters
    // and has no more steps.
    EXPECT_EQ(sceFontWritingInit(&writing, string, &stranger), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sceFontWritingRefersRenderStep(&writing), nullptr);
    EXPECT_EQ(writing.holds_characters, 0);
    Destroy();
    OrbisFontWriting none{};
    EXPECT_EQ(sceFontWritingGetRenderMetrics(&none, metrics), ORBIS_FONT_ERROR_INVALID_WRITING);
    EXPECT_EQ(sceFontWritingSetMaskInvisible(&none, 0), ORBIS_FONT_ERROR_INVALID_WRITING);
}

TEST_F(FontString, ReinitialisingAWritingGivesBackItsFirstString) {
    ASSERT_EQ(Make("ab"), 0);
    HleFontString* first_string = string;
    FontCharacterStore* store = first_string->characters;
    OrbisFontWriting writing{};
    ASSERT_EQ(sceFontWritingInit(&writing, first_string,
                                 sceFontStringRefersTextCharacters(first_string, nullptr)),
              0);
    // One reference belongs to the string and one to the writing, which is what lets a writing
    // outlive its string.
    EXPECT_EQ(store->references.load(), 2u);
    string = nullptr;
    ASSERT_EQ(Make("cd"), 0);
    ASSERT_EQ(
        sceFontWritingInit(&writing, string, sceFontStringRefersTextCharacters(string, nullptr)),
        0);
    // Setting the writing up with the second string gives back its hold on the first store. The
    // string still holds the other reference, so the store can be read here without danger.
    EXPECT_EQ(store->references.load(), 1u);
    ASSERT_EQ(sceFontDestroyString(&first_string), 0);
    // The first string is gone now, and the writing steps through the second one.
    EXPECT_NE(sceFontWritingRefersRenderStep(&writing), nullptr);
    Destroy();
}

TEST_F(FontString, ThePromptIsTracedOnlyWhenItIsTheWholeString) {
    ASSERT_EQ(sceFontSetScalePixel(handle, 16, 16), 0);
    struct Case {
        const char* text;
        std::size_t lines;
    };
    // The prompt has 16 characters and gives one line for each step. With the exclamation mark the
    // string has 17, and matching only its beginning would trace it by mistake.
    for (const Case c : {Case{"Press Any Button!", 0}, Case{"Press Any Button", 16}}) {
        // The log keeps growing over the rounds, so only the difference is counted.
        const std::size_t before = LoggedCount("TextTrace[Prompt]: step");
        ASSERT_EQ(Make(c.text), 0);
        OrbisFontWriting writing{};
        ASSERT_EQ(sceFontWritingInit(&writing, string,
                                     sceFontStringRefersTextCharacters(string, nullptr)),
                  0);
        // The loop needs no body: each call moves the writing on and writes the trace line, until
        // null marks the end.
        while (sceFontWritingRefersRenderStep(&writing) != nullptr) {
        }
        EXPECT_EQ(LoggedCount("TextTrace[Prompt]: step") - before, c.lines) << c.text;
        Destroy();
        // An init that fails makes the writing let go of its characters, which is needed before it
        // goes out of scope, as the string's own reference is already gone.
        ASSERT_EQ(sceFontWritingInit(&writing, nullptr, nullptr),
                  ORBIS_FONT_ERROR_INVALID_PARAMETER);
    }
    // The last traced step waits for its render on this thread, which logs and disarms it.
    EXPECT_EQ(CurrentTextTrace().active, 1);
    // The step left waiting is the last one, the \"n\" at the end of the prompt.
    EXPECT_EQ(CurrentTextTrace().code, u32{'n'});
    renderer = MakeRenderer();
    ASSERT_EQ(sceFontBindRenderer(handle, renderer), 0);
    // One byte per pixel: 36 rows of 64 bytes, matching the surface set up below.
    std::vector<u8> pixels(64 * 36);
    OrbisFontRenderSurface surface{};
    sceFontRenderSurfaceInit(&surface, pixels.data(), 64, 1, 64, 36);
    OrbisFontGlyphMetrics metrics{};
    OrbisFontRenderOutput result{};
    ASSERT_EQ(
        sceFontRenderCharGlyphImageHorizontal(handle, 'n', &surface, 3, 20, &metrics, &result), 0);
    // The index counts from 0, so the last of 16 characters is 15. Rendering the same code is what
    // ties this line to the waiting step.
    EXPECT_TRUE(LoggedContains("TextRender[Prompt]: index=15 code=U+006E"));
    EXPECT_EQ(CurrentTextTrace().active, 0);
    ASSERT_EQ(sceFontUnbindRenderer(handle), 0);
}

} // namespace
} // namespace FontTest
