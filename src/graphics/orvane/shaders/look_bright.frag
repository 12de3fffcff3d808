#version 460
// The bloom's bright pass at quarter size: the brightest of four diagonal scene taps, kept
// between the grade's edges and weighted by depth; the depth term goes into alpha.
#include "look_common.glsl"

layout(push_constant) uniform Constants {
    Grade grade;
    vec2 scene_pixel;
} constants;

layout(set = 0, binding = 0) uniform sampler2D scene;
layout(set = 0, binding = 1) uniform sampler2D scene_depth;

layout(location = 0) in vec2 position;
layout(location = 0) out vec4 color;

void main() {
    Grade g = constants.grade;
    vec2 uv = position * 0.5 + 0.5;
    vec2 px = constants.scene_pixel;
    float d = pow(abs(1.0 - texture(scene_depth, uv).r), g.bloom_correction.y);
    vec3 c = max(max(texture(scene, uv + vec2(px.x, px.y)).rgb,
                     texture(scene, uv + vec2(-px.x, px.y)).rgb),
                 max(texture(scene, uv + vec2(px.x, -px.y)).rgb,
                     texture(scene, uv + vec2(-px.x, -px.y)).rgb));
    float w = smoothstep(g.bloom_low.w, g.bloom_high.w, dot(c, vec3(0.298912, 0.586611, 0.114478)));
    vec3 b = c * smoothstep(g.bloom_low.xyz, g.bloom_high.xyz, c) * w;
    float f = 1.0 + g.bloom_correction.z * (1.0 - smoothstep(g.bloom_depths.x, g.bloom_depths.y, d)) +
              g.bloom_correction.w * smoothstep(g.bloom_depths.z, g.bloom_depths.w, d);
    color = vec4(pow(abs(b), vec3(g.bloom_correction.x)) * f, d);
}
