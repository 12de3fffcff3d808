#version 460
// The world's opaque draws: the record rides in the upper 16 bits of the vertex index, the
// vertex in the lower; the scene depth runs from 1 at the near plane to 0 at the far plane. A
// draw with bones is placed by its vertices' bone rows; deformed draws come skinned already.
#include "surface_common.glsl"
#include "skinning.glsl"

layout(location = 0) flat out uint record_index;
// The material's number (0 for none), its flags and the draw's texture.
layout(location = 1) flat out uvec3 words;
layout(location = 2) flat out vec4 color_scale;
layout(location = 3) out vec3 view_normal;
layout(location = 4) out vec4 view_tangent;
layout(location = 5) out vec4 texcoord;
layout(location = 6) out vec4 vertex_color;
layout(location = 7) out vec3 shade;

void Miss(uint bit) {
    if (!IsNull(uvec2(constants.misses))) {
        atomicOr(constants.misses.w[0], bit);
    }
}

void main() {
    uint vertex_number = uint(gl_VertexIndex) & 0xFFFFu;
    record_index = uint(gl_VertexIndex) >> 16;
    if (record_index >= constants.draw_count) {
        // Every corner of the draw's triangles lands on one point: nothing is drawn.
        Miss(1u);
        record_index = 0u;
        words = uvec3(0u);
        color_scale = vec4(0.0);
        view_normal = vec3(0.0);
        view_tangent = vec4(0.0);
        texcoord = vec4(0.0);
        vertex_color = vec4(0.0);
        shade = vec3(0.0);
        gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    Draw d = constants.scene_draws.draws[record_index];
    uvec2 vertex = Offset(d.vertices, vertex_number * d.stride);
    vec3 position = Attribute(vertex, d.position, vec4(0.0)).xyz;
    vec4 n = Attribute(vertex, d.normal, vec4(0.0));
    vec4 t = Attribute(vertex, d.tangent, vec4(0.0));
    vec2 uv = Attribute(vertex, d.texcoord, vec4(0.0)).xy;
    vertex_color = Attribute(vertex, d.vertex_color, vec4(1.0));
    vec3 placed = position;
    if (d.bones != 0u && !IsNull(d.skin) && !IsNull(d.palette)) {
        BoneRows rows = RowsOf(d.skin, d.palette, d.bones, vertex_number);
        placed = Place(rows, position);
        n.xyz = Turn(rows, n.xyz);
        t.xyz = Turn(rows, t.xyz);
    }

    // A material or layer material past its array draws as a draw without material.
    uint material = d.material;
    uint flags = 0u;
    vec4 low = vec4(0.0);
    vec4 high = vec4(0.0);
    if (material > constants.material_count) {
        Miss(2u);
        material = 0u;
    }
    if (material != 0u) {
        Material m = constants.scene_materials.materials[material - 1u];
        flags = m.flags;
        low = m.gradation_low;
        high = m.gradation_high;
        if ((flags & (LayersBit | GemBit | RoomBit)) != 0u &&
            m.layer_material >= constants.layer_count) {
            Miss(4u);
            material = 0u;
            flags = 0u;
        }
    }
    words = uvec3(material, flags, d.texture);
    color_scale = d.color_scale;
    mat3 to_view = mat3(d.world_view);
    view_normal = to_view * n.xyz;
    view_tangent = vec4(to_view * t.xyz, t.w);
    texcoord = vec4(material == 0u ? d.texcoord_transform.xy + d.texcoord_transform.zw * uv : uv,
                    0.0, 0.0);

    shade = vec3(1.0);
    if ((flags & (GradationBit | GemBit | RoomBit)) != 0u) {
        shade = mix(low.rgb, high.rgb, clamp(high.w * (position.y - low.w), 0.0, 1.0));
    }
    // The kinds take precedence as the fragment programs test them: layers, gem, room.
    if ((flags & (LayersBit | GemBit)) == GemBit) {
        shade = (d.world_view * vec4(placed, 1.0)).xyz;
    }
    if ((flags & (LayersBit | GemBit | RoomBit)) == RoomBit) {
        shade = position;
        vertex_color = vec4(n.xyz, 0.0);
    }
    vec4 clip = d.world_view_projection * vec4(placed, 1.0);
    clip.z = (clip.w - clip.z) * 0.5;
    gl_Position = clip;
}
