#version 460
// Screens and visions: the record's colour unlit, punched through where it is less than half
// opaque, brightened by the glow its second parameters carry.
#include "world_common.glsl"
#include "world_surface.glsl"

layout(location = 0) out vec4 colour;

void main() {
    Words record = DrawRecord(record_index);
    vec4 surface = SurfaceColour(record);
    if (surface.a < 0.5) {
        discard;
    }
    float glow = max(FloatAt(record, SecondParameters), 0.0);
    colour = vec4(surface.rgb * (1.0 + glow), 1.0);
}
