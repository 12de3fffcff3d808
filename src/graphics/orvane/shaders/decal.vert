#version 460
// A decal's box: 36 corners of 12 triangles, one decal record per instance.
#include "decal_common.glsl"

layout(location = 0) flat out uint decal_index;

const uint Triangles[36] = uint[36](2, 1, 0, 0, 3, 2, 4, 5, 6, 6, 7, 4, 5, 1, 6, 1, 2, 6, 4, 7, 0,
                                    7, 3, 0, 7, 6, 3, 6, 2, 3, 5, 4, 1, 4, 0, 1);
const vec3 Corners[8] = vec3[8](vec3(-1, -1, 1), vec3(1, -1, 1), vec3(1, -1, 0), vec3(-1, -1, 0),
                                vec3(-1, 1, 1), vec3(1, 1, 1), vec3(1, 1, 0), vec3(-1, 1, 0));

void main() {
    decal_index = uint(gl_InstanceIndex);
    vec3 corner = Corners[Triangles[uint(gl_VertexIndex) % 36u]];
    vec4 clip = constants.scene_decals.decals[decal_index].world_view_projection * vec4(corner, 1.0);
    clip.z = (clip.w - clip.z) * 0.5;
    gl_Position = clip;
}
