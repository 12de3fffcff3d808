/*
 * Turns the entries of a game draw category into draw records, material records and indexed
 * commands. CaptureBucket walks the entries and prefetches ahead; CaptureDraw checks one entry,
 * finds its vertices, writes the records its descriptor's flags ask for and chooses a command
 * list. CaptureParts then emits the visible leaf ranges of a mesh with a box tree, and Emit alone
 * handles the rest. Output and counters live in the Context, so room is tested before a record is
 * written. Record words hold an index plus one, leaving 0 for none.
 */
#include "graphics/orvane/capture/draw_capture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "graphics/orvane/capture/character_records.h"
#include "graphics/orvane/meshes/box_tree_cull.h"
#include "graphics/orvane/meshes/meshes.h"
#include "graphics/orvane/passes/deformers.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Capture {

namespace {

// The game mesh sits 392 bytes before the address the entry holds.
constexpr std::uint64_t MeshIndicesOffset = 392;
// An instance object embeds its own mesh here.
constexpr std::uint64_t InstanceMesh = 296;
// The skin stream of the mesh's own skin, which names the mesh as a palette owner.
constexpr std::uint64_t OwnPaletteOwner = 424 + 104;
// A texture object's image descriptor, and its word that is negative for a usable image.
constexpr std::uint64_t TextureDescriptor = 0x30;
constexpr std::uint64_t TextureDescriptorType = 60;

// Mesh part fields.
constexpr std::uint64_t PartDrawable = 30;
constexpr std::uint64_t PartFirst = 32;
constexpr std::uint64_t PartFirstExtra = 64;
constexpr std::uint64_t PartIndexCount = 68;

// These two rows stay in the draw record when it has no material or the descriptor's offset for
// the row is negative.
constexpr float DefaultFirstRow[4] = {1, 1, 1, 1};
constexpr float DefaultSecondRow[4] = {0, 0, 1, 1};
constexpr float TexturedSecondRow[4] = {0, 1, 1, -1};

// One entry per slot: a palette that maps to an occupied slot replaces what was there, and the
// replaced one is copied again if it returns in the same frame.
PaletteEntry g_palettes[PaletteCacheSize];

void Copy(void* to, std::uint64_t from, std::size_t bytes) {
    // Game addresses are read directly in this process, so the whole range must be readable;
    // nothing here checks it.
    std::memcpy(to, reinterpret_cast<const void*>(from), bytes);
}

std::uint32_t EntryImage(std::uint64_t entry, std::uint64_t offset) {
    return Textures::ImageIndex(Load<std::uint64_t>(entry + offset));
}

bool Has(const DrawDescriptor& d, int flag) {
    return d.flags[static_cast<std::size_t>(flag)] != 0;
}

void AddMissing(Context& context, std::uint32_t kind, std::uint32_t units) {
    const std::uint32_t was = context.missing[kind];
    // Comparing with the remaining distance avoids the overflow itself: 0x20 added to 0xFFFFFFF0
    // gives 0xFFFFFFFF, not 0x10.
    context.missing[kind] = units > 0xFFFFFFFFu - was ? 0xFFFFFFFFu : was + units;
}

// Lists 0 to 3 carry a depth class per command, for the sort that orders them.
void Emit(Context& context, std::uint32_t list, const DrawIndexedCommand& command,
          std::uint16_t depth_class) {
    ScratchLists& lists = *context.lists;
    // The header holds one 32-bit command count per list from offset 336, so the count of list 5
    // is at 356.
    const std::size_t count_at = 336 + 4 * std::size_t{list};
    const std::uint32_t n = Field<std::uint32_t>(context.header, count_at);
    // Every list holds twice the draw room, which the commands of all lists together never
    // exceed (extra commands are bounded by the room in CaptureParts).
    if (n >= lists.draws[list].size() || (list < 4 && n >= lists.depth_classes[list].size())) {
        return;
    }
    lists.draws[list][n] = command;
    if (list < 4) {
        lists.depth_classes[list][n] = depth_class;
    }
    SetField(context.header, count_at, n + 1);
}

void Rows47(std::uint64_t constants, float rows[16]) {
    // The 4x4 matrix at offset 64 is the one that both culling and depth classes work with.
    Copy(rows, constants + 64, 64);
}

// The texture class the prefetches use: how many texture pointers from the descriptor's
// texture field the kind reads.
std::uint32_t TextureClass(const DrawDescriptor& d) {
    if (d.texture < 0) {
        return 0;
    }
    // The order of the tests decides when several flags are set: Material wins over all others.
    // Without a known flag one texture is assumed, and 0 switches texture prefetching off.
    if (Has(d, DrawFlag::Material)) {
        return 5;
    }
    if (Has(d, DrawFlag::Character) || Has(d, DrawFlag::EightTextures)) {
        return Has(d, DrawFlag::Character) ? 5 : 8;
    }
    if (Has(d, DrawFlag::Cube)) {
        return 4;
    }
    return Has(d, DrawFlag::TwoTextures) ? 2 : 1;
}

void Prefetch(std::uint64_t address) {
    __builtin_prefetch(reinterpret_cast<const void*>(address));
}

void PrefetchAhead(const Category& c, std::int32_t i, std::int32_t n, const DrawDescriptor& d,
                   std::uint32_t texture_class) {
    const bool material = d.material >= 0;
    // Three distances form a chain. The entry itself is fetched eight ahead, what it points to
    // four ahead, and what those objects lead to two ahead, so that each stage reads memory an
    // earlier one has requested. Near the end of the category the farther stages drop out.
    if (i + 8 < n) {
        const std::uint64_t e = c.Entry(i + 8);
        Prefetch(e);
        if (material) {
            Prefetch(e + 64);
        }
    }
    if (i + 4 < n) {
        const std::uint64_t e = c.Entry(i + 4);
        const auto part = Load<std::uint64_t>(e + Entry::Part);
        Prefetch(part);
        Prefetch(part + 64);
        // No check is needed before this subtraction, since a prefetch of an invalid address does
        // not fault.
        Prefetch(Load<std::uint64_t>(e + Entry::MeshIndices) - MeshIndicesOffset);
        // The offset must not be negative here, which CaptureBucket ensures before the loop.
        const auto constants = Load<std::uint64_t>(e + static_cast<std::uint64_t>(d.constants));
        Prefetch(constants);
        if (Has(d, DrawFlag::Material) || Has(d, DrawFlag::EightTextures)) {
            Prefetch(constants + 192);
        }
        if (material) {
            // The last of the first 128 bytes, which reaches a further cache line when the block
            // is not aligned to one.
            Prefetch(constants + 127);
            const auto m = Load<std::uint64_t>(e + static_cast<std::uint64_t>(d.material));
            Prefetch(m);
            Prefetch(m + 64);
            Prefetch(m + 128);
        }
        if (texture_class != 0) {
            Textures::PrefetchObjects(
                reinterpret_cast<const std::uint64_t*>(e + static_cast<std::uint64_t>(d.texture)),
                texture_class);
        }
    }
    if (i + 2 < n) {
        const std::uint64_t e = c.Entry(i + 2);
        const auto indices = Load<std::uint64_t>(e + Entry::MeshIndices);
        if (indices > MeshIndicesOffset) {
            Meshes::Prefetch(reinterpret_cast<const void*>(indices - MeshIndicesOffset));
        }
        if (texture_class != 0) {
            Textures::PrefetchSlots(
                reinterpret_cast<const std::uint64_t*>(e + static_cast<std::uint64_t>(d.texture)),
                texture_class);
        }
    }
}

// A layer kind's two records: a layer record and the material record that names it.
struct LayerSlots {
    std::uint8_t* layer;
    std::uint8_t* material;
    std::uint32_t material_index;
    std::uint32_t layer_index;
};

// Both records, or neither.
bool ReserveLayer(Context& context, LayerSlots& out) {
    // Both kinds are tested before either is reserved, so a full kind cannot cost the other a
    // record. Header word 304 rises once per failed layer, while each full kind gets its own
    // missing count.
    const bool materials_full = !HasRoom(context, Kinds::Materials);
    const bool layers_full = !HasRoom(context, Kinds::LayerMaterials);
    if (materials_full || layers_full) {
        AddField(context.header, 304, 1);
        if (materials_full) {
            AddMissing(context, 2, 1);
        }
        if (layers_full) {
            AddMissing(context, 3, 1);
        }
        return false;
    }
    out.material_index = Reserve(context, Kinds::Materials);
    out.layer_index = Reserve(context, Kinds::LayerMaterials);
    out.material = Record(context, Kinds::Materials, out.material_index);
    out.layer = Record(context, Kinds::LayerMaterials, out.layer_index);
    return true;
}

void PutU32(std::uint8_t* record, std::size_t offset, std::uint32_t value) {
    std::memcpy(record + offset, &value, 4);
}

// The material record's kind and layer words; the draw's record word.
std::uint32_t NameLayer(const LayerSlots& slots, std::uint32_t kind) {
    PutU32(slots.material, 212, kind);
    PutU32(slots.material, 216, slots.layer_index);
    // The draw stores the material record, not the layer; the layer is reached through word 216 of
    // that material record.
    return slots.material_index + 1;
}

std::uint32_t EnvironmentFor(const Context& context, std::uint64_t entry) {
    // A set bit of value 16 in the entry's flags turns the environment image off for this draw.
    return (Load<std::uint32_t>(entry + Entry::Flags) & 16) != 0 ? 0 : context.environmentImage;
}

// What the 656-byte writers need of the draw.
struct LargeDraw {
    std::uint64_t entry;
    std::uint64_t constants;
    std::uint64_t material;
    std::uint64_t key; // the game mesh when it is the instance's own, else the instance
    std::uint32_t first;
    // Both pointers are borrowed. The palette is a local of CaptureDraw, so this struct must not
    // outlive the call it is built for.
    const Meshes::MeshRecord* record;
    const Palette* palette;
};

// The 656-byte record of the kinds that carry one; its index + 1.
std::uint32_t AddLargeRecord(Context& context, const LargeDraw& draw, const DrawDescriptor& d) {
    const bool second = Has(d, DrawFlag::Second);
    if (Has(d, DrawFlag::Copied)) {
        const std::uint32_t index = Reserve(context, Kinds::Characters);
        if (index == NoRoom) {
            return 0;
        }
        std::uint8_t* record = Record(context, Kinds::Characters, index);
        // The copied kind fills 224 bytes: 32 from the material, then constant bytes 64 to 255.
        // The remainder of the record is left as it was.
        Copy(record, draw.material, 32);
        Copy(record + 32, draw.constants + 64, 192);
        return index + 1;
    }
    if (Has(d, DrawFlag::Character)) {
        // All ones in both halves means no clip-history room and no match, so the second variant
        // passes through without touching the history lists.
        const std::uint64_t history =
            second ? ~0ull
                   : MatchCharacter(context, draw.key, draw.first, *draw.record, *draw.palette,
                                    Load<std::uint64_t>(draw.entry + Entry::PaletteMatrices),
                                    draw.constants, draw.material);
        return AddCharacter(context, draw.entry, draw.constants, draw.material, second, history);
    }
    if (Has(d, DrawFlag::Plain)) {
        return AddPlainRecord(context, draw.entry, draw.material, 0, false);
    }
    if (Has(d, DrawFlag::Textured)) {
        const std::uint32_t written = AddTexturedRecord(context, draw.entry, draw.material,
                                                        PickImageOwner(draw.entry), second);
        // Its image may be one the game redraws (a target or a movie): listed for refreshing.
        auto image = Load<std::uint64_t>(draw.entry + 88);
        // The texture at 88 comes first and the one at 80 stands in when it is null. The returned
        // slot is not needed, just the listing.
        if (image == 0) {
            image = Load<std::uint64_t>(draw.entry + 80);
        }
        NoteImage(context, image, true);
        return written;
    }
    return 0;
}

} // namespace

