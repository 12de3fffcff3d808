// The character meshes' vertices as the enemy and character-glass records name them: the
// vertex data, the per-vertex skin records and bone rows, the stride word (bytes per vertex in
// the low half, the bone count in the high half), a displacement texture and sixteen element
// words. Element 0 is the position, 2 the normal and 14 the tangent; the first of elements 4 to
// 13 of a two-component format is the texcoord, the next one the second texcoord.
#include "bindless.glsl"

// Words of the mesh after its first: vertices, skin, palette (addresses), stride, displacement,
// the elements and the eight texture slots.
const uint MeshSkin = 2u;
const uint MeshPalette = 4u;
const uint MeshStride = 6u;
const uint MeshDisplacement = 7u;
const uint MeshElements = 8u;
const uint MeshMaps = 24u;

struct MeshVertex {
    vec3 position;
    vec3 normal;
    vec4 tangent;
    vec2 uv;
    vec2 second_uv;
};

bool IsTexcoord(uint element) {
    uint format = element >> 8;
    return format == 2u || format == 6u || format == 12u;
}

// The vertex of the mesh whose first word is `mesh` in the record; with `bones`, blended by its
// bone rows where it has them; with a displacement slot, moved along its normal by `lift` times the slot's red.
MeshVertex FetchVertex(Words record, uint mesh, uint vertex_number, bool bones, float lift) {
    uint stride = record.w[mesh + MeshStride];
    uvec2 vertex = Offset(AddressAt(record, mesh), vertex_number * (stride & 0xFFFFu));
    MeshVertex v;
    v.position = Attribute(vertex, record.w[mesh + MeshElements], vec4(0.0)).xyz;
    v.normal = Attribute(vertex, record.w[mesh + MeshElements + 2u], vec4(0.0)).xyz;
    v.tangent = Attribute(vertex, record.w[mesh + MeshElements + 14u], vec4(0.0));
    v.uv = vec2(0.0);
    v.second_uv = vec2(0.0);
    uint found = 0u;
    for (uint e = 4u; e < 14u && found < 2u; ++e) {
        uint element = record.w[mesh + MeshElements + e];
        if (!IsTexcoord(element)) {
            continue;
        }
        vec2 uv = Attribute(vertex, element, vec4(0.0)).xy;
        if (found == 0u) {
            v.uv = uv;
        } else {
            v.second_uv = uv;
        }
        ++found;
    }
    uvec2 skin = AddressAt(record, mesh + MeshSkin);
    uvec2 palette = AddressAt(record, mesh + MeshPalette);
    // A mesh without its skin or bone rows stays as it is.
    if (bones && !IsNull(skin) && !IsNull(palette)) {
        vec4 rows[3];
        SignedBoneRows(skin, palette, stride >> 16, vertex_number, rows);
        vec4 p = vec4(v.position, 1.0);
        v.position = vec3(dot(rows[0], p), dot(rows[1], p), dot(rows[2], p));
        v.normal = vec3(dot(rows[0].xyz, v.normal), dot(rows[1].xyz, v.normal),
                        dot(rows[2].xyz, v.normal));
        v.tangent.xyz = vec3(dot(rows[0].xyz, v.tangent.xyz), dot(rows[1].xyz, v.tangent.xyz),
                             dot(rows[2].xyz, v.tangent.xyz));
    }
    uint displacement = record.w[mesh + MeshDisplacement];
    if (displacement != 0u && lift != 0.0) {
        v.position += v.normal * lift * TexelAt(displacement, v.uv).r;
    }
    return v;
}

// The record's 4x3 matrix from float `first`: columns at first, first + 4, first + 8, the
// translation at first + 12.
vec3 Place(Words record, uint first, vec3 p) {
    return RowAt(record, first).xyz * p.x +
           RowAt(record, first + 4u).xyz * p.y + RowAt(record, first + 8u).xyz * p.z +
           RowAt(record, first + 12u).xyz;
}

vec3 Turn(Words record, uint first, vec3 v) {
    return RowAt(record, first).xyz * v.x + RowAt(record, first + 4u).xyz * v.y +
           RowAt(record, first + 8u).xyz * v.z;
}

// The clip position by the column-major 4x4 matrix from float `first`, with the scene's
// reversed depth.
vec4 Clip(Words record, uint first, vec3 p) {
    vec4 clip = MatrixAt(record, first) * vec4(p, 1.0);
    clip.z = 0.5 * (clip.w - clip.z);
    return clip;
}
