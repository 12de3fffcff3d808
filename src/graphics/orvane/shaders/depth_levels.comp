#version 460
// Five point-sampled levels of the nearer of the scene and character depth; each group writes
// its 16x16 block of level 0 and the blocks below it of the four smaller levels.
layout(local_size_x = 16, local_size_y = 16) in;
layout(set = 0, binding = 0) uniform sampler2D scene_depth;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D level_images[5];
layout(set = 0, binding = 2) uniform sampler2D character_depth;

void Fill(int level, ivec2 p) {
    if (any(greaterThanEqual(p, imageSize(level_images[level])))) {
        return;
    }
    ivec2 last = textureSize(scene_depth, 0) - 1;
    ivec2 q = min(p * (2 << level) + ivec2(p.y & 1, p.x & 1), last);
    float depth = max(texelFetch(scene_depth, q, 0).r, texelFetch(character_depth, q, 0).r);
    imageStore(level_images[level], p, vec4(depth));
}

void main() {
    uint i = gl_LocalInvocationIndex;
    ivec2 group = ivec2(gl_WorkGroupID.xy);
    Fill(0, ivec2(gl_GlobalInvocationID.xy));
    if (i < 64u) {
        Fill(1, group * 8 + ivec2(i % 8u, i / 8u));
    } else if (i < 80u) {
        Fill(2, group * 4 + ivec2((i - 64u) % 4u, (i - 64u) / 4u));
    } else if (i < 84u) {
        Fill(3, group * 2 + ivec2((i - 80u) % 2u, (i - 80u) / 2u));
    } else if (i == 84u) {
        Fill(4, group);
    }
}
