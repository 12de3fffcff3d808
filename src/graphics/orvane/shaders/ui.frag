#version 460
// The interface's pixel programs, one module per PROGRAM (0 to 15). SUBGROUP reads a draw's
// record once per subgroup when all its pixels belong to one draw. Every colour goes out
// rounded through a 16-bit float, as the game's colour output does.
#extension GL_EXT_nonuniform_qualifier : require
#include "ui_common.glsl"
#ifdef SUBGROUP
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_ballot : require
#endif

#ifndef PROGRAM
#define PROGRAM 0
#endif
// What the program reads: bit 0 the colour at location 0, bit 1 the coordinates at location 1.
// A program that reads only coordinates finds them as A0; one that reads both has the colour as
// A0 and the coordinates as A1.
#if PROGRAM == 0 || PROGRAM == 2 || PROGRAM == 4 || PROGRAM == 12
#define NEEDS 1
#elif PROGRAM == 1 || PROGRAM == 3 || (PROGRAM >= 8 && PROGRAM <= 11)
#define NEEDS 2
#else
#define NEEDS 3
#endif

// The highest texture slot, filled in when the module is made.
layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 1, binding = 0) uniform sampler samplers[4];

#if NEEDS == 1
layout(location = 0) in vec4 A0;
#elif NEEDS == 2
layout(location = 1) in vec4 A0;
#else
layout(location = 0) in vec4 A0;
layout(location = 1) in vec4 A1;
#endif
layout(location = 15) flat in uint draw_index;
layout(location = 0) out vec4 color0;

UiWords record;
uvec2 pixel;

float C(uint i) {
    return ConstantAt(pixel, i);
}

// Texture i of the draw: its slot (past the set's end: slot 0) with its sampler.
uint Slot(uint i) {
    uint slot = record.w[TexturesWord + i] & TextureSlotMask;
    return slot > HighestTexture ? 0u : slot;
}

uint SamplerOf(uint i) {
    return record.w[SamplersWord + i] & 3u;
}

// Sampled with the level of detail of the coordinate `at` had where its gradients were taken.
vec4 T(uint i, vec2 at, vec2 ddx, vec2 ddy) {
    return textureGrad(nonuniformEXT(sampler2D(textures[Slot(i)], samplers[SamplerOf(i)])), at,
                       ddx, ddy);
}

vec4 TLevel0(uint i, vec2 at) {
    return textureLod(nonuniformEXT(sampler2D(textures[Slot(i)], samplers[SamplerOf(i)])), at,
                      0.0);
}

vec4 Premultiplied(vec3 rgb, float a) {
    return vec4(clamp(rgb * a, 0.0, 1.0), clamp(max(a, 0.0), 0.0, 1.0));
}

vec4 Half(vec4 c) {
    return vec4(unpackHalf2x16(packHalf2x16(c.xy)), unpackHalf2x16(packHalf2x16(c.zw)));
}

