// What the forward world shaders share: the push block the draw lists push and the layout words
// of their draw records.
#include "world_access.glsl"

// A character vertex in the clip history: its clip x, y and w, the 12 bytes a vertex that the
// history's halves hold (its motion needs no depth).
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Clips {
    float v[3];
};

layout(push_constant) uniform Constants {
    uvec2 scene_draws;
    uvec2 scene_characters;
    uvec2 scene_decals;
    uvec2 light;
    vec2 target_inverse;
    uvec2 lights;
    uvec2 grid;
    uint glow_pass;
    uint last_clip_valid;
    uvec2 clip_history;
    uvec2 last_clip_history;
    uint character_room;
    uint reserved;
#ifdef CATCHER_COUNTS
    uint catcher_reserved[8];
    uvec2 catcher_counts;
#endif
} constants;

// Words of a draw record (224 bytes).
const uint DrawWords = 56u;
const uint RowsPlace = 0u;
const uint RowsClip = 16u;
const uint FirstParameters = 32u;
const uint SecondParameters = 36u;
const uint VertexAddress = 40u;
const uint StrideWord = 42u;
const uint PositionWord = 43u;
const uint TexcoordWord = 44u;
const uint ImageWord = 45u;
const uint SkinWord = 46u;
const uint PaletteWord = 48u;
const uint BonesWord = 50u;
const uint NormalWord = 52u;
const uint TangentWord = 53u;
const uint ColourWord = 54u;
const uint RecordWord = 55u;
// The stride's top bit marks the compact standard layout.
const uint StandardBit = 0x80000000u;
// Words of a 656-byte record.
const uint CharacterWords = 164u;
const uint ClipOffsetWord = 162u;
const uint PreviousOffsetWord = 163u;
const uint NoClip = 0xFFFFFFFFu;
// The Light record: toward the light, after the cascade matrices.
const uint TowardLightWord = 144u;

Words DrawRecord(uint index) {
    return Words(Offset(constants.scene_draws, index * DrawWords * 4u));
}

