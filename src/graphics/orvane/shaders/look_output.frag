#version 460
// The picture graded into the interface's target: through the lens when the grade asks for it,
// saturation, each channel's tone curve, sRGB-coded. DIRECT tone maps the scene and its bloom
// here instead of reading the picture, quantised to 8 bits and decoded through the table as the
// picture would hold it. HDR also writes the gain that lifts highlights toward the peak, with
// the toned image's values to find it from. SPEEDUPS takes the curves from the push block.
#include "look_common.glsl"

layout(push_constant) uniform Constants {
    Grade grade;
    Meter meter;
#ifdef HDR
    float peak;
#elif defined(SPEEDUPS)
    float curve_knots[27];
#endif
} constants;

#ifdef DIRECT
layout(set = 0, binding = 0) uniform sampler2D scene;
layout(set = 0, binding = 1) uniform sampler2D bloom;
layout(set = 0, binding = 2) uniform sampler2D decode;
#else
layout(set = 0, binding = 0) uniform sampler2D picture;
layout(set = 0, binding = 1) uniform sampler2D toned;
#endif

layout(location = 0) in vec2 position;
layout(location = 0) out vec4 color;
#ifdef HDR
layout(location = 1) out vec4 gain;
#endif

#ifdef DIRECT
float Decoded(float x) {
    float q = floor(x * 255.0 + 0.5);
    return texture(decode, vec2((q + 0.5) / 256.0, 0.5)).r;
}
#endif

void main() {
    Grade grade = constants.grade;
    vec2 uv = LensCoordinate(grade, position);
#ifdef DIRECT
    vec3 encoded = SrgbEncode(ToneMap(grade, constants.meter, texture(scene, uv).rgb,
                                      texture(bloom, uv).rgb));
    vec3 c = vec3(Decoded(encoded.r), Decoded(encoded.g), Decoded(encoded.b));
#else
    vec3 c = texture(picture, uv).rgb;
#endif
    float knots[27];
#if defined(SPEEDUPS) && !defined(HDR)
    knots = constants.curve_knots;
#else
    PaddedKnots(grade, knots);
#endif
    vec3 graded = GradeColour(c, grade.saturation, knots);
    color = vec4(SrgbEncode(graded), 1.0);
#ifdef HDR
    float m = max(texture(toned, uv).r, max(texture(toned, uv).g, texture(toned, uv).b));
    float strength = 1.0;
    if (m > 0.8) {
        float peak = constants.peak;
        // The tone curve run backwards from the toned value.
        float y = min((m + 0.07687) * 0.4336514, 0.9999);
        float b = 0.03 - 0.3 * y;
        float x = (sqrt(max(b * b - 0.88 * (1.0 - y) * (0.002 - 0.06 * y), 0.0)) - b) /
                  (0.44 * (1.0 - y));
        float e = 0.8 + (peak - 0.8) * (1.0 - exp(-0.7037122 * (x - 0.8060549) / (peak - 0.8)));
        float lifted = max(e / min(m, 1.0), 1.0);
        strength = mix(1.0, lifted, smoothstep(0.8, 1.0, max(c.r, max(c.g, c.b))));
    }
    gain = vec4(color.rgb, strength);
#endif
}
