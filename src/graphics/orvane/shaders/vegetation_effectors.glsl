// The effector spheres near a point, as the grass and branch kernels find them: the point's cell
// of the deformers' effector grid and the spheres it lists.
#include "effectors.glsl"

// The grid cell of model-space point x of an instance seen through `world_view_projection`, its
// depth slice scaled by `cluster_scale`.
uint EffectorCell(mat4 world_view_projection, float cluster_scale, vec3 x) {
    vec4 k = world_view_projection * vec4(x, 1.0);
    uint slice = min(uint(floor(10.0 * clamp(k.z * cluster_scale, 0.0, 1.0))), GridSlices - 1u);
    uint row = min(uint(floor(6.0 * clamp(-0.5 * k.y / k.w + 0.5, 0.0, 1.0))), GridRows - 1u);
    uint column =
        min(uint(floor(6.0 * clamp(0.5 * k.x / k.w + 0.5, 0.0, 1.0))), GridColumns - 1u);
    return GridCell(column, row, slice);
}

// Entries a walk of a cell may read.
uint WalkLength(Effectors effectors) {
    return min(effectors.count, GridEntries);
}

struct Sphere {
    vec3 centre;
    float radius;
    vec3 previous;
    uint flags;
};

Sphere SphereAt(Effectors effectors, uint n) {
    uvec4 now = effectors.spheres[2u * n];
    uvec4 before = effectors.spheres[2u * n + 1u];
    return Sphere(uintBitsToFloat(now.xyz), unpackHalf2x16(now.w).x, uintBitsToFloat(before.xyz),
                  before.w);
}
