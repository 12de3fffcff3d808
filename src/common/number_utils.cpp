#include "common/number_utils.h"

#include <array>
#include <bit>

namespace Common {

namespace NumberDetail {

// Half to float by table lookup (van der Zijp): the sign and exponent pick an offset into the
// mantissa table and an exponent to add; the sum is the float's bit pattern.
constexpr std::uint32_t NormaliseSubnormal(std::uint32_t mantissa) {
    std::uint32_t m = mantissa << 13;
    std::uint32_t e = 0;
    while ((m & 0x00800000u) == 0) {
        e -= 0x00800000u;
        m <<= 1;
    }
    m &= ~0x00800000u;
    e += 0x38800000u;
    return m | e;
}

constexpr std::array<std::uint32_t, 2048> MakeMantissaTable() {
    std::array<std::uint32_t, 2048> table{};
    for (std::uint32_t i = 1; i < 1024; ++i) {
        table[i] = NormaliseSubnormal(i);
    }
    for (std::uint32_t i = 1024; i < 2048; ++i) {
        table[i] = 0x38000000u + ((i - 1024) << 13);
    }
    return table;
}

constexpr std::array<std::uint32_t, 64> MakeExponentTable() {
    std::array<std::uint32_t, 64> table{};
    for (std::uint32_t i = 1; i < 31; ++i) {
        table[i] = i << 23;
    }
    table[31] = 0x47800000u;
    table[32] = 0x80000000u;
    for (std::uint32_t i = 33; i < 63; ++i) {
        table[i] = 0x80000000u + ((i - 32) << 23);
    }
    table[63] = 0xC7800000u;
    return table;
}

constexpr std::array<std::uint16_t, 64> MakeOffsetTable() {
    std::array<std::uint16_t, 64> table{};
    table.fill(1024);
    table[0] = 0;
    table[32] = 0;
    return table;
}

constexpr auto HalfMantissaTable = MakeMantissaTable();
constexpr auto HalfExponentTable = MakeExponentTable();
constexpr auto HalfOffsetTable = MakeOffsetTable();

// A small unsigned float: exponent bias 15, `MantissaBits` of mantissa, no sign.
template <unsigned MantissaBits>
float SmallUfloatToFloat(std::uint32_t value) {
    const std::uint32_t mantissa = value & ((1u << MantissaBits) - 1);
    const std::uint32_t exponent = (value >> MantissaBits) & 0x1F;
    if (exponent == 31) {
        return std::bit_cast<float>(0x7F800000u + mantissa);
    }
    if (exponent == 0) {
        // m * 2^-(14 + MantissaBits), exact in single precision.
        return static_cast<float>(mantissa) *
               std::bit_cast<float>((127u - 14u - MantissaBits) << 23);
    }
    return std::bit_cast<float>(((exponent - 15 + 127) << 23) | (mantissa << (23 - MantissaBits)));
}

} // namespace NumberDetail

float Ufloat11ToFloat(std::uint32_t value) {
    return NumberDetail::SmallUfloatToFloat<6>(value);
}

float Ufloat10ToFloat(std::uint32_t value) {
    return NumberDetail::SmallUfloatToFloat<5>(value);
}

float HalfToFloat(std::uint16_t value) {
    const std::uint32_t high = value >> 10;
    const std::uint32_t bits =
        NumberDetail::HalfMantissaTable[NumberDetail::HalfOffsetTable[high] + (value & 0x3FFu)] +
        NumberDetail::HalfExponentTable[high];
    return std::bit_cast<float>(bits);
}

} // namespace Common
