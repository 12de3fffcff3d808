// The volumetric fog on Mesa's software driver: noise volumes copied from guest pages, the cloud
// maps and their darkness baked on the game's change counters, the density, shadow and scatter
// volumes and the apply draws read back at set texels and pixels against the same steps worked
// out here, and the fog's refusals (unreadable noise, no 8-bit storage images, bad records).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/gpu_fixture.h"
#include "graphics/orvane/passes/fog.h"
#include "graphics/orvane/passes/fog_fixture.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/passes/passes.h"
#include "graphics/orvane/passes/shadows.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/texture_gpu_fixture.h"
#include "graphics/orvane/textures/texture_plan.h"
#include "graphics/orvane/textures/textures.h"

namespace FogFile {

namespace {

using namespace Orvane;
using FogDetail::Volume;
using S = vk::PipelineStageFlagBits2;
using A = vk::AccessFlagBits2;
using L = vk::ImageLayout;
using Test::Constant;
using Test::FogRecord;
using Test::Identity;
using Test::Mat;
using Test::Vec4;

constexpr std::uint32_t Width = 64;
constexpr std::uint32_t Height = 36;
constexpr vk::Extent2D Size{Width, Height};
// The "low" grid.
constexpr std::uint32_t Columns = 80;
constexpr std::uint32_t Rows = 45;
constexpr std::uint32_t Slices = 64;
// Start of the light block in the slot. The tests write the cascade matrices at +0, +64 and +128,
// the matrix to the previous frame at +448 and the cascade splits at +528. One test fills 1952
// bytes from here, which end at 13856, inside SlotBytes.
constexpr std::uint64_t LightOffset = 11904;
constexpr std::uint64_t SlotBytes = 16384;
constexpr std::uint64_t NoiseBytes = FogDetail::NoiseBytes;
// Guest address of the test's noise pages. A volume is 64 x 64 x 64 bytes (0x40000), so the three
// volumes end at +0xC0000; the unreadable ranges made later at +0x100000 and +0x200000 do not
// touch them.
constexpr std::uint64_t NoiseBase = 0x6100000000;
// A bindless element the tests point at a texture of red 128 everywhere.
constexpr std::uint32_t TestSlot = 32000;
// A multiple of 1/255, so clearing an 8-bit texture to it loses nothing and the expected values
// can use it as it is.
constexpr float TestRed = 128.0f / 255.0f;

// Column-major product: column c, row r is m[4 * c + r]. It does not divide by w; Previous does
// that itself.
Vec4 Mul(const Mat& m, const Vec4& v) {
    Vec4 out{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[r] += m[4 * c + r] * v[c];
        }
    }
    return out;
}

float Mix(float a, float b, float t) {
    return a * (1.0f - t) + b * t;
}

// Rounds to the nearest half float and back, which is what storing a value in a 16-bit float image
// does to it.
float Half(float v) {
    return static_cast<float>(static_cast<_Float16>(v));
}

// What happens to a texel outside the volume: Clamp takes the edge texel, Repeat wraps round, and
// Border counts it as zero.
enum class Wrap { Clamp, Repeat, Border };

// Trilinear filtering at the nearest level, as the samplers do; `fetch` reads one texel.
float Sample(const std::function<float(int, int, int)>& fetch, std::array<int, 3> size,
             std::array<float, 3> at, std::array<Wrap, 3> wrap) {
    std::array<std::array<int, 2>, 3> index{};
    std::array<std::array<bool, 2>, 3> inside{};
    std::array<float, 3> frac{};
    for (int a = 0; a < 3; ++a) {
        // Texel centres lie at half texels, hence the -0.5. With 4 texels and a coordinate of 0.5,
        // t is 1.5: texels 1 and 2 are read with weight one half each.
        const float t = at[a] * static_cast<float>(size[a]) - 0.5f;
        const int i0 = static_cast<int>(std::floor(t));
        frac[a] = t - static_cast<float>(i0);
        for (int k = 0; k < 2; ++k) {
            int i = i0 + k;
            inside[a][k] = true;
            switch (wrap[a]) {
            case Wrap::Clamp:
                i = std::clamp(i, 0, size[a] - 1);
                break;
            case Wrap::Repeat:
                // The remainder of a negative number is negative in C++, so the size is added and
                // the remainder taken again: -1 of 64 becomes 63.
                i = ((i % size[a]) + size[a]) % size[a];
                break;
            case Wrap::Border:
                // The index is left out of range here. That is allowed only because the sum below
                // tests `inside` before it calls `fetch`.
                inside[a][k] = i >= 0 && i < size[a];
                break;
            }
            index[a][k] = i;
        }
    }
    float sum = 0.0f;
    // The three bits of c pick the corner: c = 5 is the upper texel in x, the lower in y and the
    // upper in z. The eight weights add up to 1, and a border corner is dropped without sharing
    // out its weight, so the result fades towards zero at a border.
    for (int c = 0; c < 8; ++c) {
        const int kx = c & 1;
        const int ky = (c >> 1) & 1;
        const int kz = c >> 2;
        const float w = (kx ? frac[0] : 1 - frac[0]) * (ky ? frac[1] : 1 - frac[1]) *
                        (kz ? frac[2] : 1 - frac[2]);
        if (inside[0][kx] && inside[1][ky] && inside[2][kz]) {
            sum += w * fetch(index[0][kx], index[1][ky], index[2][kz]);
        }
    }
    return sum;
}

// A volume read back: texels of `channels` bytes or half floats, x fastest.
struct Texels {
    std::vector<std::uint8_t> bytes;
    std::array<int, 3> size{};
    // Bytes per texel: 1 for the noise, map, darkness and shadow volumes, 2 for the clouds and 8
    // for four half floats.
    std::uint32_t texel = 1;

    // Counts texels, not bytes; callers multiply by `texel` and then add the channel's offset.
    std::size_t Index(int x, int y, int z) const {
        return (static_cast<std::size_t>(z) * size[1] + y) * size[0] + x;
    }
    float Unorm(int x, int y, int z, int channel = 0) const {
        return bytes[Index(x, y, z) * texel + channel] / 255.0f;
    }
    // The channel is counted in half floats, so it moves on by 2 bytes. Copying the bytes avoids
    // reading a half float through a pointer to bytes.
    float Float(int x, int y, int z, int channel) const {
        _Float16 h;
        std::memcpy(&h, bytes.data() + Index(x, y, z) * texel + 2 * channel, 2);
        return static_cast<float>(h);
    }
    // `at` is in normalised coordinates, 0 to 1 across the volume. `halves` must match how the
    // volume was read: the stored bytes do not say whether they are unorm or half floats.
    float Filtered(std::array<float, 3> at, std::array<Wrap, 3> wrap, int channel = 0,
                   bool halves = false) const {
        return Sample(
            [&](int x, int y, int z) {
                return halves ? Float(x, y, z, channel) : Unorm(x, y, z, channel);
            },
            size, at, wrap);
    }
};

constexpr std::array<Wrap, 3> Clamped{Wrap::Clamp, Wrap::Clamp, Wrap::Clamp};
constexpr std::array<Wrap, 3> Repeated{Wrap::Repeat, Wrap::Repeat, Wrap::Repeat};
// The baked maps tile sideways, but above the top and below the bottom slice they read as zero, so
// a layer ends there instead of starting over.
constexpr std::array<Wrap, 3> MapWrap{Wrap::Repeat, Wrap::Repeat, Wrap::Border};

// The steps of the fog worked out on the CPU from the record and the volumes read back.
struct Reference {
    // Held by reference: the record must outlive the Reference, and later changes to it show in
    // the results.
    const FogRecord& fog;

    // The view-space point at slice fraction u and screen position sx, sy (each -1 to 1). With
    // SceneFog's projection, u = 0.5 gives d = -20.5, and the corner sx = sy = 1 lies at x =
    // 10.25, y = 6.15.
    Vec4 View(float u, float sx, float sy) const {
        const Vec4& p = fog.projection;
        const float d = p[2] * u + p[3];
        return {-d * sx * p[0], -d * sy * p[1], d, 1.0f};
    }

    // One texel of baked map n, which owns two consecutive vectors of `bakes`. For map 1 at slice
    // 16 the edge term is 0 and the threshold 0.4, so noise above 0.6 shows: noise 0.85 gives
    // (0.85 - 0.6) / 0.5 = 0.5, and the power of 2 makes it 0.25.
    float Bake(const Texels& noise, std::uint32_t n, int x, int y, int z, float cumulus) const {
        const Vec4& b0 = fog.bakes[2 * n];
        const Vec4& b1 = fog.bakes[2 * n + 1];
        const float h = (z + 0.5f) / 32.0f;
        // Nearly zero at mid-height and nearly 1 at the top and bottom slices, with its own
        // strength for the upper and the lower half. It adds to the threshold, and a higher
        // threshold lets more of the noise through.
        const float edge = std::min(1.0f, 2.0f * std::abs(h - 0.5f)) * (h > 0.5f ? b0[0] : b0[1]);
        const float value = noise.Filtered({x / 128.0f, y / 128.0f, z / 128.0f}, Repeated);
        const float threshold = b0[2] + b0[3] * cumulus + edge;
        return std::pow(std::clamp((value - (1.0f - threshold)) / b1[0], 0.0f, 1.0f), b1[1]);
    }

