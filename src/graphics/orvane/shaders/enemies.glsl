// What the enemy programs share: their push block and the 896-byte draw record: the vertex
// programs' constants from float 0, the fragment programs' from float 68, the core alpha at
// float 96 and the mesh from word 192.
#include "enemy_mesh.glsl"

layout(push_constant) uniform Push {
    uvec2 draws_address;
    uvec2 point_lights_address;
    uvec2 light_grid_address;
} push;

const uint RecordBytes = 896u;
const uint FragmentConstants = 68u;
const uint CoreAlphaWord = 96u;
const uint MeshWord = 192u;
// Vertex constants: the view's 4x3 matrix, the clip matrix and the displacement's height.
const uint ViewMatrix = 0u;
const uint ClipMatrix = 16u;
const uint Lift = 64u;

Words RecordOf(uint draw) {
    return Words(Offset(push.draws_address, draw * RecordBytes));
}

uint MapOf(Words record, uint n) {
    return record.w[MeshWord + MeshMaps + n];
}
