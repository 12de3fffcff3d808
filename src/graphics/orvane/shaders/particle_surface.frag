#version 460
// The surface fragments of sprite and mesh particles drawn as surfaces, one per SURFACE: 0 the
// particle's colour, 1 textured and cut at half alpha.
#extension GL_EXT_nonuniform_qualifier : require
#include "particle_draw.glsl"

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(location = 0) in vec4 colour;
layout(location = 1) in vec4 texcoord;
layout(location = 4) in vec4 normal;
layout(location = 15) flat in uint draw_index;

layout(location = 0) out vec4 albedo;
layout(location = 1) out vec2 surface_normal;
layout(location = 2) out vec4 material;

void main() {
    vec4 c = colour;
    if (SURFACE == 1) {
        uint slot = DrawAt(draw_index).w[DrawTextures] & TextureSlotMask;
        slot = slot > HighestTexture ? 0u : slot;
        c *= texture(nonuniformEXT(sampler2D(textures[slot], repeat_sampler)), texcoord.xy);
        if (c.a < 0.5) {
            discard;
        }
    }
    albedo = vec4(c.rgb, 1.0);
    vec3 n = dot(normal.xyz, normal.xyz) > 1e-8 ? normalize(normal.xyz) : vec3(0.0, 0.0, 1.0);
    surface_normal = n.xy * 0.5 + 0.5;
    material = vec4(0.0, 0.5, 0.0, 1.0);
}
