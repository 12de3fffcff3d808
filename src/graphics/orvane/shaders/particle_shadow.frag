#version 460
// The particles' shadow fragments, one per SHADOW_FRAGMENT: 0 the texture's alpha, 1 the
// particle's alpha, 2 the mesh texture's alpha, 3 the mesh particle's alpha, each cut at a half.
#extension GL_EXT_nonuniform_qualifier : require
#include "particle_draw.glsl"

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(location = 0) in vec4 colour;
layout(location = 1) in vec2 texcoord;
layout(location = 15) flat in uint draw_index;

void main() {
    float alpha = colour.a;
    if (SHADOW_FRAGMENT == 0 || SHADOW_FRAGMENT == 2) {
        uint slot = DrawAt(draw_index).w[DrawTextures] & TextureSlotMask;
        slot = slot > HighestTexture ? 0u : slot;
        alpha *= texture(nonuniformEXT(sampler2D(textures[slot], repeat_sampler)), texcoord).a;
    }
    if (alpha < 0.5) {
        discard;
    }
}
