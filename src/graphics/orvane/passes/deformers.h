// The deformers: every skinned, blended or cloth mesh instance of the game gets its own range of
// one deformed-vertex buffer, and the GPU fills those ranges each frame: skinning, vertex
// blending (with `experimental_speedups` only), cloth simulation, and the effector grid that
// cloth and vegetation use to find the effector spheres near them.
//
// The capture asks for an instance's range on game threads (Find, BlendedAddress); everything
// else runs on the render thread: Update before the frame's first section, Record in the
// "deformers" section.
//
// What later passes read:
// - a deformed range (Find's first address) holds the mesh's vertices in the mesh's own layout,
//   positions skinned or simulated; the second address, when not 0, is the instance's state:
//   for a cloth mesh a 32-byte header (u32 `valid` at 0) and then two vec4 a particle (current,
//   previous position) from byte 32, for others the wanted extra bytes, zero when first made;
// - the blended-vertex buffer (BlendedAddress) holds two vec4 a blended vertex at 32 x vertex:
//   the blended position (xyz, 1) and the blended normal (xyz, 0);
// - the effector grid (GridAddress): GridColumns x GridRows cells across the screen in
//   GridSlices depth slices, cell (column, row, slice) numbered (slice x 6 + row) x 6 + column,
//   GridEntries u32 entries a cell from entry cell x 128; an entry is the number of an effector
//   sphere of the frame's `Effectors` record, and a value of 256 or more ends the cell's list.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "graphics/orvane/passes/pass_state.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
namespace Scene {
struct Header;
}
namespace Meshes {
struct MeshRecord;
}
} // namespace Orvane

namespace Orvane::Deformers {

constexpr std::uint64_t DeformedBytes = 16'777'216;
constexpr std::uint32_t Instances = 4096;
// Game frames an instance may go unseen before its range is given back.
constexpr std::uint64_t IdleFrames = 600;

constexpr std::uint32_t GridColumns = 6;
constexpr std::uint32_t GridRows = 6;
constexpr std::uint32_t GridSlices = 10;
constexpr std::uint32_t GridEntries = 128;
constexpr std::uint64_t GridBytes = 4ull * GridColumns * GridRows * GridSlices * GridEntries;
static_assert(GridBytes == 184'320);
// The `Effectors` record of a slot, its spheres (two uvec4 each) from byte 96 of it.
constexpr std::uint64_t EffectorsOffset = 3072;
constexpr std::uint32_t MostEffectors = 256;

constexpr std::uint32_t FirstBlendedVertices = 524'288;
constexpr std::uint64_t BlendedVertexBytes = 32;

namespace Game {
// The mark remembered for an instance whose shape cannot be deformed.
constexpr std::uint32_t CannotDeform(std::uint64_t shape) {
    return static_cast<std::uint32_t>(shape >> 4) | 0x80000000u;
}
} // namespace Game

// The frame report's counters: instances holding a range and the bytes of their ranges now, and
// the instances new and retired since the last TakeCounts; `mismatched` counts the Find calls
// whose shape did not match its mesh record, also since the last TakeCounts.
struct Counts {
    std::uint64_t instances = 0;
    std::uint64_t bytes = 0;
    std::uint64_t new_instances = 0;
    std::uint64_t retired = 0;
    std::uint64_t mismatched = 0;
};

// The kernels and buffers (the blend kernel and blended buffer only with
// `experimental_speedups`), in place of an earlier Start's; the table starts empty. False, logged,
// when a kernel, the deformed-vertex buffer or the grid buffer could not be made.
bool Start(const Device& device, Memory& memory);

// Game threads. The (instance, shape) pair's vertex range and state range addresses, found or
// reserved: (0, 0) when the shape does not match its mesh record, the instance was marked as
// one that cannot be deformed, no free range is large enough or every entry is taken. `extra`
// is the state bytes a caller wants (cloth meshes size their state themselves). The instance
// is only a key: its object is neither read nor written.
std::pair<std::uint64_t, std::uint64_t> Find(std::uint64_t instance, std::uint64_t shape,
                                             const Meshes::MeshRecord* record,
                                             std::uint64_t game_frame, std::uint64_t extra);
// Game threads: the device address of the current blended-vertex buffer, 0 without one.
std::uint64_t BlendedAddress();
// Any thread after Start: the device address of the effector grid.
std::uint64_t GridAddress();

// Section 0: retires idle instances, gives back ranges whose frames finished and initialises the
// new ranges (`finished` is the newest frame whose GPU work has finished).
void Update(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t finished,
            std::uint64_t game_frame);
// Section 1: the frame's skin, blend and cloth jobs and the effector grid; nothing at all when
// no job runs. The header's room must fit the slot.
void Record(vk::CommandBuffer cmd, const Scene::Header& header, std::uint64_t slot_address);
// Before a frame that needs that many blended vertices: a larger blended buffer, the old one
// kept until no frame in flight uses it. False when there is no memory (the old buffer stays).
bool HoldBlended(std::uint32_t vertices);
// The counters; the per-frame ones start again from 0.
Counts TakeCounts();

} // namespace Orvane::Deformers

namespace Orvane::DeformersDetail {
// For tests without a device: the table empties, Find hands out ranges of a deformed-vertex
// buffer at `address` and BlendedAddress answers `blended` (Update and Record do nothing).
void StartWithoutDevice(std::uint64_t address, std::uint64_t blended = 0);
// For tests: the deformed-vertex buffer and its address, its free ranges (start, size) in order,
// and the effector grid and blended-vertex buffers.
vk::Buffer DeformedBuffer();
std::uint64_t DeformedAddress();
std::vector<std::pair<std::uint64_t, std::uint64_t>> FreeRanges();
vk::Buffer GridBuffer();
vk::Buffer BlendedBuffer();
// For tests: the blended buffers waiting to be destroyed.
std::size_t RetiredBlended();
// The places that remember instances' entry numbers and cannot-deform marks: an instance is
// looked for at most RememberedProbes places on from its home.
constexpr std::uint32_t RememberedSlots = 16'384;
constexpr std::uint32_t RememberedProbes = 32;
// For tests: an instance's home place, and the table's lock held (a repeat must not wait).
std::uint32_t RememberedHome(std::uint64_t instance);
std::unique_lock<std::mutex> HoldTable();
} // namespace Orvane::DeformersDetail
