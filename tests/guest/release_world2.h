// The rest of the synthetic release's world, added to the floor and the box of release_world.h:
// fog that thickens with the distance, one point light over the floor left of the box, and a
// second box far to the right, the far half of its sunlit face behind a pane of glass, and a
// small skinned box in the sky over the box, placed by its one bone, which moves it from side
// to side. Built once, after the world; the frame graph keeps what is set here, and each frame
// moves the bone. The fog comes on with the pad's triangle: its volumes cost the software GPU
// more than the other runs' timings allow, so only the run that looks for it asks for it. The
// columns at a fifth, a third and four fifths of the picture are kept to the floor and the
// sky: the photo mode's checks find the horizon there.

enum {
    // The renderer object's two fog objects, each naming one 64 x 64 x 64 noise volume.
    RendererNoise0 = 15984,
    RendererNoise1 = 16168,
    NoiseBytes = 64 * 64 * 64,
    // Frame-graph fog fields.
    FgFogEye = 432,
    FgScatterThickness = 2228,
    FgScatterLight = 2232,
    FgAirPhase = 2236,
    FgCloudPhase = 2240,
    FgExtinction = 2244,
    FgHaze = 2248,
    FgFogTop = 2252,
    FgNoiseFrequency = 2256,
    FgNoiseScale = 2260,
    FgNoiseAttenuation = 2264,
    FgCumulusHeights = 2280,
    FgCumulusWidths = 2292,
    FgCumulusDensities = 2304,
    FgCumulusFrequencies = 2328,
    FgCloudDarkness = 2340,
    FgFogShadows = 2344,
    FgCloudShadow = 2348,
    FgFirstLayer = 2352,
    FgSecondLayer = 2408,
    FgPuddleHeight = 2464,
    FgPuddleDensity = 2468,
    FgFogColour = 2472,
    FgScatterColour = 2488,
    FgFogView = 3344,
    // The point lights: a list of 48-byte records, their count, how many cast shadows.
    FgLights = 3088,
    FgLightCount = 3096,
    FgShadowedLights = 3100,
    GlassCategory = 18,
    // Glass material fields.
    GlassMaterialBytes = 192,
    GlassLightColour = 80,
    GlassLightDirection = 96,
    GlassNormalTransform = 112,
    GlassReflectance = 128,
    GlassTranslucency = 144,
    GlassRefraction = 160,
    GlassProjection = 176,
    GlassRoughness = 184,
    GlassNormalScale = 188,
    // Parts, entries and the texture of this part of the world.
    FarBoxPart = 2,
    PanePart = 3,
    SkinnedPart = 4,
    FarBoxEntry = 3,
    PaneEntry = 4,
    SkinnedEntry = 5,
    FarBoxTexture = 3,
    // A draw entry's bone palette: its count (u16), the mesh it belongs to (the mesh's skin
    // stream), the bones' rows.
    EntryPaletteCount = 6,
    EntryPaletteOwner = 24,
    EntryPaletteRows = 40,
    SkinBytes = 16,
    // Game frames the skinned box rests on each side.
    SkinnedSideFrames = 90,
    PadTriangle = 0x1000,
};

struct PointLight {
    float position[3];
    float range;
    float colour[3];
    float falloff_start;
    float falloff_power;
    float shadow;
    float unused[2];
};

struct World2 {
    u8 model[GameModelObjectBytes] __attribute__((aligned(16)));
    u8 noise_objects[2][16] __attribute__((aligned(16)));
    struct PointLight light __attribute__((aligned(16)));
    float glass[GlassMaterialBytes / 4] __attribute__((aligned(16)));
    struct Vertex pane[4];
    u16 pane_indices[12];
    // The skinned box's skin object (its stream's descriptor first), its entries (four half-float
    // weights, four 16-bit bone numbers per vertex) and its bone: three rows of four floats.
    u8 skin_object[GameSkinStream + 32] __attribute__((aligned(16)));
    u8 skin_descriptor[16] __attribute__((aligned(16)));
    u16 skin[24][SkinBytes / 2] __attribute__((aligned(16)));
    float bone[12] __attribute__((aligned(16)));
    u32 buttons;
};

static struct World2 world2;
// Noise of one value: the fog's thickness then follows its distance alone.
static u8 fog_noise[2][NoiseBytes] __attribute__((aligned(64)));

