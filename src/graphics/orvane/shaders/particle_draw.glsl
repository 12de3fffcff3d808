// What the particle draw shaders share: the draw push block of fourteen addresses (and the
// set-up records of the surface meshes), and the reading of a particle for an instance.
#include "particle_common.glsl"

layout(push_constant) uniform Constants {
    uvec2 draws;
    uvec2 particles;
    uvec2 emitters;
    uvec2 records;
    uvec2 descriptions;
    uvec2 materials;
    uvec2 colors;
    uvec2 light;
    uvec2 fog;
    uvec2 instances;
    uvec2 point_lights;
    uvec2 light_grid;
    uvec2 shadow_budget;
    uvec2 live;
#ifdef SETUPS
    uvec2 setups;
#endif
} constants;

// Words of a draw description (1,216 bytes): 0 to 15 world to clip, 64 and 65 the sprite's
// clip scale, 80 the draw's first slot, 88 to 91 its textures, 96 the mesh's vertices, 102 their
// stride, 103 the position's layout word, 109 the texture of the material drawn by record 36.
const uint DrawWords = 304u;
const uint DrawToClip = 0u;
const uint DrawScale = 64u;
const uint DrawFirstSlot = 80u;
const uint DrawTextures = 88u;
const uint DrawVertices = 96u;
const uint DrawStride = 102u;
const uint DrawPosition = 103u;
const uint DrawOwnedTexture = 109u;

Words DrawAt(uint draw) {
    return Words(Offset(constants.draws, draw * DrawWords * 4u));
}

Words ParticleAt(uint slot) {
    return Words(Offset(constants.particles, min(slot, MaxSlots - 1u) * ParticleWords * 4u));
}

// A position no primitive of the target reaches: the vertex draws nothing.
const vec4 Nowhere = vec4(2.0, 2.0, 2.0, 1.0);

// Reversed depth: the game's clip z becomes (w - z) / 2.
vec4 Reversed(vec4 clip) {
    return vec4(clip.xy, 0.5 * (clip.w - clip.z), clip.w);
}

// Whether the draw names mesh vertices at all.
bool HasMesh(Words draw) {
    return !IsNull(uvec2(draw.w[DrawVertices], draw.w[DrawVertices + 1u]));
}

// A mesh vertex's position through its layout word (format << 8 | byte offset).
vec3 MeshPosition(Words draw, uint vertex) {
    uvec2 vertices = uvec2(draw.w[DrawVertices], draw.w[DrawVertices + 1u]);
    uint at = vertex * draw.w[DrawStride] + (draw.w[DrawPosition] & 0xFFu);
    Words v = Words(Offset(vertices, at));
    if ((draw.w[DrawPosition] >> 8) == 7u) {
        return vec3(unpackHalf2x16(v.w[0]), unpackHalf2x16(v.w[1]).x);
    }
    return vec3(F(v, 0u), F(v, 1u), F(v, 2u));
}

#ifdef VERTEX_STAGE
// The live-instance entry of a mesh instance, (draw << 20) | slot, and the mesh vertex. A
// command of the frame's lists names its first entry in bits 1 to 19 of its first instance; a
// merged command (odd first instance) names its run's first entry above bit 0 and carries the
// instance of its run in each index's top half.
uint MeshEntry(out uint vertex) {
    uint base = uint(gl_BaseInstance);
    uint index;
    if ((base & 1u) != 0u) {
        index = (base >> 1) + (uint(gl_VertexIndex) >> 16);
        vertex = uint(gl_VertexIndex) & 0xFFFFu;
    } else {
        index = ((base & 0xFFFFFu) >> 1) + uint(gl_InstanceIndex - gl_BaseInstance);
        vertex = uint(gl_VertexIndex);
    }
    return Words(constants.live).w[index];
}
#endif
