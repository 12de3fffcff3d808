/*
 * Keeps GPU copies of game meshes in a fixed table of slots. OnBuilt gives a mesh a slot, writes
 * the slot number into the mesh itself and queues it; Update later copies queued meshes into one
 * device buffer each plus a range of a shared index buffer, then marks them ready. Find goes from
 * the slot number back to the record without a lock and offers it only while ready. OnUnload
 * empties the slot, which becomes reusable once the GPU has passed the frames that might read it.
 * Start must come before Update, which needs the device and memory it stores.
 */
#include "graphics/orvane/meshes/meshes.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/logging/log.h"
#include "common/unaligned.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory.h"
#include "graphics/orvane/passes/pass_setup.h"
#include "graphics/orvane/settings.h"
#include "graphics/orvane/textures/textures.h"

namespace Orvane::Meshes {

namespace {

template <typename T>
T Load(const void* base, std::size_t offset) {
    return Common::Load<T>(static_cast<const std::uint8_t*>(base) + offset);
}

template <typename T>
const std::uint8_t* Pointer(const void* base, std::size_t offset) {
    return reinterpret_cast<const std::uint8_t*>(Load<std::uint64_t>(base, offset));
}

// A game data descriptor: data pointer, then size in bytes.
struct Data {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
};

// A null descriptor gives an empty Data, so callers test just the data pointer.
Data ReadDescriptor(const std::uint8_t* descriptor) {
    if (descriptor == nullptr) {
        return {};
    }
    return {Pointer<std::uint8_t>(descriptor, 0), Load<std::uint32_t>(descriptor, 8)};
}

// The slot word is written under the meshes mutex and read by lookups without it; game mesh
// objects are aligned, so the word can be accessed atomically in place.
std::uint32_t SlotWord(const std::uint8_t* mesh) {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(mesh + Game::MeshSlot),
                           __ATOMIC_RELAXED);
}

void SetSlotWord(std::uint8_t* mesh, std::uint32_t slot) {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(mesh + Game::MeshSlot), slot,
                     __ATOMIC_RELAXED);
}

// The owning side of a slot, indexed like the records. MeshRecord holds raw pointers into these
// two vectors, so they must stay unchanged for as long as the record is offered.
struct MeshBuffers {
    Buffer buffer{};
    std::uint32_t first = 0;
    // Covers the mesh's own indices and the welded ones behind them, as one range of the shared
    // buffer.
    std::uint32_t count = 0;
    bool has_skin = false;
    bool has_cloth = false;
    std::vector<BoxNode> box_tree;
    std::vector<WeldGroup> welded_groups;
};

// A slot let go by the game, and the frame the GPU must complete before its data is freed.
struct RetireEntry {
    std::uint32_t slot;
    std::uint64_t frame;
};
// The allocation tells which buffer the eviction was meant for: a slot emptied and filled again in
// the meantime has another one, and the entry is then ignored.
struct EvictionEntry {
    std::uint32_t slot;
    std::uint64_t frame;
    Gpu::Allocation* allocation;
};
// A staging buffer or a replaced index buffer that recorded commands still use until the frame
// completes.
struct OldBuffer {
    Buffer buffer;
    std::uint64_t frame;
};

struct Cache {
    // Both arrays keep their size and place, so a record's address stays valid and a slot can be
    // worked out from it.
    std::unique_ptr<MeshRecord[]> records{new MeshRecord[SlotCount]};
    std::unique_ptr<MeshBuffers[]> buffers{new MeshBuffers[SlotCount]};

    std::mutex mutex;
    // The lowest slot never handed out; slots from here up have never held a mesh.
    std::uint32_t next_fresh = 0;
    std::vector<std::uint32_t> free_list;
    // May name a slot whose mesh has gone, or the same slot twice; Upload skips both cases.
    std::deque<std::uint32_t> upload_queue;
    // Slots emptied by the game's threads, waiting for Update to move them to the retire list.
    std::vector<std::uint32_t> released;
    std::uint32_t replaced = 0;
    std::uint32_t stale_unloads = 0;
    // Whole seconds since the cache was made, stored by Update. The coarse step keeps lookups from
    // rewriting last_used at each call.
    std::atomic<std::uint32_t> current_second{0};

    // Render thread only.
    const Device* device = nullptr;
    Memory* memory = nullptr;
    Buffer index_buffer{};
    std::atomic<VkBuffer> index_handle{VK_NULL_HANDLE};
    std::atomic<std::uint64_t> index_address{0};
    std::atomic<std::uint64_t> index_count{0};
    // Free index ranges, start to length in entries. AddFreeRange merges neighbours, so two ranges
    // never touch.
    std::map<std::uint32_t, std::uint32_t> free_ranges;
    std::vector<RetireEntry> retire;
    std::vector<EvictionEntry> evictions;
    std::vector<OldBuffer> old_buffers;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    FrameCounts counts;
    std::uint32_t vertex_lines = 0;
    std::uint32_t skin_lines = 0;
    // Reused from mesh to mesh so welding writes into memory it has touched before.
    Welded welded;
};

// Zero means no override, and Start computes the capacity itself.
std::atomic<std::uint64_t> g_capacity_override{0};

Cache& TheCache() {
    // Never destroyed: game threads may unload models while the process ends.
    static Cache* const cache = new Cache;
    return *cache;
}

