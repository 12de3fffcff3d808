#version 450
// Pass 0 of the test set: every input sampled into the staged colour, the chain started.
layout(local_size_x = 16, local_size_y = 16) in;
#include "common.glsl"
layout(set = 0, binding = 0) uniform texture2D history_color;
layout(set = 0, binding = 1) uniform texture2D motion;
layout(set = 0, binding = 2) uniform texture2D depth;
layout(set = 0, binding = 3) uniform texture2D colour;
layout(set = 0, binding = 4) uniform texture2D history_aux;
layout(set = 0, binding = 6) uniform texture2D unit_pair;
layout(set = 0, binding = 17) uniform texture2D history_scalars;
layout(set = 0, binding = 320) uniform sampler linear_clamp;
layout(set = 0, binding = 131, rgba16f) uniform writeonly image2D staged_color;

void main() {
    const uvec2 at = gl_GlobalInvocationID.xy;
    if (at == uvec2(0)) {
        work[0] = weights[0];
    }
    const uvec2 size = UpscaleSize();
    if (at.x >= size.x || at.y >= size.y) {
        return;
    }
    const vec2 uv = (vec2(at) + 0.5) / vec2(size);
    const vec4 one = texture(sampler2D(unit_pair, linear_clamp), vec2(0.5));
    const float zero = Nothing() * (texture(sampler2D(history_color, linear_clamp), uv).x +
                              texture(sampler2D(motion, linear_clamp), uv).x +
                              texture(sampler2D(depth, linear_clamp), uv).x +
                              texture(sampler2D(history_aux, linear_clamp), uv).x +
                              texture(sampler2D(history_scalars, linear_clamp), uv).x) +
                       Touch();
    imageStore(staged_color, ivec2(at),
               texture(sampler2D(colour, linear_clamp), uv) * one.x * one.y + zero);
}
