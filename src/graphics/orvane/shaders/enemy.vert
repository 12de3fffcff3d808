#version 460
// Places an enemy mesh's vertex (its index from the meshes' 16-bit index buffer) by its draw
// record, the instance: through the record's view matrix for the shading and its clip matrix
// for the position. BONES first blends it by its bone rows; SECOND_UV passes the second texcoord
// on as well.
#include "enemies.glsl"

layout(location = 0) out vec4 tangent_out;
// The normal, then the view vector's x; the view vector's y and z, then the texcoord.
layout(location = 1) out vec4 normal_out;
layout(location = 2) out vec4 view_out;
#ifdef SECOND_UV
layout(location = 3) out vec2 second_uv;
#endif
layout(location = 15) flat out uint draw_index;

void main() {
    draw_index = uint(gl_InstanceIndex);
    Words record = RecordOf(draw_index);
#ifdef BONES
    const bool bones = true;
#else
    const bool bones = false;
#endif
    MeshVertex v =
        FetchVertex(record, MeshWord, uint(gl_VertexIndex), bones, FloatAt(record, Lift));
    vec3 seen = Place(record, ViewMatrix, v.position);
    // Toward the eye.
    vec3 toward = -seen;
    tangent_out = vec4(normalize(Turn(record, ViewMatrix, v.tangent.xyz)), v.tangent.w);
    normal_out = vec4(normalize(Turn(record, ViewMatrix, v.normal)), toward.x);
    view_out = vec4(toward.yz, v.uv);
#ifdef SECOND_UV
    second_uv = v.second_uv;
#endif
    gl_Position = Clip(record, ClipMatrix, v.position);
}
