// What the look's shaders share: the game's grade record and the meter's record as they are
// read through device addresses, the tone curve, the colour grade and sRGB coding.
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_buffer_reference_uvec2 : require

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer Grade {
    float exposure;
    float adaption_range;
    float adaption_speed;
    float key_value;
    // Per channel seven knots; the eighth is not read.
    float knots[24];
    vec4 distortion;
    vec2 fluctuation;
    float saturation;
    uint distorted;
    vec4 bloom_low;
    vec4 bloom_high;
    vec4 bloom_correction;
    vec4 bloom_depths;
    vec4 bloom_strength;
    vec2 bloom_width;
    float bloom_feedback;
    float bloom_padding;
};

layout(buffer_reference, std430, buffer_reference_align = 16) buffer Meter {
    int log_sum;
    float exposure;
    float adapted;
    uint unused;
};

const vec3 LumaWeights = vec3(0.299, 0.587, 0.114);

// The game's filmic curve over the exposed scene, plus the bloom when the grade adds it.
vec3 ToneMap(Grade grade, Meter meter, vec3 scene, vec3 bloom) {
    vec3 c = max(scene, vec3(0.0)) * meter.exposure;
    c = (c * (0.22 * c + 0.03) + 0.002) / (c * (0.22 * c + 0.3) + 0.06) * 2.306 - 0.07687;
    if (grade.bloom_strength.w != 0.0) {
        c += grade.bloom_strength.rgb * bloom;
    }
    return c;
}

float SrgbEncode(float x) {
    x = clamp(x, 0.0, 1.0);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}

vec3 SrgbEncode(vec3 c) {
    return vec3(SrgbEncode(c.r), SrgbEncode(c.g), SrgbEncode(c.b));
}

// Catmull-Rom through the channel's seven knots, padded with the first and the last repeated
// (nine a channel), at x in 0..1.
float Curve(float k[9], float x) {
    float scaled = 6.0 * x;
    int i = min(int(scaled), 5);
    float f = scaled - float(i);
    // Padded index i + 1 is knot i.
    float a = k[i];
    float b = k[i + 1];
    float c = k[i + 2];
    float d = k[i + 3];
    return b + f * (0.5 * (c - a) + f * ((a - 2.5 * b + 2.0 * c - 0.5 * d) +
                                          f * (1.5 * (b - c) + 0.5 * (d - a))));
}

// Saturation in YCbCr, then each channel through its curve.
vec3 GradeColour(vec3 c, float saturation, float knots[27]) {
    float y = dot(c, LumaWeights);
    float cb = dot(c, vec3(-0.16874, -0.33126, 0.5)) * saturation;
    float cr = dot(c, vec3(0.5, -0.41869, -0.08131)) * saturation;
    vec3 rgb = clamp(vec3(y + 1.402 * cr, y - 0.34414 * cb - 0.71414 * cr, y + 1.772 * cb), 0.0,
                     1.0);
    vec3 graded;
    for (int channel = 0; channel < 3; ++channel) {
        float k[9];
        for (int j = 0; j < 9; ++j) {
            k[j] = knots[9 * channel + j];
        }
        graded[channel] = max(Curve(k, rgb[channel]), 0.0);
    }
    return graded;
}

// The grade's knots in the padded form GradeColour takes.
void PaddedKnots(Grade grade, out float knots[27]) {
    for (int channel = 0; channel < 3; ++channel) {
        for (int j = 0; j < 9; ++j) {
            knots[9 * channel + j] = grade.knots[8 * channel + clamp(j - 1, 0, 6)];
        }
    }
}

// The lens: a barrel from the distortion terms and a wobble from the fluctuation, at the
// full-screen position.
vec2 LensCoordinate(Grade grade, vec2 position) {
    vec2 uv = position * 0.5 + 0.5;
    if (grade.distorted == 0u) {
        return uv;
    }
    vec4 d = grade.distortion;
    vec2 p = position * 0.5;
    float s = 1.0 / (d.y * sqrt(1.0 - d.z * dot(p, p)));
    uv = p * (d.x * (s - 1.0) + 1.0) + 0.5;
    vec2 f = grade.fluctuation;
    vec2 centred = 2.0 * uv - 1.0;
    float edge = 1.0 - dot(centred, centred);
    uv += (cos(vec2(31.4, 62.8) * uv + f.x) * 0.002 + sin(vec2(157.0, 314.0) * uv + f.x) * 0.001) *
          f.y * (1.0 - edge * edge);
    return uv;
}
