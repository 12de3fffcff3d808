// The synthetic release's HUD, drawn as the game draws its 2D interface: a text and a button. The
// draw thread runs the frame's draw items one by one through its item call: the button's panel
// (a quad item carrying its colour, over the game's quad vertex list), then the button's label
// and the HUD's text (two text meshes of the game's mesh table, drawn with the text technique
// over a glyph texture of the font's characters, each placed by its transform). The items live in
// the draw slot's arena and draw into the back target, which the game points at the display buffer
// it draws. Places are in the game's 1920x1080 layout; the game's clip space has y up.

#include "release_font.h"

enum {
    DrawItemCall = 0x84D1F0,
    // The kinds of the three items, by their virtual tables as linked.
    QuadItemTable = 0x1AEDEE0,
    TableTextTable = 0x1AEDF30,
    // The draw slot the game thread fills and each slot's arena of draw items.
    CurrentDrawSlot = 0x1F21BAC,
    ArenaStarts = 0x1F21BF0,
    ArenaUsed = 0x1F21C08,
    ItemSlot = 2,
    BackTarget = 0x1F315A8,
    ShaderSets = 0x1EFBEE0,
    Techniques = 0x1EFBF20,
    TextTechnique = 3,
    // The quad items' vertex list: its count, its descriptors 0x48 bytes on.
    QuadStreams = 0x1F2624C,
    StreamListDescriptors = 0x48,
    // The mesh table: meshes, their techniques and their textures, by the item's index.
    TableMeshes = 0x1F26F00,
    TableTechniques = 0x1F26F80,
    TableTextures = 0x1F27000,
    ItemBytes = 256,
    // A text item.
    TextIndex = 24,
    TextTransform = 32,
    TextColour = 96,
    TextOutline = 112,
    TextOutlineWidth = 128,
    QuadColour = 32,
    // A mesh, its buffer table and its technique's inputs.
    MeshShaderSet = 0x00,
    MeshTechnique = 0x08,
    MeshQuads = 0x14,
    MeshBufferTable = 0x18,
    MeshIndices = 0x20,
    BufferTableCount = 28,
    BufferTableSlots = 55,
    BufferTableDescriptors = 100,
    TechniqueInputCount = 56,
    TechniqueInputList = 104,
    TechniqueInputSlots = 632,
    TechniqueBytes = 640,
    // A texture object as the interface reads it: memory, size, descriptor, sampler.
    ObjectMemory = 8,
    ObjectWidth = 20,
    ObjectHeight = 22,
    ObjectDescriptor = 48,
    ObjectSampler = 80,
    // The glyph atlas: the font's characters in cells of 8x8 texels, 32 to a row of cells, the
    // dots from each cell's second column; the rows of cells lie 10 texels apart, so that
    // neither a quad's edge nor its outline reaches the row below. A power of two high. In the
    // HUD's texts each texel is 6 layout pixels.
    GlyphCell = 8,
    CellRows = 10,
    AtlasColumns = 32,
    AtlasWidth = GlyphCell * AtlasColumns,
    AtlasHeight = 32,
    HudTexel = 6,
    MaxGlyphs = 40,
    // The vertex streams: position (3 floats), texture coordinate (2), colour (4), in one vertex
    // of 36 bytes; the buffer words name the formats with the components in order.
    Float3Word = 0x6F3AC,
    Float2Word = 0x5F22C,
    Float4Word = 0x77FAC,
    // Sampler: clamped, point magnification.
    SamplerClamp = 2,
};

// The HUD's places in the layout. The button's upper part lies under the program's frame-rate
// line, which is drawn over the picture's top right; the trophy pop-up below the line's right
// end keeps clear of it.
#define HUD_TEXT_X 64.0f
#define HUD_TEXT_Y 64.0f
#define BUTTON_LEFT 1000.0f
#define BUTTON_TOP 10.0f
#define BUTTON_RIGHT 1400.0f
#define BUTTON_BOTTOM 124.0f
#define LABEL_X 1040.0f
#define LABEL_Y 66.0f

struct UiVertex {
    float x, y, z;
    float u, v;
    float r, g, b, a;
};

struct UiText {
    u8 mesh[64] __attribute__((aligned(16)));
    u8 buffer_table[160] __attribute__((aligned(16)));
    u8 index_object[32] __attribute__((aligned(16)));
    struct UiVertex vertices[4 * MaxGlyphs];
    u16 indices[6 * MaxGlyphs];
};

struct Interface {
    u8 arena[3 * ItemBytes] __attribute__((aligned(64)));
    u8 atlas_object[96] __attribute__((aligned(16)));
    u8 technique[TechniqueBytes] __attribute__((aligned(16)));
    u8 inputs[3][16];
    u8 shader_set[16];
    struct UiText texts[2];
    struct UiVertex panel[4];
};

