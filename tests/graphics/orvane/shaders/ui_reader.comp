#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// Reads an interface draw record of a published slot and follows its addresses to the copied
// indices and vertices, as the interface programs fetch them.
layout(local_size_x = 1) in;
struct UiAttribute {
    uint64_t address;
    uint stride;
    uint format;
};
layout(buffer_reference, std430, buffer_reference_align = 8) readonly buffer UiDraws {
    uint64_t indices;
    uint64_t vertex_constants;
    uint64_t vertex_palette;
    uint64_t pixel_constants;
    uint draw_textures[2];
    uint draw_samplers[2];
    UiAttribute attributes[6];
    uint index_bits;
    uint first_index;
    uint flags;
    uint palette_rows;
};
layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Words {
    uint word[];
};
layout(buffer_reference, std430, buffer_reference_align = 4) writeonly buffer Result {
    uint value[24];
};
layout(push_constant) uniform Where {
    UiDraws draws;
    Result result;
};
void main() {
    result.value[0] = draws.index_bits;
    result.value[1] = draws.attributes[0].stride;
    result.value[2] = draws.attributes[2].format;
    result.value[3] = Words(draws.vertex_constants).word[1];
    const uint stride = draws.attributes[0].stride & 0xFFFF;
    for (uint i = 0; i < 6; ++i) {
        const uint pair = Words(draws.indices).word[i / 2];
        const uint vertex = (i & 1) != 0 ? pair >> 16 : pair & 0xFFFF;
        result.value[4 + i] = vertex;
        // The first word of the vertex's position, and of its colour stream.
        result.value[10 + i] = Words(draws.attributes[0].address + vertex * stride).word[0];
        result.value[16 + i] = Words(draws.attributes[2].address + vertex * stride).word[0];
    }
    result.value[22] = draws.draw_textures[0];
    result.value[23] = draws.flags;
}
