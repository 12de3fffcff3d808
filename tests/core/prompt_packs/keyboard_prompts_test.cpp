// The keyboard prompt composer on member maps, slots and textures made by the tests, with a font
// from a Debian font package standing in for the game's font.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/prompt_packs/gnf_maker.h"
#include "core/prompt_packs/gnf_pixels.h"
#include "core/prompt_packs/keyboard_prompts.h"
#include "support/logged_test.h"
#include "support/test_support.h"

namespace {

using namespace PromptPacks;
using Json = nlohmann::json;
using Rgba = std::array<std::uint8_t, 4>;

// The font has to be installed at this path: without it SetUp fails each ComposeTest instead of
// skipping it.
constexpr const char* FontPath = "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf";

// A file that can't be opened gives an empty vector, which SetUp checks for.
std::vector<std::uint8_t> ReadBytes(const char* path) {
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

// An 8_8_8_8 texture (exact pixels) or a BC7 one, filled with one colour.
std::vector<std::uint8_t> Texture(std::uint32_t width, std::uint32_t height, Rgba fill,
                                  std::uint32_t format = 10) {
    // The selects stay at their default order, so the fill's four bytes arrive as red, green, blue
    // and alpha in the texel.
    Test::GnfSpec spec;
    spec.format = format;
    spec.width = width;
    spec.height = height;
    auto bytes = Test::MakeGnf(spec);
    const GnfTextureInfo info = ReadGnfHeader(bytes.data(), bytes.size());
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        std::memcpy(pixels.data() + i, fill.data(), 4);
    }
    WriteGnfPixels(bytes.data(), bytes.size(), info, pixels.data(), pixels.size());
    return bytes;
}

// A texture's pixels in plain rows, without tiles or padding, so that tests can name a pixel by x
// and y.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    // There is no range check: x and y must lie inside the picture.
    Rgba At(std::uint32_t x, std::uint32_t y) const {
        Rgba px;
        std::memcpy(px.data(), rgba.data() + (std::size_t{y} * width + x) * 4, 4);
        return px;
    }
    // The box of pixels whose alpha is at least 128: x0, y0, x1, y1 (inclusive), or all -1.
    std::array<int, 4> Ink() const {
        std::array<int, 4> box{-1, -1, -1, -1};
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                if (At(x, y)[3] < 128) {
                    continue;
                }
                const int ix = static_cast<int>(x);
                const int iy = static_cast<int>(y);
                // A negative x0 marks a box that has no pixel yet. The first inked pixel sets all
                // four sides, since taking the minimum with -1 would keep -1 for good.
                if (box[0] < 0) {
                    box = {ix, iy, ix, iy};
                }
                box = {std::min(box[0], ix), std::min(box[1], iy), std::max(box[2], ix),
                       std::max(box[3], iy)};
            }
        }
        return box;
    }
};

// The length comes from the texture's own size word at byte 12 and not from the member's size, so
// one texture can be read out of a member that holds several.
Picture PictureOf(const std::vector<std::uint8_t>& member, std::size_t offset = 0) {
    const std::uint8_t* texture = member.data() + offset;
    std::uint32_t length;
    std::memcpy(&length, texture + 12, 4);
    const GnfTextureInfo info = ReadGnfHeader(texture, length);
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(info.drawable);
    return {info.width, info.height, ReadGnfPixels(texture, length, info)};
}

// Written in lower case; slots that spell the names in another case must still find this entry.
const MemberKey Key{"quillarc_chunk0.psarc", "gcd/key.gnf"};

// Runs the composer the way a caller would: Draw writes the slots to a file, Compose reads it and
// changes `members` in place, and the test then looks at pixels and log lines. Drawing adds to
// what a texture already holds, so tests set members[Key] anew before a Draw whose result they
// check.
class ComposeTest : public Test::LoggedTest {
protected:
    void SetUp() override {
        LoggedTest::SetUp();
        font = ReadBytes(FontPath);
        ASSERT_FALSE(font.empty()) << FontPath;
        // The parts are the text, the icon's name, the colour, and whether that colour counts.
        // With no text the icon is drawn.
        labels["cross"] = {"", "minus", {}, false};
    }

