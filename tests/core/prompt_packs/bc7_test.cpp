// The BC7 block decoder and encoder.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "core/prompt_packs/bc7.h"

namespace {

using namespace PromptPacks;

Bc7Pixels Uniform(std::array<std::uint8_t, 4> rgba) {
    Bc7Pixels pixels;
    for (int i = 0; i < 16; ++i) {
        std::memcpy(pixels.data() + i * 4, rgba.data(), 4);
    }
    return pixels;
}

int Mode(const Bc7Block& block) {
    return block[0] == 0 ? -1 : std::countr_zero(static_cast<unsigned>(block[0]));
}

int Partition7(const Bc7Block& block) {
    return (block[1] & 0x3F);
}

std::uint64_t SquaredError(const Bc7Pixels& a, const Bc7Pixels& b) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = a[i] - b[i];
        sum += static_cast<std::uint64_t>(d * d);
    }
    return sum;
}

TEST(Bc7Tables, AnchorsLieInTheirSubsets) {
    for (int p = 0; p < 64; ++p) {
        EXPECT_EQ(Bc7Subset2(p, 0), 0);
        EXPECT_EQ(Bc7Subset3(p, 0), 0);
        EXPECT_EQ(Bc7Subset2(p, Bc7Anchor2(p)), 1) << p;
        EXPECT_EQ(Bc7Subset3(p, Bc7Anchor3Second(p)), 1) << p;
        EXPECT_EQ(Bc7Subset3(p, Bc7Anchor3Third(p)), 2) << p;
    }
    EXPECT_EQ(Bc7Weight(2, 1), 21);
    EXPECT_EQ(Bc7Weight(3, 4), 37);
    EXPECT_EQ(Bc7Weight(4, 15), 64);
}

TEST(Bc7Decode, ABlockWithoutAModeIsTransparentBlack) {
    Bc7Block block;
    block.fill(0xFF);
    block[0] = 0;
    EXPECT_EQ(DecodeBc7Block(block.data()), Bc7Pixels{});
}

TEST(Bc7Decode, HandMadeBlocksOfSeveralModes) {
    // Mode 6 with both endpoints (k = 50, p = 1) = 101 and alpha (k = 127, p = 1) = 255.
    {
        std::uint64_t low = 64; // mode 6
        for (int c = 0; c < 3; ++c) {
            low |= std::uint64_t{50} << (7 + 14 * c);
            low |= std::uint64_t{50} << (14 + 14 * c);
        }
        low |= std::uint64_t{127} << 49;
        low |= std::uint64_t{127} << 56;
        low |= std::uint64_t{1} << 63;
        const std::uint64_t high = 1; // the second p-bit; every index 0
        Bc7Block block;
        std::memcpy(block.data(), &low, 8);
        std::memcpy(block.data() + 8, &high, 8);
        EXPECT_EQ(DecodeBc7Block(block.data()), Uniform({101, 101, 101, 255}));
    }
    // Mode 5, rotation 1 (alpha swaps with red): colour 7 bits (127 widened to 255),
    // alpha 8 bits (0); every index 0.
    {
        std::uint64_t low = 32;               // mode 5
        low |= std::uint64_t{1} << 6;         // rotation 1
        low |= std::uint64_t{127} << 8;       // red of endpoint 0
        low |= std::uint64_t{0x7F} << 22;     // green of endpoint 0
        Bc7Block block{};
        std::memcpy(block.data(), &low, 8);
        // Red 255, green 255, blue 0, alpha 0; the rotation swaps red and alpha.
        EXPECT_EQ(DecodeBc7Block(block.data()), Uniform({0, 255, 0, 255}));
    }
}

TEST(Bc7Quantize, CandidatesAndPBits) {
    struct Case {
        float value;
        int bits;
        std::uint8_t byte;
        std::int32_t stored;
        std::uint8_t pbit;
    };
    const Case cases[] = {
        {128.0f, 7, 128, 64, 0}, // exact with p-bit 0; p-bit 1 is only as good: 0 stays
        {129.0f, 7, 129, 64, 1},
        {100.0f, 5, 101, 12, 1}, // 6-bit 25 widened: 100 | 1
        {-20.0f, 5, 0, 0, 0},    // clamped to 0
        {300.0f, 7, 255, 127, 1},
    };
    for (const Case& c : cases) {
        const Bc7Endpoint e = QuantizeBc7Endpoint({c.value, c.value, c.value, c.value}, c.bits);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(e.rgba[k], c.byte) << c.value;
            EXPECT_EQ(e.quantized[k], c.stored) << c.value;
        }
        EXPECT_EQ(e.pbit, c.pbit) << c.value;
    }
    // Ties go to the lower candidate: 127 lies between 126 and 128 for p-bit 0.
    const Bc7Endpoint tie = QuantizeBc7Endpoint({127.0f, 128.0f, 128.0f, 128.0f}, 7);
    EXPECT_EQ(tie.pbit, 0);
    EXPECT_EQ(tie.rgba[0], 126);
}

