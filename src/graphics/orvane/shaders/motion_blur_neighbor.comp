#version 460
// One workgroup a tile: the fastest tile motion of its 3 x 3 neighbourhood.

layout(local_size_x = 3, local_size_y = 3) in;

layout(set = 0, binding = 0) uniform sampler2D tile_max;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D neighbor_max;

shared uint fastest;

void main() {
    ivec2 t = ivec2(gl_WorkGroupID.xy);
    ivec2 l = ivec2(gl_LocalInvocationID.xy);
    uint k = uint(3 * l.y + l.x);
    ivec2 at = clamp(t + l - ivec2(1), ivec2(0), ivec2(63, 59));
    vec2 v = texelFetch(tile_max, at, 0).xy;
    uint key = (uint(clamp(10.0 * (v.x * v.x + v.y * v.y), 0.0, 4294967040.0)) << 16u) + k;
    if (gl_LocalInvocationIndex == 0u) {
        fastest = 0u;
    }
    barrier();
    atomicMax(fastest, key);
    barrier();
    if (key == fastest) {
        imageStore(neighbor_max, t, vec4(v, 0.0, 0.0));
    }
}
