// The synthetic release's particles: the game's particle manager with one effect and one sprite
// emitter of it, left of the box, whose particles the program's particle pass simulates and
// draws. The manager's chain of objects, its effect and owner tables and the effect library
// (descriptions, effect data and curves) are laid out as the particle capture and the particle
// kernels read them. The effect's record says where the emitter is, where it was a frame before
// (a little to the left, so that each frame's particles spread along the way between) and how
// fast it spawns; the library's description 0 says how long a particle lives, how big it is, how
// fast it rises and which curve gives its colour, a magenta that nothing else in the world has.
// Built once; every frame the particle view follows the camera and the manager runs through its
// hooked place, after the frame graph.

enum {
    ParticleManagerUpdate = 0x14A3BA0,
    // The manager's chain: manager + 8 the core, whose + 0x10 is the emitter list, + 0x18 the
    // particle view and + 0x40 the particle system, whose + 0x2C0 is its world.
    ManagerCore = 0x8,
    CoreList = 0x10,
    CoreView = 0x18,
    CoreSystem = 0x40,
    SystemWorld = 0x2C0,
    SystemCapacity = 0x168,
    SystemOwners = 0x16C,
    SystemEffects = 0x170,
    SystemEffectTables = 0x300,
    SystemOwnerTables = 0x320,
    SystemLiveEffects = 0x404,
    SystemRing = 0x6F8,
    SystemConstants = 0x728,
    // A table's buffer object: + 0x28 a record whose + 0x10 is the data.
    BufferRecord = 0x28,
    RecordData = 0x10,
    WorldDescriptions = 0x30D0,
    WorldEffectData = 0x3108,
    WorldCurves = 0x31D8,
    HolderData = 0x10,
    // The constants object: words from + 0x500, their count at + 0x700; the pool's slots are
    // word 46 of them.
    ConstantWords = 0x500,
    ConstantCount = 0x700,
    ConstantWordCount = 72,
    SceneSlotsWord = 46,
    SceneTimeWord = 32,
    ListEmitters = 0x8,
    ListCount = 0x20,
    // An emitter: its first slot, its particles, its description's holder, its group's holder,
    // its type (1: sprites) and material class.
    EmitterFirstSlot = 0x20,
    EmitterParticles = 0x24,
    EmitterHolder = 0x50,
    EmitterGroup = 0x90,
    EmitterType = 0xB4,
    EmitterClass = 0xB8,
    HolderDescription = 0x20,
    GroupList = 0x78,
    DescriptionDrawn = 0xC5,
    DescriptionDepthTest = 0xB7,
    // The particle view: world to clip (the transpose of the game's row-vector matrix, as the
    // capture reads it), the sprites' clip scale, near and far.
    ViewToClip = 0x0,
    ViewNearFar = 0xD0,
    ViewScale = 0x2F0,
    // The effect library's parts, one after another in direct memory.
    LibraryDescriptionBytes = 0x800000,
    LibraryEffectBytes = 0x2300000,
    LibraryCurveBytes = 0x100000,
    LibraryBytes = LibraryDescriptionBytes + LibraryEffectBytes + LibraryCurveBytes,
    // A description of the library: 64 words.
    DSimulatedWord = 4,
    DSlotsWord = 6,
    DLifeWord = 8,
    DSizeWord = 10,
    DVelocityWord = 12,
    DCurveWord = 16,
    // An effect's record: 48 words.
    EffectRecordWords = 48,
    EPositionWord = 0,
    EFirstSlotWord = 12,
    EPreviousWord = 16,
    ERateWord = 40,
    EFrameTimeWord = 41,
    EMostWord = 42,
    // The curve texels: 2048 columns of 8 bytes a row.
    CurveRowBytes = 2048 * 8,
    CurveRowCount = 64,
    // One effect (record 1: 0 names none) and eight owners, the first of them the emitter.
    FxEffects = 2,
    FxOwners = 8,
    FxSlots = 128,
    FxPool = 256,
};

struct Fx {
    u8 manager[0x100] __attribute__((aligned(16)));
    u8 core[0x100];
    u8 list[0x40];
    u8 view[0x400];
    u8 system[0x800];
    u8 world[0x4700];
    u8 constants[0x800];
    u8 ring[8];
    u8 buffers[2][0x40];
    u8 records[2][0x20];
    u8 holders[2][0x20];
    u8 emitter[0x100];
    void* emitters[1];
    u8 description_holder[0x40];
    u8 description[0x100];
    u8 group[0x80];
    u8 group_list[0x80];
    unsigned int effect_table[FxEffects][EffectRecordWords] __attribute__((aligned(64)));
    unsigned int owner_table[FxOwners][2] __attribute__((aligned(64)));
};

static struct Fx fx;

static void FxPut(u8* object, int at, const void* pointer) {
    *(const void**)(object + at) = pointer;
}

static float* FxFloats(void* words, int at) {
    return (float*)words + at;
}

// The colour curve: every row of columns 0 and 1 magenta, in half floats (R, G, B, A).
static void FxCurve(u8* curves) {
    static const u16 magenta[4] = {0x3C00, 0x2E66, 0x3B33, 0x3C00};
    for (int row = 0; row < CurveRowCount; ++row) {
        u16* texel = (u16*)(curves + (u64)row * CurveRowBytes);
        for (int i = 0; i < 8; ++i) {
            texel[i] = magenta[i % 4];
        }
    }
}

