#version 460
#extension GL_EXT_samplerless_texture_functions : require
// The upscaler's inputs copied into images of its own: colour, motion and depth (flipped to
// 1 - depth when flags has bit 1).
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D color_tex;
layout(set = 0, binding = 1) uniform texture2D mv_tex;
layout(set = 0, binding = 2) uniform texture2D depth_tex;
layout(set = 0, binding = 3, rgba16f) uniform writeonly image2D color_out;
layout(set = 0, binding = 4, rg16f) uniform writeonly image2D mv_out;
layout(set = 0, binding = 5, r32f) uniform writeonly image2D depth_out;

layout(push_constant) uniform Fsr4InputsConstants {
    uvec2 size;
    uint flags;
};

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x >= size.x || p.y >= size.y) {
        return;
    }
    ivec2 at = ivec2(p);
    imageStore(color_out, at, texelFetch(color_tex, at, 0));
    imageStore(mv_out, at, vec4(texelFetch(mv_tex, at, 0).xy, 0.0, 0.0));
    float depth = texelFetch(depth_tex, at, 0).x;
    if ((flags & 2u) != 0u) {
        depth = 1.0 - depth;
    }
    imageStore(depth_out, at, vec4(depth, 0.0, 0.0, 0.0));
}
