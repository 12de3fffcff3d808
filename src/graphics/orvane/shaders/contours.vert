#version 460
// The outline ribbons: six vertices (two triangles) an edge, the instance the record. The ordinary
// build draws eighteen vertices for each of the record's triangles and drops those of edges the
// kernel left unmarked; with SPEEDUPS only the marked edges are drawn, each named by its word.
// A ribbon runs along the edge, as wide on the screen whatever its distance: its outer side
// keeps the edge's depth, its inner side takes the depth the triangle's own surface reaches over
// the ribbon's width (moved by no less than `offset`), so that surface does not hide it. The
// scene depth runs from 1 at the near plane to 0 at the far plane.
#include "contours.glsl"

// (edge end, ribbon side) of each vertex of an edge's two triangles.
const uint Corners[6] = uint[6](0u, 1u, 2u, 1u, 3u, 2u);
// (start, neighbour, end, opposite) of the three edges.
const uint Edges[3][4] = uint[3][4](uint[4](0u, 1u, 2u, 4u), uint[4](2u, 3u, 4u, 0u),
                                    uint[4](4u, 5u, 0u, 2u));

// The end, the side across (1 outer), the phase along the pattern and the end's alpha.
layout(location = 0) out vec4 ribbon;
layout(location = 1) flat out uint ribbon_contour;

void Drop() {
    gl_Position = vec4(0.0);
    ribbon = vec4(0.0);
}

float InverseDepth(Contour c, float z) {
    return 1.0 / (c.inverse_z.x * z + c.inverse_z.y);
}

void main() {
    uint record = uint(gl_InstanceIndex);
    uint v = uint(gl_VertexIndex);
    ribbon_contour = record;
    if (record >= constants.records) {
        Drop();
        return;
    }
    Contour c = constants.scene_contours.records[record];
    uint k;
    uint e;
#ifdef SPEEDUPS
    if (v / 6u >= 3u * constants.triangles) {
        Drop();
        return;
    }
    uint word = constants.ribbons.w[v / 6u];
    k = word >> 2;
    e = word & 3u;
#else
    k = v / 18u;
    e = (v / 6u) % 3u;
    if (c.first_triangle >= constants.triangles || k >= constants.triangles - c.first_triangle ||
        (constants.masks.w[c.first_triangle + k] & (1u << e)) == 0u) {
        Drop();
        return;
    }
#endif
    uint triangles = TrianglesOf(record);
    if (e > 2u || k >= triangles || !Usable(c, triangles)) {
        Drop();
        return;
    }
    uint corner = Corners[v % 6u];
    uint end = corner >> 1;
    uint side = corner & 1u;

    uint first = c.first_index + 6u * k;
    uint s = Edges[e][0];
    uint z = Edges[e][2];
    uint ends[2] = uint[2](s, z);
    // The triangle's corners, projected, in corner order.
    vec3 p[3];
    vec4 clip_end[2];
    Corner chosen;
    for (uint i = 0u; i < 3u; ++i) {
        uint at = 2u * i;
        Corner fetched = Fetch(c, IndexAt(first + at), at == ends[end]);
        vec4 clip = c.world_view_projection * vec4(fetched.position, 1.0);
        p[i] = Projected(clip);
        if (at == s) {
            clip_end[0] = clip;
        }
        if (at == z) {
            clip_end[1] = clip;
        }
        if (at == ends[end]) {
            chosen = fetched;
        }
    }
    vec3 a = p[s / 2u];
    vec3 b = p[z / 2u];
    vec3 opposite = p[Edges[e][3] / 2u];
    vec3 d = Projected(c.world_view_projection *
                       vec4(Fetch(c, IndexAt(first + Edges[e][1]), false).position, 1.0));

    // Per end: its direction across the edge on the screen, phase and alpha.
    vec3 view_normal = normalize(mat3(c.world_view) * chosen.normal);
    vec2 across = -view_normal.xy / max(length(view_normal.xy), 1e-6);
    float phase = 0.001 * (chosen.stored.x + chosen.stored.y + chosen.stored.z);
    vec3 view = (c.world_view * vec4(chosen.position, 1.0)).xyz;
    float distance = length(view - c.fade_center.xyz);
    float f1 = max(0.0, 1.0 - c.fading * abs(view.z - c.fade_center.z) / distance);
    float f2 = min(1.0, c.fade_center.w * distance);
    float fade = clamp(f2 * (f2 + f1 - f2 * f1) + c.transparency, 0.0, 1.0);
    float own = FacingValue(p[0], p[1], p[2]);
    float adjacent = any(equal(d, opposite)) ? 0.0 : EdgeValue(a, d, b);
    float keep = c.threshold >= abs(own - adjacent) ? 1.0 : 0.0;
    float q = clamp(2.0 * c.fading_scale * abs(view_normal.z) * keep, 0.0, 1.0);
    float alpha = fade * (1.0 - c.bias.y * max(0.0, q - c.bias.x));

    // The lift, in inverse depth, from the depth the surface gains towards its opposite corner.
    float i0 = InverseDepth(c, a.z);
    float i1 = InverseDepth(c, b.z);
    float i2 = InverseDepth(c, opposite.z);
    vec3 along = normalize(b - a);
    vec2 u = opposite.xy - a.xy;
    float tau = dot(u, along.xy);
    vec2 perpendicular = u - along.xy * tau;
    float slope = (i1 - i0) / length(b.xy - a.xy);
    float at_opposite = i0 + slope * tau;
    float lifted = at_opposite + (i2 - at_opposite) * c.size_amplitude / length(perpendicular);
    float lift = max(c.offset, lifted - slope * tau - i0);

    vec4 clip = clip_end[end];
    vec4 position;
    if (side == 1u) {
        float i = (end == 0u ? i0 : i1) + lift;
        position.xy = clip.xy + across * c.size_amplitude * clip.w;
        position.z = clip.w * (1.0 - c.inverse_z.y * i) / (c.inverse_z.x * i);
    } else {
        position.xy = clip.xy - across * c.size_amplitude * clip.w;
        position.z = clip.z;
    }
    position.w = clip.w;
    position.z = 0.5 * (position.w - position.z);
    gl_Position = position;
    ribbon = vec4(float(end), float(1u - side), phase, alpha);
}