// Calls `visit` with every kind-6 mesh of the model's parts.
template <typename Visit>
void ForEachMesh(const void* model, Visit&& visit) {
    const std::uint64_t parts = Load<std::uint64_t>(model, Game::ModelParts);
    const std::uint32_t count = Load<std::uint32_t>(model, Game::ModelPartCount);
    if (parts == 0 || count == 0) {
        return;
    }
    // The offset is signed and is widened as signed before the addition, so a negative one steps
    // back from the parts address.
    const std::int32_t offset = Load<std::int32_t>(model, Game::ModelPartOffset);
    const std::uint64_t first = parts + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto* part = reinterpret_cast<const std::uint8_t*>(first + std::uint64_t{i} * Game::PartStride);
        auto* mesh = reinterpret_cast<std::uint8_t*>(Load<std::uint64_t>(part, 0));
        if (mesh == nullptr || Load<std::uint16_t>(mesh, Game::MeshKind) != Game::CachedKind) {
            continue;
        }
        visit(mesh);
    }
}

// The slot word in a mesh can outlive its claim to the slot, so the record's own mesh address
// decides. The acquire pairs with the release stores in OnBuilt and LetGo.
bool Holds(const MeshRecord& record, const std::uint8_t* mesh) {
    return record.mesh.load(std::memory_order_acquire) == reinterpret_cast<std::uint64_t>(mesh);
}

// Empties the slot when it holds the mesh, its data retired by the next Update; whether it held
// the mesh.
bool LetGo(Cache& cache, std::uint32_t slot, const std::uint8_t* mesh) {
    if (slot >= SlotCount || !Holds(cache.records[slot], mesh)) {
        return false;
    }
    cache.records[slot].ready.store(0, std::memory_order_relaxed);
    cache.records[slot].mesh.store(0, std::memory_order_release);
    cache.released.push_back(slot);
    return true;
}

constexpr vk::BufferUsageFlags IndexUsage = vk::BufferUsageFlagBits::eIndexBuffer |
                                            vk::BufferUsageFlagBits::eTransferSrc |
                                            vk::BufferUsageFlagBits::eTransferDst;

// Counts are in 16-bit entries, hence two bytes each.
Buffer CreateIndexBuffer(Cache& cache, std::uint64_t count) {
    return cache.memory->CreateBuffer(count * 2, IndexUsage, Placement::DeviceLocal);
}

// The atomics mirror the buffer's handle, address and entry count, so the public getters can read
// them without the mutex.
void UseIndexBuffer(Cache& cache, const Buffer& buffer) {
    cache.index_buffer = buffer;
    cache.index_handle.store(static_cast<VkBuffer>(buffer.buffer), std::memory_order_release);
    cache.index_address.store(buffer.address, std::memory_order_release);
    cache.index_count.store(buffer.size / 2, std::memory_order_release);
}

// First fit from the lowest start, giving the rest of the range back. Taking 300 from a free range
// of 1000 at 100 yields first = 100 and leaves 700 free at 400. A count of zero succeeds without
// holding a range, which ReturnIndexRange matches by ignoring zero.
bool TakeIndexRange(Cache& cache, std::uint32_t count, std::uint32_t& first) {
    if (count == 0) {
        first = 0;
        return true;
    }
    for (auto it = cache.free_ranges.begin(); it != cache.free_ranges.end(); ++it) {
        if (it->second < count) {
            continue;
        }
        // Copied out before the erase, which invalidates the iterator.
        const auto [start, length] = *it;
        cache.free_ranges.erase(it);
        if (length > count) {
            cache.free_ranges.emplace(start + count, length - count);
        }
        cache.counts.index_entries_in_use += count;
        first = start;
        return true;
    }
    return false;
}

void AddFreeRange(Cache& cache, std::uint32_t first, std::uint32_t count) {
    auto next = cache.free_ranges.find(first + count);
    if (next != cache.free_ranges.end()) {
        count += next->second;
        cache.free_ranges.erase(next);
    }
    auto after = cache.free_ranges.lower_bound(first);
    if (after != cache.free_ranges.begin()) {
        auto previous = std::prev(after);
        if (previous->first + previous->second == first) {
            previous->second += count;
            return;
        }
    }
    cache.free_ranges.emplace(first, count);
}

void ReturnIndexRange(Cache& cache, std::uint32_t first, std::uint32_t count) {
    if (count == 0) {
        return;
    }
    cache.counts.index_entries_in_use -= count;
    AddFreeRange(cache, first, count);
}

// The waiting source is the copy stage in each case; callers choose what waits and for which
// accesses.
void Barrier(Cache& cache, vk::CommandBuffer cmd, vk::PipelineStageFlags2 dst_stages,
             vk::AccessFlags2 dst_access, vk::AccessFlags2 src_access) {
    MemoryBarrier(*cache.device, cmd, vk::PipelineStageFlagBits2::eCopy, src_access, dst_stages,
                  dst_access);
}

