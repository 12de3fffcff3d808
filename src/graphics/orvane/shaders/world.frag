#version 460
// Lit world surfaces: the record's colour in the sun's light. The glow list is drawn with it
// unlit, its colour added to the scene.
#include "world_common.glsl"
#include "world_surface.glsl"

layout(location = 3) in vec4 vertex_colour;
layout(location = 0) out vec4 colour;

void main() {
    CountForCatcher();
    Words record = DrawRecord(record_index);
    vec4 surface = SurfaceColour(record) * vertex_colour;
    float light = (constants.glow_pass & 1u) != 0u ? 1.0 : SunLight();
    colour = vec4(surface.rgb * light, surface.a);
}