    // Averages 16 samples of the map along a line set by the sun's vector. The second and third
    // parts of that vector swap places because the map's z is the height. SceneFog's sun moves
    // each step by 0.3, 0.2 and 0.6 texels, so the last sample lies 4.5, 3 and 9 texels away.
    // Samples past the top or bottom add zero but still count in the sixteenth.
    float Darkness(const Texels& map, int x, int y, int z) const {
        const std::array<float, 3> step{-fog.sun[0] / 128.0f, -fog.sun[2] / 128.0f,
                                        -fog.sun[1] / 32.0f};
        float sum = 0.0f;
        for (int i = 0; i < 16; ++i) {
            sum +=
                map.Filtered({(x + 0.5f) / 128.0f + i * step[0], (y + 0.5f) / 128.0f + i * step[1],
                              (z + 0.5f) / 32.0f + i * step[2]},
                             MapWrap);
        }
        return 0.0625f * sum;
    }

    // Density and darkness of a froxel whose random value is 0, before the history.
    // The fog-space point of a froxel whose random value is 0.
    Vec4 FogPoint(std::uint32_t x, std::uint32_t y, std::uint32_t k) const {
        // Slices grow with the square of their number, and u is the mean of the slice's two
        // squared ends. For k = 32 these are 0.25 and 0.2659, so u is about 0.258 and the depth
        // about -10.8. With a random value of 0 the screen position is the froxel's corner: x = 0
        // gives -1 and x = 40 gives 0.
        const float z0 = float(k) / Slices;
        const float z1 = float(k + 1) / Slices;
        const float u = 0.5f * (z0 * z0 + z1 * z1);
        return Mul(fog.view_to_fog, View(u, 2.0f * x / Columns - 1.0f, 1.0f - 2.0f * y / Rows));
    }

    // `maps` must come in the order map 0, darkness 0, map 1, darkness 1, as layer j reads
    // elements 2j and 2j + 1. The cumulus texture holds one colour, so the offsets and the scale
    // of the cumulus layers do not enter here.
    std::array<float, 2> Density(const std::array<const Texels*, 4>& maps, std::uint32_t x,
                                 std::uint32_t y, std::uint32_t k) const {
        const Vec4 f = FogPoint(x, y, k);
        float density = 0.0f;
        for (int i = 0; i < 3; ++i) {
            const Vec4& c = fog.cumulus[i];
            if (c[2] > 0.0f) {
                // Distance from the layer's middle height in units of its half thickness. For
                // cumulus 0 at height 0.5 it is 2.5 x 0.2 = 0.5, which leaves 1 - 0.125 = 0.875 of
                // the density. From 1 on the last factor is 0, so the value of t no longer
                // matters.
                const float d = std::min(1.0f, std::abs(f[1] - c[0]) * c[1]);
                const float t = d < 1.0f ? TestRed : 1.0f;
                density += c[2] * t * (1.0f - d * d * d);
            }
        }
        float darkness = 0.0f;
        for (int j = 0; j < 2; ++j) {
            const Vec4& l = fog.layers[j];
            const Vec4& o = fog.layer_offsets[j];
            if (l[2] > 0.0f) {
                const std::array<float, 3> at{o[0] + l[3] * f[0], o[1] + l[3] * f[2],
                                              (f[1] - l[0]) * l[1] + 0.5f};
                // The layer's height span with one of the map's 32 slices to spare on both sides.
                // Layer 1 is centred on height 3 and scaled by 0.5, so its map covers heights 2 to
                // 4. Past the span the border makes the samples zero anyway.
                if (at[2] >= -1.0f / 32 && at[2] <= 1.0f + 1.0f / 32) {
                    density += l[2] * maps[2 * j]->Filtered(at, MapWrap);
                    darkness += o[2] * maps[2 * j + 1]->Filtered(at, MapWrap);
                }
            }
        }
        // Density is stored eight times larger to use more of the 8-bit range, and clamped at 1.
        // Scatter multiplies by 0.125 to undo it.
        return {std::min(1.0f, 8.0f * density), darkness};
    }

    // Where the froxel's centre at slice fraction u lay in the previous volume.
    std::array<float, 3> Previous(const Mat& view_to_previous, std::uint32_t x, std::uint32_t y,
                                  float u) const {
        // The inverse of View for the previous frame: x and y are divided by w, -w is taken as the
        // view depth, and the square root undoes the squared slices. A matrix that leaves w at 1
        // gives (-1 + 0.5) / -40 = 0.0125, so a slice coordinate of about 0.112 for every froxel.
        const Vec4 q =
            Mul(view_to_previous, View(u, 2.0f * x / Columns - 1.0f, 1.0f - 2.0f * y / Rows));
        const Vec4& p = fog.projection;
        return {std::clamp(0.5f * q[0] / q[3] + 0.5f, 0.0f, 1.0f),
                std::clamp(0.5f - 0.5f * q[1] / q[3], 0.0f, 1.0f),
                std::sqrt(std::clamp((-q[3] - p[3]) / p[2], 0.0f, 1.0f))};
    }

    // Brightness by the cosine between the view ray and the light. SceneFog's air terms give 0.08
    // / 0.8^1.5, about 0.112, at a cosine of 1 and about 0.040 at -1. The absolute value keeps the
    // power real for terms whose difference is negative.
    static float Phase(const Vec4& t, float mu) {
        return t[0] / std::pow(std::abs(t[1] - t[2] * mu), 1.5f);
    }

    // One column of the scattered volume: rgb and transmittance of every slice.
    std::vector<Vec4> Scatter(const Texels& noise, const Texels& clouds, const Texels& shadow,
                              std::uint32_t x, std::uint32_t y) const {
        // Walks the slices from the eye outwards, keeping the light gathered so far and the
        // optical depth tau. It starts from the clouds and shadow read back from the GPU, so
        // errors in those earlier passes do not count against this one.
        const Vec4& pr = fog.projection;
        const float qx = (2.0f * x / Columns - 1.0f) * pr[0];
        const float qy = (1.0f - 2.0f * y / Rows) * pr[1];
        const std::array<float, 3> ray{qx * -pr[3], qy * -pr[3], pr[3]};
        const float length = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + ray[2] * ray[2]);
        // Only the ray's length is divided out; the record's light direction is used at the length
        // it has.
        const float mu = -(fog.light_direction[0] * ray[0] + fog.light_direction[1] * ray[1] +
                           fog.light_direction[2] * ray[2]) /
                         length;
        const float air = Phase(fog.phase_air, mu);
        const float cloud = Phase(fog.phase_cloud, mu);
        std::array<float, 3> light{};
        float tau = 0.0f;
        float transmittance = 1.0f;
        std::vector<Vec4> out;
        for (std::uint32_t k = 0; k < Slices; ++k) {
            const float z0 = float(k) / Slices;
            const float z1 = float(k + 1) / Slices;
            const float d = 0.5f * pr[2] * (z0 * z0 + z1 * z1) + pr[3];
            const Vec4 p{-d * qx, -d * qy, d, 1.0f};
            const Vec4 g = Mul(fog.view_to_world, p);
            const float n = noise.Filtered({(g[0] + fog.noise[0]) * fog.noise[3],
                                            (g[1] + fog.noise[1]) * fog.noise[3],
                                            (g[2] + fog.noise[2]) * fog.noise[3]},
                                           Repeated);
            // Noise as a contrast around 0.5: a value of 0.5 stays 0.5 at any distance. d is
            // negative, so the contrast shrinks with distance, to about two thirds at a depth of
            // -40.
            const float m = std::clamp(
                fog.noise_scale * std::exp(fog.noise_attenuation * d) * (2 * n - 1) + 0.5f, 0.0f,
                1.0f);
            // The slice's share of the depth range, equal to (2k + 1) / 64: 1/64 for the first
            // slice and 127/64 for the last.
            const float t = Slices * (z1 * z1 - z0 * z0);
            const float base = fog.depth_scale * t * m * m;
            const float distance = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // Fades the clouds out with distance. A depth scale of 0.5 makes the inner term 1 -
            // distance / 20, so the clouds are whole up to 17 units and gone at 20, with a smooth
            // curve between.
            const float e =
                std::clamp(6.6666665f * (1.0f - distance * 0.025f / fog.depth_scale), 0.0f, 1.0f);
            const float fade = e * e * (3.0f - 2.0f * e);
            const float cr = clouds.Unorm(x, y, k, 0);
            const float cg = clouds.Unorm(x, y, k, 1);
            const float sun = shadow.Unorm(x, y, k);
            // The light colour's fourth value is a least density, so the air absorbs a little even
            // where there is no cloud.
            const float amount = base * std::max(fog.light_color[3], cr * fade * 0.125f);
            const float dark = std::exp(-fog.darkness_scale * cg);
            // Zero in full sun and -1 in full shadow. In full shadow SceneFog lets the air keep at
            // most 1 - 0.7 = 0.3 of its light and the clouds 1 - 0.5 = 0.5; the clouds' own
            // darkness can lower both further.
            const float lit = sun * sun * sun * sun - 1.0f;
            const float v_air = std::min(dark, 1.0f + fog.shadow_darkness * lit);
            const float v_cloud = std::min(dark, 1.0f + fog.cloud_shadow * lit);
            for (int c = 0; c < 3; ++c) {
                // `transmittance` still belongs to the slices in front, as it is updated after the
                // slice is stored. The air term uses the slice's thickness and not `amount`, so it
                // also scatters where there are no clouds.
                light[c] += (fog.light_color[c] * air * t * v_air +
                             fog.cloud_color[c] * cloud * amount * v_cloud) *
                            transmittance;
            }
            tau += amount;
            // Each slice stores the total from the eye to its far side, so drawing needs a single
            // sample at the pixel's depth.
            out.push_back({light[0], light[1], light[2], std::exp(-tau)});
            transmittance = std::clamp(std::exp(-tau), 0.0f, 1.0f);
        }
        return out;
    }

