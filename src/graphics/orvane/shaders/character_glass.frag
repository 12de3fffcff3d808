#version 460
// The game's glass material on characters: the sun's shadow from the cascade the depth falls
// in, a normal map, a smooth ramp of the light across the surface, an environment map turned by
// the normal and the colour map, each channel weighted by the glass constants.
#include "character_glass.glsl"

layout(set = 1, binding = 0) uniform sampler2DArrayShadow shadow_map;
layout(set = 1, binding = 2) uniform sampler2DShadow last_shadow_map;

layout(location = 0) in vec4 tangent_in;
layout(location = 1) in vec4 shadow0;
layout(location = 2) in vec4 shadow1;
layout(location = 3) in vec4 shadow2;
layout(location = 4) in vec4 normal_in;
layout(location = 5) in vec4 position_in;
layout(location = 15) flat in uint draw_index;

layout(location = 0) out vec4 color;

const vec2 NearOffsets[9] = vec2[9](
    vec2(0.00067226321, 0.00076842797), vec2(0.000332585478, 0.000301644875),
    vec2(-0.000279962202, 0.000864325324), vec2(-0.000218573565, 0.000129907101),
    vec2(-0.000692201662, 0.000460027659), vec2(-0.0010455288, 0.00000335513914),
    vec2(-0.00022026246, -0.000651236391), vec2(0.000205739125, -0.000261554203),
    vec2(0.000756916066, -0.0000897792343));
const vec2 MiddleOffsets[4] = vec2[4](
    vec2(0.000130176471, 0.000363830361), vec2(0.000355885946, 0.00010101332),
    vec2(-0.00022406652, 0.000079629528), vec2(0.000201895804, -0.000422411453));

Words record;

float G(uint i) {
    return FloatAt(record, GlassConstants + i);
}

uint MapOf(uint n) {
    return record.w[MeshWord + MeshMaps + n];
}

float Shadow(float depth) {
    if (G(1) > depth) {
        vec3 p = shadow0.xyz / shadow0.w;
        float sum = 0.0;
        for (int i = 0; i < 9; ++i) {
            sum += texture(shadow_map, vec4(p.xy + NearOffsets[i], 0.0, p.z));
        }
        return sum * (1.0 / 9.0);
    }
    if (G(2) > depth) {
        vec3 p = shadow1.xyz / shadow1.w;
        float sum = 0.0;
        for (int i = 0; i < 4; ++i) {
            sum += texture(shadow_map, vec4(p.xy + MiddleOffsets[i], 1.0, p.z));
        }
        return 0.25 * sum;
    }
    vec3 p = shadow2.xyz / shadow2.w;
    return texture(last_shadow_map, p);
}

void main() {
    record = RecordOf(draw_index);
    vec2 uv = position_in.zw;
    float s = Shadow(1.0 / gl_FragCoord.w);

    vec4 t = TexelAt(MapOf(1u), uv);
    vec3 m = normalize(vec3((2.0 * t.r - 1.0) * G(20), (2.0 * t.g - 1.0) * G(20), t.b));
    vec3 tangent = normalize(tangent_in.xyz);
    vec3 normal = normalize(normal_in.xyz);
    vec3 bitangent = cross(normal, tangent) * sign(tangent_in.w);
    vec3 N = normalize(tangent * m.x + bitangent * m.y + normal * m.z);

    float l = -s * (G(8) * N.x + G(9) * N.y + G(10) * N.z);
    float h = pow(max(N.z, 0.0), 8.0);
    float base = (G(24) - 1.0) * t.a + G(26) * h + 1.0;
    float low = base - G(25) * t.a;
    float high = base + G(25) * t.a;
    float r = clamp((0.5 * l - low + 0.5) / (high - low), 0.0, 1.0);
    float q = G(23) * (3.0 * r * r - 2.0 * r * r * r);

    vec4 E = G(21) * TexelAt(MapOf(2u), vec2(G(22) * N.x + G(18) * uv.x + G(16),
                                             G(22) * N.y + G(19) * uv.y + G(17)));
    float Y = dot(E.rgb, vec3(0.299, 0.587, 0.114));
    vec4 C = TexelAt(MapOf(0u), uv);
    float w = max(0.2, l);
    color = Half(vec4(G(4) * w * (G(4) * q + G(12) * C.r + E.r),
                      G(5) * w * (G(5) * q + G(13) * C.g + E.g),
                      G(6) * w * (G(6) * q + G(14) * C.b + E.b),
                      min(1.0, G(7) * q + w * Y + G(15) * C.a)));
}
