#version 460
// The interface's vertex programs, one module per PROGRAM (0 to 8); WIDE adds the placement of
// the game's 16:9 layout on a screen of another shape (programs 0 to 7). Each instance is one
// draw record, found by the instance index of its indirect command.
#include "ui_common.glsl"

#ifndef PROGRAM
#define PROGRAM 0
#endif
#if PROGRAM == 8
#define EXPANDS 1
#elif defined(WIDE)
#define EXPANDS 1
#else
#define EXPANDS 0
#endif

layout(location = 0) out vec4 out0;
#if PROGRAM != 1
layout(location = 1) out vec4 out1;
#endif
#if PROGRAM == 2
layout(location = 13) flat out uvec2 sprite_texture;
layout(location = 14) flat out vec3 sprite_constants;
#endif
layout(location = 15) flat out uint draw_index;

// The vertex number of the draw's vertex `i`, through its indices when it has them.
uint VertexNumber(UiWords record, uint i) {
    uvec2 indices = AddressAt(record, IndicesWord);
    if (IsNull(indices)) {
        return i;
    }
    uint entry = record.w[FirstIndexWord] + i;
    if (record.w[IndexBitsWord] == 32u) {
        return UiWords(Offset(indices, entry * 4u)).w[0];
    }
    uint pair = UiWords(Offset(indices, (entry >> 1) * 4u)).w[0];
    return (entry & 1u) != 0u ? pair >> 16 : pair & 0xFFFFu;
}

// The stream's number format's one: 1.0 for unorm and float, else the integer 1.
uint One(uint format) {
    uint number = (format >> 12) & 7u;
    return number == 0u || number == 7u ? floatBitsToUint(1.0) : 1u;
}

// Stream k of vertex number n as the game's buffer rules read it, as 32-bit words before the
// selectors.
uvec4 Fetched(UiWords record, uint k, uint n) {
    uint base = AttributesWord + 4u * k;
    uvec2 address = AddressAt(record, base);
    uint stride_word = record.w[base + 2u];
    uint format = record.w[base + 3u];
    uint count = stride_word >> 16;
    uint number = (format >> 12) & 7u;
    uint data = (format >> 15) & 15u;
    uint one = One(format);
    if (count != 0u && n >= count) {
        return uvec4(0u);
    }
    if (IsNull(address)) {
        return uvec4(0u, 0u, 0u, one);
    }
    UiWords at = UiWords(Offset(address, n * (stride_word & 0xFFFFu)));
    switch (data) {
    case 4u:
        return uvec4(at.w[0], 0u, 0u, one);
    case 11u:
        return uvec4(at.w[0], at.w[1], 0u, one);
    case 13u:
        return uvec4(at.w[0], at.w[1], at.w[2], one);
    case 14u:
        return uvec4(at.w[0], at.w[1], at.w[2], at.w[3]);
    case 10u: {
        uint word = at.w[0];
        uvec4 bytes = uvec4(word & 0xFFu, (word >> 8) & 0xFFu, (word >> 16) & 0xFFu, word >> 24);
        return number == 0u ? floatBitsToUint(vec4(bytes) / 255.0) : bytes;
    }
    case 12u: {
        uint low = at.w[0];
        uint high = at.w[1];
        uvec4 halves = uvec4(low & 0xFFFFu, low >> 16, high & 0xFFFFu, high >> 16);
        return number == 0u ? floatBitsToUint(vec4(halves) / 65535.0) : halves;
    }
    }
    return uvec4(0u, 0u, 0u, one);
}

// The fetched words through the format's four component selectors.
uvec4 Selected(UiWords record, uint k, uint n) {
    uint format = record.w[AttributesWord + 4u * k + 3u];
    uvec4 fetched = Fetched(record, k, n);
    uint one = One(format);
    uvec4 out_words;
    for (uint c = 0u; c < 4u; ++c) {
        uint s = (format >> (3u * c)) & 7u;
        out_words[c] = s >= 4u ? fetched[s - 4u] : (s == 1u ? one : 0u);
    }
    return out_words;
}

vec4 Stream(UiWords record, uint k, uint n) {
    return uintBitsToFloat(Selected(record, k, n));
}

uvec2 VertexConstants(UiWords record) {
    return AddressAt(record, VertexConstantsWord);
}

float K(UiWords record, uint i) {
    return ConstantAt(VertexConstants(record), i);
}

