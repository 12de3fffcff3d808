#version 460
// Interiors seen through windows: the record's colour, darker than the lit world outside and
// lifted toward white at grazing angles, as glass reflects more there.
#include "world_common.glsl"
#include "world_surface.glsl"

layout(location = 0) out vec4 colour;

void main() {
    Words record = DrawRecord(record_index);
    vec4 surface = SurfaceColour(record);
    float grazing = 0.0;
    float length_squared = dot(normal, normal);
    if (length_squared > 1e-8) {
        grazing = pow(1.0 - abs(normal.z * inversesqrt(length_squared)), 5.0);
    }
    colour = vec4(mix(surface.rgb * 0.5, vec3(1.0), grazing * 0.25), surface.a);
}
