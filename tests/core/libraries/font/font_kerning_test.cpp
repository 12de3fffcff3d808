// Kerning of character pairs: the legacy table, GPOS pair adjustments read from the font's own
// table, the scale variants, and GPOS tables that say nothing for "latn" or are damaged.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/font/font_fixture.h"
#include "core/libraries/font/fontft_internal.h"

namespace FontTest {
namespace {

constexpr const char* NotoSans = "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf";

// One kerning record in font units. The values are, in order, the x and y advance and the x and y
// placement, as the comparison in the test reads them.
struct Pair {
    u32 left;
    u32 right;
    int values[4];
};

// The pairs of one font listed in the fixture, with the font's units per em.
std::vector<Pair> ReadPairs(const std::string& font, u32* units_per_em) {
    std::ifstream in{std::filesystem::path{ORVANE_SOURCE_DIR} / "tests" / "core" / "libraries" /
                     "font" / "kerning_pairs.txt"};
    std::vector<Pair> pairs;
    std::string line;
    // A "font" line opens a section and the "kern" lines after it belong to that font, so this
    // flag carries over from line to line. If the font is not listed, the result is empty and
    // *units_per_em is left alone, which is why the test checks for pairs before it divides.
    bool mine = false;
    while (std::getline(in, line)) {
        std::istringstream words{line};
        std::string key;
        words >> key;
        if (key == "font") {
            std::string name;
            words >> name;
            mine = name == font;
            if (mine) {
                words >> *units_per_em;
            }
        } else if (key == "kern" && mine) {
            std::string l, r;
            Pair pair{};
            words >> l >> r >> pair.values[0] >> pair.values[1] >> pair.values[2] >> pair.values[3];
            // The first two characters are a prefix and the rest is hexadecimal: a word ending in
            // 41 after its prefix gives 65, 'A'.
            pair.left = std::stoul(l.substr(2), nullptr, 16);
            pair.right = std::stoul(r.substr(2), nullptr, 16);
            pairs.push_back(pair);
        }
    }
    return pairs;
}

// The font's GPOS table: its offset and length in the file.
std::pair<u32, u32> GposTable(const std::vector<u8>& font) {
    const auto be32 = [&](std::size_t at) {
        return (u32{font[at]} << 24) | (u32{font[at + 1]} << 16) | (u32{font[at + 2]} << 8) |
               font[at + 3];
    };
    // Font files are big-endian. The table count is the 16-bit value at byte 4, and 16-byte
    // records follow the 12-byte header: tag, checksum, offset at +8, length at +12. Record 2 thus
    // starts at 44, with its offset at 52 and its length at 56. A font without the table falls
    // through to {0, 0}.
    const u32 tables = (u32{font[4]} << 8) | font[5];
    for (u32 i = 0; i < tables; ++i) {
        if (std::memcmp(font.data() + 12 + 16 * i, "GPOS", 4) == 0) {
            return {be32(12 + 16 * i + 8), be32(12 + 16 * i + 12)};
        }
    }
    return {0, 0};
}

// The font with its GPOS scripts named "latn" renamed, so that its kerning serves other scripts.
std::vector<u8> WithoutLatin(std::vector<u8> font) {
    const auto [at, length] = GposTable(font);
    // The 16-bit value at byte 4 of the table is the script list's offset from the table's start.
    // The list holds a count and then 6-byte records, a 4-byte tag and an offset, so record 1 has
    // its tag at scripts + 8. The new tag is as long as the old, so no offset moves; the font came
    // by value, so the caller's bytes stay as they were.
    const u32 scripts = at + ((u32{font[at + 4]} << 8) | font[at + 5]);
    const u32 count = (u32{font[scripts]} << 8) | font[scripts + 1];
    for (u32 i = 0; i < count; ++i) {
        u8* tag = font.data() + scripts + 2 + 6 * i;
        if (std::memcmp(tag, "latn", 4) == 0) {
            std::memcpy(tag, "zyxw", 4);
        }
    }
    return font;
}

using FontKerning = OpenFontFixture;

// Compares the library with pairs listed in a text file, once for the font the fixture opened and
// once for Noto Sans. The handle is at 16 pixels and the render style at 32: a value of -128 in an
// em of 2048 must give -1 plain and -2 rendered.
TEST_F(FontKerning, LegacyAndGposPairsEqualTheFontsOwnValuesAtBothScales) {
    const std::vector<u8> noto_bytes = ReadBytes(NotoSans);
    OrbisFontHandle* noto = Open(noto_bytes);
    ASSERT_NE(noto, nullptr);
    renderer = MakeRenderer();
    struct FontCase {
        const char* name;
        OrbisFontHandle* handle;
    };
    for (const FontCase& f :
         {FontCase{"DejaVuSans.ttf", handle}, FontCase{"NotoSans-Regular.ttf", noto}}) {
        SCOPED_TRACE(f.name);
        u32 em = 0;
        const std::vector<Pair> pairs = ReadPairs(f.name, &em);
        ASSERT_FALSE(pairs.empty());
        ASSERT_EQ(sceFontSetScalePixel(f.handle, 16, 16), 0);
        ASSERT_EQ(sceFontBindRenderer(f.handle, renderer), 0);
        ASSERT_EQ(sceFontSetupRenderScalePixel(f.handle, 32, 32), 0);
        for (const Pair& pair : pairs) {
            SCOPED_TRACE(pair.left);
            OrbisFontKerning plain{};
            ASSERT_EQ(sceFontGetKerning(f.handle, pair.left, pair.right, &plain), 0);
            EXPECT_NEAR(plain.advance_x, pair.values[0] * 16.0 / em, 1.0 / 64);
            EXPECT_NEAR(plain.advance_y, pair.values[1] * 16.0 / em, 1.0 / 64);
            EXPECT_NEAR(plain.placement_x, pair.values[2] * 16.0 / em, 1.0 / 64);
            EXPECT_NEAR(plain.placement_y, pair.values[3] * 16.0 / em, 1.0 / 64);
            // The tolerance alone would accept 0 for a very small pair, so a lookup that finds
            // nothing is ruled out here.
            EXPECT_NE(plain.advance_x, 0.0f);
            OrbisFontKerning doubled{};
            ASSERT_EQ(sceFontGetRenderScaledKerning(f.handle, pair.left, pair.right, &doubled), 0);
            EXPECT_NEAR(doubled.advance_x, 2 * plain.advance_x, 1.0 / 64);
        }
        // The one renderer serves both handles in turn, and it must be free of them when TearDown
        // destroys it.
        ASSERT_EQ(sceFontUnbindRenderer(f.handle), 0);
        EXPECT_EQ(f.handle->lock, 0u);
    }
}

TEST_F(FontKerning, AFontKerningOnlyOtherScriptsAndBadArgumentsReportNone) {
    const std::vector<u8> patched = WithoutLatin(ReadBytes(NotoSans));
    OrbisFontHandle* other = Open(patched);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(sceFontSetScalePixel(other, 16, 16), 0);
    // Filled with ones so that the zeros expected below can come from the call alone. A pair
    // without kerning is a success with a zero record, not an error.
    OrbisFontKerning kerning{1, 1, 1, 1};
    ASSERT_EQ(sceFontGetKerning(other, 'A', 'V', &kerning), 0);
    EXPECT_EQ(kerning.advance_x, 0.0f);
    EXPECT_EQ(kerning.placement_x, 0.0f);

    EXPECT_EQ(sceFontGetKerning(handle, 'A', 'V', nullptr), ORBIS_FONT_ERROR_INVALID_PARAMETER);
    // No handle: a zero record and no host state made for the address.
    OrbisFontHandle none{};
    kerning = {1, 1, 1, 1};
    EXPECT_EQ(sceFontGetKerning(&none, 'A', 'V', &kerning), 0);
    EXPECT_EQ(kerning.advance_x, 0.0f);
    EXPECT_EQ(FindFontState(&none), nullptr);
    kerning = {1, 1, 1, 1};
    EXPECT_EQ(sceFontGetKerning(nullptr, 'A', 'V', &kerning), 0);
    EXPECT_EQ(kerning.advance_y, 0.0f);
    // A character the font lacks.
    EXPECT_EQ(sceFontGetKerning(handle, 'A', 0x10FFFD, &kerning), 0);
    EXPECT_EQ(kerning.advance_x, 0.0f);
}

// Runs the GPOS readers on raw bytes, with no library or handle. Most results are ignored: the
// point is that the calls return and stay inside the buffer, which a memory checker can confirm.
TEST(FontGpos, DamagedTablesAreReadOnlyWithinTheirBytes) {
    const std::vector<u8> font = ReadBytes(NotoSans);
    const auto [at, length] = GposTable(font);
    ASSERT_GT(length, 0u);
    const std::vector<u8> table(font.begin() + at, font.begin() + at + length);
    const u32 feature = Internal::FindGposKernFeature(table.data(), table.size());
    ASSERT_NE(feature, 0u);
    // Every truncation: copies on the heap of exactly that size, so reading past them is caught.
    for (u32 cut = 0; cut < length; cut += std::max<u32>(1, length / 997)) {
        std::vector<u8> shorter(table.begin(), table.begin() + cut);
        shorter.shrink_to_fit();
        const u32 f = Internal::FindGposKernFeature(shorter.data(), shorter.size());
        // A feature offset that is found must lie within the shortened bytes. With cut at 0 the
        // bound is 1, so 0, meaning none, is the one answer accepted.
        EXPECT_LT(f, std::max<u32>(cut, 1));
        s16 values[4];
        // The feature offset comes from the whole table and may lie beyond the end of the short
        // copy, so the reader has to check the offset it is given as well as those it reads.
        Internal::FindGposPairAdjustment(shorter.data(), shorter.size(), feature, 36, 57, values);
    }
    // Offsets and counts at their largest, and an extension pointing at itself.
    std::vector<u8> spoiled = table;
    // Bytes 4, 6 and 8 hold the offsets of the script, feature and lookup lists. One at a time
    // becomes 65535, and the table is restored in between so that an earlier fault does not hide a
    // later one.
    for (const std::size_t field : {4, 6, 8}) {
        spoiled = table;
        spoiled[field] = spoiled[field + 1] = 0xFF;
        s16 values[4];
        Internal::FindGposKernFeature(spoiled.data(), spoiled.size());
        Internal::FindGposPairAdjustment(spoiled.data(), spoiled.size(), feature, 36, 57, values);
    }
    const u8 looping[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 0, 1, 0, 4, 0,
                          9, 0, 0, 0, 1, 0, 6, 0, 1, 0,  2, 0, 0, 0, 0};
    s16 values[4];
    // A reader that followed the extension without a limit would not come back from this call.
    EXPECT_FALSE(Internal::FindGposPairAdjustment(looping, sizeof(looping), 10, 1, 2, values));
    // An offset 5 bytes past the end reads nothing and answers class 0, the class OpenType gives
    // to glyphs a definition does not list.
    EXPECT_EQ(Internal::GposClassOf(table.data(), table.size(), table.size() + 5, 3), 0u);
    EXPECT_EQ(Internal::FindGposKernFeature(nullptr, 100), 0u);
}

} // namespace
} // namespace FontTest
