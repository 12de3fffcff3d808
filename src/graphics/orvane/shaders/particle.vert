#version 460
// The particle vertex shaders: VERTEX 0 camera-facing sprites and 1 sprites stretched along
// their velocity (triangle strips of four corners), 2 a mesh per particle and 3 the mesh of the
// material records (indexed triangle lists). The draw description comes from the first
// instance's top bits, the particle from the draw's first slot and the instance.
#define VERTEX_STAGE
#include "particle_draw.glsl"

layout(location = 0) out vec4 colour;
layout(location = 1) out vec4 texcoord;
layout(location = 2) out vec4 world;
layout(location = 3) out vec4 screen;
layout(location = 4) out vec4 normal;
layout(location = 5) out vec4 emitter_colour;
layout(location = 6) out vec4 extra0;
layout(location = 7) out vec4 extra1;
layout(location = 8) out vec4 extra2;
layout(location = 9) out vec4 extra3;
layout(location = 10) out vec4 extra4;
layout(location = 15) flat out uint draw_index;

void main() {
    uint draw = uint(gl_BaseInstance) >> 20;
    Words d = DrawAt(draw);
    uint slot = min(d.w[DrawFirstSlot] + (uint(gl_InstanceIndex) & 0xFFFFFu), MaxSlots - 1u);
    Words p = ParticleAt(slot);
    draw_index = draw;
    extra0 = extra1 = extra2 = extra3 = extra4 = vec4(0.0);
    colour = Vec4At(p, PColor);
    uint e = p.w[PEmitter] & 0xFFFFFFu;
    emitter_colour = e < MaxEmitters ? Vec4At(Words(Offset(constants.colors, e * 16u)), 0u)
                                     : vec4(1.0);
    vec3 position = Vec3At(p, PPosition);
    float size = F(p, PSize);
    normal = vec4(0.0);
    if (!(F(p, PLife) > 0.0) || (VERTEX >= 2 && !HasMesh(d))) {
        gl_Position = Nowhere;
        texcoord = world = screen = vec4(0.0);
        return;
    }
    mat4 to_clip = MatAt(d, DrawToClip);
#if VERTEX < 2
    uint corner_index = min(uint(gl_VertexIndex), 3u);
    vec2 corner = vec2(float(corner_index & 1u), float(corner_index >> 1));
    texcoord = vec4(corner, F(p, PLifeAtBirth) > 0.0 ? 1.0 - F(p, PLife) / F(p, PLifeAtBirth)
                                                     : 0.0, 0.0);
    vec4 clip = to_clip * vec4(position, 1.0);
    vec2 offset = (corner * 2.0 - 1.0) * size * vec2(F(d, DrawScale), F(d, DrawScale + 1u));
#if VERTEX == 1
    vec4 moving = to_clip * vec4(Vec3At(p, PVelocity), 0.0);
    vec2 along = moving.xy;
    float length_along = length(along);
    if (length_along > 1e-6) {
        vec2 a = along / length_along;
        vec2 across = vec2(-a.y, a.x);
        offset = a * (corner.x * 2.0 - 1.0) * (size + length_along) * F(d, DrawScale) +
                 across * (corner.y * 2.0 - 1.0) * size * F(d, DrawScale + 1u);
    }
#endif
    clip.xy += offset * clip.w;
    world = vec4(position, 1.0);
#else
    uint vertex = uint(gl_VertexIndex);
    vec3 local = MeshPosition(d, vertex);
    world = vec4(position + local * size, 1.0);
    vec4 clip = to_clip * world;
    texcoord = vec4(local.xy * 0.5 + 0.5, 0.0, 0.0);
    normal = vec4(local, 0.0);
#endif
    gl_Position = Reversed(clip);
    screen = gl_Position;
}
