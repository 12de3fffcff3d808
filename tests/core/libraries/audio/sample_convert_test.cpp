// The back ends' sample conversions on single frames with known results.
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/audio/sample_convert.h"

namespace {

using namespace Libraries::AudioOut::Convert;
// Feeds small hand-made or generated frames to the sample conversions and compares the output with
// constants or with the formula worked out in place. The tests share only k, the weight of centre,
// surrounds and LFE in a fold, and can run in any order. Plain equality is used where a result
// must match to the last bit.
constexpr float k = 0.7071f;

// Dividing by 32768 takes -32768 to exactly -1 and leaves 32767 just under 1. All five quotients
// are exact in a float, so equality holds.
TEST(SampleConvert, SixteenBitSamplesScaleByTwoToTheMinus15) {
    const std::int16_t in[] = {-32768, 32767, 0, 16384, -1};
    float out[5];
    S16MonoToFloat(in, out, 5);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 32767.0f / 32768.0f);
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], 0.5f);
    EXPECT_EQ(out[4], -1.0f / 32768.0f);
}

TEST(SampleConvert, DownmixWeighsCentreAndSurroundsAndDropsTheLfe) {
    struct Row {
        std::size_t channel;
        float left, right;
    };
    // One channel sounds per row, so each output is that channel's weight: 4 and 6 go left, 5 and
    // 7 right, and 3 reaches neither side.
    const Row rows[] = {{0, 1.0f, 0.0f}, {1, 0.0f, 1.0f}, {2, k, k},    {3, 0.0f, 0.0f},
                        {4, k, 0.0f},    {5, 0.0f, k},    {6, k, 0.0f}, {7, 0.0f, k}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.channel);
        std::array<float, 8> frame{};
        frame[row.channel] = 1.0f;
        std::array<std::int16_t, 8> frame16{};
        // 16384 is half of full scale, which is why the float results below are half the row's
        // weights.
        frame16[row.channel] = 16384;
        float out[2];
        DownmixFloat8ToFloatStereo(frame.data(), out, 1);
        EXPECT_EQ(out[0], row.left);
        EXPECT_EQ(out[1], row.right);
        DownmixS16_8ToFloatStereo(frame16.data(), out, 1);
        EXPECT_FLOAT_EQ(out[0], row.left / 2);
        EXPECT_FLOAT_EQ(out[1], row.right / 2);
        std::int16_t out16[2];
        DownmixS16_8ToS16Stereo(frame16.data(), out16, 1);
        // The product is truncated: 0.7071 * 16384 is about 11585.1 and gives 11585.
        EXPECT_EQ(out16[0], static_cast<std::int16_t>(row.left * 16384));
        EXPECT_EQ(out16[1], static_cast<std::int16_t>(row.right * 16384));
    }
}

// The vector forms work on two or four frames at a time: every length, so each tail is reached,
// must give the formula's result bit for bit, extremes included.
TEST(SampleConvert, DownmixOfAnyLengthMatchesTheFormulaBitForBit) {
    // A fixed seed makes a failure repeat with the same samples.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (std::size_t frames : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 17u, 1023u, 1024u}) {
        SCOPED_TRACE(frames);
        std::vector<std::int16_t> s16(frames * 8);
        std::vector<float> f32(frames * 8);
        for (std::size_t i = 0; i < s16.size(); ++i) {
            const std::uint32_t r = next();
            // When r divides by 7 the sample is an extreme, 32767 for odd r and -32768 for even;
            // otherwise it is the low 16 bits of r.
            s16[i] = r % 7 == 0 ? (r % 2 ? 32767 : -32768) : static_cast<std::int16_t>(r);
            // r has 24 bits, so this spans -8 up to just under 8, and each value is exact in a
            // float.
            f32[i] = static_cast<float>(static_cast<std::int32_t>(r) - 0x800000) / 0x100000;
        }
        // One more frame than asked for, to see nothing is written past the end.
        std::vector<float> out16(frames * 2 + 2, 42.0f);
        std::vector<float> out32(frames * 2 + 2, 42.0f);
        DownmixS16_8ToFloatStereo(s16.data(), out16.data(), frames);
        DownmixFloat8ToFloatStereo(f32.data(), out32.data(), frames);
        for (std::size_t f = 0; f < frames; ++f) {
            const std::int16_t* c = &s16[f * 8];
            // Float addition depends on its grouping, so front plus centre comes first, then the
            // weighted surrounds. The surround pair is summed as int, where 32767 + 32767 cannot
            // wrap.
            const float centre = k * static_cast<float>(c[2]);
            const float left =
                (static_cast<float>(c[0]) + centre) + k * static_cast<float>(c[4] + c[6]);
            const float right =
                (static_cast<float>(c[1]) + centre) + k * static_cast<float>(c[5] + c[7]);
            ASSERT_EQ(out16[f * 2], left / 32768.0f) << f;
            ASSERT_EQ(out16[f * 2 + 1], right / 32768.0f) << f;
            const float* x = &f32[f * 8];
            ASSERT_EQ(out32[f * 2], (x[0] + k * x[2]) + k * (x[4] + x[6])) << f;
            ASSERT_EQ(out32[f * 2 + 1], (x[1] + k * x[2]) + k * (x[5] + x[7])) << f;
        }
        EXPECT_EQ(out16[frames * 2], 42.0f);
        EXPECT_EQ(out32[frames * 2 + 1], 42.0f);
    }
}

