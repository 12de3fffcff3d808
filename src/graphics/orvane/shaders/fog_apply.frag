#version 460
// The fog over the scene at each pixel: the scattered volume at the pixel's depth, and the
// height fog between the eye and the surface. The result is blended premultiplied; with COPY it
// is put over the scene colour read here instead, rounding small sums as the blend does.
// Values that are not finite draw nothing. GLASS is the copy drawn over the glass geometry: its
// set follows the glass program's two and its record follows the glass program's constants.
#include "fog_common.glsl"

#ifdef GLASS
#define APPLY_SET 2
#else
#define APPLY_SET 0
#endif
layout(set = APPLY_SET, binding = 0) uniform sampler2D scene_depth;
layout(set = APPLY_SET, binding = 1) uniform sampler3D scattered;
layout(set = APPLY_SET, binding = 2) uniform sampler2D scene_color;

layout(push_constant) uniform Constants {
#ifdef GLASS
    layout(offset = 32) FogRecord fog;
#else
    FogRecord fog;
#endif
} constants;

layout(location = 0) out vec4 result;

#ifdef COPY
// The nearest 16-bit float, ties to even, keeping subnormals and going to infinity above the
// largest.
float Half(float v) {
    float a = abs(v);
    if (isnan(v) || isinf(v) || a == 0.0) {
        return v;
    }
    int exponent = int((floatBitsToUint(a) >> 23) & 0xFFu) - 127;
    int shift = max(exponent, -14) - 10;
    float rounded = ldexp(roundEven(ldexp(a, -shift)), shift);
    if (rounded > 65504.0) {
        rounded = uintBitsToFloat(0x7F800000u);
    }
    return v < 0.0 ? -rounded : rounded;
}

float Over(float scene_term, float fog_term) {
    const float small = 0.0001220703125;
    float sum = scene_term + fog_term;
    bool scene_small = scene_term != 0.0 && (abs(scene_term) < small || abs(sum) < small);
    bool fog_small = fog_term != 0.0 && (abs(fog_term) < small || abs(sum) < small);
    return (scene_small || fog_small) ? Half(fog_term + Half(scene_term)) : sum;
}
#endif

void main() {
    FogRecord fog = constants.fog;
    ivec2 size = textureSize(scene_depth, 0);
    ivec2 p = min(ivec2(gl_FragCoord.xy), size - 1);
    float depth = texelFetch(scene_depth, p, 0).r;
    vec4 ad = fog.apply_depth;
    float w = 1.0 / (ad.x * (2.0 * (1.0 - depth) - 1.0) + ad.y);
    vec2 uv = (vec2(p) + 0.5) / vec2(size);
    vec2 s = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    vec4 view = vec4(s.x * w * fog.projection.x, s.y * w * fog.projection.y, -w, 1.0);
    vec3 r = (fog.view_to_rotated * view).xyz;

    float lo = min(fog.eye.y, r.y);
    float hi = max(fog.eye.y, r.y);
    float f = clamp((fog.puddle_height - lo) / (hi - lo), 0.0, 1.0);
    float height = exp(-fog.puddle_density * min(fog.puddle_range, length(fog.eye.xyz - r) * f));

    vec4 sc = textureLod(scattered, vec3(uv, sqrt(clamp((w - ad.z) * ad.w, 0.0, 1.0))), 0.0);
    float t = min(sc.a, height);
    float m = fog.apply_color.w * clamp(-log(t), 0.0, 1.0);
    vec3 colour = mix(sc.rgb, fog.apply_color.rgb, m);
    float alpha = 1.0 - (1.0 - m) * t;
#ifdef COPY
    vec4 scene = texelFetch(scene_color, p, 0);
    vec3 scene_term = scene.rgb * (1.0 - alpha);
    vec4 out_value = vec4(Over(scene_term.r, colour.r), Over(scene_term.g, colour.g),
                          Over(scene_term.b, colour.b), scene.a);
    result = any(isnan(out_value)) || any(isinf(out_value)) ? scene : out_value;
#else
    vec4 out_value = vec4(colour, alpha);
    result = any(isnan(out_value)) || any(isinf(out_value)) ? vec4(0.0) : out_value;
#endif
}
