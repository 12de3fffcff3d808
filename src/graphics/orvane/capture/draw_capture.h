// The world draws of a frame: how one game draw entry becomes a draw record, an indexed command
// in one of the 14 world lists and, by its category, a material, layer material, decal or glass
// record. The walk itself (CaptureBucket, CaptureDraw, DrawPalette, PaletteRows) is declared with
// the other capture steps; this header holds the record layouts and the steps the walk is made
// of, which other capture steps reuse and which are worth checking on their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "graphics/orvane/capture/capture_phases.h"

namespace Orvane::Meshes {
struct MeshRecord;
struct BoxNode;
} // namespace Orvane::Meshes

namespace Orvane::Capture {

// The draw entry's fields the walk reads.
namespace Entry {
constexpr std::uint64_t PaletteCount = 6; // u16
constexpr std::uint64_t Part = 8;
constexpr std::uint64_t Instance = 16;
constexpr std::uint64_t PaletteOwner = 24;
constexpr std::uint64_t MeshIndices = 32; // the game mesh + 392
constexpr std::uint64_t PaletteMatrices = 40;
constexpr std::uint64_t Flags = 48; // u32
} // namespace Entry

// Flags of a draw descriptor, by byte number.
namespace DrawFlag {
constexpr int Material = 0;
constexpr int Character = 1;
constexpr int Plain = 2;
constexpr int EightTextures = 3;
constexpr int Glass = 4;
constexpr int ListFromEntry = 5;
constexpr int TwoTextures = 6;
constexpr int Copied = 7;
constexpr int Textured = 8;
constexpr int Second = 9;
constexpr int Cube = 10;
} // namespace DrawFlag

// One drawn entry, as the world shaders read it.
struct DrawRecord {
    float rows[8][4];        // 0: constant block rows 0 to 7 (flag 7: rows 0 to 3 twice)
    float first_row[4];      // 128
    float second_row[4];     // 144
    std::uint64_t vertices;  // 160
    std::uint32_t stride;    // 168: bit 31 marks the compact layout
    std::uint32_t position;  // 172
    std::uint32_t lowest_semantic; // 176
    std::uint32_t image;     // 180
    std::uint64_t skin;      // 184
    std::uint64_t palette;   // 192
    std::uint32_t palette_count; // 200
    std::uint32_t decal;     // 204: decal record index + 1
    std::uint32_t format20;  // 208
    std::uint32_t format7;   // 212
    std::uint32_t format7_10_16; // 216
    std::uint32_t record;    // 220: index + 1 of the category's own record
};
static_assert(sizeof(DrawRecord) == 224);
static_assert(offsetof(DrawRecord, vertices) == 160 && offsetof(DrawRecord, image) == 180 &&
              offsetof(DrawRecord, skin) == 184 && offsetof(DrawRecord, record) == 220);

constexpr std::uint32_t CompactLayoutBit = 0x80000000u;

struct MaterialRecord {
    std::uint8_t material[160]; // 0
    std::uint8_t parameters[32]; // 160: constant block bytes 192 to 223
    std::uint32_t image72;       // 192
    std::uint32_t image64;       // 196
    std::uint32_t image80;       // 200
    std::uint32_t image88;       // 204
    std::uint32_t environment;   // 208
    std::uint32_t kind;          // 212
    std::uint32_t layer;         // 216
    std::uint32_t unused;        // 220
};
static_assert(sizeof(MaterialRecord) == 224);
static_assert(offsetof(MaterialRecord, kind) == 212);

// Kind bits of a material record.
namespace MaterialKind {
constexpr std::uint32_t Format16 = 1;
constexpr std::uint32_t EntryBit6 = 2;
constexpr std::uint32_t EightTextures = 4;
constexpr std::uint32_t TwoTextures = 8;
constexpr std::uint32_t Cube = 16;
constexpr std::uint32_t Opaque = 32;
} // namespace MaterialKind

constexpr std::uint32_t LayerMaterialBytes = 352;

struct DecalRecord {
    std::uint8_t parameters[120]; // 0: constant block bytes 336 to 455
    std::uint32_t image;          // 120
    std::uint32_t no_material_word; // 124
    std::uint8_t material[16];    // 128: material bytes 176 to 191
};
static_assert(sizeof(DecalRecord) == 144);

constexpr std::uint32_t GlassMaterialBytes = 192;

// The number of leaves' indices a box-tree leaf covers (128 triangles).
constexpr std::uint32_t LeafIndices = 384;
constexpr std::uint16_t DepthClassCount = 640;

// Whether a layout word names an attribute.
constexpr bool Present(std::uint32_t word) {
    return word >= 0x100;
}

// The depth class of a view depth: 0 below 0.125, then 32 classes per doubling, at most 639.
std::uint16_t DepthClass(float depth);
// The largest w of a box's corners under rows 4 to 7 of a constant block (16 floats); its w
// offset alone when that is not finite.
float FarthestW(const float rows[16], const float box_min[3], const float box_max[3]);
// The depth class of a mesh's bounds.
std::uint16_t FarthestDepth(const float rows[16], const Meshes::MeshRecord& record);
// Whether the mesh's vertices have the one compact layout the fast world shaders assume.
bool StandardLayout(const Meshes::MeshRecord& record);

// The palette cache: one entry per (source, count) and frame.
struct PaletteEntry {
    std::uint64_t source;
    std::uint32_t count;
    std::uint32_t generation;
    std::uint64_t address;
};
static_assert(sizeof(PaletteEntry) == 24);
constexpr std::uint32_t PaletteCacheSize = 16384;
constexpr std::uint32_t PaletteCacheIndex(std::uint64_t source, std::uint32_t count) {
    return static_cast<std::uint32_t>(((source ^ count) * 0x9E3779B97F4A7C15ull) >> 50);
}

// Visible index ranges of a box-tree mesh: at most 64, each [start, end) in leaves.
struct PartRanges {
    std::uint32_t count = 0;
    std::array<std::array<std::uint32_t, 2>, 64> ranges{};
    float farthest = 0;
};
// Walks the tree over the leaves the draw's indices [first, first + count) touch, keeping the
// leaves that may be in view; false when the matrix gives no usable planes (draw it whole).
bool VisibleParts(const float rows[16], const Meshes::MeshRecord& record, std::uint32_t first,
                  std::uint32_t count, PartRanges& out);

// Record writers; each returns the record's index + 1, or 0 when it wrote none.
std::uint32_t AddMaterial(Context& context, std::uint64_t entry, std::uint64_t constants,
                          std::uint64_t material, const Meshes::MeshRecord& record);
std::uint32_t AddTwoTextureLayer(Context& context, std::uint64_t entry, std::uint64_t material);
std::uint32_t AddEightTextureLayer(Context& context, std::uint64_t entry,
                                   std::uint64_t constants, std::uint64_t material);
std::uint32_t AddCubeLayer(Context& context, std::uint64_t entry, std::uint64_t constants,
                           std::uint64_t material);
std::uint32_t AddDecal(Context& context, std::uint64_t constants, std::uint64_t material,
                       std::uint64_t texture);
// Writes the draw as culled leaf ranges when its mesh has a box tree; false when it did not
// handle the draw.
bool CaptureParts(Context& context, std::uint32_t list, const float rows[16],
                  const Meshes::MeshRecord& record, std::uint32_t first, std::uint32_t count,
                  std::uint32_t draw);

// The palette cache's entries, for tests.
const PaletteEntry& PaletteCacheEntry(std::uint32_t index);

} // namespace Orvane::Capture
