#version 460
// The game's antialiasing: edge smoothing along luma edges (FXAA 3.11, quality preset 12) on
// the toned image, then, where the scene drew, a blend toward last frame's picture at the
// pixel's previous position, clamped to the neighbourhood; sRGB-coded, luma in alpha.
#include "look_picture.glsl"

layout(set = 0, binding = 3) uniform texture2D history_texture;
layout(set = 0, binding = 4) uniform texture2D velocity_texture;
layout(set = 0, binding = 5) uniform texture2D scene_texture;

layout(buffer_reference, std430, buffer_reference_align = 8) readonly buffer AntialiasConstants {
    vec2 size;
    vec2 inverse_size;
    vec2 source_scale;
    float low_frequency;
    float high_frequency;
};

layout(push_constant) uniform Push {
    AntialiasConstants constants;
} push;

const float EdgeThreshold = 0.125;
const float EdgeThresholdMin = 0.0625;
const float Subpixel = 0.75;
const int Steps = 5;
const float StepLength[Steps] = float[Steps](1.0, 1.5, 2.0, 4.0, 12.0);

vec4 Colour(vec2 uv) {
    return Input(uv * push.constants.source_scale);
}

float Luma(vec2 uv) {
    return Colour(uv).a;
}

vec3 Smoothed(vec2 pos, vec2 texel) {
    vec4 m = Colour(pos);
    float luma_m = m.a;
    float luma_s = Luma(pos + vec2(0.0, texel.y));
    float luma_e = Luma(pos + vec2(texel.x, 0.0));
    float luma_n = Luma(pos - vec2(0.0, texel.y));
    float luma_w = Luma(pos - vec2(texel.x, 0.0));
    float range_max = max(max(luma_n, luma_w), max(luma_e, max(luma_s, luma_m)));
    float range_min = min(min(luma_n, luma_w), min(luma_e, min(luma_s, luma_m)));
    float range = range_max - range_min;
    if (range < max(EdgeThresholdMin, range_max * EdgeThreshold)) {
        return m.rgb;
    }
    float luma_nw = Luma(pos + vec2(-texel.x, -texel.y));
    float luma_se = Luma(pos + vec2(texel.x, texel.y));
    float luma_ne = Luma(pos + vec2(texel.x, -texel.y));
    float luma_sw = Luma(pos + vec2(-texel.x, texel.y));

    float luma_ns = luma_n + luma_s;
    float luma_we = luma_w + luma_e;
    float edge_horizontal = abs(-2.0 * luma_w + luma_nw + luma_sw) +
                            2.0 * abs(-2.0 * luma_m + luma_ns) +
                            abs(-2.0 * luma_e + luma_ne + luma_se);
    float edge_vertical = abs(-2.0 * luma_s + luma_sw + luma_se) +
                          2.0 * abs(-2.0 * luma_m + luma_we) +
                          abs(-2.0 * luma_n + luma_nw + luma_ne);
    bool horizontal = edge_horizontal >= edge_vertical;

    // Sub-pixel aliasing: how far the pixel stands out of its neighbourhood.
    float average = (2.0 * (luma_ns + luma_we) + luma_nw + luma_ne + luma_sw + luma_se) / 12.0;
    float subpixel_c = clamp(abs(average - luma_m) / range, 0.0, 1.0);
    float subpixel_f = (-2.0 * subpixel_c + 3.0) * subpixel_c * subpixel_c;
    float subpixel = subpixel_f * subpixel_f * Subpixel;

    // The side of the edge with the steeper gradient.
    float luma_1 = horizontal ? luma_n : luma_w;
    float luma_2 = horizontal ? luma_s : luma_e;
    float gradient_1 = luma_1 - luma_m;
    float gradient_2 = luma_2 - luma_m;
    bool first_side = abs(gradient_1) >= abs(gradient_2);
    float gradient_scaled = 0.25 * max(abs(gradient_1), abs(gradient_2));
    float step_length = horizontal ? texel.y : texel.x;
    float luma_local = 0.5 * ((first_side ? luma_1 : luma_2) + luma_m);
    if (first_side) {
        step_length = -step_length;
    }

    // Walk along the edge both ways until its luma leaves the pair's average.
    vec2 edge = pos;
    if (horizontal) {
        edge.y += 0.5 * step_length;
    } else {
        edge.x += 0.5 * step_length;
    }
    vec2 along = horizontal ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
    vec2 pos_n = edge - along * StepLength[0];
    vec2 pos_p = edge + along * StepLength[0];
    float end_n = Luma(pos_n) - luma_local;
    float end_p = Luma(pos_p) - luma_local;
    bool done_n = abs(end_n) >= gradient_scaled;
    bool done_p = abs(end_p) >= gradient_scaled;
    // Each step moves on past a luma that did not end the edge; the last is not read.
    for (int i = 1; i < Steps; ++i) {
        if (i > 1 && !done_n) {
            end_n = Luma(pos_n) - luma_local;
            done_n = abs(end_n) >= gradient_scaled;
        }
        if (i > 1 && !done_p) {
            end_p = Luma(pos_p) - luma_local;
            done_p = abs(end_p) >= gradient_scaled;
        }
        if (!done_n) {
            pos_n -= along * StepLength[i];
        }
        if (!done_p) {
            pos_p += along * StepLength[i];
        }
    }
    float distance_n = horizontal ? pos.x - pos_n.x : pos.y - pos_n.y;
    float distance_p = horizontal ? pos_p.x - pos.x : pos_p.y - pos.y;
    bool nearer_n = distance_n < distance_p;
    float distance = min(distance_n, distance_p);
    // The edge is only followed toward the end where it turns the pixel's way.
    bool below = luma_m - luma_local < 0.0;
    bool good = nearer_n ? ((end_n < 0.0) != below) : ((end_p < 0.0) != below);
    float offset = good ? 0.5 - distance / (distance_n + distance_p) : 0.0;
    offset = max(offset, subpixel);
    vec2 moved = pos;
    if (horizontal) {
        moved.y += offset * step_length;
    } else {
        moved.x += offset * step_length;
    }
    return Colour(moved).rgb;
}

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (Outside(pixel)) {
        return;
    }
    AntialiasConstants k = push.constants;
    vec2 pos = (vec2(pixel) + 0.5) * k.inverse_size;
    vec3 colour = Smoothed(pos, k.inverse_size);

    vec4 scene = texelFetch(sampler2D(scene_texture, linear_sampler), pixel, 0);
    if (scene.a != 0.0) {
        vec2 velocity = texelFetch(sampler2D(velocity_texture, linear_sampler), pixel, 0).xy;
        vec2 motion = velocity * k.size;
        vec2 previous = vec2(pixel) + 0.5 + vec2(0.5 * motion.x, -0.5 * motion.y);
        bool inside = all(greaterThanEqual(previous, vec2(0.0))) && all(lessThan(previous, k.size));
        if (inside && dot(motion, motion) / 4.0 <= 256.0) {
            vec3 history = textureLod(sampler2D(history_texture, linear_sampler),
                                      previous * k.inverse_size, 0.0)
                               .rgb;
            vec2 texel = k.inverse_size;
            vec3 n = Colour(pos - vec2(0.0, texel.y)).rgb;
            vec3 s = Colour(pos + vec2(0.0, texel.y)).rgb;
            vec3 w = Colour(pos - vec2(texel.x, 0.0)).rgb;
            vec3 e = Colour(pos + vec2(texel.x, 0.0)).rgb;
            history = clamp(history, min(min(n, s), min(w, e)), max(max(n, s), max(w, e)));
            float difference = length(0.25 * (n + s + w + e) - colour);
            float blend = clamp(
                1.0 / (difference * (k.high_frequency - k.low_frequency) + k.low_frequency), 0.0,
                1.0);
            colour = mix(colour, history, blend);
        }
    }
    Write(pixel, colour, dot(colour, LumaWeights));
}
