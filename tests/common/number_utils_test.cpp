#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "common/number_utils.h"

namespace {

TEST(SmallUfloat, DecodesEveryExponentRange) {
    constexpr float Inf = std::numeric_limits<float>::infinity();
    const struct {
        std::uint32_t value;
        float expected;
    } ufloat11[] =
        {
            {0x000, 0.0f},
            {0x001, 0x1p-20f},          // smallest subnormal
            {0x03F, 63 * 0x1p-20f},     // largest subnormal
            {0x040, 0x1p-14f},          // smallest normal
            {0x3C0, 1.0f},              // e = 15, m = 0
            {0x3FF, 1.0f + 63.0f / 64}, // e = 15, m = 63
            {0x7BF, 65024.0f},          // largest finite
            {0x7C0, Inf},
        },
      ufloat10[] = {
          {0x000, 0.0f}, {0x001, 0x1p-19f},          {0x01F, 31 * 0x1p-19f},
          {0x1E0, 1.0f}, {0x1FF, 1.0f + 31.0f / 32}, {0x3DF, 64512.0f},
          {0x3E0, Inf},
      };
    for (const auto& c : ufloat11) {
        EXPECT_EQ(Common::Ufloat11ToFloat(c.value), c.expected) << std::hex << c.value;
    }
    for (const auto& c : ufloat10) {
        EXPECT_EQ(Common::Ufloat10ToFloat(c.value), c.expected) << std::hex << c.value;
    }
    // Exponent 31 with a mantissa is a NaN carrying the mantissa in its low bits.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Common::Ufloat11ToFloat(0x7C5)), 0x7F800005u);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(Common::Ufloat10ToFloat(0x3FF)), 0x7F80001Fu);
}

// The half's value computed the long way, as float bits.
std::uint32_t ReferenceHalfBits(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half >> 15) << 31;
    const int exponent = (half >> 10) & 0x1F;
    const std::uint32_t mantissa = half & 0x3FF;
    if (exponent == 31) {
        return sign | 0x7F800000u | (mantissa << 13);
    }
    const float magnitude = exponent == 0
                                ? std::ldexp(static_cast<float>(mantissa), -24)
                                : std::ldexp(static_cast<float>(1024 + mantissa), exponent - 25);
    return sign | std::bit_cast<std::uint32_t>(magnitude);
}

TEST(HalfToFloat, IsExactForEveryHalf) {
    for (std::uint32_t half = 0; half <= 0xFFFF; ++half) {
        const auto h = static_cast<std::uint16_t>(half);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(Common::HalfToFloat(h)), ReferenceHalfBits(h))
            << std::hex << half;
    }
}

TEST(NormalisedIntegers, FullScaleAndUnclampedMinimum) {
    const struct {
        float actual;
        float expected;
    } cases[] = {
        {Common::Unorm2ToFloat(3), 1.0f},
        {Common::Unorm4ToFloat(15), 1.0f},
        {Common::Unorm5ToFloat(31), 1.0f},
        {Common::Unorm6ToFloat(63), 1.0f},
        {Common::Unorm8ToFloat(255), 1.0f},
        {Common::Unorm10ToFloat(1023), 1.0f},
        {Common::Unorm16ToFloat(65535), 1.0f},
        {Common::Unorm8ToFloat(0), 0.0f},
        {Common::Snorm2ToFloat(1), 1.0f},
        {Common::Snorm2ToFloat(-2), -2.0f},
        {Common::Snorm4ToFloat(7), 1.0f},
        {Common::Snorm5ToFloat(-15), -1.0f},
        {Common::Snorm6ToFloat(31), 1.0f},
        {Common::Snorm8ToFloat(-127), -1.0f},
        {Common::Snorm8ToFloat(-128), -0x1.020408p+0f}, // about -1.008, not clamped to -1
        {Common::Snorm10ToFloat(511), 1.0f},
        {Common::Snorm16ToFloat(32767), 1.0f},
        {Common::Snorm16ToFloat(-32767), -1.0f},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "case " << i;
    }
}

TEST(NormalisedIntegers, MultiplyByTheReciprocalRatherThanDivide) {
    // Values where multiplying and dividing round differently.
    EXPECT_EQ(Common::Unorm4ToFloat(3), 0x1.99999cp-3f);  // 3 / 15 would be 0x1.99999ap-3
    EXPECT_EQ(Common::Unorm8ToFloat(3), 0x1.818184p-7f);  // 3 / 255 would be 0x1.818182p-7
    EXPECT_EQ(Common::Unorm16ToFloat(257), 0x1.0101p-8f); // 257 / 65535 would be 0x1.010102p-8
}

} // namespace