    // A slot of the member in Key; `extra` adds or replaces keys.
    static Json SlotAt(float cx, float cy, Json extra = Json::object()) {
        Json slot = {{"archive", "quillarc_chunk0.psarc"},
                     {"member", "gcd/key.gnf"},
                     {"button", "cross"},
                     {"center", {cx, cy}}};
        // Keys in `extra` win over the defaults above, so a test can also replace the centre or
        // the button with a damaged value.
        slot.update(extra);
        return slot;
    }

    // (A braced list of one JSON value would be that value, not a list: hence the vector.)
    void Draw(const std::vector<Json>& slots, const std::set<std::string>* pad = nullptr,
              const MemberMap* blanks = nullptr) {
        // The same name is used for each Draw of a test, so a later call replaces the earlier
        // slots.
        const auto path = tmp / "slots.json";
        Json file = {{"format", 1}, {"slots", Json::array()}};
        for (const Json& slot : slots) {
            file["slots"].push_back(slot);
        }
        // A failed write leaves Draw, not the calling test, which then goes on to fail on its
        // pixels.
        ASSERT_TRUE(::Test::WriteFile(path, file.dump()));
        // A null `pad` draws the keyboard prompts; a set of button names draws the pad prompts,
        // which also need `blanks`.
        Compose(path, font.data(), font.size(), labels, members, pad, blanks);
    }

    std::vector<std::uint8_t> font;
    PromptLabels labels;
    // Both the input and the result of Compose.
    MemberMap members;
};

// A "minus" of cap 20 is 16 x 4 pixels: with its centre on whole pixels it covers whole pixels.
void ExpectMinusAt(const Picture& picture, std::uint32_t cx, std::uint32_t cy, Rgba inside,
                   Rgba outside) {
    // Checks the label and a border one pixel wide: for a centre of (32, 16) the label is x 24 to
    // 39 and y 14 to 17, the area x 23 to 40 and y 13 to 18. The centre must be at least (9, 3),
    // or the unsigned subtraction wraps, and the border must fit in the picture.
    for (std::uint32_t y = cy - 3; y <= cy + 2; ++y) {
        for (std::uint32_t x = cx - 9; x <= cx + 8; ++x) {
            const bool in = x >= cx - 8 && x < cx + 8 && y >= cy - 2 && y < cy + 2;
            EXPECT_EQ(picture.At(x, y), in ? inside : outside) << x << "," << y;
        }
    }
}

