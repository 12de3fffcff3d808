#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The third pass of the interpolation: the new picture's luma at a quarter of its size (each
// value the mean of 4x4 pixels), the coarse level of the block search.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "interpolation_common.glsl"

layout(set = 0, binding = 8) uniform texture2D r_input_color;
layout(set = 0, binding = 9, r16f) uniform writeonly image2D rw_quarter_luma;

void main() {
    const ivec2 q = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(q, cbFI.quarterSize))) {
        return;
    }
    const ivec2 last = ivec2(cbFI.outputSize) - 1;
    float sum = 0.0;
    for (int i = 0; i < Quarter * Quarter; ++i) {
        const ivec2 p = min(q * Quarter + ivec2(i % Quarter, i / Quarter), last);
        sum += Luma(texelFetch(r_input_color, p, 0).rgb);
    }
    imageStore(rw_quarter_luma, q, vec4(sum / float(Quarter * Quarter)));
}
