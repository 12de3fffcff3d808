#version 460
// The display target (or the generated picture) in the window. HDR brightens the part of the
// picture that is still world by the world's gain and codes the result for an HDR output.
#extension GL_EXT_nonuniform_qualifier : require
#ifdef HDR
#include "hdr_output.glsl"
#endif

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 1, binding = 0) uniform sampler samplers[4];
#ifdef HDR
layout(set = 2, binding = 0) uniform texture2D world;
#endif

layout(push_constant) uniform Constants {
    uint picture;
#ifdef HDR
    uint has_world;
    float white;
#endif
};

layout(location = 0) in vec2 position;
layout(location = 0) out vec4 colour;

void main() {
    vec2 uv = position * 0.5 + 0.5;
    uint slot = picture & 0xFFFFu;
    slot = slot > HighestTexture ? 0u : slot;
    vec4 p = texture(nonuniformEXT(sampler2D(textures[slot], samplers[1])), uv);
#ifdef HDR
    vec3 linear_picture = SrgbToLinear(p.rgb);
    if (has_world != 0u) {
        vec4 g = texture(sampler2D(world, samplers[1]), uv);
        vec3 still_world = clamp(g.rgb * p.a, vec3(0.0), p.rgb);
        linear_picture += SrgbToLinear(still_world) * (g.a - 1.0);
    }
    colour = vec4(Pq(linear_picture, white), 1.0);
#else
    colour = vec4(p.rgb, 1.0);
#endif
}