TEST(SampleConvert, SixteenBitDownmixClampsAndTruncates) {
    // Left sums to about 102276 and right to about -55939, so both ends of the range are passed.
    const std::int16_t loud[8] = {32767, -32768, 32767, 0, 32767, -32768, 32767, -32768};
    const std::int16_t tiny[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    std::int16_t out[2];
    DownmixS16_8ToS16Stereo(loud, out, 1);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    DownmixS16_8ToS16Stereo(tiny, out, 1);
    EXPECT_EQ(out[0], 0) << "0.7071 truncates toward zero";
}

TEST(SampleConvert, FloatToSixteenBitClampsAndRounds) {
    // The last three inputs are 1.4, 1.6 and -1.6 steps of 1/32768. Rounding to nearest gives 1, 2
    // and -2, where truncation would give 1, 1 and -1.
    const float in[] = {1.5f, -2.0f, 0.5f, 1.4f / 32768, 1.6f / 32768, -1.6f / 32768};
    std::int16_t out[6];
    FloatMonoToS16(in, out, 6);
    EXPECT_EQ((std::vector<std::int16_t>(out, out + 6)),
              (std::vector<std::int16_t>{32767, -32768, 16384, 1, 2, -2}));
}

TEST(SampleConvert, StdLayoutPutsTheBackPairBeforeTheSidePair) {
    // Each sample's value is its own channel index, so an output slot shows which channel it came
    // from: slot 4 must hold 6.
    const float in[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::int16_t in16[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    float out[8];
    std::int16_t out16[8];
    CopyFloat8Std(in, out, 1);
    CopyS16_8Std(in16, out16, 1);
    const int order[8] = {0, 1, 2, 3, 6, 7, 4, 5};
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(out[c], static_cast<float>(order[c]));
        EXPECT_EQ(out16[c], order[c]);
    }
    Float8StdToS16(in, out16, 1);
    EXPECT_EQ(out16[4], 32767) << "6.0 clamps";
}

TEST(SampleConvert, LfeFoldsIntoTheFrontsAndIsSilenced) {
    // The fold works in place: the LFE of 1.0 adds k to both fronts, then is zeroed.
    float frame[6] = {0.25f, -0.25f, 0.0f, 1.0f, 0.0f, 0.0f};
    FoldLfeFloat(frame, 1, 6);
    EXPECT_EQ(frame[0], 0.25f + k);
    EXPECT_EQ(frame[1], -0.25f + k);
    EXPECT_EQ(frame[3], 0.0f);
    // The LFE adds about 7071: 32000 would reach 39071 and clamps, while -100 becomes about 6971.
    // The last argument is the channel count, here 8 instead of 6, with the LFE still at index 3.
    std::int16_t frame16[8] = {32000, -100, 0, 10000, 0, 0, 0, 0};
    FoldLfeS16(frame16, 1, 8);
    EXPECT_EQ(frame16[0], 32767);
    EXPECT_EQ(frame16[1], static_cast<std::int16_t>(-100 + k * 10000));
    EXPECT_EQ(frame16[3], 0);
}

} // namespace
