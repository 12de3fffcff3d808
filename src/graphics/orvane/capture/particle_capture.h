// Particles of a captured frame: after the game's particle manager updated, its effect and owner
// tables, the particle view constants, the live effect descriptions, one or more items per
// drawable emitter with their draws and batches, and the meshes that place particles go into the
// open slot. What did not fit is reported so that later slots grow.
#pragma once

#include <cstdint>

#include "graphics/orvane/capture/particle_tables.h"
#include "graphics/orvane/scene_ring.h"

namespace Orvane::Meshes {
struct MeshRecord;
}

namespace Orvane::ParticleRecords {

constexpr std::uint64_t ConstantWordsAt = Scene::ParticleConstants;
constexpr std::uint32_t MaxConstantWords = 72;
constexpr std::uint64_t ViewBlockAAt = Scene::ParticleViewA;
constexpr std::uint64_t ViewBlockBAt = Scene::ParticleViewB;
constexpr std::uint64_t DescriptionIndicesAt = Scene::ParticleDescriptionIndices;
constexpr std::uint64_t DescriptionsAt = Scene::ParticleDescriptions;
constexpr std::uint32_t DescriptionBytes = 256;
constexpr std::uint32_t MaxDescriptions = 64;
constexpr std::uint64_t OwnerTableAt = Scene::ParticleOwners;
constexpr std::uint64_t EffectTableAt = Scene::ParticleEffects;
constexpr std::uint32_t MaxOwners = 98'304;
constexpr std::uint32_t MaxEffects = 1'536;

constexpr std::uint32_t ItemBytes = 1'216;
constexpr std::uint32_t EntryBytes = 16;
constexpr std::uint32_t CommandBytes = 20;
constexpr std::uint32_t BatchBytes = 32;
constexpr std::uint32_t SampleBytes = 136;
constexpr std::uint32_t BoneBytes = 48;
constexpr std::uint32_t MaxParticles = 163'840;

// The header's particle block, bytes 728 to 847.
struct HeaderBlock {
    std::uint64_t descriptions;
    std::uint64_t second_world;
    std::uint64_t world_value;
    std::uint64_t game_data;
    std::uint64_t capacity_bytes; // particle capacity x 64
    std::uint64_t owner_bytes;    // owner count x 128
    // The particle tables' zeroing generation: the particle pass copies the game's effect
    // library again only when it moves, so no counter that moves every frame may stand here.
    std::uint32_t library_generation;
    std::uint32_t owner_count;
    std::uint32_t pool_size;
    std::uint32_t items;
    std::uint32_t batches;
    std::uint32_t items_refused;
    std::uint32_t not_drawn;
    std::uint32_t no_input;
    std::uint32_t live_effects;
    std::uint32_t capture_ns;
    std::uint32_t descriptions_copied;
    std::uint32_t entries;
    std::uint32_t commands;
    std::uint32_t batches_passes_32_34;
    std::uint32_t batches_class_6;
    std::uint32_t samples;
    std::uint32_t samples_refused;
    std::uint32_t zero;
};
static_assert(sizeof(HeaderBlock) == 120);
constexpr std::size_t HeaderBlockAt = 728;

// Where a room puts the particle arrays, in bytes from the slot start.
struct Areas {
    std::uint64_t items;
    std::uint64_t entries;
    std::uint64_t commands; // the draw commands, then from the next multiple of 64 the batches
    std::uint64_t samples;
    std::uint64_t bones;
    std::uint64_t end; // where the next array begins
};
Areas AreasOf(const Scene::Room& room);

// What a slot's copy of one table holds: bit k of the masks set when its block k is not zero.
struct CopyRecord {
    std::uint32_t slot = ~0u;
    std::uint32_t generation = 0;
    std::uint64_t bytes = 0;
    ParticleTables::LiveMask masks{};
};

// Brings a slot's copy of a table up to the source. With `live` (the blocks the game wrote this
// frame, everything else being zero), a copy the record still describes receives only those
// blocks and has the blocks that died cleared; without it, blocks are compared one by one.
void CopyTable(std::uint8_t* to, const std::uint8_t* from, std::uint64_t bytes, std::uint32_t slot,
               std::uint32_t generation, const ParticleTables::LiveMask* live, CopyRecord& record);

// The capture of one frame into the open slot, on the game thread that runs the particle manager.
void Write(std::uint64_t manager, std::uint64_t frame_graph, std::uint64_t slot,
           Scene::Header& header);
// The game's load base, for the game data address the header block reports (0: unknown).
void SetGame(std::uint64_t base);

// The base sort key of a sprite emitter of material class `m`; 12 when such emitters are not
// drawn.
std::uint32_t ItemSortKey(std::uint32_t m, std::uint64_t description);

// For tests: the mesh lookup the capture uses (null: the mesh cache's), and the start-of-run
// state (copy records, census, log budgets).
using MeshLookup = const Meshes::MeshRecord* (*)(const void* mesh);
void SetMeshLookupForTests(MeshLookup lookup);
void ResetForTests();

} // namespace Orvane::ParticleRecords
