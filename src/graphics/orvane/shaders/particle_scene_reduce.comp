#version 460
// The scene colour to a quarter of its size, nearest texel, for the emitters' colours.
#include "particle_common.glsl"

layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1) uniform sampler source_sampler;
layout(set = 0, binding = 2, rgba16f) uniform writeonly image2D reduced;

layout(push_constant) uniform Constants {
    uvec2 reduce;
    uvec2 arguments;
} constants;

void main() {
    if (gl_GlobalInvocationID.x == 0u && gl_GlobalInvocationID.y == 0u) {
        Words arguments = Words(constants.arguments);
        arguments.w[0] = 0u;
        arguments.w[1] = 0u;
        arguments.w[2] = 0u;
    }
    Words reduce = Words(constants.reduce);
    uvec2 size = uvec2(F(reduce, 0u), F(reduce, 1u));
    uvec2 at = gl_GlobalInvocationID.xy;
    if (at.x >= size.x || at.y >= size.y) {
        return;
    }
    ivec2 from = ivec2(vec2(at) * vec2(F(reduce, 2u), F(reduce, 3u)));
    ivec2 limit = textureSize(sampler2D(source, source_sampler), 0) - 1;
    vec4 colour = texelFetch(sampler2D(source, source_sampler), min(from, limit), 0);
    imageStore(reduced, ivec2(at), colour);
}
