// The fog record the capture writes into a slot, and the fog that the tests of the fog and of
// the passes that draw with it set up: a few cloud layers lit by the sun over the height fog.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Test {

using Vec4 = std::array<float, 4>;
// Column-major, as the records hold matrices.
using Mat = std::array<float, 16>;

struct FogRecord {
    Mat view_to_fog;
    Mat view_to_world;
    Mat view_to_rotated;
    Vec4 projection;
    Vec4 cumulus[3];
    Vec4 cumulus_offsets[3];
    Vec4 layers[2];
    Vec4 layer_offsets[2];
    Vec4 light_color;
    Vec4 light_direction;
    Vec4 noise;
    Vec4 phase_air;
    Vec4 phase_cloud;
    Vec4 cloud_color;
    float depth_scale;
    float darkness_scale;
    float noise_scale;
    float noise_attenuation;
    float shadow_darkness;
    float cloud_shadow;
    float time;
    float shadow_time;
    Vec4 apply_depth;
    Vec4 apply_color;
    Vec4 eye;
    float puddle_height;
    float puddle_density;
    float puddle_range;
    std::uint32_t cumulus_texture;
    Vec4 bakes[4];
    std::uint32_t bake_cumulus[2];
    std::uint32_t fog_padding[2];
    Vec4 sun;
};
static_assert(sizeof(FogRecord) == 656);
static_assert(offsetof(FogRecord, projection) == 192);
static_assert(offsetof(FogRecord, light_color) == 368);
static_assert(offsetof(FogRecord, depth_scale) == 464);
static_assert(offsetof(FogRecord, apply_depth) == 496);
static_assert(offsetof(FogRecord, puddle_height) == 544);
static_assert(offsetof(FogRecord, cumulus_texture) == 556);
static_assert(offsetof(FogRecord, bakes) == 560);
static_assert(offsetof(FogRecord, bake_cumulus) == 624);
static_assert(offsetof(FogRecord, sun) == 640);

Mat Identity();
// A matrix that sends every point to `at`.
Mat Constant(Vec4 at);
// Its cloud maps are baked from the bindless texture `cumulus_texture`.
FogRecord SceneFog(std::uint32_t cumulus_texture);

} // namespace Test
