#version 460
// A grass blade's pixel: its instance's colour texture tinted from root to tip, cut out below
// the screen noise and at the texture's alpha reference, with its normal bent around the blade.
#extension GL_EXT_nonuniform_qualifier : require
#include "vegetation.glsl"

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(push_constant) uniform Constants {
    GrassRecords scene_grass;
    Blades scene_blades;
};

layout(location = 0) in vec4 surface;
layout(location = 1) in vec3 along;
layout(location = 2) flat in uint instance;

layout(location = 0) out vec4 g_albedo;
layout(location = 1) out vec2 g_normal;
layout(location = 2) out vec4 g_surface;

vec4 Texture(uint index, vec2 c) {
    uint slot = TextureSlot(index, HighestTexture);
    return texture(nonuniformEXT(sampler2D(textures[slot], repeat_sampler)), c);
}

vec3 Upright(vec2 xy) {
    return normalize(vec3(xy, sqrt(max(0.0, 1.0 - dot(xy, xy)))));
}

void main() {
    Grass g = scene_grass.grass[instance];
    vec4 color = Texture(g.color_map, surface.zw);
    if (g.punch_through < ScreenNoise(gl_FragCoord.xy, gl_FragCoord.z) ||
        color.a <= g.alpha_reference) {
        discard;
    }
    vec3 a = Upright(along.xy);
    vec3 s = Upright(surface.xy);
    vec3 b = cross(s, a) * along.z;
    vec3 n = vec3(0.0, 0.0, 1.0);
    if ((g.normal_map & TextureSlotMask) != 0u) {
        vec3 map = Texture(g.normal_map, surface.zw).xyz;
        n = normalize(vec3((2.0 * map.xy - 1.0) * g.normal_scale, 2.0 * map.z - 1.0));
    }
    g_albedo = vec4(color.rgb * mix(g.tip_color.rgb, g.root_color.rgb, surface.w), 1.0);
    g_normal = EncodeNormal(normalize(a * n.x + b * n.y + s * n.z));
    g_surface = vec4(g.roughness, g.metallic, g.translucency, 0.0);
}
