#version 460
// One water pixel: the scene behind, bent by the normal map, taking on the water's colour the
// deeper the scene under the surface lies. That colour is lit as the particles and enemies light
// theirs: the light area's ambient, its sun where the sun's shadow cascades find it lit, and the
// light grid's point lights of the pixel's cell.
#include "bindless.glsl"
#include "water.glsl"
#include "light_grid.glsl"
#include "sun_shadow.glsl"

layout(set = 2, binding = 0) uniform texture2D depth_texture;
layout(set = 2, binding = 1) uniform sampler depth_sampler;
layout(set = 2, binding = 2) uniform texture2D background_texture;
layout(set = 2, binding = 3) uniform sampler background_sampler;

layout(location = 0) in vec2 texcoord;
layout(location = 1) flat in uint draw_index;
layout(location = 2) in vec3 view_position;
layout(location = 3) in vec3 view_normal;
layout(location = 4) in vec3 view_tangent;

layout(location = 0) out vec4 color0;

vec3 Unit(vec3 v, vec3 otherwise) {
    float l = length(v);
    return l > 0.0 ? v / l : otherwise;
}

// The light on the water's colour.
vec3 Light(Words record, vec3 n, vec2 size) {
    Words area = Words(constants.lights);
    vec3 up = Unit(view_normal, vec3(0.0, 0.0, 1.0));
    vec3 t = Unit(view_tangent - up * dot(view_tangent, up), vec3(1.0, 0.0, 0.0));
    vec3 N = Unit(t * (2.0 * n.x - 1.0) + cross(up, t) * (2.0 * n.y - 1.0) + up * (2.0 * n.z - 1.0),
                  up);
    vec3 light = RowAt(area, AmbientWord).rgb;
    float facing = max(dot(N, -RowAt(area, SunDirectionWord).xyz), 0.0);
    if (facing > 0.0) {
        Words matrices = Words(Offset(constants.draws, draw_index * RecordBytes +
                                                           4u * ShadowMatricesWord));
        float shadow = SunShadow(matrices, RowAt(record, SplitDepthsWord), view_position);
        light += RowAt(area, SunColorWord).rgb * facing * shadow;
    }
    uint most = min(area.w[PointLightsWord], 48u);
    if (most > 0u && !IsNull(constants.light_grid)) {
        uint cell = GridCell(gl_FragCoord.xy, size,
                             -view_position.z - FloatAt(record, GridStartWord));
        float amount = 0.0;
        AddGridLights(constants.light_grid, constants.point_lights, cell, most, view_position, N,
                      0.0, amount, light);
    }
    return light;
}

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
    vec3 lit = water.rgb * Light(record, n, vec2(size));
    color0 = vec4(mix(behind, lit, covered), 1.0);
    gl_FragDepth = gl_FragCoord.z;
}
