// The game's rotations as the camera and tilt fixes compute them: quaternions (x, y, z, w) with
// the Hamilton product, and 3-vectors.
#pragma once

#include <cmath>

namespace Orvane::Rotation {

struct Vec {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

inline Quat operator*(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline Quat Conj(const Quat& q) {
    return {-q.x, -q.y, -q.z, q.w};
}

inline float Length(const Quat& q) {
    return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}

inline bool Finite(const Quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

inline Vec operator+(const Vec& a, const Vec& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec operator-(const Vec& a, const Vec& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec operator*(float s, const Vec& v) {
    return {s * v.x, s * v.y, s * v.z};
}
inline float Dot(const Vec& a, const Vec& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec Cross(const Vec& a, const Vec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float Length(const Vec& v) {
    return std::sqrt(Dot(v, v));
}

// v + 2 q x (q x v + w v), with q the vector part.
inline Vec Rotate(const Quat& q, const Vec& v) {
    const Vec u{q.x, q.y, q.z};
    return v + 2.0f * Cross(u, Cross(u, v) + q.w * v);
}

} // namespace Orvane::Rotation
