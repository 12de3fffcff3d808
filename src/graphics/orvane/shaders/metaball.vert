#version 460
// Places a blob's mesh vertex (its index from the meshes' 16-bit index buffer) with its
// record's matrices; the draw number is the instance. SKINNED first blends the vertex by its
// four bones.
#include "metaballs.glsl"

layout(push_constant) uniform Constants {
    uvec2 draws_address;
} constants;

layout(location = 0) flat out uint draw;
layout(location = 1) out vec3 view_normal;

// An unsigned float of 5 exponent bits and `mantissa_bits` mantissa bits.
float SmallFloat(uint bits, uint mantissa_bits) {
    uint exponent = bits >> mantissa_bits;
    float mantissa = float(bits & ((1u << mantissa_bits) - 1u)) / float(1u << mantissa_bits);
    if (exponent == 0u) {
        return mantissa * exp2(-14.0);
    }
    if (exponent == 31u) {
        return 65504.0;
    }
    return (1.0 + mantissa) * exp2(float(exponent) - 15.0);
}

Words AttributeOf(uvec2 vertex, uint layout_word) {
    // Attributes are whole words.
    return Words(Offset(vertex, layout_word & 0xFCu));
}

vec3 Position(uvec2 vertex, uint layout_word) {
    Words at = AttributeOf(vertex, layout_word);
    if ((layout_word >> 8) == 7u) {
        return vec3(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]).x);
    }
    return vec3(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]), uintBitsToFloat(at.w[2]));
}

vec3 Normal(uvec2 vertex, uint layout_word) {
    if ((layout_word >> 8) == 0u) {
        return vec3(0.0);
    }
    uint packed = AttributeOf(vertex, layout_word).w[0];
    vec3 v = vec3(SmallFloat(packed & 0x7FFu, 6u), SmallFloat((packed >> 11) & 0x7FFu, 6u),
                  SmallFloat(packed >> 22, 5u));
    return 2.0 * v - 1.0;
}

void main() {
    draw = uint(gl_InstanceIndex);
    Words record = RecordAt(constants.draws_address, draw);
    uint vertex_number = uint(gl_VertexIndex);
    uint stride = record.w[StrideWord];
    uvec2 vertices = uvec2(record.w[VerticesWord], record.w[VerticesWord + 1u]);
    uvec2 vertex = Offset(vertices, vertex_number * (stride & 0xFFFFu));
    vec3 position = Position(vertex, record.w[PositionWord]);
    vec3 normal = Normal(vertex, record.w[NormalWord]);
#ifdef SKINNED
    uvec2 skin = Offset(uvec2(record.w[SkinWord], record.w[SkinWord + 1u]), vertex_number * 16u);
    uvec2 palette = uvec2(record.w[PaletteWord], record.w[PaletteWord + 1u]);
    uint bone_count = stride >> 16;
    Words skin_words = Words(skin);
    vec4 weights = vec4(unpackHalf2x16(skin_words.w[0]), unpackHalf2x16(skin_words.w[1]));
    ivec4 bones = ivec4(int(skin_words.w[2] << 16) >> 16, int(skin_words.w[2]) >> 16,
                        int(skin_words.w[3] << 16) >> 16, int(skin_words.w[3]) >> 16);
    vec3 skinned_position = vec3(0.0);
    vec3 skinned_normal = vec3(0.0);
    for (int i = 0; i < 4; ++i) {
        // A bone outside the palette adds nothing.
        if (bones[i] < 0 || (bone_count != 0u && uint(bones[i]) >= bone_count)) {
            continue;
        }
        Words row = Words(Offset(palette, uint(bones[i]) * 48u));
        mat3x4 rows = mat3x4(RowAt(row, 0u), RowAt(row, 4u), RowAt(row, 8u));
        skinned_position += weights[i] * (vec4(position, 1.0) * rows);
        skinned_normal += weights[i] * (vec4(normal, 0.0) * rows);
    }
    position = skinned_position;
    normal = skinned_normal;
#endif
    view_normal = mat3(MatrixAt(record, WorldViewWord)) * normal;
    gl_Position = MatrixAt(record, ClipWord) * vec4(position, 1.0);
    // Reversed depth: 1 at the near plane, 0 at the far one.
    gl_Position.z = (gl_Position.w - gl_Position.z) * 0.5;
}
