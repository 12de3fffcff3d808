#version 460
// The world's deferred light: sun with its shadow cascades, translucency, point lights of the
// grid, image-based ambient, sphere occluders, then the toon look (toning, sky gradation,
// background, lines and hatching). With SPEEDUPS pixels without a surface get the background.
#extension GL_EXT_nonuniform_qualifier : require
#include "world_records.glsl"

layout(push_constant) uniform LightConstants {
    LightRecord light;
    PointLights lights;
    Words grid;
    vec4 background;
} constants;

layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform textureCube cubes[];
layout(set = 0, binding = 2) uniform sampler clamp_sampler;
layout(set = 1, binding = 0) uniform sampler2DArrayShadow near_compare;
layout(set = 1, binding = 1) uniform sampler2DArray near_point;
layout(set = 1, binding = 2) uniform sampler2DShadow far_compare;
layout(set = 1, binding = 3) uniform sampler2D far_point;
layout(set = 2, binding = 0) uniform sampler2D scene_depth;
layout(set = 2, binding = 1) uniform sampler2D surface_albedo;
layout(set = 2, binding = 2) uniform sampler2D surface_normal;
layout(set = 2, binding = 3) uniform sampler2D surface_material;
layout(set = 2, binding = 4) uniform sampler2D world_lines;
layout(set = 2, binding = 5) uniform sampler2D occlusion;
layout(set = 2, binding = 6) uniform sampler2D traced_shadow;

layout(location = 0) out vec4 color;

const vec2 ShadowOffsets[4] = vec2[4](vec2(0.00013, 0.000364), vec2(0.000356, 0.000101),
                                      vec2(-0.000224, 0.0000796), vec2(0.000202, -0.000423));

vec4 Cube(uint index, vec3 direction, float level) {
    uint slot = index & TextureSlotMask;
    return textureLod(nonuniformEXT(samplerCube(cubes[slot > HighestTexture ? 0u : slot],
                                                clamp_sampler)),
                      direction, level);
}

vec3 Blended(uint first, uint second, float blend, vec3 direction, float level) {
    if (first == 0u) {
        return vec3(0.0);
    }
    vec3 value = Cube(first, direction, level).rgb;
    if (second != 0u) {
        value = mix(value, Cube(second, direction, level).rgb, blend);
    }
    return value;
}

vec3 Project(mat4 projection, vec3 position, out float w) {
    vec4 p = projection * vec4(position, 1.0);
    w = p.w;
    return p.xyz / p.w;
}

float Compare(int cascade, vec3 p) {
    if (cascade == 2) {
        return texture(far_compare, p);
    }
    return texture(near_compare, vec4(p.xy, float(cascade), p.z));
}

float FourSamples(int cascade, vec3 p) {
    float scale = cascade == 2 ? 4096.0 / float(textureSize(far_compare, 0).x) : 1.0;
    float sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        sum += Compare(cascade, vec3(p.xy + ShadowOffsets[i] * scale, p.z));
    }
    return 0.25 * sum;
}

float SunShadow(LightRecord l, int c, vec3 V, float z) {
    float w;
    vec3 p = Project(l.shadow_projection[c], V, w);
    float s = c == 2 && l.fine_shadows == 0u ? Compare(2, p) : FourSamples(c, p);
    if (l.fine_shadows != 0u && c < 2) {
        float next = l.split_depths[c + 1];
        float t = 1.0 - (next - z) / (0.25 * (next - l.split_depths[c]));
        if (t > 0.0) {
            vec3 q = Project(l.shadow_projection[c + 1], V, w);
            if (w > 0.0 && all(greaterThan(q, vec3(0.0005, 0.0005, 0.0))) &&
                all(lessThan(q, vec3(0.9995, 0.9995, 1.0)))) {
                s = mix(s, FourSamples(c + 1, q), t);
            }
        }
    }
    return s;
}

// The Cook-Torrance terms toward a light that arrives from direction `toward`.
vec3 Specular(vec3 N, vec3 Vd, vec3 toward, float NL, float a2, vec3 F0) {
    vec3 H = normalize(-Vd + toward);
    float NH = clamp(dot(N, H), 0.0, 1.0);
    float NV = clamp(dot(-Vd, N), 0.0, 1.0);
    float Fc = pow(clamp(1.0 + dot(Vd, H), 0.0, 1.0), 5.0);
    float q = NH * NH * (a2 - 1.0) + 1.0;
    float D = a2 / (Pi * q * q);
    float G = 1.0 / ((NV + sqrt(a2 + (1.0 - a2) * NV * NV)) *
                     (NL + sqrt(a2 + (1.0 - a2) * NL * NL)));
    return (F0 + (1.0 - F0) * Fc) * D * G;
}

