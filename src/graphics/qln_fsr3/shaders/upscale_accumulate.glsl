// The accumulating pass of the bridge's temporal upscale, for two 2x2 blocks of output pixels,
// one above the other, per invocation (a block's pixels share most of their samples, their
// motion and their tests).
// The history, at output size, holds the colour in YCoCg with the exposure taken out and in
// alpha the weight of the samples it stands for: negative where the pixel moved, plus its speed
// in steps of `PaceStep`; positive where it stood still, plus the frames its history has run
// outside its samples' range in steps of `MissStep`. The history is taken from where the motion
// says a pixel was, unless that was off screen or the frame starts anew, and let go where it
// went stale:
// - where this frame's samples disagree with the history's luma where they were, beyond what
//   the history's own contrast there allows (a change in shading, a surface uncovered);
// - where a nearer surface beside the pixel moves otherwise (the pixel was hidden behind it);
// - where the history moved at another speed (what a moving object left behind, a surface
//   that came out from behind another).
// A moving pixel's history is held within the colour range of the frame's samples around it;
// a still pixel's only once it has run outside that range for `Misses` frames, so that the thin
// lines that only some jitter phases hit stay whole. This frame's samples then join the history,
// each weighted by its distance from the pixel's centre after the jitter is undone. A pixel
// without history, or whose history went stale, shows the frame's picture filtered bilinearly
// while its history starts from it.
// Values stay in plain variables throughout: the software rasterizer the cost is measured on
// keeps local arrays in memory.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "upscale_common.glsl"

layout(set = 0, binding = 0) uniform texture2D r_input_color_jittered;
layout(set = 0, binding = 1) uniform texture2D r_input_exposure;
layout(set = 0, binding = 2) uniform texture2D r_input_depth;
layout(set = 0, binding = 3) uniform texture2D r_input_motion_vectors;
layout(set = 0, binding = 5) uniform texture2D r_history;
layout(set = 0, binding = 6) uniform utexture2D r_scene_change;
layout(set = 0, binding = 9, rgba16f) uniform writeonly image2D rw_internal_upscaled_color;
#ifdef INTO_PICTURE
layout(set = 0, binding = 10, rgba8) uniform writeonly image2D rw_upscaled_output;
layout(set = 0, binding = 11, r8) uniform writeonly image2D rw_new_locks;
#else
layout(set = 0, binding = 10) uniform writeonly image2D rw_upscaled_output;
#endif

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
// A surface this much nearer is another surface.
const float Nearer = 1.01;
// Render pixels by which a nearer surface beside a pixel must move otherwise to have hidden it.
const float Apart = 0.25;
// A still pixel's history outside its samples' range by more than this, and this share of its
// own value, for `Misses` frames running is held within it.
const float Margin = 0.02;
const float Misses = 2.0;
const float MissStep = 64.0;
// A moving pixel's history adds its speed, in steps of `PaceStep` of three a doubling (at most
// `MaxPace`); a history whose speed differs by `Paces` steps was another surface's.
const float PaceStep = 16.0;
const float MaxPace = 15.0;
const float Paces = 2.0;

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

// A sample of this frame's picture: its colour in YCoCg with the exposure taken out, and its
// alpha.
vec4 Sample(ivec2 i, float unexpose) {
    const vec4 texel = texelFetch(r_input_color_jittered, RenderClamp(i), 0);
    return vec4(ToYCoCg(texel.rgb * unexpose), texel.a);
}

// Of three, the one at 0, 1 or 2.
vec4 Pick(vec4 a, vec4 b, vec4 c, int at) {
    return at == 0 ? a : at == 1 ? b : c;
}

// What the sample of render pixel `i` (luma `y`, motion `motion`) says of the history: how far
// it lies outside the history where it was.
float Stale(ivec2 i, vec2 motion, float y) {
    return Change(y, textureGather(sampler2D(r_history, s_LinearClamp),
                                   HistoryPoint(WasAt(i, motion), 1.0), 0));
}

// Whether the render pixel of nearness `nearness` and motion `motion` lay under the one
// beside it of `near` and `moved`: that one is nearer and moves otherwise.
bool Under(float nearness, vec2 motion, float near, vec2 moved) {
    return near > nearness * Nearer + 1e-7 && any(greaterThan(abs(moved - motion), vec2(Apart)));
}

// The state of one sample joined to a pixel's: its colour range, its weighted sum and the
// picture filtered.
struct Joined {
    vec3 sum;
    float weight;
    vec3 lo;
    vec3 hi;
    vec4 filtered;
};

void Join(inout Joined j, vec4 s, vec2 gap, float bilinear) {
    j.lo = min(j.lo, s.rgb);
    j.hi = max(j.hi, s.rgb);
    const float w = max(1.0 - Falloff * dot(gap, gap), 0.0);
    j.sum += s.rgb * (w * w);
    j.weight += w * w;
    j.filtered += s * bilinear;
}

