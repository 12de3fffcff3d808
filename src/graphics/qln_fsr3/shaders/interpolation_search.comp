#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The fourth pass of the interpolation, per 8x8 block of the new picture: whether the game's
// motion explains the two pictures there (where the halfway field's surface is seen in both,
// its two ends have the same luma), and where it does not, a block search, coarse to fine: over
// the quarter-size luma within 32 pixels, then over the whole pixels within 2 of the best coarse
// offset and of no motion. A block the game's motion explains gets the mark that says so in
// place of an offset; a block nothing matches counts as changed.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

#include "interpolation_common.glsl"

layout(set = 0, binding = 8) uniform texture2D r_input_color;
layout(set = 0, binding = 10) uniform texture2D r_previous_interpolation_source;
layout(set = 0, binding = 11) uniform texture2D r_quarter_luma;
layout(set = 0, binding = 12) uniform texture2D r_previous_quarter_luma;
layout(set = 0, binding = 3) uniform texture2D r_dilated_depth;
layout(set = 0, binding = 13) uniform utexture2D r_halfway_nearest_depth;
layout(set = 0, binding = 14) uniform texture2D r_halfway_motion_vectors;
layout(set = 0, binding = 15) uniform utexture2D r_reconstructed_previous_nearest_depth;
layout(set = 0, binding = 16, rg16i) uniform writeonly iimage2D rw_optical_flow;
layout(set = 0, binding = 17, r32ui) uniform uimage2D rw_scene_change;
layout(set = 0, binding = 18) uniform sampler s_LinearClamp;

// The offset that marks a block the game's motion explains.
const int GameMotion = 32767;
// Luma apart by more than this at the two ends of a vector: the vector does not hold there.
const float Mismatch = 0.08;
const int CoarseReach = 8;
const int FineReach = 2;
// A best match still this far off on average: nothing matches.
const float Unmatched = 0.1;

float LumaAt(texture2D picture, vec2 at) {
    return Luma(textureLod(sampler2D(picture, s_LinearClamp), at / vec2(textureSize(picture, 0)),
                           0.0).rgb);
}

float FullAt(texture2D picture, ivec2 p) {
    return Luma(texelFetch(picture, clamp(p, ivec2(0), ivec2(cbFI.outputSize) - 1), 0).rgb);
}

float QuarterAt(texture2D picture, ivec2 q) {
    return texelFetch(picture, clamp(q, ivec2(0), cbFI.quarterSize - 1), 0).r;
}

ivec2 RenderTexel(vec2 r) {
    return clamp(ivec2(floor(r)), ivec2(0), ivec2(cbFI.renderSize) - 1);
}

// Whether the game's motion explains the block: of the pixels whose halfway surface both
// pictures show, at most a quarter differ.
bool GameMotionHolds(ivec2 origin) {
    const vec2 scale = cbFI.outputSize / cbFI.renderSize;
    int seen = 0;
    int wrong = 0;
    for (int i = 0; i < Block * Block; ++i) {
        const vec2 x = vec2(origin + ivec2(i % Block, i / Block)) + 0.5;
        const vec2 r = x / scale;
        const uint bits = texelFetch(r_halfway_nearest_depth, RenderTexel(r), 0).r;
        if (bits == 0u) {
            continue;
        }
        const float near = FromBits(bits);
        const float slack = 0.01 * near + 1e-4;
        const vec2 v = texelFetch(r_halfway_motion_vectors, RenderTexel(r), 0).xy;
        const float now = texelFetch(r_dilated_depth, RenderTexel(r - 0.5 * v), 0).r;
        const uint then = texelFetch(r_reconstructed_previous_nearest_depth,
                                     RenderTexel(r + 0.5 * v), 0).r;
        if (abs(now - near) > slack || then == 0u || abs(FromBits(then) - near) > slack) {
            continue;
        }
        ++seen;
        const vec2 half_vector = 0.5 * v * scale;
        const float after = LumaAt(r_input_color, x - half_vector);
        const float before = LumaAt(r_previous_interpolation_source, x + half_vector);
        if (abs(after - before) > Mismatch) {
            ++wrong;
        }
    }
    return wrong * 4 <= seen;
}

void main() {
    const ivec2 block = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(block, cbFI.blocks))) {
        return;
    }
    if (cbFI.reset != 0u) {
        imageStore(rw_optical_flow, block, ivec4(GameMotion, 0, 0, 0));
        return;
    }
    const ivec2 origin = block * Block;
    imageAtomicAdd(rw_scene_change, ivec2(1, 0), 1u);
    if (GameMotionHolds(origin)) {
        imageStore(rw_optical_flow, block, ivec4(GameMotion, 0, 0, 0));
        return;
    }

    // Coarse: the block's 4x4 surroundings at a quarter of the size.
    const ivec2 q0 = origin / Quarter - 1;
    float coarse[16];
    for (int i = 0; i < 16; ++i) {
        coarse[i] = QuarterAt(r_quarter_luma, q0 + ivec2(i % 4, i / 4));
    }
    ivec2 best_coarse = ivec2(0);
    float least = 1e30;
    for (int n = 0; n < (2 * CoarseReach + 1) * (2 * CoarseReach + 1); ++n) {
        // No motion first, so that it wins a tie.
        const int k = (n + CoarseReach * (2 * CoarseReach + 1) + CoarseReach) %
                      ((2 * CoarseReach + 1) * (2 * CoarseReach + 1));
        const ivec2 o = ivec2(k % (2 * CoarseReach + 1), k / (2 * CoarseReach + 1)) - CoarseReach;
        float sum = 0.0;
        for (int i = 0; i < 16; ++i) {
            sum += abs(coarse[i] - QuarterAt(r_previous_quarter_luma, q0 + ivec2(i % 4, i / 4) + o));
        }
        if (sum < least) {
            least = sum;
            best_coarse = o;
        }
    }

    // Fine: whole pixels around the coarse offset and around no motion.
    float now[Block * Block];
    for (int i = 0; i < Block * Block; ++i) {
        now[i] = FullAt(r_input_color, origin + ivec2(i % Block, i / Block));
    }
    ivec2 best = ivec2(0);
    least = 1e30;
    const int side = 2 * FineReach + 1;
    for (int centre = 0; centre < 2; ++centre) {
        const ivec2 around = centre == 0 ? ivec2(0) : best_coarse * Quarter;
        for (int n = 0; n < side * side; ++n) {
            const int k = (n + FineReach * side + FineReach) % (side * side);
            const ivec2 o = around + ivec2(k % side, k / side) - FineReach;
            float sum = 0.0;
            for (int i = 0; i < Block * Block; ++i) {
                sum += abs(now[i] -
                           FullAt(r_previous_interpolation_source, origin + ivec2(i % Block, i / Block) + o));
            }
            if (sum < least) {
                least = sum;
                best = o;
            }
        }
    }
    imageStore(rw_optical_flow, block, ivec4(best, 0, 0));
    if (least > Unmatched * float(Block * Block)) {
        imageAtomicAdd(rw_scene_change, ivec2(0, 0), 1u);
    }
}