    // The apply shader's colour and alpha at pixel (x, y) of scene depth `depth`.
    Vec4 Apply(const Texels& scattered, std::uint32_t x, std::uint32_t y, float depth) const {
        // Mirrors the apply draw: distance from scene depth, height fog along the line from the
        // eye, one sample of the scattered volume, and then the tint. Depth runs backwards:
        // SceneFog's values give distance 10 at depth 0 and 1 at depth 1.
        const Vec4& ad = fog.apply_depth;
        const float w = 1.0f / (ad[0] * (2.0f * (1.0f - depth) - 1.0f) + ad[1]);
        const float u = (x + 0.5f) / Width;
        const float v = (y + 0.5f) / Height;
        const float sx = 2 * u - 1;
        const float sy = 1 - 2 * v;
        const Vec4 r = Mul(fog.view_to_rotated,
                           {sx * w * fog.projection[0], sy * w * fog.projection[1], -w, 1.0f});
        const float lo = std::min(fog.eye[1], r[1]);
        const float hi = std::max(fog.eye[1], r[1]);
        // The part of the line from eye to pixel that lies below the puddle height. With the eye
        // at height 2, the pixel at -2 and the puddle at 1 it is (1 + 2) / 4 = 0.75.
        const float f = std::clamp((fog.puddle_height - lo) / (hi - lo), 0.0f, 1.0f);
        const float dx = fog.eye[0] - r[0];
        const float dy = fog.eye[1] - r[1];
        const float dz = fog.eye[2] - r[2];
        const float height =
            std::exp(-fog.puddle_density *
                     std::min(fog.puddle_range, std::sqrt(dx * dx + dy * dy + dz * dz) * f));
        // Turns the distance back into a slice coordinate; the square root matches the squared
        // slice spacing. Distance 10 gives sqrt(9.5 / 40), about 0.49.
        const std::array<float, 3> at{u, v, std::sqrt(std::clamp((w - ad[2]) * ad[3], 0.0f, 1.0f))};
        Vec4 s{};
        for (int c = 0; c < 4; ++c) {
            s[c] = scattered.Filtered(at, Clamped, c, true);
        }
        // The volume's fog and the height fog are not multiplied; the one that lets less through
        // decides.
        const float t = std::min(s[3], height);
        // The tint comes in with the fog's thickness: none at t = 1, and its full strength once t
        // is below 1/e, about 0.37.
        const float m = fog.apply_color[3] * std::clamp(-std::log(t), 0.0f, 1.0f);
        // The colour is already weighted and is added as it stands; alpha only says how much of
        // the scene is hidden.
        return {Mix(s[0], fog.apply_color[0], m), Mix(s[1], fog.apply_color[1], m),
                Mix(s[2], fog.apply_color[2], m), 1.0f - (1.0f - m) * t};
    }
};

void ExpectNear(float got, float want, float tolerance, const std::string& what) {
    EXPECT_NEAR(got, want, tolerance) << what;
}