static void BuildFx(void) {
    u8* library = DirectMemory(LibraryBytes);
    u8* descriptions = library;
    u8* effect_data = library + LibraryDescriptionBytes;
    u8* curves = effect_data + LibraryEffectBytes;

    // Description 0: simulated here, 128 slots, a life of 3 s, rising 0.3 a second.
    unsigned int* d = (unsigned int*)descriptions;
    d[DSimulatedWord] = 1;
    d[DSlotsWord] = FxSlots;
    *FxFloats(d, DLifeWord) = 3.0f;
    *FxFloats(d, DSizeWord) = 0.012f;
    *FxFloats(d, DVelocityWord + 1) = 0.3f;
    d[DCurveWord] = 0;
    FxCurve(curves);

    // The effect at (-1.25, -0.6, -6), a frame before 0.3 to its left: 30 particles a second,
    // at most 4 a frame, a frame of 1/30 s.
    float* e = FxFloats(fx.effect_table[1], 0);
    e[EPositionWord] = -1.25f;
    e[EPositionWord + 1] = -0.6f;
    e[EPositionWord + 2] = -6.0f;
    e[EPreviousWord] = -1.55f;
    e[EPreviousWord + 1] = -0.6f;
    e[EPreviousWord + 2] = -6.0f;
    fx.effect_table[1][EFirstSlotWord] = 0;
    e[ERateWord] = 30.0f;
    e[EFrameTimeWord] = 1.0f / 30.0f;
    e[EMostWord] = 4.0f;
    fx.owner_table[0][0] = 1;
    fx.owner_table[0][1] = 0;

    FxPut(fx.manager, ManagerCore, fx.core);
    FxPut(fx.core, CoreList, fx.list);
    FxPut(fx.core, CoreView, fx.view);
    FxPut(fx.core, CoreSystem, fx.system);
    FxPut(fx.system, SystemWorld, fx.world);
    *(unsigned int*)(fx.system + SystemCapacity) = FxPool;
    *(unsigned int*)(fx.system + SystemOwners) = FxOwners;
    *(unsigned int*)(fx.system + SystemEffects) = FxEffects;
    *(u16*)(fx.system + SystemLiveEffects) = 1;
    // A ring of one entry, the one the game finished last.
    ((unsigned int*)fx.ring)[0] = 0;
    ((int*)fx.ring)[1] = 1;
    FxPut(fx.system, SystemRing, fx.ring);
    FxPut(fx.system, SystemConstants, fx.constants);
    const void* tables[2] = {fx.effect_table, fx.owner_table};
    const int table_at[2] = {SystemEffectTables, SystemOwnerTables};
    for (int t = 0; t < 2; ++t) {
        FxPut(fx.records[t], RecordData, tables[t]);
        FxPut(fx.buffers[t], BufferRecord, fx.records[t]);
        FxPut(fx.system, table_at[t], fx.buffers[t]);
    }
    FxPut(fx.holders[0], HolderData, descriptions);
    FxPut(fx.holders[1], HolderData, effect_data);
    FxPut(fx.world, WorldDescriptions, fx.holders[0]);
    FxPut(fx.world, WorldEffectData, fx.holders[1]);
    FxPut(fx.world, WorldCurves, curves);
    // The move kernel's scene words: no collision (its world-to-clip is zero), every slot of
    // the pool moved.
    *(unsigned int*)(fx.constants + ConstantCount) = ConstantWordCount;
    ((unsigned int*)(fx.constants + ConstantWords))[SceneSlotsWord] = FxPool;

    // One emitter of camera-facing sprites of class 0, drawn with the depth test, its particles
    // the first 128 slots.
    fx.emitters[0] = fx.emitter;
    FxPut(fx.list, ListEmitters, fx.emitters);
    *(unsigned int*)(fx.list + ListCount) = 1;
    *(unsigned int*)(fx.emitter + EmitterFirstSlot) = 0;
    *(unsigned int*)(fx.emitter + EmitterParticles) = FxSlots;
    FxPut(fx.emitter, EmitterHolder, fx.description_holder);
    FxPut(fx.emitter, EmitterGroup, fx.group);
    *(unsigned int*)(fx.emitter + EmitterType) = 1;
    *(unsigned int*)(fx.emitter + EmitterClass) = 0;
    FxPut(fx.description_holder, HolderDescription, fx.description);
    fx.description[DescriptionDrawn] = 1;
    fx.description[DescriptionDepthTest] = 1;
    FxPut(fx.group, GroupList, fx.group_list);
}

// The particle view through this frame's camera, then the manager's update.
static void FxFrame(u8* fg, long frame) {
    Matrix through;
    Multiply(FgFloat(fg, FgView), FgFloat(fg, FgProjection), through);
    float* to_clip = FxFloats(fx.view + ViewToClip, 0);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            to_clip[4 * c + r] = through[4 * r + c];
        }
    }
    // Sprites square on the screen: the projection's own x and y scales.
    FxFloats(fx.view + ViewScale, 0)[0] = FgFloat(fg, FgProjection)[0];
    FxFloats(fx.view + ViewScale, 0)[1] = FgFloat(fg, FgProjection)[5];
    FxFloats(fx.view + ViewNearFar, 0)[0] = *FgFloat(fg, FgNear);
    FxFloats(fx.view + ViewNearFar, 0)[1] = *FgFloat(fg, FgFar);
    *FxFloats(fx.constants + ConstantWords, SceneTimeWord) = (float)frame / 30.0f;
    typedef void (*ManagerFunction)(void* manager);
    ((ManagerFunction)Place(ParticleManagerUpdate))(fx.manager);
}
