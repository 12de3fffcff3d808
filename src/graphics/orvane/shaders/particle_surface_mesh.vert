#version 460
// The meshes of particle surfaces, one instance per live particle of the frame's lists (or one
// merged run); the set-up record of the draw holds the matrix. MESH picks the fragment's pair.
#define SETUPS
#define VERTEX_STAGE
#include "particle_draw.glsl"

layout(location = 0) out vec4 colour;
layout(location = 1) out vec2 texcoord;
layout(location = 2) out vec3 normal;
layout(location = 15) flat out uint draw_index;

// Words of a set-up record (160 bytes): 0 to 15 world to clip, 36 to 39 the list, the live
// count, the draw and whether it is a surface job.
const uint SetupWords = 40u;

void main() {
    uint vertex;
    uint entry = MeshEntry(vertex);
    uint draw = entry >> 20;
    Words d = DrawAt(draw);
    Words p = ParticleAt(entry & 0xFFFFFu);
    draw_index = draw;
    colour = Vec4At(p, PColor);
    if (!(F(p, PLife) > 0.0) || !HasMesh(d)) {
        gl_Position = Nowhere;
        texcoord = vec2(0.0);
        normal = vec3(0.0);
        return;
    }
    mat4 to_clip = IsNull(constants.setups)
                       ? MatAt(d, DrawToClip)
                       : MatAt(Words(Offset(constants.setups, draw * SetupWords * 4u)), 0u);
    vec3 local = MeshPosition(d, vertex);
    texcoord = local.xy * 0.5 + 0.5;
    normal = local;
    gl_Position = Reversed(to_clip * vec4(Vec3At(p, PPosition) + local * F(p, PSize), 1.0));
}