// Fog of a pale blue that starts thin and thickens to the full colour by some 40 away: the
// noise's scale, taken negative, and its attenuation leave little of it near the eye. No clouds,
// no layers, no light scattered in, no height fog. Drawn once the renderer names the noise.
static void Fog(u8* fg) {
    for (int n = 0; n < 2; ++n) {
        for (int i = 0; i < NoiseBytes; ++i) {
            fog_noise[n][i] = 0xFF;
        }
        *(void**)world2.noise_objects[n] = fog_noise[n];
    }
    static const float eye[3] = {0.0f, 0.0f, 0.0f};
    Store(FgFloat(fg, FgFogEye), eye, 3);
    *FgFloat(fg, FgScatterThickness) = 0.0f;
    *FgFloat(fg, FgScatterLight) = 0.0f;
    *FgFloat(fg, FgAirPhase) = 0.0f;
    *FgFloat(fg, FgCloudPhase) = 0.0f;
    *FgFloat(fg, FgExtinction) = 2.0f;
    *FgFloat(fg, FgHaze) = 0.0f;
    *FgFloat(fg, FgFogTop) = 60.0f;
    *FgFloat(fg, FgNoiseFrequency) = 0.05f;
    *FgFloat(fg, FgNoiseScale) = -0.5f;
    *FgFloat(fg, FgNoiseAttenuation) = 0.05f;
    for (int k = 0; k < 3; ++k) {
        *FgFloat(fg, FgCumulusHeights + 4 * k) = 0.0f;
        *FgFloat(fg, FgCumulusWidths + 4 * k) = 1.0f;
        *FgFloat(fg, FgCumulusDensities + 4 * k) = 0.0f;
        *FgFloat(fg, FgCumulusFrequencies + 4 * k) = 1.0f;
    }
    *FgFloat(fg, FgCloudDarkness) = 0.0f;
    *FgFloat(fg, FgFogShadows) = 0.0f;
    *FgFloat(fg, FgCloudShadow) = 0.0f;
    // Each layer: its height, width and density; none of them thick.
    static const float layer[3] = {0.0f, 1.0f, 0.0f};
    Store(FgFloat(fg, FgFirstLayer), layer, 3);
    Store(FgFloat(fg, FgSecondLayer), layer, 3);
    *FgFloat(fg, FgPuddleHeight) = -100.0f;
    *FgFloat(fg, FgPuddleDensity) = 0.0f;
    static const float colour[4] = {0.45f, 0.6f, 0.95f, 1.0f};
    Store(FgFloat(fg, FgFogColour), colour, 4);
    static const float none[3] = {0.0f, 0.0f, 0.0f};
    Store(FgFloat(fg, FgScatterColour), none, 3);
    Matrix identity;
    Identity(identity);
    Store(FgFloat(fg, FgFogView), identity, 16);
}

// A warm red light half a unit over the floor left of the box, reaching 1.3 away. The camera's
// view is the world, so its place is the same in both.
static void Light(u8* fg) {
    struct PointLight* light = &world2.light;
    static const float position[3] = {-2.5f, -1.0f, -4.5f};
    static const float colour[3] = {10.0f, 2.0f, 0.6f};
    Store(light->position, position, 3);
    light->range = 1.3f;
    Store(light->colour, colour, 3);
    light->falloff_start = 0.2f;
    light->falloff_power = 1.0f;
    light->shadow = 0.0f;
    *(struct PointLight**)(fg + FgLights) = light;
    *(int*)(fg + FgLightCount) = 1;
    *(int*)(fg + FgShadowedLights) = 0;
}

// A pane from the floor up to y 2, right of x 5.6 at z -7, facing the camera; its top is kept
// below the corner where the trophy pop-up shows. Glass keeps its normals
// as three small floats in one word (11, 11 and 10 bits), mapped from 0..1 to -1..1: (0, 0, 1)
// is 0.5, 0.5 and 1.
static void MakePane(void) {
    const signed char toward[3] = {0, 0, 0};
    SetVertex(&world2.pane[0], 5.6f, -1.5f, -7.0f, toward, 0.0f, 0.0f);
    SetVertex(&world2.pane[1], 14.0f, -1.5f, -7.0f, toward, 1.0f, 0.0f);
    SetVertex(&world2.pane[2], 14.0f, 2.0f, -7.0f, toward, 1.0f, 1.0f);
    SetVertex(&world2.pane[3], 5.6f, 2.0f, -7.0f, toward, 0.0f, 1.0f);
    for (int i = 0; i < 4; ++i) {
        *(unsigned int*)world2.pane[i].n = 0x380u | 0x380u << 11 | 0x1E0u << 22;
    }
    Quad(world2.pane_indices, 0);
    MakeMeshOf(PanePart, world2.pane, 4, world2.pane_indices, 12, 4);
}