TEST_F(ComposeTest, ShapesFillTheirBoxInTheLabelsOrTheSlotsColour) {
    struct Case {
        const char* what;
        Json extra;
        bool coloured;
        Rgba expected;
    };
    // The label's colour wins when the label is coloured and the slot has a recipe such as
    // face_key. Otherwise the slot's rgb is used, and white when it has none; key_cap shows that
    // not just any recipe name brings the label's colour in.
    const Case cases[] = {
        {"white by default", Json::object(), false, {255, 255, 255, 255}},
        {"the slot's rgb", {{"rgb", {255, 0, 0}}}, false, {255, 0, 0, 255}},
        {"the label's colour with a recipe", {{"rgb", {255, 0, 0}}, {"recipe", "face_key"}},
         true, {82, 161, 251, 255}},
        {"a recipe without a label colour", {{"rgb", {0, 255, 0}}, {"recipe", "button_disc"}},
         false, {0, 255, 0, 255}},
        {"a label colour without a recipe", {{"rgb", {0, 0, 255}}}, true, {0, 0, 255, 255}},
        {"another recipe name draws like any", {{"recipe", "key_cap"}}, true,
         {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        // A clear texture for each case, so that the colour of the case before can't be taken for
        // this one's.
        members[Key] = Texture(64, 32, {0, 0, 0, 0});
        labels["cross"] = {"", "minus", {82, 161, 251}, c.coloured};
        Draw({SlotAt(32, 16, c.extra)});
        SCOPED_TRACE(c.what);
        ExpectMinusAt(PictureOf(members[Key]), 32, 16, c.expected, {0, 0, 0, 0});
    }
    EXPECT_TRUE(LoggedContains("Prompt packs: drew 1 keyboard prompts in 1 textures"));
}

TEST_F(ComposeTest, AButtonWithoutALabelShowsADash) {
    members[Key] = Texture(64, 32, {0, 0, 0, 0});
    // SetUp gives a label to "cross" alone, so this name finds none. The dash has the size and
    // place of the "minus" icon, which lets the same check serve.
    Draw({SlotAt(32, 16, {{"button", "no such button"}})});
    ExpectMinusAt(PictureOf(members[Key]), 32, 16, {255, 255, 255, 255}, {0, 0, 0, 0});
}

TEST_F(ComposeTest, MaxWidthNarrowsShapes) {
    members[Key] = Texture(64, 32, {0, 0, 0, 0});
    labels["cross"] = {"", "plus", {}, false};
    // A plus of cap 20 is 18 pixels square; 9 pixels of width halve it both ways.
    Draw({SlotAt(32, 16, {{"max_width", 9}})});
    // Ink sides are inclusive, hence the + 1 for a size. The height is checked too, because a
    // shape keeps its proportions where text is first squeezed sideways.
    const auto ink = PictureOf(members[Key]).Ink();
    EXPECT_NEAR(ink[2] - ink[0] + 1, 9, 1);
    EXPECT_NEAR(ink[3] - ink[1] + 1, 9, 1);
}

TEST_F(ComposeTest, TextIsCentredOnTheCapHeightOrOnASymbolsOwnInk) {
    struct Case {
        const char* text;
        // Where the ink's vertical middle lies against the centre.
        float middle_offset;
        float tolerance;
    };
    // "g" hangs below the line, so its ink's middle lies below the centre; "?" is not a
    // letter or digit and is centred on its own ink.
    const Case cases[] = {{"A", 0.0f, 1.0f}, {"H", 0.0f, 1.0f}, {"?", 0.0f, 1.0f},
                          {"-", 0.0f, 1.0f}, {"g", 4.0f, 2.5f}};
    for (const Case& c : cases) {
        members[Key] = Texture(128, 64, {0, 0, 0, 0});
        labels["cross"] = {c.text, "", {}, false};
        Draw({SlotAt(64, 32)});
        const auto ink = PictureOf(members[Key]).Ink();
        // Ink gives -1 for an empty picture, and the middles computed below would mean nothing
        // then.
        ASSERT_GE(ink[0], 0) << c.text;
        // The + 1 turns inclusive pixels into edges: ink from 60 to 67 has its middle at (60 + 67
        // + 1) / 2 = 64.
        EXPECT_NEAR((ink[0] + ink[2] + 1) / 2.0f, 64.0f, 1.0f) << c.text;
        EXPECT_NEAR((ink[1] + ink[3] + 1) / 2.0f, 32.0f + c.middle_offset, c.tolerance)
            << c.text;
        // H has flat ends that neither overshoot nor hang below the line, so its ink height shows
        // the cap height itself; the slot names no cap, so 20 is the default.
        if (std::string_view{c.text} == "H") {
            // Capitals are "cap" pixels high.
            EXPECT_NEAR(ink[3] - ink[1] + 1, 20, 1);
        }
    }
}

TEST_F(ComposeTest, WideTextIsSqueezedTo78PercentBeforeItShrinks) {
    // Draws the current label on a fresh texture and gives the width and height of its ink. The
    // texture is wide enough that the unlimited text isn't cut off at its sides.
    auto ink_of = [&](Json extra) {
        members[Key] = Texture(256, 64, {0, 0, 0, 0});
        Draw({SlotAt(128, 32, extra)});
        const auto ink = PictureOf(members[Key]).Ink();
        return std::pair{ink[2] - ink[0] + 1, ink[3] - ink[1] + 1};
    };
    labels["cross"] = {"WWWW", "", {}, false};
    const auto [width, height] = ink_of(Json::object());
    // The text must be wide enough for the limits below to differ by far more than the tolerance
    // of 2 pixels.
    ASSERT_GT(width, 60);
    // No limit at 0 or below.
    EXPECT_EQ(ink_of({{"max_width", 0}}), std::pair(width, height));
    EXPECT_EQ(ink_of({{"max_width", -5}}), std::pair(width, height));
    // A little too wide: only narrowed.
    const auto narrowed = ink_of({{"max_width", width * 0.9f}});
    EXPECT_NEAR(narrowed.first, width * 0.9f, 2.0f);
    EXPECT_EQ(narrowed.second, height);
    // Twice too wide: narrowed to 78 %, then made smaller as a whole to the limit.
    const auto shrunk = ink_of({{"max_width", width * 0.5f}});
    EXPECT_NEAR(shrunk.first, width * 0.5f, 2.0f);
    EXPECT_NEAR(shrunk.second, height * 0.5f / 0.78f, 1.5f);
}

TEST_F(ComposeTest, ASpaceMovesThePenWithoutInk) {
    auto width_of = [&](const char* text) {
        members[Key] = Texture(128, 64, {0, 0, 0, 0});
        labels["cross"] = {text, "", {}, false};
        Draw({SlotAt(64, 32)});
        const auto ink = PictureOf(members[Key]).Ink();
        return ink[2] - ink[0] + 1;
    };
    const int together = width_of("AA");
    const int apart = width_of("A A");
    // The margin of 3 pixels keeps rounding at the edges of the ink from passing for the width of
    // a space.
    EXPECT_GT(apart, together + 3);
    // A label of only a space has no ink: nothing is drawn.
    members[Key] = Texture(64, 32, {0, 0, 0, 0});
    labels["cross"] = {" ", "", {}, false};
    Draw({SlotAt(32, 16)});
    EXPECT_EQ(PictureOf(members[Key]).Ink()[0], -1);
}

TEST_F(ComposeTest, KnockoutCutsTheLabelOut) {
    members[Key] = Texture(64, 32, {255, 0, 0, 255});
    Draw({SlotAt(32, 16, {{"style", "knockout"}})});
    // Inside the label the colour goes to zero together with the alpha; the red around it must
    // stay as it was, with no soft edge.
    ExpectMinusAt(PictureOf(members[Key]), 32, 16, {0, 0, 0, 0}, {255, 0, 0, 255});
}

TEST_F(ComposeTest, GlowShowsItsHaloOnlyOnOpaqueArt) {
    const Json glow = {{"style", "glow"}, {"rgb", {0, 255, 0}}};
    members[Key] = Texture(64, 32, {100, 100, 100, 255});
    Draw({SlotAt(32, 16, glow)});
    Picture opaque = PictureOf(members[Key]);
    // Row 15 lies inside the label, which covers rows 14 to 17, and takes the slot's colour in
    // full.
    EXPECT_EQ(opaque.At(32, 15), (Rgba{0, 255, 0, 255}));
    // One row above the label: tinted green by the halo.
    const Rgba halo = opaque.At(32, 13);
    // The art is grey at 100, so green above and red below that value show a blend of art and glow
    // without fixing the blur's exact strength.
    EXPECT_GT(halo[1], 100);
    EXPECT_LT(halo[0], 100);
    EXPECT_EQ(halo[3], 255);
    // Beyond the blur's reach the art stays.
    EXPECT_EQ(opaque.At(5, 5), (Rgba{100, 100, 100, 255}));

    members[Key] = Texture(64, 32, {0, 0, 0, 0});
    Draw({SlotAt(32, 16, glow)});
    Picture clear = PictureOf(members[Key]);
    EXPECT_EQ(clear.At(32, 15), (Rgba{0, 255, 0, 255}));
    // The same pixel that was tinted on opaque art stays fully clear here, while the label itself
    // is still drawn.
    EXPECT_EQ(clear.At(32, 13), (Rgba{0, 0, 0, 0}));
}

TEST_F(ComposeTest, NeonMakesTheWholeTextureOpaque) {
    const Json neon = {{"style", "neon"}, {"core", {255, 255, 255}}, {"glow", {255, 0, 0}}};
    // Clear but blue, so the test can tell whether the old colour shines through once the texture
    // becomes opaque.
    members[Key] = Texture(64, 32, {0, 0, 255, 0});
    Draw({SlotAt(32, 16, neon)});
    Picture picture = PictureOf(members[Key]);
    EXPECT_EQ(picture.At(32, 15), (Rgba{255, 255, 255, 255}));
    // Three rows above the label's top row. Red alone means glow over black: the texture's blue is
    // gone.
    const Rgba halo = picture.At(32, 11);
    EXPECT_GT(halo[0], 0);
    EXPECT_EQ(halo[1], 0);
    EXPECT_EQ(halo[2], 0);
    EXPECT_EQ(halo[3], 255);
    // An icon that does not exist draws nothing, but the style still blacks the texture out.
    labels["cross"] = {"", "no such icon", {}, false};
    members[Key] = Texture(16, 16, {0, 0, 255, 0});
    Draw({SlotAt(8, 8, neon)});
    picture = PictureOf(members[Key]);
    // Checks each of the 256 pixels, as nothing may be left of the blue: the column is i % 16 and
    // the row i / 16.
    for (std::uint32_t i = 0; i < 16 * 16; ++i) {
        ASSERT_EQ(picture.At(i % 16, i / 16), (Rgba{0, 0, 0, 255})) << i;
    }
}

TEST_F(ComposeTest, RingRaisesAlphaInsideItsDiscOnly) {
    members[Key] = Texture(64, 32, {255, 0, 0, 100});
    // The ring is a centre and a radius. The disc of radius 7 reaches x 25 to 38 on the centre
    // row, while the label covers 24 to 39, so pixel 39 is in the label but 7.5 from the centre
    // and outside the disc.
    Draw({SlotAt(32, 16, {{"style", "ring"}, {"ring", {32, 16, 10}}})});
    Picture picture = PictureOf(members[Key]);
    // In the disc (radius 10 - 3) and the label: opaque, the colour kept.
    EXPECT_EQ(picture.At(32, 15), (Rgba{255, 0, 0, 255}));
    // In the disc beside the label: a little more opaque.
    const Rgba near = picture.At(32, 19);
    // Row 19 is below the label but about 3.5 from the centre, well inside the disc. Just the
    // alpha may change here, and not all the way to 255.
    EXPECT_EQ(near[0], 255);
    EXPECT_GT(near[3], 100);
    EXPECT_LT(near[3], 255);
    // In the label but outside the disc, and far away: untouched.
    EXPECT_EQ(picture.At(39, 15), (Rgba{255, 0, 0, 100}));
    EXPECT_EQ(picture.At(5, 5), (Rgba{255, 0, 0, 100}));
}

TEST_F(ComposeTest, QtePaintsRowsAndTheSideBand) {
    struct Case {
        Json side;
        Rgba left_of_stroke;
    };
    // A list of one side colour serves for all rows, as the last colour repeats; null leaves the
    // band out.
    const Case cases[] = {{Json::array({Json::array({0, 255, 0})}), {0, 255, 0, 255}},
                          {Json(nullptr), {0, 0, 0, 0}}};
    for (const Case& c : cases) {
        members[Key] = Texture(64, 32, {0, 0, 0, 0});
        // The label's top rows are the texture's rows 0 to 3: row 0 takes the first colour,
        // the rows past the end the last.
        Draw({SlotAt(32, 2,
                     {{"style", "qte"},
                      {"rows", {{255, 0, 0}, {0, 0, 255}}},
                      {"side_rows", c.side}})});
        Picture picture = PictureOf(members[Key]);
        // The label covers rows 0 to 3 here, so row 1 takes the second colour, and row 3, past the
        // end of the list, repeats it.
        EXPECT_EQ(picture.At(30, 0), (Rgba{255, 0, 0, 255}));
        EXPECT_EQ(picture.At(30, 1), (Rgba{0, 0, 255, 255}));
        EXPECT_EQ(picture.At(30, 3), (Rgba{0, 0, 255, 255}));
        // The band reaches five pixels left of the stroke, which starts at x 24.
        EXPECT_EQ(picture.At(23, 1), c.left_of_stroke);
        // Pixels 23 and 19 are the two ends of the band of five; pixel 18 is the first one beyond
        // it and must stay clear in both cases.
        EXPECT_EQ(picture.At(19, 1), c.left_of_stroke);
        EXPECT_EQ(picture.At(18, 1), (Rgba{0, 0, 0, 0}));
    }
}

TEST_F(ComposeTest, SlotsOfOneTextureGroupWhateverTheCaseOfTheirNames) {
    members[Key] = Texture(64, 32, {0, 0, 0, 0});
    // A second texture of the same member at a later offset.
    const std::size_t second = members[Key].size();
    // A separate copy is needed, because a vector's own range can't be inserted into itself. The
    // second texture starts at 256 + 64 * 32 * 4 = 8448.
    const auto more = Texture(64, 32, {0, 0, 0, 0});
    members[Key].insert(members[Key].end(), more.begin(), more.end());
    Draw({SlotAt(16, 16, {{"archive", "QuillArc_Chunk0.PSARC"}, {"member", "GCD/Key.GNF"}}),
          SlotAt(48, 16),
          SlotAt(32, 16, {{"member", "gcd/KEY.gnf"}, {"offset", second}})});
    // The first two slots name one texture in different spellings and must count once; the third
    // has another offset and is a texture of its own.
    EXPECT_TRUE(LoggedContains("Prompt packs: drew 3 keyboard prompts in 2 textures"));
    ExpectMinusAt(PictureOf(members[Key]), 16, 16, {255, 255, 255, 255}, {0, 0, 0, 0});
    ExpectMinusAt(PictureOf(members[Key]), 48, 16, {255, 255, 255, 255}, {0, 0, 0, 0});
    ExpectMinusAt(PictureOf(members[Key], second), 32, 16, {255, 255, 255, 255}, {0, 0, 0, 0});
}

TEST_F(ComposeTest, BC7TexturesAreDrawnToo) {
    members[Key] = Texture(64, 32, {0, 0, 0, 0}, GnfFormatBc7);
    Draw({SlotAt(32, 16)});
    Picture picture = PictureOf(members[Key]);
    // Block (7, 3) covers rows 12 to 15, so it holds two clear rows and two white ones. Pixel (28,
    // 15) thus shows that a block of mixed content comes out right as well.
    EXPECT_EQ(picture.At(28, 15), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(picture.At(4, 4), (Rgba{0, 0, 0, 0}));
}

TEST_F(ComposeTest, PadModeResetsFromTheBlankAndDrawsOnlyTexturesWithPadButtons) {
    const MemberKey other{"quillarc_chunk0.psarc", "gcd/other.gnf"};
    MemberMap blanks;
    blanks[Key] = Texture(64, 32, {0, 0, 0, 0});
    blanks[other] = Texture(64, 32, {0, 0, 0, 0});
    // Opaque magenta stands for the prompts already in the texture. Where it is gone, the blank
    // was copied in; where it remains, the texture was not touched.
    members[Key] = Texture(64, 32, {255, 0, 255, 255});
    members[other] = Texture(64, 32, {255, 0, 255, 255});
    labels["triangle"] = {"", "minus", {}, false};
    // Of the buttons used below just "cross" is a pad button, so Key's texture qualifies through
    // its first slot and the other texture not at all.
    const std::set<std::string> pad{"cross"};
    Draw({SlotAt(32, 8),
          // Drawn because its texture has a pad button, whatever its own button.
          SlotAt(32, 24, {{"button", "triangle"}}),
          // Left out in pad mode.
          SlotAt(12, 16, {{"keyboard_only", true}}),
          SlotAt(32, 16, {{"member", "gcd/other.gnf"}, {"button", "square"}})},
         &pad, &blanks);
    const Picture drawn = PictureOf(members[Key]);
    ExpectMinusAt(drawn, 32, 8, {255, 255, 255, 255}, {0, 0, 0, 0});
    ExpectMinusAt(drawn, 32, 24, {255, 255, 255, 255}, {0, 0, 0, 0});
    // A label at (12, 16) would cover x 4 to 19, so this pixel would be white had the slot been
    // drawn, and magenta without the reset.
    EXPECT_EQ(drawn.At(12, 16), (Rgba{0, 0, 0, 0}));
    // It has a matching blank, yet keeps its bytes: without a pad button in any of its slots it
    // isn't even reset.
    EXPECT_EQ(members[other], Texture(64, 32, {255, 0, 255, 255}));
    EXPECT_TRUE(LoggedContains("Prompt packs: drew 2 pad prompts in 1 textures"));
}

TEST_F(ComposeTest, PadModeNeedsMatchingBlanks) {
    const std::set<std::string> pad{"cross"};
    const auto original = Texture(64, 32, {255, 0, 255, 255});
    // No blank map at all.
    members[Key] = original;
    Draw({SlotAt(32, 16)}, &pad, nullptr);
    EXPECT_EQ(members[Key], original);
    EXPECT_TRUE(LoggedContains("Prompt packs: drew 0 pad prompts in 0 textures"));
    // A blank of another size.
    MemberMap blanks;
    // Half the width of the member's texture. Copying it would spoil the member, so the texture is
    // left as it is and named in the log.
    blanks[Key] = Texture(32, 32, {0, 0, 0, 0});
    Draw({SlotAt(32, 16)}, &pad, &blanks);
    EXPECT_EQ(members[Key], original);
    EXPECT_TRUE(LoggedContains("Prompt packs: gcd/key.gnf differs from the blank texture; its "
                               "pad prompts stay as they are"));
    EXPECT_NE(LoggedLine("differs from the blank").find("<Warning>"), std::string::npos);
    // No blank for this member: passed over without a message.
    blanks.clear();
    // The map is not empty, so this is a failed lookup and differs from the null map at the start
    // of the test.
    blanks[{"quillarc_chunk0.psarc", "gcd/elsewhere.gnf"}] = original;
    Draw({SlotAt(32, 16)}, &pad, &blanks);
    EXPECT_EQ(members[Key], original);
}

TEST_F(ComposeTest, DamagedInputIsRefusedWithItsLogLineAndChangesNothing) {
    const auto original = Texture(64, 32, {1, 2, 3, 4});
    struct Case {
        const char* what;
        const char* file; // null: no file at all
        bool bad_font;
        const char* line;
        const char* level;
    };
    // The case of the bad font has a readable slots file, so the font alone can stop it. The last
    // case is no failure: an empty list is valid and is reported at the info level with zero
    // counts.
    const Case cases[] = {
        {"no file", nullptr, false, "Prompt packs: the keyboard slots are missing or damaged",
         "<Error>"},
        {"not JSON", "{\"slots\": [", false,
         "Prompt packs: the keyboard slots are missing or damaged", "<Error>"},
        {"not an object", "[]", false, "Prompt packs: the keyboard slots are missing or damaged",
         "<Error>"},
        {"slots not a list", "{\"slots\": {}}", false,
         "Prompt packs: the keyboard slots are missing or damaged", "<Error>"},
        {"no slots", "{\"format\": 1}", false,
         "Prompt packs: the keyboard slots are missing or damaged", "<Error>"},
        {"a font that is no font", "{\"slots\": []}", true,
         "Prompt packs: the keyboard prompts' font did not load", "<Error>"},
        {"no slot at all", "{\"slots\": []}", false,
         "Prompt packs: drew 0 keyboard prompts in 0 textures", "<Info>"},
    };
    for (const Case& c : cases) {
        members[Key] = original;
        // The case's name is part of the file name, so the case without a file can't pick up one
        // written by another case.
        const auto path = tmp / (std::string{"slots_"} + c.what + ".json");
        if (c.file != nullptr) {
            ASSERT_TRUE(::Test::WriteFile(path, c.file));
        }
        std::vector<std::uint8_t> garbage(4096, 0x5A);
        const auto& bytes = c.bad_font ? garbage : font;
        Compose(path, bytes.data(), bytes.size(), labels, members, nullptr, nullptr);
        EXPECT_EQ(members[Key], original) << c.what;
        const std::string line = LoggedLine(c.line);
        EXPECT_NE(line.find(c.level), std::string::npos) << c.what << ": " << Logged();
        // The line must also carry the name of the function that logged it and its log class, not
        // just the message.
        EXPECT_NE(line.find("Compose"), std::string::npos) << line;
        EXPECT_NE(line.find("[Loader]"), std::string::npos) << line;
    }
}

TEST_F(ComposeTest, AnUndrawableTextureIsNamedAndLeftAlone) {
    std::vector<std::uint8_t> junk(300, 0x11);
    const std::uint32_t length = 300;
    // The size word agrees with the member's 300 bytes, so the texture is refused for the rest of
    // its header, which is filled with 0x11 and lacks the magic.
    std::memcpy(junk.data() + 12, &length, 4);
    members[Key] = junk;
    Draw({SlotAt(8, 8)});
    EXPECT_EQ(members[Key], junk);
    EXPECT_TRUE(LoggedContains(
        "Prompt packs: gcd/key.gnf is not a texture the keyboard prompts can draw on"));
    // It still counts as a texture; its slots do not count as prompts.
    EXPECT_TRUE(LoggedContains("Prompt packs: drew 0 keyboard prompts in 1 textures"));
}

TEST_F(ComposeTest, DamagedSlotsAreSkippedAndTheOthersDrawn) {
    members[Key] = Texture(64, 32, {0, 0, 0, 0});
    // The log names a slot by its place in this list, so the numbers checked below depend on the
    // order; a slot added in the middle shifts those after it. Number 2 is the good one.
    const std::vector<Json> slots = {
        Json{{"member", "gcd/key.gnf"}, {"button", "cross"}}, // no centre
        Json("not a slot"),
        SlotAt(32, 16),
        SlotAt(10, 10, {{"style", "qte"}, {"rows", Json::array()}}),
        SlotAt(10, 10, {{"offset", -1}}),
        SlotAt(10, 10, {{"center", Json::array({10})}}),
        SlotAt(10, 10, {{"style", "glow"}}),
        SlotAt(10, 10, {{"style", "glow"}, {"rgb", {1, 2, 3}}, {"sigma", 0}}),
        SlotAt(10, 10, {{"style", "neon"}, {"core", {1, 2, 3}}}),
        SlotAt(10, 10, {{"style", "ring"}, {"ring", "round"}}),
        SlotAt(10, 10, {{"button", 7}}),
        SlotAt(10, 10, {{"rgb", {1, 2, "3"}}}),
        // A centre beyond any float, and an offset so large that adding to it wraps.
        SlotAt(10, 10, {{"center", {1e300, 3}}}),
        SlotAt(10, 10, {{"offset", 18446744073709551608ull}}),
    };
    Draw(slots);
    // All the numbers but 2 and 13 must have an error line of their own, which also shows that one
    // damaged slot doesn't end the run.
    for (const int damaged : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
        const std::string line =
            LoggedLine(fmt::format("Prompt packs: keyboard slot {} is damaged", damaged));
        EXPECT_NE(line.find("<Error>"), std::string::npos) << damaged << ": " << Logged();
    }
    EXPECT_FALSE(LoggedContains("keyboard slot 2 is damaged"));
    // Its offset is a valid unsigned number, 2^64 - 8, so the slot isn't called damaged. Adding
    // the 12 bytes up to the size word would wrap to 4 and look like a place inside the member;
    // the slot must be dropped instead, and its texture isn't counted below.
    EXPECT_FALSE(LoggedContains("keyboard slot 13 is damaged"));
    ExpectMinusAt(PictureOf(members[Key]), 32, 16, {255, 255, 255, 255}, {0, 0, 0, 0});
    EXPECT_TRUE(LoggedContains("Prompt packs: drew 1 keyboard prompts in 1 textures"));
}

// Compares whole textures byte for byte, so the height measured from the letter H must lead to the
// same scale as the one stored in the table.
TEST_F(ComposeTest, TheCapHeightFallsBackToTheLetterH) {
    // The same font with its OS/2 cap height cleared draws the same pixels.
    auto plain = [&](const std::vector<std::uint8_t>& bytes) {
        members[Key] = Texture(128, 64, {0, 0, 0, 0});
        labels["cross"] = {"Ab", "", {}, false};
        const auto path = tmp / "slots.json";
        EXPECT_TRUE(
            ::Test::WriteFile(path, Json{{"slots", Json::array({SlotAt(64, 32)})}}.dump()));
        // Called directly because Draw passes the fixture's font, and here the font is what
        // changes.
        Compose(path, bytes.data(), bytes.size(), labels, members, nullptr, nullptr);
        return members[Key];
    };
    std::vector<std::uint8_t> cleared = font;
    // Font files store numbers with the high byte first: bytes 2 and 202 make 2 * 256 + 202 = 714.
    const auto big16 = [&](std::size_t at) { return (cleared[at] << 8) | cleared[at + 1]; };
    const auto big32 = [&](std::size_t at) {
        return static_cast<std::size_t>(big16(at)) << 16 | big16(at + 2);
    };
    bool found = false;
    // The number of tables is at byte 4. The records start at byte 12 with 16 bytes each, the tag
    // first and the table's offset 8 bytes in.
    for (int table = 0; table < big16(4); ++table) {
        const std::size_t record = 12 + 16 * static_cast<std::size_t>(table);
        if (std::memcmp(cleared.data() + record, "OS/2", 4) == 0) {
            const std::size_t os2 = big32(record + 8);
            // The cap height sits at byte 88 of the table. Were it zero already, clearing it would
            // change nothing and the comparison would prove nothing.
            ASSERT_GT(big16(os2 + 88), 0);
            cleared[os2 + 88] = cleared[os2 + 89] = 0;
            found = true;
        }
    }
    // Without an OS/2 table the two fonts would be the same bytes and the test would pass for no
    // reason.
    ASSERT_TRUE(found);
    const auto with_table = plain(font);
    // Two empty textures would be equal too, so the label must have been drawn.
    EXPECT_NE(with_table, Texture(128, 64, {0, 0, 0, 0}));
    EXPECT_EQ(plain(cleared), with_table);
    EXPECT_FALSE(LoggedContains("did not load"));
}

} // namespace