// Hermite between the edges; a band without width is a step.
float Smooth(float e0, float e1, float x) {
    if (e1 <= e0) {
        return x < e0 ? 0.0 : 1.0;
    }
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// A 4:2:0 frame in one single-channel texture: luma in the upper two thirds, Cb and Cr side by
// side in the lower third, at (x, y) of a frame `w` texels wide.
vec3 Decoded(vec2 at, float w, vec2 ddx, vec2 ddy) {
    float x = at.x;
    float y = at.y;
    bool even = mod(floor(x * w), 2.0) == 0.0;
    float step = 1.0 / w;
    float cb_x = even ? x : x - step;
    float cr_x = even ? x + step : x;
    float luma = T(0u, vec2(x, 2.0 * y / 3.0), ddx, ddy).r;
    float cb = T(0u, vec2(cb_x, y / 3.0 + 2.0 / 3.0), ddx, ddy).r;
    float cr = T(0u, vec2(cr_x, y / 3.0 + 2.0 / 3.0), ddx, ddy).r;
    float l = 1.1643 * (luma - 0.0625);
    return vec3(l + 1.5958 * (cr - 0.5), l - 0.39173 * (cb - 0.5) - 0.8129 * (cr - 0.5),
                l + 2.017 * (cb - 0.5));
}

// Program 5's body before it is premultiplied.
vec4 TexturedColour(vec2 at, vec2 ddx, vec2 ddy) {
    vec4 s = T(0u, at, ddx, ddy);
    float c0 = C(0u);
    if (c0 >= 0.0) {
        return vec4(s.rgb * A0.rgb, c0 * A0.a * s.a);
    }
    if (C(1u) == 1.0) {
        return vec4(Decoded(at, C(2u), ddx, ddy), -c0);
    }
    return vec4(s.rgb * A0.rgb, -c0);
}

float ClearLowestBit(float x) {
    return uintBitsToFloat(floatBitsToUint(x) & ~1u);
}

// Program 7's mask test: the factor, or a negative value for a pixel that is discarded.
float MaskFactor(float m, float scale, float offset) {
    if (scale != 0.0) {
        float f = clamp(scale * m + offset, 0.0, 1.0);
        return f == 0.0 ? -1.0 : f;
    }
    return offset > m ? -1.0 : 1.0;
}

vec4 Blur(vec2 at, vec2 ddx, vec2 ddy) {
    vec2 d = vec2(C(18u), C(19u));
    vec4 sum = vec4(0.0);
    for (uint i = 0u; i < 16u; ++i) {
        sum += C(i) * (T(0u, at - float(i) * d, ddx, ddy) + T(0u, at + float(i + 1u) * d, ddx, ddy));
    }
    return sum;
}

#if PROGRAM == 11
// Entry i of the filter's curve table of 512 entries: past the end it reads zero, a NaN index
// counts as 0 and a negative one as 0.
vec4 Entry(float index) {
    if (isnan(index)) {
        index = 0.0;
    }
    if (index >= 512.0) {
        return vec4(0.0);
    }
    uint i = uint(clamp(index, 0.0, 511.0));
    return ConstantsAt(pixel, 4u * i);
}

vec4 Entry255(float v) {
    return Entry(trunc(255.0 * v));
}

float Gauss(float t2) {
    return exp2(-0.005635527 * t2);
}

// The blur of the picture copy from single texels, with the taps' weights gathered per texel
// column and row; false when the footprint does not fit 16 x 16 texels.
bool TexelBlur(vec2 at, float size, out vec4 colour) {
    ivec2 texels = textureSize(sampler2D(textures[Slot(0u)], samplers[SamplerOf(0u)]), 0);
    vec2 s = vec2(max(texels, ivec2(1)));
    vec2 k = s * size / 1024.0;
    vec2 p = at * s - 0.5;
    ivec2 lo = ivec2(floor(p - 16.0 * k));
    ivec2 hi = ivec2(floor(p + 16.0 * k));
    ivec2 n = hi - lo + 2;
    if (n.x > 16 || n.y > 16) {
        return false;
    }
    float wx[16];
    float wy[16];
    for (int i = 0; i < 16; ++i) {
        wx[i] = 0.0;
        wy[i] = 0.0;
    }
    float total = 0.0;
    for (int t = -16; t <= 16; ++t) {
        float g = Gauss(float(t * t));
        vec2 q = p + k * float(t);
        vec2 f = q - floor(q);
        ivec2 i = ivec2(floor(q)) - lo;
        i = clamp(i, ivec2(0), ivec2(14));
        wx[i.x] += g * (1.0 - f.x);
        wx[i.x + 1] += g * f.x;
        wy[i.y] += g * (1.0 - f.y);
        wy[i.y + 1] += g * f.y;
        total += g;
    }
    vec4 sum = vec4(0.0);
    ivec2 whole = ivec2(s);
    for (int b = 0; b < n.y; ++b) {
        vec4 row = vec4(0.0);
        for (int a = 0; a < n.x; ++a) {
            ivec2 texel = lo + ivec2(a, b);
            texel = texel - whole * ivec2(floor(vec2(texel) / s));
            row += wx[a] * texelFetch(sampler2D(textures[Slot(0u)], samplers[SamplerOf(0u)]),
                                      texel, 0);
        }
        sum += wy[b] * row;
    }
    colour = clamp(sum / (total * total), 0.0, 1.0);
    return true;
}

vec4 PhotoFilter(vec2 ddx, vec2 ddy, vec2 frame_ddx, vec2 frame_ddy) {
    float x = A0.x;
    float y = A0.y;
    float z = A0.z;
    float w = A0.w;
    bool own = (record.w[FlagsWord] & 64u) != 0u;
    float r = min(1.0, length(vec2(2.0 * z - 1.0, 1.0 - 2.0 * w)) / sqrt(2.0));
    vec4 R = Entry(256.0 + trunc(255.0 * r));
    vec4 c = vec4(0.0);
    bool blurred = false;
    // Without a blur size every tap reads the same place, so their weighted mean is that one
    // read: 33 x 33 reads for each pixel of a photo stall a slow device for seconds.
    if (R.z == 0.0) {
        c = clamp(T(0u, vec2(x, y), ddx, ddy), 0.0, 1.0);
        blurred = true;
    } else if (own) {
        blurred = TexelBlur(vec2(x, y), R.z, c);
    }
    if (!blurred) {
        vec4 sum = vec4(0.0);
        float weights = 0.0;
        for (int j = -16; j <= 16; ++j) {
            for (int i = -16; i <= 16; ++i) {
                float g = Gauss(float(i * i + j * j));
                sum += g * T(0u, vec2(x, y) + vec2(i, j) * R.z / 1024.0, ddx, ddy);
                weights += g;
            }
        }
        c = clamp(sum / weights, 0.0, 1.0);
    }
    float rr = Entry255(c.r).x;
    float gg = Entry255(c.g).y;
    float bb = Entry255(c.b).z;
    float luma = 0.299 * rr + 0.587 * gg + 0.114 * bb;
    float cb = (-0.16874 * rr - 0.33126 * gg + 0.5 * bb) * 2.0 * R.y;
    float cr = (0.5 * rr - 0.41869 * gg - 0.08131 * bb) * 2.0 * R.y;
    float lifted = R.x * Entry255(luma).w;
    float t = 256.0 * (2.6651442 * w + 23.1406918 * z) + 1e-07;
    float noise = fract(fract(abs(123456792.0 / t)) * abs(t));
    float grain = Entry(256.0 + trunc(255.0 * lifted)).w;
    float k = 1.0 + grain * (noise - 1.0);
    vec3 q = vec3(lifted + 1.402 * cr, lifted - 0.34414 * cb - 0.71414 * cr, lifted + 1.772 * cb) *
             k;
    vec4 frame = own ? vec4(0.0) : T(1u, vec2(z, w), frame_ddx, frame_ddy);
    return vec4(q + (frame.rgb - q) * frame.a, c.a + (frame.a - c.a) * frame.a);
}
#endif

#if PROGRAM == 14
// The band: a wavy line across the element, from sums of sine waves of fixed frequencies and
// phases moved along by c[0], c[1] wide on each side with edges c[2] soft.
vec4 Band() {
    float u = A1.x;
    float v = A1.y;
    float phase = C(0u);
    float wave = 0.06 * sin(6.2831853 * u + phase) +
                 0.035 * sin(6.2831853 * 2.3 * u + 1.7 * phase + 0.9) +
                 0.02 * sin(6.2831853 * 5.1 * u + 2.9 * phase + 2.1);
    float d = abs(v - 0.5 - wave);
    float cover = 1.0 - Smooth(C(1u) - C(2u), C(1u) + C(2u), d);
    return Premultiplied(A0.rgb, A0.a * cover);
}
#endif

void main() {
    uint index = draw_index;
#ifdef SUBGROUP
    if (subgroupAllEqual(index)) {
        index = subgroupBroadcastFirst(index);
    }
#endif
    record = DrawRecord(index);
    pixel = AddressAt(record, PixelConstantsWord);
    // The gradients are taken before any branch.
    vec2 ddx0 = dFdx(A0.xy);
    vec2 ddy0 = dFdy(A0.xy);
    vec2 ddx2 = dFdx(A0.zw);
    vec2 ddy2 = dFdy(A0.zw);
#if NEEDS == 3
    vec2 ddx1 = dFdx(A1.xy);
    vec2 ddy1 = dFdy(A1.xy);
    vec2 ddx3 = dFdx(A1.zw);
    vec2 ddy3 = dFdy(A1.zw);
#endif
    bool discarded = false;
    vec4 result = vec4(0.0);
#if PROGRAM != 0 && PROGRAM != 1 && PROGRAM != 2
    discarded = IsNull(pixel);
#endif

#if PROGRAM == 0
    result = Premultiplied(A0.rgb, A0.a);
#elif PROGRAM == 1
    result = clamp(max(T(0u, A0.xy, ddx0, ddy0), vec4(0.0)), 0.0, 1.0);
#elif PROGRAM == 2
    result = vec4(clamp(A0.rgb * exp2(2.2 * log2(abs(A0.a))), 0.0, 1.0),
                  clamp(1.0 - exp2(2.2 * log2(abs(1.0 - A0.a))), 0.0, 1.0));
#elif PROGRAM == 3
    vec4 s = T(0u, A0.xy, ddx0, ddy0);
    float l = clamp(0.298912 * s.r + 0.586611 * s.g + 0.114478 * s.b, 0.0, 1.0);
    float low = C(0u);
    float high = C(1u);
    result = low < l && l <= high ? vec4(s.rgb, (l - low) / (high - low)) : vec4(0.0);
#elif PROGRAM == 4
    result = vec4(Decoded(A0.xy, C(0u), ddx0, ddy0), 1.0);
#elif PROGRAM == 5
    vec4 body = TexturedColour(A1.xy, ddx1, ddy1);
    result = Premultiplied(body.rgb, body.a);
#elif PROGRAM == 6
    vec2 uv = A1.xy;
    float c4 = C(4u);
    float c5 = C(5u);
    float centre = TLevel0(0u, uv).r;
    vec3 colour = A0.rgb;
    float coverage = centre;
    if (c4 != 0.0 || c5 != 0.0) {
        float m = 0.0;
        for (int sx = -1; sx <= 1; sx += 2) {
            for (int sy = -1; sy <= 1; sy += 2) {
                m = max(m, TLevel0(0u, uv + vec2(float(sx) * 0.7 * c4, float(sy) * 0.7 * c5)).r);
            }
        }
        m = max(m, TLevel0(0u, uv + vec2(c4, 0.0)).r);
        m = max(m, TLevel0(0u, uv - vec2(c4, 0.0)).r);
        m = max(m, TLevel0(0u, uv + vec2(0.0, c5)).r);
        m = max(m, TLevel0(0u, uv - vec2(0.0, c5)).r);
        m = min(1.0, m);
        float total = centre + C(3u) * m * (1.0 - centre);
        if (total == 0.0) {
            discarded = true;
        } else {
            float w = centre / total;
            colour = A0.rgb * w + vec3(C(0u), C(1u), C(2u)) * (1.0 - w);
            coverage = min(1.0, total);
        }
    }
    result = Premultiplied(colour, A0.a * coverage);
#elif PROGRAM == 7
    vec4 body = TexturedColour(vec2(ClearLowestBit(A1.x), A1.y), ddx1, ddy1);
    float m = T(1u, vec2(ClearLowestBit(A1.z), A1.w), ddx3, ddy3).r;
    float f = MaskFactor(m, C(6u), C(7u));
    discarded = discarded || f < 0.0;
    result = Premultiplied(body.rgb, body.a * max(f, 0.0));
#elif PROGRAM == 8
    result = Blur(A0.xy, ddx0, ddy0);
#elif PROGRAM == 9
    result = Blur(A0.xy, ddx0, ddy0) * C(20u) + T(1u, A0.xy, ddx0, ddy0) * C(21u) - C(22u);
#elif PROGRAM == 10
    vec4 s = clamp(TLevel0(0u, A0.xy), 0.0, 1.0);
    vec3 curved;
    for (uint k = 0u; k < 3u; ++k) {
        float v = s[k];
        uint j = uint(clamp(floor(v * 11.0), 0.0, 10.0));
        float a = C(12u * k + j);
        float b = C(12u * k + j + 1u);
        curved[k] = a + (b - a) * (v - float(j) / 11.0) * 11.0;
    }
    result = vec4(curved, 1.0);
#elif PROGRAM == 11
    result = PhotoFilter(ddx0, ddy0, ddx2, ddy2);
#elif PROGRAM == 12
    float a = clamp(max(A0.a, 0.0), 0.0, 1.0);
    result = vec4(C(4u), a, clamp(A0.z * A0.a, 0.0, 1.0), a);
#elif PROGRAM == 13
    vec4 body = TexturedColour(vec2(ClearLowestBit(A1.x), A1.y), ddx1, ddy1);
    vec4 m = textureLod(nonuniformEXT(sampler2D(textures[Slot(1u)], samplers[SamplerOf(1u)])),
                        gl_FragCoord.xy * vec2(C(4u), C(5u)), 0.0);
    bool inside = C(8u) < m.r && m.r < C(9u);
    float f = MaskFactor(m.g, C(10u), C(11u));
    discarded = discarded || !inside || f < 0.0;
    result = Premultiplied(body.rgb, body.a * max(f, 0.0));
#elif PROGRAM == 14
    result = Band();
#elif PROGRAM == 15
    vec4 s = TexturedColour(A1.xy, ddx1, ddy1);
    vec4 ms = s.r * ConstantsAt(pixel, 4u) + s.g * ConstantsAt(pixel, 8u) +
              s.b * ConstantsAt(pixel, 12u) + s.a * ConstantsAt(pixel, 16u);
    vec4 mixed = s * C(21u) + ms * C(20u);
    result = Premultiplied(mixed.rgb, mixed.a);
#endif
    if (discarded) {
        discard;
    }
    color0 = Half(result);
}
