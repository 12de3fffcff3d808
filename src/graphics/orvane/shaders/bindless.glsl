// The bindless texture set as the effect and character programs sample it, with record reads
// through device addresses.
#extension GL_EXT_nonuniform_qualifier : require
#include "world_access.glsl"

// The texture set's last element; slots are masked with it.
layout(constant_id = 100) const uint TextureSlotMask = 65535u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

vec4 TexelAt(uint slot, vec2 coordinate) {
    return textureLod(sampler2D(textures[nonuniformEXT(slot & TextureSlotMask)], repeat_sampler),
                      coordinate, 0.0);
}

uvec2 AddressAt(Words words, uint i) {
    return uvec2(words.w[i], words.w[i + 1u]);
}

// Rounded to half precision, as the scene's colour keeps it.
vec4 Half(vec4 v) {
    return vec4(unpackHalf2x16(packHalf2x16(v.xy)), unpackHalf2x16(packHalf2x16(v.zw)));
}
