// What the character-glass programs share: their push block and the 560-byte draw record: the
// vertex constants from float 0, the glass constants from float 80 and the mesh from word 108.
#include "enemy_mesh.glsl"

layout(push_constant) uniform Push {
    uvec2 draws_address;
} push;

const uint RecordBytes = 560u;
const uint GlassConstants = 80u;
const uint MeshWord = 108u;
const uint ViewMatrix = 0u;
const uint ClipMatrix = 16u;
// The three cascades' shadow matrices.
const uint ShadowMatrices = 32u;

Words RecordOf(uint draw) {
    return Words(Offset(push.draws_address, draw * RecordBytes));
}