void main() {
    LightRecord l = constants.light;
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec2 size = vec2(textureSize(scene_depth, 0));
    float d = texelFetch(scene_depth, pixel, 0).r;
    if (!(d > 0.0)) {
#ifdef SPEEDUPS
        color = vec4(constants.background.rgb, 0.0);
        return;
#else
        discard;
#endif
    }
    vec4 ip = l.inverse_projection;
    vec2 q = gl_FragCoord.xy;
    vec3 V = ViewPosition(ip, d, (q - vec2(l.jitter[0], l.jitter[1])) / size);
    float z = -V.z;
    vec3 Vd = normalize(V);
    vec4 A = texelFetch(surface_albedo, pixel, 0);
    vec3 N = normalize(DecodeNormal(texelFetch(surface_normal, pixel, 0).xy));
    vec4 M = texelFetch(surface_material, pixel, 0);
    float t = M.b;

    float o = texture(occlusion, q / size).r * (1.0 - clamp((z - 100.0) / 60.0, 0.0, 1.0));
    float oc = min(o * max(1.0 - 4.0 * t, 0.0), 1.0);
    float od = 1.0 - oc;
    float oa = 1.0 - min(o, 1.0);

    float sf = smoothstep(l.specular_fade.x, l.specular_fade.y, z);
    float r = max(mix(M.r, 0.7, sf), 1e-6);
    float m = mix(M.g, 0.3, sf);
    vec3 F0 = A.rgb * m;
    vec3 Cd = A.rgb - F0;

    int c = z < l.split_depths.y ? 0 : (z < l.split_depths.z ? 1 : 2);
    float f = 1.0 - clamp((z - l.shadow_fade_start) * 0.1, 0.0, 1.0);
    vec3 L = l.light_direction.xyz;
    float NL = clamp(dot(-L, N), 0.0, 1.0);
    float S = 1.0;
    if (NL > 0.0 && f > 0.0) {
        S = 1.0 - f * (1.0 - SunShadow(l, c, V, z));
    }
    float a2 = r * r;
    vec3 specular = Specular(N, Vd, -L, NL, a2, F0) * od;
    vec3 direct = l.light_color.rgb * S * od * NL * (specular + Cd / Pi);

    if (t > 0.0) {
        float b = c == 0 ? 0.012 : 0.08;
        float w;
        vec3 p = Project(l.shadow_projection[c], V - N * b, w);
        float depth = c == 2 ? texture(far_point, p.xy).r
                             : texture(near_point, vec3(p.xy, float(c))).r;
        vec3 back = Project(l.inverse_shadow_projection[c], vec3(p.xy, depth), w);
        float s = 1.2 * distance(back, V) * (1.0 - t);
        float ss = s * s;
        float R = 0.233 * exp(-156.25 * ss) + 0.1 * exp(-20.661157 * ss) +
                  0.118 * exp(-5.3475933 * ss) + 0.113 * exp(-1.7636685 * ss) +
                  0.358 * exp(-0.50251257 * ss) + 0.078 * exp(-0.13495277 * ss);
        direct += l.light_color.rgb * Cd * t * R * max(0.3 + dot(L, N), 0.0);
    }

    if (l.point_lights > 0u && !IsNull(uvec2(constants.grid))) {
        float near = 1.0 / (ip.w - ip.z);
        float e = z - near;
        uint k = e > 1.0 ? uint(min(floor(log2(e)), 7.0)) : 0u;
        uvec2 cell = uvec2(min(floor(clamp(q / size, 0.0, 1.0) * vec2(60.0, 36.0)),
                               vec2(59.0, 35.0)));
        uint first = ((k * 36u + cell.y) * 60u + cell.x) * 48u;
        float W = 1.0 + l.shadow_influence * (NL * S - 1.0);
        float tau = 0.0;
        if (l.shadow_trace != 0u && constants.grid.w[first] != 0xFFFFFFFFu) {
            tau = texelFetch(traced_shadow, pixel, 0).r;
        }
        uint count = min(l.point_lights, 48u);
        for (uint i = 0u; i < count; ++i) {
            uint j = constants.grid.w[first + i];
            if (j >= 1024u) {
                break;
            }
            PointLight p = constants.lights.point_lights[j];
            float delta = distance(p.position, V);
            if (delta > p.range) {
                continue;
            }
            vec3 Ld = (p.position - V) / delta;
            float NLp = clamp(dot(N, Ld), 0.0, 1.0);
            vec3 spec = Specular(N, Vd, Ld, NLp, a2, F0) * od;
            float x = min(max(delta - p.falloff_start, 0.0) / (p.range - p.falloff_start), 1.0);
            float fall = x > 0.0 ? pow(x, p.falloff_power) : 0.0;
            float back = max(dot(Ld, Vd), 0.0);
            direct += p.color * W * (1.0 - fall) * (1.0 - p.shadow * tau) *
                      ((spec + Cd / Pi) * od * NLp + Cd * t * back * back);
        }
    }

    direct = max(direct, vec3(0.0)) + A.rgb * 6.0 * M.a;

    mat3 to_sky = mat3(l.view_to_sky);
    vec3 Nw = normalize(to_sky * N);
    vec3 Vw = normalize(to_sky * Vd);
    vec3 ambient = Cd * oa * Blended(l.irradiance[0], l.irradiance[1], l.ibl_blend, Nw, 0.0);
    if (t > 0.0) {
        ambient += Cd * 2.0 * t * Blended(l.irradiance[0], l.irradiance[1], l.ibl_blend, -Nw, 0.0);
    }
    float rr = max(r, 0.001);
    float NVw = clamp(dot(-Vw, Nw), 0.0, 1.0);
    float a = min((1.0 - rr) * (1.0 - rr), exp2(-9.28 * NVw)) * (1.0 - rr) - 0.0275 * rr + 0.0425;
    float EA = 1.04 - 0.572 * rr - 1.04 * a;
    float EB = (0.022 * rr - 0.04 + 1.04 * a) * clamp(50.0 * F0.g, 0.0, 1.0);
    ambient += (F0 * EA + EB) * oa * oa *
               Blended(l.radiance[0], l.radiance[1], l.ibl_blend, reflect(Vw, Nw),
                       clamp(6.0 + 1.15 * log2(rr), 0.0, 6.5));
    ambient *= l.ibl_intensity;

    float kk = l.occluder_intensity * max(1.0 - dot(vec3(0.299, 0.587, 0.114), direct), 0.0);
    float v = 1.0;
    uint spheres = min(l.occluders, 64u);
    for (uint i = 0u; i < spheres; ++i) {
        vec4 sphere = l.occluder_spheres[i];
        vec3 delta = V - sphere.xyz;
        float b = dot(l.occluder_direction.xyz, delta);
        float h = dot(delta, delta) - sphere.w * sphere.w;
        float s = b > 0.0 ? (h >= -0.0001 ? 1.0 : 0.0)
                          : clamp(l.occluder_penumbra / b * (b * b - h), 0.0, 1.0);
        v *= 1.0 - max(0.8 - s, 0.0) * (1.0 - min(l.occluder_range * abs(b), 1.0)) * kk;
    }
    vec3 C = max(direct + ambient * v, vec3(0.0));

    // A toning of 0 would divide by zero: the colour then stays as lit.
    if (l.toning != 0.0) {
        vec3 x = C * l.toning;
        vec3 f4 = fract(x) * fract(x);
        vec3 stepped = floor(x) + f4 * f4;
        C = mix(x, stepped, greaterThanEqual(x, vec3(1.0))) / l.toning;
    }

    float g = clamp((z - l.gradation_start) * l.gradation_range, 0.0, 1.0);
    vec3 sky = mix(mix(l.gradation_middle.rgb, l.gradation_low.rgb, max(-Vw.y, 0.0)),
                   l.gradation_high.rgb, max(Vw.y, 0.0));
    C = mix(C, sky, g);

    float beta = clamp((z - l.background_start) * l.background_range, 0.0, 1.0) *
                 l.background_intensity;
    if (beta > 0.0 && l.radiance[0] != 0u) {
        C = mix(C, Cube(l.radiance[0], Vw, l.background_lod).rgb, beta);
    }

    float lambda = mix(l.contour_blend, l.contour_distant_blend,
                       clamp((z - l.contour_start) * l.contour_range, 0.0, 1.0));
    float hatch = l.hatching_intensity * oc * oc * (1.0 - A.a);
    float line = clamp(max(texelFetch(world_lines, pixel, 0).r, hatch), 0.0, 1.0) * lambda;
    C *= 1.0 + (2.0 * l.contour_color.rgb - 1.0) * line;
    color = vec4(C, 1.0);
}
