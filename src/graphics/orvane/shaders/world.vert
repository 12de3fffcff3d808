#version 460
// The world layout: each vertex is fetched by its index from the memory its draw record names
// and placed by the record's clip rows. With CLIP_HISTORY the character's clip positions are kept
// for the next frame and last frame's are handed on, so the fragments know how they moved. With
// SPEEDUPS records marked as the compact standard layout skip the layout words. A draw with bones
// is placed by its vertices' bone rows; deformed draws come skinned already.
#include "world_common.glsl"
#include "skinning.glsl"

layout(location = 0) flat out uint record_index;
layout(location = 1) out vec2 texcoord;
layout(location = 2) out vec3 normal;
layout(location = 3) out vec4 vertex_colour;
#ifdef CLIP_HISTORY
layout(location = 4) out vec4 clip_now;
layout(location = 5) out vec4 clip_before;
#endif

void main() {
    // The draw record rides in the upper 16 bits of the vertex index, the vertex in the lower.
    uint vertex_number = uint(gl_VertexIndex) & 0xFFFFu;
    record_index = uint(gl_VertexIndex) >> 16;
    Words record = DrawRecord(record_index);
    uvec2 vertices = uvec2(record.w[VertexAddress], record.w[VertexAddress + 1u]);
    uint stride = record.w[StrideWord];
    uvec2 vertex = Offset(vertices, vertex_number * (stride & ~StandardBit));
    vec3 position;
    vec4 n;
#ifdef SPEEDUPS
    if ((stride & StandardBit) != 0u) {
        Words at = Words(vertex);
        position = vec3(uintBitsToFloat(at.w[0]), uintBitsToFloat(at.w[1]),
                        uintBitsToFloat(at.w[2]));
        n = unpackSnorm4x8(at.w[3]);
        texcoord = Attribute(vertex, record.w[TexcoordWord], vec4(0.0)).xy;
    } else
#endif
    {
        position = Attribute(vertex, record.w[PositionWord], vec4(0.0)).xyz;
        n = Attribute(vertex, record.w[NormalWord], vec4(0.0));
        texcoord = Attribute(vertex, record.w[TexcoordWord], vec4(0.0)).xy;
    }
    vertex_colour = Attribute(vertex, record.w[ColourWord], vec4(1.0));
    uvec2 skin = uvec2(record.w[SkinWord], record.w[SkinWord + 1u]);
    uvec2 palette = uvec2(record.w[PaletteWord], record.w[PaletteWord + 1u]);
    uint bones = record.w[BonesWord];
    if (bones != 0u && !IsNull(skin) && !IsNull(palette)) {
        BoneRows rows = RowsOf(skin, palette, bones, vertex_number);
        position = Place(rows, position);
        n.xyz = Turn(rows, n.xyz);
    }
    mat4 place = MatrixAt(record, RowsPlace);
    normal = mat3(place) * n.xyz;
    gl_Position = MatrixAt(record, RowsClip) * vec4(position, 1.0);
#ifdef CLIP_HISTORY
    clip_now = gl_Position;
    clip_before = vec4(0.0);
    uint character = record.w[RecordWord];
    if (character != 0u && character <= constants.character_room) {
        Words block = Words(Offset(constants.scene_characters, (character - 1u) * CharacterWords * 4u));
        uint kept = block.w[ClipOffsetWord];
        uint before = block.w[PreviousOffsetWord];
        if (kept != NoClip && !IsNull(constants.clip_history)) {
            Clips now = Clips(Offset(constants.clip_history, (kept + vertex_number) * 12u));
            now.v[0] = gl_Position.x;
            now.v[1] = gl_Position.y;
            now.v[2] = gl_Position.w;
        }
        if (before != NoClip && constants.last_clip_valid != 0u &&
            !IsNull(constants.last_clip_history)) {
            Clips was = Clips(Offset(constants.last_clip_history, (before + vertex_number) * 12u));
            clip_before = vec4(was.v[0], was.v[1], 0.0, was.v[2]);
        }
    }
#endif
}
