#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The last pass of the interpolation, per output pixel: the picture halfway between the
// previous HUD-less picture and this one. Where the game's motion holds, each pixel takes the
// surface the halfway field puts there and looks for it half its vector back in the previous
// picture and half forward in the new one; where only one of the two shows it (the other has
// something nearer there), that one alone gives the colour; at an edge of the field, a surface
// of the texel or its neighbours whose two ends agree better in colour. A pixel no surface
// landed on, or whose surface the new picture does not show there, takes the farthest surface
// around it.
// Elsewhere the block's searched offset is used both ways. Where the present colour differs
// from the HUD-less one (the interface), the present colour is kept; a reset, or a new scene
// (more than half the blocks changed), shows the present colour alone. Only the rectangle is
// written.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "interpolation_common.glsl"

layout(set = 0, binding = 19) uniform texture2D r_present_color;
layout(set = 0, binding = 8) uniform texture2D r_hudless_color;
layout(set = 0, binding = 10) uniform texture2D r_previous_interpolation_source;
layout(set = 0, binding = 3) uniform texture2D r_dilated_depth;
layout(set = 0, binding = 13) uniform utexture2D r_halfway_nearest_depth;
layout(set = 0, binding = 14) uniform texture2D r_halfway_motion_vectors;
layout(set = 0, binding = 15) uniform utexture2D r_reconstructed_previous_nearest_depth;
layout(set = 0, binding = 20, rg16i) uniform readonly iimage2D r_optical_flow;
layout(set = 0, binding = 21, r32ui) uniform readonly uimage2D r_scene_change;
layout(set = 0, binding = 22) uniform writeonly image2D rw_output;
layout(set = 0, binding = 18) uniform sampler s_LinearClamp;

const int GameMotion = 32767;
const ivec2 Directions[8] = ivec2[8](ivec2(-1, -1), ivec2(0, -1), ivec2(1, -1), ivec2(-1, 0),
                                     ivec2(1, 0), ivec2(-1, 1), ivec2(0, 1), ivec2(1, 1));

vec4 At(texture2D picture, vec2 at) {
    return textureLod(sampler2D(picture, s_LinearClamp), at / vec2(textureSize(picture, 0)), 0.0);
}

ivec2 RenderTexel(vec2 r) {
    return clamp(ivec2(floor(r)), ivec2(0), ivec2(cbFI.renderSize) - 1);
}

// Which of the two pictures show the surface of nearness `near` moving by `v` (render pixels)
// at render position `r` halfway: x for the new one, y for the previous one; z is false when
// the new picture has something farther there, so the surface is not where it was put.
bvec3 Seen(vec2 r, vec2 v, float near) {
    const float slack = 0.01 * near + 1e-4;
    const float now = texelFetch(r_dilated_depth, RenderTexel(r - 0.5 * v), 0).r;
    const vec2 back = r + 0.5 * v;
    bool before = true;
    if (all(greaterThanEqual(back, vec2(0.0))) && all(lessThan(back, cbFI.renderSize))) {
        const uint then = texelFetch(r_reconstructed_previous_nearest_depth, RenderTexel(back), 0).r;
        before = then == 0u || FromBits(then) <= near + slack;
    }
    return bvec3(now <= near + slack, before, now >= near - slack);
}

ivec2 Side(ivec2 t, int k) {
    return clamp(t + Directions[k], ivec2(0), ivec2(cbFI.renderSize) - 1);
}

// A pixel taken from one picture alone counts as this far apart, so that a surface both
// pictures show and agree on wins over it.
const float OneSided = 0.1;
// Two ends this close (the 8-bit pictures' rounding) agree as well as any.
const float Agree = 3.0 / 255.0;

// The colour along `v` and how far apart its two ends are (the sum over the colour channels).
vec4 Blend(vec2 x, vec2 v, bvec2 seen, out float apart) {
    const vec2 half_vector = 0.5 * v * (cbFI.outputSize / cbFI.renderSize);
    const vec4 after = At(r_hudless_color, x - half_vector);
    const vec4 before = At(r_previous_interpolation_source, x + half_vector);
    if (seen.x == seen.y) {
        const vec3 d = abs(after.rgb - before.rgb);
        apart = d.r + d.g + d.b;
        return 0.5 * (before + after);
    }
    apart = OneSided;
    return seen.x ? after : before;
}

vec4 Blend(vec2 x, vec2 v, bvec2 seen) {
    float apart;
    return Blend(x, v, seen, apart);
}

