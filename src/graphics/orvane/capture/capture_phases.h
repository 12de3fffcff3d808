// The steps of the frame capture that turn the game's frame graph into scene records, and what
// they offer one another. Each takes the frame's context (capture_context.h) and follows its
// room rule.
#pragma once

#include <array>
#include <cstdint>

#include "graphics/orvane/capture/capture_context.h"
#include "graphics/orvane/capture/capture_math.h"

namespace Orvane::Meshes {
struct MeshRecord;
}

namespace Orvane::Capture {

// How the draw capture reads one category's entries: the offsets in the entry of its constant
// block, texture, material and decal texture (-1: none), where the material's parameter rows
// are, and which records it writes (byte n set: flag n).
struct DrawDescriptor {
    std::int64_t category;
    std::int64_t constants;
    std::int64_t texture;
    std::int64_t material;
    std::int64_t first_row;
    std::int64_t second_row;
    std::int64_t decal_texture;
    std::array<std::uint8_t, 16> flags;
};
static_assert(sizeof(DrawDescriptor) == 72);

// In the order the capture walks them.
extern const std::array<DrawDescriptor, 16> DrawDescriptors;

// ---- Scene constants and deformers ----

// Phase "constants": camera, cascades, environment, sky, view, lighting, light probes, point
// lights, light shadows, render size, previous view and atmosphere. Also fills the header's
// fields these own (enabled cascades, environment, point-light count, atmosphere flag and
// change counters).
void CaptureConstants(Context& context);
// Phase "deformers": skin jobs, effector spheres with the deformer view block, SoftBody jobs,
// branch jobs and the deferred entries.
void CaptureDeformers(Context& context);
// Phase "casters": shadow casters, then the leaves of category 30.
void CaptureCasters(Context& context);
// The leaves of category 29 or 30 with their commands.
void CaptureLeaves(Context& context, std::uint32_t category);

// ---- Draw capture and materials ----

// Walks one category as its descriptor says.
void CaptureBucket(Context& context, const DrawDescriptor& descriptor);
// Captures one draw entry.
void CaptureDraw(Context& context, std::uint64_t entry, const DrawDescriptor& descriptor);

// A draw's bone palette: skin address and palette rows' device address (the 16-byte palette
// reference), and the matrix count.
struct Palette {
    std::uint64_t skin = 0;
    std::uint64_t rows = 0;
    std::uint32_t count = 0;
};
// False when the draw should have a palette but it cannot be given; a draw without one
// succeeds with an empty palette.
bool DrawPalette(Context& context, std::uint64_t entry, std::uint64_t mesh,
                 const Meshes::MeshRecord& record, Palette& out);
// The device address of `count` palette matrices from `source` in this frame's palette rows,
// copied once per frame; 0 when they do not fit.
std::uint64_t PaletteRows(Context& context, std::uint64_t source, std::uint32_t count);
// Forgets every cached palette (the frame number wrapped).
void ClearPaletteCache();

// ---- Characters, enemies and the other world records ----

void AddEnemy(Context& context, std::uint64_t entry, std::uint32_t kind,
              std::uint64_t frame_graph, std::uint64_t renderer, std::uint32_t list);

// Four planes per cascade, each (normal x, y, z, distance).
using CascadePlanes = std::array<std::array<std::array<float, 4>, 4>, 3>;
// The cascades among `mask` in which the box, after the matrix, is visible; `whole` gets those
// that hold it entirely.
std::uint32_t CascadeMask(const CascadePlanes& planes, std::uint32_t mask,
                          const std::array<float, 6>& box, const float matrix[16],
                          std::uint32_t& whole);
// An object's mesh and texture for leaves and branches: false unless both are usable.
bool MeshWithTexture(const Context& context, std::uint64_t object, std::uint32_t count_offset,
                     const Meshes::MeshRecord*& record, std::uint64_t& vertices,
                     std::uint32_t& index_count, std::uint32_t& image);
std::array<std::uint32_t, 16> EnemyLayout(std::uint64_t mesh);

// The character records' clip-history use, for the frame they were last started in.
struct ClipHistory {
    std::uint64_t frame = 0;
    std::uint32_t handed_out = 0;
    std::uint32_t refused = 0;
};
ClipHistory CharacterClipHistory();

void CaptureMetaballs(Context& context);
void CaptureBranches(Context& context);
void CaptureGrass(Context& context);
void CaptureDecals(Context& context);
void CapturePaletteHistory(Context& context);
void CaptureCharacterGlass(Context& context);
// The outlines of category 11 with their blend jobs.
void CaptureOutlines(Context& context);
// The effect draws of the sorted item lists.
void CaptureEffectDraws(Context& context);
void CaptureWaterDraws(Context& context);
// Forgets every instance copy (the frame number wrapped).
void ClearInstanceCopyCache();

} // namespace Orvane::Capture

namespace Orvane::ParticleRecords {
// The particle records of the open frame.
void Write(std::uint64_t manager, std::uint64_t frame_graph, std::uint64_t slot,
           Scene::Header& header);
} // namespace Orvane::ParticleRecords
