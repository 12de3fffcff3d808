#version 460
// The self-translucent draws: the draw record is the instance, each vertex is fetched by its
// index from the memory the record names, blended by up to four bones of its palette when the
// record has bones, and placed by the record's clip rows. The scene depth runs from 1 at the near
// plane to 0 at the far plane.
#include "world_records.glsl"

layout(push_constant) uniform Constants {
    Draws scene_draws;
    // Records past the array draw nothing.
    uint draw_count;
    uint reserved;
} constants;

layout(location = 0) flat out vec4 color_scale;

// The blend of up to four bones' 3x4 rows by the vertex's weights; an index past the palette
// adds nothing.
vec3 Skinned(vec3 position, uvec2 skin, uvec2 palette, uint bones, uint vertex) {
    Words s = Words(Offset(skin, vertex * 16u));
    vec4 weights = vec4(unpackHalf2x16(s.w[0]), unpackHalf2x16(s.w[1]));
    int indices[4] = int[4](int(s.w[2] << 16) >> 16, int(s.w[2]) >> 16, int(s.w[3] << 16) >> 16,
                            int(s.w[3]) >> 16);
    vec4 rows[3] = vec4[3](vec4(0.0), vec4(0.0), vec4(0.0));
    for (int i = 0; i < 4; ++i) {
        if (indices[i] < 0 || uint(indices[i]) >= bones) {
            continue;
        }
        Words bone = Words(Offset(palette, uint(indices[i]) * 48u));
        for (uint r = 0u; r < 3u; ++r) {
            rows[r] += weights[i] * RowAt(bone, 4u * r);
        }
    }
    vec4 p = vec4(position, 1.0);
    return vec3(dot(rows[0], p), dot(rows[1], p), dot(rows[2], p));
}

void main() {
    uint record = uint(gl_InstanceIndex);
    if (record >= constants.draw_count) {
        color_scale = vec4(0.0);
        gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    Draw d = constants.scene_draws.draws[record];
    uint vertex_number = uint(gl_VertexIndex);
    uvec2 vertex = Offset(d.vertices, vertex_number * (d.stride & 0x7FFFFFFFu));
    vec3 position = Attribute(vertex, d.position, vec4(0.0)).xyz;
    if (d.bones != 0u && !IsNull(d.skin) && !IsNull(d.palette)) {
        position = Skinned(position, d.skin, d.palette, d.bones, vertex_number);
    }
    vec4 clip = d.world_view_projection * vec4(position, 1.0);
    clip.z = (clip.w - clip.z) * 0.5;
    gl_Position = clip;
    color_scale = d.color_scale;
}
