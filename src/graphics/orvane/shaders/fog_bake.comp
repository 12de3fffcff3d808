#version 460
// One of the two cloud maps baked from the game's noise: a threshold over the noise, raised
// towards the map's top and bottom and by the map's cumulus texture.
#extension GL_EXT_nonuniform_qualifier : require
#include "fog_common.glsl"

layout(local_size_x = 8, local_size_y = 8) in;
layout(constant_id = 100) const uint HighestTexture = 32767u;
layout(set = 0, binding = 0) uniform sampler3D fbm;
layout(set = 0, binding = 1, r8) uniform writeonly image3D map;
layout(set = 1, binding = 0) uniform texture2D textures[];
layout(set = 1, binding = 1) uniform sampler repeat_sampler;

layout(push_constant) uniform Constants {
    FogRecord fog;
    uint layer;
} constants;

void main() {
    ivec3 t = ivec3(gl_GlobalInvocationID);
    if (any(greaterThanEqual(t, imageSize(map)))) {
        return;
    }
    FogRecord fog = constants.fog;
    uint n = min(constants.layer, 1u);
    vec4 b0 = fog.bakes[2u * n];
    vec4 b1 = fog.bakes[2u * n + 1u];
    float h = (float(t.z) + 0.5) / 32.0;
    float edge = min(1.0, 2.0 * abs(h - 0.5)) * (h > 0.5 ? b0.x : b0.y);
    float noise = textureLod(fbm, vec3(t) / 128.0, 0.0).r;
    // An index that names no image counts as none.
    uint slot = fog.bake_cumulus[n] & TextureSlotMask;
    slot = slot > HighestTexture ? 0u : slot;
    float c = 1.0;
    if (slot != 0u) {
        c = textureLod(sampler2D(textures[nonuniformEXT(slot)], repeat_sampler),
                       vec2(t.xy) / 128.0, 0.0).r;
    }
    float threshold = b0.z + b0.w * c + edge;
    float value = pow(clamp((noise - (1.0 - threshold)) / b1.x, 0.0, 1.0), b1.y);
    imageStore(map, t, vec4(value));
}
