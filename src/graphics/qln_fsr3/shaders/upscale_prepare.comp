#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The first pass of the bridge's temporal upscale, per render pixel: the nearest depth and its
// motion over the 3x3 neighbourhood (so that the edges of what is in front move with it), the
// nearest depth of this frame scattered to where each pixel was in the previous one (a surface
// that lands under a nearer one there was hidden then), and the count of pixels whose luma
// differs much from the previous frame's at the same place, which tells a new scene.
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

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, ivec2(cbFSR3Upscaler.renderSize)))) {
        return;
    }
    float nearest = -1.0;
    ivec2 from = p;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const ivec2 q = RenderClamp(p + ivec2(dx, dy));
            const float n = Nearness(texelFetch(r_input_depth, q, 0).r);
            if (n > nearest) {
                nearest = n;
                from = q;
            }
        }
    }
    const vec2 motion = texelFetch(r_input_motion_vectors, from, 0).xy * cbFSR3Upscaler.motionScale;
    imageStore(rw_dilated_depth, p, vec4(nearest));
    imageStore(rw_dilated_motion_vectors, p, vec4(motion, 0.0, 0.0));

    // This pixel's own surface, over the four texels its previous position falls between.
    const float own = max(Nearness(texelFetch(r_input_depth, p, 0).r), 0.0);
    const vec2 own_motion = texelFetch(r_input_motion_vectors, p, 0).xy * cbFSR3Upscaler.motionScale;
    const vec2 previous = vec2(p) + own_motion;
    const ivec2 base = ivec2(floor(previous));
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
    if (cbFSR3Upscaler.reset == 0u && all(greaterThanEqual(back, ivec2(0))) &&
        all(lessThan(back, ivec2(cbFSR3Upscaler.renderSize)))) {
        const float before = texelFetch(r_previous_luma, back, 0).r;
        if (abs(luma - before) > ChangedLuma + ChangedShare * max(luma, before)) {
            imageAtomicAdd(rw_scene_change, ivec2(0, 0), 1u);
        }
        imageAtomicAdd(rw_scene_change, ivec2(1, 0), 1u);
    }
}
