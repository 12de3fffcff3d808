// The pieces of the character, enemy and world records that carry state across frames or are
// worth checking on their own: the character history that matches each character with itself in
// the previous frame, the instance-copy cache of the outlines, the grass wave phase, and the
// small computations the record writers share.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "graphics/orvane/capture/capture_phases.h"

namespace Orvane::Capture {

// The 656-byte records of count 5 that the draw capture asks for; each returns the record's
// index + 1, or 0 without room (the caller counts the refusal). `linearize`: the descriptor's
// second variant, whose colour factor comes from the entry in sRGB.
std::uint32_t AddCharacter(Context& context, std::uint64_t entry, std::uint64_t constants,
                           std::uint64_t material, bool linearize, std::uint64_t history);
std::uint32_t AddPlainRecord(Context& context, std::uint64_t entry, std::uint64_t material,
                             std::uint64_t owner, bool linearize);
std::uint32_t AddTexturedRecord(Context& context, std::uint64_t entry, std::uint64_t material,
                                std::uint64_t owner, bool linearize);
// The texture owner whose size the textured record uses (0: none).
std::uint64_t PickImageOwner(std::uint64_t entry);
// Matches a character with itself in the previous frame and hands out its clip-history room;
// low 32 bits its clip-history vertex offset, high 32 bits the previous frame's (all ones: no
// room, no match). `key`: the game mesh when it is the instance's own, else the instance.
// Called right before AddCharacter for the same draw.
std::uint64_t MatchCharacter(Context& context, std::uint64_t key, std::uint32_t first_index,
                             const Meshes::MeshRecord& record, const Palette& palette,
                             std::uint64_t palette_source, std::uint64_t constants,
                             std::uint64_t material);
// A texture's image index for the enemy records; when it has none, the texture slot of its
// descriptor, counted in `fallbacks`.
std::uint32_t EnemyImage(Context& context, std::uint64_t texture, std::uint32_t& fallbacks);
// The texture slot of a texture object's descriptor (0: none); with `note`, a changing texture
// is listed for the frame. Belongs to the draw capture.
std::uint32_t NoteImage(Context& context, std::uint64_t texture, bool note);

// Where the enemy entries keep their two constant blocks.
namespace EnemyEntry {
constexpr std::uint64_t FirstBlock = 112;
constexpr std::uint64_t SecondBlock = 120;
} // namespace EnemyEntry

// sRGB to linear with the game's own threshold.
float Linearize(float srgb);

// One character of a frame, as the next frame matches against it.
struct HistoryRecord {
    std::uint64_t key;          // 0: the mesh when it is the instance's own, else the instance
    std::uint32_t first_index;  // 8
    std::uint32_t offset;       // 12: clip-history vertex offset
    float position[3];          // 16
    std::uint8_t taken;         // 28
    std::uint8_t no_match;      // 29
    std::uint8_t pad[2];        // 30
    std::uint32_t record;       // 32: index of its 656-byte record
    std::uint32_t palette_count; // 36
    std::uint64_t palette_source; // 40: game address of the palette matrices
    std::uint64_t palette_rows; // 48: device address of its palette rows
    std::uint8_t rows[64];      // 56: constant block rows 4 to 7
};
static_assert(sizeof(HistoryRecord) == 120);

namespace History {

// The two lists; the previous one is valid only in the frame right after it was current.
const std::vector<HistoryRecord>& Current();
const std::vector<HistoryRecord>& Previous();
// The frame in which the lists last switched, and the clip-history vertices handed out and
// refused since then.
std::uint64_t SwitchedFrame();
std::uint32_t VerticesUsed();
std::uint32_t VerticesRefused();

// Switches the lists when `frame` is new. Exposed so the palette history can tell whether the
// lists belong to this frame.
void BeginFrame(std::uint64_t frame);
// Finds the nearest untaken previous record with the key and first index and marks it taken;
// false without one. `offset`: its clip-history offset, else all ones.
bool TakePrevious(std::uint64_t key, std::uint32_t first_index, const float position[3],
                  std::uint32_t& offset);
// Hands out `vertices` of the clip history holding `capacity` vertices; all ones when they do
// not fit.
std::uint32_t Reserve(std::uint32_t vertices, std::uint32_t capacity);
// Appends to the current list.
void Append(const HistoryRecord& record);

// As the process starts.
void Reset();

} // namespace History

// The position the history compares: `translation` by the 4x3 matrix in `matrix` (row vectors).
void TransformPoint(const float matrix[16], const float translation[3], float out[3]);

// The instance copies of the outlines: one per pair of palette keys and frame.
namespace InstanceCopies {

struct Entry {
    std::uint64_t key0;
    std::uint64_t key1;
    std::uint32_t frame;
    std::uint32_t pad;
    std::uint64_t address;
};
static_assert(sizeof(Entry) == 32);

constexpr std::uint32_t Size = 1024;

std::uint32_t IndexOf(std::uint64_t key0, std::uint64_t key1);
Entry& At(std::uint32_t index);

} // namespace InstanceCopies

// Adds a frame's wave step to the grass's wave phase, kept below one turn.
void AdvanceWavePhase(float step);

// Orders the items of a sorted effect list as they are drawn: by (a, kind, b); each run of equal
// a carries its smallest b forward; then by b, largest first, keeping the order among equals.
void OrderSortedItems(std::vector<SortedItem>& items);

// Whether a decal's box lies in front of the camera: rows a, b, c, e are the (z, w) pairs of the
// rows 0 to 3 of its projected box matrix.
bool DecalInFront(const float a[2], const float b[2], const float c[2], const float e[2]);

} // namespace Orvane::Capture