std::uint16_t DepthClass(float depth) {
    // Negative depths land here as well, including the minus infinity that VisibleParts leaves
    // when nothing is visible.
    if (depth < 0.125f) {
        return 0;
    }
    // The bits of positive floats order like their values. Dropping 18 bits keeps the exponent and
    // five mantissa bits, so each doubling of depth has 32 classes. Depth 0.125 gives 3968 - 3968
    // = 0, 1.0 gives 4064 - 3968 = 96 and 1.5 gives 112, before the cap that puts greater depths
    // into the last class.
    const std::uint32_t step = (std::bit_cast<std::uint32_t>(depth) >> 18) - 3968;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(step, DepthClassCount - 1));
}

float FarthestW(const float rows[16], const float box_min[3], const float box_max[3]) {
    float w = rows[15];
    for (int k = 0; k < 3; ++k) {
        const float m = rows[4 * k + 3];
        // w is linear in the position, so taking the larger product on each axis finds the maximum
        // over all eight corners without visiting them. With m = -2 and a box from -1 to 3 the
        // products are 2 and -6, and 2 is added.
        w += std::max(m * box_min[k], m * box_max[k]);
    }
    // An infinite or NaN result, as an unbounded box can give, falls back to the w of the matrix's
    // last row.
    return std::isfinite(w) ? w : rows[15];
}

