/* Byte offsets in the game's mesh, model and part records, as the game's mesh builder leaves
   them: one table for the stand-in game's guest code and for the host tests' game meshes. Plain
   C, so that both compilers read it. */
#ifndef ORVANE_TESTS_GAME_LAYOUT_H
#define ORVANE_TESTS_GAME_LAYOUT_H

enum {
    GameMeshObjectBytes = 512,
    /* u16: 6 for a mesh the cache takes. */
    GameMeshKind = 10,
    /* The vertex stream: its descriptor pointer, then at +24 the stride (u16), at +28 the
       attribute count (u16), at +36 the position's attribute index, at +38, +39 and +50 the
       indices of the attributes of fixed formats, at +52 four bytes per attribute (format,
       unused, offset, semantic). */
    GameMeshStream = 96,
    GameStreamStride = 24,
    GameStreamAttributeCount = 28,
    GameStreamPosition = 36,
    GameStreamNormal = 38,
    GameStreamColour = 39,
    GameStreamHalves = 50,
    GameStreamAttributes = 52,
    /* u32: the cache's slot number, 0x10000 for none. */
    GameMeshSlot = 388,
    /* The index descriptor pointer. */
    GameMeshIndices = 392,
    GameMeshSkin = 424,
    GameSkinStream = 104,
    /* A descriptor: the data pointer, at +8 its size in bytes (u32). */
    GameDescriptorSize = 8,
    GameModelObjectBytes = 256,
    GameModelParts = 176,
    GameModelPartCount = 184,
    /* Parts are 80 bytes, their mesh pointer first. */
    GamePartBytes = 80
};

#endif
