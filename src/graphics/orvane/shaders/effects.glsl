// What the effect programs share: their push block, the 784-byte draw record's word numbers and
// the bindless textures.
#extension GL_EXT_nonuniform_qualifier : require
#include "world_access.glsl"

// The texture set's last element; slots are masked with it.
layout(constant_id = 100) const uint TextureSlotMask = 65535u;
layout(set = 0, binding = 0) uniform texture2D textures[];
layout(set = 0, binding = 1) uniform sampler repeat_sampler;

layout(push_constant) uniform Push {
    uvec2 draws_address;
    uvec2 lights_address;
    uvec2 point_lights_address;
    uvec2 light_grid_address;
    uvec2 draw_address;
} push;

const uint RecordBytes = 784u;
// The mesh: vertices, skin, palette (addresses), stride, then the attribute words and slots.
const uint VerticesWord = 176u;
const uint SkinWord = 178u;
const uint PaletteWord = 180u;
const uint StrideWord = 182u;
const uint PositionWord = 183u;
const uint TexcoordWord = 184u;
const uint Texcoord1Word = 185u;
const uint NormalWord = 186u;
const uint TangentWord = 187u;
const uint ColorWord = 188u;
const uint DisplacementWord = 189u;
const uint ColorMapsWord = 190u;

uvec2 AddressAt(Words words, uint i) {
    return uvec2(words.w[i], words.w[i + 1u]);
}

vec4 TexelAt(uint slot, vec2 coordinate) {
    return textureLod(sampler2D(textures[nonuniformEXT(slot & TextureSlotMask)], repeat_sampler),
                      coordinate, 0.0);
}
