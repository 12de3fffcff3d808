#version 460
// The glow of screens and visions into the bloom: the draw's movie frame (planar YUV when the
// record says so), an overlay, a scrolled tint and the record's glow strength, punched through
// with the world's screen noise.
#extension GL_EXT_nonuniform_qualifier : require
#include "world_common.glsl"

// Filled with the set's highest slot when the module is made.
layout(constant_id = 100) const uint TextureSlotMask = 65535u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(location = 0) flat in uint record_index;
layout(location = 1) in vec2 texcoord;

layout(location = 0) out vec4 colour;

// Words of the 656-byte record.
const uint MovieSizeWord = 0u;
const uint PostTexcoordWord = 4u;
const uint PunchThroughWord = 8u;
const uint GlowWord = 9u;
const uint NormalMapWord = 158u;
const uint ReflectionWord = 159u;

vec4 Sample(uint slot, vec2 uv) {
    return texture(nonuniformEXT(sampler2D(textures[slot & TextureSlotMask], repeat_sampler)), uv);
}

// One red texel at floor(uv x size), held inside the image.
float Texel(uint slot, vec2 uv) {
    uint index = slot & TextureSlotMask;
    ivec2 size = textureSize(nonuniformEXT(sampler2D(textures[index], repeat_sampler)), 0);
    ivec2 at = clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);
    return texelFetch(nonuniformEXT(sampler2D(textures[index], repeat_sampler)), at, 0).r;
}

void main() {
    Words record = DrawRecord(record_index);
    uint material = record.w[RecordWord];
    // Without its record the draw has no glow.
    if (material == 0u || material > constants.character_room) {
        discard;
    }
    Words vision = Words(Offset(constants.scene_characters, (material - 1u) * CharacterWords * 4u));
    vec4 movie_size = RowAt(vision, MovieSizeWord);
    vec4 post_texcoord = RowAt(vision, PostTexcoordWord);
    float punch_through = FloatAt(vision, PunchThroughWord);
    float glow = FloatAt(vision, GlowWord);

    vec3 p = gl_FragCoord.xyz;
    float h = 256.0 * (0.0771356 * p.x + 0.00888381 * p.y) * (1.0 - p.z) + 0.0000001;
    float noise = fract(fract(abs(123456792.0 / h)) * abs(h));
    if (punch_through < noise) {
        discard;
    }

    float u = texcoord.x;
    float v = texcoord.y;
    uint image = record.w[ImageWord];
    vec3 movie = vec3(0.0);
    if (image != 0u) {
        if (movie_size.y > 1.0) {
            float y = Texel(image, vec2(u, 2.0 / 3.0 * (1.0 - v)));
            bool even = mod(floor(movie_size.y * u), 2.0) == 0.0;
            float ua = even ? u : u - movie_size.x;
            float ub = even ? u + movie_size.x : u;
            float c1 = Texel(image, vec2(ua, 1.0 - v / 3.0));
            float c2 = Texel(image, vec2(ub, 1.0 - v / 3.0));
            float luma = 1.1644 * y - 0.0729;
            vec3 rgb = vec3(luma + 1.596 * c2 - 0.798,
                            luma - 0.3917 * c1 - 0.8129 * c2 + 0.1958 + 0.4065,
                            luma + 2.0172 * c1 - 1.0086);
            movie = pow(abs(rgb), vec3(2.2));
        } else {
            movie = Sample(image, vec2(u, v)).rgb;
        }
    }
    uint overlay_slot = vision.w[NormalMapWord];
    vec4 overlay = overlay_slot == 0u ? vec4(0.0) : Sample(overlay_slot, vec2(u, v));
    vec3 tint = Sample(vision.w[ReflectionWord], post_texcoord.xy + post_texcoord.zw * vec2(u, v)).rgb;
    colour = vec4(clamp(tint * mix(movie, overlay.rgb, overlay.a) + movie_size.z, 0.0, 1.0) * glow,
                  1.0);
}