std::uint16_t FarthestDepth(const float rows[16], const Meshes::MeshRecord& record) {
    return DepthClass(FarthestW(rows, record.bounds.min.data(), record.bounds.max.data()));
}

bool StandardLayout(const Meshes::MeshRecord& record) {
    const bool has16 = Present(record.format7_10_16);
    const bool has7 = Present(record.format7);
    std::uint32_t stride = 32;
    // The least stride is 32 with both optional attributes, 24 without format7, 28 without
    // format7_10_16 and 20 with neither. A larger stride is accepted.
    stride -= has7 ? 0 : 8;
    stride -= has16 ? 0 : 4;
    // The words expected for format7 and lowest_semantic depend on whether format7_10_16 is
    // present. An absent attribute is not compared, but it still changes these expectations.
    return record.position == 0x300 && record.format20 == 0x140C &&
           (!has16 || record.format7_10_16 == 0x1010) &&
           record.lowest_semantic == (has16 ? 0xC14u : 0xC10u) &&
           (!has7 || record.format7 == (has16 ? 0x718u : 0x714u)) && record.stride >= stride;
}

bool VisibleParts(const float rows[16], const Meshes::MeshRecord& record, std::uint32_t first,
                  std::uint32_t count, PartRanges& out) {
    // False means that the tree cannot be used and the caller must draw the whole part. True with
    // a count of 0 means that nothing is in view.
    out.count = 0;
    out.farthest = -INFINITY;
    // The acquire load comes before box_tree is read, so whatever a thread wrote before a release
    // store of this count is seen here. Reading them the other way round would lose that.
    const std::uint32_t leaves = record.leaf_count.load(std::memory_order_acquire);
    const Meshes::BoxNode* const tree = record.box_tree;
    if (leaves < 2 || tree == nullptr) {
        return false;
    }
    double m[4][4];
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 4; ++j) {
            m[k][j] = rows[4 * k + j];
        }
    }
    double bound[3];
    for (int k = 0; k < 3; ++k) {
        // The largest absolute coordinate on each axis, used below to bound how large the terms of
        // a plane test can get.
        bound[k] = std::max(std::fabs(double{record.bounds.min[k]}),
                            std::fabs(double{record.bounds.max[k]}));
    }
    // w + x, w - x, w + y, w - y, w + z, w - z; each must be non-negative to be in view.
    CullPlane planes[6];
    for (int j = 0; j < 3; ++j) {
        // Sums the largest magnitudes that can enter the test for this axis, so that the tolerance
        // follows the size of the numbers whose rounding it has to cover. A scale of 65536 gives a
        // tolerance of 1.
        double scale = std::fabs(m[3][j]) + std::fabs(m[3][3]);
        for (int k = 0; k < 3; ++k) {
            scale += (std::fabs(m[k][j]) + std::fabs(m[k][3])) * bound[k];
        }
        const double tolerance = std::ldexp(scale, -16);
        // Bounds or matrix values that are not finite cannot be culled against, so the part is
        // drawn whole.
        if (!std::isfinite(tolerance)) {
            return false;
        }
        for (int side = 0; side < 2; ++side) {
            const double sign = side == 0 ? 1.0 : -1.0;
            // Axis y with side 1 gives index 3, the w - y plane.
            CullPlane& p = planes[2 * j + side];
            for (int k = 0; k < 3; ++k) {
                p.a[k] = m[k][3] + sign * m[k][j];
            }
            p.d = m[3][3] + sign * m[3][j];
            p.tolerance = tolerance;
        }
    }

    // The first leaf is rounded down and the end rounded up, so that partly covered leaves are
    // included. A part from 1.5 to 3.25 leaves tests leaves 1 up to but not including 4. The end
    // is computed in 64 bits so that first plus count cannot wrap, and is capped at the leaf
    // count.
    const std::uint32_t lo = first / LeafIndices;
    const std::uint64_t end = std::uint64_t{first} + count;
    const auto hi = static_cast<std::uint32_t>(
        std::min<std::uint64_t>((end + LeafIndices - 1) / LeafIndices, leaves));
    out.count =
        CullBoxTree(tree, leaves, lo, hi, planes, out.ranges, [&](const Meshes::BoxNode& box) {
            // Collects the greatest w over the boxes that the cull hands over, which gives one
            // depth for all ranges of the draw.
            const float w = FarthestW(rows, box.min, box.max);
            if (w > out.farthest) {
                out.farthest = w;
            }
        });
    return true;
}