TEST(Bc7Encode, IdenticalPixelsThatModeSixHoldsStayModeSix) {
    const Bc7Pixels pixels = Uniform({10, 20, 30, 40});
    const Bc7Block block = EncodeBc7Block(pixels.data());
    EXPECT_EQ(Mode(block), 6);
    EXPECT_EQ(DecodeBc7Block(block.data()), pixels);
}

TEST(Bc7Encode, TwoColourHalvesTakeModeSevenPartitionZero) {
    // Colours that five-bit endpoints with p-bit 1 hold exactly: two on the left (pixel 0 is
    // the odd one) and one on the right, which no single line through RGBA space holds.
    Bc7Pixels pixels;
    for (int i = 0; i < 16; ++i) {
        const bool right = (i % 4) >= 2;
        const std::array<std::uint8_t, 4> colour =
            right ? std::array<std::uint8_t, 4>{4, 4, 255, 255}
                  : std::array<std::uint8_t, 4>{255, 4, 4, 255};
        std::memcpy(pixels.data() + i * 4, colour.data(), 4);
    }
    pixels[1] = 134;
    const Bc7Block block = EncodeBc7Block(pixels.data());
    ASSERT_EQ(Mode(block), 7);
    EXPECT_EQ(Partition7(block), 0);
    EXPECT_EQ(DecodeBc7Block(block.data()), pixels);
}

// The partition the encoder must choose: the lowest one whose two fits give the least error,
// when that error is below mode 6's.
// `ties` counts the partitions that reach that error.
int ExpectedPartition(const Bc7Pixels& pixels, int& ties) {
    const std::uint64_t mode6 = FitBc7Subset(pixels.data(), 0xFFFF, 7, 4).error;
    std::uint64_t best = mode6;
    int chosen = -1;
    ties = 0;
    for (int p = 0; p < 64 && best > 0; ++p) {
        std::uint16_t mask1 = 0;
        for (int i = 0; i < 16; ++i) {
            mask1 |= static_cast<std::uint16_t>(Bc7Subset2(p, i) << i);
        }
        const std::uint64_t sum =
            FitBc7Subset(pixels.data(), static_cast<std::uint16_t>(~mask1), 5, 2).error +
            FitBc7Subset(pixels.data(), mask1, 5, 2).error;
        if (sum < best) {
            best = sum;
            chosen = p;
            ties = 1;
        } else if (sum == best && chosen >= 0) {
            ++ties;
        }
    }
    return chosen;
}

TEST(Bc7Encode, TheLowestPartitionWinsTies) {
    // A grey block with pixel 0 black and one orange pixel: the grey and the orange are held
    // exactly by five-bit endpoints, the black is not. Every partition that puts the orange
    // pixel in the second subset gives the same error, so many tie.
    int ties_seen = 0;
    for (int lone = 1; lone < 16; ++lone) {
        Bc7Pixels pixels = Uniform({4, 4, 4, 255});
        std::memcpy(pixels.data(), "\x00\x00\x00\xff", 4);
        std::memcpy(pixels.data() + lone * 4, "\xff\x86\x04\xff", 4);
        int ties = 0;
        const int expected = ExpectedPartition(pixels, ties);
        const Bc7Block block = EncodeBc7Block(pixels.data());
        if (expected < 0) {
            EXPECT_EQ(Mode(block), 6) << lone;
            continue;
        }
        ASSERT_EQ(Mode(block), 7) << lone;
        EXPECT_EQ(Partition7(block), expected) << lone;
        ties_seen += ties > 1 ? 1 : 0;
    }
    EXPECT_GT(ties_seen, 0);
}

