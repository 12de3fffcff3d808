#version 460
// The exposed scene through the tone curve with the bloom added, luma in alpha. With EIGHT_BIT
// the values are rounded as a 16-bit float store rounds them and sRGB-coded, for an 8-bit
// picture that reads back through its sRGB view as the 16-bit image would.
#include "look_common.glsl"

layout(push_constant) uniform Constants {
    Grade grade;
    Meter meter;
} constants;

layout(set = 0, binding = 0) uniform sampler2D scene;
layout(set = 0, binding = 1) uniform sampler2D bloom;

layout(location = 0) in vec2 position;
layout(location = 0) out vec4 color;

#ifdef EIGHT_BIT
float Half(float v) {
    float a = abs(v);
    if (a >= 65504.0) {
        return sign(v) * 65504.0;
    }
    if (a < exp2(-14.0)) {
        return sign(v) * floor(a * exp2(24.0)) * exp2(-24.0);
    }
    return uintBitsToFloat(floatBitsToUint(v) & 0xFFFFE000u);
}
#endif

void main() {
    vec2 uv = position * 0.5 + 0.5;
    vec3 c = ToneMap(constants.grade, constants.meter, texture(scene, uv).rgb,
                     texture(bloom, uv).rgb);
    float luma = dot(c, LumaWeights);
#ifdef EIGHT_BIT
    c = vec3(Half(c.r), Half(c.g), Half(c.b));
    color = vec4(SrgbEncode(c), Half(luma));
#else
    color = vec4(c, luma);
#endif
}
