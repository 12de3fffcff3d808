#version 460
// Cloud density and darkness per froxel: the game's cumulus layers and the two baked maps at a
// jittered point of the froxel, blended with the previous frame's value where the froxel lay
// then. With SPEEDUPS every invocation works and only the write is bounded.
#extension GL_EXT_nonuniform_qualifier : require
#include "fog_common.glsl"

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform sampler3D last_clouds;
layout(set = 0, binding = 2) uniform sampler3D stratus;
layout(set = 0, binding = 3) uniform sampler3D stratus_darkness;
layout(set = 0, binding = 4) uniform sampler3D region;
layout(set = 0, binding = 5) uniform sampler3D region_darkness;
layout(set = 0, binding = 6, rg8) uniform writeonly image3D clouds_out;
layout(set = 1, binding = 0) uniform texture2D textures[];
layout(set = 1, binding = 1) uniform sampler repeat_sampler;

layout(push_constant) uniform Constants {
    FogRecord fog;
    LightRecord light;
} constants;

float Cumulus(FogRecord fog, vec4 f) {
    uint slot = fog.cumulus_texture & TextureSlotMask;
    slot = slot > HighestTexture ? 0u : slot;
    float density = 0.0;
    for (int i = 0; i < 3; ++i) {
        vec4 c = fog.cumulus[i];
        vec4 o = fog.cumulus_offsets[i];
        if (c.z > 0.0) {
            float d = min(1.0, abs(f.y - c.x) * c.y);
            float t = 1.0;
            if (slot != 0u && d < 1.0) {
                t = textureLod(sampler2D(textures[nonuniformEXT(slot)], repeat_sampler),
                               (f.xz + o.xy) * c.w, 0.0).r;
            }
            density += c.z * t * (1.0 - d * d * d);
        }
    }
    return density;
}

void main() {
    uvec3 froxel = gl_GlobalInvocationID;
    bool inside = froxel.x < FogColumns && froxel.y < FogRows && froxel.z < FogSlices;
#ifndef SPEEDUPS
    if (!inside) {
        return;
    }
#endif
    FogRecord fog = constants.fog;
    float z0 = float(froxel.z) / float(FogSlices);
    float z1 = float(froxel.z + 1u) / float(FogSlices);
    float r = FroxelRandom(fog.time, froxel, z0);
    float u = 0.5 * (z0 * z0 + z1 * z1) + 0.15 * r * (z1 * z1 - z0 * z0);
    vec2 s = vec2((2.0 * float(froxel.x) + 0.15 * r) / float(FogColumns) - 1.0,
                  1.0 - (2.0 * float(froxel.y) - 0.15 * r) / float(FogRows));
    vec4 f = fog.view_to_fog * FroxelView(fog, u, s);

    float density = Cumulus(fog, f);
    float darkness = 0.0;
    for (int j = 0; j < 2; ++j) {
        vec4 l = fog.layers[j];
        vec4 o = fog.layer_offsets[j];
        if (l.z > 0.0) {
            vec3 at = vec3(o.x + l.w * f.x, o.y + l.w * f.z, (f.y - l.x) * l.y + 0.5);
            // One texel of the map's depth beyond either end still reads the map.
            int depth = j == 0 ? textureSize(stratus, 0).z : textureSize(region, 0).z;
            float margin = 1.0 / float(depth);
            if (at.z >= -margin && at.z <= 1.0 + margin) {
                if (j == 0) {
                    density += l.z * textureLod(stratus, at, 0.0).r;
                    darkness += o.z * textureLod(stratus_darkness, at, 0.0).r;
                } else {
                    density += l.z * textureLod(region, at, 0.0).r;
                    darkness += o.z * textureLod(region_darkness, at, 0.0).r;
                }
            }
        }
    }

    vec2 last = textureLod(last_clouds,
                           PreviousFroxel(fog, constants.light, froxel, 0.5 * (z0 * z0 + z1 * z1)),
                           0.0).rg;
    vec4 value = vec4(mix(last.r, min(1.0, 8.0 * density), 0.38), mix(last.g, darkness, 0.18),
                      0.0, 0.0);
#ifdef SPEEDUPS
    if (inside) {
        imageStore(clouds_out, ivec3(froxel), value);
    }
#else
    imageStore(clouds_out, ivec3(froxel), value);
#endif
}
