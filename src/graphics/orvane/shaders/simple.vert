#version 460
// The simple layout of the lambert surfaces: position and texture coordinates only, placed by
// the record's clip rows. With SPEEDUPS the compact standard layout skips the layout words.
#include "world_common.glsl"

layout(location = 0) flat out uint record_index;
layout(location = 1) out vec2 texcoord;
layout(location = 2) out vec3 normal;

void main() {
    // The draw record rides in the upper 16 bits of the vertex index, the vertex in the lower.
    uint vertex_number = uint(gl_VertexIndex) & 0xFFFFu;
    record_index = uint(gl_VertexIndex) >> 16;
    Words record = DrawRecord(record_index);
    uvec2 vertices = uvec2(record.w[VertexAddress], record.w[VertexAddress + 1u]);
    uint stride = record.w[StrideWord];
    uvec2 vertex = Offset(vertices, vertex_number * (stride & ~StandardBit));
    vec3 position;
#ifdef SPEEDUPS
    if ((stride & StandardBit) != 0u) {
        Words at = Words(vertex);
        position = vec3(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]),
                        uintBitsToFloat(at.w[2]));
    } else
#endif
    {
        position = Attribute(vertex, record.w[PositionWord], vec4(0.0)).xyz;
    }
    texcoord = Attribute(vertex, record.w[TexcoordWord], vec4(0.0)).xy;
    normal = mat3(MatrixAt(record, RowsPlace)) * Attribute(vertex, record.w[NormalWord], vec4(0.0)).xyz;
    gl_Position = MatrixAt(record, RowsClip) * vec4(position, 1.0);
}
