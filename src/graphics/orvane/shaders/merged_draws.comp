#version 460
// Copies the 16-bit mesh indices of one merged draw into the merged index buffer as 32-bit
// indices tagged with the draw's record in their upper 16 bits. Workgroup i takes merged draw i
// of the `draws` address (the caller moves it forward for dispatches after the first).
#extension GL_EXT_buffer_reference : require

layout(local_size_x = 64) in;

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer MeshWords {
    uint w[];
};
layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer MergedDraws {
    uvec4 draw[];
};
layout(buffer_reference, std430, buffer_reference_align = 4) writeonly buffer MergedIndices {
    uint i[];
};

layout(push_constant) uniform Constants {
    MeshWords mesh_indices;
    MergedDraws draws;
    MergedIndices merged;
} constants;

// Index `at` of the 16-bit mesh index buffer, from its 32-bit word.
uint MeshIndex(uint at) {
    return (constants.mesh_indices.w[at >> 1] >> ((at & 1u) * 16u)) & 0xFFFFu;
}

void main() {
    // {first_index, index_count, merged, record}
    uvec4 draw = constants.draws.draw[gl_WorkGroupID.x];
    uint tag = draw.w << 16;
    uint whole = draw.y & ~3u;
    // Most draws are small: the invocations past their end leave at once.
    if (gl_LocalInvocationID.x * 4u >= whole && whole + gl_LocalInvocationID.x >= draw.y) {
        return;
    }
    for (uint n = gl_LocalInvocationID.x * 4u; n < whole; n += 256u) {
        uint at = draw.x + n;
        uint word = at >> 1;
        uint a = constants.mesh_indices.w[word];
        uint b = constants.mesh_indices.w[word + 1u];
        uvec4 four;
        if ((at & 1u) == 0u) {
            four = uvec4(a & 0xFFFFu, a >> 16, b & 0xFFFFu, b >> 16);
        } else {
            uint c = constants.mesh_indices.w[word + 2u];
            four = uvec4(a >> 16, b & 0xFFFFu, b >> 16, c & 0xFFFFu);
        }
        uint out_at = draw.z + n;
        constants.merged.i[out_at] = four.x | tag;
        constants.merged.i[out_at + 1u] = four.y | tag;
        constants.merged.i[out_at + 2u] = four.z | tag;
        constants.merged.i[out_at + 3u] = four.w | tag;
    }
    // The tail of one to three indices, one element at a time.
    uint tail = gl_LocalInvocationID.x;
    if (whole + tail < draw.y) {
        constants.merged.i[draw.z + whole + tail] = MeshIndex(draw.x + whole + tail) | tag;
    }
}
