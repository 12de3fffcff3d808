#version 460
// Short screen-space shadows of the point lights: from each pixel's view position ten steps
// toward every shadow-casting light of its grid cell, through the scene depth; a step that finds
// the surface a little in front of it is blocked. The blocked share of each light, weighed by
// its falloff, adds up to the pixel's value.
#include "world_records.glsl"

layout(buffer_reference, std430, buffer_reference_align = 16) readonly buffer TraceConstants {
    mat4 projection;
    // x and y scale, then the two depth unprojection terms.
    vec4 inverse_view;
    // Width, height and their inverses.
    vec4 target_size;
    uint lights;
    float radius;
    float density;
    float jitter;
};

layout(push_constant) uniform Push {
    TraceConstants constants;
    PointLights point_lights;
    Words grid;
} push;

layout(set = 0, binding = 0) uniform sampler2D scene_depth;

layout(location = 0) out vec4 traced;

const uint GridWords = 829440u;
const uint MostLights = 1024u;
const uint End = 0xFFFFFFFFu;

// The view-space z of a stored depth (1 at the near plane, 0 at the far plane).
float ViewZ(vec4 inverse_view, float depth) {
    return -1.0 / (inverse_view.z * (1.0 - 2.0 * depth) + inverse_view.w);
}

void main() {
    TraceConstants c = push.constants;
    vec4 iv = c.inverse_view;
    vec2 window = gl_FragCoord.xy;
    float s = 1.0 - texelFetch(scene_depth, ivec2(window), 0).r;
    float t = 256.0 * (23.14069175720215 * window.x + 2.665144205093384 * window.y) +
              1.0000000116860974e-07;
    float noise = fract(fract(abs(123456792.0 / t)) * abs(t));
    float u = window.x * c.target_size.z;
    float v = window.y * c.target_size.w;
    float k = iv.z * (2.0 * s - 1.0) + iv.w;
    vec3 P = vec3(iv.x * (2.0 * u - 1.0) / k, iv.y * (1.0 - 2.0 * v) / k, -1.0 / k);
    // Comparisons with a value that is not a number fail: such a pixel takes the first slice.
    float beyond = log2(1.0 / k - 1.0 / (iv.w - iv.z));
    uint slice = beyond >= 0.0 ? uint(min(floor(beyond), 7.0)) : 0u;
    uint cell = uint(floor(60.0 * u)) + 60u * uint(floor(36.0 * v)) + 2160u * slice;

    float total = 0.0;
    uint count = IsNull(uvec2(push.grid)) ? 0u : min(c.lights, 48u);
    for (uint i = 0u; i < count; ++i) {
        uint at = cell * 48u + i;
        uint j = at < GridWords ? push.grid.w[at] : End;
        if (j == End) {
            break;
        }
        // A light past the array reads as zeros: it casts no shadow.
        if (j >= MostLights) {
            continue;
        }
        PointLight p = push.point_lights.point_lights[j];
        if (!(p.shadow > 0.0)) {
            continue;
        }
        vec3 L = p.position - P;
        float len = sqrt(max(1e-6, dot(L, L)));
        vec3 step = L * (min(c.radius, len) / len * 0.1);
        vec3 at_sample = P + step + step * c.jitter * noise;
        float blocked = 0.0;
        for (int n = 0; n < 10; ++n) {
            vec4 clip = c.projection * vec4(at_sample, 1.0);
            vec2 to = vec2((clip.x / clip.w * 0.5 + 0.5) * c.target_size.x,
                           (-clip.y / clip.w * 0.5 + 0.5) * c.target_size.y);
            float zs = ViewZ(iv, textureLod(scene_depth, to * c.target_size.zw, 0.0).r);
            float hit = min(1.0, abs(5.0 * max(0.0, zs - at_sample.z) - 1.0));
            blocked += (0.1 * float(n) + c.density) * (1.0 - hit);
            at_sample += step;
        }
        float o = min(1.0, 0.1 * blocked);
        float x = min(1.0, max(0.0, len - p.falloff_start) / (p.range - p.falloff_start));
        float a = x > 0.0 ? pow(x, p.falloff_power) : 0.0;
        total += o * (1.0 - a);
    }
    traced = vec4(min(1.0, total), min(1.0, total), 0.0, 0.0);
}
