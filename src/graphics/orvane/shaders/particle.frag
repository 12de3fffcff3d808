#version 460
// The particle fragment shaders, one per CLASS: 0 plain, 1 with the emitter's material colour,
// 2 lit, 3 lit with material, 4 to 7 the same fogged, 8 to 11 drawn from the background copy of
// the scene (8 and 9 and 11 with game textures, 9 and 11 with material, 10 without textures).
// TABLE 1 is the table of the mesh particles, lit by their normals. SPECIAL is the shader of the
// material records. Results are premultiplied.
#extension GL_EXT_nonuniform_qualifier : require
#include "particle_draw.glsl"

#ifdef SPECIAL
#define CLASS 0
#endif

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;
#if CLASS >= 4
layout(set = 1, binding = 2) uniform texture2D depth_texture;
layout(set = 1, binding = 3) uniform sampler nearest_sampler;
#endif
#if CLASS >= 4 && CLASS <= 7
layout(set = 1, binding = 4) uniform texture3D fog_texture;
layout(set = 1, binding = 1) uniform sampler linear_sampler;
#endif
#if CLASS >= 8
layout(set = 1, binding = 5) uniform texture2D background_texture;
#endif

layout(location = 0) in vec4 colour;
layout(location = 1) in vec4 texcoord;
layout(location = 2) in vec4 world;
layout(location = 3) in vec4 screen;
layout(location = 4) in vec4 normal;
layout(location = 5) in vec4 emitter_colour;
layout(location = 15) flat in uint draw_index;

layout(location = 0) out vec4 result;

const bool Textured = CLASS != 10;
const bool Material = CLASS == 1 || CLASS == 3 || CLASS == 5 || CLASS == 7 || CLASS == 9 ||
                      CLASS == 11;
const bool Lit = CLASS == 2 || CLASS == 3 || CLASS == 6 || CLASS == 7;
const bool Fogged = CLASS >= 4 && CLASS <= 7;
const bool Background = CLASS >= 8;

uint Slot(uint index) {
    uint slot = index & TextureSlotMask;
    return slot > HighestTexture ? 0u : slot;
}

void main() {
    Words d = DrawAt(draw_index);
    vec4 c = colour;
#ifdef SPECIAL
    uint image = d.w[DrawOwnedTexture];
#else
    uint image = d.w[DrawTextures];
#endif
    vec4 texel = vec4(0.5, 0.5, 0.5, 1.0);
    if (Textured) {
        texel = texture(nonuniformEXT(sampler2D(textures[Slot(image)], repeat_sampler)),
                        texcoord.xy);
        c *= texel;
    }
    if (Material) {
        c.rgb *= emitter_colour.rgb;
    }
    if (Lit && !IsNull(constants.light)) {
        Words light = Words(constants.light);
        vec3 toward = -Vec3At(light, 4u);
        float facing = 0.5;
#if TABLE == 1
        if (dot(normal.xyz, normal.xyz) > 1e-8 && dot(toward, toward) > 1e-8) {
            facing = max(dot(normalize(normal.xyz), normalize(toward)), 0.0);
        }
#endif
        c.rgb *= Vec3At(light, 8u) + Vec3At(light, 0u) * facing;
    }
#if CLASS >= 4
    // The depth bound beside is of the target's size.
    vec2 size = vec2(textureSize(sampler2D(depth_texture, nearest_sampler), 0));
    vec2 uv = gl_FragCoord.xy / max(size, vec2(1.0));
#endif
#if CLASS >= 4 && CLASS <= 7
    if (!IsNull(constants.fog)) {
        Words fog = Words(constants.fog);
        float slice = clamp((screen.w - F(fog, 2u)) * F(fog, 3u), 0.0, 1.0);
        vec4 scattered = textureLod(sampler3D(fog_texture, linear_sampler), vec3(uv, slice), 0.0);
        c.rgb = c.rgb * scattered.a + scattered.rgb;
    }
#endif
#if CLASS >= 8
    vec2 shift = (texel.rg - 0.5) * 0.05;
    if (CLASS == 10) {
        shift = (colour.rg - 0.5) * 0.05;
    }
    vec3 behind = textureLod(sampler2D(background_texture, nearest_sampler), uv + shift, 0.0).rgb;
    result = vec4(behind * c.a, c.a);
    return;
#else
    result = vec4(c.rgb * c.a, c.a);
#endif
}
