#version 460
// The scene depth to the collision depth of 960 x 540, nearest texel.
#include "particle_common.glsl"

layout(local_size_x = 32, local_size_y = 32) in;

layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1) uniform sampler source_sampler;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D reduced;

layout(push_constant) uniform Constants {
    uvec2 reduce;
} constants;

void main() {
    Words reduce = Words(constants.reduce);
    uvec2 size = uvec2(F(reduce, 0u), F(reduce, 1u));
    uvec2 at = gl_GlobalInvocationID.xy;
    if (at.x >= size.x || at.y >= size.y) {
        return;
    }
    ivec2 from = ivec2(vec2(at) * vec2(F(reduce, 2u), F(reduce, 3u)));
    ivec2 limit = textureSize(sampler2D(source, source_sampler), 0) - 1;
    imageStore(reduced, ivec2(at), vec4(texelFetch(sampler2D(source, source_sampler),
                                                    min(from, limit), 0).r));
}