static struct Interface ui;
static unsigned int atlas_texels[AtlasWidth * AtlasHeight] __attribute__((aligned(256)));

typedef void (*DrawItem)(void* item, float scale);

static void PutWord(u8* at, u64 value) {
    for (int i = 0; i < 8; ++i) {
        at[i] = (u8)(value >> (8 * i));
    }
}

// A buffer descriptor of the game: address and stride, then the format word and the count.
static void PutStream(u8* at, const void* address, unsigned int stride, unsigned int word,
                      unsigned int count) {
    PutWord(at, (u64)address | (u64)(stride & 0x3FFF) << 48);
    PutWord(at + 8, (u64)word << 32 | count);
}

// The three streams of an interleaved vertex list.
static void PutStreams(u8* descriptors, const struct UiVertex* vertices, unsigned int count) {
    const unsigned int words[3] = {Float3Word, Float2Word, Float4Word};
    const unsigned int offsets[3] = {0, 12, 20};
    for (int i = 0; i < 3; ++i) {
        PutStream(descriptors + 16 * i, (const u8*)vertices + offsets[i], sizeof(struct UiVertex),
                  words[i], count);
    }
}

static void UiPoint(struct UiVertex* v, float x, float y, float u, float t) {
    v->x = x;
    v->y = y;
    v->z = 0.0f;
    v->u = u;
    v->v = t;
    v->r = v->g = v->b = v->a = 1.0f;
}

static void MakeAtlas(void) {
    for (int g = 0; g < FontCount; ++g) {
        const int left = GlyphCell * (g % AtlasColumns) + 1;
        const int top = CellRows * (g / AtlasColumns);
        for (int row = 0; row < FontRows; ++row) {
            for (int column = 0; column < FontColumns; ++column) {
                if ((release_font[g][row] >> (FontColumns - 1 - column) & 1) != 0) {
                    atlas_texels[AtlasWidth * (top + row) + left + column] = 0xFFFFFFFFu;
                }
            }
        }
    }
    u8* object = ui.atlas_object;
    *(void**)(object + ObjectMemory) = atlas_texels;
    *(u16*)(object + ObjectWidth) = AtlasWidth;
    *(u16*)(object + ObjectHeight) = AtlasHeight;
    DescribeTexels((unsigned long*)(object + ObjectDescriptor), atlas_texels, AtlasWidth,
                   AtlasHeight);
    object[ObjectSampler] = SamplerClamp;
}

// The text technique reads stream j from buffer slot j.
static void MakeTechnique(void) {
    ui.technique[TechniqueInputCount] = 3;
    *(u8**)(ui.technique + TechniqueInputList) = &ui.inputs[0][0];
    for (int j = 0; j < 3; ++j) {
        ui.inputs[j][3] = (u8)j;
        ui.technique[TechniqueInputSlots + j] = (u8)j;
    }
    *(u8**)Place(ShaderSets) = ui.shader_set;
    *(u8**)Place(Techniques + 8 * TextTechnique) = ui.technique;
}

// Mesh `n` of the game's table: one quad per character of `chars` (the first MaxGlyphs), in
// layout pixels from its origin, `texel` of them to a texel; each quad covers `span` columns of
// its cell and the next starts `advance` columns on.
static void MakeText(struct UiText* text, int n, const char* chars, int count, float texel,
                     int advance, int span) {
    count = count < MaxGlyphs ? count : MaxGlyphs;
    const float height = texel * GlyphCell;
    for (int i = 0; i < count; ++i) {
        const int g = FontCell((unsigned char)chars[i]);
        const float x = texel * (float)(advance * i);
        const float u0 = (float)(GlyphCell * (g % AtlasColumns)) / AtlasWidth;
        const float u1 = u0 + (float)span / AtlasWidth;
        const float v0 = (float)(CellRows * (g / AtlasColumns)) / AtlasHeight;
        const float v1 = v0 + (float)GlyphCell / AtlasHeight;
        struct UiVertex* v = &text->vertices[4 * i];
        UiPoint(&v[0], x, 0.0f, u0, v0);
        UiPoint(&v[1], x + texel * span, 0.0f, u1, v0);
        UiPoint(&v[2], x, height, u0, v1);
        UiPoint(&v[3], x + texel * span, height, u1, v1);
        static const u16 corners[6] = {0, 1, 2, 2, 1, 3};
        for (int k = 0; k < 6; ++k) {
            text->indices[6 * i + k] = (u16)(4 * i + corners[k]);
        }
    }
    u8* table = text->buffer_table;
    *(u16*)(table + BufferTableCount) = 3;
    for (int i = 0; i < 3; ++i) {
        table[BufferTableSlots + 4 * i] = (u8)i;
    }
    PutStreams(table + BufferTableDescriptors, text->vertices, (unsigned int)(4 * count));
    *(u16**)(text->index_object) = text->indices;
    u8* mesh = text->mesh;
    *(u8**)(mesh + MeshShaderSet) = ui.shader_set;
    *(u8**)(mesh + MeshTechnique) = ui.technique;
    *(unsigned int*)(mesh + MeshQuads) = (unsigned int)count;
    *(u8**)(mesh + MeshBufferTable) = table;
    *(u8**)(mesh + MeshIndices) = text->index_object;
    *(u8**)Place(TableMeshes + 8 * n) = mesh;
    *(u8**)Place(TableTechniques + 8 * n) = ui.technique;
    *(u8**)Place(TableTextures + 8 * n) = ui.atlas_object;
}

