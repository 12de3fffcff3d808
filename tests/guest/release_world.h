// The synthetic release's world, laid out as the game keeps its records: a floor and a box
// turned by 45 degrees standing on it, both textured (the box in a check of two colours), one
// model built through the game's mesh builder, two textures through its texture init, and a
// frame graph whose categories name their draw entries and shadow casters, with the camera,
// the sun and its nearest shadow cascade, and a plain colour grade. The camera sits at the
// origin looking down -z, so view space is world space. Matrices are the game's: row-major,
// multiplying a row vector. Built once; every frame hands the same frame graph to the game's
// frame-graph entry.

#include "game_layout.h"

typedef unsigned char u8;
typedef unsigned short u16;

enum {
    MeshBuilder = 0x1447990,
    TextureInit = 0x1618CA0,
    // The instance whose own mesh an entry draws: the mesh sits this far into it.
    InstanceMeshAt = 296,
    // Draw entries are 256 bytes apart, four 64-byte units of the entry table.
    EntryBytes = 256,
    EntryPart = 8,
    EntryInstance = 16,
    EntryMesh = 32,
    EntryMatrix = 48,
    EntryConstants = 56,
    EntryMaterial = 64,
    EntryTexture = 72,
    // The index range a part or a caster draws.
    RangeDrawable = 30,
    RangeFirst = 32,
    RangeCount = 68,
    // Texture object and its file header.
    TextureObjectBytes = 0x80,
    TextureDescriptorAt = 0x30,
    TextureGnfAt = 0x70,
    TextureEdge = 16,
    TileLinearAligned = 8,
    Format8888 = 10,
    Texture2D = 9,
    // Frame graph fields.
    FgBackground = 8,
    FgView = 32,
    FgCamera = 96,
    FgProjection = 160,
    FgNear = 288,
    FgFar = 292,
    FgCascadeEnabled = 1024,
    FgCascadeClip = 1168,
    FgCascadeTexture = 1232,
    FgSplitDepths = 1840,
    FgLightColour = 1968,
    FgLightDirection = 1984,
    FgOccluderDirection = 2032,
    FgInverseProjection = 2080,
    FgSpecularFade = 2096,
    FgGradationRange = 2112,
    FgBackgroundRange = 2500,
    FgContourRange = 2544,
    FgGrade = 2208,
    FgFirstIndexNumber = 2904,
    FgTableBytes = 2908,
    FgEntries = 2912,
    FgIndexList = 2928,
    FgCategoryFirst = 3636,
    FgCategoryCount = 3788,
    // The categories used: shadow casters and plain textured draws.
    CasterCategory = 0,
    DrawCategory = 17,
    Draws = 2,
    // Room for the parts, draws and textures the rest of the world adds (release_world2.h).
    MaxParts = 5,
    MaxEntries = 8,
    MaxTextures = 4,
};

typedef float Matrix[16];

// The vertex of both meshes: position, a normal as four signed bytes, a texture coordinate.
struct Vertex {
    float x, y, z;
    signed char n[4];
    float u, v;
    // A tangent of four half floats; only meshes of four attributes name it.
    u16 t[4];
};

struct World {
    u8 model[GameModelObjectBytes] __attribute__((aligned(16)));
    u8 parts[MaxParts][GamePartBytes];
    u8 meshes[MaxParts][GameMeshObjectBytes] __attribute__((aligned(16)));
    u8 vertex_descriptors[MaxParts][16];
    u8 index_descriptors[MaxParts][16];
    struct Vertex floor[4];
    u16 floor_indices[12];
    struct Vertex box[24];
    u16 box_indices[72];
    u8 entries[EntryBytes * MaxEntries] __attribute__((aligned(64)));
    unsigned int items[MaxEntries];
    // Parts below this are placed through the camera every frame.
    int placed;
    Matrix places[MaxParts];
    // Per part: the place, then the place through the camera's projection.
    Matrix constants[MaxParts][2];
    float material[4];
    // The floor's, the box's, the photo mode's clear frame and the far box's.
    u8 textures[MaxTextures][TextureObjectBytes] __attribute__((aligned(16)));
};

