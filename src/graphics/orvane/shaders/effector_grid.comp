#version 460
// One invocation a grid cell: cell (x, y) of the 6 x 6 group, slice = the group number. It lists
// the effector spheres that reach into the cell's part of the view frustum.
#include "effectors.glsl"

layout(local_size_x = 6, local_size_y = 6) in;

layout(push_constant) uniform Constants {
    uvec2 jobs;
    Effectors effectors;
    EffectorGrid grid;
} constants;

void main() {
    uint x = gl_LocalInvocationID.x;
    uint y = gl_LocalInvocationID.y;
    uint z = gl_WorkGroupID.z;
    Effectors e = constants.effectors;
    float fx = float(x);
    float fy = float(y);
    vec2 a = normalize(vec2(-3.0 * e.projection_x, 2.0 - fx));
    vec2 b = normalize(vec2(3.0 * e.projection_x, fx - 3.0));
    vec2 c = normalize(vec2(3.0 * e.projection_y, 2.0 - fy));
    vec2 d = normalize(vec2(-3.0 * e.projection_y, fy - 3.0));
    float near = 0.1 * e.depth * float(z) + e.start;
    float far = near + e.slice;
    uint first = GridCell(x, y, z) * GridEntries;
    uint last = first + GridEntries - 1u;
    uint at = first;
    uint count = min(e.count, MostEffectors);
    for (uint n = 0u; n < count; ++n) {
        uvec4 sphere = e.spheres[2u * n];
        vec4 p = e.view * vec4(uintBitsToFloat(sphere.xyz), 1.0);
        float s = min(min(min(dot(a, p.xz), dot(b, p.xz)), min(dot(c, p.yz), dot(d, p.yz))),
                      min(far + p.z, -near - p.z));
        if (s >= -unpackHalf2x16(sphere.w).x) {
            constants.grid.entries[at] = n;
            at = min(at + 1u, last);
        }
    }
    constants.grid.entries[at] = 0xFFFFFFFFu;
}
