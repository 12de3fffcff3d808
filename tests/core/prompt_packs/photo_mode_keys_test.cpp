// The photo mode's combination keys, drawn from key textures made by the tests with a label
// renderer that records what it was asked to draw.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/prompt_packs/gnf_maker.h"
#include "core/prompt_packs/gnf_pixels.h"
#include "core/prompt_packs/photo_mode_keys.h"

namespace {

using namespace PromptPacks;
using Rgba = std::array<std::uint8_t, 4>;

// Channels are either 0 or 255, so a pixel can be compared exactly after the round trip through a
// texture, away from scaled edges.
constexpr Rgba Red{255, 0, 0, 255};
constexpr Rgba Green{0, 255, 0, 255};
constexpr Rgba Blue{0, 0, 255, 255};
constexpr Rgba White{255, 255, 255, 255};
constexpr Rgba Clear{0, 0, 0, 0};

// Both corners belong to the block: {20, 50, 59, 85} covers 40 columns and 36 rows.
struct Block {
    std::uint32_t x0, y0, x1, y1; // inclusive
    Rgba colour;
};

std::vector<std::uint8_t> Pixels(std::uint32_t width, std::uint32_t height,
                                 const std::vector<Block>& blocks) {
    // Starts fully transparent, so what no block covers is Clear. The size is worked out in size_t
    // to keep the product from wrapping at 32 bits.
    std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4, 0);
    for (const Block& b : blocks) {
        for (std::uint32_t y = b.y0; y <= b.y1; ++y) {
            for (std::uint32_t x = b.x0; x <= b.x1; ++x) {
                // Blocks are painted in order and a later one replaces what lies under it. Corners
                // are not clipped, so they must lie inside the picture.
                std::memcpy(&rgba[(std::size_t{y} * width + x) * 4], b.colour.data(), 4);
            }
        }
    }
    return rgba;
}

std::vector<std::uint8_t> Texture(std::uint32_t width, std::uint32_t height,
                                  const std::vector<Block>& blocks) {
    Test::GnfSpec spec;
    spec.width = width;
    spec.height = height;
    std::vector<std::uint8_t> bytes = Test::MakeGnf(spec);
    // The header of the finished file is read back because WriteGnfPixels needs its description to
    // place the pixels as the texture stores them.
    const GnfTextureInfo info = ReadGnfHeader(bytes.data(), bytes.size());
    const auto rgba = Pixels(width, height, blocks);
    WriteGnfPixels(bytes.data(), bytes.size(), info, rgba.data(), rgba.size());
    return bytes;
}

// A decoded texture with rows packed one after another, four bytes a pixel. At does no bounds
// check, so callers must stay inside the picture.
struct Picture {
    std::uint32_t width = 0;
    std::vector<std::uint8_t> rgba;
    Rgba At(std::uint32_t x, std::uint32_t y) const {
        Rgba px;
        std::memcpy(px.data(), &rgba[(std::size_t{y} * width + x) * 4], 4);
        return px;
    }
};

Picture PictureOf(const std::vector<std::uint8_t>& bytes) {
    const GnfTextureInfo info = ReadGnfHeader(bytes.data(), bytes.size());
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a picture.
    EXPECT_TRUE(info.drawable);
    return {info.width, ReadGnfPixels(bytes.data(), bytes.size(), info)};
}

// Pixels are floats here, four to a pixel, unlike the byte pictures above.
PromptImage Image(std::uint32_t width, std::uint32_t height, std::vector<float> pixels) {
    return {width, height, std::move(pixels)};
}

