// What every step of the frame capture writes through: the per-frame context with the slot's
// arrays, the one room rule for adding records, header field access, the host lists that the
// frame copies into the slot at its end, and the walk over a frame-graph category.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/orvane/host_load.h"
#include "graphics/orvane/scene_ring.h"

namespace Orvane::Capture {

// Reads a value of the game's memory.
using Host::Load;

// Header fields by byte offset.
template <typename T>
T Field(const Scene::Header& header, std::size_t offset) {
    static_assert(sizeof(T) <= sizeof(Scene::Header));
    return Load<T>(reinterpret_cast<std::uintptr_t>(&header) + offset);
}
template <typename T>
void SetField(Scene::Header& header, std::size_t offset, T value) {
    std::memcpy(reinterpret_cast<std::uint8_t*>(&header) + offset, &value, sizeof(T));
}
inline void AddField(Scene::Header& header, std::size_t offset, std::uint32_t n) {
    SetField(header, offset, Field<std::uint32_t>(header, offset) + n);
}

// A non-indexed indirect draw, as the GPU reads it.
struct DrawCommand {
    std::uint32_t vertex_count;
    std::uint32_t instance_count;
    std::uint32_t first_vertex;
    std::uint32_t first_instance;
};
static_assert(sizeof(DrawCommand) == 16);
using SceneRing::DrawIndexedCommand;

// A run of effect draws that share their pipeline state.
struct EffectRun {
    std::uint32_t list;
    std::uint32_t sub_kind;
    std::uint32_t shifted;
    std::uint32_t palette;
    std::uint32_t first;
    std::uint32_t count;
};
static_assert(sizeof(EffectRun) == 24);

// An item of the game's sorted effect lists, widened.
struct SortedItem {
    std::uint32_t reference;
    std::uint32_t kind;
    std::uint32_t a;
    std::uint32_t b;
};

// A metaball's sphere, gathered before the records are written.
struct Sphere {
    std::uint64_t entry;
    float x, y, z, radius;
};
static_assert(sizeof(Sphere) == 24);

// Host lists reused across frames; their storage is never released. Lists with a count in the
// header are sized for the room at the start of a frame and the header says how many entries
// are valid: a list that runs parallel to a kind's records (outline, branch, glass, effect and
// water commands, glass indices) is written at its record's index, the others with Append. The
// lists without a header count (deferred, spheres, sorted items) start each frame empty. The
// frame copies every list that the slot holds into it once the frame's records are complete.
struct ScratchLists {
    std::array<std::vector<DrawIndexedCommand>, 14> draws;
    // Depth classes of lists 0 to 3, one per command.
    std::array<std::vector<std::uint16_t>, 4> depth_classes;
    std::vector<std::uint32_t> permutation;
    std::array<std::vector<DrawIndexedCommand>, 12> casters;

    // Entries of the deformer list's last range, for later steps of the frame.
    std::vector<std::uint64_t> deferred;

    std::vector<DrawCommand> outlines;
    // View list, then cascades 0, 1 and 2.
    std::array<std::vector<DrawCommand>, 4> leaves;
    std::vector<DrawCommand> branches;
    std::vector<Sphere> spheres;
    std::array<std::vector<DrawIndexedCommand>, 2> metaballs;
    std::array<std::vector<DrawIndexedCommand>, 10> enemies;
    std::vector<DrawIndexedCommand> glass;
    std::vector<std::uint32_t> glass_indices;
    std::vector<SortedItem> sorted_items;
    std::vector<DrawIndexedCommand> effects;
    std::vector<EffectRun> effect_runs;
    std::vector<DrawIndexedCommand> water;
    std::vector<std::uint32_t> changing_textures;
};

// Per game frame, on the capture's stack; every capture step gets it by reference.
struct Context {
    // Working state of the draw capture, zeroed per frame.
    std::array<std::uint8_t, 1776> scratch;
    Scene::Room room;
    // Per kind, the records that did not fit this frame.
    Scene::Room missing;
    Scene::Header header;
    std::uint64_t frame;
    std::int64_t phaseStart;
    std::uint8_t* base;