// The colour of the field's surface held in texel `t` at pixel `x`, if the pictures show it
// there, and how far apart its ends are; both are left as they were when not.
bool Surface(vec2 x, vec2 r, ivec2 t, uint bits, inout vec4 colour, inout float apart) {
    const float near = FromBits(bits);
    const vec2 v = texelFetch(r_halfway_motion_vectors, t, 0).xy;
    const bvec3 seen = Seen(r, v, near);
    if (!seen.z || !(seen.x || seen.y)) {
        return false;
    }
    colour = Blend(x, v, seen.xy, apart);
    return true;
}

// The farthest surface of the halfway field near `t`, looked for along eight directions.
bool Farthest(ivec2 t, out vec2 v, out float near) {
    near = 1e30;
    bool found = false;
    for (int reach = 1; reach <= 16; reach *= 2) {
        for (int k = 0; k < 8; ++k) {
            const ivec2 at = t + Directions[k] * reach;
            if (!InRender(at)) {
                continue;
            }
            const uint bits = texelFetch(r_halfway_nearest_depth, at, 0).r;
            if (bits != 0u && FromBits(bits) < near) {
                near = FromBits(bits);
                v = texelFetch(r_halfway_motion_vectors, at, 0).xy;
                found = true;
            }
        }
    }
    return found;
}

void main() {
    const ivec2 p = cbFI.rectOrigin + ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, cbFI.rectEnd))) {
        return;
    }
    const vec4 present = texelFetch(r_present_color, p, 0);
    const uint changed = imageLoad(r_scene_change, ivec2(0, 0)).r;
    const uint blocks = imageLoad(r_scene_change, ivec2(1, 0)).r;
    if (cbFI.reset != 0u || changed * 2u > blocks) {
        imageStore(rw_output, p, present);
        return;
    }
    const vec4 hudless = texelFetch(r_hudless_color, p, 0);
    if (any(greaterThan(abs(present - hudless), vec4(1.0 / 512.0)))) {
        imageStore(rw_output, p, present);
        return;
    }
    const vec2 x = vec2(p) + 0.5;
    const ivec2 flow = imageLoad(r_optical_flow, p / Block).xy;
    if (flow.x != GameMotion) {
        // The searched offset is in output pixels; as a vector of render pixels for Blend.
        const vec2 v = vec2(flow) * (cbFI.renderSize / cbFI.outputSize);
        imageStore(rw_output, p, Blend(x, v, bvec2(true)));
        return;
    }
    const vec2 r = x * (cbFI.renderSize / cbFI.outputSize);
    const ivec2 t = RenderTexel(r);
    const uint bits = texelFetch(r_halfway_nearest_depth, t, 0).r;
    vec4 best = vec4(0.0);
    float least = 1e30;
    bool found = bits != 0u && Surface(x, r, t, bits, best, least);
    // At an edge of the field the surfaces in and next to the pixel's texel are tried both ways
    // and the one whose two ends agree best in colour is taken: the field's depth is at render
    // size, coarser than the pictures, so a surface may cover the pixel where the depth says it
    // does not.
    uint surfaces[9];
    surfaces[0] = bits;
    bool edge = false;
    for (int k = 0; k < 8; ++k) {
        surfaces[k + 1] = texelFetch(r_halfway_nearest_depth, Side(t, k), 0).r;
        edge = edge || (surfaces[k + 1] != 0u && surfaces[k + 1] != bits);
    }
    if (edge) {
        uint chosen = found ? bits : 0u;
        for (int k = 0; k < 9; ++k) {
            if (surfaces[k] == 0u || (k > 0 && surfaces[k] == bits)) {
                continue;
            }
            const ivec2 at = k == 0 ? t : Side(t, k - 1);
            float apart;
            const vec4 colour =
                Blend(x, texelFetch(r_halfway_motion_vectors, at, 0).xy, bvec2(true), apart);
            // Of two surfaces that agree as well, the nearer one covers the other where the
            // pixel lies on its side of the texel.
            const bool toward = k == 0 || dot(fract(r) - 0.5, vec2(Directions[k - 1])) > 0.0;
            const bool better = apart < min(least, OneSided) ||
                                (toward && surfaces[k] > chosen && apart <= least + Agree &&
                                 apart < OneSided);
            if (better) {
                best = colour;
                least = apart;
                chosen = surfaces[k];
                found = true;
            }
        }
    }
    if (found) {
        imageStore(rw_output, p, best);
        return;
    }
    vec2 v = vec2(0.0);
    float near = 0.0;
    if (Farthest(t, v, near)) {
        imageStore(rw_output, p, Blend(x, v, Seen(r, v, near).xy));
        return;
    }
    imageStore(rw_output, p, Blend(x, vec2(0.0), bvec2(true)));
}
