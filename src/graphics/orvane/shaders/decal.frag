#version 460
// A decal laid over the world's surfaces where the scene depth lies inside its box, with an
// optional relief search on the normal map's alpha.
#extension GL_EXT_nonuniform_qualifier : require
#include "decal_common.glsl"

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;
layout(set = 1, binding = 0) uniform sampler2D scene_depth;

layout(location = 0) flat in uint decal_index;

layout(location = 0) out vec4 g_albedo;
layout(location = 1) out vec4 g_normal;
layout(location = 2) out vec4 g_surface;

// An index that names no image reads the white default at 0.
uint Slot(uint index) {
    uint slot = index & TextureSlotMask;
    return slot > HighestTexture ? 0u : slot;
}

vec4 Texture(uint index, vec2 c) {
    return texture(nonuniformEXT(sampler2D(textures[Slot(index)], repeat_sampler)), c);
}

vec4 TextureGrad(uint index, vec2 c, vec2 dx, vec2 dy) {
    return textureGrad(nonuniformEXT(sampler2D(textures[Slot(index)], repeat_sampler)), c, dx, dy);
}

void main() {
    WorldDecal decal = constants.scene_decals.decals[decal_index];
    LightRecord l = constants.light;
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    float d = texelFetch(scene_depth, pixel, 0).r;
    vec2 size = vec2(textureSize(scene_depth, 0));
    vec2 screen = (gl_FragCoord.xy - vec2(l.jitter[0], l.jitter[1])) / size;
    vec3 V = ViewPosition(l.inverse_projection, d, screen);
    vec4 Q = decal.view_to_decal * vec4(V, 1.0);
    if (!(d > 0.0) || Q.x < 0.0 || Q.x > 1.0 || Q.y < -1.0 || Q.y > 0.0 || Q.z < 0.0 ||
        Q.z > 1.0) {
        discard;
    }
    vec4 nt = decal.normal_transform;
    vec2 c = nt.xy + nt.zw * Q.xy;
    if (decal.parallax.w > 0.0 && decal.normal_map != 0u) {
        vec3 v = normalize(V);
        vec3 r = mat3(decal.view_to_decal) * v;
        vec2 delta = r.xy * decal.parallax.w / -r.z;
        float k = clamp(floor(14.0 - 6.0 * dot(decal.parallax.xyz, v)), 0.0, 20.0);
        vec2 dx = dFdx(c);
        vec2 dy = dFdy(c);
        float h = 1.0;
        float a = 1.0;
        float hp = 1.0;
        float ap = 1.0;
        vec2 at = c;
        for (float i = 0.0; i < k; i += 1.0) {
            hp = h;
            ap = a;
            at -= delta / k;
            h -= 1.0 / k;
            a = TextureGrad(decal.normal_map, at, dx, dy).a;
            if (a > h) {
                break;
            }
        }
        if (k > 0.0) {
            float below = hp - ap;
            float above = h - a;
            float f = below == above ? 0.0 : (h * below - hp * above) / (below - above);
            c -= delta * (1.0 - f);
        }
    }
    vec2 base = (c - nt.xy) / nt.zw;
    vec4 ct = decal.color_transform;
    vec4 K = Texture(decal.color_map, ct.xy + ct.zw * base) * decal.color_scale;
    vec3 n = decal.normal_map == 0u ? vec3(0.0, 0.0, 1.0)
                                    : 2.0 * Texture(decal.normal_map, c).xyz - 1.0;
    vec3 N = normalize(-(mat3(decal.world_view) * (decal.normal_scale.xyz * n)));
    g_albedo = K;
    g_normal = vec4(EncodeNormal(N), 0.0, K.a);
    g_surface = vec4(decal.roughness, decal.metallic, decal.translucency, K.a);
}
