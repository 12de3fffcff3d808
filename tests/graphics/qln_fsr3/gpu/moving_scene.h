// Scenes with real motion for the bridge's upscale and interpolation tests, drawn on the CPU:
// thin lines, a fine checker and a disc over a gradient, two objects moving in opposite
// directions, a camera pan and an object coming out from behind another; and, where nothing
// moves, colour that changes all the same: a lamp switched, a shadow passing over, an animated
// texture. A frame is drawn as a GPU draws it (one point sample per pixel, at the pixel centre
// moved by the jitter) with its depth and motion vectors, and the references are the same scene
// at the output size with 4x4 samples per pixel. Positions are in output pixels; time is in
// frames.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Test::Scene {

// What changes in a scene without moving it (its motion vectors stay those of the geometry):
// a lamp that turns from red to blue at `LampSwitch`; a shadow band that crosses the picture to
// the right at `Motion::change_speed`; a checker on a panel that swaps its colours every frame,
// or whose texture scrolls one texel to the right a frame.
enum class Change { None, Lamp, Shadow, Flip, Scroll };

constexpr float LampSwitch = 16.0f;

struct Motion {
    // Output pixels per frame: the camera's pan (the whole background moves by it), the first
    // object's speed (it moves right, the second as fast to the left), and whether a still
    // occluder in front hides a third object that slides out from behind it.
    float pan = 0.0f;
    float speed = 0.0f;
    bool occluder = false;
    Change change = Change::None;
    // The shadow's output pixels per frame.
    float change_speed = 0.0f;
    std::string Name() const {
        return "pan " + std::to_string(pan) + ", speed " + std::to_string(speed) +
               (occluder ? ", occluder" : "");
    }
};

// The lamp, a disc over the empty top right of the picture.
inline bool InLamp(float x, float y, float w, float h) {
    const float dx = x - 0.89f * w, dy = y - 0.17f * h, r = 0.14f * h;
    return dx * dx + dy * dy < r * r;
}

// The shadow band, over the lines on the right: its left edge at time `t`, and its width.
inline float ShadowLeft(const Motion& m, float t, float w) {
    return 0.375f * w + m.change_speed * t;
}
constexpr float ShadowWidth = 24.0f;

// The animated panel, in front of everything.
inline bool InPanel(float x, float y, float w, float h) {
    return x >= 0.45f * w && x < 0.75f * w && y >= 0.58f * h && y < 0.9f * h;
}

// The panel's checker at time `t`: squares of 4 texels of one output pixel each.
inline std::array<float, 3> PanelColor(const Motion& m, float x, float y, float t) {
    float u = x;
    bool swapped = false;
    if (m.change == Change::Scroll) {
        u -= std::floor(t);
    } else {
        swapped = (static_cast<int>(std::floor(t)) & 1) != 0;
    }
    const bool dark =
        ((static_cast<int>(std::floor(u / 4.0f)) + static_cast<int>(std::floor(y / 4.0f))) & 1) !=
        0;
    return dark != swapped ? std::array<float, 3>{0.12f, 0.1f, 0.08f}
                           : std::array<float, 3>{0.85f, 0.8f, 0.7f};
}

struct Sample {
    std::array<float, 3> color;
    // Reversed: 1 at the near plane.
    float depth;
    // Output pixels from here to where the surface was a frame before.
    float back_x, back_y;
};

inline float Fract(float v) {
    return v - std::floor(v);
}

