#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The block search the FSR 3 bridge's interpolation had before, kept as the benchmark's
// measure: for every 8x8 block of the new picture, the whole-pixel offset
// within four pixels at which the previous picture's luma matches best (least summed difference;
// on a tie the offset met first, starting with none). A block whose best match still differs by
// more than a tenth of the luma range on average counts as changed. After a reset there is no
// previous picture: every vector is zero and nothing is counted.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform Constants {
    ivec2 size;
    ivec2 blocks;
    uint reset;
}
cbOF;
layout(set = 0, binding = 1) uniform texture2D r_input_color;
layout(set = 0, binding = 2) uniform texture2D r_previous_color;
layout(set = 0, binding = 3, rg16i) uniform writeonly iimage2D rw_optical_flow;
layout(set = 0, binding = 4, r32ui) uniform uimage2D rw_scene_change;

const int Block = 8;
const int Reach = 4;

float Luma(vec3 c) {
    return dot(c, vec3(0.299, 0.587, 0.114));
}

float At(texture2D picture, ivec2 p) {
    return Luma(texelFetch(picture, clamp(p, ivec2(0), cbOF.size - 1), 0).rgb);
}

void main() {
    const ivec2 block = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(block, cbOF.blocks))) {
        return;
    }
    if (cbOF.reset != 0u) {
        imageStore(rw_optical_flow, block, ivec4(0));
        return;
    }
    const ivec2 origin = block * Block;
    float now[Block * Block];
    for (int i = 0; i < Block * Block; ++i) {
        now[i] = At(r_input_color, origin + ivec2(i % Block, i / Block));
    }
    ivec2 best = ivec2(0);
    float least = 1e30;
    for (int n = 0; n < (2 * Reach + 1) * (2 * Reach + 1); ++n) {
        // Offset 0 first, then the rest row by row.
        int k = n == 0 ? Reach * (2 * Reach + 1) + Reach : (n <= Reach * (2 * Reach + 1) + Reach ? n - 1 : n);
        const ivec2 offset = ivec2(k % (2 * Reach + 1), k / (2 * Reach + 1)) - Reach;
        float sum = 0.0;
        for (int i = 0; i < Block * Block; ++i) {
            sum += abs(now[i] - At(r_previous_color, origin + ivec2(i % Block, i / Block) + offset));
        }
        if (sum < least) {
            least = sum;
            best = offset;
        }
    }
    imageStore(rw_optical_flow, block, ivec4(best, 0, 0));
    if (least > 0.1 * float(Block * Block)) {
        imageAtomicAdd(rw_scene_change, ivec2(0, 0), 1u);
    }
    imageAtomicAdd(rw_scene_change, ivec2(1, 0), 1u);
}