bool CaptureParts(Context& context, std::uint32_t list, const float rows[16],
                  const Meshes::MeshRecord& record, std::uint32_t first, std::uint32_t count,
                  std::uint32_t draw) {
    PartRanges parts;
    if (!VisibleParts(rows, record, first, count, parts)) {
        return false;
    }
    Scene::Header& h = context.header;
    std::uint32_t n = parts.count;
    const std::uint32_t extra = Field<std::uint32_t>(h, 164);
    // Extra commands beyond one per draw are bounded by the draw room, which keeps the lists
    // within their twice-the-room length.
    if (n >= 2 && std::uint64_t{context.room[0]} < std::uint64_t{extra} + n - 1) {
        parts.ranges[0][1] = parts.ranges[n - 1][1];
        n = 1;
    }
    // An empty result must skip this, because n - 1 would take one off the count of extra
    // commands.
    if (n > 0) {
        SetField<std::uint32_t>(h, 164, extra + n - 1);
    }
    const std::uint16_t depth = DepthClass(parts.farthest);
    const std::uint64_t end = std::uint64_t{first} + count;
    std::uint64_t emitted = 0;
    for (std::uint32_t r = 0; r < n; ++r) {
        // Leaves at either end can reach beyond the part, so each range is cut to the part's own
        // indices. Without this, triangles of a neighbouring part would be drawn with this
        // material.
        const std::uint64_t from = std::max<std::uint64_t>(first, std::uint64_t{parts.ranges[r][0]} * LeafIndices);
        const std::uint64_t to = std::min<std::uint64_t>(end, std::uint64_t{parts.ranges[r][1]} * LeafIndices);
        if (to <= from) {
            continue;
        }
        // The commands of one draw share its draw record, whose index is the last word. Adding
        // record.first_index moves the range from the mesh's own numbering to that of the uploaded
        // indices.
        Emit(context, list,
             {static_cast<std::uint32_t>(to - from), 1,
              record.first_index + static_cast<std::uint32_t>(from), 0, draw},
             depth);
        emitted += to - from;
    }
    // Header word 160 sums the indices that culling saved. When no range is visible this is the
    // whole count, and the result is still true so that the caller does not draw the part after
    // all.
    AddField(h, 160, static_cast<std::uint32_t>(count - emitted));
    return true;
}