    std::uint8_t* draws;
    std::uint8_t* casters;
    std::uint8_t* paletteRows;
    std::uint64_t paletteRowsAddress; // device address
    std::uint8_t* skinJobs;
    std::uint8_t* blendJobs;
    std::uint8_t* clothJobs;
    std::uint8_t* decalRecords;
    std::uint8_t* materials;
    std::uint8_t* characters; // the 656-byte records
    std::uint8_t* outlines;
    std::uint8_t* leaves;
    std::uint8_t* layerMaterials;
    std::uint8_t* grass;
    std::uint8_t* branchJobs;
    std::uint8_t* branches;
    std::uint8_t* decals; // the fixed decal table
    std::uint8_t* glassMaterials;

    // The blended-vertex buffer the frame's instance copies go to; 0 for none.
    std::uint64_t blended;
    // Largest wave step of this frame's grass; 8 bytes so the record keeps its shape.
    float waveStep;
    std::uint32_t waveStepPad;
    std::uint32_t environmentImage;

    // What the steps need to reach the game and the rest of the slot.
    std::uint64_t game;       // load base
    std::uint64_t renderer;   // the game's renderer object
    std::uint64_t frameGraph; // this frame's frame graph
    std::uint64_t device;     // the slot's device address
    Scene::Arrays arrays;     // every array of the slot, as offsets
    ScratchLists* lists;
};

// Address of a game address in the loaded executable.
std::uint64_t GameAddress(const Context& context, std::uint64_t linked);

// A kind of record that the room limits: its room count, its written count and not-drawn
// counter in the header (0: none), its record size and its array (null: a budget without one).
struct Counted {
    std::uint32_t kind;
    std::uint16_t written;
    std::uint16_t not_drawn;
    std::uint32_t size;
    std::uint64_t Scene::Arrays::*array;
};

namespace Kinds {
inline constexpr Counted Draws{0, 156, 168, 224, &Scene::Arrays::draws};
inline constexpr Counted Casters{1, 392, 400, 128, &Scene::Arrays::casters};
inline constexpr Counted Materials{2, 300, 304, 224, &Scene::Arrays::materials};
inline constexpr Counted LayerMaterials{3, 576, 304, 352, &Scene::Arrays::layer_materials};
inline constexpr Counted PaletteRows{4, 216, 0, 16, &Scene::Arrays::palette_rows};
inline constexpr Counted Characters{5, 308, 312, 656, &Scene::Arrays::characters};
inline constexpr Counted DecalRecords{5, 292, 296, 144, &Scene::Arrays::decal_records};
inline constexpr Counted SkinJobs{6, 220, 228, 64, &Scene::Arrays::skin_jobs};
inline constexpr Counted BlendJobs{7, 232, 240, 48, &Scene::Arrays::blend_jobs};
inline constexpr Counted BlendedVertices{8, 236, 240, 32, nullptr};
inline constexpr Counted ClothJobs{9, 256, 284, 384, &Scene::Arrays::cloth_jobs};
inline constexpr Counted Outlines{10, 324, 328, 304, &Scene::Arrays::outlines};
inline constexpr Counted OutlineQuads{11, 332, 328, 0, nullptr};
inline constexpr Counted Leaves{12, 552, 572, 304, &Scene::Arrays::leaves};
inline constexpr Counted Grass{13, 580, 588, 496, &Scene::Arrays::grass};
inline constexpr Counted BranchJobs{14, 592, 600, 240, &Scene::Arrays::branch_jobs};
inline constexpr Counted Branches{15, 604, 608, 176, &Scene::Arrays::branches};
inline constexpr Counted GlassMaterials{16, 636, 640, 192, &Scene::Arrays::glass_materials};
inline constexpr Counted ChangingTextures{17, 720, 0, 4, nullptr}; // host list first
inline constexpr Counted EffectDraws{18, 848, 856, 784, &Scene::Arrays::effect_draws};
inline constexpr Counted WaterDraws{19, 872, 876, 1200, &Scene::Arrays::water_draws};
inline constexpr Counted Metaballs{20, 644, 656, 512, &Scene::Arrays::metaballs};
inline constexpr Counted Enemies{21, 660, 704, 896, &Scene::Arrays::enemies};
inline constexpr Counted CharacterGlass{22, 708, 712, 560, &Scene::Arrays::character_glass};
} // namespace Kinds

constexpr std::uint32_t NoRoom = 0xFFFFFFFF;

// Whether `units` more of the kind fit in the room.
bool HasRoom(const Context& context, const Counted& kind, std::uint32_t units = 1);
// Counts a refusal for a full room: one in the not-drawn counter, `units` in the missing count.
void Refuse(Context& context, const Counted& kind, std::uint32_t units = 1);
// Takes `units` of the kind: the first index taken, with the written count advanced, or NoRoom
// after counting the refusal.
std::uint32_t Reserve(Context& context, const Counted& kind, std::uint32_t units = 1);
// Takes one record of the kind and returns where to write it in the slot, or null after
// counting the refusal. Nothing past an array is ever handed out. Kinds without an array in the
// slot take Reserve.
std::uint8_t* Add(Context& context, const Counted& kind);
// The slot address of a kind's record.
std::uint8_t* Record(const Context& context, const Counted& kind, std::uint32_t index);

// Appends to a host list whose valid length is a header count; false (nothing written) when the
// list is full.
template <typename T>
bool Append(std::vector<T>& list, Scene::Header& header, std::size_t count_offset, const T& value) {
    const auto n = Field<std::uint32_t>(header, count_offset);
    if (n >= list.size()) {
        return false;
    }
    list[n] = value;
    SetField(header, count_offset, n + 1);
    return true;
}

// The frame graph's draw entries: category c holds the items of the index list from its first
// index on; an item names the 64-byte draw entry numbered by its low 22 bits.
namespace FrameGraph {
constexpr std::uint64_t FirstIndexNumber = 2904;
constexpr std::uint64_t TableBytes = 2908;
constexpr std::uint64_t Entries = 2912;
constexpr std::uint64_t IndexList = 2928;
constexpr std::uint64_t CategoryFirst = 3636;
constexpr std::uint64_t CategoryCount = 3788;
constexpr std::uint64_t ScreenObject = 4064;
constexpr std::uint32_t Categories = 38;
} // namespace FrameGraph

struct Category {
    std::uint64_t entries = 0;
    std::uint64_t items = 0; // address of the category's first item
    std::int32_t count = 0;  // 0 when the category cannot be walked

