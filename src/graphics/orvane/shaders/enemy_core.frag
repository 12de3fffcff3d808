#version 460
// The enemies' core material: a dithered cut-out, a normal-mapped facing ramp of three colours
// under the colour map, and a specular highlight. ALPHA blends the unlit ramp by the record's
// core alpha instead.
#include "enemies.glsl"
#include "light_grid.glsl"

layout(location = 0) in vec4 tangent_in;
layout(location = 1) in vec4 normal_in;
layout(location = 2) in vec4 view_in;
layout(location = 15) flat in uint draw_index;

layout(location = 0) out vec4 color;

Words record;

float K(uint i) {
    return FloatAt(record, FragmentConstants + i);
}

vec3 K3(uint i) {
    return vec3(K(i), K(i + 1u), K(i + 2u));
}

// 3s^2 - 2s^3 of the clamped ratio.
float Smooth(float low, float high, float x) {
    float s = clamp((x - low) / (high - low), 0.0, 1.0);
    return s * s * (3.0 - 2.0 * s);
}

void main() {
    record = RecordOf(draw_index);
    vec2 window = gl_FragCoord.xy;
    float t = 256.0 * K(24) * (0.07713563740253448 * window.x + 0.008883814327418804 * window.y) +
              1.0000000116860974e-07;
    float r = fract(fract(abs(123456792.0 / t)) * abs(t));
    // A value that is not a number passes.
    if (r > K(25)) {
        discard;
    }
    vec2 uv = view_in.zw;
    vec3 m = 2.0 * TexelAt(MapOf(record, 1u), uv).rgb - 1.0;
    float m_length = length(m);
    vec3 tangent = normalize(tangent_in.xyz);
    vec3 normal = normalize(normal_in.xyz);
    vec3 bitangent = cross(normal, tangent) * sign(tangent_in.w);
    vec3 N = normalize(tangent * K(12) * m.x / m_length + bitangent * K(12) * m.y / m_length +
                       normal * m.z / m_length);
    vec3 V = normalize(vec3(normal_in.w, view_in.xy));
    float d = clamp(K(13) - K(13) * dot(N, V), 0.0, 1.0);

    vec3 c0 = K3(0);
    vec3 c1 = K3(4);
    vec3 c2 = K3(8);
    vec3 ramp;
    if (d < K(3)) {
        ramp = c0;
    } else if (d < K(7)) {
        ramp = mix(c0, c1, Smooth(K(3), K(7), d));
    } else if (d < K(11)) {
        ramp = mix(c1, c2, pow(Smooth(K(7), K(11), d), 0.4));
    } else {
        ramp = c2;
    }
    vec2 at = vec2(uintBitsToFloat(floatBitsToUint(uv.x) & ~1u), uv.y);
    vec4 texel = TexelAt(MapOf(record, 0u), at);
    vec3 base = mix(K(14) * ramp, texel.rgb, texel.a);
#ifdef ALPHA
    float alpha = FloatAt(record, CoreAlphaWord);
    color = Half(vec4(base * alpha, alpha));
#else
    vec3 L = K3(17);
    float spec = K(15) * Power(max(0.0, dot(V, L - 2.0 * dot(L, N) * N)), K(16));
    color = Half(vec4(clamp(base + K3(20) * spec, 0.0, 1.0), 1.0));
#endif
}