// The scene's geometry and its own colours.
inline Sample Moving(const Motion& m, float x, float y, float t, float w, float h) {
    // The occluder, nearest of all, stands still over the middle third of the picture's lower
    // half; the object behind it comes out to the right.
    if (m.occluder) {
        const float ox = 0.40f * w, oy = 0.55f * h;
        if (x >= ox && x < ox + 0.16f * w && y >= oy && y < oy + 0.3f * h) {
            const bool stripe = Fract((x - ox) / 6.0f) < 0.5f;
            return {{0.15f, stripe ? 0.65f : 0.45f, 0.2f}, 0.9f, 0.0f, 0.0f};
        }
        const float bx = ox + 0.02f * w + m.speed * t, by = oy + 0.05f * h;
        if (x >= bx && x < bx + 0.12f * w && y >= by && y < by + 0.2f * h) {
            const bool stripe = Fract((y - by) / 4.0f) < 0.5f;
            return {{0.95f, stripe ? 0.85f : 0.35f, 0.1f}, 0.7f, -m.speed, 0.0f};
        }
    }
    // The two objects: a striped block moving right and a ringed disc moving left, the block
    // in front.
    const float ax = 0.15f * w + m.speed * t, ay = 0.12f * h;
    if (x >= ax && x < ax + 0.18f * w && y >= ay && y < ay + 0.3f * h) {
        const bool stripe = Fract((x - ax) / 5.0f) < 0.4f;
        return {{stripe ? 0.95f : 0.2f, 0.25f, stripe ? 0.2f : 0.7f}, 0.8f, -m.speed, 0.0f};
    }
    const float cx = 0.7f * w - m.speed * t, cy = 0.3f * h, r = 0.12f * h;
    const float dx = x - cx, dy = y - cy, d2 = dx * dx + dy * dy;
    if (d2 < r * r) {
        const bool ring = Fract(std::sqrt(d2) / 4.0f) < 0.5f;
        return {{0.2f, ring ? 0.9f : 0.45f, 0.95f}, 0.6f, m.speed, 0.0f};
    }
    // The background, moved by the pan.
    const float bx = x - m.pan * t, by = y;
    std::array<float, 3> c{0.25f + 0.3f * Fract(bx / w), 0.3f, 0.4f};
    // A fine checker of 3-pixel squares.
    if (by > 0.55f * h && by < 0.95f * h && Fract(bx / w) > 0.05f && Fract(bx / w) < 0.35f) {
        const bool dark =
            (static_cast<int>(std::floor(bx / 3.0f)) + static_cast<int>(std::floor(by / 3.0f))) %
                2 ==
            0;
        c = dark ? std::array<float, 3>{0.1f, 0.1f, 0.12f}
                 : std::array<float, 3>{0.9f, 0.9f, 0.85f};
    }
    // Thin lines, slanted, a pixel wide.
    for (int k = 0; k < 4; ++k) {
        const float slope = 0.2f + 0.15f * static_cast<float>(k);
        const float offset = 0.1f * h + 0.12f * h * static_cast<float>(k);
        const float across =
            (by - offset - slope * Fract(bx / w) * w) / std::sqrt(1 + slope * slope);
        if (std::abs(across) < 0.5f && Fract(bx / w) > 0.4f) {
            c = {0.95f, 0.95f, 0.6f};
        }
    }
    // A still disc, part of the background.
    const float sx = Fract(bx / w) * w - 0.85f * w, sy = by - 0.75f * h;
    if (sx * sx + sy * sy < 0.1f * h * 0.1f * h) {
        c = {0.9f, 0.35f, 0.25f};
    }
    return {c, 0.1f, -m.pan, 0.0f};
}

// The scene at point (x, y) of an output of width `w` and height `h`, at time `t`.
inline Sample At(const Motion& m, float x, float y, float t, float w, float h) {
    if ((m.change == Change::Flip || m.change == Change::Scroll) && InPanel(x, y, w, h)) {
        return {PanelColor(m, x, y, t), 0.5f, 0.0f, 0.0f};
    }
    Sample s = Moving(m, x, y, t, w, h);
    if (m.change == Change::Lamp && InLamp(x, y, w, h)) {
        s.color = t < LampSwitch ? std::array<float, 3>{0.9f, 0.15f, 0.1f}
                                 : std::array<float, 3>{0.1f, 0.3f, 0.95f};
    }
    if (m.change == Change::Shadow && x >= ShadowLeft(m, t, w) &&
        x < ShadowLeft(m, t, w) + ShadowWidth) {
        for (float& c : s.color) {
            c *= 0.3f;
        }
    }
    return s;
}

// RGBA float pixels, row by row.
using Picture = std::vector<float>;

struct Frame {
    Picture color;
    std::vector<float> depth;
    // In the renderer's units: normalized device units of (previous - current), y up.
    std::vector<float> motion;
};

// One frame as the renderer draws it at `rw` x `rh` for an output of `ow` x `oh`, its picture
// shifted by `jitter` render pixels.
inline Frame Draw(const Motion& m, std::uint32_t rw, std::uint32_t rh, std::uint32_t ow,
                  std::uint32_t oh, float t, float jx, float jy) {
    Frame f;
    f.color.resize(4ull * rw * rh);
    f.depth.resize(std::size_t{rw} * rh);
    f.motion.resize(2ull * rw * rh);
    const float sx = static_cast<float>(ow) / static_cast<float>(rw);
    const float sy = static_cast<float>(oh) / static_cast<float>(rh);
    for (std::uint32_t y = 0; y < rh; ++y) {
        for (std::uint32_t x = 0; x < rw; ++x) {
            const Sample s = At(m, (static_cast<float>(x) + 0.5f - jx) * sx,
                                (static_cast<float>(y) + 0.5f - jy) * sy, t, static_cast<float>(ow),
                                static_cast<float>(oh));
            const std::size_t i = std::size_t{y} * rw + x;
            for (int c = 0; c < 3; ++c) {
                f.color[4 * i + c] = s.color[c];
            }
            f.color[4 * i + 3] = 1.0f;
            f.depth[i] = s.depth;
            f.motion[2 * i] = s.back_x / sx / (static_cast<float>(rw) * 0.5f);
            f.motion[2 * i + 1] = s.back_y / sy / (static_cast<float>(rh) * -0.5f);
        }
    }
    return f;
}