// Clear glass tinting what lies behind it cyan: straight through, no reflection, no highlight.
static void GlassMaterial(void) {
    float* m = world2.glass;
    Identity(m);
    static const float up[4] = {0.0f, -1.0f, 0.0f, 0.0f};
    static const float plain_normal[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    static const float tint[4] = {0.15f, 0.9f, 0.9f, 0.0f};
    static const float straight[4] = {1.0f, 1.0f, 1.0f, 0.0f};
    Store(m + GlassLightDirection / 4, up, 4);
    Store(m + GlassNormalTransform / 4, plain_normal, 4);
    Store(m + GlassTranslucency / 4, tint, 4);
    Store(m + GlassRefraction / 4, straight, 4);
    // The camera's projection scales, to find the scene behind a pixel.
    m[GlassProjection / 4] = 1.7320508f * 9.0f / 16.0f;
    m[GlassProjection / 4 + 1] = 1.7320508f;
    m[GlassRoughness / 4] = 0.5f;
    m[GlassNormalScale / 4] = 0.0f;
}

// The bone of a box of edge 0.6 at x `x`, 2.8 up and 10 away: the box's mesh scaled and moved.
static void PlaceBone(float x) {
    static const float rows[12] = {0.3f, 0, 0, 0, 0, 0.3f, 0, 2.8f, 0, 0, 0.3f, -10.0f};
    Store(world2.bone, rows, 12);
    world2.bone[3] = x;
}

// The box's mesh again, every vertex wholly on bone 0.
static void MakeSkinnedBox(void) {
    MakeMesh(SkinnedPart, world.box, 24, world.box_indices, 72);
    for (int v = 0; v < 24; ++v) {
        world2.skin[v][0] = 0x3C00;
    }
    *(void**)world2.skin_descriptor = world2.skin;
    *(unsigned int*)(world2.skin_descriptor + GameDescriptorSize) = sizeof(world2.skin);
    u8* stream = world2.skin_object + GameSkinStream;
    *(void**)stream = world2.skin_descriptor;
    *(u16*)(stream + GameStreamStride) = SkinBytes;
    *(void**)(world.meshes[SkinnedPart] + GameMeshSkin) = world2.skin_object;
    PlaceBone(-1.0f);
}

static void BuildWorld2(u8* fg) {
    // The far box is the box's mesh again, in a part of its own.
    MakeMesh(FarBoxPart, world.box, 24, world.box_indices, 72);
    MakePane();
    MakeSkinnedBox();
    *(void**)(world2.model + GameModelParts) = world.parts[FarBoxPart];
    *(unsigned int*)(world2.model + GameModelPartCount) = 3;
    typedef void* (*Builder)(void* model);
    ((Builder)Place(MeshBuilder))(world2.model);
    Range(FarBoxPart, 72);
    Range(PanePart, 12);
    Range(SkinnedPart, 72);
    // Pale yellow all over.
    MakeTexture(FarBoxTexture, 0xFF50E0F0u, 0xFF50E0F0u);

    // Standing on the floor, its face toward the sun (x 8, z -9 to -11) seen from the camera.
    static const Matrix far_box = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 9.0f, -0.5f, -10.0f, 1.0f};
    Store(world.places[FarBoxPart], far_box, 16);
    Identity(world.places[PanePart]);
    // The bone alone places the skinned box.
    Identity(world.places[SkinnedPart]);
    Matrix projection;
    Store(projection, FgFloat(fg, FgProjection), 16);
    for (int d = FarBoxPart; d <= SkinnedPart; ++d) {
        Store(world.constants[d][0], world.places[d], 16);
        Multiply(world.places[d], projection, world.constants[d][1]);
    }
    world.placed = SkinnedPart + 1;
    GlassMaterial();
    DrawEntry(FarBoxEntry, FarBoxPart, world.textures[FarBoxTexture]);
    DrawEntry(PaneEntry, PanePart, 0);
    *(float**)(Entry(PaneEntry) + EntryMaterial) = world2.glass;
    DrawEntry(SkinnedEntry, SkinnedPart, world.textures[1]);
    u8* skinned = Entry(SkinnedEntry);
    *(u16*)(skinned + EntryPaletteCount) = 1;
    *(u8**)(skinned + EntryPaletteOwner) =
        world.meshes[SkinnedPart] + GameMeshSkin + GameSkinStream;
    *(float**)(skinned + EntryPaletteRows) = world2.bone;

    // The lists anew: the four plain draws, the caster, the glass.
    static const unsigned int order[6] = {0, 1, FarBoxEntry, SkinnedEntry, 2, PaneEntry};
    for (int n = 0; n < 6; ++n) {
        world.items[n] = 4u * order[n];
    }
    *(unsigned int*)(fg + FgTableBytes) = 68u * MaxEntries;
    *(int*)(fg + FgCategoryFirst + 4 * DrawCategory) = 0;
    *(int*)(fg + FgCategoryCount + 4 * DrawCategory) = 4;
    *(int*)(fg + FgCategoryFirst + 4 * CasterCategory) = 4;
    *(int*)(fg + FgCategoryCount + 4 * CasterCategory) = 1;
    *(int*)(fg + FgCategoryFirst + 4 * GlassCategory) = 5;
    *(int*)(fg + FgCategoryCount + 4 * GlassCategory) = 1;
    Fog(fg);
    Light(fg);
}

// The skinned box rests at x -1, then at x 1, and so on; triangle, pressed, brings the fog.
static void World2Frame(long frame) {
    PlaceBone((frame / SkinnedSideFrames) % 2 == 0 ? -1.0f : 1.0f);
    if ((photo.buttons & PadTriangle) != 0 && (world2.buttons & PadTriangle) == 0) {
        *(void**)(renderer_object + RendererNoise0) = world2.noise_objects[0];
        *(void**)(renderer_object + RendererNoise1) = world2.noise_objects[1];
    }
    world2.buttons = photo.buttons;
}
