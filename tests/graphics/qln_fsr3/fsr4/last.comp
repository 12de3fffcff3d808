#version 450
// Pass 9 of the test set: the staged colour plus the chain's sum into the output and history;
// the output's alpha carries one plus the previous pre-exposure.
layout(local_size_x = 16, local_size_y = 16) in;
#include "common.glsl"
layout(set = 0, binding = 3) uniform texture2D colour;
layout(set = 0, binding = 6) uniform texture2D unit_pair;
layout(set = 0, binding = 9) uniform texture2D staged_color;
layout(set = 0, binding = 320) uniform sampler linear_clamp;
layout(set = 0, binding = 129, rgba16f) uniform writeonly image2D history_color;
layout(set = 0, binding = 130, rgba16f) uniform writeonly image2D result;
layout(set = 0, binding = 134, rgba8) uniform writeonly image2D history_aux;
layout(set = 0, binding = 137, r32f) uniform writeonly image2D history_scalars;

void main() {
    // Each invocation covers a 2x2 block: the grid is a thirty-second of the size.
    const uvec2 size = UpscaleSize();
    if (gl_GlobalInvocationID.xy == uvec2(0)) {
        imageStore(history_scalars, ivec2(0, 0), vec4(PreviousPreExposure()));
        imageStore(history_scalars, ivec2(1, 0), vec4(PreExposure()));
    }
    const float zero = Nothing() * (texture(sampler2D(colour, linear_clamp), vec2(0.5)).x +
                              texture(sampler2D(unit_pair, linear_clamp), vec2(0.5)).x) +
                       Touch();
    for (uint dy = 0; dy < 2; ++dy) {
        for (uint dx = 0; dx < 2; ++dx) {
            const uvec2 at = gl_GlobalInvocationID.xy * 2 + uvec2(dx, dy);
            if (at.x >= size.x || at.y >= size.y) {
                continue;
            }
            const vec2 uv = (vec2(at) + 0.5) / vec2(size);
            const vec3 c = texture(sampler2D(staged_color, linear_clamp), uv).rgb + work[8] + zero;
            const vec4 out_colour = vec4(c, 1.0 + PreviousPreExposure());
            imageStore(result, ivec2(at), out_colour);
            imageStore(history_color, ivec2(at), out_colour);
            imageStore(history_aux, ivec2(at), vec4(0.5));
        }
    }
}