TEST(Bc7Encode, RandomBlocksRoundTripWithinTheFitError) {
    std::mt19937 random{99};
    for (int round = 0; round < 200; ++round) {
        Bc7Pixels pixels;
        // Smooth gradients with noise, the kind of content prompt art has at glyph edges.
        const int base = static_cast<int>(random() % 200);
        for (int i = 0; i < 16; ++i) {
            for (int c = 0; c < 4; ++c) {
                const int v = base + (i % 4) * (c + 1) * 3 + (i / 4) * 5 +
                              static_cast<int>(random() % 9);
                pixels[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
        const Bc7Block block = EncodeBc7Block(pixels.data());
        const int mode = Mode(block);
        ASSERT_TRUE(mode == 6 || mode == 7);
        const Bc7Pixels decoded = DecodeBc7Block(block.data());
        // The decoder reproduces exactly the palette colours the encoder measured.
        const Bc7SubsetFit whole = FitBc7Subset(pixels.data(), 0xFFFF, 7, 4);
        EXPECT_LE(SquaredError(decoded, pixels), whole.error);
        // Mean error per channel stays small for such content.
        EXPECT_LT(SquaredError(decoded, pixels), 64u * 16u);
    }
}

// The encoder's blocks for a fixed set of contents, as a digest: a faster search that is meant
// to keep every block the same must give this value. Gradients with noise, noise alone, two-colour
// halves, near-flat blocks (whose fits can end with every index equal) and diagonal splits.
TEST(Bc7Encode, BlocksOfAFixedSetStayTheSame) {
    std::mt19937 random{2024};
    std::uint64_t hash = 1469598103934665603ull;
    for (int kind = 0; kind < 5; ++kind) {
        for (int round = 0; round < 60; ++round) {
            Bc7Pixels pixels;
            const int base = static_cast<int>(random() % 256);
            const int noise = 1 + static_cast<int>(random() % 24);
            for (int i = 0; i < 16; ++i) {
                for (int c = 0; c < 4; ++c) {
                    int v = 0;
                    switch (kind) {
                    case 0:
                        v = base + (i % 4) * (c + 1) * 3 + (i / 4) * 5 +
                            static_cast<int>(random() % noise);
                        break;
                    case 1:
                        v = static_cast<int>(random() % 256);
                        break;
                    case 2:
                        v = ((i % 4) >= 2 ? 200 : 30) + c * 10 + static_cast<int>(random() % 5);
                        break;
                    case 3:
                        v = base + static_cast<int>(random() % 3);
                        break;
                    default:
                        v = ((i / 4 + i % 4) > 3 ? base : 255 - base) +
                            static_cast<int>(random() % noise);
                        break;
                    }
                    pixels[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                }
            }
            for (const std::uint8_t byte : EncodeBc7Block(pixels.data())) {
                hash = (hash ^ byte) * 1099511628211ull;
            }
        }
    }
    EXPECT_EQ(hash, 0xd9347052190bfb64ull);
}

// The floor must lie under every fit the encoder could make, else it would skip a partition
// that wins: under the best fit and under any other endpoints, for several index and endpoint
// bit counts. It must also be more than nothing for noisy pixels, or it would skip none.
TEST(Bc7Fit, ErrorFloorLiesUnderEveryFit) {
    std::mt19937 random{7};
    int useful = 0;
    for (int round = 0; round < 300; ++round) {
        Bc7Pixels pixels;
        const int base = static_cast<int>(random() % 200);
        const int noise = 1 + static_cast<int>(random() % (round % 3 == 0 ? 4 : 40));
        for (int i = 0; i < 16; ++i) {
            for (int c = 0; c < 4; ++c) {
                const int v = base + (i % 4) * (c + 1) * 3 + (i / 4) * 5 +
                              static_cast<int>(random() % noise);
                pixels[i * 4 + c] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
            }
        }
        const int partition = static_cast<int>(random() % 64);
        std::uint16_t mask1 = 0;
        for (int i = 0; i < 16; ++i) {
            mask1 |= static_cast<std::uint16_t>(Bc7Subset2(partition, i) << i);
        }
        for (const std::uint16_t mask :
             {std::uint16_t{0xFFFF}, mask1, static_cast<std::uint16_t>(~mask1)}) {
            const double floor = Bc7ErrorFloor(pixels.data(), mask);
            for (const auto& [endpoint_bits, index_bits] : {std::pair{5, 2}, {7, 4}, {6, 3}}) {
                const Bc7SubsetFit best = FitBc7Subset(pixels.data(), mask, endpoint_bits,
                                                       index_bits);
                EXPECT_LE(floor, static_cast<double>(best.error)) << round << " " << mask;
                // Endpoints off the fitted line, and the same endpoint twice.
                for (int k = 0; k < 3; ++k) {
                    Bc7Endpoint e0 = best.endpoint0;
                    Bc7Endpoint e1 = k == 2 ? best.endpoint0 : best.endpoint1;
                    for (int c = 0; c < 4; ++c) {
                        e0.rgba[c] = static_cast<std::uint8_t>(
                            std::clamp(e0.rgba[c] + static_cast<int>(random() % 9) - 4, 0, 255));
                    }
                    Bc7SubsetFit other;
                    AssignBc7Indices(other, pixels.data(), mask, e0, e1, index_bits);
                    EXPECT_LE(floor, static_cast<double>(other.error)) << round << " " << mask;
                }
            }
            useful += floor > 0.0 ? 1 : 0;
        }
    }
    EXPECT_GT(useful, 300);
}

TEST(Bc7Fit, AnchorFlipMirrorsIndicesOfTheSubsetOnly) {
    Bc7SubsetFit fit;
    fit.endpoint0.rgba = {1, 2, 3, 4};
    fit.endpoint1.rgba = {5, 6, 7, 8};
    fit.indices = {3, 1, 0, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2};
    FlipBc7Anchor(fit, 0x000F, 0, 2);
    EXPECT_EQ(fit.endpoint0.rgba, (std::array<std::uint8_t, 4>{5, 6, 7, 8}));
    EXPECT_EQ(fit.indices[0], 0);
    EXPECT_EQ(fit.indices[1], 2);
    EXPECT_EQ(fit.indices[2], 3);
    EXPECT_EQ(fit.indices[3], 1);
    EXPECT_EQ(fit.indices[15], 2); // outside the mask
    // An anchor index in the lower half changes nothing.
    const Bc7SubsetFit before = fit;
    FlipBc7Anchor(fit, 0x000F, 0, 2);
    EXPECT_EQ(fit.indices, before.indices);
}

} // namespace
