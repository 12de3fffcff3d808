// Prompt texture pixels on GNF textures made by the tests.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/prompt_packs/bc7.h"
#include "core/prompt_packs/gnf_pixels.h"
#include "core/prompt_packs/gnf_maker.h"

namespace {

using namespace PromptPacks;
using Test::GnfSpec;
using Test::MakeGnf;

// The vector's own size goes in as the stream size, so the size word at byte 12 must equal it. A
// test that resizes the bytes has to rewrite that word too.
GnfTextureInfo Header(const std::vector<std::uint8_t>& bytes) {
    return ReadGnfHeader(bytes.data(), bytes.size());
}

// Each field gets a value different from the maker's default where it can, and the pitch (32)
// differs from the width (30), so two fields read in each other's place would show.
TEST(GnfHeader, DrawableTexturesGiveTheirFields) {
    GnfSpec spec;
    spec.format = 41;
    spec.width = 30;
    spec.height = 17;
    spec.pitch = 32;
    spec.selects = {6, 5, 4, 1};
    spec.data_units = 2;
    const auto bytes = MakeGnf(spec);
    const GnfTextureInfo info = Header(bytes);
    ASSERT_TRUE(info.drawable);
    EXPECT_EQ(info.width, 30u);
    EXPECT_EQ(info.height, 17u);
    EXPECT_EQ(info.pitch, 32u);
    EXPECT_EQ(info.format, 41u);
    EXPECT_EQ(info.tileMode, 13u);
    EXPECT_EQ(info.dstSel, (std::array<std::uint32_t, 4>{6, 5, 4, 1}));
    // Two units of 256 bytes follow the 256-byte header, so the texel data starts at byte 768.
    EXPECT_EQ(info.dataOffset, 256u + 512u);
    EXPECT_EQ(info.word7, 0x12345678u);
}

// The first two cases show that the 9 x 9 base texture is accepted in both formats. The others
// each spoil it in one respect, so a wrong result points at the check named in `what`.
TEST(GnfHeader, EveryCheckRefusesItsTexture) {
    struct Case {
        const char* what;
        GnfSpec spec;
        // Runs on the finished bytes, for faults that a spec can't express; null leaves them as
        // made.
        void (*damage)(std::vector<std::uint8_t>&);
        bool drawable;
    };
    // 9 is just above a multiple of 8, so padding matters: 8_8_8_8 grows to 16 x 16 texels, and
    // BC7 from 3 x 3 blocks to 8 x 8. Both come to 1024 bytes.
    auto spec = [](auto change) {
        GnfSpec s;
        s.width = 9;
        s.height = 9;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"plain 8_8_8_8", spec([](GnfSpec&) {}), nullptr, true},
        {"plain BC7", spec([](GnfSpec& s) { s.format = 41; }), nullptr, true},
        {"fewer than 256 bytes", spec([](GnfSpec&) {}),
         [](std::vector<std::uint8_t>& b) {
             // The size word follows the cut, so the refusal can't come from a stream size that
             // disagrees with the buffer.
             b.resize(255);
             ::Test::PutWord(b, 12, 255);
         },
         false},
        {"another magic", spec([](GnfSpec&) {}), [](std::vector<std::uint8_t>& b) { b[3] = '2'; },
         false},
        {"stream size differs", spec([](GnfSpec&) {}),
         [](std::vector<std::uint8_t>& b) { ::Test::PutWord(b, 12, static_cast<std::uint32_t>(b.size() - 1)); },
         false},
        {"no texture", spec([](GnfSpec& s) { s.texture_count = 0; }), nullptr, false},
        {"mip levels", spec([](GnfSpec& s) { s.last_mip = 1; }), nullptr, false},
        {"2D-thin tiling", spec([](GnfSpec& s) { s.tiling = 14; }), nullptr, false},
        {"a cube", spec([](GnfSpec& s) { s.type = 11; }), nullptr, false},
        {"another format", spec([](GnfSpec& s) { s.format = 12; }), nullptr, false},
        {"padded data one byte short", spec([](GnfSpec& s) { s.extra = -1; }), nullptr, false},
        {"padded BC7 data one byte short", spec([](GnfSpec& s) {
             s.format = 41;
             s.extra = -1;
         }),
         nullptr, false},
        {"data offset past the end", spec([](GnfSpec& s) {
             // The negative extra takes the 256000 bytes of the offset away again: the buffer is
             // 1280 bytes long while its header puts the data at byte 256256.
             s.data_units = 1000;
             s.extra = -256000;
         }),
         nullptr, false},
        {"width above the pitch", spec([](GnfSpec& s) {
             // The maker pads from the pitch, so the data is complete for 8 texels a row, and what
             // is left to object to is the width of 16.
             s.width = 16;
             s.pitch = 8;
         }),
         nullptr, false},
        {"BC7 width above the pitch", spec([](GnfSpec& s) {
             // A pitch of 8 is 2 blocks, padded to 8 blocks or 32 pixels. A width of 40 needs 10
             // blocks, so it passes even the padded row.
             s.format = 41;
             s.width = 40;
             s.pitch = 8;
         }),
         nullptr, false},
    };
    for (const Case& c : cases) {
        auto bytes = MakeGnf(c.spec);
        if (c.damage != nullptr) {
            c.damage(bytes);
        }
        EXPECT_EQ(Header(bytes).drawable, c.drawable) << c.what;
    }
    // The padded size counts, not the unpadded one: 9 x 9 texels fit in far fewer bytes.
    GnfSpec fits;
    fits.width = 9;
    fits.height = 9;
    // 16 * 16 * 4 = 1024 against 9 * 9 * 4 = 324. The case one byte short thus still holds 1023
    // bytes, which a check of the unpadded size would accept.
    EXPECT_GT(::Test::PaddedTexelBytes(fits), 9u * 9u * 4u + 1u);
}