// Grows the shared index buffer to hold `need` more entries.
bool GrowIndices(Cache& cache, vk::CommandBuffer cmd, std::uint64_t frame, std::uint32_t need) {
    // At least doubles, and more when one mesh needs it: with capacity 1000, a need of 200 gives
    // 2000 and a need of 3000 gives 4000. A false return leaves the current buffer and its ranges
    // as they were.
    const std::uint64_t capacity = cache.counts.index_capacity;
    const std::uint64_t grown = std::max(2 * capacity, capacity + need);
    // Index positions are 32-bit: the buffer must stay below 2^32 entries.
    if (grown >= (1ull << 32)) {
        return false;
    }
    if (!cache.memory->Reserve(grown * 2)) {
        return false;
    }
    Buffer bigger = CreateIndexBuffer(cache, grown);
    if (!bigger.buffer) {
        return false;
    }
    // Copies recorded earlier in this command buffer may have written indices into the old buffer;
    // they must finish before it is read as a source.
    Barrier(cache, cmd, vk::PipelineStageFlagBits2::eCopy, vk::AccessFlagBits2::eTransferRead,
            vk::AccessFlagBits2::eTransferWrite);
    if (capacity > 0) {
        // Entries keep their positions, so the first_index of meshes already uploaded stays right.
        const vk::BufferCopy region{0, 0, capacity * 2};
        cmd.copyBuffer(cache.index_buffer.buffer, bigger.buffer, region, cache.device->dispatch);
    }
    // Draws and shaders, and also later copies into the new buffer, wait for this copy.
    Barrier(cache, cmd,
            vk::PipelineStageFlagBits2::eIndexInput | vk::PipelineStageFlagBits2::eVertexShader |
                vk::PipelineStageFlagBits2::eComputeShader | vk::PipelineStageFlagBits2::eCopy,
            vk::AccessFlagBits2::eIndexRead | vk::AccessFlagBits2::eShaderStorageRead |
                vk::AccessFlagBits2::eTransferWrite,
            vk::AccessFlagBits2::eTransferWrite);
    // Kept until the frame completes, because the copy just recorded and draws already recorded
    // may read it.
    cache.old_buffers.push_back({cache.index_buffer, frame});
    UseIndexBuffer(cache, bigger);
    const std::uint64_t in_use = cache.counts.index_entries_in_use;
    // The new tail merges with free space at the old end. It holds at least `need` entries, so the
    // caller's second attempt to take a range finds room.
    AddFreeRange(cache, static_cast<std::uint32_t>(capacity),
                 static_cast<std::uint32_t>(grown - capacity));
    cache.counts.index_entries_in_use = in_use;
    cache.counts.index_capacity = grown;
    LOG_INFO(Render_Vulkan, "Orvane: the shared index buffer grew to {} million indices",
             grown >> 20);
    return true;
}

// Frees a slot's GPU data; whether it had any.
void FreeGpuData(Cache& cache, std::uint32_t slot) {
    MeshBuffers& held = cache.buffers[slot];
    if (held.buffer.buffer) {
        cache.counts.resident_bytes -= 2ull * held.count + held.buffer.size;
        cache.memory->Destroy(held.buffer);
        ReturnIndexRange(cache, held.first, held.count);
        cache.counts.meshes -= 1;
        cache.counts.skinned -= held.has_skin ? 1 : 0;
        cache.counts.with_cloth -= held.has_cloth ? 1 : 0;
    }
    // Also frees the box tree and welded groups that the record points into.
    held = MeshBuffers{};
}

// The data goes before the slot reaches the free list. In the other order a new mesh could get a
// slot that still has a buffer, and Upload would skip it.
void Retire(Cache& cache, const RetireEntry& entry) {
    FreeGpuData(cache, entry.slot);
    std::scoped_lock lock{cache.mutex};
    cache.free_list.push_back(entry.slot);
}

// Ends the wait that Update began. The record's eviction value is 0 for none, 1 while waiting, 2
// once the data is given up, and 3 when Find wanted the mesh during the wait.
void FinishEviction(Cache& cache, const EvictionEntry& entry) {
    if (cache.buffers[entry.slot].buffer.allocation != entry.allocation) {
        return;
    }
    MeshRecord& record = cache.records[entry.slot];
    std::uint8_t expected = 1;
    // On failure the exchange puts the value it found into `expected`. After a success Find may
    // queue the slot again at once, but Upload runs later on this same thread, when the old data
    // is gone.
    if (record.eviction.compare_exchange_strong(expected, 2)) {
        FreeGpuData(cache, entry.slot);
    } else if (expected == 3) {
        // The mesh was asked for in time: its data is still there, so it becomes ready again
        // without an upload.
        record.eviction.store(0, std::memory_order_relaxed);
        record.ready.store(1, std::memory_order_release);
    }
}

struct Cloth {
    Data particles;
    Data constraints;
    Data vertex_map;
    std::uint32_t count = 0;
};

// Checks each index stored in the cloth data before it goes to the GPU. A particle takes 8 bytes:
// its vertex, then the start and length of its run of constraints. A constraint takes 4 bytes and
// begins with a particle number, and the vertex map has one particle number for each vertex. A
// particle with first 10 and count 6 therefore needs at least 16 constraints, or 64 bytes.
bool AcceptCloth(const Cloth& cloth, std::uint32_t vertex_count) {
    if (cloth.particles.data == nullptr || cloth.constraints.data == nullptr ||
        cloth.vertex_map.data == nullptr || cloth.count == 0 ||
        cloth.particles.size < 8ull * cloth.count || cloth.vertex_map.size < 2ull * vertex_count) {
        return false;
    }
    const std::uint64_t constraints = cloth.constraints.size / 4;
    for (std::uint32_t i = 0; i < cloth.count; ++i) {
        const std::uint8_t* const p = cloth.particles.data + 8ull * i;
        const std::uint16_t vertex = Load<std::uint16_t>(p, 0);
        const std::uint16_t first = Load<std::uint16_t>(p, 2);
        const std::uint16_t count = Load<std::uint16_t>(p, 4);
        if (vertex >= vertex_count || std::uint64_t{first} + count > constraints) {
            return false;
        }
    }
    for (std::uint64_t i = 0; i < constraints; ++i) {
        if (Load<std::uint16_t>(cloth.constraints.data, 4 * i) >= cloth.count) {
            return false;
        }
    }
    for (std::uint32_t i = 0; i < vertex_count; ++i) {
        if (Load<std::uint16_t>(cloth.vertex_map.data, 2ull * i) >= cloth.count) {
            return false;
        }
    }
    return true;
}

// Rounds up to a multiple of 16: 17 becomes 32, and 32 stays 32.
constexpr std::uint64_t Align16(std::uint64_t v) {
    return (v + 15) & ~std::uint64_t{15};
}
constexpr std::uint64_t Align4(std::uint64_t v) {
    return (v + 3) & ~std::uint64_t{3};
}

