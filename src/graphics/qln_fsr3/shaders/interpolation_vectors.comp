#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The second pass of the interpolation, per render pixel of the new frame: where its surface is
// the nearest that landed halfway, its motion becomes the vector of the halfway field there.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "interpolation_common.glsl"

layout(set = 0, binding = 3) uniform texture2D r_dilated_depth;
layout(set = 0, binding = 4) uniform texture2D r_dilated_motion_vectors;
layout(set = 0, binding = 6, r32ui) uniform readonly uimage2D r_halfway_nearest_depth;
layout(set = 0, binding = 7, rg16f) uniform writeonly image2D rw_halfway_motion_vectors;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (!InRender(p)) {
        return;
    }
    const uint bits = NearBits(texelFetch(r_dilated_depth, p, 0).r);
    const vec2 motion = texelFetch(r_dilated_motion_vectors, p, 0).xy;
    const ivec2 base = ivec2(floor(vec2(p) + 0.5 * motion));
    for (int k = 0; k < 4; ++k) {
        const ivec2 t = base + ivec2(k & 1, k >> 1);
        if (InRender(t) && imageLoad(r_halfway_nearest_depth, t).r == bits) {
            imageStore(rw_halfway_motion_vectors, t, vec4(motion, 0.0, 0.0));
        }
    }
}
