#version 460
// The upscaled picture sharpened by contrast: each pixel pushed away from its four edge
// neighbours by a lobe that the local contrast limits, then sRGB-coded.
#include "look_picture.glsl"

layout(push_constant) uniform Constants {
    float strength;
} constants;

const float Limit = 0.25 - 1.0 / 16.0;

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (Outside(pixel)) {
        return;
    }
    vec4 e = InputAt(pixel, ivec2(0, 0));
    vec3 b = InputAt(pixel, ivec2(0, -1)).rgb;
    vec3 d = InputAt(pixel, ivec2(-1, 0)).rgb;
    vec3 f = InputAt(pixel, ivec2(1, 0)).rgb;
    vec3 h = InputAt(pixel, ivec2(0, 1)).rgb;
    vec3 low = min(min(b, d), min(f, h));
    vec3 high = max(max(b, d), max(f, h));
    // How far the lobe may go before a neighbour would leave 0..1.
    vec3 hit_low = low / (4.0 * high);
    vec3 hit_high = (1.0 - high) / (4.0 * low - 4.0);
    vec3 lobes = max(-hit_low, hit_high);
    float lobe = max(-Limit, min(max(lobes.r, max(lobes.g, lobes.b)), 0.0)) * constants.strength;
    // Flat black or white neighbourhoods give 0 / 0: nothing to sharpen there.
    if (isnan(lobe) || isinf(lobe)) {
        lobe = 0.0;
    }
    vec3 c = (lobe * (b + d + f + h) + e.rgb) / (4.0 * lobe + 1.0);
    Write(pixel, c, e.a);
}
