// Small vector and matrix arithmetic for the passes' tests, which work out on the CPU what the
// kernels and shaders are to compute, and byte access to the records they write and read.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace Test::Vectors {

template <typename T>
T At(const void* base, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof(T));
    return value;
}
template <typename T>
void PutAt(void* base, std::size_t offset, const T& value) {
    std::memcpy(static_cast<std::uint8_t*>(base) + offset, &value, sizeof(T));
}

inline std::uint16_t Half(float v) {
    const _Float16 h = static_cast<_Float16>(v);
    std::uint16_t bits;
    std::memcpy(&bits, &h, 2);
    return bits;
}

using Vec3 = std::array<float, 3>;
using Vec4 = std::array<float, 4>;

inline Vec3 Normalize(Vec3 v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return l > 0 ? Vec3{v[0] / l, v[1] / l, v[2] / l} : v;
}
inline float Dot(Vec3 a, Vec3 b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline Vec3 Add(Vec3 a, Vec3 b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
inline Vec3 Sub(Vec3 a, Vec3 b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
inline Vec3 Scale(Vec3 a, float k) {
    return {a[0] * k, a[1] * k, a[2] * k};
}
inline float Length(Vec3 v) {
    return std::sqrt(Dot(v, v));
}

// A column-major 4x4 matrix as the shaders read one: element (row r, column c) at 4c + r.
using Mat4 = std::array<float, 16>;
inline Vec4 Apply(const Mat4& m, Vec4 v) {
    Vec4 out{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[r] += m[4 * c + r] * v[c];
        }
    }
    return out;
}
inline Vec3 Place(const Mat4& m, Vec3 p) {
    const Vec4 q = Apply(m, {p[0], p[1], p[2], 1});
    return {q[0], q[1], q[2]};
}

inline void ExpectNear(Vec3 got, Vec3 want, float tolerance, const std::string& what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(got[k], want[k], tolerance) << what << " component " << k;
    }
}

} // namespace Test::Vectors
