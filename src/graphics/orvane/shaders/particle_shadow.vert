#version 460
// The particles' shadow casters, one per SHADOW class: 2, 5 and 6 a mesh per particle through
// the frame's live instances, the others sprites (1 and 3 stretched along their velocity). The
// draw description's matrix is its cascade's. With DEADLINE every vertex is dropped once the
// device clock has passed the shadow budget's deadline.
#define VERTEX_STAGE
#include "particle_draw.glsl"
#ifdef DEADLINE
#extension GL_EXT_shader_realtime_clock : require
#endif

layout(location = 0) out vec4 colour;
layout(location = 1) out vec2 texcoord;
layout(location = 15) flat out uint draw_index;

const bool Mesh = SHADOW == 2 || SHADOW == 5 || SHADOW == 6;

bool PastDeadline() {
#ifdef DEADLINE
    if (IsNull(constants.shadow_budget)) {
        return false;
    }
    Words budget = Words(constants.shadow_budget);
    uvec2 now = clockRealtime2x32EXT();
    uvec2 deadline = uvec2(budget.w[0], budget.w[1]);
    if (deadline == uvec2(0u)) {
        return false;
    }
    return now.y > deadline.y || (now.y == deadline.y && now.x > deadline.x);
#else
    return false;
#endif
}

void main() {
    uint slot;
    uint draw;
    uint vertex = uint(gl_VertexIndex);
    if (Mesh) {
        uint entry = MeshEntry(vertex);
        draw = entry >> 20;
        slot = entry & 0xFFFFFu;
    } else {
        draw = uint(gl_BaseInstance) >> 20;
        slot = DrawAt(draw).w[DrawFirstSlot] + (uint(gl_InstanceIndex) & 0xFFFFFu);
    }
    Words d = DrawAt(draw);
    Words p = ParticleAt(slot);
    draw_index = draw;
    colour = Vec4At(p, PColor);
    texcoord = vec2(0.0);
    if (!(F(p, PLife) > 0.0) || PastDeadline() || (Mesh && !HasMesh(d))) {
        gl_Position = Nowhere;
        return;
    }
    mat4 to_clip = MatAt(d, DrawToClip);
    vec3 position = Vec3At(p, PPosition);
    float size = F(p, PSize);
    if (Mesh) {
        vec3 local = MeshPosition(d, vertex);
        texcoord = local.xy * 0.5 + 0.5;
        gl_Position = to_clip * vec4(position + local * size, 1.0);
        return;
    }
    uint corner_index = min(vertex, 3u);
    vec2 corner = vec2(float(corner_index & 1u), float(corner_index >> 1));
    texcoord = corner;
    vec4 clip = to_clip * vec4(position, 1.0);
    vec2 offset = (corner * 2.0 - 1.0) * size * vec2(F(d, DrawScale), F(d, DrawScale + 1u));
    if (SHADOW == 1 || SHADOW == 3) {
        vec2 along = (to_clip * vec4(Vec3At(p, PVelocity), 0.0)).xy;
        float length_along = length(along);
        if (length_along > 1e-6) {
            vec2 a = along / length_along;
            offset = a * (corner.x * 2.0 - 1.0) * (size + length_along) * F(d, DrawScale) +
                     vec2(-a.y, a.x) * (corner.y * 2.0 - 1.0) * size * F(d, DrawScale + 1u);
        }
    }
    clip.xy += offset * clip.w;
    gl_Position = clip;
}