    // The draw entry of item k, k below count.
    std::uint64_t Entry(std::int32_t k) const {
        const auto item = Load<std::uint32_t>(items + 4 * static_cast<std::uint64_t>(k));
        return entries + 64 * std::uint64_t{item & 0x3FFFFF};
    }
};

// The items of category c of the frame graph; no items for a category past 37, a null table or
// a first index before the frame's first index number.
Category Items(std::uint64_t frame_graph, std::uint32_t category);
// The game table's item capacity (its byte size / 68), which bounds some walks.
std::int32_t TableItems(std::uint64_t frame_graph);

template <typename F>
void ForEachEntry(std::uint64_t frame_graph, std::uint32_t category, F&& visit) {
    const Category c = Items(frame_graph, category);
    for (std::int32_t k = 0; k < c.count; ++k) {
        visit(c.Entry(k));
    }
}

// The frame's lists and their way into the slot.
// Sizes every list for the room and empties those without a header count.
void SizeLists(ScratchLists& lists, const Scene::Room& room);
// Copies the effect, water and changing-texture lists into the slot (before the draw lists).
void CopyEarlyLists(Context& context);
// Writes the 14 world draw lists back to back into the slot's host command list, lists 0 to 3
// sorted stably by depth class, then into the slot; the caster lists likewise, one group of
// four per cascade. A list that would run past its room is cut and its header length with it.
void AssembleDrawLists(Context& context, SceneRing::Lists& slot_lists);
// Copies the outline, leaf, branch, metaball, enemy and character glass lists into the slot and
// sets the grass flag word.
void CopyLateLists(Context& context);
// The written count of each kind as the ring's growth wants it; the kinds of the particle and
// interface captures count 0.
Scene::Room WrittenCounts(const Scene::Header& header);

// The capture's process-wide values that several steps read.
// Low 32 bits of the frame number being captured.
std::uint32_t FrameLow32();
// The grass's wave phase, kept across frames.
float& WavePhase();

} // namespace Orvane::Capture
