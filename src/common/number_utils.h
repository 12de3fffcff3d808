// Conversions from packed GPU number formats to float. Every normalised conversion is one
// integer-to-float conversion and one multiplication by the float nearest to the reciprocal.
// Callers rely on those exact bits: do not turn the multiplication into a division.
#pragma once

#include <cstdint>

namespace Common {

// Unsigned 11-bit float: exponent in bits 6-10, mantissa in bits 0-5.
float Ufloat11ToFloat(std::uint32_t value);
// Unsigned 10-bit float: exponent in bits 5-9, mantissa in bits 0-4.
float Ufloat10ToFloat(std::uint32_t value);
// IEEE 754 half precision, exactly.
float HalfToFloat(std::uint16_t value);

namespace NumberDetail {
template <unsigned Bits>
inline constexpr float UnormScale = 1.0f / static_cast<float>((1u << Bits) - 1);
template <unsigned Bits>
inline constexpr float SnormScale = 1.0f / static_cast<float>((1u << (Bits - 1)) - 1);
} // namespace NumberDetail

// value / (2^n - 1) for an unsigned n-bit value.
inline float Unorm2ToFloat(std::uint32_t v) {
    return static_cast<float>(v) * NumberDetail::UnormScale<2>;
}
inline float Unorm4ToFloat(std::uint32_t v) {
    return static_cast<float>(v) * NumberDetail::UnormScale<4>;
}
inline float Unorm5ToFloat(std::uint32_t v) {
    return static_cast<float>(v) * NumberDetail::UnormScale<5>;
}
inline float Unorm6ToFloat(std::uint32_t v) {
    return static_cast<float>(v) * NumberDetail::UnormScale<6>;
}
inline float Unorm8ToFloat(std::uint32_t v) {
    return static_cast<float>(v) * NumberDetail::UnormScale<8>;
}
inline float Unorm10ToFloat(std::uint32_t v) {
    return static_cast<float>(v) * NumberDetail::UnormScale<10>;
}
inline float Unorm16ToFloat(std::uint32_t v) {
    return static_cast<float>(v) * NumberDetail::UnormScale<16>;
}

// value / (2^(n-1) - 1) for a sign-extended n-bit value; the most negative value is not clamped.
inline float Snorm2ToFloat(std::int32_t v) {
    return static_cast<float>(v) * NumberDetail::SnormScale<2>;
}
inline float Snorm4ToFloat(std::int32_t v) {
    return static_cast<float>(v) * NumberDetail::SnormScale<4>;
}
inline float Snorm5ToFloat(std::int32_t v) {
    return static_cast<float>(v) * NumberDetail::SnormScale<5>;
}
inline float Snorm6ToFloat(std::int32_t v) {
    return static_cast<float>(v) * NumberDetail::SnormScale<6>;
}
inline float Snorm8ToFloat(std::int32_t v) {
    return static_cast<float>(v) * NumberDetail::SnormScale<8>;
}
inline float Snorm10ToFloat(std::int32_t v) {
    return static_cast<float>(v) * NumberDetail::SnormScale<10>;
}
inline float Snorm16ToFloat(std::int32_t v) {
    return static_cast<float>(v) * NumberDetail::SnormScale<16>;
}

} // namespace Common
