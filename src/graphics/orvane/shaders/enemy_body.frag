#version 460
// The enemies' body material: the colour map tinted by the record, lit by an ambient colour and
// the light grid's point lights, plus the self-translucency layer's colour under the pixel.
// SECOND_UV multiplies in a detail map at the second texcoord.
//
// Body constants (from float 68 of the record): 0-3 the tint, 4-6 the ambient light, 7 the
// view distance where the grid's slices start, 8-10 the weight of the self-translucent colour.
#include "enemies.glsl"
#include "light_grid.glsl"

layout(set = 1, binding = 0) uniform texture2D self_translucent_color;

layout(location = 0) in vec4 tangent_in;
layout(location = 1) in vec4 normal_in;
layout(location = 2) in vec4 view_in;
#ifdef SECOND_UV
layout(location = 3) in vec2 second_uv;
#endif
layout(location = 15) flat in uint draw_index;

layout(location = 0) out vec4 color;

Words record;

float B(uint i) {
    return FloatAt(record, FragmentConstants + i);
}

vec3 B3(uint i) {
    return vec3(B(i), B(i + 1u), B(i + 2u));
}

void main() {
    record = RecordOf(draw_index);
    vec2 uv = view_in.zw;
    vec4 tinted = TexelAt(MapOf(record, 0u), uv) * vec4(B3(0), B(3));
#ifdef SECOND_UV
    tinted.rgb *= TexelAt(MapOf(record, 2u), second_uv).rgb;
#endif
    vec3 normal = normalize(normal_in.xyz);
    vec3 eye = -vec3(normal_in.w, view_in.xy);

    // The grid's cell: columns and rows across the layer's size, slices doubling from the start.
    vec2 size = vec2(textureSize(sampler2D(self_translucent_color, repeat_sampler), 0));
    uvec2 pixel = uvec2(gl_FragCoord.xy);
    float amount = 0.0;
    vec3 light = B3(4);
    AddGridLights(push.light_grid_address, push.point_lights_address,
                  GridCell(gl_FragCoord.xy, size, -eye.z - B(7)), 48u, eye, normal, 0.0, amount,
                  light);

    vec3 under =
        texelFetch(sampler2D(self_translucent_color, repeat_sampler), ivec2(pixel), 0).rgb;
    color = Half(vec4(tinted.rgb * light + B3(8) * under, 1.0));
}