// Update treats these differently: Waiting goes back to the front of the queue for a later frame,
// while Skipped and Refused leave the queue without a retry.
enum class Outcome { Uploaded, Skipped, Refused, Waiting };

// Reads game memory directly, which works because Update holds the cache mutex here: OnUnload
// needs the same mutex, so the unload hook cannot return in the middle of a copy. The record stays
// not ready; Update marks it after the barrier.
Outcome Upload(Cache& cache, vk::CommandBuffer cmd, std::uint64_t frame, std::uint32_t slot,
               std::uint64_t& staged) {
    MeshRecord& record = cache.records[slot];
    const auto* mesh = reinterpret_cast<const std::uint8_t*>(record.mesh.load());
    // The mesh was let go while queued, or an earlier queue entry has already filled the slot.
    if (mesh == nullptr || cache.buffers[slot].buffer.buffer) {
        return Outcome::Skipped;
    }
    FrameCounts& counts = cache.counts;
    const auto refuse = [&counts] {
        ++counts.refused;
        return Outcome::Refused;
    };
    const std::uint8_t* const stream = mesh + Game::MeshStream;
    const Data vertex_data = ReadDescriptor(Pointer<std::uint8_t>(stream, 0));
    if (Load<std::uint64_t>(stream, 0) == 0) {
        return refuse();
    }
    const Data index_data = ReadDescriptor(Pointer<std::uint8_t>(mesh, Game::MeshIndices));
    // Meshes without index data pass whatever the flag says; they go on with zero indices.
    if (index_data.data != nullptr && Load<std::uint32_t>(mesh, Game::MeshIndexFlag) != 0) {
        return refuse();
    }
    Layout layout;
    if (!DecodeLayout(stream, layout)) {
        return refuse();
    }
    if (cache.vertex_lines < 12) {
        ++cache.vertex_lines;
        LOG_INFO(Render_Vulkan, "Orvane: vertices of mesh {:#x}: stride {},{}",
                 reinterpret_cast<std::uint64_t>(mesh), layout.stride, DescribeLayout(stream));
    }
    const std::uint8_t* const skin_object = Pointer<std::uint8_t>(mesh, Game::MeshSkin);
    Data skin{};
    if (skin_object != nullptr) {
        const std::uint8_t* const skin_stream = skin_object + Game::SkinStream;
        const std::uint16_t skin_stride = Load<std::uint16_t>(skin_stream, 24);
        if (cache.skin_lines < 4) {
            ++cache.skin_lines;
            LOG_INFO(Render_Vulkan, "Orvane: skin of mesh {:#x}: stride {},{}",
                     reinterpret_cast<std::uint64_t>(mesh), skin_stride,
                     DescribeLayout(skin_stream));
        }
        // A skinned mesh must have 16 bytes of skin per vertex; the test of the largest index
        // further down divides by the same 16.
        if (Load<std::uint64_t>(skin_stream, 0) == 0 || skin_stride != 16) {
            return refuse();
        }
        skin = ReadDescriptor(Pointer<std::uint8_t>(skin_stream, 0));
        if (skin.data == nullptr) {
            return refuse();
        }
    }
    Cloth cloth;
    if (const std::uint8_t* const object = Pointer<std::uint8_t>(mesh, Game::MeshCloth)) {
        cloth.particles = ReadDescriptor(Pointer<std::uint8_t>(object, Game::ClothParticles));
        cloth.constraints = ReadDescriptor(Pointer<std::uint8_t>(object, Game::ClothConstraints));
        cloth.vertex_map = ReadDescriptor(Pointer<std::uint8_t>(object, Game::ClothVertexMap));
        cloth.count = Load<std::uint32_t>(object, Game::ClothParticleCount);
    }
    // Bytes, not entries: an index takes two, so fewer than 2 bytes cannot hold one and the mesh
    // is refused below.
    const std::uint32_t I = index_data.data != nullptr ? index_data.size : 0;
    if (vertex_data.data == nullptr || vertex_data.size == 0 || (index_data.data != nullptr && I < 2) ||
        (layout.position_format != 3 && layout.position_format != 4 &&
         layout.position_format != 7) ||
        layout.stride % 4 != 0 || layout.position_offset % 4 != 0) {
        return refuse();
    }
    const Positions positions{{vertex_data.data, vertex_data.size}, layout.stride,
                              layout.position_offset, layout.position_format};
    const std::uint32_t vertex_count = positions.VertexCount();
    const std::span<const std::uint16_t> indices{
        reinterpret_cast<const std::uint16_t*>(index_data.data), I / 2};
    const std::uint32_t index_count = I / 2;

    Welded& welded = cache.welded;
    const bool has_cloth_data = cloth.particles.data != nullptr;
    // 384 bytes are 192 indices, or 64 triangles, the smallest mesh that is welded. The vertex
    // limit of 65536 is what 16-bit indices can address.
    const bool weld = skin_object == nullptr && !has_cloth_data && I >= 384 &&
                      index_count % 3 == 0 && vertex_count >= 1 && vertex_count <= 65536 &&
                      positions.Readable();
    // The bounds, box tree and largest index come out of the same passes as the welded list.
    Derived derived = Derive(positions, indices, weld, welded);
    const std::uint64_t welded_count = welded.indices.size();
    // One range serves both lists: 600 own indices and 450 welded ones take 1050 entries, with the
    // welded list starting at first + 600.
    const std::uint64_t n = index_count + welded_count;
    std::uint32_t first = 0;
    if (!TakeIndexRange(cache, static_cast<std::uint32_t>(n), first)) {
        // Nothing is held yet at this point, so waiting needs no undoing.
        if (!GrowIndices(cache, cmd, frame, static_cast<std::uint32_t>(n)) ||
            !TakeIndexRange(cache, static_cast<std::uint32_t>(n), first)) {
            return Outcome::Waiting;
        }
    }
    const bool cloth_ok = has_cloth_data && AcceptCloth(cloth, vertex_count);
    // Bad cloth does not stop the mesh: it is uploaded without cloth and counted.
    if (has_cloth_data && layout.stride != 0 && !cloth_ok) {
        ++counts.cloth_refused;
    }

    // Places the parts in one buffer: vertices at 0, skin at K, then particles at P, constraints
    // at C and the vertex map at M. With 100 vertex bytes (5 of 20), 80 skin bytes, 3 particles, 2
    // constraints and 5 map entries, K = 112, E = 192, P = 192, C = 224, M = 240, W = 252 and D =
    // 524. Without skin or cloth, W is simply V.
    const std::uint64_t V = vertex_data.size;
    const std::uint64_t K = Align16(V);
    const std::uint64_t S = skin_object != nullptr ? skin.size : 0;
    const std::uint64_t E = skin_object != nullptr ? K + S : V;
    std::uint64_t P = 0, C = 0, M = 0, W = E;
    if (cloth_ok) {
        P = Align16(E);
        C = Align16(P + cloth.particles.size);
        M = Align16(C + cloth.constraints.size);
        W = M + Align4(cloth.vertex_map.size);
    }
    const std::uint64_t D = W + 272;
    if (!cache.memory->Reserve(D)) {
        // From here on the index range is held, so each early exit has to give it back or its
        // entries would be lost.
        ReturnIndexRange(cache, first, static_cast<std::uint32_t>(n));
        return Outcome::Waiting;
    }
    // Staging holds the device buffer's image first, then the two index lists from D onwards.
    const std::uint64_t staging_bytes = D + I + 2 * welded_count;
    Buffer staging = cache.memory->CreateBuffer(staging_bytes, vk::BufferUsageFlagBits::eTransferSrc,
                                                Placement::Staging);
    Buffer device = cache.memory->CreateBuffer(
        D,
        vk::BufferUsageFlagBits::eStorageBuffer | vk::BufferUsageFlagBits::eTransferDst |
            vk::BufferUsageFlagBits::eTransferSrc,
        Placement::DeviceLocal);
    if (!staging.buffer || !device.buffer || staging.mapped == nullptr) {
        ReturnIndexRange(cache, first, static_cast<std::uint32_t>(n));
        cache.memory->Destroy(staging);
        cache.memory->Destroy(device);
        return refuse();
    }
    std::uint8_t* const out = staging.mapped;
    std::memcpy(out, vertex_data.data, V);
    // Zeroes the gaps between parts and the tail after the last one. It has to come before the
    // copies below, which it would otherwise wipe out.
    std::memset(out + V, 0, D - V);
    if (S > 0) {
        std::memcpy(out + K, skin.data, S);
    }
    if (cloth_ok) {
        std::memcpy(out + P, cloth.particles.data, cloth.particles.size);
        std::memcpy(out + C, cloth.constraints.data, cloth.constraints.size);
        std::memcpy(out + M, cloth.vertex_map.data, cloth.vertex_map.size);
    }
    if (I > 0) {
        std::memcpy(out + D, index_data.data, I);
    }
    if (welded_count > 0) {
        std::memcpy(out + D + I, welded.indices.data(), 2 * welded_count);
    }

    const std::uint32_t largest = derived.largest_index;
    if (counts.mesh_lines < 8) {
        ++counts.mesh_lines;
        LOG_INFO(Render_Vulkan,
                 "Orvane: mesh {:#x}: {} vertices of {} bytes, position format {} at {}, {} "
                 "indices up to {}",
                 reinterpret_cast<std::uint64_t>(mesh), vertex_count, layout.stride,
                 layout.position_format, layout.position_offset, index_count, largest);
    }
    // An index past the vertices or past the skin would make shaders read outside the mesh's data;
    // 80 skin bytes allow indices 0 to 4. No command uses the two buffers yet, so they can be
    // destroyed at once.
    if (layout.stride == 0 || (index_count > 0 && largest >= vertex_count) ||
        (skin_object != nullptr && index_count > 0 && largest >= S / 16)) {
        ReturnIndexRange(cache, first, static_cast<std::uint32_t>(n));
        cache.memory->Destroy(staging);
        cache.memory->Destroy(device);
        ++counts.refused_for_indices;
        return refuse();
    }

    const vk::BufferCopy whole{0, 0, D};
    cmd.copyBuffer(staging.buffer, device.buffer, whole, cache.device->dispatch);
    if (I > 0) {
        // The destination is in bytes while `first` counts 16-bit entries: a range at entry 1050
        // starts at byte 2100.
        const vk::BufferCopy index_copy{D, 2ull * first, (I & ~1u) + 2 * welded_count};
        cmd.copyBuffer(staging.buffer, cache.index_buffer.buffer, index_copy,
                       cache.device->dispatch);
    }

    MeshBuffers& held = cache.buffers[slot];
    const Bounds bounds = derived.bounds;
    // Moved before the record takes its pointers below, so those point at the storage the slot
    // keeps.
    held.box_tree = std::move(derived.box_tree);
    held.welded_groups = std::move(welded.groups);
    // Plain writes are enough for these fields: Find does not hand out the record until `ready` is
    // stored with release, which makes them visible to the thread that acquires it.
    record.vertices = device.address;
    record.first_index = first;
    record.index_count = index_count;
    record.stride = layout.stride;
    record.vertex_bytes = vertex_data.size;
    record.position = layout.position;
    record.lowest_semantic = layout.lowest_semantic;
    record.next_semantic = layout.next_semantic;
    record.format20 = layout.format20;
    record.format7 = layout.format7;
    record.format7_10_16 = layout.format7_10_16;
    record.bounds = bounds;
    record.largest_skin_weight = S > 0 ? LargestSkinWeightSum({skin.data, S})
                                       : std::numeric_limits<double>::infinity();
    record.box_tree = held.box_tree.empty() ? nullptr : held.box_tree.data();
    // A tree whose inner nodes have two children each has one leaf more than inner nodes, so 7
    // nodes mean 4 leaves.
    record.leaf_count.store(held.box_tree.empty()
                                ? 0
                                : static_cast<std::uint32_t>((held.box_tree.size() + 1) / 2),
                            std::memory_order_relaxed);
    record.welded_first = first + index_count;
    record.welded_groups = held.welded_groups.empty() ? nullptr : held.welded_groups.data();
    // Zero stands for an absent part, here and for the cloth addresses.
    record.skin = S > 0 ? device.address + K : 0;
    record.skin_bytes = static_cast<std::uint32_t>(S);
    record.cloth_particles = cloth_ok ? device.address + P : 0;
    record.cloth_constraints = cloth_ok ? device.address + C : 0;
    record.cloth_vertex_map = cloth_ok ? device.address + M : 0;
    record.cloth_particle_count = cloth_ok ? cloth.count : 0;
    record.cloth_constraint_count =
        cloth_ok ? static_cast<std::uint32_t>(cloth.constraints.size / 4) : 0;

    if (welded_count > 0) {
        counts.welded_mesh_indices += index_count;
        counts.welded_indices += welded_count;
    }
    counts.without_lowest_semantic += layout.lowest_semantic == 0 ? 1 : 0;
    counts.without_format20 += layout.format20 == 0 ? 1 : 0;
    // The slot owns the device buffer and the index range from here on; FreeGpuData gives both
    // back.
    held.buffer = device;
    held.first = first;
    held.count = static_cast<std::uint32_t>(n);
    held.has_skin = skin_object != nullptr;
    held.has_cloth = cloth_ok;
    counts.skinned += held.has_skin ? 1 : 0;
    if (cloth_ok) {
        if (counts.with_cloth <= 3) {
            LOG_INFO(Render_Vulkan,
                     "Orvane: cloth of mesh {:#x}: {} particles, {} constraints, {} map entries "
                     "for {} vertices",
                     reinterpret_cast<std::uint64_t>(mesh), cloth.count,
                     cloth.constraints.size / 4, cloth.vertex_map.size / 2, vertex_count);
        }
        counts.with_cloth += 1;
    }
    // The recorded copies read the staging buffer when the GPU runs them, so it lives until this
    // frame completes.
    cache.old_buffers.push_back({staging, frame});
    counts.meshes += 1;
    counts.uploaded_bytes += staging_bytes;
    counts.resident_bytes += staging_bytes;
    // Tells Update how much of the frame's allowance this mesh used.
    staged = staging_bytes;
    return Outcome::Uploaded;
}

} // namespace

