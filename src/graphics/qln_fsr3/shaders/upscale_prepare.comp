#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_basic : require
// The first pass of the bridge's temporal upscale, per render pixel: its nearness scattered to
// where the pixel was in the previous frame (a surface that lands under a nearer one there was
// hidden then), and, for one pixel in four, its luma kept and compared with the previous
// frame's where it was: the count of those that differ much tells a new scene.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "upscale_common.glsl"

layout(set = 0, binding = 0) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 1) uniform texture2D r_input_exposure;
layout(set = 0, binding = 13) uniform texture2D r_input_depth;
layout(set = 0, binding = 14) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 15) uniform texture2D r_previous_luma;
layout(set = 0, binding = 18, r32ui) uniform uimage2D rw_reconstructed_previous_nearest_depth;
layout(set = 0, binding = 19, r16f) uniform writeonly image2D rw_luma;
layout(set = 0, binding = 20, r32ui) uniform uimage2D rw_scene_change;

// A luma change of this much, and this share of the brighter value, counts as a changed pixel.
const float ChangedLuma = 0.1;
const float ChangedShare = 0.15;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    bool counted = false;
    bool changed = false;
    if (all(lessThan(p, ivec2(cbFSR3Upscaler.renderSize)))) {
        const vec2 motion =
            texelFetch(r_input_motion_vectors, p, 0).xy * cbFSR3Upscaler.motionScale;
        // Over the four texels around where its centre was; the accumulate pass looks the
        // pixel up in the one that holds that point.
        const ivec2 back = ivec2(floor(vec2(p) + 0.5 + motion));
        const ivec2 base = ivec2(floor(vec2(p) + motion));
        const uint bits = floatBitsToUint(Nearness(texelFetch(r_input_depth, p, 0).r));
        for (int k = 0; k < 4; ++k) {
            const ivec2 t = base + ivec2(k & 1, k >> 1);
            if (InRender(t)) {
                imageAtomicMax(rw_reconstructed_previous_nearest_depth, t, bits);
            }
        }
        if ((p.x & 1) == 0 && (p.y & 1) == 0) {
            float exposure = 1.0;
            if (cbFSR3Upscaler.hasExposure != 0u) {
                exposure = texelFetch(r_input_exposure, ivec2(0), 0).r;
            }
            const float luma = Luma(texelFetch(r_input_color_jittered, p, 0).rgb) * exposure /
                               cbFSR3Upscaler.preExposure;
            imageStore(rw_luma, p / 2, vec4(luma));
            counted = cbFSR3Upscaler.reset == 0u && InRender(back);
            if (counted) {
                const float before = texelFetch(r_previous_luma, back / 2, 0).r;
                changed = abs(luma - before) > ChangedLuma + ChangedShare * max(luma, before);
            }
        }
    }
    // Once per subgroup into the frame's counts.
    const uint changed_here = subgroupAdd(changed ? 1u : 0u);
    const uint counted_here = subgroupAdd(counted ? 1u : 0u);
    if (subgroupElect() && counted_here != 0u) {
        imageAtomicAdd(rw_scene_change, ivec2(0, 0), changed_here);
        imageAtomicAdd(rw_scene_change, ivec2(1, 0), counted_here);
    }
}
