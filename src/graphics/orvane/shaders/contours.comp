#version 460
// The outline kernel: for every triangle of the frame, which of its three edges lie on the
// silhouette. A triangle of a usable record that faces the viewer marks edge e when the
// neighbour across it lies on the triangle's own side of the edge, as seen on the screen. The
// ordinary build stores one mask a triangle; with SPEEDUPS each marked edge appends its word to
// its record's ribbons and six vertices to the record's draw command.
#include "contours.glsl"

layout(local_size_x = 64) in;

// (start, neighbour, end, opposite) of the three edges.
const uint Edges[3][4] = uint[3][4](uint[4](0u, 1u, 2u, 4u), uint[4](2u, 3u, 4u, 0u),
                                    uint[4](4u, 5u, 0u, 2u));

void Mark(uint t) {
    uint record;
    uint mask = 0u;
    uint k = 0u;
    uint first_triangle = 0u;
    if (RecordOf(t, record)) {
        Contour c = constants.scene_contours.records[record];
        first_triangle = c.first_triangle;
        k = t - c.first_triangle;
        if (Usable(c, TrianglesOf(record))) {
            vec3 p[6];
            uint first = c.first_index + 6u * k;
            for (uint i = 0u; i < 6u; ++i) {
                Corner corner = Fetch(c, IndexAt(first + i), false);
                p[i] = Projected(c.world_view_projection * vec4(corner.position, 1.0));
            }
            if (Faces(FacingValue(p[0], p[2], p[4]))) {
                for (uint e = 0u; e < 3u; ++e) {
                    vec3 s = p[Edges[e][0]];
                    vec3 n = p[Edges[e][1]];
                    vec3 z = p[Edges[e][2]];
                    vec3 w = p[Edges[e][3]];
                    float value = EdgeValue(s, n, z);
                    if (HasNeighbour(n, w) && (isnan(value) || value <= 0.0)) {
                        mask |= 1u << e;
                    }
                }
            }
        }
    }
#ifdef SPEEDUPS
    if (mask == 0u) {
        return;
    }
    uint count = uint(bitCount(mask));
    uint slot = atomicAdd(constants.draws.w[4u * record], 6u * count) / 6u;
    // No word lands past the frame's triangles, whatever the command held before.
    uint base = 3u * first_triangle;
    uint room = 3u * constants.triangles - base;
    for (uint e = 0u; e < 3u; ++e) {
        if ((mask & (1u << e)) == 0u) {
            continue;
        }
        if (slot < room) {
            constants.ribbons.w[base + slot] = k * 4u + e;
        }
        ++slot;
    }
#else
    constants.masks.w[t] = mask;
#endif
}

void main() {
    // A dispatch held to the device's limit leaves triangles for its invocations to step over.
    uint step = gl_NumWorkGroups.x * gl_WorkGroupSize.x;
    uint t = gl_GlobalInvocationID.x;
    while (t < constants.triangles) {
        Mark(t);
        if (constants.triangles - t <= step) {
            break;
        }
        t += step;
    }
}
