#version 460
// One direction of the bloom's blur: a Gaussian of 32 taps whose width follows the depth term
// in alpha; with feedback, last frame's bloom is kept in part.
#include "look_common.glsl"

layout(push_constant) uniform Constants {
    Grade grade;
    vec2 step_size;
    uint feedback;
} constants;

layout(set = 0, binding = 0) uniform sampler2D source;
layout(set = 0, binding = 1) uniform sampler2D last_bloom;

layout(location = 0) in vec2 position;
layout(location = 0) out vec4 color;

float Weight(int j, float r) {
    return exp(-float(j * j) / (r * 3.75));
}

void main() {
    Grade g = constants.grade;
    vec2 uv = position * 0.5 + 0.5;
    vec4 s = texture(source, uv);
    float d = s.a;
    float t = clamp(smoothstep(g.bloom_width.x, g.bloom_width.y, d) * 16.0 - 0.5, 0.0, 15.0);
    float k = floor(t);
    float r0 = k + 1.0;
    float r1 = min(k + 1.0, 15.0) + 1.0;
    float total0 = 0.0;
    float total1 = 0.0;
    for (int j = 0; j < 16; ++j) {
        total0 += 2.0 * Weight(j, r0);
        total1 += 2.0 * Weight(j, r1);
    }
    vec2 step_size = constants.step_size;
    vec3 sum = vec3(0.0);
    for (int j = 0; j < 16; ++j) {
        vec3 before = j == 0 ? s.rgb : texture(source, uv - float(j) * step_size).rgb;
        vec3 after = texture(source, uv + float(j + 1) * step_size).rgb;
        float w = mix(Weight(j, r0) / total0, Weight(j, r1) / total1, t - k);
        sum += (before + after) * w;
    }
    if (constants.feedback != 0u) {
        sum = sum * (1.0 - g.bloom_feedback) + texture(last_bloom, uv).rgb * g.bloom_feedback -
              1.0 / 255.0;
    }
    for (int c = 0; c < 3; ++c) {
        if (isnan(sum[c]) || isinf(sum[c])) {
            sum[c] = 0.0;
        }
    }
    color = vec4(sum, d);
}
