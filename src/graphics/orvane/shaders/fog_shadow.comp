#version 460
// The sun's visibility per froxel from the shadow cascades, at a jittered point of the froxel,
// blended with the previous frame's value where the froxel lay then.
#include "fog_common.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform sampler3D last_shadow;
layout(set = 0, binding = 1, r8) uniform writeonly image3D shadow_out;
// The shadow cascades' set: the near map's two layers, and the far map.
layout(set = 1, binding = 0) uniform sampler2DArrayShadow shadow_map;
layout(set = 1, binding = 2) uniform sampler2DShadow last_shadow_map;

layout(push_constant) uniform Constants {
    FogRecord fog;
    LightRecord light;
} constants;

void main() {
    uvec3 froxel = gl_GlobalInvocationID;
    if (froxel.x >= FogColumns || froxel.y >= FogRows || froxel.z >= FogSlices) {
        return;
    }
    FogRecord fog = constants.fog;
    LightRecord light = constants.light;
    float z0 = float(froxel.z) / float(FogSlices);
    float z1 = float(froxel.z + 1u) / float(FogSlices);
    float r = FroxelRandom(fog.shadow_time, froxel, z0);
    float j = 0.18 * r;
    float u = z0 * z0 + r * (z1 * z1 - z0 * z0);
    vec2 s = vec2((2.0 * float(froxel.x) + j) / float(FogColumns) - 1.0,
                  1.0 - (2.0 * float(froxel.y) - j) / float(FogRows));
    vec4 p = FroxelView(fog, u, s);

    float distance = -p.z;
    int cascade = distance < light.split_depths.y ? 0 : (distance < light.split_depths.z ? 1 : 2);
    vec4 clip = light.shadow_projection[cascade] * p;
    vec3 q = clip.xyz / clip.w;
    float visibility;
    if (cascade < 2) {
        visibility = textureGrad(shadow_map, vec4(q.xy, float(cascade), q.z), vec2(0.0),
                                 vec2(0.0));
    } else {
        visibility = textureGrad(last_shadow_map, q, vec2(0.0), vec2(0.0));
    }

    float last = textureLod(last_shadow, PreviousFroxel(fog, light, froxel, z0 * z0), 0.0).r;
    imageStore(shadow_out, ivec3(froxel), vec4(mix(last, visibility, 0.14)));
}
