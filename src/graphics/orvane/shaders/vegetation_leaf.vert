#version 460
// Vertex v of a leaf draw (the instance names the record). LEAF_SHADOW places it in a shadow
// cascade instead, through the record's world matrix and the cascade's first matrix, as the
// shadow casters are placed; DEADLINE then drops it once the device clock has passed the shadow
// pass's deadline.
#include "vegetation_leaves.glsl"
#ifdef DEADLINE
#extension GL_EXT_shader_realtime_clock : require
#endif

#ifdef LEAF_SHADOW
layout(push_constant) uniform Constants {
    uvec2 scene_leaves;
    uvec2 shadows;
    uint cascade;
    uint zero;
};
const uint DeadlineWord = 688u / 4u;
#else
layout(push_constant) uniform Constants {
    uvec2 scene_leaves;
};
#endif

layout(location = 0) out vec2 texcoord;
layout(location = 1) flat out uint record;

void main() {
    record = uint(gl_InstanceIndex);
    Words leaf = LeafAt(scene_leaves, record);
    LeafPoint p = LeafVertex(leaf, uint(gl_VertexIndex));
    texcoord = p.card;
    if (!p.drawn) {
        gl_Position = vec4(0.0);
        return;
    }
#ifdef LEAF_SHADOW
    Words block = Words(shadows);
    mat4 view_projection = MatrixAt(block, 16u + 16u * 3u * min(cascade, 2u));
    vec4 clip = view_projection * (MatrixAt(leaf, LeafWorld) * vec4(p.position, 1.0));
    if (clip.w > 0.5) {
        clip.z = max(clip.z, -clip.w);
    }
    clip.z = 0.5 * (clip.z + clip.w);
#ifdef DEADLINE
    uvec2 now = clockRealtime2x32EXT();
    uvec2 deadline = uvec2(block.w[DeadlineWord], block.w[DeadlineWord + 1u]);
    if (now.y > deadline.y || (now.y == deadline.y && now.x > deadline.x)) {
        clip = vec4(2.0, 2.0, 2.0, 1.0);
    }
#endif
#else
    vec4 clip = MatrixAt(leaf, LeafWorldViewProjection) * vec4(p.position, 1.0);
    clip.z = 0.5 * (clip.w - clip.z);
#endif
    gl_Position = clip;
}
