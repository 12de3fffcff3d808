#version 460
// One glass pixel: the scene behind it, bent through the surface's normal (per channel where the
// material asks), mixed with the sun's highlight and the environment's reflection by a Fresnel
// term. GlassOutput 1 writes only the tint the scene behind is multiplied by, 2 only the light
// added over it, so that the two draws of glass without refraction make the same sum.
#include "glass.glsl"

layout(constant_id = 0) const uint GlassOutput = 0u;

layout(set = 0, binding = 0) uniform textureCube cubes[];
layout(set = 0, binding = 2) uniform sampler clamp_sampler;
layout(set = 1, binding = 0) uniform sampler2DArrayShadow shadow_map;
layout(set = 1, binding = 2) uniform sampler2DShadow last_shadow_map;
layout(set = 2, binding = 0) uniform sampler2D behind_glass;

layout(location = 0) in vec3 view_position;
layout(location = 1) in vec3 normal_in;
layout(location = 2) in vec4 tangent_in;
layout(location = 3) in vec2 texcoord;
layout(location = 4) flat in uint draw_index;

layout(location = 0) out vec4 color0;

const float Pi = 3.14159265358979;

Words material;

vec4 M4(uint first) {
    return RowAt(material, first);
}

// The scene behind along the view ray refracted by `eta`.
vec3 Behind(vec3 V, vec3 N, float eta, vec2 projection) {
    vec3 r = refract(V, N, eta);
    vec2 at = vec2(0.5) + vec2(0.5, -0.5) * projection * r.xy / -r.z;
    return textureLod(behind_glass, at, 0.0).rgb;
}

float SunShadow(Words light) {
    float z = -view_position.z;
    vec4 splits = RowAt(light, SplitDepthsWord);
    uint cascade = z < splits.y ? 0u : (z < splits.z ? 1u : 2u);
    vec4 p = MatrixAt(light, 16u * cascade) * vec4(view_position, 1.0);
    p /= p.w;
    if (cascade < 2u) {
        return texture(shadow_map, vec4(p.xy, float(cascade), p.z));
    }
    return texture(last_shadow_map, p.xyz);
}

void main() {
    Words draw = DrawOf(draw_index);
    material = Words(Offset(constants.scene_materials, (draw.w[MaterialWord] - 1u) * MaterialBytes));
    Words light = Words(constants.light);

    vec3 V = normalize(view_position);
    vec3 N0 = normalize(normal_in);
    vec3 T = normalize(tangent_in.xyz);
    vec3 B = cross(N0, T) * sign(tangent_in.w);
    vec4 nt = M4(NormalTransformWord);
    vec2 uv = nt.xy + nt.zw * texcoord;
    uint texture_slot = draw.w[TextureWord];
    vec3 n = texture_slot != 0u ? TexelAt(texture_slot, uv).xyz : vec3(0.5, 0.5, 1.0);
    float scale = FloatAt(material, NormalScaleWord);
    vec3 t = normalize(vec3((2.0 * n.x - 1.0) * scale, (2.0 * n.y - 1.0) * scale, n.z));
    vec3 N = normalize(T * t.x + B * t.y + N0 * t.z);

    float c = clamp(-dot(V, N), 0.0, 1.0);
    vec3 R0 = M4(ReflectanceWord).rgb;
    vec3 F = R0 + (1.0 - R0) * pow(max(1.0 - c, 0.0), 5.0);
    vec3 tau = M4(TranslucencyWord).rgb;
    if (GlassOutput == 1u) {
        color0 = vec4((1.0 - F) * tau, 1.0);
        return;
    }

    vec3 C = vec3(0.0);
    if (GlassOutput == 0u) {
        vec4 eta = M4(RefractionWord);
        vec2 projection = vec2(FloatAt(material, ProjectionWord),
                               FloatAt(material, ProjectionWord + 1u));
        if (eta.w > 0.0) {
            C = vec3(Behind(V, N, eta.x, projection).r, Behind(V, N, eta.y, projection).g,
                     Behind(V, N, eta.z, projection).b);
        } else {
            C = Behind(V, N, eta.x, projection);
        }
    }

    vec3 L = M4(LightDirectionWord).xyz;
    vec3 H = normalize(-L - V);
    float nl = clamp(-dot(L, N), 0.0, 1.0);
    float nh = clamp(dot(N, H), 0.0, 1.0);
    float a = max(FloatAt(material, RoughnessWord), 0.000001);
    float a2 = a * a;
    float q = nh * nh * (a2 - 1.0) + 1.0;
    float D = a2 / (Pi * q * q);
    float visibility =
        1.0 / ((c + sqrt(a2 + (1.0 - a2) * c * c)) * (nl + sqrt(a2 + (1.0 - a2) * nl * nl)));
    vec3 Fh = R0 + (1.0 - R0) * pow(clamp(1.0 + dot(V, H), 0.0, 1.0), 5.0);
    vec3 specular = Fh * D * visibility * nl;
    vec3 direct = specular * SunShadow(light) * M4(LightColorWord).rgb;

    // The analytic environment term for mobile shading (Karis 2014).
    float g = 1.0 - a;
    float x = min(exp2(-9.28 * c), g * g) * g - 0.0275 * a;
    vec3 e = R0 * (0.9958 - 0.572 * a - 1.04 * x) +
             (0.0042 + 0.022 * a + 1.04 * x) * clamp(50.0 * R0.g, 0.0, 1.0);

    vec3 E = vec3(0.0);
    uint radiance = light.w[RadianceWord];
    if (radiance != 0u) {
        mat3 M = mat3(MatrixAt(material, 0u));
        vec3 direction = reflect(normalize(M * V), normalize(M * N));
        float level = clamp(6.0 + 1.15 * log2(a), 0.0, 6.5);
        E = textureLod(nonuniformEXT(samplerCube(cubes[radiance & TextureSlotMask], clamp_sampler)),
                       direction, level)
                .rgb;
    }
    color0 = vec4(tau * C + F * (E * e + direct - tau * C), 1.0);
}
