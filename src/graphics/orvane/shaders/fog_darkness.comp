#version 460
// How much of the sun's light a cloud map lets through to each texel: the map averaged over
// sixteen steps towards the sun.
#include "fog_common.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler3D map;
layout(set = 0, binding = 1, r8) uniform writeonly image3D darkness;

layout(push_constant) uniform Constants {
    FogRecord fog;
} constants;

void main() {
    ivec3 t = ivec3(gl_GlobalInvocationID);
    ivec3 size = imageSize(darkness);
    if (any(greaterThanEqual(t, size))) {
        return;
    }
    vec3 extent = vec3(size);
    vec4 sun = constants.fog.sun;
    vec3 step = -vec3(sun.x, sun.z, sun.y) / extent;
    vec3 at = (vec3(t) + 0.5) / extent;
    float sum = 0.0;
    for (int i = 0; i < 16; ++i) {
        sum += textureLod(map, at + float(i) * step, 0.0).r;
    }
    imageStore(darkness, t, vec4(0.0625 * sum));
}