// Feeds ComposePhotoComboKeys from a map of textures in place of an archive, and from a label
// renderer that paints one fixed block. SetUp gives the source keys distinct colours, so a test
// can tell from a pixel which part was drawn there. Tests may erase a texture or refuse labels
// before calling Compose; what comes back holds just the members that were redrawn.
class PhotoComboTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The L3 glyph in columns 20-59 and the plus sign in 65-76 of key 19.
        members["gcd/photomode_key_19.gnf"] =
            Texture(128, 128, {{20, 50, 59, 85, Red}, {65, 60, 76, 75, Green}});
        members["gcd/photomode_key_20.gnf"] = Texture(128, 128, {{40, 40, 79, 79, Blue}});
        // At 120 columns this key is by itself wider than the 108 that a combination may span, so
        // a combination using it has to be scaled down.
        members["gcd/photomode_key_05.gnf"] = Texture(128, 128, {{4, 30, 123, 69, Blue}});
        members["gcd/photomode_key_06.gnf"] = Texture(128, 128, {{50, 50, 59, 59, Blue}});
        // The members to be replaced start as solid white. A Clear pixel in a result therefore
        // shows that the old picture was wiped and not painted over.
        for (const char* combo :
             {"gcd/photomode_key_21.gnf", "gcd/photomode_key_22.gnf",
              "gcd/photomode_key_22_b.gnf", "gcd/photomode_key_23.gnf"}) {
            members[combo] = Texture(128, 128, {{0, 0, 127, 127, White}});
        }
        // Half the size of its partner, so the result must be fitted to the texture's own
        // dimensions.
        members["gcd/photomode_key_21_b.gnf"] = Texture(64, 64, {{0, 0, 63, 63, White}});
    }

    std::map<std::string, std::vector<std::uint8_t>> Compose(std::string_view layout,
                                                              const BindingMap& bindings) {
        return ComposePhotoComboKeys(
            layout, bindings,
            [this](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
                loaded.push_back(path);
                const auto found = members.find(path);
                // A missing texture is reported as nullopt, which lets a test erase a member to
                // see what then cannot be drawn.
                if (found == members.end()) {
                    return std::nullopt;
                }
                return found->second;
            },
            [this](const std::string& text) -> std::optional<std::vector<std::uint8_t>> {
                // The text is recorded before a refusal, so `rendered` lists what was asked for
                // and not what was delivered.
                rendered.push_back(text);
                if (refuse_labels) {
                    return std::nullopt;
                }
                // A block of 40 x 48 pixels, white like no source key, on a picture as large as
                // the 128 x 128 members.
                return Pixels(128, 128, {{30, 44, 69, 91, White}});
            });
    }

    std::map<std::string, std::vector<std::uint8_t>> members;
    std::vector<std::string> loaded;
    std::vector<std::string> rendered;
    bool refuse_labels = false;
};

TEST(PhotoModeKeys, TheTexturesToLoadComeOnceEachInOrder) {
    const std::vector<std::string> paths = PhotoModeKeyTextures();
    // Indices 0 to 16 are 17 textures and the five written members follow, 22 together. Key 19 is
    // a source and a written member at once, so it stands at the front and is not repeated in the
    // tail.
    ASSERT_EQ(paths.size(), 22u);
    EXPECT_EQ(paths[0], "gcd/photomode_key_19.gnf");
    EXPECT_EQ(paths[1], "gcd/photomode_key_01.gnf");
    EXPECT_EQ(paths[16], "gcd/photomode_key_17.gnf");
    EXPECT_EQ(std::vector<std::string>(paths.begin() + 17, paths.end()),
              (std::vector<std::string>{"gcd/photomode_key_21.gnf", "gcd/photomode_key_21_b.gnf",
                                        "gcd/photomode_key_22.gnf", "gcd/photomode_key_22_b.gnf",
                                        "gcd/photomode_key_23.gnf"}));
    EXPECT_EQ(FindPhotoKeyByButton("rstick"), "gcd/photomode_key_20.gnf");
    // Button names are matched with their case, and an unknown one gives nullopt.
    EXPECT_EQ(FindPhotoKeyByButton("RSTICK"), std::nullopt);
}