// Its texel data starts 16 bytes in, inside the header: a pixel write would change the header.
TEST(GnfHeader, TexelsInsideTheHeaderAreRefused) {
    std::ifstream in{std::filesystem::path{ORVANE_SOURCE_DIR} /
                         "tests/core/prompt_packs/data/gnf_texels_in_header.gnf",
                     std::ios::binary};
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>{in},
                                    std::istreambuf_iterator<char>{}};
    // A file that can't be opened gives an empty vector, so this also stops the test when the data
    // file is missing.
    ASSERT_EQ(bytes.size(), 1280u);
    const GnfTextureInfo info = Header(bytes);
    EXPECT_FALSE(info.drawable);
    const std::vector<std::uint8_t> before = bytes;
    // The buffer has the size that the info's own width and height ask for, so the write below
    // can't be turned away for a wrong pixel count.
    std::vector<std::uint8_t> pixels(std::size_t{info.width} * info.height * 4, 0xAB);
    WriteGnfPixels(bytes.data(), bytes.size(), info, pixels.data(), pixels.size());
    EXPECT_EQ(bytes, before);
}

TEST(GnfPixels, TexelsComeFromTheirThinTiles) {
    GnfSpec spec;
    spec.width = 16;
    spec.height = 16;
    auto bytes = MakeGnf(spec);
    // Element (x, y) and its place in units of one texel: 8 x 8 micro tiles, bits of x and y
    // interleaved inside a tile, two tiles per row.
    struct Place {
        std::uint32_t x, y, element;
    };
    // For (5, 3), x is 101 and y is 011 in binary: x gives 1 + 16 and y gives 2 + 8, together 27.
    // For (9, 9), the tile is number 3, which starts at 192, and (1, 1) inside it adds 3, giving
    // 195.
    const Place places[] = {{0, 0, 0},   {1, 0, 1},   {0, 1, 2},    {1, 1, 3},
                            {2, 0, 4},   {0, 2, 8},   {4, 0, 16},   {0, 4, 32},
                            {7, 7, 63},  {8, 0, 64},  {15, 7, 127}, {0, 8, 128},
                            {9, 9, 195}, {5, 3, 27},  {15, 15, 255}};
    // The first byte is the place's number plus one, so a texel fetched from another listed place
    // is recognised by its value. The zeroed texels between them can't pass either, as numbering
    // starts at 1.
    for (std::size_t i = 0; i < std::size(places); ++i) {
        std::uint8_t* texel = bytes.data() + 256 + places[i].element * 4;
        texel[0] = static_cast<std::uint8_t>(i + 1);
        texel[1] = 100;
        texel[2] = 200;
        texel[3] = 250;
    }
    const GnfTextureInfo info = Header(bytes);
    ASSERT_TRUE(info.drawable);
    const auto pixels = ReadGnfPixels(bytes.data(), bytes.size(), info);
    ASSERT_EQ(pixels.size(), 16u * 16u * 4u);
    for (std::size_t i = 0; i < std::size(places); ++i) {
        // The pixels come out row by row without tiles or padding, 16 to a row here.
        const std::uint8_t* px = pixels.data() + (places[i].y * 16 + places[i].x) * 4;
        EXPECT_EQ(px[0], i + 1) << places[i].x << "," << places[i].y;
        EXPECT_EQ(px[1], 100);
        EXPECT_EQ(px[2], 200);
        EXPECT_EQ(px[3], 250);
    }
}