std::uint64_t PaletteRows(Context& context, std::uint64_t source, std::uint32_t count) {
    // This also keeps source 0 out of the cache, so a cleared entry can never pass for a hit.
    if (source == 0 || count == 0) {
        return 0;
    }
    // Entries hold for one frame: the matrices at the same address may differ in the next, so the
    // frame number is part of the match.
    const auto generation = static_cast<std::uint32_t>(context.frame);
    PaletteEntry& entry = g_palettes[PaletteCacheIndex(source, count)];
    if (entry.source == source && entry.count == count && entry.generation == generation) {
        return entry.address;
    }
    // One matrix is 48 bytes, or three 16-byte rows, so 60 matrices take 180 rows and 2880 bytes.
    // The 64-bit type keeps the sum in the room test from wrapping.
    const std::uint64_t rows = 3ull * count;
    const auto written = Field<std::uint32_t>(context.header, Kinds::PaletteRows.written);
    entry = {source, count, generation, 0};
    if (written + rows > context.room[Kinds::PaletteRows.kind]) {
        // Remembered as not fitting, so the rest of the frame does not try again.
        AddMissing(context, Kinds::PaletteRows.kind, static_cast<std::uint32_t>(rows));
        return 0;
    }
    Copy(context.paletteRows + 16 * std::uint64_t{written}, source, 48 * std::size_t{count});
    entry.address = context.paletteRowsAddress + 16 * std::uint64_t{written};
    SetField<std::uint32_t>(context.header, Kinds::PaletteRows.written,
                            written + static_cast<std::uint32_t>(rows));
    return entry.address;
}

void ClearPaletteCache() {
    std::fill(std::begin(g_palettes), std::end(g_palettes), PaletteEntry{});
}

const PaletteEntry& PaletteCacheEntry(std::uint32_t index) {
    return g_palettes[index % PaletteCacheSize];
}

bool DrawPalette(Context& context, std::uint64_t entry, std::uint64_t mesh,
                 const Meshes::MeshRecord& record, Palette& out) {
    out = {};
    const auto owner = Load<std::uint64_t>(entry + Entry::PaletteOwner);
    // Neither a palette nor a skin stream: an unskinned draw, which succeeds with an empty
    // palette. The false results below make the caller refuse the draw.
    if (owner == 0 && record.skin == 0) {
        return true;
    }
    const auto count = Load<std::uint16_t>(entry + Entry::PaletteCount);
    // Skinning needs both halves, and the palette has to belong to this very mesh. Matrices of
    // another mesh would be applied to the wrong bones.
    if (owner == 0 || record.skin == 0 || count == 0 || owner != mesh + OwnPaletteOwner) {
        return false;
    }
    const std::uint64_t rows =
        PaletteRows(context, Load<std::uint64_t>(entry + Entry::PaletteMatrices), count);
    if (rows == 0) {
        return false;
    }
    out = {record.skin, rows, count};
    return true;
}

std::uint32_t AddMaterial(Context& context, std::uint64_t entry, std::uint64_t constants,
                          std::uint64_t material, const Meshes::MeshRecord& record) {
    const std::uint32_t index = Reserve(context, Kinds::Materials);
    if (index == NoRoom) {
        return 0;
    }
    const bool has16 = Present(record.format7_10_16);
    const bool has7 = Present(record.format7);
    const auto flags = Load<std::uint32_t>(entry + Entry::Flags);
    MaterialRecord r;
    Copy(r.material, material, sizeof(r.material));
    Copy(r.parameters, constants + 192, sizeof(r.parameters));
    // Image words depend on the vertex attributes the mesh has: 72 needs format7, 64 needs
    // format7_10_16 and 80 needs both, while 88 is looked up regardless. An unused one is 0.
    r.image72 = has7 ? EntryImage(entry, 72) : 0;
    r.image64 = has16 ? EntryImage(entry, 64) : 0;
    r.image80 = has7 && has16 ? EntryImage(entry, 80) : 0;
    r.image88 = EntryImage(entry, 88);
    r.environment = EnvironmentFor(context, entry);
    r.kind = (has16 ? MaterialKind::Format16 : 0) | ((flags & 64) != 0 ? MaterialKind::EntryBit6 : 0) |
             ((flags & 4) == 0 ? MaterialKind::Opaque : 0);
    // The layer word belongs to the layer kinds only.
    std::memcpy(Record(context, Kinds::Materials, index), &r, offsetof(MaterialRecord, layer));
    return index + 1;
}

std::uint32_t AddTwoTextureLayer(Context& context, std::uint64_t entry, std::uint64_t material) {
    LayerSlots slots;
    if (!ReserveLayer(context, slots)) {
        return 0;
    }
    std::uint8_t* layer = slots.layer;
    // Layer kinds put their constants in the first 320 bytes and their image words after them.
    // This one uses 96 bytes and image words 320 and 336.
    Copy(layer, material, 96);
    PutU32(layer, 320, EntryImage(entry, 72));
    PutU32(layer, 336, EntryImage(entry, 80));
    return NameLayer(slots, MaterialKind::TwoTextures);
}

