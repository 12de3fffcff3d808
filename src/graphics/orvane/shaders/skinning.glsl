// A vertex's bone rows and what they do to it, for the skin and blend kernels and the world vertex
// programs: four half-float weights and four 16-bit bone numbers a vertex (16 bytes at skin +
// 16 x vertex), three vec4 rows a bone (48 bytes at palette + 48 x bone). Included after
// world_access.glsl.

struct BoneRows {
    vec4 r[3];
};

// The weighted sum of the vertex's bones' rows; a bone numbered `bones` or more adds nothing.
BoneRows RowsOf(uvec2 skin, uvec2 palette, uint bones, uint vertex) {
    Words s = Words(Offset(skin, vertex * 16u));
    vec4 weights = vec4(unpackHalf2x16(s.w[0]), unpackHalf2x16(s.w[1]));
    uint numbers[4] = uint[4](s.w[2] & 0xFFFFu, s.w[2] >> 16, s.w[3] & 0xFFFFu, s.w[3] >> 16);
    BoneRows rows;
    rows.r[0] = vec4(0.0);
    rows.r[1] = vec4(0.0);
    rows.r[2] = vec4(0.0);
    for (int i = 0; i < 4; ++i) {
        if (numbers[i] >= bones) {
            continue;
        }
        Words bone = Words(Offset(palette, numbers[i] * 48u));
        for (int k = 0; k < 3; ++k) {
            rows.r[k] += weights[i] * RowAt(bone, 4u * uint(k));
        }
    }
    return rows;
}

vec3 Place(BoneRows rows, vec3 p) {
    vec4 q = vec4(p, 1.0);
    return vec3(dot(rows.r[0], q), dot(rows.r[1], q), dot(rows.r[2], q));
}

vec3 SafeNormalize(vec3 v) {
    float l = length(v);
    return l > 0.0 ? v / l : v;
}

// A direction turned by the rows, each row's xyz taken over the length of the whole row, and
// normalised.
vec3 Turn(BoneRows rows, vec3 v) {
    vec3 turned;
    for (int k = 0; k < 3; ++k) {
        float l = length(rows.r[k]);
        turned[k] = l > 0.0 ? dot(rows.r[k].xyz / l, v) : 0.0;
    }
    return SafeNormalize(turned);
}

// Three small unsigned floats in one word (11, 11 and 10 bits from bit 0 up), as a
// B10G11R11_UFLOAT_PACK32 texel holds them.
vec3 UnpackSmallFloats(uint w) {
    return vec3(unpackHalf2x16((w & 0x7FFu) << 4).x, unpackHalf2x16(((w >> 11) & 0x7FFu) << 4).x,
                unpackHalf2x16(((w >> 22) & 0x3FFu) << 5).x);
}

// v at least 0: its half float with the mantissa cut to `bits`, to nearest, at most the largest
// finite value.
uint SmallFloat(float v, uint bits) {
    uint h = packHalf2x16(vec2(max(v, 0.0), 0.0)) & 0x7FFFu;
    uint shift = 10u - bits;
    uint rounded = (h + (1u << (shift - 1u))) >> shift;
    return min(rounded, (0x1Eu << bits) | ((1u << bits) - 1u));
}

uint PackSmallFloats(vec3 v) {
    return SmallFloat(v.x, 6u) | (SmallFloat(v.y, 6u) << 11) | (SmallFloat(v.z, 5u) << 22);
}

// A packed normal word holds 0.5 n + 0.5.
vec3 UnpackNormal(uint w) {
    return 2.0 * UnpackSmallFloats(w) - 1.0;
}
uint PackNormal(vec3 n) {
    return PackSmallFloats(max(0.5 * n + 0.5, vec3(0.0)));
}
