#version 460
// The reconstruction filter: four samples along the tile neighbourhood's fastest motion,
// weighed by how far each one's own motion reaches and which of the two is in front.
#include "motion_blur_common.glsl"

// The variant without the prepass works its compressed values out where it reads them.
layout(constant_id = 0) const bool Low = false;

layout(set = 0, binding = 0) uniform texture2D color_texture;
layout(set = 0, binding = 1) uniform texture2D neighbor_texture;
layout(set = 0, binding = 2) uniform texture2D compressed_texture;
layout(set = 0, binding = 3) uniform sampler linear_sampler;
layout(set = 0, binding = 4) uniform sampler point_sampler;
layout(set = 0, binding = 5) uniform texture2D scene_depth;
layout(set = 0, binding = 6) uniform texture2D character_depth;

layout(push_constant) uniform Push {
    Constants constants;
};

layout(location = 0) in vec4 uv_in;
layout(location = 0) out vec4 color0;

vec2 Half(vec2 v) {
    return unpackHalf2x16(packHalf2x16(v));
}

vec2 CompressedAt(ivec2 p) {
    if (Low) {
        vec2 m = texelFetch(sampler2D(compressed_texture, point_sampler), p, 0).xy;
        float d = texelFetch(sampler2D(scene_depth, point_sampler), p, 0).x;
        return Half(Compress(m, d, constants.size, constants.inverse_z, constants.velocity_scale));
    }
    return texelFetch(sampler2D(compressed_texture, point_sampler), p, 0).xy;
}

vec2 CompressedAt(vec2 uv) {
    if (Low) {
        vec2 m = texture(sampler2D(compressed_texture, point_sampler), uv).xy;
        float d = texture(sampler2D(scene_depth, point_sampler), uv).x;
        return Half(Compress(m, d, constants.size, constants.inverse_z, constants.velocity_scale));
    }
    return texture(sampler2D(compressed_texture, point_sampler), uv).xy;
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec2 uv = uv_in.xy;
    vec4 c0 = texelFetch(sampler2D(color_texture, point_sampler), p, 0);
    float character = texelFetch(sampler2D(character_depth, point_sampler), p, 0).x;
    float scene = texelFetch(sampler2D(scene_depth, point_sampler), p, 0).x;
    if (character > 0.0 && character >= scene) {
        color0 = c0;
        return;
    }
    vec2 v = texture(sampler2D(neighbor_texture, point_sampler), uv).xy;
    float len = sqrt(max(1e-6, v.x * v.x + v.y * v.y));
    if (len < 1.0) {
        color0 = c0;
        return;
    }
    vec2 s = (Low ? 2.0 : 1.0) * constants.target_size.zw * v;
    float f = min(5.0, len) / len;
    const float along[4] = float[4](-1.0, -0.5, 0.5, 1.0);
    vec2 centre = CompressedAt(p);
    float sc = 32.0 * centre.x;
    float w0 = 1.0 / max(0.5, sc);
    vec4 sum = w0 * c0;
    float total = w0;
    for (int i = 0; i < 4; ++i) {
        vec2 at = uv + along[i] * f * s;
        vec2 sample_value = CompressedAt(at);
        float dist = (i == 0 || i == 3) ? abs(32.0 * centre.x) : abs(16.0 * centre.x);
        float si = 32.0 * sample_value.x;
        float a = clamp(1.0 + 32.0 * (centre.y - sample_value.y), 0.0, 1.0);
        float b = clamp(1.0 + 32.0 * (sample_value.y - centre.y), 0.0, 1.0);
        float cone_i = clamp(1.0 - dist / si, 0.0, 1.0);
        float cone_c = clamp(1.0 - dist / sc, 0.0, 1.0);
        float cyl_i = clamp(1.95 - dist / si, 0.0, 1.0);
        float cyl_c = clamp(1.95 - dist / sc, 0.0, 1.0);
        float w = b * cone_c + a * cone_i + 2.0 * cyl_i * cyl_c;
        sum += w * texture(sampler2D(color_texture, linear_sampler), at);
        total += w;
    }
    color0 = sum / total;
}
