#version 460
// The surface fragments of the particle meshes into the world's three surface targets, one per
// MESH: 0 the particle's colour, 1 textured, 2 textured with the emitter's scene colour, 3
// textured and cut at half alpha, 4 textured with the second texture as its material.
#extension GL_EXT_nonuniform_qualifier : require
#define SETUPS
#include "particle_draw.glsl"

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(location = 0) in vec4 colour;
layout(location = 1) in vec2 texcoord;
layout(location = 2) in vec3 normal;
layout(location = 15) flat in uint draw_index;

layout(location = 0) out vec4 albedo;
layout(location = 1) out vec2 surface_normal;
layout(location = 2) out vec4 material;

vec4 Texture(uint index) {
    uint slot = index & TextureSlotMask;
    slot = slot > HighestTexture ? 0u : slot;
    return texture(nonuniformEXT(sampler2D(textures[slot], repeat_sampler)), texcoord);
}

void main() {
    Words d = DrawAt(draw_index);
    vec4 c = colour;
    if (MESH != 0) {
        c *= Texture(d.w[DrawTextures]);
    }
    if (MESH == 3 && c.a < 0.5) {
        discard;
    }
    material = vec4(0.0, 0.5, 0.0, 1.0);
    if (MESH == 4) {
        material = Texture(d.w[DrawTextures + 1u]);
    }
    albedo = vec4(c.rgb, 1.0);
    vec3 n = dot(normal, normal) > 1e-8 ? normalize(normal) : vec3(0.0, 0.0, 1.0);
    surface_normal = n.xy * 0.5 + 0.5;
}
