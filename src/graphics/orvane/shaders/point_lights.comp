#version 460
// The point-light grid: for each of the 60 x 36 x 8 view cells (columns and rows across the
// screen, slices of doubling thickness in depth) the lights whose sphere reaches into the cell,
// at most 47, then end marks. One workgroup tests one cell's lights in strides of 64 and keeps
// the first 47 that arrive; with SPEEDUPS each invocation bins one cell of an 8 x 8 block, the
// lights shared 64 at a time, and keeps the 47 of the lowest numbers.
#include "world_records.glsl"

layout(push_constant) uniform Constants {
    LightRecord light;
    PointLights lights;
    Words grid;
} constants;

const uint Columns = 60u;
const uint Rows = 36u;
const uint Entries = 48u;
const uint Kept = 47u;
const uint MostLights = 1024u;
const uint End = 0xFFFFFFFFu;

struct Cell {
    vec2 right;
    vec2 left;
    vec2 bottom;
    vec2 top;
    float near;
    float far;
};

Cell CellOf(uvec3 id, vec2 scale, float start) {
    float x = float(id.x);
    float y = float(id.y);
    Cell cell;
    cell.right = normalize(vec2(-30.0 * scale.x, 29.0 - x));
    cell.left = normalize(vec2(30.0 * scale.x, x - 30.0));
    cell.bottom = normalize(vec2(18.0 * scale.y, 17.0 - y));
    cell.top = normalize(vec2(-18.0 * scale.y, y - 18.0));
    // The first slice also holds what lies nearer than one unit past the start: the lit passes
    // look such points up in it.
    cell.near = id.z == 0u ? start : start + exp2(float(id.z));
    cell.far = id.z == 7u ? 10000.0 : start + exp2(float(id.z + 1u));
    return cell;
}

bool Touches(Cell cell, vec3 p, float range) {
    float s = min(min(dot(cell.right, p.xz), dot(cell.left, p.xz)),
                  min(dot(cell.bottom, p.yz), dot(cell.top, p.yz)));
    s = min(s, min(cell.far + p.z, -cell.near - p.z));
    return s >= -range;
}

uint FirstEntry(uvec3 id) {
    return ((id.z * Rows + id.y) * Columns + id.x) * Entries;
}

#ifndef SPEEDUPS

layout(local_size_x = 64) in;

shared uint arrived;
shared uint kept[Kept];

void main() {
    uvec3 id = gl_WorkGroupID;
    uint invocation = gl_LocalInvocationIndex;
    if (invocation == 0u) {
        arrived = 0u;
    }
    barrier();
    Cell cell = CellOf(id, constants.light.grid_scale, constants.light.grid_start);
    uint count = min(constants.light.point_lights, MostLights);
    for (uint i = invocation; i < count; i += 64u) {
        PointLight p = constants.lights.point_lights[i];
        if (Touches(cell, p.position, p.range)) {
            uint at = atomicAdd(arrived, 1u);
            if (at < Kept) {
                kept[at] = i;
            }
        }
    }
    barrier();
    uint n = min(arrived, Kept);
    if (invocation < Entries) {
        constants.grid.w[FirstEntry(id) + invocation] = invocation < n ? kept[invocation] : End;
    }
}

#else

layout(local_size_x = 8, local_size_y = 8) in;

shared vec4 spheres[64];

void main() {
    uvec3 id = uvec3(gl_GlobalInvocationID.xy, gl_WorkGroupID.z);
    uint invocation = gl_LocalInvocationIndex;
    bool inside = id.x < Columns && id.y < Rows;
    Cell cell = CellOf(id, constants.light.grid_scale, constants.light.grid_start);
    uint count = min(constants.light.point_lights, MostLights);
    uint first = FirstEntry(id);
    uint n = 0u;
    for (uint base = 0u; base < count; base += 64u) {
        if (base + invocation < count) {
            PointLight p = constants.lights.point_lights[base + invocation];
            spheres[invocation] = vec4(p.position, p.range);
        }
        barrier();
        uint loaded = min(64u, count - base);
        for (uint k = 0u; inside && k < loaded && n < Kept; ++k) {
            vec4 sphere = spheres[k];
            if (Touches(cell, sphere.xyz, sphere.w)) {
                constants.grid.w[first + n] = base + k;
                ++n;
            }
        }
        barrier();
    }
    if (inside) {
        for (uint t = n; t < Entries; ++t) {
            constants.grid.w[first + t] = End;
        }
    }
}

#endif
