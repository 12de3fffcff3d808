#version 460
// Places a glass vertex (its index from the meshes' 16-bit index buffer) by its draw record, the
// instance, blending it by the draw's bones where it has them; a draw without vertices, with
// bones but no skin or palette, or naming no material of the frame is dropped. SPEEDUPS loads the
// record once up front; the results are the same.
#include "glass.glsl"
#include "skinning.glsl"

layout(location = 0) out vec3 view_position;
layout(location = 1) out vec3 normal_out;
layout(location = 2) out vec4 tangent_out;
layout(location = 3) out vec2 texcoord_out;
layout(location = 4) flat out uint draw_index;

Words record;
#ifdef SPEEDUPS
uint cached[DrawWords];
#define W(i) cached[i]
#else
#define W(i) record.w[i]
#endif

mat4 MatrixOf(uint first) {
    mat4 m;
    for (uint c = 0u; c < 4u; ++c) {
        for (uint r = 0u; r < 4u; ++r) {
            m[c][r] = uintBitsToFloat(W(first + 4u * c + r));
        }
    }
    return m;
}

vec2 TexcoordAt(uvec2 vertex, uint word) {
    Words at = Words(Offset(vertex, word & 0xFFu));
    switch (word >> 8) {
    case 0u:
        return vec2(0.0);
    case 12u:
        return vec2(int(at.w[0] << 16) >> 16, int(at.w[0]) >> 16) * (1.0 / 1024.0);
    case 6u:
        return unpackHalf2x16(at.w[0]);
    }
    return vec2(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]));
}

void main() {
    draw_index = uint(gl_InstanceIndex);
    record = DrawOf(draw_index);
#ifdef SPEEDUPS
    for (uint i = 0u; i < DrawWords; ++i) {
        cached[i] = record.w[i];
    }
#endif
    uvec2 vertices = uvec2(W(VerticesWord), W(VerticesWord + 1u));
    uvec2 skin = uvec2(W(SkinWord), W(SkinWord + 1u));
    uvec2 palette = uvec2(W(PaletteWord), W(PaletteWord + 1u));
    uint bones = W(BonesWord);
    if (IsNull(vertices) || (bones != 0u && (IsNull(skin) || IsNull(palette))) ||
        W(MaterialWord) - 1u >= constants.materials_count) {
        gl_Position = vec4(0.0);
        view_position = vec3(0.0);
        normal_out = vec3(0.0, 0.0, 1.0);
        tangent_out = vec4(1.0, 0.0, 0.0, 1.0);
        texcoord_out = vec2(0.0);
        return;
    }
    uint v = uint(gl_VertexIndex);
    // The low half of the stride word is the stride.
    uvec2 vertex = Offset(vertices, v * (W(StrideWord) & 0xFFFFu));
    uint position_word = W(PositionWord);
    Words at = Words(Offset(vertex, position_word & 0xFFu));
    vec3 p = position_word >> 8 == 7u
                 ? vec3(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]).x)
                 : vec3(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]),
                        uintBitsToFloat(at.w[2]));
    vec3 n = UnpackNormal(Words(Offset(vertex, W(NormalWord) & 0xFFu)).w[0]);
    Words t_at = Words(Offset(vertex, W(TangentWord) & 0xFFu));
    vec4 t = vec4(unpackHalf2x16(t_at.w[0]), unpackHalf2x16(t_at.w[1]));
    if (bones != 0u) {
        vec4 rows[3];
        SignedBoneRows(skin, palette, bones, v, rows);
        vec4 q = vec4(p, 1.0);
        p = vec3(dot(rows[0], q), dot(rows[1], q), dot(rows[2], q));
        n = vec3(dot(rows[0].xyz, n), dot(rows[1].xyz, n), dot(rows[2].xyz, n));
        t.xyz = vec3(dot(rows[0].xyz, t.xyz), dot(rows[1].xyz, t.xyz), dot(rows[2].xyz, t.xyz));
    }
    mat4 world_view = MatrixOf(0u);
    view_position = (world_view * vec4(p, 1.0)).xyz;
    vec4 clip = MatrixOf(16u) * vec4(p, 1.0);
    clip.z = 0.5 * (clip.w - clip.z);
    gl_Position = clip;
    normal_out = SafeNormalize(mat3(world_view) * n);
    tangent_out = vec4(SafeNormalize(mat3(world_view) * t.xyz), t.w);
    texcoord_out = TexcoordAt(vertex, W(TexcoordWord));
}