// Each test gets its own slot, header, noise pages and cumulus texture, and a freshly started fog
// at low quality. A test changes `fog`, the header or the slot and then calls Frame, which copies
// `fog` into the slot and records the passes; the volumes are read back afterwards and compared
// with Reference.
class FogTest : public Test::GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        // Without a working device nothing below is made; TearDown has the same condition, so it
        // does not release what was not created.
        if (gpu == nullptr || !gpu->made) {
            return;
        }
        // Textures and shadows are started only if no earlier test did so, and TearDown leaves
        // them running.
        if (!Textures::Set()) {
            ASSERT_TRUE(Textures::Start(device(), memory())) << Logged();
        }
        if (!Shadows::Set()) {
            ASSERT_TRUE(Shadows::Start(device(), memory(), 2)) << Logged();
        }
        // The settings come before Fog::Start, because starting is what sizes the froxel volumes
        // from the quality.
        Settings::Change([](Settings::Values& v) {
            v.fog_quality = Settings::Quality::Low;
            v.fog_shadows = true;
        });
        FogDetail::UseSpeedups(false);
        ASSERT_TRUE(Fog::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat)) << Logged();
        // Takes and drops the counts left from before, so that the first frame's numbers in a test
        // are its own.
        FogDetail::TakeRecorded();
        ASSERT_EQ(FogDetail::Froxels(), (std::array<std::uint32_t, 3>{Columns, Rows, Slices}));

        slot = memory().CreateBuffer(SlotBytes, vk::BufferUsageFlagBits::eStorageBuffer,
                                     Placement::Upload);
        ASSERT_NE(slot.mapped, nullptr);
        // Light data that a test does not set reads as zero.
        std::memset(slot.mapped, 0, SlotBytes);
        fog = ::Test::SceneFog(TestSlot);
        // The matrix from view space to the previous frame's clip space, which the density pass
        // uses to find its history.
        PutMatrix(LightOffset + 448, Identity());
        MakeCumulusTexture();

        ASSERT_NE(noise_pages.data(), nullptr);
        // Volume 0 smooth, volume 1 random.
        for (std::uint32_t z = 0; z < 64; ++z) {
            for (std::uint32_t y = 0; y < 64; ++y) {
                for (std::uint32_t x = 0; x < 64; ++x) {
                    // Stays between 28 and 228, so the cast to a byte cannot overflow.
                    const double v =
                        128.0 + 100.0 * std::sin(0.35 * x + 0.2 * y) * std::cos(0.27 * z);
                    noise_pages.data()[(z * 64 + y) * 64 + x] = static_cast<std::uint8_t>(v);
                }
            }
        }
        // The seed is fixed and the generator's sequence is set by the standard, so every run sees
        // the same noise.
        std::mt19937 random(40);
        for (std::uint64_t i = 0; i < NoiseBytes; ++i) {
            noise_pages.data()[NoiseBytes + i] = static_cast<std::uint8_t>(random());
        }
        SetNoise(NoiseBase, NoiseBase + NoiseBytes);
        SetCounters({1, 1}, {1, 1});
        // One test compares the whole list of calls, so calls noted before its body must not be in
        // it.
        PassesDetail::ClearCalls();
    }

    void TearDown() override {
        if (gpu != nullptr && gpu->made) {
            // The bindless element has to stop pointing at the cumulus view before the image
            // behind it is destroyed.
            Textures::BindDefault(TestSlot);
            memory().DestroyImage(cumulus);
            memory().Destroy(slot);
            // These stay empty unless the test called MakeScene.
            for (Image* image : {&scene_depth, &scene_color, &other_color, &target}) {
                memory().DestroyImage(*image);
            }
            FogDetail::UseSpeedups(std::nullopt);
            // The settings are shared by the whole process; without this, later tests would run at
            // low quality.
            Settings::Change([](Settings::Values& v) {
                v.fog_quality = Settings::Quality::Original;
                v.fog_shadows = true;
            });
            PassesDetail::ClearCalls();
        }
        GpuTest::TearDown();
    }

    void MakeCumulusTexture() {
        using U = vk::ImageUsageFlagBits;
        // Every texel gets the same red, so a sample has the same value at any coordinate or
        // filter, and Reference can use TestRed without working out where the fog samples.
        cumulus = memory().CreateImage(vk::Format::eR8G8B8A8Unorm, vk::Extent2D{2, 2},
                                       U::eSampled | U::eTransferDst,
                                       vk::ImageAspectFlagBits::eColor, 1, 1, {}, {});
        ASSERT_TRUE(cumulus.image);
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto colour = vk::ImageAspectFlagBits::eColor;
            ImageBarrier(device(), cmd, cumulus.image, Use::Undefined(), Use::ClearTarget, colour);
            cmd.clearColorImage(cumulus.image, L::eTransferDstOptimal,
                                vk::ClearColorValue{std::array<float, 4>{TestRed, 0, 0, 1}},
                                vk::ImageSubresourceRange{colour, 0, 1, 0, 1}, device().dispatch);
            ImageBarrier(device(), cmd, cumulus.image, Use::ClearTarget,
                         Use::Sampled(S::eComputeShader), colour);
            Textures::ClearDefaultOnce(cmd);
        });
        Textures::BindImage(TestSlot, cumulus.view);
    }

    template <typename V>
    void Put(std::uint64_t at, const V& value) {
        // A failed check leaves only Put; the calling test goes on without the write.
        ASSERT_LE(at + sizeof(V), SlotBytes);
        std::memcpy(slot.mapped + at, &value, sizeof(V));
    }
    void PutMatrix(std::uint64_t at, const Mat& m) {
        Put(at, m);
    }
    template <typename V>
    void SetHeader(std::size_t offset, V value) {
        // Writes raw bytes at a header offset with no bounds check, and the type V decides how
        // many. The tests use 516 for the sun's fog shadows, 520 and 524 for the map counters, 528
        // and 532 for the darkness counters, and 536 and 544 for the noise addresses.
        std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &value, sizeof(V));
    }
    void SetNoise(std::uint64_t first, std::uint64_t second) {
        SetHeader<std::uint64_t>(536, first);
        SetHeader<std::uint64_t>(544, second);
    }
    void SetCounters(std::array<std::uint32_t, 2> maps, std::array<std::uint32_t, 2> darkness) {
        for (std::uint32_t n = 0; n < 2; ++n) {
            SetHeader<std::uint32_t>(520 + 4 * n, maps[n]);
            SetHeader<std::uint32_t>(528 + 4 * n, darkness[n]);
        }
    }

    // Records one frame of the fog; `after` runs in the same command buffer.
    void Frame(const std::function<void(vk::CommandBuffer)>& after = nullptr) {
        // Copied anew for each frame, so changes to `fog` count from the next call and need no
        // write of their own.
        Put(FogDetail::RecordOffset, fog);
        RunCommands([&](vk::CommandBuffer cmd) {
            PassTimes::BeginFrame(cmd, 0, header);
            Fog::Record(cmd, header, slot.address);
            if (after) {
                after(cmd);
            }
        });
    }

    Texels Read(vk::Image image, std::array<int, 3> size, std::uint32_t texel,
                L layout = L::eGeneral) {
        Texels out;
        out.size = size;
        out.texel = texel;
        // Multiplied in 64 bits from the first factor on; the scattered volume at the low grid is
        // 80 x 45 x 64 x 8 = 1,843,200 bytes.
        const std::uint64_t bytes = std::uint64_t{texel} * size[0] * size[1] * size[2];
        Buffer buffer = memory().CreateBuffer(bytes, vk::BufferUsageFlagBits::eTransferDst,
                                              Placement::Readback);
        // A fatal assertion cannot be used in a function that returns a value, so this one records
        // the failure and goes on.
        EXPECT_NE(buffer.mapped, nullptr);
        RunCommands([&](vk::CommandBuffer cmd) {
            const auto colour = vk::ImageAspectFlagBits::eColor;
            // The fog's volumes stay in the general layout and need only a memory barrier before
            // the copy. An image in another layout is moved to the copy layout and put back
            // afterwards, so that the next frame finds it as it was.
            if (layout != L::eGeneral) {
                ImageBarrier(device(), cmd, image,
                             ImageUse{layout, S::eAllCommands, A::eMemoryWrite}, Use::CopySource,
                             colour);
            } else {
                const vk::MemoryBarrier2 written{S::eAllCommands, A::eMemoryWrite, S::eCopy,
                                                 A::eTransferRead};
                cmd.pipelineBarrier2(vk::DependencyInfo{{}, written, {}, {}}, device().dispatch);
            }
            const L from = layout != L::eGeneral ? L::eTransferSrcOptimal : L::eGeneral;
            const vk::BufferImageCopy region{0,
                                             0,
                                             0,
                                             {colour, 0, 0, 1},
                                             {0, 0, 0},
                                             {static_cast<std::uint32_t>(size[0]),
                                              static_cast<std::uint32_t>(size[1]),
                                              static_cast<std::uint32_t>(size[2])}};
            cmd.copyImageToBuffer(image, from, buffer.buffer, region, device().dispatch);
            if (layout != L::eGeneral) {
                ImageBarrier(device(), cmd, image, Use::CopySource,
                             ImageUse{layout, S::eAllCommands, A::eMemoryRead}, colour);
            }
            // Makes the copied bytes visible to the CPU, which reads the mapped buffer right after
            // the commands.
            const vk::MemoryBarrier2 host{S::eCopy, A::eTransferWrite, S::eHost, A::eHostRead};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, host, {}, {}}, device().dispatch);
        });
        out.bytes.assign(buffer.mapped, buffer.mapped + bytes);
        memory().Destroy(buffer);
        return out;
    }

    Texels ReadVolume(Volume volume) {
        switch (volume) {
        case Volume::Clouds0:
        case Volume::Clouds1:
            return Read(FogDetail::VolumeImage(volume), {Columns, Rows, Slices}, 2);
        case Volume::Shadow0:
        case Volume::Shadow1:
            return Read(FogDetail::VolumeImage(volume), {Columns, Rows, Slices}, 1);
        case Volume::Scattered:
            return Read(FogDetail::VolumeImage(volume), {Columns, Rows, Slices}, 8);
        case Volume::Noise0:
        case Volume::Noise1:
            return Read(FogDetail::VolumeImage(volume), {64, 64, 64}, 1);
        // The two baked maps and their two darkness volumes share this size and hold one byte a
        // texel.
        default:
            return Read(FogDetail::VolumeImage(volume), {128, 128, 32}, 1);
        }
    }

    // There are two cloud volumes so that a frame can read the last one while it writes the other;
    // the state's index tells which holds the newest result.
    Texels Clouds() {
        return ReadVolume(FogDetail::Current().density_index == 0 ? Volume::Clouds0
                                                                  : Volume::Clouds1);
    }
    Texels Shadow(std::uint32_t index) {
        return ReadVolume(index == 0 ? Volume::Shadow0 : Volume::Shadow1);
    }

    // The bytes as the guest pages hold them now, not the GPU's copy, so the same type serves as
    // the expected value and as input to Reference.
    Texels NoiseOf(std::uint32_t n) {
        Texels t;
        t.size = {64, 64, 64};
        t.bytes.assign(noise_pages.data() + n * NoiseBytes,
                       noise_pages.data() + (n + 1) * NoiseBytes);
        return t;
    }

    // The scene images the apply draws read and draw into: depth from `depth`, colour from
    // `colour`, both readable.
    void MakeScene(const std::function<float(std::uint32_t, std::uint32_t)>& depth,
                   const std::function<Vec4(std::uint32_t, std::uint32_t)>& colour) {
        using U = vk::ImageUsageFlagBits;
        const auto aspect = vk::ImageAspectFlagBits::eColor;
        scene_depth =
            memory().CreateImage(vk::Format::eD32Sfloat, Size, U::eSampled | U::eTransferDst,
                                 vk::ImageAspectFlagBits::eDepth, 1, 1, {}, {});
        const auto colours = U::eSampled | U::eColorAttachment | U::eTransferSrc | U::eTransferDst;
        for (Image* image : {&scene_color, &other_color, &target}) {
            *image = memory().CreateImage(vk::Format::eR16G16B16A16Sfloat, Size, colours, aspect, 1,
                                          1, {}, {});
            ASSERT_TRUE(image->image);
        }
        ASSERT_TRUE(scene_depth.image);
        // The CPU keeps what it uploads: the tests need each pixel's depth and its colour under
        // the fog to work out the expected result.
        depths.assign(Width * Height, 0.0f);
        colours_in.assign(Width * Height, Vec4{});
        std::vector<std::array<_Float16, 4>> halves(Width * Height);
        std::vector<std::array<_Float16, 4>> others(Width * Height);
        for (std::uint32_t y = 0; y < Height; ++y) {
            for (std::uint32_t x = 0; x < Width; ++x) {
                const std::size_t i = y * Width + x;
                depths[i] = depth(x, y);
                colours_in[i] = colour(x, y);
                for (int c = 0; c < 4; ++c) {
                    halves[i][c] = static_cast<_Float16>(colours_in[i][c]);
                    // Takes back the value rounded to a half float, so that comparisons with the
                    // image can be exact.
                    colours_in[i][c] = static_cast<float>(halves[i][c]);
                    // The copy image gets one colour everywhere, 0.125, 0.375, 0.625 and 0.875,
                    // unlike the scene's, so a draw shows which of the two it read.
                    others[i][c] = static_cast<_Float16>(0.25f * c + 0.125f);
                }
            }
        }
        // The buffers must live until the copies have run, so they are collected here and
        // destroyed after the commands.
        std::vector<Buffer> staging;
        RunCommands([&](vk::CommandBuffer cmd) {
            Upload(cmd, staging, depths.data(), depths.size() * 4, scene_depth.image,
                   vk::ImageAspectFlagBits::eDepth, L::eDepthReadOnlyOptimal);
            Upload(cmd, staging, halves.data(), halves.size() * 8, scene_color.image, aspect,
                   L::eShaderReadOnlyOptimal);
            Upload(cmd, staging, others.data(), others.size() * 8, other_color.image, aspect,
                   L::eShaderReadOnlyOptimal);
            // `target` gets no contents, only the readable layout that DrawInto expects to find.
            ImageBarrier(device(), cmd, target.image, Use::Undefined(),
                         Use::Sampled(S::eFragmentShader), aspect);
        });
        for (Buffer& b : staging) {
            memory().Destroy(b);
        }
        Fog::Resize(scene_depth.view, scene_color.view, other_color.view);
    }

    void Upload(vk::CommandBuffer cmd, std::vector<Buffer>& staging, const void* data,
                std::size_t bytes, vk::Image image, vk::ImageAspectFlags aspect, L layout) {
        // The reference holds only until the next buffer is added to the vector, so it must not be
        // kept past this call.
        Buffer& buffer = staging.emplace_back(memory().CreateBuffer(
            bytes, vk::BufferUsageFlagBits::eTransferSrc, Placement::Staging));
        ASSERT_NE(buffer.mapped, nullptr);
        std::memcpy(buffer.mapped, data, bytes);
        ImageBarrier(device(), cmd, image, Use::Undefined(), Use::CopyTarget, aspect);
        const vk::BufferImageCopy region{0, 0, 0, {aspect, 0, 0, 1}, {0, 0, 0}, {Width, Height, 1}};
        cmd.copyBufferToImage(buffer.buffer, image, L::eTransferDstOptimal, region,
                              device().dispatch);
        ImageBarrier(
            device(), cmd, image, Use::CopyTarget,
            ImageUse{layout, S::eFragmentShader | S::eComputeShader, A::eShaderSampledRead},
            aspect);
    }

    // Inside a rendering into `image` (readable before and after): `draw`.
    void DrawInto(vk::CommandBuffer cmd, const Image& image,
                  const std::function<void(vk::CommandBuffer)>& draw) {
        const auto aspect = vk::ImageAspectFlagBits::eColor;
        ImageBarrier(device(), cmd, image.image,
                     ImageUse{L::eShaderReadOnlyOptimal, S::eFragmentShader, A::eNone},
                     Use::ColorReadWrite, aspect);
        // Loading keeps the image's colours, so the fog blends over the scene that MakeScene
        // uploaded.
        const vk::RenderingAttachmentInfo attachment{image.view,
                                                     L::eColorAttachmentOptimal,
                                                     {},
                                                     {},
                                                     {},
                                                     vk::AttachmentLoadOp::eLoad,
                                                     vk::AttachmentStoreOp::eStore};
        cmd.beginRendering(vk::RenderingInfo{{}, vk::Rect2D{{0, 0}, Size}, 1, 0, attachment},
                           device().dispatch);
        draw(cmd);
        cmd.endRendering(device().dispatch);
        ImageBarrier(device(), cmd, image.image, Use::ColorWrite, Use::Sampled(S::eFragmentShader),
                     aspect);
    }

    Texels ReadColour(const Image& image) {
        return Read(image.image, {Width, Height, 1}, 8, L::eShaderReadOnlyOptimal);
    }

    // The shadow cascades cleared to these depths: near layers 0 and 1, far map.
    void SetCascades(float near0, float near1, float far) {
        // Writes the shadow maps directly, without drawing any casters, so that a test knows the
        // depth at every texel of a cascade.
        const auto& d = device().dispatch;
        const vk::Image near_map = ShadowsDetail::NearMap();
        const vk::Image far_map = ShadowsDetail::FarMap();
        std::vector<vk::ImageView> views;
        const std::array<std::pair<vk::Image, std::uint32_t>, 3> layers{
            std::pair{near_map, 0u}, std::pair{near_map, 1u}, std::pair{far_map, 0u}};
        for (const auto& [image, layer] : layers) {
            const auto made = device().device.createImageView(
                vk::ImageViewCreateInfo{{},
                                        image,
                                        vk::ImageViewType::e2D,
                                        vk::Format::eD16Unorm,
                                        {},
                                        {vk::ImageAspectFlagBits::eDepth, 0, 1, layer, 1}},
                nullptr, d);
            ASSERT_EQ(made.result, vk::Result::eSuccess);
            views.push_back(made.value);
        }
        const std::array<float, 3> values{near0, near1, far};
        // The near and the far map each have their own edge length, and the render area below must
        // use the matching one.
        const std::array<std::uint32_t, 2> edges{ShadowsDetail::Current().near_edge,
                                                 ShadowsDetail::Current().far_edge};
        const auto move = [&](vk::CommandBuffer cmd, L from, L to) {
            std::array<vk::ImageMemoryBarrier2, 2> barriers{};
            for (std::uint32_t i = 0; i < 2; ++i) {
                barriers[i] = vk::ImageMemoryBarrier2{
                    S::eAllCommands,
                    A::eMemoryWrite,
                    S::eAllCommands,
                    A::eMemoryRead | A::eMemoryWrite,
                    from,
                    to,
                    0,
                    0,
                    i == 0 ? near_map : far_map,
                    vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0,
                                              i == 0 ? 2u : 1u}};
            }
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers}, d);
        };
        RunCommands([&](vk::CommandBuffer cmd) {
            // Moving from the undefined layout drops the old contents, which is fine because all
            // three layers are cleared next.
            move(cmd, L::eUndefined, L::eDepthAttachmentOptimal);
            for (std::size_t i = 0; i < 3; ++i) {
                const std::uint32_t edge = i < 2 ? edges[0] : edges[1];
                // The clear happens on load: a rendering that begins and ends without a draw
                // leaves the layer filled with its value.
                vk::RenderingAttachmentInfo depth{views[i],
                                                  L::eDepthAttachmentOptimal,
                                                  {},
                                                  {},
                                                  {},
                                                  vk::AttachmentLoadOp::eClear,
                                                  vk::AttachmentStoreOp::eStore,
                                                  vk::ClearDepthStencilValue{values[i], 0}};
                vk::RenderingInfo rendering{};
                rendering.renderArea = vk::Rect2D{{0, 0}, {edge, edge}};
                rendering.layerCount = 1;
                rendering.pDepthAttachment = &depth;
                cmd.beginRendering(rendering, d);
                cmd.endRendering(d);
            }
            move(cmd, L::eDepthAttachmentOptimal, L::eDepthStencilReadOnlyOptimal);
        });
        // The views are destroyed after the commands that use them have been run.
        for (vk::ImageView view : views) {
            device().device.destroyImageView(view, nullptr, d);
        }
    }

    // The sun casts fog shadows. Cascade c sends every point to depth 0.2, 0.6 and 0.7 of its
    // map; the maps hold 0.25, 0.5 and 0.75, so cascades 0 and 2 are lit and cascade 1 is in
    // shadow. The splits lie at distances 5 and 20 (slices 21 and 44 of distances 40 u + 0.5).
    void SunInCascade1() {
        SetCascades(0.25f, 0.5f, 0.75f);
        PutMatrix(LightOffset + 0, Constant({0.5f, 0.5f, 0.2f, 1.0f}));
        PutMatrix(LightOffset + 64, Constant({0.5f, 0.5f, 0.6f, 1.0f}));
        PutMatrix(LightOffset + 128, Constant({0.5f, 0.5f, 0.7f, 1.0f}));
        // The slice of a split follows from the squared spacing: sqrt((5 - 0.5) / 40) x 64 is 21.5
        // and sqrt((20 - 0.5) / 40) x 64 is 44.7. Slices 5, 30 and 60 therefore lie well inside
        // cascades 0, 1 and 2.
        Put<Vec4>(LightOffset + 528, {0.0f, 5.0f, 20.0f, 100.0f});
        SetHeader<std::uint32_t>(516, 1);
    }

    // Used where a message must appear exactly once; merely finding it would not show a repeat.
    std::size_t CountLogged(const std::string& text) {
        const std::string all = Logged();
        std::size_t count = 0;
        for (std::size_t at = all.find(text); at != std::string::npos;
             at = all.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    Buffer slot{};
    Image cumulus{};
    Image scene_depth{};
    Image scene_color{};
    Image other_color{};
    Image target{};
    // The scene as MakeScene uploaded it, row by row: pixel (x, y) is element y * Width + x.
    std::vector<float> depths;
    std::vector<Vec4> colours_in;
    Scene::Header header{};
    FogRecord fog{};
    // Two noise volumes and a spare one.
    TextureGpu::GuestPages noise_pages{3 * NoiseBytes, NoiseBase};
};

TEST_F(FogTest, BakesTheMapsFromTheNoiseOnlyWhenTheyChange) {
    Frame();
    FogDetail::Recorded r = FogDetail::TakeRecorded();
    EXPECT_EQ(r.uploads, 2u);
    EXPECT_EQ(r.bakes, 2u);
    EXPECT_EQ(r.darkness, 2u);
    EXPECT_EQ(r.density, 1u);
    EXPECT_EQ(r.scatter, 1u);
    EXPECT_EQ(r.shadow, 0u) << "the header's sun casts no fog shadows";
    EXPECT_TRUE(Fog::IsReady());

    // The copies hold the guest's bytes.
    EXPECT_EQ(ReadVolume(Volume::Noise0).bytes, NoiseOf(0).bytes);
    EXPECT_EQ(ReadVolume(Volume::Noise1).bytes, NoiseOf(1).bytes);

    const Reference reference{fog};
    const std::array<Texels, 2> noise{NoiseOf(0), NoiseOf(1)};
    const std::array<Volume, 2> maps{Volume::Map0, Volume::Map1};
    const std::array<Volume, 2> darks{Volume::Darkness0, Volume::Darkness1};
    // Both far corners, where filtering wraps round, and points on either side of the middle
    // height, where the edge term changes its strength.
    const std::array<std::array<int, 3>, 7> texels{{{0, 0, 0},
                                                    {1, 2, 3},
                                                    {64, 65, 15},
                                                    {127, 127, 31},
                                                    {33, 90, 16},
                                                    {100, 7, 24},
                                                    {5, 120, 8}}};
    std::array<Texels, 2> made_maps;
    for (std::uint32_t n = 0; n < 2; ++n) {
        made_maps[n] = ReadVolume(maps[n]);
        const Texels dark = ReadVolume(darks[n]);
        // Map 1 has a cumulus weight of 0 in SceneFog, so the value passed for it does not reach
        // the result.
        const float cumulus_red = n == 0 ? TestRed : 1.0f;
        for (const auto& [x, y, z] : texels) {
            const std::string at = fmt::format("map {} at {},{},{}", n, x, y, z);
            ExpectNear(made_maps[n].Unorm(x, y, z),
                       reference.Bake(noise[n], n, x, y, z, cumulus_red), 3.0f / 255, at);
            // Worked out from the map read back and not from Reference's own map, so the bake's
            // rounding does not add to this tolerance.
            ExpectNear(dark.Unorm(x, y, z), reference.Darkness(made_maps[n], x, y, z), 2.0f / 255,
                       "darkness of " + at);
        }
    }

    // The one-shot line carries the header's fields and the record's.
    std::memcpy(slot.mapped, &header, sizeof(header));
    Fog::Log(slot.mapped);
    EXPECT_TRUE(LoggedContains(fmt::format(
        "Orvane fog: on true, ready true, noise {:#x} {:#x}, sun shadow 0, map changes 1 1 (made "
        "1 1), darkness changes 1 1 (made 1 1), cumulus {} and for the maps {} 0; depth -0.50 to "
        "-40.5",
        NoiseBase, NoiseBase + NoiseBytes, TestSlot, TestSlot)))
        << Logged();

    // The same counters and noise: nothing is baked again.
    Frame();
    r = FogDetail::TakeRecorded();
    EXPECT_EQ(r.uploads + r.bakes + r.darkness, 0u);
    EXPECT_EQ(r.density, 1u);

    struct Step {
        const char* what;
        std::array<std::uint32_t, 2> maps;
        std::array<std::uint32_t, 2> darkness;
        std::uint32_t bakes;
        std::uint32_t darks;
    };
    // Each step starts from the counters of the one before. A changed map also brings its darkness
    // with it, since that is computed from the map: changing map 0 alone costs one bake and one
    // darkness. Counters are compared for change only, so a jump from 1 to 5 is still a single
    // bake.
    for (const Step& step : {Step{"darkness 1 changed", {1, 1}, {1, 2}, 0, 1},
                             Step{"map 0 changed", {2, 1}, {1, 2}, 1, 1},
                             Step{"both maps changed", {3, 5}, {1, 2}, 2, 2}}) {
        SetCounters(step.maps, step.darkness);
        Frame();
        r = FogDetail::TakeRecorded();
        EXPECT_EQ(r.bakes, step.bakes) << step.what;
        EXPECT_EQ(r.darkness, step.darks) << step.what;
        EXPECT_EQ(FogDetail::Current().map_counters, step.maps) << step.what;
        EXPECT_EQ(FogDetail::Current().darkness_counters, step.darkness) << step.what;
    }

    // New noise at a new address for volume 1: that volume is copied and both maps baked again.
    std::memcpy(noise_pages.data() + 2 * NoiseBytes, noise_pages.data(), NoiseBytes);
    // The counters stay as they were; the new address alone causes the copy and the bakes. Volume
    // 0 keeps its address and is not copied again.
    SetNoise(NoiseBase, NoiseBase + 2 * NoiseBytes);
    Frame();
    r = FogDetail::TakeRecorded();
    EXPECT_EQ(r.uploads, 1u);
    EXPECT_EQ(r.bakes, 2u);
    EXPECT_EQ(r.darkness, 2u);
    EXPECT_EQ(ReadVolume(Volume::Noise1).bytes, NoiseOf(0).bytes);
    const Texels rebaked = ReadVolume(Volume::Map1);
    for (const auto& [x, y, z] : texels) {
        // The spare pages hold a copy of volume 0, so the expected map 1 is record 1 baked from
        // noise 0.
        ExpectNear(rebaked.Unorm(x, y, z), reference.Bake(noise[0], 1, x, y, z, 1.0f), 3.0f / 255,
                   fmt::format("map 1 from new noise at {},{},{}", x, y, z));
    }
}

TEST_F(FogTest, DensityFollowsTheLayersAndTheHistory) {
    // At this time every froxel's random value is 0: the product in it is a float above 2^23.
    fog.time = 1e6f;
    Frame();
    const std::array<Texels, 4> maps{ReadVolume(Volume::Map0), ReadVolume(Volume::Darkness0),
                                     ReadVolume(Volume::Map1), ReadVolume(Volume::Darkness1)};
    // In the order that Reference::Density expects.
    const std::array<const Texels*, 4> map_views{&maps[0], &maps[1], &maps[2], &maps[3]};
    const Reference reference{fog};
    const Texels first = Clouds();
    std::vector<std::array<float, 2>> wanted(std::size_t{Columns} * Rows * Slices);
    std::uint32_t wrong = 0;
    std::uint32_t in_region = 0;
    for (std::uint32_t k = 0; k < Slices; ++k) {
        for (std::uint32_t y = 0; y < Rows; ++y) {
            for (std::uint32_t x = 0; x < Columns; ++x) {
                const auto want = reference.Density(map_views, x, y, k);
                wanted[first.Index(x, y, k)] = want;
                const float region =
                    (reference.FogPoint(x, y, k)[1] - fog.layers[1][0]) * fog.layers[1][1] + 0.5f;
                in_region += region >= -1.0f / 32 && region <= 1.0f + 1.0f / 32 ? 1 : 0;
                for (int c = 0; c < 2; ++c) {
                    // The first frame blends with an empty history, so only the new part's weight
                    // is left: 0.38 of the density and 0.18 of the darkness.
                    const float v = (c == 0 ? 0.38f : 0.18f) * want[c];
                    // Every mismatch is counted, but only the first four are printed.
                    if (std::abs(first.Unorm(x, y, k, c) - v) > 2.0f / 255 && wrong++ < 4) {
                        ADD_FAILURE() << "froxel " << x << "," << y << "," << k << " channel " << c
                                      << ": " << first.Unorm(x, y, k, c) << ", want " << v;
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(in_region, 0u) << "some froxels lie in the region map's layer";
    EXPECT_LT(in_region, Columns * Rows * Slices / 2) << "and some outside";

    // The next frame blends with the first where each froxel lay then: shifted right and
    // scaled, so that some positions fall outside and read the clamped edge.
    Mat previous = Identity();
    // Clip x becomes 3x + 0.6 with w still 1, so the history's horizontal coordinate is 1.5x +
    // 0.8. It reaches the right edge at x = 0.133, while the nearest slice already spans about
    // -0.25 to 0.25.
    previous[0] = 3.0f;
    previous[12] = 0.6f;
    PutMatrix(LightOffset + 448, previous);
    Frame();
    const Texels second = Clouds();
    wrong = 0;
    std::uint32_t clamped = 0;
    for (std::uint32_t k = 0; k < Slices; k += 3) {
        for (std::uint32_t y = 0; y < Rows; ++y) {
            for (std::uint32_t x = 0; x < Columns; ++x) {
                // The first frame's fresh values still hold, because neither the record nor the
                // maps changed; only the history differs.
                const auto& want = wanted[first.Index(x, y, k)];
                const float z0 = float(k) / Slices;
                const float z1 = float(k + 1) / Slices;
                const auto at = reference.Previous(previous, x, y, 0.5f * (z0 * z0 + z1 * z1));
                clamped += at[0] == 1.0f ? 1 : 0;
                for (int c = 0; c < 2; ++c) {
                    // The history weighs 0.62 for density and 0.82 for darkness, sampled with
                    // clamped edges.
                    const float v =
                        Mix(first.Filtered(at, Clamped, c), want[c], c == 0 ? 0.38f : 0.18f);
                    if (std::abs(second.Unorm(x, y, k, c) - v) > 3.0f / 255 && wrong++ < 4) {
                        ADD_FAILURE() << "froxel " << x << "," << y << "," << k << " channel " << c
                                      << " from " << at[0] << "," << at[1] << "," << at[2] << ": "
                                      << second.Unorm(x, y, k, c) << ", want " << v;
                    }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(clamped, 0u) << "some positions lie outside the last volume";
}

TEST_F(FogTest, TheSpeedupsDensityGivesTheSameClouds) {
    fog.time = 0.37f;
    Frame();
    const Texels plain = Clouds();
    FogDetail::UseSpeedups(true);
    // Starting again drops the history, so both runs compare a first frame. The plain clouds are
    // already copied to the CPU by then.
    ASSERT_TRUE(Fog::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat)) << Logged();
    Frame();
    const Texels fast = Clouds();
    std::size_t differ = 0;
    for (std::size_t i = 0; i < plain.bytes.size(); ++i) {
        // A difference of one step in the 8-bit value is let through as rounding.
        differ += std::abs(int(plain.bytes[i]) - int(fast.bytes[i])) > 1 ? 1 : 0;
    }
    EXPECT_EQ(differ, 0u);
}

TEST_F(FogTest, SunVisibilityComesFromTheCascadeOfEachSlice) {
    SunInCascade1();
    Frame();
    EXPECT_EQ(FogDetail::TakeRecorded().shadow, 1u);
    const std::uint32_t written = FogDetail::Current().shadow_index;
    const Texels shadow = Shadow(written);
    struct Expect {
        std::uint32_t k;
        float visibility;
    };
    // A single frame takes the shadowed slice 30 down to 0.86 only, while slices 5 and 60 in the
    // lit cascades stay at 1.
    for (const auto [k, visibility] : {Expect{5, 1.0f}, Expect{30, 0.86f}, Expect{60, 1.0f}}) {
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{40, 20}, std::pair{79, 44}}) {
            ExpectNear(shadow.Unorm(x, y, k), visibility, 1.5f / 255,
                       fmt::format("slice {} at {},{}", k, x, y));
        }
    }

    // Without the header's bit the section does not run and the volumes stay.
    SetHeader<std::uint32_t>(516, 0);
    Frame();
    EXPECT_EQ(FogDetail::TakeRecorded().shadow, 0u);
    // A frame without shadow work must not swap the two volumes either, or scattering would read
    // the older one.
    EXPECT_EQ(FogDetail::Current().shadow_index, written);
    EXPECT_EQ(Shadow(written).bytes, shadow.bytes);

    // Switching fog shadows off makes both volumes fully lit before the next frame's work.
    EXPECT_TRUE(Fog::SetShadows(true));
    // Of the four calls in this test, only the one that turns shadows from on to off returns
    // false; repeating a value or turning them on returns true.
    EXPECT_FALSE(Fog::SetShadows(false));
    EXPECT_TRUE(Fog::SetShadows(false));
    // The header asks for shadows again, so the missing work below is due to the setting alone.
    SetHeader<std::uint32_t>(516, 1);
    Frame();
    EXPECT_EQ(FogDetail::TakeRecorded().shadow, 0u) << "off: no shadow work";
    // Both volumes are checked, because either may be read as the history or the result once
    // shadows return.
    for (std::uint32_t index = 0; index < 2; ++index) {
        const Texels lit = Shadow(index);
        EXPECT_TRUE(std::ranges::all_of(lit.bytes, [](std::uint8_t b) { return b == 255; }))
            << "shadow volume " << index;
    }
    EXPECT_TRUE(Fog::SetShadows(true));
    Frame();
    EXPECT_EQ(FogDetail::TakeRecorded().shadow, 1u);
    // Calls that change nothing are noted too, in order.
    EXPECT_EQ(PassesDetail::Calls(),
              (std::vector<std::string>{"Fog::SetShadows(1)", "Fog::SetShadows(0)",
                                        "Fog::SetShadows(0)", "Fog::SetShadows(1)"}));
}

TEST_F(FogTest, ScatterAccumulatesEachColumnFromTheEye) {
    // Shadows in cascade 1 darken the middle slices.
    SunInCascade1();
    fog.time = 0.5f;
    fog.shadow_time = 0.25f;
    Frame();
    const FogDetail::State state = FogDetail::Current();
    const Texels clouds = Clouds();
    const Texels shadow = Shadow(state.shadow_index);
    const Texels scattered = ReadVolume(Volume::Scattered);
    const Reference reference{fog};
    for (const auto& [x, y] :
         {std::pair{0u, 0u}, std::pair{13u, 7u}, std::pair{79u, 44u}, std::pair{41u, 30u}}) {
        // The clouds and the shadow come from the GPU's volumes, so the random offsets used to
        // make them need not be repeated here; what is tested is the accumulation.
        const std::vector<Vec4> want = reference.Scatter(NoiseOf(0), clouds, shadow, x, y);
        std::uint32_t wrong = 0;
        for (std::uint32_t k = 0; k < Slices; ++k) {
            for (int c = 0; c < 4; ++c) {
                const float got = scattered.Float(x, y, k, c);
                // One percent of the value plus 0.001, because the channels run from almost
                // nothing near the eye to their full sum.
                if (std::abs(got - want[k][c]) > 0.01f * std::abs(want[k][c]) + 1e-3f &&
                    wrong++ < 4) {
                    ADD_FAILURE() << "column " << x << "," << y << " slice " << k << " channel "
                                  << c << ": " << got << ", want " << want[k][c];
                }
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
    // The last slice holds the whole column: its fourth channel is what still gets through and its
    // first the red light gathered.
    EXPECT_LT(scattered.Float(13, 7, Slices - 1, 3), 0.99f) << "the fog absorbs";
    EXPECT_GT(scattered.Float(13, 7, Slices - 1, 0), 0.01f) << "and scatters";
}

TEST_F(FogTest, ApplyBlendsTheFogOverTheSceneOnlyWithBothNoiseVolumes) {
    // Depths from 0 to 1 in steps of 1/22, so that neighbouring pixels read different slices.
    MakeScene([](std::uint32_t x, std::uint32_t y) { return float((x * 7 + y * 5) % 23) / 22.0f; },
              [](std::uint32_t x, std::uint32_t y) {
                  return Vec4{float(x) / Width, float(y) / Height, 0.5f, 1.0f};
              });
    // Without the second noise volume nothing is computed or drawn.
    SetNoise(NoiseBase, 0);
    // The readable first volume is still copied in this frame; the passes that need both are left
    // out.
    Frame([&](vk::CommandBuffer cmd) {
        DrawInto(cmd, scene_color,
                 [&](vk::CommandBuffer c) { Fog::RecordApply(c, slot.address, Size); });
    });
    FogDetail::Recorded r = FogDetail::TakeRecorded();
    EXPECT_EQ(r.uploads, 1u);
    EXPECT_EQ(r.density + r.scatter + r.applies, 0u);
    EXPECT_FALSE(Fog::IsReady());
    const Texels untouched = ReadColour(scene_color);
    for (std::uint32_t i = 0; i < Width * Height; ++i) {
        // Exact equality works because colours_in holds the values as rounded to half floats.
        ASSERT_EQ(untouched.Float(i % Width, i / Width, 0, 0), colours_in[i][0]);
    }

    SetNoise(NoiseBase, NoiseBase + NoiseBytes);
    // A render size of zero draws nothing either.
    Frame([&](vk::CommandBuffer cmd) {
        DrawInto(cmd, scene_color, [&](vk::CommandBuffer c) {
            Fog::RecordApply(c, slot.address, vk::Extent2D{0, Height});
            Fog::RecordApply(c, slot.address, vk::Extent2D{Width, 0});
        });
    });
    EXPECT_EQ(FogDetail::TakeRecorded().applies, 0u);
    Frame([&](vk::CommandBuffer cmd) {
        DrawInto(cmd, scene_color,
                 [&](vk::CommandBuffer c) { Fog::RecordApply(c, slot.address, Size); });
    });
    EXPECT_EQ(FogDetail::TakeRecorded().applies, 1u);
    EXPECT_TRUE(Fog::IsReady());
    const Texels scattered = ReadVolume(Volume::Scattered);
    // The two frames before drew nothing, so colours_in still describes what lay under the fog.
    const Texels drawn = ReadColour(scene_color);
    const Reference reference{fog};
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{63u, 35u}, std::pair{20u, 10u},
                               std::pair{41u, 27u}, std::pair{5u, 30u}, std::pair{50u, 2u}}) {
        const std::size_t i = y * Width + x;
        const Vec4 f = reference.Apply(scattered, x, y, depths[i]);
        const Vec4& dst = colours_in[i];
        for (int c = 0; c < 4; ++c) {
            // Source colour is added unscaled and the destination is weighted by one minus alpha,
            // for the alpha channel as well.
            const float want = (c < 3 ? f[c] : f[3]) + dst[c] * (1.0f - f[3]);
            ExpectNear(drawn.Float(x, y, 0, c), want, 4e-3f * std::abs(want) + 2e-3f,
                       fmt::format("pixel {},{} channel {}", x, y, c));
        }
    }
}

TEST_F(FogTest, ApplyCopyPutsTheFogOverACopyAndRoundsSmallSums) {
    // No scattered light and no absorption in the volume: the height fog alone, 0.2 through,
    // gives colour = apply colour / 2 and alpha 0.9 everywhere.
    fog.light_color = {0, 0, 0, 0};
    // With the least density in the light colour's fourth value also 0, tau stays 0 and the volume
    // is black and fully clear.
    fog.cloud_color = {0, 0, 0, 0};
    fog.cumulus[0][2] = fog.cumulus[2][2] = 0.0f;
    fog.layers[0][2] = fog.layers[1][2] = 0.0f;
    // Every pixel's point becomes the origin. The eye is 10 above it and the puddle height of 20
    // lies over both, so all 10 units are in the fog.
    fog.view_to_rotated = Constant({0, 0, 0, 1});
    fog.eye = {0, 10, 0, 0};
    fog.puddle_height = 20.0f;
    fog.puddle_range = 100.0f;
    // exp(-ln 5) = 0.2 gets through. That is thick enough for the full tint weight of 0.5, so
    // alpha is 1 - 0.5 x 0.2 = 0.9.
    fog.puddle_density = std::log(5.0f) / 10.0f;
    fog.apply_color = {2e-4f, 1e-5f, 0.5f, 0.5f};
    // Scene colours: ordinary, tiny, and one that the fog cancels.
    const std::array<Vec4, 4> scene{{{0.5f, 0.25f, 1.0f, 0.75f},
                                     {3e-5f, 6e-8f, -2.5f, 1.0f},
                                     {-1e-3f, 2e-4f, 4e-4f, 0.5f},
                                     {0.0f, 0.0f, 0.0f, 0.0f}}};
    MakeScene([](std::uint32_t, std::uint32_t) { return 0.5f; },
              [&](std::uint32_t x, std::uint32_t) { return scene[x % 4]; });
    for (const bool from_copy : {false, true}) {
        Frame([&](vk::CommandBuffer cmd) {
            DrawInto(cmd, target, [&](vk::CommandBuffer c) {
                Fog::DrawApplyCopy(c, slot.address, Size, from_copy);
            });
        });
        EXPECT_EQ(FogDetail::TakeRecorded().applies, 1u);
        const Texels got = ReadColour(target);
        const float t = std::exp(-fog.puddle_density * 10.0f);
        const float alpha = 1.0f - 0.5f * t;
        // Two repeats of the four scene colours. One row is enough, as neither the scene nor the
        // fog depends on y here.
        for (std::uint32_t x = 0; x < 8; ++x) {
            const Vec4 in = from_copy ? Vec4{0.125f, 0.375f, 0.625f, 0.875f} : colours_in[x];
            for (int c = 0; c < 3; ++c) {
                const float scene_term = in[c] * (1.0f - alpha);
                const float fog_term = 0.5f * fog.apply_color[c];
                const float sum = scene_term + fog_term;
                // Small means that a non-zero term, or the sum, is below 2^-13, about 0.000122.
                // Red in pixel 0 is such a case, since its fog term is 0.0001; blue there, 0.1 +
                // 0.25, is not.
                const bool small =
                    (scene_term != 0 &&
                     (std::abs(scene_term) < 0x1p-13f || std::abs(sum) < 0x1p-13f)) ||
                    (fog_term != 0 && (std::abs(fog_term) < 0x1p-13f || std::abs(sum) < 0x1p-13f));
                // A small sum has its scene term rounded to a half float before the fog is added,
                // others are rounded once at the end. For the cancelled blue, -2.5 x 0.1 may be
                // slightly off in float; rounding it first gives exactly -0.25, and the sum is
                // exactly 0.
                const float want = small ? Half(fog_term + Half(scene_term)) : Half(sum);
                // One step of a half float: ten bits below the leading one, and no finer than
                // 2^-24, the smallest value the format has.
                const float ulp = std::max(std::abs(want) * 0x1p-10f, 0x1p-24f);
                ExpectNear(
                    got.Float(x, 0, 0, c), want, 1.01f * ulp,
                    fmt::format("{} pixel {} channel {}", from_copy ? "copy" : "scene", x, c));
            }
            // Alpha is taken over from the image that was read; the fog does not change it.
            EXPECT_EQ(got.Float(x, 0, 0, 3), in[3]);
        }
        // The cancelled blue: 0.25 less a quarter rounded to a half.
        if (!from_copy) {
            EXPECT_EQ(got.Float(1, 0, 0, 2), 0.0f);
        }
    }
}

TEST_F(FogTest, UnreadableNoiseKeepsThePreviousVolumeAndDrawsNoFog) {
    MakeScene([](std::uint32_t, std::uint32_t) { return 0.5f; },
              [](std::uint32_t, std::uint32_t) {
                  return Vec4{0.5f, 0.5f, 0.5f, 1.0f};
              });
    const auto draw = [&](vk::CommandBuffer cmd) {
        DrawInto(cmd, scene_color,
                 [&](vk::CommandBuffer c) { Fog::RecordApply(c, slot.address, Size); });
    };
    Frame(draw);
    EXPECT_EQ(FogDetail::TakeRecorded().applies, 1u);
    const std::vector<std::uint8_t> kept = ReadVolume(Volume::Noise0).bytes;

    // A range whose last page is not mapped, one not mapped at all, and one past the end of the
    // address space: each is refused before a byte is read, with one warning per address.
    std::uint64_t unmapped = 0;
    std::uint64_t short_range = 0;
    {
        // The pages are unmapped at the end of this block, which leaves an address that was valid
        // and now is not.
        TextureGpu::GuestPages gone(NoiseBytes, NoiseBase + 0x100000);
        ASSERT_NE(gone.data(), nullptr);
        unmapped = gone.address();
    }
    // One page short of a volume. It has to stay mapped through the loop, so that only the end of
    // the range is missing.
    TextureGpu::GuestPages partial(NoiseBytes - 4096, NoiseBase + 0x200000);
    ASSERT_NE(partial.data(), nullptr);
    short_range = partial.address();
    // The last page of the address space: adding a volume's size to it overflows 64 bits and comes
    // out as a small address.
    const std::uint64_t wrapping = ~std::uint64_t{0} - 4095;
    for (const std::uint64_t bad : {short_range, unmapped, wrapping}) {
        // Two frames for each address, so that a warning given every frame would show up in the
        // count.
        for (int frame = 0; frame < 2; ++frame) {
            SetNoise(bad, NoiseBase + NoiseBytes);
            Frame(draw);
            const FogDetail::Recorded r = FogDetail::TakeRecorded();
            EXPECT_EQ(r.uploads + r.density + r.applies, 0u) << std::hex << bad;
            EXPECT_FALSE(Fog::IsReady());
            // The state keeps the address whose bytes the volume really holds. That is why going
            // back to it later needs no copy.
            EXPECT_EQ(FogDetail::Current().noise[0], NoiseBase);
        }
        EXPECT_EQ(CountLogged(
                      fmt::format("Orvane: the fog's noise volume 0 at {:#x} cannot be read", bad)),
                  1u)
            << Logged();
    }
    EXPECT_EQ(ReadVolume(Volume::Noise0).bytes, kept);

    // The good address again: the kept volume is drawn with, nothing copied.
    SetNoise(NoiseBase, NoiseBase + NoiseBytes);
    Frame(draw);
    const FogDetail::Recorded r = FogDetail::TakeRecorded();
    EXPECT_EQ(r.uploads, 0u);
    EXPECT_EQ(r.applies, 1u);
    EXPECT_TRUE(Fog::IsReady());
}

TEST_F(FogTest, BadRecordsAndHeadersStillDrawTheFrame) {
    MakeScene([](std::uint32_t, std::uint32_t) { return 0.5f; },
              [](std::uint32_t x, std::uint32_t y) {
                  return Vec4{float(x) / Width, float(y) / Height, 0.25f, 1.0f};
              });
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Every float of the record not finite, texture slots outside the set, counters at their
    // top.
    std::vector<float> floats(sizeof(FogRecord) / 4);
    // Infinity, NaN and negative infinity take turns, so every vector of the record holds all
    // three.
    for (std::size_t i = 0; i < floats.size(); ++i) {
        floats[i] = i % 3 == 0 ? inf : (i % 3 == 1 ? nan : -inf);
    }
    std::memcpy(&fog, floats.data(), sizeof(FogRecord));
    // Set after the copy, which would otherwise overwrite the texture numbers along with
    // everything else.
    fog.cumulus_texture = 0xFFFFFFFFu;
    fog.bake_cumulus[0] = 0xFFFFu;
    fog.bake_cumulus[1] = 0x12345u;
    // Four bytes of 0xFF are a NaN as a float, so the matrices and the splits are not finite
    // either.
    std::memset(slot.mapped + LightOffset, 0xFF, 1952);
    SetCounters({0xFFFFFFFFu, 7}, {0xFFFFFFFFu, 0});
    SetHeader<std::uint32_t>(516, 0xFFFFFFFFu);
    // The header's bits switch the shadow pass on, so the cascades must have contents and a
    // readable layout.
    SetCascades(0.5f, 0.5f, 0.5f);
    Frame([&](vk::CommandBuffer cmd) {
        DrawInto(cmd, scene_color,
                 [&](vk::CommandBuffer c) { Fog::RecordApply(c, slot.address, Size); });
    });
    const FogDetail::Recorded r = FogDetail::TakeRecorded();
    // Bad values do not stop the passes from being recorded.
    EXPECT_EQ(r.density, 1u);
    EXPECT_EQ(r.shadow, 1u);
    EXPECT_EQ(r.applies, 1u);
    // What is not finite draws nothing over the scene.
    const Texels drawn = ReadColour(scene_color);
    for (std::uint32_t i = 0; i < Width * Height; ++i) {
        for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(drawn.Float(i % Width, i / Width, 0, c), colours_in[i][c]) << i << " " << c;
        }
    }
    // The volumes with history hold only unit values; the next good record draws again.
    for (const Volume v : {Volume::Clouds0, Volume::Clouds1, Volume::Shadow0, Volume::Shadow1}) {
        ReadVolume(v);
    }
    fog = ::Test::SceneFog(TestSlot);
    std::memset(slot.mapped + LightOffset, 0, 1952);
    // Clearing the light block also cleared the previous frame's matrix; it is set again so that
    // the lookup of the history does not divide by a w of 0.
    PutMatrix(LightOffset + 448, Identity());
    Frame();
    const Texels scattered = ReadVolume(Volume::Scattered);
    // Checks all four channels of every froxel: a NaN kept in the cloud or shadow history would
    // come through into this volume.
    for (std::size_t i = 0; i < scattered.bytes.size() / 2; ++i) {
        _Float16 h;
        std::memcpy(&h, scattered.bytes.data() + 2 * i, 2);
        ASSERT_TRUE(std::isfinite(static_cast<float>(h))) << i;
    }
}

// A device whose 8-bit images cannot be storage images.
Device g_without_storage;

TEST_F(FogTest, WithoutEightBitStorageImagesThereIsNoFog) {
    ASSERT_TRUE(device().storage_8bit_images) << "lavapipe has them";
    g_without_storage = device();
    g_without_storage.storage_8bit_images = false;
    // Starting succeeds all the same: a device without these images runs without fog, and that is
    // not an error.
    ASSERT_TRUE(Fog::Start(g_without_storage, memory(), vk::Format::eR16G16B16A16Sfloat));
    EXPECT_EQ(CountLogged("Orvane: no 8-bit storage images, so no fog"), 1u) << Logged();
    EXPECT_FALSE(FogDetail::Current().ready);
    EXPECT_FALSE(Fog::ScatteredView());
    // Resizing with no fog made has to work as well, since MakeScene hands over the scene views.
    MakeScene([](std::uint32_t, std::uint32_t) { return 0.5f; },
              [](std::uint32_t, std::uint32_t) {
                  return Vec4{0.5f, 0.5f, 0.5f, 1.0f};
              });
    Frame([&](vk::CommandBuffer cmd) {
        DrawInto(cmd, scene_color, [&](vk::CommandBuffer c) {
            Fog::RecordApply(c, slot.address, Size);
            Fog::DrawApplyCopy(c, slot.address, Size, false);
        });
    });
    const FogDetail::Recorded r = FogDetail::TakeRecorded();
    EXPECT_EQ(r.uploads + r.bakes + r.density + r.scatter + r.applies, 0u);
    EXPECT_FALSE(Fog::IsReady());
    std::memcpy(slot.mapped, &header, sizeof(header));
    Fog::Log(slot.mapped);
    EXPECT_TRUE(LoggedContains("Orvane fog: on false, ready false")) << Logged();

    // Started again on the real device, which brings the views and descriptor sets back.
    ASSERT_TRUE(Fog::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat));
    EXPECT_TRUE(Fog::ScatteredView());
    EXPECT_TRUE(Fog::ApplySetLayout());
    EXPECT_TRUE(Fog::GlassApplySet());
}

TEST_F(FogTest, TheQualitySizesTheFroxelsAndOffReadsAsLow) {
    struct Case {
        Settings::Quality quality;
        std::array<std::uint32_t, 3> froxels;
    };
    // Low and Off share the 80 x 45 x 64 grid. The grids keep a 16 to 9 shape with the rows
    // rounded up: 120 columns would give 67.5 rows, hence 68.
    for (const Case& c : {Case{Settings::Quality::Off, {80, 45, 64}},
                          Case{Settings::Quality::Medium, {120, 68, 96}},
                          Case{Settings::Quality::Original, {160, 90, 128}}}) {
        Settings::Change([&](Settings::Values& v) { v.fog_quality = c.quality; });
        // A changed quality takes effect through a new start; the frame after it shows that the
        // passes also run at that size.
        ASSERT_TRUE(Fog::Start(device(), memory(), vk::Format::eR16G16B16A16Sfloat)) << Logged();
        EXPECT_EQ(FogDetail::Froxels(), c.froxels) << static_cast<int>(c.quality);
        Frame();
        EXPECT_EQ(FogDetail::TakeRecorded().scatter, 1u);
    }
}

} // namespace

} // namespace FogFile