// One output pixel of the block: `top0` to `bottom2` are the two rows of three of the block's
// samples from `base` that its row falls between; `own0` the first of the 2x2 render pixels
// whose motion (`mx`, `my`) the block read, and their nearness where they move `apart`;
// `stale` what their samples say of the history, and `fresh` whether the frame starts anew.
void Pixel(ivec2 o, ivec2 base, vec4 top0, vec4 top1, vec4 top2, vec4 bottom0, vec4 bottom1,
           vec4 bottom2, ivec2 own0, vec4 mx, vec4 my, bool apart, vec4 nears, float stale,
           bool fresh, float exposure) {
    if (any(greaterThanEqual(o, ivec2(cbFSR3Upscaler.outputSize)))) {
        return;
    }
    const vec2 render = cbFSR3Upscaler.renderSize;
    const vec2 scale = cbFSR3Upscaler.outputSize / render;
    const vec2 centre = vec2(o) + 0.5;
    // The pixel's centre in render pixels, unjittered, and where it lies in this frame's
    // picture.
    const vec2 u = centre / scale;
    const vec2 at = u + cbFSR3Upscaler.jitter;
    const vec2 corner = clamp(at, vec2(0.5), render - 0.5) - 0.5;
    const ivec2 near = ivec2(floor(corner));
    const vec2 f = corner - vec2(near);

    // Its four samples, picked from its row's: the neighbourhood its colour range comes from,
    // the samples that join the history by their distance, and (weighted bilinearly) the
    // picture filtered.
    const bool right = near.x > base.x;
    Joined j = Joined(vec3(0.0), 0.0, vec3(1e30), vec3(-1e30), vec4(0.0));
    const vec2 gap = (vec2(near) + 0.5 - cbFSR3Upscaler.jitter - u) * scale;
    Join(j, right ? top1 : top0, gap, (1.0 - f.x) * (1.0 - f.y));
    Join(j, right ? top2 : top1, gap + vec2(scale.x, 0.0), f.x * (1.0 - f.y));
    Join(j, right ? bottom1 : bottom0, gap + vec2(0.0, scale.y), (1.0 - f.x) * f.y);
    Join(j, right ? bottom2 : bottom1, gap + scale, f.x * f.y);
    const vec3 filtered = j.filtered.rgb;

    // Its own render pixel's motion, and whether it lay under a nearer surface beside it.
    const ivec2 e = clamp(RenderClamp(ivec2(floor(at))) - own0, ivec2(0), ivec2(1));
    const vec2 row_x = e.y != 0 ? mx.zw : mx.xy;
    const vec2 row_y = e.y != 0 ? my.zw : my.xy;
    const vec2 row_n = e.y != 0 ? nears.zw : nears.xy;
    const vec2 motion = e.x != 0 ? vec2(row_x.y, row_y.y) : vec2(row_x.x, row_y.x);
    const float nearness = e.x != 0 ? row_n.y : row_n.x;
    float gone = stale;
    if (apart && (Under(nearness, motion, nears.x, vec2(mx.x, my.x)) ||
                  Under(nearness, motion, nears.y, vec2(mx.y, my.y)) ||
                  Under(nearness, motion, nears.z, vec2(mx.z, my.z)) ||
                  Under(nearness, motion, nears.w, vec2(mx.w, my.w)))) {
        gone = 1.0;
    }

    const vec2 before = centre + motion * scale;
    const bool kept = !fresh && all(greaterThanEqual(before, vec2(0.0))) &&
                      all(lessThanEqual(before, cbFSR3Upscaler.outputSize));
    const float speed = length(motion * scale);
    const bool moving = speed >= Moving;
    // round(3 log2(1 + speed)), the exponent of (1 + speed)^3 sqrt(2).
    const float cubed = (1.0 + speed) * (1.0 + speed) * (1.0 + speed) * 1.41421356;
    const float pace =
        moving ? min(float((floatBitsToInt(cubed) >> 23) - 127), MaxPace) : 0.0;
    vec3 history = filtered;
    float age = StartWeight;
    float misses = 0.0;
    if (kept) {
        const vec4 h =
            textureLod(sampler2D(r_history, s_LinearClamp), HistoryPoint(before, 0.5), 0.0);
        const vec3 boxed = clamp(h.rgb, j.lo, j.hi);
        const bool moved = h.a < 0.0;
        const float step = moved ? PaceStep : MissStep;
        const float count = floor(abs(h.a) / step);
        const float held = abs(h.a) - count * step;
        // What moved at another speed the frame before was another surface (a still one is
        // only held within range: what starts to move keeps its history).
        if (moved && abs(count - pace) >= Paces) {
            gone = 1.0;
        }
        if (moving || moved) {
            history = boxed;
            age = min(held, MovingWeight);
        } else {
            const vec3 margin = Margin + Margin * abs(h.rgb);
            const bool outside =
                any(lessThan(h.rgb, j.lo - margin)) || any(greaterThan(h.rgb, j.hi + margin));
            misses = outside ? count + 1.0 : 0.0;
            history = misses >= Misses ? boxed : h.rgb;
            misses = misses >= Misses ? 0.0 : misses;
            age = min(held, StillWeight);
        }
        history = mix(history, filtered, gone);
        age = mix(age, StartWeight, gone);
    } else {
        gone = 1.0;
    }
    const float total = age + j.weight;
    const vec3 accumulated = (history * age + j.sum) / total;
    imageStore(rw_internal_upscaled_color, o,
               vec4(accumulated, moving ? -(total + pace * PaceStep) : total + misses * MissStep));
    if (cbFSR3Upscaler.sharpen == 0u) {
        Write(o, FromYCoCg(mix(accumulated, filtered, gone)) * exposure, j.filtered.a);
    }
}

