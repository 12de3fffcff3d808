// The renderer's GPU memory allocator: memory types chosen from what an allocation is for,
// 32 MiB blocks shared by many allocations (aligned, and buffers kept off the pages of images
// where the GPU asks for that), dedicated memory where asked or needed, persistent mapping of
// host-visible memory, and per-heap statistics and budgets (from VK_EXT_memory_budget when it
// is on). Blocks that become empty are kept for reuse up to a byte cap per heap, so bursts of
// short-lived buffers do not fault in fresh pages each time; they still count as the heap's
// blocks and usage, and go back to the driver when the heap is short or an allocation fails.
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "graphics/orvane/device.h"

namespace Orvane::Gpu {

enum class Usage : std::uint8_t {
    Auto,
    AutoPreferDevice,
    AutoPreferHost,
};

enum AllocationFlags : std::uint32_t {
    DedicatedMemory = 1u << 0,
    MappedMemory = 1u << 1,
    HostSequentialWrite = 1u << 2,
    HostRandomAccess = 1u << 3,
};

struct AllocationRequest {
    std::uint32_t flags = 0;
    Usage usage = Usage::Auto;
    vk::MemoryPropertyFlags required;
    vk::MemoryPropertyFlags preferred;
    // 0: any memory type.
    std::uint32_t memory_type_bits = 0;
};

struct HeapBudget {
    std::uint64_t block_count = 0;
    std::uint64_t allocation_count = 0;
    std::uint64_t block_bytes = 0;
    std::uint64_t allocation_bytes = 0;
    // The driver's usage and budget with VK_EXT_memory_budget; without it, the allocator's
    // blocks and 80 % of the heap.
    std::uint64_t usage = 0;
    std::uint64_t budget = 0;
};

// Free space of one block: first fit, aligned, and no linear and non-linear resources on one
// page of `granularity` bytes.
class BlockSpace {
public:
    BlockSpace(std::uint64_t size, std::uint64_t granularity);
    std::optional<std::uint64_t> Allocate(std::uint64_t size, std::uint64_t alignment,
                                          bool linear);
    void Free(std::uint64_t offset);
    bool Empty() const {
        return used.empty();
    }

private:
    struct Used {
        std::uint64_t size;
        bool linear;
    };
    std::uint64_t size;
    std::uint64_t granularity;
    std::map<std::uint64_t, Used> used;
};

struct Block;

struct Allocation {
    std::uint32_t memory_type = 0;
    vk::DeviceMemory memory;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    void* mapped = nullptr;
    // Null for dedicated memory.
    Block* block = nullptr;
};

class Allocator {
public:
    // Memory types to try, best first, for a request on these properties: every type in
    // `type_bits` that has the required flags, by how well it matches the wanted ones.
    static std::vector<std::uint32_t> ChooseTypes(const vk::PhysicalDeviceMemoryProperties& props,
                                                  const AllocationRequest& request,
                                                  std::uint32_t type_bits, bool integrated);

    // `keep_bytes`: the most bytes of empty blocks each heap holds on to.
    Allocator(const Device& device, bool memory_budget, std::uint64_t block_size,
              std::uint64_t keep_bytes = 0);
    ~Allocator();
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    const vk::PhysicalDeviceMemoryProperties& MemoryProperties() const {
        return properties;
    }
    std::vector<HeapBudget> HeapBudgets();
    void SetCurrentFrameIndex(std::uint32_t frame);

    vk::Result CreateBuffer(const vk::BufferCreateInfo& info, const AllocationRequest& request,
                            vk::Buffer& buffer, Allocation*& allocation);
    void DestroyBuffer(vk::Buffer buffer, Allocation* allocation);
    vk::Result CreateImage(const vk::ImageCreateInfo& info, const AllocationRequest& request,
                           vk::Image& image, Allocation*& allocation);
    void DestroyImage(vk::Image image, Allocation* allocation);

private:
    struct Needs {
        vk::MemoryRequirements requirements;
        bool dedicated = false;
        vk::Buffer buffer;
        vk::Image image;
        bool linear = true;
    };
    // What making, binding and destroying a buffer or an image differ in.
    template <typename Handle>
    struct Kind;
    // Makes the resource, allocates for it and binds it; nothing is kept on failure.
    template <typename Handle>
    vk::Result Create(const typename Kind<Handle>::Info& info, const AllocationRequest& request,
                      Handle& handle, Allocation*& allocation);
    template <typename Handle>
    void Destroy(Handle handle, Allocation* allocation);
    vk::Result Allocate(const Needs& needs, const AllocationRequest& request,
                        Allocation*& allocation);
    // Allocates for the resource's requirements and binds it; nothing is kept on failure.
    vk::Result Place(Needs& needs, const vk::MemoryRequirements2& requirements,
                     const vk::MemoryDedicatedRequirements& dedicated,
                     const AllocationRequest& request, Allocation*& allocation,
                     const std::function<vk::Result(const Allocation&)>& bind);
    vk::Result AllocateDedicated(const Needs& needs, std::uint32_t type, bool map,
                                 Allocation*& allocation);
    vk::Result AllocateInBlock(const Needs& needs, std::uint32_t type, bool map,
                               Allocation*& allocation);
    vk::Result AllocateMemory(std::uint64_t size, std::uint32_t type, const Needs* dedicated_to,
                              vk::DeviceMemory& memory);
    void Free(Allocation* allocation);
    // Whether the empty blocks of `heap` (one just emptied among them) may all stay; the mutex
    // is held.
    bool KeepsEmpty(std::uint32_t heap) const;
    // Gives the heap's empty blocks back to the driver; whether there were any. The mutex is
    // held.
    bool ReleaseEmpty(std::uint32_t heap);
    // The driver's usage and budget of a heap, or the allocator's blocks and 80 % of the heap.
    std::pair<std::uint64_t, std::uint64_t> UsageAndBudget(std::uint32_t heap,
                                                           std::uint64_t held) const;

    const Device& device;
    bool memory_budget;
    std::uint64_t block_size;
    std::uint64_t keep_bytes;
    std::uint64_t granularity;
    bool integrated;
    vk::PhysicalDeviceMemoryProperties properties;
    std::mutex mutex;
    std::vector<std::unique_ptr<Block>> blocks;
    std::vector<std::uint64_t> block_count;
    std::vector<std::uint64_t> block_bytes;
    std::vector<std::uint64_t> allocation_count;
    std::vector<std::uint64_t> allocation_bytes;
};

} // namespace Orvane::Gpu