std::uint32_t AddEightTextureLayer(Context& context, std::uint64_t entry,
                                   std::uint64_t constants, std::uint64_t material) {
    LayerSlots slots;
    if (!ReserveLayer(context, slots)) {
        return 0;
    }
    std::uint8_t* layer = slots.layer;
    Copy(layer, material, 320);
    for (std::uint32_t t = 0; t < 8; ++t) {
        // The pointers at entry offsets 72 to 128 fill words 320 to 348.
        PutU32(layer, 320 + 4 * t, EntryImage(entry, 72 + 8 * t));
    }
    // The layer's first 320 bytes are already full with material data, so these 32 constant bytes
    // go into the material record instead.
    Copy(slots.material + 160, constants + 192, 32);
    PutU32(slots.material, 208, EnvironmentFor(context, entry));
    return NameLayer(slots, MaterialKind::EightTextures);
}

std::uint32_t AddCubeLayer(Context& context, std::uint64_t entry, std::uint64_t constants,
                           std::uint64_t material) {
    LayerSlots slots;
    if (!ReserveLayer(context, slots)) {
        return 0;
    }
    std::uint8_t* layer = slots.layer;
    Copy(layer, material, 80);
    // The constants follow directly on the 80 material bytes, giving 96 bytes in all.
    Copy(layer + 80, constants + 192, 16);
    PutU32(layer, 320, EntryImage(entry, 96));
    PutU32(layer, 336, EntryImage(entry, 80));
    PutU32(layer, 340, Textures::CubeIndex(Load<std::uint64_t>(entry + 88)));
    return NameLayer(slots, MaterialKind::Cube);
}

std::uint32_t AddDecal(Context& context, std::uint64_t constants, std::uint64_t material,
                       std::uint64_t texture) {
    float box[6];
    Copy(box, constants + 432, sizeof(box));
    // A NaN counts as set, as any value that is not exactly zero.
    if (std::none_of(std::begin(box), std::end(box), [](float f) { return f != 0.0f; })) {
        return 0;
    }
    const std::uint32_t image = Textures::ImageIndex(texture);
    // Tested before the reservation, so a decal without an image takes no record.
    if (image == 0) {
        return 0;
    }
    const std::uint32_t index = Reserve(context, Kinds::DecalRecords);
    if (index == NoRoom) {
        return 0;
    }
    DecalRecord r;
    Copy(r.parameters, constants + 336, sizeof(r.parameters));
    r.image = image;
    r.no_material_word = Load<std::uint32_t>(material + 508) == 0 ? 1 : 0;
    Copy(r.material, material + 176, sizeof(r.material));
    std::memcpy(Record(context, Kinds::DecalRecords, index), &r, sizeof(r));
    return index + 1;
}

std::uint32_t NoteImage(Context& context, std::uint64_t texture, bool note) {
    // A null texture or a descriptor word that is not negative has no usable image and gives slot
    // 0.
    if (texture == 0 || Load<std::int32_t>(texture + TextureDescriptorType) >= 0) {
        return 0;
    }
    bool changing = false;
    const std::uint32_t slot =
        Textures::HandleOf(reinterpret_cast<const void*>(texture + TextureDescriptor), &changing);
    if (slot == 0 || !note || !changing) {
        return slot;
    }
    std::vector<std::uint32_t>& list = context.lists->changing_textures;
    const auto n = Field<std::uint32_t>(context.header, Kinds::ChangingTextures.written);
    // The search must stay within both the written count and the list's length, or it would read
    // stale slots or run past the end.
    const auto listed = static_cast<std::size_t>(std::min<std::uint64_t>(n, list.size()));
    if (std::find(list.begin(), list.begin() + listed, slot) != list.begin() + listed) {
        return slot;
    }
    // A full list costs the texture its refresh entry but not its slot, so the draw keeps its
    // image.
    if (n >= context.room[Kinds::ChangingTextures.kind] || n >= list.size()) {
        AddMissing(context, Kinds::ChangingTextures.kind, 1);
        return slot;
    }
    list[n] = slot;
    SetField<std::uint32_t>(context.header, Kinds::ChangingTextures.written, n + 1);
    return slot;
}