// The 2x2 render pixels around the centre of the block from `first`, which its pixels fall in
// (kept within the picture, so that one gather per channel reads them), and their motion.
ivec2 OwnOf(ivec2 first) {
    const vec2 render = cbFSR3Upscaler.renderSize;
    return clamp(ivec2(floor((vec2(first) + 1.0) / (cbFSR3Upscaler.outputSize / render) +
                             cbFSR3Upscaler.jitter - 0.5)),
                 ivec2(0), max(ivec2(render) - 2, ivec2(0)));
}

// Gathers return (0, 1), (1, 1), (1, 0), (0, 0); swizzled to (0, 0), (1, 0), (0, 1), (1, 1).
void MotionOf(ivec2 own0, out vec4 mx, out vec4 my) {
    const vec2 at = vec2(own0 + 1) / cbFSR3Upscaler.motionSize;
    mx = textureGather(sampler2D(r_input_motion_vectors, s_LinearClamp), at, 0).wzxy *
         cbFSR3Upscaler.motionScale.x;
    my = textureGather(sampler2D(r_input_motion_vectors, s_LinearClamp), at, 1).wzxy *
         cbFSR3Upscaler.motionScale.y;
}

// The first of the 3x3 samples of the block from `first` that its pixels' 2x2 neighbourhoods
// fall in.
ivec2 BaseOf(ivec2 first) {
    const vec2 render = cbFSR3Upscaler.renderSize;
    const vec2 at = (vec2(first) + 0.5) / (cbFSR3Upscaler.outputSize / render) +
                    cbFSR3Upscaler.jitter;
    return ivec2(floor(clamp(at, vec2(0.5), render - 0.5) - 0.5));
}

// One 2x2 block of output pixels from `first`: `s0` to `s8` its 3x3 samples from `base`, `own0`
// and `mx`, `my` its 2x2 render pixels and their motion.
void Block(ivec2 first, ivec2 base, vec4 s0, vec4 s1, vec4 s2, vec4 s3, vec4 s4, vec4 s5,
           vec4 s6, vec4 s7, vec4 s8, ivec2 own0, vec4 mx, vec4 my, bool fresh, float exposure) {
    if (any(greaterThanEqual(first, ivec2(cbFSR3Upscaler.outputSize)))) {
        return;
    }
    const vec2 render = cbFSR3Upscaler.renderSize;
    const vec2 scale = cbFSR3Upscaler.outputSize / render;

    // The 2x2's nearness where their motion differs, and what their samples say of the history.
    const vec2 spread = vec2(max(max(mx.x, mx.y), max(mx.z, mx.w)) -
                                 min(min(mx.x, mx.y), min(mx.z, mx.w)),
                             max(max(my.x, my.y), max(my.z, my.w)) -
                                 min(min(my.x, my.y), min(my.z, my.w)));
    const bool apart = any(greaterThan(spread, vec2(Apart)));
    vec4 nears = vec4(0.0);
    if (apart) {
        nears = Nearness(textureGather(sampler2D(r_input_depth, s_LinearClamp),
                                       vec2(own0 + 1) / cbFSR3Upscaler.depthSize, 0)
                             .wzxy);
    }
    const ivec2 inside = clamp(own0 - base, ivec2(0), ivec2(1));
    const vec3 top_row = vec3(Pick(s0, s3, s6, inside.y).x, Pick(s1, s4, s7, inside.y).x,
                              Pick(s2, s5, s8, inside.y).x);
    const vec3 bottom_row = vec3(Pick(s3, s6, s6, inside.y).x, Pick(s4, s7, s7, inside.y).x,
                                 Pick(s5, s8, s8, inside.y).x);
    const vec2 top = inside.x != 0 ? top_row.yz : top_row.xy;
    const vec2 bottom = inside.x != 0 ? bottom_row.yz : bottom_row.xy;
    const float stale = max(max(Stale(own0, vec2(mx.x, my.x), top.x),
                                Stale(own0 + ivec2(1, 0), vec2(mx.y, my.y), top.y)),
                            max(Stale(own0 + ivec2(0, 1), vec2(mx.z, my.z), bottom.x),
                                Stale(own0 + ivec2(1, 1), vec2(mx.w, my.w), bottom.y)));

    // Each row of the block between the two rows of samples its centres fall between.
    for (int row = 0; row < 2; ++row) {
        const float at = (float(first.y + row) + 0.5) / scale.y + cbFSR3Upscaler.jitter.y;
        const int down = clamp(int(floor(clamp(at, 0.5, render.y - 0.5) - 0.5)) - base.y, 0, 1);
        const vec4 top0 = Pick(s0, s3, s6, down), top1 = Pick(s1, s4, s7, down),
                   top2 = Pick(s2, s5, s8, down);
        const vec4 bottom0 = Pick(s3, s6, s6, down), bottom1 = Pick(s4, s7, s7, down),
                   bottom2 = Pick(s5, s8, s8, down);
        for (int column = 0; column < 2; ++column) {
            Pixel(first + ivec2(column, row), base, top0, top1, top2, bottom0, bottom1, bottom2,
                  own0, mx, my, apart, nears, stale, fresh, exposure);
        }
    }
}

