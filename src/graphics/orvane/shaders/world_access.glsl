// Reads of the packet's records through 64-bit device addresses, the vertex attribute decoding
// and the view position of a depth, for every world shader.
#include "device_words.glsl"

float FloatAt(Words words, uint i) {
    return uintBitsToFloat(words.w[i]);
}

vec4 RowAt(Words words, uint first) {
    return vec4(FloatAt(words, first), FloatAt(words, first + 1u), FloatAt(words, first + 2u),
                FloatAt(words, first + 3u));
}

// The game keeps matrices as rows that multiply a row vector: its row k is column k here.
mat4 MatrixAt(Words words, uint first) {
    return mat4(RowAt(words, first), RowAt(words, first + 4u), RowAt(words, first + 8u),
                RowAt(words, first + 12u));
}

// The blend of up to four bones' 3x4 rows by the vertex's weights and signed 16-bit bone
// numbers; a negative bone, or one past a non-zero bone count, adds nothing.
void SignedBoneRows(uvec2 skin, uvec2 palette, uint bones, uint vertex, out vec4 rows[3]) {
    Words s = Words(Offset(skin, vertex * 16u));
    vec4 weights = vec4(unpackHalf2x16(s.w[0]), unpackHalf2x16(s.w[1]));
    int indices[4] = int[4](int(s.w[2] << 16) >> 16, int(s.w[2]) >> 16, int(s.w[3] << 16) >> 16,
                            int(s.w[3]) >> 16);
    rows = vec4[3](vec4(0.0), vec4(0.0), vec4(0.0));
    for (int i = 0; i < 4; ++i) {
        if (indices[i] < 0 || (bones != 0u && uint(indices[i]) >= bones)) {
            continue;
        }
        Words bone = Words(Offset(palette, uint(indices[i]) * 48u));
        for (uint r = 0u; r < 3u; ++r) {
            rows[r] += weights[i] * RowAt(bone, 4u * r);
        }
    }
}

// One attribute of a vertex by its layout word, (format << 8) | byte offset; `absent` when the
// word is 0 or names a format read nowhere.
vec4 Attribute(uvec2 vertex, uint word, vec4 absent) {
    if (word < 0x100u) {
        return absent;
    }
    Words at = Words(Offset(vertex, word & 0xFFu));
    switch (word >> 8) {
    case 2u:
        return vec4(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]), 0.0, 1.0);
    case 3u:
        return vec4(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]), uintBitsToFloat(at.w[2]),
                    1.0);
    case 4u:
        return vec4(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]), uintBitsToFloat(at.w[2]),
                    uintBitsToFloat(at.w[3]));
    case 7u:
        return vec4(unpackHalf2x16(at.w[0]), unpackHalf2x16(at.w[1]));
    case 6u:
    case 12u:
        return vec4(unpackHalf2x16(at.w[0]), 0.0, 1.0);
    case 10u:
    case 16u:
        return unpackUnorm4x8(at.w[0]);
    case 20u:
        return unpackSnorm4x8(at.w[0]);
    }
    return absent;
}

// The view distance of a scene depth, and the view position at a point of the screen (0 to 1,
// y down).
float ViewDistance(vec4 ip, float depth) {
    return 1.0 / (ip.z * (1.0 - 2.0 * depth) + ip.w);
}

vec3 ViewPosition(vec4 ip, float depth, vec2 screen) {
    float z = ViewDistance(ip, depth);
    vec2 ndc = vec2(2.0 * screen.x - 1.0, 1.0 - 2.0 * screen.y);
    return vec3(ip.xy * z * ndc, -z);
}