// x, y and w from the constants' rows (k[r], k[4 + r], k[8 + r], k[12 + r]), z = w / 4.
vec4 Transformed(UiWords record, vec3 p) {
    uvec2 k = VertexConstants(record);
    vec4 point = vec4(p, 1.0);
    float x = dot(vec4(ConstantAt(k, 0u), ConstantAt(k, 4u), ConstantAt(k, 8u), ConstantAt(k, 12u)),
                  point);
    float y = dot(vec4(ConstantAt(k, 1u), ConstantAt(k, 5u), ConstantAt(k, 9u), ConstantAt(k, 13u)),
                  point);
    float w = dot(vec4(ConstantAt(k, 3u), ConstantAt(k, 7u), ConstantAt(k, 11u), ConstantAt(k, 15u)),
                  point);
    return vec4(x, y, w * 0.25, w);
}

// Palette row r; rows at or past the record's row count read as zero (a count of 0 limits
// nothing), and so does a record without a palette.
vec4 PaletteRow(UiWords record, uint r) {
    uvec2 palette = AddressAt(record, PaletteWord);
    uint rows = record.w[PaletteRowsWord];
    if (IsNull(palette) || (rows != 0u && r >= rows)) {
        return vec4(0.0);
    }
    return uintBitsToFloat(uvec4(UiWords(Offset(palette, r * 16u)).w[0],
                                 UiWords(Offset(palette, r * 16u + 4u)).w[0],
                                 UiWords(Offset(palette, r * 16u + 8u)).w[0],
                                 UiWords(Offset(palette, r * 16u + 12u)).w[0]));
}

// The bone numbers of stream k: integer components as they are, float and unorm ones as the
// whole numbers they stand for.
uvec4 BoneNumbers(UiWords record, uint k, uint n) {
    uint format = record.w[AttributesWord + 4u * k + 3u];
    uint number = (format >> 12) & 7u;
    uint data = (format >> 15) & 15u;
    uvec4 words = Selected(record, k, n);
    if (number == 7u) {
        return uvec4(max(uintBitsToFloat(words), vec4(0.0)));
    }
    if (number == 0u && (data == 10u || data == 12u)) {
        return uvec4(round(clamp(uintBitsToFloat(words), 0.0, 1.0) *
                           (data == 10u ? 255.0 : 65535.0)));
    }
    return words;
}

// The position blended from up to four bones of the palette: the game's row-vector matrices,
// four rows a bone from row 4 x bone number, weighted by the weights' four components.
vec3 Skinned(UiWords record, vec3 p, uint bones_stream, uint weights_stream, uint n) {
    uvec4 bones = BoneNumbers(record, bones_stream, n);
    vec4 weights = Stream(record, weights_stream, n);
    vec3 sum = vec3(0.0);
    for (uint i = 0u; i < 4u; ++i) {
        if (weights[i] == 0.0) {
            continue;
        }
        uint first = min(bones[i], 0x3FFFFFFFu) * 4u;
        vec3 moved = p.x * PaletteRow(record, first).xyz + p.y * PaletteRow(record, first + 1u).xyz +
                     p.z * PaletteRow(record, first + 2u).xyz + PaletteRow(record, first + 3u).xyz;
        sum += weights[i] * moved;
    }
    return sum;
}

vec4 ColourConstants(UiWords record, uint first) {
    return ConstantsAt(VertexConstants(record), first);
}

// The texture coordinate of programs 3 to 6: stream 1 turned and moved by k[20] to k[23].
vec2 TurnedCoordinate(UiWords record, vec4 s1) {
    float a = s1.x - 0.5;
    float b = s1.y - 0.5;
    return vec2(K(record, 20u) * a + K(record, 21u) * b + K(record, 22u),
                K(record, 20u) * b - K(record, 21u) * a + K(record, 23u));
}

#if PROGRAM == 8
// The band's coordinate scroll and scale from palette row 0; without a palette they leave the
// stream's coordinates as they are.
vec4 BandRow(UiWords record) {
    if (IsNull(AddressAt(record, PaletteWord))) {
        return vec4(0.0, 0.0, 1.0, 1.0);
    }
    return PaletteRow(record, 0u);
}
#endif

// The clip position of vertex number n, as the game's program computes it.
vec4 ClipPosition(UiWords record, uint n) {
#if PROGRAM == 0
    vec4 s0 = Stream(record, 0u, n);
    return vec4(s0.x, s0.y, (1.0 - s0.z) * 0.5, 1.0);
#elif PROGRAM == 1
    return vec4(float(n & 1u) * 4.0 - 1.0, float(n >> 1) * 4.0 - 1.0, 0.5, 1.0);
#elif PROGRAM == 2 || PROGRAM == 7
    if (IsNull(VertexConstants(record))) {
        return vec4(0.0);
    }
    vec4 s0 = Stream(record, 0u, n);
    return vec4(s0.x, s0.y, (1.0 - s0.z) * 0.5, 1.0);
#else
    if (IsNull(VertexConstants(record))) {
        return vec4(0.0);
    }
    vec3 p = Stream(record, 0u, n).xyz;
#if PROGRAM == 5
    p = Skinned(record, p, 3u, 4u, n);
#elif PROGRAM == 6
    p = Skinned(record, p, 4u, 5u, n);
#endif
    return Transformed(record, p);
#endif
}

