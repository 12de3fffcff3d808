#version 460
// Places an effect mesh's vertex (its index from the meshes' 16-bit index buffer) by its draw
// record, the instance: as a billboard about an axis, aligned with the view, or by the record's
// own matrices, moved along its normal by a displacement texture when the record asks. SKINNED
// first blends the vertex by up to four bones.
#include "effects.glsl"
#include "skinning.glsl"

layout(location = 0) out vec4 color;
layout(location = 1) out vec4 tangent_out;
layout(location = 2) out vec4 normal_out;
layout(location = 3) out vec4 world_out;
layout(location = 4) out vec4 view_out;

// Attributes are whole words.
Words AttributeOf(uvec2 vertex, uint layout_word) {
    return Words(Offset(vertex, layout_word & 0xFCu));
}

uint FormatOf(uint layout_word) {
    return layout_word >> 8;
}

vec3 Position(uvec2 vertex, uint word) {
    Words at = AttributeOf(vertex, word);
    if (FormatOf(word) == 7u) {
        return vec3(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]).x);
    }
    return vec3(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]), uintBitsToFloat(at.w[2]));
}

// In 1/1024 units.
vec2 Texcoord(uvec2 vertex, uint word) {
    if (FormatOf(word) != 12u) {
        return vec2(0.0);
    }
    uint v = AttributeOf(vertex, word).w[0];
    return vec2(float(int(v << 16) >> 16), float(int(v) >> 16));
}

vec3 Normal(uvec2 vertex, uint word) {
    if (FormatOf(word) == 0u) {
        return vec3(0.0);
    }
    return UnpackNormal(AttributeOf(vertex, word).w[0]);
}

vec4 Tangent(uvec2 vertex, uint word) {
    if (FormatOf(word) == 0u) {
        return vec4(0.0);
    }
    Words at = AttributeOf(vertex, word);
    return vec4(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]));
}

vec4 VertexColor(uvec2 vertex, uint word) {
    uint format = FormatOf(word);
    if (format == 0u) {
        return vec4(1.0);
    }
    Words at = AttributeOf(vertex, word);
    if (format == 16u) {
        return unpackUnorm4x8(at.w[0]);
    }
    if (format == 10u) {
        return vec4(unpackUnorm2x16(at.w[0]), unpackUnorm2x16(at.w[1]));
    }
    return vec4(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]));
}

void main() {
    uint index = uint(gl_InstanceIndex);
    Words record = Words(Offset(push.draws_address, index * RecordBytes));
    uvec2 vertices = AddressAt(record, VerticesWord);
    if (IsNull(vertices)) {
        gl_Position = vec4(0.0);
        color = vec4(0.0);
        tangent_out = vec4(0.0);
        normal_out = vec4(0.0);
        world_out = vec4(0.0);
        view_out = vec4(0.0);
        return;
    }
    uint stride = record.w[StrideWord];
    uint vertex_number = uint(gl_VertexIndex);
    uvec2 vertex = Offset(vertices, vertex_number * (stride & 0xFFFFu));
    vec3 p = Position(vertex, record.w[PositionWord]);
    vec2 t = Texcoord(vertex, record.w[TexcoordWord]);
    vec2 t1 = Texcoord(vertex, record.w[Texcoord1Word]);
    vec3 n = Normal(vertex, record.w[NormalWord]);
    vec4 tangent = Tangent(vertex, record.w[TangentWord]);
    vec4 vertex_color = VertexColor(vertex, record.w[ColorWord]);
#ifdef SKINNED
    uvec2 skin = AddressAt(record, SkinWord);
    uvec2 palette = AddressAt(record, PaletteWord);
    // A mesh without its skin or bone rows stays as it is.
    if (!IsNull(skin) && !IsNull(palette)) {
        vec4 rows[3];
        SignedBoneRows(skin, palette, stride >> 16, vertex_number, rows);
        vec4 h = vec4(p, 1.0);
        p = vec3(dot(rows[0], h), dot(rows[1], h), dot(rows[2], h));
        n = vec3(dot(rows[0].xyz, n), dot(rows[1].xyz, n), dot(rows[2].xyz, n));
        tangent.xyz = vec3(dot(rows[0].xyz, tangent.xyz), dot(rows[1].xyz, tangent.xyz),
                           dot(rows[2].xyz, tangent.xyz));
    }
#endif

    mat4 world = MatrixAt(record, 0u);
    uint flags = record.w[102];
    mat4 model_view;
    mat4 clip;
    if ((flags & (1u << 13)) != 0u) {
        mat4 view = MatrixAt(record, 16u);
        vec3 a = normalize(vec3(FloatAt(record, 40u), FloatAt(record, 41u), FloatAt(record, 42u)));
        vec3 u = normalize(cross(world[1].xyz, a));
        vec3 v = cross(a, u);
        mat4 turned = mat4(vec4(length(world[0].xyz) * u, world[0].w),
                           vec4(length(world[1].xyz) * v, world[1].w),
                           vec4(length(world[2].xyz) * a, world[2].w), world[3]);
        model_view = view * turned;
        clip = MatrixAt(record, 64u) * model_view;
    } else if ((flags & (1u << 6)) != 0u) {
        mat4 view = MatrixAt(record, 16u);
        model_view = mat4(vec4(world[0].xyz, 0.0), vec4(world[1].xyz, 0.0),
                          vec4(world[2].xyz, 0.0), vec4((view * world[3]).xyz, 1.0));
        clip = MatrixAt(record, 64u) * model_view;
    } else {
        model_view = MatrixAt(record, 48u);
        clip = MatrixAt(record, 80u);
    }
    if ((flags & (1u << 14)) != 0u) {
        vec2 at = vec2(FloatAt(record, 98u) * t1.x / 1024.0 + FloatAt(record, 96u),
                       FloatAt(record, 99u) * t1.y / 1024.0 + FloatAt(record, 97u));
        float h = TexelAt(record.w[DisplacementWord], at).r;
        p += n * FloatAt(record, 101u) * h;
    }
    color = (flags & 1u) != 0u ? clamp(vertex_color, 0.0, 1.0) : vec4(1.0);

    vec4 c = clip * vec4(p, 1.0);
    gl_Position = vec4(c.x, c.y, 0.5 * (c.w - (c.z + FloatAt(record, 100u))), c.w);
    vec3 e = (model_view * vec4(p, 1.0)).xyz;
    vec3 g = normalize((world * vec4(p, 1.0)).xyz);
    mat3 turn = mat3(model_view);
    tangent_out = vec4(normalize(turn * tangent.xyz), tangent.w);
    normal_out = vec4(normalize(turn * n), g.x);
    world_out = vec4(g.y, g.z, e.x, e.y);
    view_out = vec4(e.z, t.x / 1024.0, 1.0 - t.y / 1024.0, 0.0);
}
