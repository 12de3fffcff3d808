#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The first pass of the bridge's temporal upscale, per render pixel: its depth (as nearness) and
// its motion in render pixels kept, its nearness scattered to where the pixel was in the
// previous frame (a surface that lands under a nearer one there was hidden then), and the count
// of pixels whose luma differs much from the previous frame's where they were, which tells a new
// scene.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "upscale_common.glsl"

layout(set = 0, binding = 0) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 1) uniform texture2D r_input_exposure;
layout(set = 0, binding = 13) uniform texture2D r_input_depth;
layout(set = 0, binding = 14) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 15) uniform texture2D r_previous_luma;
layout(set = 0, binding = 16, r32f) uniform writeonly image2D rw_dilated_depth;
layout(set = 0, binding = 17, rg16f) uniform writeonly image2D rw_dilated_motion_vectors;
layout(set = 0, binding = 18, r32ui) uniform uimage2D rw_reconstructed_previous_nearest_depth;
layout(set = 0, binding = 19, r16f) uniform writeonly image2D rw_luma;
layout(set = 0, binding = 20, r32ui) uniform uimage2D rw_scene_change;

// A luma change of this much, and this share of the brighter value, counts as a changed pixel.
const float ChangedLuma = 0.1;
const float ChangedShare = 0.15;

void Scatter(ivec2 at, uint nearness) {
    if (all(greaterThanEqual(at, ivec2(0))) &&
        all(lessThan(at, ivec2(cbFSR3Upscaler.renderSize)))) {
        imageAtomicMax(rw_reconstructed_previous_nearest_depth, at, nearness);
    }
}

// The group's counts, added to the frame's once per group.
shared uint group_changed;
shared uint group_counted;

void Count(bool counted, bool changed) {
    if (counted) {
        atomicAdd(group_counted, 1u);
    }
    if (changed) {
        atomicAdd(group_changed, 1u);
    }
    barrier();
    if (gl_LocalInvocationIndex == 0u) {
        imageAtomicAdd(rw_scene_change, ivec2(0, 0), group_changed);
        imageAtomicAdd(rw_scene_change, ivec2(1, 0), group_counted);
    }
}

void main() {
    if (gl_LocalInvocationIndex == 0u) {
        group_changed = 0u;
        group_counted = 0u;
    }
    barrier();
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, ivec2(cbFSR3Upscaler.renderSize)))) {
        Count(false, false);
        return;
    }
    const float own = max(Nearness(texelFetch(r_input_depth, p, 0).r), 0.0);
    const vec2 motion = texelFetch(r_input_motion_vectors, p, 0).xy * cbFSR3Upscaler.motionScale;
    imageStore(rw_dilated_depth, p, vec4(own));
    imageStore(rw_dilated_motion_vectors, p, vec4(motion, 0.0, 0.0));

    // This pixel's surface, over the four texels its previous position falls between.
    const ivec2 base = ivec2(floor(vec2(p) + motion));
    const uint bits = floatBitsToUint(own);
    Scatter(base, bits);
    Scatter(base + ivec2(1, 0), bits);
    Scatter(base + ivec2(0, 1), bits);
    Scatter(base + ivec2(1, 1), bits);

    float exposure = 1.0;
    if (cbFSR3Upscaler.hasExposure != 0u) {
        exposure = texelFetch(r_input_exposure, ivec2(0), 0).r;
    }
    const float luma = Luma(texelFetch(r_input_color_jittered, p, 0).rgb) * exposure /
                       cbFSR3Upscaler.preExposure;
    imageStore(rw_luma, p, vec4(luma));
    const ivec2 back = ivec2(floor(vec2(p) + 0.5 + motion));
    const bool counted = cbFSR3Upscaler.reset == 0u && all(greaterThanEqual(back, ivec2(0))) &&
                         all(lessThan(back, ivec2(cbFSR3Upscaler.renderSize)));
    bool changed = false;
    if (counted) {
        const float before = texelFetch(r_previous_luma, back, 0).r;
        changed = abs(luma - before) > ChangedLuma + ChangedShare * max(luma, before);
    }
    Count(counted, changed);
}