// Selects 4 to 7 name texel bytes 0 to 3, while 0 and 1 read as the constants 0 and 255. With {0,
// 1, 4, 5}, writing (2, 4, 6, 8) drops the 2 and 4, puts 6 and 8 into bytes 0 and 1, and leaves 30
// and 40 in bytes 2 and 3.
TEST(GnfPixels, DestinationSelectsMapEveryChannel) {
    struct Case {
        std::array<std::uint32_t, 4> selects;
        std::array<std::uint8_t, 4> read;
        // What the texel holds after writing the pixel (2, 4, 6, 8).
        std::array<std::uint8_t, 4> written;
    };
    const Case cases[] = {
        {{4, 5, 6, 7}, {10, 20, 30, 40}, {2, 4, 6, 8}},
        {{6, 5, 4, 7}, {30, 20, 10, 40}, {6, 4, 2, 8}},
        {{0, 1, 4, 5}, {0, 255, 10, 20}, {6, 8, 30, 40}},
        {{7, 6, 5, 4}, {40, 30, 20, 10}, {8, 6, 4, 2}},
        // Other values read byte v mod 4 and are never written.
        {{2, 3, 6, 1}, {30, 40, 30, 255}, {10, 20, 6, 40}},
    };
    for (const std::uint32_t format : {10u, 41u}) {
        for (const Case& c : cases) {
            GnfSpec spec;
            spec.format = format;
            spec.width = 4;
            spec.height = 4;
            spec.selects = c.selects;
            auto bytes = MakeGnf(spec);
            const GnfTextureInfo info = Header(bytes);
            ASSERT_TRUE(info.drawable);
            std::uint8_t* data = bytes.data() + info.dataOffset;
            std::array<std::uint8_t, 64> block{};
            // The escapes are 10, 20, 30 and 40, the texel that the expected reads are worked out
            // from.
            for (int i = 0; i < 16; ++i) {
                std::memcpy(block.data() + i * 4, "\x0a\x14\x1e\x28", 4);
            }
            if (format == 41) {
                const Bc7Block encoded = EncodeBc7Block(block.data());
                // The flat block must survive encoding exactly. Otherwise a mismatch further down
                // could be the encoder's loss and not a wrong select.
                ASSERT_EQ(DecodeBc7Block(encoded.data()), block);
                std::memcpy(data, encoded.data(), 16);
            } else {
                for (int y = 0; y < 4; ++y) {
                    for (int x = 0; x < 4; ++x) {
                        // The two low bits of x and y interleaved, as inside a micro tile: (3, 2)
                        // gives 1 + 4 + 8 = 13. The rest of the padded 8 x 8 tile stays zero.
                        const int element = (x & 1) | (y & 1) << 1 | (x & 2) << 1 | (y & 2) << 2;
                        std::memcpy(data + element * 4, block.data(), 4);
                    }
                }
            }
            const auto pixels = ReadGnfPixels(bytes.data(), bytes.size(), info);
            ASSERT_EQ(pixels.size(), 64u);
            for (int i = 0; i < 16; ++i) {
                EXPECT_EQ(std::memcmp(pixels.data() + i * 4, c.read.data(), 4), 0)
                    << format << " select " << c.selects[0] << c.selects[1] << c.selects[2]
                    << c.selects[3];
            }
            std::vector<std::uint8_t> ones(64);
            for (int i = 0; i < 16; ++i) {
                std::memcpy(ones.data() + i * 4, "\x02\x04\x06\x08", 4);
            }
            WriteGnfPixels(bytes.data(), bytes.size(), info, ones.data(), ones.size());
            // BC7 has to be decoded before its bytes can be compared. The plain format is compared
            // in place through `data`, which stays valid because the write gets a bare pointer and
            // can't move the vector.
            const std::array<std::uint8_t, 64> after =
                format == 41 ? DecodeBc7Block(data) : std::array<std::uint8_t, 64>{};
            const std::uint8_t* texel = format == 41 ? after.data() : data;
            EXPECT_EQ(std::memcmp(texel, c.written.data(), 4), 0)
                << format << " select " << c.selects[0] << c.selects[1] << c.selects[2]
                << c.selects[3];
        }
    }
}

// Random data in every block: all eight modes, blocks without a mode, and blocks that the
// encoder would never write.
std::vector<std::uint8_t> RandomBc7Texture(std::uint32_t width, std::uint32_t height,
                                           GnfTextureInfo& info) {
    GnfSpec spec;
    spec.format = 41;
    spec.width = width;
    spec.height = height;
    auto bytes = MakeGnf(spec);
    // A fixed seed gives the same blocks on each run, so a failure can be repeated.
    std::mt19937 random{1234};
    for (std::size_t i = 256; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(random());
    }
    // Some blocks without a mode.
    for (std::size_t i = 256; i < bytes.size(); i += 16 * 7) {
        // A BC7 block's mode is the place of the lowest set bit in its first byte, so a zero there
        // leaves it without one. The step of 112 bytes hits every seventh block.
        bytes[i] = 0;
    }
    info = Header(bytes);
    return bytes;
}