TEST(PhotoModeKeys, WhichCombinationsNeedDrawing) {
    struct Case {
        const char* layout;
        BindingMap bindings;
        bool any_but_camera; // whether a row other than the camera's needs drawing
    };
    const BindingMap defaults{{"qln_hide_ui_pad", "l3,r2"},
                              {"qln_collection_pad", "l3,l1"},
                              {"qln_picture_roll_pad", "l3,r1"}};
    // Bindings missing from the map count as the defaults, so {} gives the same answer as
    // `defaults`. An empty binding is different: on PlayStation it needs drawing for the hide row
    // but not for the collection row, while on xbox the collection row needs it as well.
    const std::vector<Case> cases{
        {"playstation", defaults, false},
        {"playstation", {}, false},
        {"xbox", defaults, false},
        {"playstation", {{"qln_collection_pad", ""}}, false},
        {"xbox", {{"qln_collection_pad", ""}}, true},
        {"playstation", {{"qln_hide_ui_pad", ""}}, true},
        {"playstation", {{"qln_picture_roll_pad", "l3,r2"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        // True in every case, because the camera's row needs drawing even with default bindings.
        // That hides the other rows, so these are asked one by one below.
        EXPECT_TRUE(AnyPhotoComboNeedsDrawing(c.layout, c.bindings));
        // Rows built by hand with the binding name and its default; "a" and "b" merely fill the
        // places of the texture paths, since nothing is loaded here.
        PhotoCombo hide{"qln_hide_ui_pad", "l3,r2", "gcd/photomode_key_19.gnf", "", ""};
        PhotoCombo collection{"qln_collection_pad", "l3,l1", "a", "b", ""};
        PhotoCombo roll{"qln_picture_roll_pad", "l3,r1", "a", "b", ""};
        const bool any = PhotoComboNeedsDrawing(c.layout, c.bindings, hide) ||
                         PhotoComboNeedsDrawing(c.layout, c.bindings, collection) ||
                         PhotoComboNeedsDrawing(c.layout, c.bindings, roll);
        EXPECT_EQ(any, c.any_but_camera);
    }
}

TEST(PhotoModeKeys, BackPaddlesInBindingsAndTheirNames) {
    // A paddle counts alone or as either half of a pair. Three parts are not a combination that
    // can be drawn, so "l3,r2,rpaddle_low" is false although it ends in a paddle, and upper case
    // does not match.
    const std::vector<std::pair<std::string, bool>> values{
        {"rpaddle_low", true},       {"l3,rpaddle_low", true},   {"lpaddle_high,r2", true},
        {"l3,r2,rpaddle_low", false}, {"RPADDLE_LOW", false},      {"l3,r2", false},
    };
    for (const auto& [value, uses] : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(BindingsUseBackPaddle({{"cross", "cross"}, {"qln_hide_ui_pad", value}}), uses);
    }
    EXPECT_EQ(PaddleLabel("xbox", "lpaddle_high"), "P3");
    EXPECT_EQ(PaddleLabel("switch", "rpaddle_low"), "SL");
    EXPECT_EQ(PaddleLabel("playstation", "lpaddle_low"), "L Fn");
    EXPECT_EQ(PaddleLabel("steamdeck", "rpaddle_high"), "R4");
    // An empty name means there is no label: the keyboard layout has none for a paddle, and r2 is
    // not a paddle.
    EXPECT_EQ(PaddleLabel("keyboard", "lpaddle_high"), "");
    EXPECT_EQ(PaddleLabel("xbox", "r2"), "");
}

TEST(PhotoModeKeys, CropFindsTheOpaqueBoxWithinItsColumns) {
    // 4 x 2: opaque pixels at (1, 0) and (3, 1).
    std::vector<float> px(4 * 2 * 4, 0.0f);
    // The index is (row * width + column) * 4 + 3, the alpha value of the pixel. An alpha of 0.5
    // is already enough to count as opaque.
    px[(0 * 4 + 1) * 4 + 3] = 0.5f;
    px[(1 * 4 + 3) * 4 + 3] = 1.0f;
    const PromptImage image = Image(4, 2, px);
    // The right column may lie beyond the picture and is cut to its width. The box then runs over
    // columns 1 to 3 and rows 0 to 1, so it is 3 x 2.
    const auto all = CropOpaque(image, 0, 99);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->width, 3u);
    EXPECT_EQ(all->height, 2u);
    // The first pixel of the crop is (1, 0) of the original, recognised by its alpha of 0.5.
    EXPECT_EQ(all->pixels[3], 0.5f);
    // Columns 0 to 2 leave out the pixel at (3, 1), so the box shrinks to one pixel in both
    // directions.
    const auto left = CropOpaque(image, 0, 2);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->width, 1u);
    EXPECT_EQ(left->height, 1u);
    // Nothing to crop gives no image: a column without opaque pixels, a range whose end lies
    // before its start, and an empty picture.
    EXPECT_FALSE(CropOpaque(image, 2, 2));
    EXPECT_FALSE(CropOpaque(image, 3, 1));
    EXPECT_FALSE(CropOpaque(Image(0, 0, {}), 0, 0));
}

TEST(PhotoModeKeys, ResizingWeighsTheCoveredArea) {
    // One row, red 1, 0, 1 stretched to 2 and squeezed from 2 to 3 columns.
    auto row = [](std::initializer_list<float> reds) {
        std::vector<float> px;
        for (float r : reds) {
            px.insert(px.end(), {r, 0.0f, 0.0f, 1.0f});
        }
        return px;
    };
    // Each new column covers two old ones: (1 + 0) / 2 is 0.5 and (1 + 1) / 2 is 1. Index 4 is the
    // red of the second pixel and index 7 its alpha.
    const PromptImage down = ResizeImage(Image(4, 1, row({1, 0, 1, 1})), 2, 1);
    EXPECT_FLOAT_EQ(down.pixels[0], 0.5f);
    EXPECT_FLOAT_EQ(down.pixels[4], 1.0f);
    EXPECT_FLOAT_EQ(down.pixels[7], 1.0f);
    // Each new column covers two thirds of an old one. The middle one takes a third from both
    // sides, (1/3 * 1 + 1/3 * 0) / (2/3) = 0.5, and is compared with a tolerance because thirds
    // are not exact in floating point.
    const PromptImage up = ResizeImage(Image(2, 1, row({1, 0})), 3, 1);
    EXPECT_FLOAT_EQ(up.pixels[0], 1.0f);
    EXPECT_NEAR(up.pixels[4], 0.5f, 1e-6);
    EXPECT_FLOAT_EQ(up.pixels[8], 0.0f);
    // The same weighing applies to rows: two rows of 1 and 0 merge into 0.5.
    const PromptImage tall = ResizeImage(Image(1, 2, row({1, 0})), 1, 1);
    EXPECT_FLOAT_EQ(tall.pixels[0], 0.5f);
}

TEST_F(PhotoComboTest, DefaultsOnPlayStationRedrawOnlyTheCameraRotation) {
    const auto out = Compose("playstation", {});
    ASSERT_EQ(out.size(), 1u);
    const Picture camera = PictureOf(out.at("gcd/photomode_key_23.gnf"));
    // The member was solid white before, so Clear in two corners and in the middle means it was
    // emptied. With default bindings the other members are left out of the result and no label is
    // requested.
    for (const auto& [x, y] : {std::pair{0u, 0u}, {64u, 64u}, {127u, 127u}}) {
        EXPECT_EQ(camera.At(x, y), Clear);
    }
    EXPECT_TRUE(rendered.empty());
}

TEST_F(PhotoComboTest, L3PlusTheRightStickEndsAtColumn126OnRow68) {
    const auto out = Compose("playstation", {{"qln_rotate_camera_pad", "l3"}});
    // The parts are laid out with one free column between them: 40 + 1 + 12 + 1 + 23 is 77
    // columns, which fills 49 to 125 and leaves 126 as the first clear one.
    ASSERT_TRUE(out.contains("gcd/photomode_key_23.gnf"));
    const Picture camera = PictureOf(out.at("gcd/photomode_key_23.gnf"));
    // L3 40 wide at 49, the plus 12 wide at 90, the stick scaled to 23 at 103.
    EXPECT_EQ(camera.At(48, 60), Clear);
    EXPECT_EQ(camera.At(49, 60), Red);
    EXPECT_EQ(camera.At(88, 60), Red);
    EXPECT_EQ(camera.At(89, 67), Clear);
    EXPECT_EQ(camera.At(90, 67), Green);
    EXPECT_EQ(camera.At(101, 67), Green);
    EXPECT_EQ(camera.At(103, 67), Blue);
    EXPECT_EQ(camera.At(125, 67), Blue);
    EXPECT_EQ(camera.At(126, 67), Clear);
    // Heights 36, 16 and 23 centred on row 68.
    EXPECT_EQ(camera.At(60, 49), Clear);
    // 36 rows around row 68 run from 50 to 85. The plus sign's 16 rows start at 60, and the
    // stick's 23 rows run from 57 to 79.
    EXPECT_EQ(camera.At(60, 50), Red);
    EXPECT_EQ(camera.At(60, 85), Red);
    EXPECT_EQ(camera.At(60, 86), Clear);
    EXPECT_EQ(camera.At(95, 59), Clear);
    EXPECT_EQ(camera.At(95, 60), Green);
    EXPECT_EQ(camera.At(110, 57), Blue);
    EXPECT_EQ(camera.At(110, 79), Blue);
    EXPECT_EQ(camera.At(110, 80), Clear);
}

TEST_F(PhotoComboTest, AWideCombinationIsScaledToSpan108Columns) {
    const auto out = Compose("playstation", {{"qln_collection_pad", "l3,r2"}});
    ASSERT_TRUE(out.contains("gcd/photomode_key_21.gnf"));
    const Picture key = PictureOf(out.at("gcd/photomode_key_21.gnf"));
    // Columns 18 to 125 are 108 columns, so the scaled picture keeps the same right edge as the
    // narrow one in the test above.
    EXPECT_EQ(key.At(17, 68), Clear);
    EXPECT_EQ(key.At(18, 68), Red);
    EXPECT_EQ(key.At(125, 68), Blue);
    EXPECT_EQ(key.At(126, 68), Clear);
    // The second texture is 64 x 64: the same picture at half the size.
    ASSERT_TRUE(out.contains("gcd/photomode_key_21_b.gnf"));
    const Picture half = PictureOf(out.at("gcd/photomode_key_21_b.gnf"));
    // Row 34 is row 68 halved, and columns 4, 12 and 60 match 8, 24 and 120 of the large picture.
    // The points keep away from the edges, where scaling may blend colours.
    EXPECT_EQ(half.At(4, 34), Clear);
    EXPECT_EQ(half.At(12, 34), Red);
    EXPECT_EQ(half.At(60, 34), Blue);
}

TEST_F(PhotoComboTest, APaddleIsDrawnByTheLabelRendererUnderItsLayoutsName) {
    const auto out = Compose("xbox", {{"qln_hide_ui_pad", "lpaddle_high,r2"},
                                      {"qln_collection_pad", "rpaddle_low"}});
    // Labels are requested in the order of the rows, hide before collection, with the names that
    // the xbox layout gives these two paddles.
    EXPECT_EQ(rendered, (std::vector<std::string>{"P3", "P2"}));
    // Key 19 is both the source of the plus sign and the member written.
    ASSERT_TRUE(out.contains("gcd/photomode_key_19.gnf"));
    const Picture hide = PictureOf(out.at("gcd/photomode_key_19.gnf"));
    // The right half of the pair still ends at column 125, so a label on the left does not move
    // the edge.
    EXPECT_EQ(hide.At(125, 68), Blue);
    // A single paddle is the renderer's picture as it is.
    const Picture collection = PictureOf(out.at("gcd/photomode_key_21.gnf"));
    // The block is found at columns 30 to 69, where the renderer put it; it is neither cropped,
    // scaled nor moved to the right edge.
    EXPECT_EQ(collection.At(29, 60), Clear);
    EXPECT_EQ(collection.At(30, 60), White);
    EXPECT_EQ(collection.At(69, 91), White);
    EXPECT_EQ(collection.At(70, 91), Clear);
}

TEST_F(PhotoComboTest, RowsThatCannotBeDrawnLeaveTheirMembers) {
    // Three parts: "r2,r1" names no key texture. The collection's renderer gives nothing. The
    // picture roll names a button without a key texture.
    refuse_labels = true;
    const auto out = Compose("xbox", {{"qln_hide_ui_pad", "l3,r2,r1"},
                                      {"qln_collection_pad", "lpaddle_low"},
                                      {"qln_picture_roll_pad", "l3,cross"},
                                      {"qln_rotate_camera_pad", "l3"}});
    // A row that fails is left out of the result instead of being written half drawn, and it does
    // not stop the others: the camera's row, which needs no label, is still drawn.
    EXPECT_EQ(out.size(), 1u);
    EXPECT_TRUE(out.contains("gcd/photomode_key_23.gnf"));

    // Without key 19 nothing with L3 or a plus sign can be drawn.
    members.erase("gcd/photomode_key_19.gnf");
    // Even with r2 in place of L3 the camera's row needs the plus sign to join it to the right
    // stick, so nothing is left to write.
    EXPECT_TRUE(Compose("xbox", {{"qln_rotate_camera_pad", "r2"}}).empty());
}

TEST_F(PhotoComboTest, EmptyBindingsOnPlayStation) {
    const auto out =
        Compose("playstation", {{"qln_hide_ui_pad", ""}, {"qln_collection_pad", ""}});
    ASSERT_TRUE(out.contains("gcd/photomode_key_19.gnf"));
    // The point (30, 60) lies inside the red L3 block that SetUp painted into key 19, so Clear
    // shows that the old glyph is gone.
    EXPECT_EQ(PictureOf(out.at("gcd/photomode_key_19.gnf")).At(30, 60), Clear);
    // The collection member is not in the result, so the game's own texture stays for an empty
    // binding on this layout.
    EXPECT_FALSE(out.contains("gcd/photomode_key_21.gnf"));
}

} // namespace
