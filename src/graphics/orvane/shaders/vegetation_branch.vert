#version 460
// Vertex v of a branch draw (the instance names the record): `segments` quads along each curve
// of the record's vertices, three control points a curve, widened across the view from the root
// width to the tip width.
#include "vegetation.glsl"

layout(push_constant) uniform Constants {
    Branches scene_branches;
};

layout(location = 0) out vec2 side;
layout(location = 1) out vec2 texcoord;
layout(location = 2) out vec3 color;
layout(location = 3) flat out uint record;

vec3 ControlPoint(Branch b, uint n) {
    return Vec3At(Words(Offset(b.vertices, n * b.stride)), 0u);
}

void main() {
    record = uint(gl_InstanceIndex);
    Branch b = scene_branches.branches[record];
    if (IsNull(b.vertices) || b.segments == 0u) {
        gl_Position = vec4(0.0);
        side = vec2(0.0);
        texcoord = vec2(0.0);
        color = vec3(0.0);
        return;
    }
    uint quad = uint(gl_VertexIndex) / 6u;
    uint corner = QuadCorners[uint(gl_VertexIndex) % 6u];
    uint curve = quad / b.segments;
    vec3 p0 = ControlPoint(b, 3u * curve);
    vec3 p1 = ControlPoint(b, 3u * curve + 1u);
    vec3 p2 = ControlPoint(b, 3u * curve + 2u);
    float t = (float(quad % b.segments) + float(corner / 2u)) / float(b.segments);
    vec3 near = mix(p0, p1, t);
    vec3 far = mix(p1, p2, t);
    vec3 point = mix(near, far, t);
    vec3 across = normalize(cross(normalize(point - b.eye.xyz), normalize(far - near))) *
                  mix(b.root_width, b.tip_width, t);
    float sign = corner % 2u == 0u ? -1.0 : 1.0;
    mat4 m = b.world_view_projection;
    vec2 projected = (mat3(m) * across).xy;
    vec4 clip = m * vec4(point, 1.0);
    clip.xy += sign * projected;
    clip.z = 0.5 * (clip.w - clip.z);
    gl_Position = clip;
    side = sign * normalize(projected);
    texcoord = vec2(b.uv_range.x + float(corner % 2u) * b.uv_range.z,
                    b.uv_range.y + b.uv_range.w * (1.0 - t));
    color = mix(b.root_color.rgb, b.tip_color.rgb, t);
}
