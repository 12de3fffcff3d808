// The fog record the capture writes into a scene slot, the froxel grid's size, and what the
// froxel programs compute alike: the per-froxel random value, the view position of a froxel and
// where a froxel lay in the previous frame's volume.
#include "world_records.glsl"

layout(constant_id = 0) const uint FogColumns = 160u;
layout(constant_id = 1) const uint FogRows = 90u;
layout(constant_id = 2) const uint FogSlices = 128u;

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer FogRecord {
    mat4 view_to_fog;
    mat4 view_to_world;
    mat4 view_to_rotated;
    // x, y: ray scale; z: slice depth scale; w: near depth.
    vec4 projection;
    vec4 cumulus[3];
    vec4 cumulus_offsets[3];
    vec4 layers[2];
    vec4 layer_offsets[2];
    // w: the least extinction.
    vec4 light_color;
    vec4 light_direction;
    // xyz: offset; w: frequency.
    vec4 noise;
    vec4 phase_air;
    vec4 phase_cloud;
    vec4 cloud_color;
    float depth_scale;
    float darkness_scale;
    float noise_scale;
    float noise_attenuation;
    float shadow_darkness;
    float cloud_shadow;
    float time;
    float shadow_time;
    vec4 apply_depth;
    vec4 apply_color;
    vec4 eye;
    float puddle_height;
    float puddle_density;
    float puddle_range;
    uint cumulus_texture;
    // Per map: two words, [2 n] and [2 n + 1].
    vec4 bakes[4];
    uint bake_cumulus[2];
    uint fog_padding[2];
    vec4 sun;
};

float FroxelRandom(float time, uvec3 froxel, float z0) {
    float s = 256.0 * (time * 25.805836 + 0.14462933 * float(froxel.x) * z0 +
                       0.029612714 * float(froxel.y) * z0) +
              0.0000001;
    return fract(fract(abs(123456792.0 / s)) * abs(s));
}

// The view position at slice fraction u (of the squared depth) and screen position s.
vec4 FroxelView(FogRecord fog, float u, vec2 s) {
    vec4 p = fog.projection;
    float d = p.z * u + p.w;
    return vec4(-d * s.x * p.x, -d * s.y * p.y, d, 1.0);
}

// Where the froxel's unjittered centre at slice fraction u lay in the previous frame's volume,
// clamped into it.
vec3 PreviousFroxel(FogRecord fog, LightRecord light, uvec3 froxel, float u) {
    vec2 s = vec2(2.0 * float(froxel.x) / float(FogColumns) - 1.0,
                  1.0 - 2.0 * float(froxel.y) / float(FogRows));
    vec4 q = light.view_to_previous * FroxelView(fog, u, s);
    vec4 p = fog.projection;
    return vec3(clamp(0.5 * q.x / q.w + 0.5, 0.0, 1.0), clamp(0.5 - 0.5 * q.y / q.w, 0.0, 1.0),
                sqrt(clamp((-q.w - p.w) / p.z, 0.0, 1.0)));
}