void CaptureDraw(Context& context, std::uint64_t entry, const DrawDescriptor& d) {
    Scene::Header& h = context.header;
    const auto refuse = [&h] { AddField(h, 168, 1); };

    const auto part = Load<std::uint64_t>(entry + Entry::Part);
    const auto indices = Load<std::uint64_t>(entry + Entry::MeshIndices);
    const std::uint64_t constants =
        d.constants >= 0 ? Load<std::uint64_t>(entry + static_cast<std::uint64_t>(d.constants)) : 0;
    // An indices address of 392 or less would wrap in the subtraction below. A descriptor without
    // constants ends here too, as its address is 0.
    if (part == 0 || indices <= MeshIndicesOffset || constants == 0 ||
        Load<std::uint16_t>(part + PartDrawable) == 0) {
        refuse();
        return;
    }
    const std::uint64_t mesh = indices - MeshIndicesOffset;

    // Tested before any other record is written, so that draws beyond the room do not use up
    // palettes and materials.
    if (!HasRoom(context, Kinds::Draws)) {
        Refuse(context, Kinds::Draws);
        return;
    }

    // The uploaded mesh and the part's indices within it.
    const Meshes::MeshRecord* const record = Meshes::Find(reinterpret_cast<const void*>(mesh));
    if (record == nullptr) {
        refuse();
        return;
    }
    // Added in 64 bits: 0xFFFFFFF0 plus 0x20 stays above any 32-bit index count and is refused,
    // where a wrapped 0x10 could pass the range check.
    const std::uint64_t first64 = std::uint64_t{Load<std::uint32_t>(part + PartFirst)} +
                                  Load<std::uint32_t>(part + PartFirstExtra);
    const std::uint32_t count = Load<std::uint32_t>(part + PartIndexCount);
    if (first64 + count > record->index_count) {
        refuse();
        return;
    }
    const auto first = static_cast<std::uint32_t>(first64);

    // Vertices: the mesh's own with its bone palette, or the deformers' output.
    const auto instance = Load<std::uint64_t>(entry + Entry::Instance);
    // An instance that draws its embedded mesh uses the uploaded vertices. Any other mesh needs
    // the deformers' output for this instance and frame.
    const bool own = mesh == instance + InstanceMesh;
    Palette palette;
    std::uint64_t vertices = record->vertices;
    if (own) {
        if (!DrawPalette(context, entry, mesh, *record, palette)) {
            refuse();
            return;
        }
    } else {
        vertices = Deformers::Find(instance, mesh, record, context.frame, 0).first;
        // Counted in word 212 apart from the refusals in word 168; word 208 counts the draws whose
        // output was found.
        if (vertices == 0) {
            AddField(h, 212, 1);
            return;
        }
        AddField(h, 208, 1);
    }

    // Word 144 is a 64-bit sum of indices and word 152 the largest single count. They are updated
    // here, so a draw refused further down is already included.
    SetField<std::uint64_t>(h, 144, Field<std::uint64_t>(h, 144) + count);
    SetField<std::uint32_t>(h, 152, std::max(Field<std::uint32_t>(h, 152), count));
    if (palette.rows != 0) {
        AddField(h, 204, 1);
    }

    std::uint32_t image = 0;
    if (d.texture >= 0) {
        const auto texture = Load<std::uint64_t>(entry + static_cast<std::uint64_t>(d.texture));
        if (texture != 0) {
            image = Textures::ImageIndex(texture);
            // A texture without an image is counted, but the draw goes on with image 0.
            if (image == 0) {
                AddField(h, 200, 1);
            }
        }
    }

    const std::uint64_t material =
        d.material >= 0 ? Load<std::uint64_t>(entry + static_cast<std::uint64_t>(d.material)) : 0;
    const auto flags = Load<std::uint32_t>(entry + Entry::Flags);
    DrawRecord out{};
    std::memcpy(out.first_row, DefaultFirstRow, sizeof(out.first_row));
    std::memcpy(out.second_row, DefaultSecondRow, sizeof(out.second_row));
    bool translucent = false;
    std::uint32_t class_bit = 1;
    std::uint32_t written = 0;
    if (material != 0) {
        if (d.first_row >= 0) {
            Copy(out.first_row, material + static_cast<std::uint64_t>(d.first_row), 16);
        }
        if (d.second_row >= 0) {
            Copy(out.second_row, material + static_cast<std::uint64_t>(d.second_row), 16);
        }
        const auto below_one = [material](std::uint64_t at) {
            return Load<float>(material + at) < 1.0f;
        };
        if (Has(d, DrawFlag::Material)) {
            written = AddMaterial(context, entry, constants, material, *record);
            // Either the flag of value 2 or a float below one at offset 112 makes the draw
            // translucent, even when no material record fitted.
            translucent = (flags & 2) != 0 || below_one(112);
            class_bit = (flags >> 2) & 1;
        } else if (Has(d, DrawFlag::TwoTextures)) {
            written = AddTwoTextureLayer(context, entry, material);
            // The layer kinds count as translucent only if their records were written, so without
            // room they go to an opaque list.
            translucent = written != 0 && below_one(80);
        } else if (Has(d, DrawFlag::EightTextures)) {
            written = AddEightTextureLayer(context, entry, constants, material);
            translucent = written != 0 && below_one(308);
        } else if (Has(d, DrawFlag::Cube)) {
            written = AddCubeLayer(context, entry, constants, material);
            translucent = written != 0 && below_one(76);
        }
    }
    if (Has(d, DrawFlag::Textured)) {
        // Placed after the material copy, so this row replaces whatever the descriptor took from
        // the material.
        std::memcpy(out.second_row, TexturedSecondRow, sizeof(out.second_row));
    }

    // The 656-byte kinds need a material and room.
    const bool large = Has(d, DrawFlag::Character) || Has(d, DrawFlag::Plain) ||
                       Has(d, DrawFlag::Copied) || Has(d, DrawFlag::Textured);
    if (large) {
        if (material == 0) {
            refuse();
            return;
        }
        // This comes before the decal, so a draw without room for its large record takes no decal
        // record either.
        if (!HasRoom(context, Kinds::Characters)) {
            refuse();
            Refuse(context, Kinds::Characters);
            return;
        }
    }

    if (material != 0 && d.decal_texture >= 0) {
        out.decal = AddDecal(context, constants, material,
                             Load<std::uint64_t>(entry + static_cast<std::uint64_t>(d.decal_texture)));
    }

    if (large) {
        written = AddLargeRecord(
            context, {entry, constants, material, own ? mesh : instance, first, record, &palette},
            d);
    }

    if (Has(d, DrawFlag::Glass)) {
        if (material == 0 || !Present(record->format20) || !Present(record->format7)) {
            AddField(h, 640, 1);
            refuse();
            return;
        }
        const std::uint32_t index = Reserve(context, Kinds::GlassMaterials);
        if (index == NoRoom) {
            refuse();
            return;
        }
        Copy(Record(context, Kinds::GlassMaterials, index), material, GlassMaterialBytes);
        // From here the draw's record word names its glass material.
        written = index + 1;
    }

    std::uint32_t list = 0;
    if (Has(d, DrawFlag::ListFromEntry)) {
        // The low byte names one of three lists: flags of 0x102 give 2 and thus list 12. Other
        // values are refused rather than sent to a default list.
        const std::uint32_t named = flags & 0xFF;
        if (material == 0 || named < 1 || named > 3) {
            refuse();
            return;
        }
        list = named + 10;
    } else if (Has(d, DrawFlag::Glass)) {
        list = 10;
    } else if (Has(d, DrawFlag::Plain)) {
        list = 5;
    } else if (Has(d, DrawFlag::Copied)) {
        list = 6;
    } else if (Has(d, DrawFlag::Textured)) {
        list = 7 + (Has(d, DrawFlag::Second) ? 1 : 0);
    } else if (Has(d, DrawFlag::Character)) {
        list = 4 + (Has(d, DrawFlag::Second) ? 5 : 0);
    } else {
        // Lists 0 and 1 are opaque, 2 and 3 translucent. A class bit of 1 picks the even list, so
        // a translucent draw with class bit 0 goes to list 3.
        list = 2 * (translucent ? 1 : 0) + (1 - class_bit);
    }

    const std::uint32_t draw = Reserve(context, Kinds::Draws);
    if (draw == NoRoom) {
        return; // room was checked above and nothing since takes draw records
    }
    Copy(out.rows, constants, 128);
    if (Has(d, DrawFlag::Copied)) {
        // The copied kind repeats its first four rows in rows 4 to 7. Its own constants from
        // offset 64 on are in its large record.
        Copy(out.rows[4], constants, 64);
    }
    out.vertices = vertices;
    out.stride = record->stride;
    // The bit shares a word with the stride. It is left off for deformed vertices, because
    // StandardLayout judges the mesh's own format and not the deformers' output.
    if (list < 4 && own && Settings::ExperimentalSpeedups() && StandardLayout(*record)) {
        out.stride |= CompactLayoutBit;
    }
    out.position = record->position;
    out.lowest_semantic = record->lowest_semantic;
    out.image = image;
    out.skin = record->skin;
    out.palette = palette.rows;
    out.palette_count = palette.count;
    out.format20 = record->format20;
    out.format7 = record->format7;
    out.format7_10_16 = record->format7_10_16;
    out.record = written;
    std::memcpy(Record(context, Kinds::Draws, draw), &out, sizeof(out));

    // Box-tree meshes drawn as their visible leaf ranges; the rest as one command.
    float rows[16];
    Rows47(constants, rows);
    // The tree's boxes cannot tell where a palette or a deformer moves a vertex, so such draws are
    // not split. CaptureParts is the last condition because it emits commands; when it returns
    // false it has emitted none, and the single command below takes over.
    if (list < 4 && palette.rows == 0 && own &&
        record->leaf_count.load(std::memory_order_acquire) >= 2 &&
        CaptureParts(context, list, rows, *record, first, count, draw)) {
        return;
    }
    const std::uint16_t depth = list < 4 ? FarthestDepth(rows, *record) : 0;
    Emit(context, list, {count, 1, record->first_index + first, 0, draw}, depth);
}

void CaptureBucket(Context& context, const DrawDescriptor& d) {
    // Checked once for the whole bucket, since PrefetchAhead reads through the constants offset
    // before CaptureDraw can refuse the entry.
    if (d.category < 0 || d.category >= FrameGraph::Categories || d.constants < 0) {
        return;
    }
    const Category c = Items(context.frameGraph, static_cast<std::uint32_t>(d.category));
    // The category's own count is limited by the table size, so a larger count cannot lead the
    // walk past the table. Zero or negative counts end here.
    const std::int32_t n = std::min(c.count, TableItems(context.frameGraph));
    if (n <= 0) {
        return;
    }
    // Depends on the descriptor alone, so it is worked out once for all entries.
    const std::uint32_t texture_class = TextureClass(d);
    for (std::int32_t i = 0; i < n; ++i) {
        PrefetchAhead(c, i, n, d, texture_class);
        CaptureDraw(context, c.Entry(i), d);
    }
}

} // namespace Orvane::Capture
