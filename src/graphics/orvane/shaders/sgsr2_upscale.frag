#version 460
// Per output pixel: the packed colour around the jittered sample, filtered, and the history at
// the position the motion reprojects to, held inside the neighbourhood's colour range and
// blended by its age; the clip drops the history, a lock widens its range.
#include "sgsr2_common.glsl"

layout(set = 0, binding = 0) uniform sampler2D PrevHistoryOutput;
layout(set = 0, binding = 1) uniform sampler2D MotionDepthClipAlpha;
layout(set = 0, binding = 2) uniform usampler2D YCoCgColor;

layout(location = 0) out vec4 HistoryOutput;
layout(location = 1) out vec4 SceneColorOutput;

// How many frames the history stands for at most.
const float MaxAge = 16.0;

vec3 At(ivec2 at) {
    return Unpack(texelFetch(YCoCgColor, clamp(at, ivec2(0), ivec2(renderSize) - 1), 0).x);
}

float Srgb(float x) {
    x = max(x, 0.0);
    return x < 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}

void main() {
    vec2 uv = gl_FragCoord.xy * displaySizeRcp;
    // The render texel this output position fell into, with the frame's jitter undone.
    vec2 sample_at = uv * vec2(renderSize) + jitterOffset - 0.5;
    ivec2 base = ivec2(floor(sample_at));
    vec2 f = sample_at - vec2(base);
    vec3 c00 = At(base);
    vec3 c10 = At(base + ivec2(1, 0));
    vec3 c01 = At(base + ivec2(0, 1));
    vec3 c11 = At(base + ivec2(1, 1));
    vec3 current = mix(mix(c00, c10, f.x), mix(c01, c11, f.x), f.y);
    vec3 low = min(min(c00, c10), min(c01, c11));
    vec3 high = max(max(c00, c10), max(c01, c11));

    vec4 mdca = texture(MotionDepthClipAlpha, uv);
    vec2 q = uv + vec2(-0.5 * mdca.x, 0.5 * mdca.y);
    bool inside = all(greaterThanEqual(q, vec2(0.0))) && all(lessThanEqual(q, vec2(1.0)));

    vec4 result = vec4(current, 1.0);
    if (reset == 0u && inside) {
        vec4 history = texture(PrevHistoryOutput, q);
        // A locked pixel keeps more of its history's range.
        vec3 margin = (high - low) * (0.25 + mdca.w);
        vec3 held = clamp(history.rgb, low - margin, high + margin);
        float age = min(history.a * (1.0 - mdca.z), MaxAge - 1.0);
        float blend = age / (age + 1.0);
        result = vec4(mix(current, held, blend), age + 1.0);
    }
    HistoryOutput = result;
    vec3 rgb = max(ToRgb(result.rgb), vec3(0.0));
    rgb *= preExposure / (1.0000152587890625 - max(rgb.r, max(rgb.g, rgb.b)));
#ifdef INTO_PICTURE
    SceneColorOutput = vec4(Srgb(rgb.r), Srgb(rgb.g), Srgb(rgb.b), 1.0);
#else
    SceneColorOutput = vec4(rgb, 1.0);
#endif
}
