#version 460
// Places a water vertex (its index from the meshes' 16-bit index buffer) by its record, the
// instance; a record without vertices draws nothing.
#include "world_access.glsl"
#include "water.glsl"

layout(location = 0) out vec2 texcoord;
layout(location = 1) flat out uint draw_index;

void main() {
    draw_index = uint(gl_InstanceIndex);
    Words record = RecordOf(draw_index);
    uvec2 vertices = uvec2(record.w[VerticesWord], record.w[VerticesWord + 1u]);
    if (IsNull(vertices)) {
        gl_Position = vec4(0.0);
        texcoord = vec2(0.0);
        return;
    }
    uvec2 vertex = Offset(vertices, uint(gl_VertexIndex) * (record.w[StrideWord] & 0xFFFFu));
    uint position_word = record.w[PositionWord];
    Words at = Words(Offset(vertex, position_word & 0xFFu));
    vec3 p = position_word >> 8 == 7u
                 ? vec3(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]).x)
                 : vec3(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]),
                        uintBitsToFloat(at.w[2]));
    vec4 clip = MatrixAt(record, ClipWord) * vec4(p, 1.0);
    clip.z = 0.5 * (clip.w - clip.z);
    gl_Position = clip;
    texcoord = p.xz;
}