// A texture's file header, its texels 256 bytes past it, where the descriptor points.
struct TextureFile {
    u8 header[256];
    unsigned int texels[TextureEdge * TextureEdge];
} __attribute__((aligned(256)));

static struct World world;
static struct TextureFile texture_files[MaxTextures];

static float SquareRoot(float x) {
    float root;
    __asm__("sqrtss %1, %0" : "=x"(root) : "x"(x));
    return root;
}

static void Normalize(float v[3]) {
    const float length = SquareRoot(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int i = 0; i < 3; ++i) {
        v[i] /= length;
    }
}

static void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

static float Dot(const float a[3], const float b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// out = a then b, for row vectors.
static void Multiply(const float* a, const float* b, float* out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k) {
                sum += a[4 * r + k] * b[4 * k + c];
            }
            out[4 * r + c] = sum;
        }
    }
}

static void Identity(float* m) {
    for (int i = 0; i < 16; ++i) {
        m[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }
}

static void Store(float* at, const float* from, int n) {
    for (int i = 0; i < n; ++i) {
        at[i] = from[i];
    }
}

static float* FgFloat(u8* fg, int at) {
    return (float*)(fg + at);
}

// A mesh of 16-bit indices in the model's part `n`: position, normal and texture coordinate,
// and with `attribute_count` 4 the tangent too.
static void MakeMeshOf(int n, const struct Vertex* vertices, int vertex_count,
                       const u16* indices, int index_count, int attribute_count) {
    u8* mesh = world.meshes[n];
    u8* stream = mesh + GameMeshStream;
    *(u16*)(mesh + GameMeshKind) = 6;
    *(unsigned int*)(mesh + GameMeshSlot) = 0x10000;
    *(const void**)(world.vertex_descriptors[n]) = vertices;
    *(unsigned int*)(world.vertex_descriptors[n] + GameDescriptorSize) =
        (unsigned int)(vertex_count * sizeof(struct Vertex));
    *(void**)stream = world.vertex_descriptors[n];
    *(u16*)(stream + GameStreamStride) = sizeof(struct Vertex);
    *(u16*)(stream + GameStreamAttributeCount) = (u16)attribute_count;
    // The position is attribute 0, the normal attribute 1, the tangent of half floats 3; no
    // colour.
    stream[GameStreamPosition] = 0;
    stream[GameStreamNormal] = 1;
    stream[GameStreamColour] = 0xFF;
    stream[GameStreamHalves] = attribute_count > 3 ? 3 : 0xFF;
    static const u8 attributes[4][3] = {{3, 0, 0}, {20, 12, 0}, {2, 16, 1}, {7, 24, 0}};
    for (int i = 0; i < attribute_count; ++i) {
        stream[GameStreamAttributes + 4 * i] = attributes[i][0];
        stream[GameStreamAttributes + 2 + 4 * i] = attributes[i][1];
        stream[GameStreamAttributes + 3 + 4 * i] = attributes[i][2];
    }
    *(const void**)(world.index_descriptors[n]) = indices;
    *(unsigned int*)(world.index_descriptors[n] + GameDescriptorSize) =
        (unsigned int)(index_count * 2);
    *(void**)(mesh + GameMeshIndices) = world.index_descriptors[n];
    *(void**)(world.parts[n]) = mesh;
}

static void MakeMesh(int n, const struct Vertex* vertices, int vertex_count,
                     const u16* indices, int index_count) {
    MakeMeshOf(n, vertices, vertex_count, indices, index_count, 3);
}

static void SetVertex(struct Vertex* v, float x, float y, float z, const signed char n[3],
                      float u, float t) {
    v->x = x;
    v->y = y;
    v->z = z;
    v->n[0] = n[0];
    v->n[1] = n[1];
    v->n[2] = n[2];
    v->n[3] = 0;
    v->u = u;
    v->v = t;
    // (1, 0, 0) with a positive handedness.
    v->t[0] = 0x3C00;
    v->t[1] = 0;
    v->t[2] = 0;
    v->t[3] = 0x3C00;
}

// Each quad in both windings, so that whichever way the pipeline culls one of them faces us.
static void Quad(u16* indices, u16 first) {
    static const u16 order[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    for (int i = 0; i < 12; ++i) {
        indices[i] = (u16)(first + order[i]);
    }
}

static void MakeFloor(void) {
    const signed char up[3] = {0, 127, 0};
    SetVertex(&world.floor[0], -9.0f, -1.5f, -2.0f, up, 0.0f, 0.0f);
    SetVertex(&world.floor[1], 9.0f, -1.5f, -2.0f, up, 4.0f, 0.0f);
    SetVertex(&world.floor[2], 9.0f, -1.5f, -20.0f, up, 4.0f, 4.0f);
    SetVertex(&world.floor[3], -9.0f, -1.5f, -20.0f, up, 0.0f, 4.0f);
    Quad(world.floor_indices, 0);
    MakeMesh(0, world.floor, 4, world.floor_indices, 12);
}

// A box of edge 2 around its origin, each face's texture coordinates 0 to 1.
static void MakeBox(void) {
    static const signed char normals[6][3] = {{127, 0, 0}, {-127, 0, 0}, {0, 127, 0},
                                              {0, -127, 0}, {0, 0, 127}, {0, 0, -127}};
    for (int face = 0; face < 6; ++face) {
        const signed char* n = normals[face];
        const int axis = face / 2;
        const float side = n[axis] > 0 ? 1.0f : -1.0f;
        // Two axes across the face.
        const int a = (axis + 1) % 3;
        const int b = (axis + 2) % 3;
        static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int k = 0; k < 4; ++k) {
            float p[3];
            p[axis] = side;
            p[a] = corners[k][0];
            p[b] = corners[k][1];
            SetVertex(&world.box[4 * face + k], p[0], p[1], p[2], n, 0.5f + 0.5f * corners[k][0],
                      0.5f + 0.5f * corners[k][1]);
        }
        Quad(world.box_indices + 12 * face, (u16)(4 * face));
    }
    MakeMesh(1, world.box, 24, world.box_indices, 72);
}

// The descriptor of a linear 2D texture of four-byte texels, rows as wide as the texture; the
// texels 256-byte aligned.
static void DescribeTexels(unsigned long* descriptor, const void* texels, int width, int height) {
    const unsigned long address = (unsigned long)texels;
    descriptor[0] = ((address >> 8) & ((1ul << 38) - 1)) | (unsigned long)Format8888 << 52;
    descriptor[1] = (unsigned long)(width - 1) | (unsigned long)(height - 1) << 14 |
                    4ul << 32 | 5ul << 35 | 6ul << 38 | 7ul << 41 |
                    (unsigned long)TileLinearAligned << 52 | (unsigned long)Texture2D << 60;
    descriptor[2] = (unsigned long)(width - 1) << 13;
    descriptor[3] = 0;
}

// A linear 16 x 16 texture of four-byte texels at its file's data, given to the texture init.
static void MakeTexture(int n, unsigned int first, unsigned int second) {
    struct TextureFile* file = &texture_files[n];
    for (int y = 0; y < TextureEdge; ++y) {
        for (int x = 0; x < TextureEdge; ++x) {
            file->texels[TextureEdge * y + x] = ((x / 4 + y / 4) & 1) != 0 ? second : first;
        }
    }
    static const u8 magic[4] = {'G', 'N', 'F', ' '};
    for (int i = 0; i < 4; ++i) {
        file->header[i] = magic[i];
    }
    // The contents reach the texels; the stream is the texels.
    *(unsigned int*)(file->header + 4) = 256 - 8;
    *(unsigned int*)(file->header + 12) = sizeof(file->texels);
    DescribeTexels((unsigned long*)(world.textures[n] + TextureDescriptorAt), file->texels,
                   TextureEdge, TextureEdge);
    *(void**)(world.textures[n] + TextureGnfAt) = file;
    typedef void (*Init)(void* object);
    ((Init)Place(TextureInit))(world.textures[n]);
}

// Entry `n` of the table; its item number counts 64-byte units.
static u8* Entry(int n) {
    return world.entries + EntryBytes * n;
}

static void DrawEntry(int n, int part, const u8* texture) {
    u8* entry = Entry(n);
    u8* mesh = world.meshes[part];
    *(u8**)(entry + EntryPart) = world.parts[part];
    *(u8**)(entry + EntryInstance) = mesh - InstanceMeshAt;
    *(u8**)(entry + EntryMesh) = mesh + GameMeshIndices;
    *(float**)(entry + EntryConstants) = world.constants[part][0];
    *(float**)(entry + EntryMaterial) = world.material;
    *(const u8**)(entry + EntryTexture) = texture;
}

static void CasterEntry(int n, int part) {
    u8* entry = Entry(n);
    u8* mesh = world.meshes[part];
    // Cascade 0 only.
    entry[5] = 1;
    *(u8**)(entry + EntryPart) = world.parts[part];
    *(u8**)(entry + EntryInstance) = mesh - InstanceMeshAt;
    *(u8**)(entry + EntryMesh) = mesh + GameMeshIndices;
    *(float**)(entry + EntryMatrix) = world.places[part];
}

static void Range(int part, unsigned int count) {
    u8* range = world.parts[part];
    *(u16*)(range + RangeDrawable) = 1;
    *(unsigned int*)(range + RangeFirst) = 0;
    *(unsigned int*)(range + RangeCount) = count;
}

// The grade that leaves the picture's colours in order of their brightness: straight curves
// through seven knots, full saturation, no bloom.
static void PlainGrade(u8* fg) {
    *FgFloat(fg, 2216) = 2.0f;
    *FgFloat(fg, 2220) = 0.18f;
    static const int sets[3] = {2560, 2588, 2616};
    static const float knots[7] = {0.0f, 1.0f / 3, 2.0f / 3, 1.0f, 4.0f / 3, 5.0f / 3, 2.0f};
    for (int s = 0; s < 3; ++s) {
        for (int j = 0; j < 7; ++j) {
            *FgFloat(fg, sets[s] + 4 * j) = knots[j];
        }
    }
    *FgFloat(fg, 2672) = 1.0f;
    for (int i = 0; i < 4; ++i) {
        *FgFloat(fg, 2692 + 4 * i) = 1.0f;
    }
    *FgFloat(fg, 2708) = 1.0f;
    *FgFloat(fg, 2712) = 1.0f;
    *FgFloat(fg, 2728) = 1.0f;
    *FgFloat(fg, 2736) = 1.0f;
    *FgFloat(fg, 2744) = 1.0f;
}

// The sun from the left, above and a little behind the box; its nearest cascade an orthographic
// view along its light around the box, clip space and shadow-map coordinates alike.
static void Sun(u8* fg) {
    float toward[3] = {-0.8f, 0.55f, -0.2f};
    Normalize(toward);
    const float light[3] = {-toward[0], -toward[1], -toward[2]};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    float right[3];
    Cross(up, light, right);
    Normalize(right);
    float above[3];
    Cross(light, right, above);
    const float centre[3] = {0.0f, -1.5f, -7.0f};
    const float half = 12.0f;
    const float depth = 20.0f;
    Matrix clip;
    for (int i = 0; i < 3; ++i) {
        clip[4 * i] = right[i] / half;
        clip[4 * i + 1] = above[i] / half;
        clip[4 * i + 2] = light[i] / depth;
        clip[4 * i + 3] = 0.0f;
    }
    clip[12] = -Dot(centre, right) / half;
    clip[13] = -Dot(centre, above) / half;
    clip[14] = -Dot(centre, light) / depth;
    clip[15] = 1.0f;
    // The shadow map's rows run down the picture.
    static const Matrix to_map = {0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1.0f};
    Matrix map;
    Multiply(clip, to_map, map);
    Store(FgFloat(fg, FgCascadeClip), clip, 16);
    Store(FgFloat(fg, FgCascadeTexture), map, 16);
    *(int*)(fg + FgCascadeEnabled) = 1;
    static const float splits[4] = {0.0f, 1000.0f, 2000.0f, 1000.0f};
    Store(FgFloat(fg, FgSplitDepths), splits, 4);
    static const float colour[4] = {4.0f, 4.0f, 3.8f, 0.0f};
    Store(FgFloat(fg, FgLightColour), colour, 4);
    Store(FgFloat(fg, FgLightDirection), light, 3);
    Store(FgFloat(fg, FgOccluderDirection), light, 3);
}

// A 60-degree view of the picture's shape from 0.5 to 100, the depth running -1 to 1 as the
// game's does.
static void Camera(u8* fg, Matrix projection) {
    const float n = 0.5f, f = 100.0f;
    const float fy = 1.7320508f;
    const float fx = fy * (float)picture_height / (float)picture_width;
    Identity(projection);
    projection[0] = fx;
    projection[5] = fy;
    projection[10] = -(f + n) / (f - n);
    projection[11] = -1.0f;
    projection[14] = -2.0f * f * n / (f - n);
    projection[15] = 0.0f;
    Store(FgFloat(fg, FgProjection), projection, 16);
    *FgFloat(fg, FgNear) = n;
    *FgFloat(fg, FgFar) = f;
    // The view and the camera's place are the identity.
    Matrix camera;
    Identity(camera);
    Store(FgFloat(fg, FgView), camera, 16);
    Store(FgFloat(fg, FgCamera), camera, 16);
    // Shine fades out from 100 to 200 away.
    static const float fade[2] = {100.0f, 200.0f};
    Store(FgFloat(fg, FgSpecularFade), fade, 2);
    // The sky's gradation, the background and the contours start far past the scene.
    static const float far_range[2] = {1000.0f, 2000.0f};
    Store(FgFloat(fg, FgGradationRange), far_range, 2);
    Store(FgFloat(fg, FgBackgroundRange), far_range, 2);
    Store(FgFloat(fg, FgContourRange), far_range, 2);
    const float inverse[4] = {1.0f / fx, 1.0f / fy, -(f - n) / (2.0f * f * n),
                              (f + n) / (2.0f * f * n)};
    Store(FgFloat(fg, FgInverseProjection), inverse, 4);
}

static void BuildWorld(u8* fg) {
    MakeFloor();
    MakeBox();
    *(void**)(world.model + GameModelParts) = world.parts;
    *(unsigned int*)(world.model + GameModelPartCount) = 2;
    typedef void* (*Builder)(void* model);
    ((Builder)Place(MeshBuilder))(world.model);
    Range(0, 12);
    Range(1, 72);

    // Floor in grey, the box in a check of orange and blue (texels are R, G, B, A in memory).
    MakeTexture(0, 0xFFA0A8B0u, 0xFF98A0A8u);
    MakeTexture(1, 0xFF1E78E6u, 0xFFC83C1Eu);

    Matrix projection;
    Camera(fg, projection);
    Identity(world.places[0]);
    // The box turned by 45 degrees about y, standing on the floor.
    static const Matrix box = {0.70710678f, 0, -0.70710678f, 0, 0, 1, 0, 0,
                               0.70710678f, 0, 0.70710678f, 0, 0.0f, -0.5f, -7.0f, 1.0f};
    Store(world.places[1], box, 16);
    world.placed = Draws;
    for (int d = 0; d < Draws; ++d) {
        Store(world.constants[d][0], world.places[d], 16);
        Multiply(world.places[d], projection, world.constants[d][1]);
    }
    for (int i = 0; i < 4; ++i) {
        world.material[i] = 1.0f;
    }
    DrawEntry(0, 0, world.textures[0]);
    DrawEntry(1, 1, world.textures[1]);
    // The box casts the shadow; the floor only takes it.
    CasterEntry(2, 1);
    for (int n = 0; n < 2 * Draws; ++n) {
        world.items[n] = 4u * (unsigned int)n;
    }
    *(int*)(fg + FgFirstIndexNumber) = 0;
    *(unsigned int*)(fg + FgTableBytes) = 68u * 2 * Draws;
    *(void**)(fg + FgEntries) = world.entries;
    *(void**)(fg + FgIndexList) = world.items;
    *(int*)(fg + FgCategoryFirst + 4 * DrawCategory) = 0;
    *(int*)(fg + FgCategoryCount + 4 * DrawCategory) = Draws;
    *(int*)(fg + FgCategoryFirst + 4 * CasterCategory) = Draws;
    *(int*)(fg + FgCategoryCount + 4 * CasterCategory) = 1;
    Sun(fg);
    PlainGrade(fg);
    // A sky of light blue where nothing is drawn.
    static const float sky[3] = {0.2f, 0.4f, 0.6f};
    Store(FgFloat(fg, FgBackground), sky, 3);
}
