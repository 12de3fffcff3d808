// One effect mesh of the synthetic release's world: a thin slab of bright cyan in the sky right
// of the box, below the HUD's button, drawn half see-through in the background effects' layer.
// The game lists its effect meshes in the frame graph's sorted lists, one list per layer, each
// item naming a draw entry whose block and constants hold the effect's matrices and its texture
// combiner's words; this slab is the box's mesh again, flattened and placed by its matrices. No
// texture: the combiner's four stages pass the base colour through. Built once, after the world;
// each frame places it through the camera, as the world's parts are.

enum {
    EffectEntry = 6,
    // Draw entry fields of an effect: the block (416 bytes, the matrices and the vertex words)
    // and the constants (288 bytes, the combiner's words), the blend mode and the cull and depth
    // state in the top three bits of a byte.
    EntryEffectBlock = 88,
    EntryEffectConstants = 96,
    EntryBlendMode = 104,
    EntryCullAndDepth = 106,
    // The sorted lists: begin and end pointers of list n at 3416 + 32 n and 3424 + 32 n.
    FgSortedLists = 3416,
    SortedListStride = 32,
    BackgroundEffects = 4,
    // A reference names a draw entry by its 64-byte unit, under the tag of effect meshes.
    EffectReferenceTag = 0x68000000,
    // Words of the block.
    EffectWorld = 0,
    EffectView = 16,
    EffectWorldView = 48,
    EffectProjection = 64,
    EffectWorldViewProjection = 80,
    EffectBlockWords = 104,
    // Words of the constants, numbered on from the block's.
    EffectScreenScale = 104,
    EffectIntensity = 140,
    EffectAlphaFactor = 163,
    EffectBaseColour = 168,
    EffectConstantWords = 72,
    // Premultiplied alpha; back faces culled, tested against the scene's depth, not written.
    EffectBlendAlpha = 0,
    EffectCullTested = 3,
};

struct SortedItem {
    unsigned int reference;
    u8 kind;
    u8 unused;
    u16 a;
    u16 b;
    u16 unused2;
};

struct Effect {
    float block[EffectBlockWords] __attribute__((aligned(16)));
    float constants[EffectConstantWords] __attribute__((aligned(16)));
    Matrix place;
    struct SortedItem item;
};

static struct Effect effect;

// Word n of the effect's draw: the block's, then the constants'.
static float* EffectWord(int n) {
    return n < EffectBlockWords ? effect.block + n : effect.constants + (n - EffectBlockWords);
}

static void BuildEffect(u8* fg) {
    // The box of edge 2, made 0.75 wide, 1.1 high and 0.1 deep, 8 away in the sky right of the
    // box: x 1.8 to 2.55, y 0.92 to 2.02.
    static const Matrix place = {0.375f, 0, 0, 0, 0, 0.55f, 0, 0,
                                 0, 0, 0.05f, 0, 2.175f, 1.47f, -8.0f, 1.0f};
    Store(effect.place, place, 16);
    *EffectWord(EffectScreenScale) = 1.0f;
    *EffectWord(EffectScreenScale + 1) = 1.0f;
    *EffectWord(EffectIntensity) = 1.0f;
    // Each of the slab's two faces over a pixel lets 0.4 of what is behind it through.
    *EffectWord(EffectAlphaFactor) = 0.6f;
    static const float cyan[3] = {0.0f, 1.0f, 1.0f};
    Store(EffectWord(EffectBaseColour), cyan, 3);

    u8* entry = Entry(EffectEntry);
    u8* mesh = world.meshes[1];
    *(u8**)(entry + EntryPart) = world.parts[1];
    *(u8**)(entry + EntryInstance) = mesh - InstanceMeshAt;
    *(u8**)(entry + EntryMesh) = mesh + GameMeshIndices;
    *(float**)(entry + EntryEffectBlock) = effect.block;
    *(float**)(entry + EntryEffectConstants) = effect.constants;
    entry[EntryBlendMode] = EffectBlendAlpha;
    entry[EntryCullAndDepth] = EffectCullTested << 5;

    effect.item.reference = EffectReferenceTag | (unsigned int)(EntryBytes / 64 * EffectEntry);
    u8* list = fg + FgSortedLists + SortedListStride * BackgroundEffects;
    *(struct SortedItem**)list = &effect.item;
    *(struct SortedItem**)(list + 8) = &effect.item + 1;
}

// The matrices through this frame's camera: the game's row-major matrices of row vectors read
// as the column-major matrices of column vectors the effect shaders multiply.
static void EffectFrame(u8* fg) {
    float* b = effect.block;
    Store(b + EffectWorld, effect.place, 16);
    Store(b + EffectView, FgFloat(fg, FgView), 16);
    Store(b + EffectProjection, FgFloat(fg, FgProjection), 16);
    Multiply(effect.place, FgFloat(fg, FgView), b + EffectWorldView);
    Multiply(b + EffectWorldView, FgFloat(fg, FgProjection), b + EffectWorldViewProjection);
}
