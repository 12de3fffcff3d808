// One GPU copy of every game mesh, addressed by a slot number the cache writes into the game's
// mesh object. The game's mesh builder and model unload feed it (OnBuilt, OnUnload); the render
// thread uploads waiting meshes once per frame (Update); the capture looks meshes up by the
// game's mesh pointer (Find) and copies what the record says into the scene packet. A null
// record means the mesh is not uploaded yet; the shared index buffer changes when it grows, so
// it is read anew for every recorded frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "graphics/orvane/meshes/mesh_geometry.h"
#include "graphics/orvane/vulkan.h"

namespace Orvane {
struct Device;
class Memory;
} // namespace Orvane

namespace Orvane::Meshes {

constexpr std::uint32_t SlotCount = 65536;
// The slot word of a mesh that has none.
constexpr std::uint32_t NoSlot = 0x10000;

// Offsets in the game's objects.
namespace Game {
constexpr std::size_t ModelParts = 176;
constexpr std::size_t ModelPartCount = 184;
constexpr std::size_t ModelPartOffset = 188;
constexpr std::size_t PartStride = 80;
constexpr std::size_t MeshKind = 10;
constexpr std::size_t MeshStream = 96;
constexpr std::size_t MeshSlot = 388;
constexpr std::size_t MeshIndices = 392;
constexpr std::size_t MeshIndexFlag = 416;
constexpr std::size_t MeshSkin = 424;
constexpr std::size_t MeshCloth = 432;
constexpr std::size_t SkinStream = 104;
constexpr std::size_t ClothParticleCount = 48;
constexpr std::size_t ClothParticles = 136;
constexpr std::size_t ClothConstraints = 160;
constexpr std::size_t ClothVertexMap = 184;
constexpr std::uint16_t CachedKind = 6;
} // namespace Game

struct MeshRecord {
    std::atomic<std::uint64_t> mesh{0};
    std::atomic<std::uint8_t> ready{0};
    // 0 none, 1 being evicted, 2 evicted, 3 wanted back while being evicted.
    std::atomic<std::uint8_t> eviction{0};
    std::atomic<std::uint32_t> last_used{0};
    std::uint64_t vertices = 0;
    std::uint32_t first_index = 0;
    std::uint32_t index_count = 0;
    std::uint32_t stride = 0;
    std::uint32_t vertex_bytes = 0;
    std::uint32_t position = 0;
    std::uint32_t lowest_semantic = 0;
    std::uint32_t next_semantic = 0;
    std::uint32_t format20 = 0;
    std::uint32_t format7 = 0;
    std::uint32_t format7_10_16 = 0;
    Bounds bounds = Bounds::Unbounded();
    const BoxNode* box_tree = nullptr;
    std::atomic<std::uint32_t> leaf_count{0};
    std::uint32_t welded_first = 0;
    const WeldGroup* welded_groups = nullptr;
    std::uint64_t skin = 0;
    std::uint32_t skin_bytes = 0;
    double largest_skin_weight = std::numeric_limits<double>::infinity();
    std::uint64_t cloth_particles = 0;
    std::uint64_t cloth_constraints = 0;
    std::uint64_t cloth_vertex_map = 0;
    std::uint32_t cloth_particle_count = 0;
    // 32-bit words of the constraint table.
    std::uint32_t cloth_constraint_count = 0;
};

struct FrameCounts {
    std::int32_t meshes = 0;
    std::int32_t skinned = 0;
    std::int32_t with_cloth = 0;
    std::int32_t cloth_refused = 0;
    std::int32_t queued = 0;
    std::int32_t refused = 0;
    std::int32_t refused_for_indices = 0;
    std::int32_t mesh_lines = 0;
    std::int32_t replaced = 0;
    std::int32_t stale_unloads = 0;
    std::int32_t without_lowest_semantic = 0;
    std::int32_t without_format20 = 0;
    std::uint64_t uploaded_bytes = 0;
    std::uint64_t resident_bytes = 0;
    std::uint64_t index_entries_in_use = 0;
    std::uint64_t index_capacity = 0;
    std::uint64_t welded_mesh_indices = 0;
    std::uint64_t welded_indices = 0;
};

// Game threads: after the mesh builder returned `model`, and as `model` is unloaded.
void OnBuilt(const void* model);
void OnUnload(const void* model);

// Capture threads.
const MeshRecord* Find(const void* mesh);
void Prefetch(const void* mesh);
std::uint32_t WeldedFirst(const MeshRecord& record, std::uint32_t at);

// Render thread.
vk::Buffer IndexBuffer();
std::uint64_t IndexAddress();
// The 16-bit indices the shared index buffer holds, for shaders that read it by its address.
std::uint64_t IndexCount();
void CopyVertices(vk::CommandBuffer cmd, const MeshRecord& record, vk::Buffer destination,
                  std::uint64_t offset);
bool Start(const Device& device, Memory& memory);
// One frame of cache work; `completed` is the newest frame whose GPU work has finished.
void Update(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t completed);
FrameCounts TakeFrameCounts();

// For tests: the record of a slot, and the shared index buffer's first capacity (0: the
// settings' one), read by the next Start.
const MeshRecord& Record(std::uint32_t slot);
void SetIndexCapacityForTests(std::uint64_t capacity);

} // namespace Orvane::Meshes
