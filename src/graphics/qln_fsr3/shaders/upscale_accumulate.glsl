// The accumulating pass of the bridge's temporal upscale, per output pixel. The history, at
// output size, holds the colour with the exposure taken out and in alpha the weight of the
// samples it stands for, negative where the pixel moved. It is taken from where the motion says
// this pixel was, unless it was off screen, hidden behind something nearer, or the frame starts
// anew (a reset, or a new scene). A moving pixel's history is held within the colour range of
// the frame's samples around it, and so is a still pixel's that moved the frame before (which is
// how what a moving object leaves behind goes); a pixel that stays still keeps its history whole,
// so thin lines that only some jitter phases hit stay whole. This frame's samples then join it,
// each weighted by its distance from the pixel's centre after the jitter is undone. A pixel
// without history shows the frame's picture filtered bilinearly while its history starts from it.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "upscale_common.glsl"

layout(set = 0, binding = 0) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 1) uniform texture2D r_input_exposure;
layout(set = 0, binding = 2) uniform texture2D r_input_depth;
layout(set = 0, binding = 3) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 4) uniform utexture2D r_reconstructed_previous_nearest_depth;
layout(set = 0, binding = 5) uniform texture2D r_history;
layout(set = 0, binding = 6) uniform utexture2D r_scene_change;
layout(set = 0, binding = 9, rgba16f) uniform writeonly image2D rw_internal_upscaled_color;
#ifdef INTO_PICTURE
layout(set = 0, binding = 10, rgba8) uniform writeonly image2D rw_upscaled_output;
layout(set = 0, binding = 11, r8) uniform writeonly image2D rw_new_locks;
#else
layout(set = 0, binding = 10) uniform writeonly image2D rw_upscaled_output;
#endif
layout(set = 0, binding = 1000) uniform sampler s_PointClamp;

// How fast a sample's weight falls with its distance from the pixel centre, in output pixels:
// (1 - Falloff d^2)^2, near a Gaussian of the same width at a fraction of its cost.
const float Falloff = 1.0;
// Weight the history of a still pixel, and of a moving one, stands for at most.
const float StillWeight = 48.0;
const float MovingWeight = 8.0;
// Weight a bilinear start counts for against the frame's own samples.
const float StartWeight = 0.25;
// Motion, in output pixels, from which a pixel counts as moving.
const float Moving = 0.25;
// How many standard deviations of the samples' colours a moving history may stray.
const float Spread = 1.25;
// A surface this much nearer where a pixel was means the pixel was hidden there.
const float Hidden = 1.01;

vec3 HistoryAt(vec2 at) {
    const vec2 lo = vec2(0.5);
    const vec2 hi = cbFSR3Upscaler.outputSize - 0.5;
    return textureLod(sampler2D(r_history, s_LinearClamp),
                      clamp(at, lo, hi) / cbFSR3Upscaler.historySize, 0.0).rgb;
}

// The history at `at` (output pixels) through a Catmull-Rom filter of five bilinear taps, which
// keeps its detail where a bilinear one would blur it frame after frame; the weight is taken
// from the nearest texel.
vec4 History(vec2 at) {
    const vec2 t1 = floor(at - 0.5) + 0.5;
    const vec2 f = at - t1;
    const vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    const vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    const vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    const vec2 w3 = f * f * (-0.5 + 0.5 * f);
    const vec2 w12 = w1 + w2;
    const vec2 t12 = t1 + w2 / w12;
    const vec2 t0 = t1 - 1.0;
    const vec2 t3 = t1 + 2.0;
    vec3 sum = HistoryAt(vec2(t12.x, t0.y)) * (w12.x * w0.y);
    sum += HistoryAt(vec2(t0.x, t12.y)) * (w0.x * w12.y);
    sum += HistoryAt(t12) * (w12.x * w12.y);
    sum += HistoryAt(vec2(t3.x, t12.y)) * (w3.x * w12.y);
    sum += HistoryAt(vec2(t12.x, t3.y)) * (w12.x * w3.y);
    const float total = w12.x * w0.y + w0.x * w12.y + w12.x * w12.y + w3.x * w12.y + w12.x * w3.y;
    const ivec2 texel =
        clamp(ivec2(floor(at)), ivec2(0), ivec2(cbFSR3Upscaler.outputSize) - 1);
    return vec4(max(sum / total, vec3(0.0)), texelFetch(r_history, texel, 0).a);
}

void Write(ivec2 o, vec3 shown, float alpha) {
#ifdef INTO_PICTURE
    // The picture is 8-bit: the colour is rounded to half precision as the look's copy would
    // store it, then encoded for display.
    const vec3 halves =
        vec3(unpackHalf2x16(packHalf2x16(shown.rg)), unpackHalf2x16(packHalf2x16(shown.bb)).x);
    const vec3 x = max(halves, vec3(0.0));
    const vec3 encoded = mix(12.92 * x, 1.055 * pow(x, vec3(1.0 / 2.4)) - 0.055,
                             greaterThanEqual(x, vec3(0.0031308)));
    imageStore(rw_upscaled_output, o, vec4(encoded, alpha));
    imageStore(rw_new_locks, o, vec4(0.0));
#else
    imageStore(rw_upscaled_output, o, vec4(shown, alpha));
#endif
}

