#version 460
// Lambert surfaces in the renderer's own clay colour, tinted by the record's first parameters
// and lit by the sun.
#include "world_common.glsl"
#include "world_surface.glsl"

layout(location = 0) out vec4 colour;

const vec3 Clay = vec3(0.75, 0.5, 0.25);

void main() {
    Words record = DrawRecord(record_index);
    colour = vec4(Clay * SurfaceColour(record).rgb * SunLight(), 1.0);
}