// Two blocks, one above the other: they share the rows of samples between them.
void main() {
    const ivec2 upper = RowPlace() * ivec2(2, 4);
    if (any(greaterThanEqual(upper, ivec2(cbFSR3Upscaler.outputSize)))) {
        return;
    }
    const ivec2 lower = upper + ivec2(0, 2);
    float exposure = 1.0;
    if (cbFSR3Upscaler.hasExposure != 0u) {
        exposure = texelFetch(r_input_exposure, ivec2(0), 0).r;
    }
    const float unexpose = 1.0 / cbFSR3Upscaler.preExposure;

    // The motion first, which the reads of the history wait on.
    const ivec2 upper_own = OwnOf(upper), lower_own = OwnOf(lower);
    vec4 upper_x, upper_y, lower_x, lower_y;
    MotionOf(upper_own, upper_x, upper_y);
    MotionOf(lower_own, lower_x, lower_y);

    // The samples of both: three columns, and the five rows from the upper's first that
    // cover the lower's three.
    const ivec2 base = BaseOf(upper), lower_base = BaseOf(lower);
    const vec4 a0 = Sample(base, unexpose), a1 = Sample(base + ivec2(1, 0), unexpose),
               a2 = Sample(base + ivec2(2, 0), unexpose);
    const vec4 b0 = Sample(base + ivec2(0, 1), unexpose), b1 = Sample(base + ivec2(1, 1), unexpose),
               b2 = Sample(base + ivec2(2, 1), unexpose);
    const vec4 c0 = Sample(base + ivec2(0, 2), unexpose), c1 = Sample(base + ivec2(1, 2), unexpose),
               c2 = Sample(base + ivec2(2, 2), unexpose);
    const vec4 d0 = Sample(base + ivec2(0, 3), unexpose), d1 = Sample(base + ivec2(1, 3), unexpose),
               d2 = Sample(base + ivec2(2, 3), unexpose);
    const vec4 e0 = Sample(base + ivec2(0, 4), unexpose), e1 = Sample(base + ivec2(1, 4), unexpose),
               e2 = Sample(base + ivec2(2, 4), unexpose);

    // The frame starts anew on a reset, or when most samples show a change: a new scene.
    const uint changed = texelFetch(r_scene_change, ivec2(0, 0), 0).r;
    const uint counted = texelFetch(r_scene_change, ivec2(1, 0), 0).r;
    const bool fresh = cbFSR3Upscaler.reset != 0u || changed * 2u > counted;

    Block(upper, base, a0, a1, a2, b0, b1, b2, c0, c1, c2, upper_own, upper_x, upper_y, fresh,
          exposure);
    const int down = clamp(lower_base.y - base.y, 0, 2);
    Block(lower, ivec2(base.x, base.y + down), Pick(a0, b0, c0, down), Pick(a1, b1, c1, down),
          Pick(a2, b2, c2, down), Pick(b0, c0, d0, down), Pick(b1, c1, d1, down),
          Pick(b2, c2, d2, down), Pick(c0, d0, e0, down), Pick(c1, d1, e1, down),
          Pick(c2, d2, e2, down), lower_own, lower_x, lower_y, fresh, exposure);
}
