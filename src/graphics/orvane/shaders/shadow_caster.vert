#version 460
// One vertex of a shadow caster's merged draw: the caster record in the upper 16 bits of the
// vertex index, the vertex in the lower 16. ALPHA_TEST hands the texture coordinate and the
// caster's alpha values on; DEADLINE drops every vertex once the device clock has passed the
// deadline the budget dispatch wrote, so a frame of extreme casters stays bounded. SPEEDUPS loads
// the caster's record once up front; the results are the same.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require
#ifdef DEADLINE
#extension GL_EXT_shader_realtime_clock : require
#endif

layout(buffer_reference, std430, buffer_reference_align = 4) readonly buffer Words {
    uint w[];
};

layout(push_constant) uniform Constants {
    uvec2 scene_casters;
    uvec2 shadows;
    uint cascade;
};

#ifdef ALPHA_TEST
layout(location = 0) out vec2 out_texcoord;
layout(location = 1) flat out uint out_texture;
layout(location = 2) flat out float out_alpha_reference;
layout(location = 3) flat out float out_fade;
#endif

const uint CasterBytes = 128u;
const uint DeadlineByte = 688u;

uvec2 Offset(uvec2 address, uint bytes) {
    uint low = address.x + bytes;
    return uvec2(low, address.y + (low < address.x ? 1u : 0u));
}

// `count` is below 2^16 and `bytes` below 2^16 too, so their product is 32-bit.
uvec2 OffsetBy(uvec2 address, uint count, uint bytes) {
    return Offset(address, count * bytes);
}

bool IsNull(uvec2 address) {
    return address.x == 0u && address.y == 0u;
}

vec4 RowAt(Words words, uint first) {
    return vec4(uintBitsToFloat(words.w[first]), uintBitsToFloat(words.w[first + 1u]),
                uintBitsToFloat(words.w[first + 2u]), uintBitsToFloat(words.w[first + 3u]));
}

// The game's matrices multiply a row vector: its row k is column k here.
mat4 MatrixAt(Words words, uint first) {
    return mat4(RowAt(words, first), RowAt(words, first + 4u), RowAt(words, first + 8u),
                RowAt(words, first + 12u));
}

vec3 PositionAt(uvec2 vertex, uint word) {
    Words at = Words(Offset(vertex, word & 0xFFu));
    if ((word >> 8) == 7u) {
        return vec3(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]).x);
    }
    return vec3(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]), uintBitsToFloat(at.w[2]));
}

#ifdef SPEEDUPS
uint cached[30];
#define W(i) cached[i]
#else
#define W(i) record.w[i]
#endif

#ifdef ALPHA_TEST
vec2 TexcoordAt(uvec2 vertex, uint word) {
    uint format = word >> 8;
    if (format == 0u) {
        return vec2(0.0);
    }
    Words at = Words(Offset(vertex, word & 0xFFu));
    if (format == 6u) {
        return unpackHalf2x16(at.w[0]);
    }
    if (format == 12u) {
        uint both = at.w[0];
        return vec2(float(int(both << 16) >> 16), float(int(both) >> 16)) * (1.0 / 1024.0);
    }
    return vec2(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]));
}
#endif

// The capture keeps a caster's bone count as a float; anything below one bone is none.
uint BoneCount(uint word) {
    float count = uintBitsToFloat(word);
    return count >= 1.0 ? uint(min(count, 65535.0)) : 0u;
}

// The blend of up to four bones' 3x4 rows by the vertex's weights; an index past the palette
// adds nothing.
vec3 Skinned(vec3 position, uvec2 skin, uvec2 palette, uint bones, uint vertex) {
    Words s = Words(OffsetBy(skin, vertex, 16u));
    vec4 weights = vec4(unpackHalf2x16(s.w[0]), unpackHalf2x16(s.w[1]));
    int indices[4] = int[4](int(s.w[2] << 16) >> 16, int(s.w[2]) >> 16, int(s.w[3] << 16) >> 16,
                            int(s.w[3]) >> 16);
    vec4 rows[3] = vec4[3](vec4(0.0), vec4(0.0), vec4(0.0));
    for (int i = 0; i < 4; ++i) {
        if (indices[i] < 0 || uint(indices[i]) >= bones) {
            continue;
        }
        Words bone = Words(OffsetBy(palette, uint(indices[i]), 48u));
        for (uint r = 0u; r < 3u; ++r) {
            rows[r] += weights[i] * RowAt(bone, 4u * r);
        }
    }
    vec4 p = vec4(position, 1.0);
    return vec3(dot(rows[0], p), dot(rows[1], p), dot(rows[2], p));
}

void main() {
    uint caster = uint(gl_VertexIndex) >> 16;
    uint vertex = uint(gl_VertexIndex) & 0xFFFFu;
    Words record = Words(OffsetBy(scene_casters, caster, CasterBytes));
#ifdef SPEEDUPS
    for (uint i = 0u; i < 30u; ++i) {
        cached[i] = record.w[i];
    }
#endif
    uvec2 vertices = uvec2(W(16), W(17));
    uint stride = W(18);
    uint position_word = W(19);
    uint table = W(20);
    uvec2 skin = uvec2(W(24), W(25));
    uvec2 palette = uvec2(W(26), W(27));
    uint bones = BoneCount(W(28));
    if (IsNull(vertices) || (bones != 0u && (IsNull(skin) || IsNull(palette))) || table >= 3u) {
        gl_Position = vec4(0.0);
        return;
    }
    uvec2 at = OffsetBy(vertices, vertex, stride);
    vec3 position = PositionAt(at, position_word);
    if (bones != 0u) {
        position = Skinned(position, skin, palette, bones, vertex);
    }
    Words shadow_block = Words(shadows);
    mat4 view_projection = MatrixAt(shadow_block, 16u + 16u * (3u * min(cascade, 2u) + table));
    mat4 world;
    for (int c = 0; c < 4; ++c) {
        world[c] = vec4(uintBitsToFloat(W(4 * c)), uintBitsToFloat(W(4 * c + 1)),
                        uintBitsToFloat(W(4 * c + 2)), uintBitsToFloat(W(4 * c + 3)));
    }
    vec4 clip = view_projection * (world * vec4(position, 1.0));
    if (clip.w > 0.5) {
        clip.z = max(clip.z, -clip.w);
    }
    clip.z = 0.5 * (clip.z + clip.w);
#ifdef DEADLINE
    uvec2 now = clockRealtime2x32EXT();
    uvec2 deadline = uvec2(shadow_block.w[DeadlineByte / 4u], shadow_block.w[DeadlineByte / 4u + 1u]);
    if (now.y > deadline.y || (now.y == deadline.y && now.x > deadline.x)) {
        clip = vec4(2.0, 2.0, 2.0, 1.0);
    }
#endif
    gl_Position = clip;
#ifdef ALPHA_TEST
    out_texcoord = TexcoordAt(at, W(22));
    out_texture = W(21);
    out_alpha_reference = uintBitsToFloat(W(23));
    out_fade = uintBitsToFloat(W(29));
#endif
}