// Locations 0 and 1 (and program 2's sprite values) of vertex number n.
void Outputs(UiWords record, uint n) {
#if PROGRAM == 0
    out1 = vec4(Stream(record, 1u, n).xy, 0.0, 0.0);
    out0 = Stream(record, 2u, n);
#elif PROGRAM == 1
    out0 = vec4(float(n & 1u) * 2.0, 1.0 - 2.0 * float(n >> 1), 0.0, 0.0);
#elif PROGRAM == 2
    out1 = vec4(Stream(record, 1u, n).xy, 0.0, 0.0);
    out0 = Stream(record, 2u, n) * ColourConstants(record, 0u);
    uvec2 pixel = AddressAt(record, PixelConstantsWord);
    sprite_texture = uvec2(record.w[TexturesWord],
                           record.w[SamplersWord] | (IsNull(pixel) ? 0x80000000u : 0u));
    sprite_constants = ConstantsAt(pixel, 0u).xyz;
#elif PROGRAM == 3 || PROGRAM == 6
    vec4 s2 = Stream(record, 2u, n);
    out1 = vec4(TurnedCoordinate(record, Stream(record, 1u, n)), s2.x, s2.y);
    out0 = ColourConstants(record, 16u) * Stream(record, 3u, n);
#elif PROGRAM == 4 || PROGRAM == 5
    out1 = vec4(TurnedCoordinate(record, Stream(record, 1u, n)), 0.0, 0.0);
    out0 = ColourConstants(record, 16u) * Stream(record, 2u, n);
#elif PROGRAM == 7
    vec4 s2 = Stream(record, 2u, n);
    out1 = vec4(Stream(record, 1u, n).xy, s2.x, s2.y);
    out0 = ColourConstants(record, 0u) * Stream(record, 3u, n);
#endif
}

#if EXPANDS
// The vertex numbers of triangle t: of a strip when the push block says so, else of a list.
uvec3 TriangleNumbers(UiWords record, uint t) {
    uvec3 corners = push.strip == 1u ? uvec3(t, t + 1u + (t & 1u), t + 2u - (t & 1u))
                                     : uvec3(3u * t, 3u * t + 1u, 3u * t + 2u);
    return uvec3(VertexNumber(record, corners.x), VertexNumber(record, corners.y),
                 VertexNumber(record, corners.z));
}
#endif

#if defined(WIDE) && PROGRAM != 8
bool Narrower(vec2 v) {
    return v.x < 1.0 || v.y < 1.0;
}

// One axis of the stretch that scales the layout's middle and stretches the rest to the edge.
float Stretched(float x, float s, float middle, float outer) {
    if (abs(x) <= middle) {
        return x * s;
    }
    return sign(x) * (middle * s + (abs(x) - middle) * (1.0 - middle * s) * outer);
}

vec2 TargetPlace(vec4 p) {
    return ((p.xy / p.w * 0.5 + 0.5) * push.viewport.zw + push.viewport.xy) / push.target_size *
               2.0 -
           1.0;
}

