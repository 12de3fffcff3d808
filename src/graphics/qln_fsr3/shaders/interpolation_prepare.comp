#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The first pass of the interpolation, per render pixel of the new frame: its nearness and its
// motion in render pixels kept, and its nearness scattered twice over the four texels around a
// point: where its surface was a frame before (what of the new frame the previous picture
// showed there) and where it is halfway between (which surface the picture halfway shows
// there).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "interpolation_common.glsl"

layout(set = 0, binding = 1) uniform texture2D r_depth;
layout(set = 0, binding = 2) uniform texture2D r_motion_vectors;
layout(set = 0, binding = 3, r32f) uniform writeonly image2D rw_dilated_depth;
layout(set = 0, binding = 4, rg16f) uniform writeonly image2D rw_dilated_motion_vectors;
layout(set = 0, binding = 5, r32ui) uniform uimage2D rw_reconstructed_previous_nearest_depth;
layout(set = 0, binding = 6, r32ui) uniform uimage2D rw_halfway_nearest_depth;

void Scatter(vec2 at, uint bits, bool halfway) {
    const ivec2 base = ivec2(floor(at - 0.5));
    for (int k = 0; k < 4; ++k) {
        const ivec2 t = base + ivec2(k & 1, k >> 1);
        if (!InRender(t)) {
            continue;
        }
        if (halfway) {
            imageAtomicMax(rw_halfway_nearest_depth, t, bits);
        } else {
            imageAtomicMax(rw_reconstructed_previous_nearest_depth, t, bits);
        }
    }
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (!InRender(p)) {
        return;
    }
    const float near = Nearness(texelFetch(r_depth, p, 0).r);
    const vec2 motion = texelFetch(r_motion_vectors, p, 0).xy * cbFI.motionScale;
    imageStore(rw_dilated_depth, p, vec4(near));
    imageStore(rw_dilated_motion_vectors, p, vec4(motion, 0.0, 0.0));
    const uint bits = NearBits(near);
    const vec2 centre = vec2(p) + 0.5;
    Scatter(centre + motion, bits, false);
    Scatter(centre + 0.5 * motion, bits, true);
}