// Encoding random blocks afresh would not give their bytes back, so this passes just when the
// write leaves a block alone whose pixels did not change.
TEST(GnfPixels, WritingBackWhatWasReadChangesNoByte) {
    // 64 x 40 is made of whole blocks. 30 x 13 cuts through its last column and row, and its
    // padding adds four rows of blocks that lie outside the picture altogether.
    for (const auto& [width, height] : {std::pair{64u, 40u}, std::pair{30u, 13u}}) {
        GnfTextureInfo info;
        auto bytes = RandomBc7Texture(width, height, info);
        ASSERT_TRUE(info.drawable);
        const auto before = bytes;
        const auto pixels = ReadGnfPixels(bytes.data(), bytes.size(), info);
        WriteGnfPixels(bytes.data(), bytes.size(), info, pixels.data(), pixels.size());
        EXPECT_EQ(bytes, before);
    }
    // The same for plain texels: 12 x 5 is stored as 16 x 8, and the random bytes of the padding
    // must survive as well.
    GnfSpec spec;
    spec.width = 12;
    spec.height = 5;
    auto bytes = MakeGnf(spec);
    std::mt19937 random{7};
    for (std::size_t i = 256; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(random());
    }
    const auto before = bytes;
    const GnfTextureInfo info = Header(bytes);
    const auto pixels = ReadGnfPixels(bytes.data(), bytes.size(), info);
    WriteGnfPixels(bytes.data(), bytes.size(), info, pixels.data(), pixels.size());
    EXPECT_EQ(bytes, before);
}

TEST(GnfPixels, AChangedBlockIsReEncodedAndEdgePixelsKeepTheirValues) {
    // 30 x 13: the last block column covers x 28 to 31 and the last block row y 12 to 15.
    GnfTextureInfo info;
    auto bytes = RandomBc7Texture(30, 13, info);
    ASSERT_TRUE(info.drawable);
    auto pixels = ReadGnfPixels(bytes.data(), bytes.size(), info);
    const auto before = bytes;
    // Pixel (29, 12) lies in block (7, 3): element 31 of the only tile of its row.
    std::uint8_t* px = pixels.data() + (12 * 30 + 29) * 4;
    // Flipping the top bit moves the red value by 128 whatever it was, so the pixel is sure to
    // differ from what was read.
    px[0] ^= 0x80;
    WriteGnfPixels(bytes.data(), bytes.size(), info, pixels.data(), pixels.size());
    // Block (7, 3) interleaves to 21 from x and 10 from y, hence 31; at 16 bytes a block it starts
    // 496 bytes into the data.
    const std::size_t block_offset = info.dataOffset + 31 * 16;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i < block_offset || i >= block_offset + 16) {
            ASSERT_EQ(bytes[i], before[i]) << "byte " << i;
        }
    }
    // The expected block starts from the old block and not from `pixels`, because columns 30 and
    // 31 and rows 13 to 15 lie outside the picture and must keep their decoded values.
    Bc7Pixels wanted = DecodeBc7Block(before.data() + block_offset);
    // Inside its block the changed pixel is x 29 - 28 = 1, y 12 - 12 = 0, so its red is byte 4.
    wanted[(0 * 4 + 1) * 4] ^= 0x80;
    EXPECT_EQ(std::memcmp(bytes.data() + block_offset, EncodeBc7Block(wanted.data()).data(), 16),
              0);
}

TEST(GnfPixels, MismatchedCallsTouchNothing) {
    GnfSpec spec;
    spec.width = 8;
    spec.height = 8;
    auto bytes = MakeGnf(spec);
    const GnfTextureInfo info = Header(bytes);
    ASSERT_TRUE(info.drawable);
    EXPECT_TRUE(ReadGnfPixels(bytes.data(), bytes.size() - 1, info).empty());
    EXPECT_TRUE(ReadGnfPixels(bytes.data(), bytes.size(), GnfTextureInfo{}).empty());
    const auto before = bytes;
    // The fill differs from the zeroed texels, so a write that did go through would show in the
    // comparison.
    std::vector<std::uint8_t> pixels(8 * 8 * 4, 0xAB);
    WriteGnfPixels(bytes.data(), bytes.size(), info, pixels.data(), pixels.size() - 1);
    WriteGnfPixels(bytes.data(), bytes.size() - 1, info, pixels.data(), pixels.size());
    EXPECT_EQ(bytes, before);
    // The same call with matching sizes does change the bytes, which shows that the two calls
    // above were held back by their sizes.
    WriteGnfPixels(bytes.data(), bytes.size(), info, pixels.data(), pixels.size());
    EXPECT_NE(bytes, before);
}

} // namespace
