// The HDR output's coding: sRGB to linear, BT.709 to BT.2020 primaries, paper white, and the
// SMPTE ST 2084 curve.

float SrgbToLinear(float c) {
    return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4);
}

vec3 SrgbToLinear(vec3 c) {
    return vec3(SrgbToLinear(c.r), SrgbToLinear(c.g), SrgbToLinear(c.b));
}

vec3 Pq(vec3 linear_bt709, float white) {
    const mat3 to_bt2020 = mat3(0.627404, 0.069097, 0.016392, 0.329282, 0.919540, 0.088013,
                                0.043314, 0.011361, 0.895595);
    vec3 y = clamp(to_bt2020 * linear_bt709 * white, 0.0, 1.0);
    const float m1 = 0.1593017578125;
    const float m2 = 78.84375;
    const float c1 = 0.8359375;
    const float c2 = 18.8515625;
    const float c3 = 18.6875;
    vec3 p = pow(y, vec3(m1));
    return pow((c1 + c2 * p) / (1.0 + c3 * p), vec3(m2));
}