// The scene at the output size with 4x4 samples per pixel.
inline Picture Reference(const Motion& m, std::uint32_t w, std::uint32_t h, float t) {
    Picture p(4ull * w * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::array<float, 3> sum{};
            for (int k = 0; k < 16; ++k) {
                const Sample s =
                    At(m, static_cast<float>(x) + (static_cast<float>(k % 4) + 0.5f) / 4,
                       static_cast<float>(y) + (static_cast<float>(k / 4) + 0.5f) / 4, t,
                       static_cast<float>(w), static_cast<float>(h));
                for (int c = 0; c < 3; ++c) {
                    sum[c] += s.color[c] / 16.0f;
                }
            }
            const std::size_t i = std::size_t{y} * w + x;
            for (int c = 0; c < 3; ++c) {
                p[4 * i + c] = sum[c];
            }
            p[4 * i + 3] = 1.0f;
        }
    }
    return p;
}

// A render-size picture brought to `ow` x `oh` by one bilinear sample per output pixel at its
// centre, with the jitter undone: what an upscale without history gives.
inline Picture Bilinear(const Picture& color, std::uint32_t rw, std::uint32_t rh, std::uint32_t ow,
                        std::uint32_t oh, float jx, float jy) {
    Picture p(4ull * ow * oh);
    for (std::uint32_t y = 0; y < oh; ++y) {
        for (std::uint32_t x = 0; x < ow; ++x) {
            float u = (static_cast<float>(x) + 0.5f) * rw / ow + jx;
            float v = (static_cast<float>(y) + 0.5f) * rh / oh + jy;
            u = std::clamp(u, 0.5f, rw - 0.5f) - 0.5f;
            v = std::clamp(v, 0.5f, rh - 0.5f) - 0.5f;
            const auto x0 = static_cast<std::uint32_t>(u);
            const auto y0 = static_cast<std::uint32_t>(v);
            const std::uint32_t x1 = std::min(x0 + 1, rw - 1), y1 = std::min(y0 + 1, rh - 1);
            const float fx = u - x0, fy = v - y0;
            for (int c = 0; c < 4; ++c) {
                const auto at = [&](std::uint32_t px, std::uint32_t py) {
                    return color[(std::size_t{py} * rw + px) * 4 + c];
                };
                p[(std::size_t{y} * ow + x) * 4 + c] =
                    (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
                    (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
            }
        }
    }
    return p;
}

// Mean absolute error and PSNR over the colour channels, in 0-255 units.
struct Error {
    double mae = 0;
    double psnr = 0;
};

inline Error Compare(const Picture& a, const Picture& b) {
    double abs_sum = 0, sq_sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) {
            continue;
        }
        const double d = 255.0 * (static_cast<double>(a[i]) - b[i]);
        abs_sum += std::abs(d);
        sq_sum += d * d;
        ++n;
    }
    const double mse = sq_sum / static_cast<double>(n);
    return {abs_sum / static_cast<double>(n),
            mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0};
}

// A float as the bits of a half-precision one, rounded to nearest (no infinities or NaNs in
// what the scenes hold).
inline std::uint16_t Half(float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent <= 0) {
        if (exponent < -10) {
            return static_cast<std::uint16_t>(sign);
        }
        mantissa |= 0x800000u;
        const int shift = 14 - exponent;
        return static_cast<std::uint16_t>(sign | ((mantissa + (1u << (shift - 1))) >> shift));
    }
    const std::uint32_t rounded =
        ((static_cast<std::uint32_t>(exponent) << 10) | (mantissa >> 13)) + ((mantissa >> 12) & 1u);
    return static_cast<std::uint16_t>(sign | std::min<std::uint32_t>(rounded, 0x7BFFu));
}

// The radical inverse of n in base b: the renderer's jitter sequence.
inline float Halton(std::uint32_t n, std::uint32_t b) {
    float f = 1.0f, r = 0.0f;
    while (n > 0) {
        f /= static_cast<float>(b);
        r += f * static_cast<float>(n % b);
        n /= b;
    }
    return r;
}

} // namespace Test::Scene
