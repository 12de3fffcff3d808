#version 460
// A branch's pixel: its texture times the colour along the branch, cut out below the screen noise
// and at the alpha reference, its normal rebuilt from the direction across the branch.
#extension GL_EXT_nonuniform_qualifier : require
#include "vegetation.glsl"

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(push_constant) uniform Constants {
    Branches scene_branches;
};

layout(location = 0) in vec2 side;
layout(location = 1) in vec2 texcoord;
layout(location = 2) in vec3 color;
layout(location = 3) flat in uint record;

layout(location = 0) out vec4 g_albedo;
layout(location = 1) out vec2 g_normal;
layout(location = 2) out vec4 g_surface;

void main() {
    Branch b = scene_branches.branches[record];
    uint slot = TextureSlot(b.texture_slot, HighestTexture);
    vec4 c = texture(nonuniformEXT(sampler2D(textures[slot], repeat_sampler)), texcoord);
    if (b.punch_through < ScreenNoise(gl_FragCoord.xy, gl_FragCoord.z) ||
        c.a <= b.alpha_reference) {
        discard;
    }
    g_albedo = vec4(c.rgb * color, 1.0);
    g_normal = EncodeNormal(vec3(side, sqrt(max(0.0, 1.0 - dot(side, side)))));
    g_surface = vec4(b.roughness, b.metallic, b.translucency, 0.0);
}
