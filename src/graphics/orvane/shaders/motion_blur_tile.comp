#version 460
// One workgroup a tile: the fastest motion among 16 x 16 samples spread over the tile.
#extension GL_EXT_buffer_reference : require

layout(local_size_x = 8, local_size_y = 8) in;

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer TileConstants {
    vec4 target_size;
    float velocity_scale;
    uint tile_width;
    uint tile_height;
};

layout(set = 0, binding = 0) uniform sampler2D velocity_texture;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D tile_max;

layout(push_constant) uniform Push {
    TileConstants constants;
};

shared uint fastest;

void main() {
    uvec2 t = gl_WorkGroupID.xy;
    uvec2 l = gl_LocalInvocationID.xy;
    uvec2 tile_size = uvec2(constants.tile_width, constants.tile_height);
    vec4 target_size = constants.target_size;
    float scale = constants.velocity_scale;
    // Tile constants that reach past the image read its last texel.
    ivec2 last = textureSize(velocity_texture, 0) - 1;
    uint key = 0u;
    vec2 motion = vec2(0.0);
    for (uint i = 0u; i < 4u; ++i) {
        uvec2 q = l + 8u * uvec2(i & 1u, i >> 1u);
        uvec2 pixel = tile_size * t + ((tile_size * q) >> 4u);
        ivec2 at = ivec2(min(pixel, uvec2(last)));
        vec2 m = texelFetch(velocity_texture, at, 0).xy;
        float vx = target_size.x * scale * m.x;
        float vy = target_size.y * scale * m.y;
        uint k = (uint(clamp(2.5 * (vx * vx + vy * vy), 0.0, 4294967040.0)) << 16u) +
                 (16u * q.y + q.x);
        if (k > key) {
            key = k;
            motion = vec2(0.5 * vx, -0.5 * vy);
        }
    }
    if (gl_LocalInvocationIndex == 0u) {
        fastest = 0u;
    }
    barrier();
    atomicMax(fastest, key);
    barrier();
    if (key == fastest) {
        imageStore(tile_max, ivec2(t), vec4(motion, 0.0, 0.0));
    }
}
