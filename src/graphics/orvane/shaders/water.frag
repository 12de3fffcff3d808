#version 460
// One water pixel: the scene behind, bent by the normal map, taking on the water's colour the
// deeper the scene under the surface lies.
#include "bindless.glsl"
#include "water.glsl"

layout(set = 2, binding = 0) uniform texture2D depth_texture;
layout(set = 2, binding = 1) uniform sampler depth_sampler;
layout(set = 2, binding = 2) uniform texture2D background_texture;
layout(set = 2, binding = 3) uniform sampler background_sampler;

layout(location = 0) in vec2 texcoord;
layout(location = 1) flat in uint draw_index;

layout(location = 0) out vec4 color0;

void main() {
    Words record = RecordOf(draw_index);
    vec4 water = RowAt(record, ColorWord);
    vec4 nt = RowAt(record, NormalTransformWord);
    uint map = record.w[NormalMapWord];
    vec3 n = map != 0u ? TexelAt(map, nt.xy + nt.zw * texcoord).xyz : vec3(0.5, 0.5, 1.0);
    ivec2 size = textureSize(sampler2D(depth_texture, depth_sampler), 0);
    ivec2 p = min(ivec2(gl_FragCoord.xy), size - 1);
    vec2 bent = gl_FragCoord.xy / vec2(size) + (2.0 * n.xy - 1.0) * FloatAt(record, BendWord);
    vec3 behind = textureLod(sampler2D(background_texture, background_sampler), bent, 0.0).rgb;
    // Depth is reversed: the scene under the water lies at a smaller depth.
    float under = texelFetch(sampler2D(depth_texture, depth_sampler), p, 0).r;
    float thickness = max(gl_FragCoord.z - under, 0.0) * FloatAt(record, DepthScaleWord);
    float covered = 1.0 - exp(-max(water.w, 0.0) * thickness);
    color0 = vec4(mix(behind, water.rgb, covered), 1.0);
    gl_FragDepth = gl_FragCoord.z;
}