void OnBuilt(const void* model) {
    if (model == nullptr) {
        return;
    }
    Cache& cache = TheCache();
    std::scoped_lock lock{cache.mutex};
    ForEachMesh(model, [&cache](std::uint8_t* mesh) {
        // A mesh built again at the same address without an unload still holds its old slot. That
        // slot is let go and the mesh gets another, since the old data may be in use.
        if (LetGo(cache, SlotWord(mesh), mesh)) {
            ++cache.replaced;
        }
        std::uint32_t slot = NoSlot;
        if (!cache.free_list.empty()) {
            slot = cache.free_list.back();
            cache.free_list.pop_back();
        } else if (cache.next_fresh < SlotCount) {
            slot = cache.next_fresh++;
        }
        // Written even when no slot is left: NoSlot replaces whatever the word held, and the mesh
        // is then simply never found.
        SetSlotWord(mesh, slot);
        if (slot >= SlotCount) {
            return;
        }
        MeshRecord& record = cache.records[slot];
        record.ready.store(0, std::memory_order_relaxed);
        record.eviction.store(0, std::memory_order_relaxed);
        // Otherwise the idle time of the slot's previous mesh would count against the new one.
        record.last_used.store(cache.current_second.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
        // Stored last, with release: a lookup that sees this address also sees the cleared ready
        // and eviction values.
        record.mesh.store(reinterpret_cast<std::uint64_t>(mesh), std::memory_order_release);
        cache.upload_queue.push_back(slot);
    });
}

void OnUnload(const void* model) {
    if (model == nullptr) {
        return;
    }
    Cache& cache = TheCache();
    std::scoped_lock lock{cache.mutex};
    ForEachMesh(model, [&cache](std::uint8_t* mesh) {
        const std::uint32_t slot = SlotWord(mesh);
        // Counts words naming a slot that no longer holds this mesh. Meshes that never got a slot
        // are left out.
        if (!LetGo(cache, slot, mesh) && slot != NoSlot) {
            ++cache.stale_unloads;
        }
    });
}

// Returns the record when its data is ready, otherwise null. Asking also keeps a mesh alive: it
// renews last_used, cancels a waiting eviction, or queues a new upload when the data is already
// gone. The mesh must not be null, as its slot word is read at once.
const MeshRecord* Find(const void* mesh_pointer) {
    const auto* mesh = static_cast<const std::uint8_t*>(mesh_pointer);
    const std::uint32_t slot = SlotWord(mesh);
    if (slot >= SlotCount) {
        return nullptr;
    }
    Cache& cache = TheCache();
    MeshRecord& record = cache.records[slot];
    if (!Holds(record, mesh)) {
        return nullptr;
    }
    const std::uint32_t now = cache.current_second.load(std::memory_order_relaxed);
    // Stores once per second at most in the usual case, so threads looking up the same mesh mainly
    // read the shared cache line.
    if (record.last_used.load(std::memory_order_relaxed) != now) {
        record.last_used.store(now, std::memory_order_relaxed);
    }
    if ((record.ready.load(std::memory_order_acquire) & 1) != 0) {
        return &record;
    }
    std::uint8_t expected = 1;
    // Turns 1 into 3, which asks FinishEviction to keep the data. The mesh is still missing for
    // now and returns when that wait ends.
    if (record.eviction.compare_exchange_strong(expected, 3)) {
        return nullptr;
    }
    // `expected` now holds the value found. Of several threads that see 2, just one changes it to
    // 0, so the slot is queued once. This is where a lookup takes the mutex, and it may have to
    // wait for Update's uploads.
    if (expected == 2 && record.eviction.compare_exchange_strong(expected, 0)) {
        std::scoped_lock lock{cache.mutex};
        cache.upload_queue.push_back(slot);
    }
    return nullptr;
}

void Prefetch(const void* mesh) {
    const std::uint32_t slot = SlotWord(static_cast<const std::uint8_t*>(mesh));
    if (slot < SlotCount) {
        const auto* record = reinterpret_cast<const char*>(&TheCache().records[slot]);
        __builtin_prefetch(record);
        // Asks for the 64 bytes after the start as well. Both are hints, so a slot that holds
        // another mesh does no harm.
        __builtin_prefetch(record + 64);
    }
}

std::uint32_t WeldedFirst(const MeshRecord& record, std::uint32_t at) {
    return Meshes::WeldedFirst(record.welded_groups, at);
}

vk::Buffer IndexBuffer() {
    return vk::Buffer{TheCache().index_handle.load(std::memory_order_acquire)};
}

std::uint64_t IndexAddress() {
    return TheCache().index_address.load(std::memory_order_acquire);
}

std::uint64_t IndexCount() {
    return TheCache().index_count.load(std::memory_order_acquire);
}

// The record must be a reference into the cache's table, not a copy, because the slot comes from
// its address. Just the vertex bytes at the start of the buffer are copied, without skin or cloth,
// and barriers are left to the caller.
void CopyVertices(vk::CommandBuffer cmd, const MeshRecord& record, vk::Buffer destination,
                  std::uint64_t offset) {
    Cache& cache = TheCache();
    const auto slot = static_cast<std::size_t>(&record - cache.records.get());
    if (slot >= SlotCount || !cache.buffers[slot].buffer.buffer) {
        return;
    }
    const vk::BufferCopy region{0, offset, record.vertex_bytes};
    cmd.copyBuffer(cache.buffers[slot].buffer.buffer, destination, region, cache.device->dispatch);
}

bool Start(const Device& device, Memory& memory) {
    Cache& cache = TheCache();
    cache.device = &device;
    cache.memory = &memory;
    memory.ReadBudget(0);
    // Sizes are in entries: 48 Mi, or 64 Mi when the budget is above 3 GiB, at detail 100 or less.
    // Higher detail adds base / 300 for each step: 250 on a base of 48 Mi gives 48 + 24 = 72 Mi
    // entries, and 400 doubles the base.
    const std::uint64_t detail = std::max<std::uint32_t>(Settings::Get().far_environment_detail, 100);
    const std::uint64_t base = (48ull << 20) + (memory.budget > 0xC0000000ull ? (16ull << 20) : 0);
    std::uint64_t capacity = base + (detail - 100) * base / 300;
    if (const std::uint64_t override = g_capacity_override.load(); override != 0) {
        capacity = override;
    }
    // A start after an earlier one: the ranges the cache's meshes still hold stay theirs, and the
    // new buffer reaches at least as far as they do.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> held;
    std::uint64_t in_use = 0;
    for (std::uint32_t slot = 0; slot < SlotCount; ++slot) {
        const MeshBuffers& b = cache.buffers[slot];
        if (b.buffer.buffer && b.count != 0) {
            held.emplace_back(b.first, b.count);
            in_use += b.count;
            capacity = std::max<std::uint64_t>(capacity, std::uint64_t{b.first} + b.count);
        }
    }
    // Positions and range lengths are 32-bit.
    capacity = std::min<std::uint64_t>(capacity, 0xFFFFFFFFu);
    const Buffer buffer = CreateIndexBuffer(cache, capacity);
    if (!buffer.buffer) {
        return false;
    }
    UseIndexBuffer(cache, buffer);
    // The loop below finds the gaps by walking the held ranges in order of their start. With 50
    // entries held at 100, 100 held at 300 and a capacity of 1000, the free ranges become 0..99,
    // 150..299 and 400..999.
    std::sort(held.begin(), held.end());
    cache.free_ranges.clear();
    std::uint64_t at = 0;
    for (const auto& [first, count] : held) {
        if (first > at) {
            AddFreeRange(cache, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(first - at));
        }
        at = std::max<std::uint64_t>(at, std::uint64_t{first} + count);
    }
    if (at < capacity) {
        AddFreeRange(cache, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(capacity - at));
    }
    cache.counts.index_entries_in_use = in_use;
    cache.counts.index_capacity = capacity;
    return true;
}

// Runs the cache's work for one frame: frees what the GPU has finished with, starts evictions when
// memory is short, then uploads from the queue. Freeing comes first, so the uploads can reuse the
// index ranges. `completed` is compared with the frame numbers stored in the waiting lists.
void Update(vk::CommandBuffer cmd, std::uint64_t frame, std::uint64_t completed) {
    Cache& cache = TheCache();
    std::vector<std::uint32_t> released;
    {
        std::scoped_lock lock{cache.mutex};
        // Swapped out so the lock is brief; the slots are then handled without it.
        released.swap(cache.released);
    }
    for (const std::uint32_t slot : released) {
        // Waits one frame beyond the current one: a slot collected in frame 10 is freed once
        // `completed` reaches 11.
        cache.retire.push_back({slot, frame + 1});
    }
    std::erase_if(cache.retire, [&](const RetireEntry& entry) {
        if (completed < entry.frame) {
            return false;
        }
        Retire(cache, entry);
        return true;
    });
    // Comes after the retire list. A slot retired above has no allocation left, so its eviction
    // entry fails the comparison and does nothing.
    std::erase_if(cache.evictions, [&](const EvictionEntry& entry) {
        if (completed < entry.frame) {
            return false;
        }
        FinishEviction(cache, entry);
        return true;
    });
    std::erase_if(cache.old_buffers, [&](OldBuffer& old) {
        if (old.frame > completed) {
            return false;
        }
        cache.memory->Destroy(old.buffer);
        return true;
    });
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - cache.start);
    cache.current_second.store(static_cast<std::uint32_t>(seconds.count()),
                               std::memory_order_relaxed);

    // Looks for idle meshes on every 64th frame and evicts at most 256 of them, which spreads out
    // the cost.
    if (frame % 64 == 0 && Textures::MemoryIsShort()) {
        std::uint32_t fresh = 0;
        {
            std::scoped_lock lock{cache.mutex};
            fresh = cache.next_fresh;
        }
        const std::uint32_t now = cache.current_second.load(std::memory_order_relaxed);
        std::uint32_t evicted = 0;
        for (std::uint32_t slot = 0; slot < fresh && evicted < 256; ++slot) {
            MeshRecord& record = cache.records[slot];
            const MeshBuffers& held = cache.buffers[slot];
            // Needs 60 idle seconds: at second 100, a mesh last used at 40 can go and one used at
            // 41 stays. The subtraction is unsigned and would wrap to a huge idle time for a use
            // later than `now`, hence the separate last test.
            if ((record.ready.load(std::memory_order_relaxed) & 1) == 0 || held.has_skin ||
                held.has_cloth || held.buffer.allocation == nullptr ||
                now - record.last_used.load(std::memory_order_relaxed) < 60 ||
                record.last_used.load(std::memory_order_relaxed) > now) {
                continue;
            }
            // Lookups stop getting the mesh from here, but its data stays until the GPU has
            // completed the next frame, and Find can still call the eviction off.
            record.ready.store(0, std::memory_order_relaxed);
            record.eviction.store(1, std::memory_order_release);
            cache.evictions.push_back({slot, frame + 1, held.buffer.allocation});
            ++evicted;
        }
    }

    std::vector<std::uint32_t> uploaded;
    {
        std::scoped_lock lock{cache.mutex};
        std::int64_t allowance = 64ll << 20;
        // The allowance is tested before each mesh and not against its size, so one large mesh
        // still goes through: after 60 MiB, a mesh of 20 MiB is uploaded too, and then the loop
        // ends.
        while (!cache.upload_queue.empty() && allowance > 0) {
            const std::uint32_t slot = cache.upload_queue.front();
            cache.upload_queue.pop_front();
            std::uint64_t staged = 0;
            switch (Upload(cache, cmd, frame, slot, staged)) {
            case Outcome::Uploaded:
                allowance = std::max<std::int64_t>(0, allowance - static_cast<std::int64_t>(staged));
                uploaded.push_back(slot);
                break;
            case Outcome::Waiting:
                // Back to the front, so the order is kept, and the loop stops: memory that ran
                // short for this mesh is tried again next frame.
                cache.upload_queue.push_front(slot);
                allowance = 0;
                break;
            case Outcome::Skipped:
            case Outcome::Refused:
                break;
            }
        }
        // Copied under the mutex, because game threads change the queue and both counters.
        cache.counts.queued = static_cast<std::int32_t>(cache.upload_queue.size());
        cache.counts.replaced = static_cast<std::int32_t>(cache.replaced);
        cache.counts.stale_unloads = static_cast<std::int32_t>(cache.stale_unloads);
    }
    if (!uploaded.empty()) {
        // One barrier covers all the meshes of this frame, and it is recorded before they are
        // marked ready, so draws recorded afterwards see finished copies.
        Barrier(cache, cmd,
                vk::PipelineStageFlagBits2::eIndexInput | vk::PipelineStageFlagBits2::eVertexShader |
                    vk::PipelineStageFlagBits2::eComputeShader,
                vk::AccessFlagBits2::eIndexRead | vk::AccessFlagBits2::eShaderStorageRead,
                vk::AccessFlagBits2::eTransferWrite);
        for (const std::uint32_t slot : uploaded) {
            // The mutex is free again, so a mesh may have been unloaded since its upload. Find
            // still turns that slot down by its cleared mesh address, and OnBuilt resets `ready`
            // before the slot is used again.
            cache.records[slot].ready.store(1, std::memory_order_release);
        }
    }
}

// Resets the four counts that are gathered between calls. The others describe the present state or
// limit the logging and must carry on; clearing index_capacity, for one, would make GrowIndices
// copy nothing.
FrameCounts TakeFrameCounts() {
    Cache& cache = TheCache();
    const FrameCounts out = cache.counts;
    cache.counts.cloth_refused = 0;
    cache.counts.refused = 0;
    cache.counts.refused_for_indices = 0;
    cache.counts.uploaded_bytes = 0;
    return out;
}

// Slots past the end wrap round, so SlotCount + 3 gives record 3. Whether the slot holds a mesh is
// not checked.
const MeshRecord& Record(std::uint32_t slot) {
    return TheCache().records[slot % SlotCount];
}

// Read by the next Start, so a running cache keeps its size; zero brings back the computed
// capacity.
void SetIndexCapacityForTests(std::uint64_t capacity) {
    g_capacity_override = capacity;
}

} // namespace Orvane::Meshes
