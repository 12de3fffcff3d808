// What the effect programs share: their push block and the 784-byte draw record's word numbers.
#include "bindless.glsl"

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
