#version 460
// Places a glassy character part's vertex (its index from the meshes' 16-bit index buffer) by
// its draw record, the instance, and finds it in the three shadow cascades a little off its
// surface. BONES first blends it by its bone rows.
#include "character_glass.glsl"

layout(location = 0) out vec4 tangent_out;
layout(location = 1) out vec4 shadow0;
layout(location = 2) out vec4 shadow1;
layout(location = 3) out vec4 shadow2;
// The normal, then the position's x; the position's y and z, then the texcoord.
layout(location = 4) out vec4 normal_out;
layout(location = 5) out vec4 position_out;
layout(location = 15) flat out uint draw_index;

void main() {
    draw_index = uint(gl_InstanceIndex);
    Words record = RecordOf(draw_index);
#ifdef BONES
    const bool bones = true;
#else
    const bool bones = false;
#endif
    MeshVertex v = FetchVertex(record, MeshWord, uint(gl_VertexIndex), bones, 0.0);
    vec3 placed = Place(record, ViewMatrix, v.position);
    vec3 normal = Turn(record, ViewMatrix, v.normal);
    vec4 off_surface = vec4(placed + 0.1 * normal, 1.0);
    shadow0 = MatrixAt(record, ShadowMatrices) * off_surface;
    shadow1 = MatrixAt(record, ShadowMatrices + 16u) * off_surface;
    shadow2 = MatrixAt(record, ShadowMatrices + 32u) * off_surface;
    tangent_out = vec4(normalize(Turn(record, ViewMatrix, v.tangent.xyz)), v.tangent.w);
    normal_out = vec4(normalize(normal), placed.x);
    position_out = vec4(placed.yz, v.uv);
    gl_Position = Clip(record, ClipMatrix, v.position);
}