void main() {
    const ivec2 o = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(o, ivec2(cbFSR3Upscaler.outputSize)))) {
        return;
    }
    const vec2 scale = cbFSR3Upscaler.outputSize / cbFSR3Upscaler.renderSize;
    const vec2 centre = vec2(o) + 0.5;
    // The pixel's centre in render pixels, unjittered, and where it lies in this frame's picture.
    const vec2 u = centre / scale;
    const vec2 at = u + cbFSR3Upscaler.jitter;
    const ivec2 ic = RenderClamp(ivec2(floor(at)));

    float exposure = 1.0;
    if (cbFSR3Upscaler.hasExposure != 0u) {
        exposure = texelFetch(r_input_exposure, ivec2(0), 0).r;
    }
    const float unexpose = 1.0 / cbFSR3Upscaler.preExposure;

    // The four samples around the pixel's centre in this frame's picture: the neighbourhood
    // its colour range comes from, the samples that join the history by their distance, and
    // (weighted bilinearly) the picture filtered.
    const vec2 corner = clamp(at, vec2(0.5), cbFSR3Upscaler.renderSize - 0.5) - 0.5;
    const ivec2 base = ivec2(floor(corner));
    const vec2 f = corner - vec2(base);
    vec3 sum = vec3(0.0);
    float weight = 0.0;
    vec3 m1 = vec3(0.0);
    vec3 m2 = vec3(0.0);
    vec3 lo = vec3(1e30);
    vec3 hi = vec3(-1e30);
    vec4 filtered = vec4(0.0);
    for (int k = 0; k < 4; ++k) {
        const ivec2 i = base + ivec2(k & 1, k >> 1);
        const vec4 texel = texelFetch(r_input_color_jittered, RenderClamp(i), 0);
        const vec3 c = texel.rgb * unexpose;
        const vec3 y = ToYCoCg(c);
        m1 += y;
        m2 += y * y;
        lo = min(lo, y);
        hi = max(hi, y);
        const vec2 d = (vec2(i) + 0.5 - cbFSR3Upscaler.jitter - u) * scale;
        const float near = max(1.0 - Falloff * dot(d, d), 0.0);
        const float w = near * near;
        sum += c * w;
        weight += w;
        const vec2 side = vec2((k & 1) != 0 ? f.x : 1.0 - f.x, (k >> 1) != 0 ? f.y : 1.0 - f.y);
        filtered += texel * (side.x * side.y);
    }
    const vec3 spatial = filtered.rgb * unexpose;

    // The frame's counts, read once per subgroup.
    uvec2 counts = uvec2(0u);
    if (subgroupElect()) {
        counts = uvec2(texelFetch(r_scene_change, ivec2(0, 0), 0).r,
                       texelFetch(r_scene_change, ivec2(1, 0), 0).r);
    }
    counts = subgroupBroadcastFirst(counts);
    const uint changed = counts.x;
    const uint counted = counts.y;
    const bool fresh = cbFSR3Upscaler.reset != 0u || changed * 2u > counted;

    const vec2 motion = texelFetch(r_input_motion_vectors, ic, 0).xy * cbFSR3Upscaler.motionScale;
    const vec2 before = centre + motion * scale;
    bool kept = !fresh && all(greaterThanEqual(before, vec2(0.0))) &&
                all(lessThanEqual(before, cbFSR3Upscaler.outputSize));
    if (kept) {
        const float nearest = Nearness(texelFetch(r_input_depth, ic, 0).r);
        const ivec2 there = ivec2(floor(vec2(ic) + 0.5 + motion));
        if (InRender(there)) {
            const float occluder =
                uintBitsToFloat(texelFetch(r_reconstructed_previous_nearest_depth, there, 0).r);
            kept = occluder <= nearest * Hidden + 1e-7;
        }
    }

    const bool moving = length(motion * scale) >= Moving;
    vec3 history = spatial;
    float age = StartWeight;
    if (kept) {
        // A still pixel's history is its own texel; a moving one's is filtered.
        const vec4 h = moving ? History(before)
                              : texelFetch(r_history, ivec2(floor(before)), 0);
        if (moving || h.a < 0.0) {
            const vec3 mean = m1 / 4.0;
            const vec3 deviation = sqrt(max(m2 / 4.0 - mean * mean, vec3(0.0)));
            const vec3 y = ToYCoCg(h.rgb);
            const vec3 held = clamp(y, max(lo, mean - Spread * deviation),
                                    min(hi, mean + Spread * deviation));
            history = FromYCoCg(held);
            age = min(abs(h.a), MovingWeight);
        } else {
            history = h.rgb;
            age = min(h.a, StillWeight);
        }
    }
    const vec3 accumulated = (history * age + sum) / (age + weight);
    imageStore(rw_internal_upscaled_color, o,
               vec4(accumulated, moving ? -(age + weight) : age + weight));
    const vec3 shown = kept ? accumulated : spatial;
    if (cbFSR3Upscaler.sharpen == 0u) {
        Write(o, shown * exposure, filtered.a);
    }
}
