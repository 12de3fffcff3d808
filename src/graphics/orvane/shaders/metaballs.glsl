// What the blob programs share: reads of a blob's 512-byte record through its
// 64-bit address, and the surface-normal encoding.
#include "world_access.glsl"

const uint RecordBytes = 512u;
// Words of a record: the blob's constants first (matrices as in the world's draw records),
// the pixel block, then the mesh.
const uint WorldViewWord = 0u;
const uint ClipWord = 16u;
const uint AlbedoWord = 96u;
const uint SurfaceWord = 100u;
const uint AlphaWord = 104u;
const uint VerticesWord = 108u;
const uint SkinWord = 110u;
const uint PaletteWord = 112u;
const uint StrideWord = 114u;
const uint PositionWord = 115u;
const uint NormalWord = 118u;

Words RecordAt(uvec2 draws, uint draw) {
    return Words(Offset(draws, draw * RecordBytes));
}

vec2 EncodeNormal(vec3 n) {
    return n.xy / max(length(n.xy), 0.001) * sqrt(abs(0.5 - 0.5 * n.z));
}

vec3 DecodeNormal(vec2 e) {
    float ee = dot(e, e);
    return vec3(2.0 * e * sqrt(max(1.0 - ee, 0.0)), 1.0 - 2.0 * ee);
}