// The corner's clip position on a screen that is not 16:9, worked out over its whole triangle
// so that the two triangles of a quad move alike.
vec4 WidePlacement(UiWords record, vec4 corners[3], uint corner) {
    uint f = record.w[FlagsWord];
    bool positive = corners[0].w > 0.0 && corners[1].w > 0.0 && corners[2].w > 0.0;
    bool around = (f & 1u) != 0u && positive;
    vec2 low = vec2(1e30);
    vec2 high = vec2(-1e30);
    for (uint i = 0u; i < 3u; ++i) {
        vec2 at = corners[i].xy / corners[i].w;
        low = min(low, at);
        high = max(high, at);
    }
    vec2 centre = (low + high) * 0.5;
    if (around && (f & 2u) != 0u) {
        uvec2 k = VertexConstants(record);
        float k15 = ConstantAt(k, 15u);
        if (abs(k15) > 0.000001) {
            centre = vec2(ConstantAt(k, 12u), ConstantAt(k, 13u)) / k15;
        }
    }
    bool shrink = Narrower(push.fit_scale);
    bool flat_element = abs(corners[0].w - 1.0) < 0.001 && abs(corners[1].w - 1.0) < 0.001 &&
                        abs(corners[2].w - 1.0) < 0.001;
    bool deep = (f & 16u) != 0u && positive;
    bool fitted = shrink && (f & 4u) == 0u && (flat_element || deep);
    vec2 s = shrink ? push.fit_scale : push.text_scale;

    vec4 placed[3];
    for (uint i = 0u; i < 3u; ++i) {
        vec4 p = corners[i];
        if (around) {
            p.xy = (centre + (p.xy / p.w - centre) * push.text_scale) * p.w;
        } else if ((f & 4u) != 0u && p.w > 0.0) {
            vec2 at = p.xy / p.w;
            p.xy = vec2(Stretched(at.x, s.x, 0.5333334, 2.1428573),
                        Stretched(at.y, s.y, 0.9481481, 19.2857075)) *
                   p.w;
        }
        placed[i] = p;
    }
    vec4 p = placed[corner];
    if (fitted) {
        vec2 q = TargetPlace(p);
        vec2 q_low = min(min(TargetPlace(placed[0]), TargetPlace(placed[1])), TargetPlace(placed[2]));
        vec2 q_high = max(max(TargetPlace(placed[0]), TargetPlace(placed[1])), TargetPlace(placed[2]));
        bool kept_flags = (f & 8u) == 0u && (f & 32u) == 0u;
        for (int axis = 0; axis < 2; ++axis) {
            bool spans = flat_element || (q_low[axis] <= -0.99 && q_high[axis] >= 0.99);
            bool keep = abs(q[axis]) >= 0.99 && spans && kept_flags;
            if (!keep) {
                q[axis] *= push.fit_scale[axis];
            }
        }
        p.xy = (((q * 0.5 + 0.5) * push.target_size - push.viewport.xy) / push.viewport.zw * 2.0 -
                1.0) *
               p.w;
    }
    return p;
}
#endif

void main() {
    uint index = uint(gl_InstanceIndex);
    UiWords record = DrawRecord(index);
    draw_index = index;
#if PROGRAM == 8
    // Each triangle of the game's mesh becomes four: its corners and edge middles.
    uint vi = uint(gl_VertexIndex);
    uint t = vi / 12u;
    uint k = vi - 12u * t;
    uint piece = k / 3u;
    uint corner = k - 3u * piece;
    const vec3 weights[12] = vec3[12](
        vec3(1.0, 0.0, 0.0), vec3(0.5, 0.5, 0.0), vec3(0.5, 0.0, 0.5),
        vec3(0.5, 0.5, 0.0), vec3(0.0, 1.0, 0.0), vec3(0.0, 0.5, 0.5),
        vec3(0.5, 0.0, 0.5), vec3(0.0, 0.5, 0.5), vec3(0.0, 0.0, 1.0),
        vec3(0.5, 0.5, 0.0), vec3(0.0, 0.5, 0.5), vec3(0.5, 0.0, 0.5));
    vec3 b = weights[3u * piece + corner];
    uvec3 numbers = TriangleNumbers(record, t);
    vec4 s0 = b.x * Stream(record, 0u, numbers.x) + b.y * Stream(record, 0u, numbers.y) +
              b.z * Stream(record, 0u, numbers.z);
    vec4 s2 = b.x * Stream(record, 2u, numbers.x) + b.y * Stream(record, 2u, numbers.y) +
              b.z * Stream(record, 2u, numbers.z);
    if (IsNull(VertexConstants(record))) {
        gl_Position = vec4(0.0);
    } else {
        gl_Position = Transformed(record, s0.xyz);
    }
    vec4 band = BandRow(record);
    out1 = vec4(s0.xy * band.zw + band.xy, 0.0, 0.0);
    out0 = ColourConstants(record, 16u) * s2;
#elif defined(WIDE)
    uint vi = uint(gl_VertexIndex);
    uint t = vi / 3u;
    uint corner = vi - 3u * t;
    uvec3 numbers = TriangleNumbers(record, t);
    vec4 corners[3] = vec4[3](ClipPosition(record, numbers.x), ClipPosition(record, numbers.y),
                              ClipPosition(record, numbers.z));
    gl_Position = WidePlacement(record, corners, corner);
    Outputs(record, numbers[corner]);
#else
    uint n = VertexNumber(record, uint(gl_VertexIndex));
    gl_Position = ClipPosition(record, n);
    Outputs(record, n);
#endif
}
