#version 460
// An overlay triangle: its colour times its texture; HDR places the result in the output's range.
#extension GL_EXT_nonuniform_qualifier : require
#ifdef HDR
#include "hdr_output.glsl"
#endif

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler texture_sampler;

layout(push_constant) uniform Constants {
    uvec2 vertices;
    vec2 scale;
    vec2 translate;
    uint texture_handle;
    float white;
};

layout(location = 0) in vec2 texcoord;
layout(location = 1) in vec4 color;
layout(location = 0) out vec4 out_color;

void main() {
    uint slot = texture_handle & 0xFFFFu;
    slot = slot > HighestTexture ? 0u : slot;
    // The overlay's textures have one level; the set's sampler filters anisotropically, which a
    // flat fill (the font atlas's white pixel, no derivatives) must not go through.
    vec4 c = color * textureLod(nonuniformEXT(sampler2D(textures[slot], texture_sampler)), texcoord, 0.0);
#ifdef HDR
    c.rgb = Pq(SrgbToLinear(clamp(c.rgb, 0.0, 1.0)), white);
#endif
    out_color = c;
}