static u8* ItemOf(int n, u64 table) {
    u8* item = ui.arena + ItemBytes * n;
    *(u64*)item = (u64)Place(table);
    return item;
}

static void SetFloats(u8* at, const float* values, int n) {
    Store((float*)at, values, n);
}

// A text item of mesh `n` at a place of the layout: its transform takes layout pixels from the
// origin to clip space.
static void TextItemAt(u8* item, int n, float x, float y, const float colour[4]) {
    *(u64*)item = (u64)Place(TableTextTable);
    *(unsigned int*)(item + TextIndex) = (unsigned int)n;
    float transform[16];
    for (int i = 0; i < 16; ++i) {
        transform[i] = 0.0f;
    }
    transform[0] = 1.0f / 960.0f;
    transform[5] = -1.0f / 540.0f;
    transform[12] = x / 960.0f - 1.0f;
    transform[13] = 1.0f - y / 540.0f;
    transform[15] = 1.0f;
    SetFloats(item + TextTransform, transform, 16);
    SetFloats(item + TextColour, colour, 4);
    // A dark outline one texel of the atlas wide.
    static const float outline[4] = {0.02f, 0.02f, 0.05f, 1.0f};
    SetFloats(item + TextOutline, outline, 4);
    *(float*)(item + TextOutlineWidth) = 1920.0f / AtlasWidth;
}

static void TextItem(int slot, int n, float x, float y, const float colour[4]) {
    TextItemAt(ui.arena + ItemBytes * slot, n, x, y, colour);
}

// The button's panel in clip space, as the quad list holds it.
static void MakePanel(void) {
    const float left = BUTTON_LEFT / 960.0f - 1.0f;
    const float right = BUTTON_RIGHT / 960.0f - 1.0f;
    const float top = 1.0f - BUTTON_TOP / 540.0f;
    const float bottom = 1.0f - BUTTON_BOTTOM / 540.0f;
    UiPoint(&ui.panel[0], left, top, 0.0f, 0.0f);
    UiPoint(&ui.panel[1], right, top, 1.0f, 0.0f);
    UiPoint(&ui.panel[2], left, bottom, 0.0f, 1.0f);
    UiPoint(&ui.panel[3], right, bottom, 1.0f, 1.0f);
    u8* list = Place(QuadStreams);
    *(u16*)list = 3;
    PutStreams(list + StreamListDescriptors, ui.panel, 4);
}

static void DrawNothing(void* item) {
    (void)item;
}

static void BuildInterface(void) {
    MakeAtlas();
    MakeTechnique();
    MakeText(&ui.texts[0], 0, "HUD", 3, HudTexel, GlyphCell, GlyphCell);
    MakeText(&ui.texts[1], 1, "OK", 2, HudTexel, GlyphCell, GlyphCell);
    MakePanel();
    // The game's draw operations of the two kinds write GPU commands; the port reads the items
    // instead, so the stand-in's draw nothing.
    *(u64*)Place(QuadItemTable + 16) = (u64)&DrawNothing;
    *(u64*)Place(TableTextTable + 16) = (u64)&DrawNothing;
    static const float panel_colour[4] = {0.1f, 0.55f, 0.2f, 1.0f};
    SetFloats(ItemOf(0, QuadItemTable) + QuadColour, panel_colour, 4);
    static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    TextItem(1, 1, LABEL_X, LABEL_Y, white);
    static const float yellow[4] = {1.0f, 0.85f, 0.1f, 1.0f};
    TextItem(2, 0, HUD_TEXT_X, HUD_TEXT_Y, yellow);
    *(unsigned int*)Place(CurrentDrawSlot) = (ItemSlot + 1) % 3;
    *(u8**)Place(ArenaStarts + 8 * ItemSlot) = ui.arena;
    *(unsigned int*)Place(ArenaUsed + 4 * ItemSlot) = sizeof(ui.arena);
}

// The frame's interface into the display buffer being drawn.
static void DrawInterface(void* display_target) {
    *(void**)Place(BackTarget) = display_target;
    const DrawItem draw = (DrawItem)Place(DrawItemCall);
    for (int n = 0; n < 3; ++n) {
        draw(ui.arena + ItemBytes * n, 1.0f);
    }
}
