/*
 * Places Vulkan buffers and images in device memory, either inside shared blocks or in memory of
 * their own. Creation makes the resource, queries its requirements, ranks the memory types that
 * fit and tries them in turn, then binds; when a step fails, the earlier ones are undone. Freeing
 * takes the range out of its block and decides whether a block left empty stays for reuse. The
 * block list and the per-heap counters are shared state under one mutex, while the device
 * properties are read once in the constructor and stay fixed after that.
 */
#include "graphics/orvane/memory_allocator.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <tuple>

namespace Orvane::Gpu {

// One piece of driver memory that several allocations share. It has no destructor of its own, so
// whoever drops a Block must call freeMemory on its memory first. `mapped` stays null until an
// allocation first asks for a mapping, then holds the address of the block's first byte.
struct Block {
    std::uint32_t memory_type = 0;
    vk::DeviceMemory memory;
    std::uint64_t size = 0;
    void* mapped = nullptr;
    BlockSpace space;

    Block(std::uint32_t type, vk::DeviceMemory memory_, std::uint64_t size_,
          std::uint64_t granularity)
        : memory_type{type}, memory{memory_}, size{size_}, space{size_, granularity} {}
};

namespace {

// Heaps up to this size get blocks of at most an eighth of the heap, so that one block does not
// take most of a small heap.
constexpr std::uint64_t SmallHeapLimit = 1ull << 30;
// A heap within this much of its budget is short: empty blocks go back to the driver.
constexpr std::uint64_t ShortMargin = 64ull << 20;

// Rounds up to a power-of-two alignment; nothing when that would overflow.
std::optional<std::uint64_t> AlignUp(std::uint64_t value, std::uint64_t alignment) {
    // Zero has to leave here as well, since `alignment - 1` would wrap to a mask of all ones.
    if (alignment <= 1) {
        return value;
    }
    const std::uint64_t mask = alignment - 1;
    // Tested before adding, because the unsigned sum below would wrap to a small, wrong offset.
    if (value > std::numeric_limits<std::uint64_t>::max() - mask) {
        return std::nullopt;
    }
    // For value 300 and alignment 256: 300 + 255 = 555, and clearing the low eight bits gives 512.
    return (value + mask) & ~mask;
}

std::uint64_t PageOf(std::uint64_t offset, std::uint64_t granularity) {
    return offset / granularity;
}

} // namespace

// A granularity of at least 1 keeps PageOf from dividing by zero.
BlockSpace::BlockSpace(std::uint64_t size_, std::uint64_t granularity_)
    : size{size_}, granularity{std::max<std::uint64_t>(granularity_, 1)} {}

// Walks the gaps between used ranges in offset order and takes the first that fits, so the map's
// sorting by offset is essential. Checking just the two neighbours of a gap is enough: ranges
// already placed obey the page rule among themselves, so a conflicting range further away cannot
// reach the same page.
std::optional<std::uint64_t> BlockSpace::Allocate(std::uint64_t wanted, std::uint64_t alignment,
                                                  bool linear) {
    // The mask arithmetic in AlignUp needs a power of two; an alignment of 0 is let through as 1.
    if (wanted == 0 || wanted > size || !std::has_single_bit(std::max<std::uint64_t>(alignment, 1))) {
        return std::nullopt;
    }
    const auto conflicts = [this, linear](const Used& other) {
        return granularity > 1 && other.linear != linear;
    };
    // The first gap starts at 0 with no previous range, so an empty block takes its first resource
    // at offset 0, which suits any alignment.
    std::uint64_t gap_start = 0;
    const Used* previous = nullptr;
    std::uint64_t previous_offset = 0;
    for (auto next = used.begin();; ++next) {
        // After the last used range the gap runs to the end of the block; the loop makes this one
        // extra pass with `next` at end().
        const std::uint64_t gap_end = next == used.end() ? size : next->first;
        auto offset = AlignUp(gap_start, alignment);
        // Compares the last byte of the previous range with the first byte of the new one. With
        // pages of 1024, a buffer at 0 to 99 and an image aligned to 256, the image would start at
        // 256 on the same page 0, so it moves to 1024.
        if (offset && previous != nullptr && conflicts(*previous) &&
            PageOf(previous_offset + previous->size - 1, granularity) ==
                PageOf(*offset, granularity)) {
            // With powers of two the wanted alignment survives this step: a smaller one divides
            // the page size, and a larger one would already have put the offset on a fresh page.
            offset = AlignUp(*offset, granularity);
        }
        // The offset is compared with the gap's end first, as aligning may have moved it past that
        // and the subtraction would then wrap.
        if (offset && *offset <= gap_end && wanted <= gap_end - *offset) {
            const std::uint64_t last = *offset + wanted - 1;
            // A conflict with the next range cannot be cured by moving further up, so this gap is
            // given up and the search goes on.
            const bool next_conflicts = next != used.end() && conflicts(next->second) &&
                                        PageOf(last, granularity) ==
                                            PageOf(next->first, granularity);
            if (!next_conflicts) {
                // The key is the aligned start. Padding before it is not recorded and remains
                // usable as part of the gap.
                used.emplace(*offset, Used{wanted, linear});
                return offset;
            }
        }
        if (next == used.end()) {
            return std::nullopt;
        }
        previous = &next->second;
        previous_offset = next->first;
        gap_start = next->first + next->second.size;
    }
}

// Needs the exact offset that Allocate returned. Free gaps are not stored but follow from the used
// ranges, so neighbouring gaps join without further work.
void BlockSpace::Free(std::uint64_t offset) {
    used.erase(offset);
}

// Turns the usage and host-access flags into required, preferred and avoided properties, then
// sorts the usable types by cost. If both host-access flags are set, random access wins.
std::vector<std::uint32_t> Allocator::ChooseTypes(const vk::PhysicalDeviceMemoryProperties& props,
                                                  const AllocationRequest& request,
                                                  std::uint32_t type_bits, bool integrated) {
    using P = vk::MemoryPropertyFlagBits;
    vk::MemoryPropertyFlags required = request.required;
    vk::MemoryPropertyFlags preferred = request.preferred;
    vk::MemoryPropertyFlags avoided;
    const bool prefer_host = request.usage == Usage::AutoPreferHost;
    if ((request.flags & HostRandomAccess) != 0) {
        required |= P::eHostVisible;
        preferred |= P::eHostCached;
    } else if ((request.flags & HostSequentialWrite) != 0) {
        required |= P::eHostVisible;
        // Sequential writes gain nothing from cached memory, so it costs a point but stays
        // available as a fallback.
        avoided |= P::eHostCached;
        if (prefer_host) {
            avoided |= P::eDeviceLocal;
        } else if (!integrated) {
            preferred |= P::eDeviceLocal;
        }
    } else if (prefer_host) {
        avoided |= P::eDeviceLocal;
    } else {
        preferred |= P::eDeviceLocal;
        // Keeps resources the host does not touch out of host-visible device memory while a purely
        // device-local type is available.
        avoided |= P::eHostVisible;
    }
    // Memory no buffer or image of ours may live in.
    const vk::MemoryPropertyFlags excluded =
        P::eLazilyAllocated | P::eProtected | P::eDeviceCoherentAMD | P::eDeviceUncachedAMD;

    std::vector<std::pair<int, std::uint32_t>> ranked;
    for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
        const vk::MemoryPropertyFlags flags = props.memoryTypes[i].propertyFlags;
        // An excluded property rules a type out unless the caller lists that very property as
        // required.
        if ((type_bits & (1u << i)) == 0 || (flags & required) != required ||
            (flags & excluded & ~required)) {
            continue;
        }
        // One point for each preferred property missing and each avoided one present. For a plain
        // device request, a type that is only device-local costs 0, one also host-visible costs 1,
        // and one that is only host-visible costs 2.
        const int cost = std::popcount(static_cast<std::uint32_t>(preferred & ~flags)) +
                         std::popcount(static_cast<std::uint32_t>(avoided & flags));
        ranked.emplace_back(cost, i);
    }
    // The sort must be stable so that types of equal cost keep the order in which the driver lists
    // them.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> types;
    for (const auto& [cost, type] : ranked) {
        types.push_back(type);
    }
    return types;
}

// `device_` is kept by reference and used up to the destructor, so it must outlive the allocator.
// The counters get one entry per heap, indexed by heap and not by memory type.
Allocator::Allocator(const Device& device_, bool memory_budget_, std::uint64_t block_size_,
                     std::uint64_t kept)
    : device{device_}, memory_budget{memory_budget_}, block_size{block_size_}, keep_bytes{kept} {
    const vk::PhysicalDeviceProperties gpu = device.gpu.getProperties(device.dispatch);
    granularity = std::max<std::uint64_t>(gpu.limits.bufferImageGranularity, 1);
    integrated = gpu.deviceType == vk::PhysicalDeviceType::eIntegratedGpu;
    properties = device.gpu.getMemoryProperties(device.dispatch);
    block_count.assign(properties.memoryHeapCount, 0);
    block_bytes.assign(properties.memoryHeapCount, 0);
    allocation_count.assign(properties.memoryHeapCount, 0);
    allocation_bytes.assign(properties.memoryHeapCount, 0);
}

// Gives back the shared blocks only. Dedicated memory is not in `blocks`, so its resources have to
// be destroyed through the allocator before this runs.
Allocator::~Allocator() {
    for (const auto& block : blocks) {
        device.device.freeMemory(block->memory, nullptr, device.dispatch);
    }
}

// Reads no guarded state itself: `held` is passed in by callers that have the mutex.
std::pair<std::uint64_t, std::uint64_t> Allocator::UsageAndBudget(std::uint32_t heap,
                                                                  std::uint64_t held) const {
    if (!memory_budget) {
        // Dividing before multiplying avoids overflow; a heap of 1000 bytes gives 800. Usage here
        // covers this allocator's memory alone, as nothing else is known without the extension.
        return {held, properties.memoryHeaps[heap].size / 10 * 8};
    }
    vk::PhysicalDeviceMemoryBudgetPropertiesEXT driver;
    vk::PhysicalDeviceMemoryProperties2 props;
    props.pNext = &driver;
    device.gpu.getMemoryProperties2(&props, device.dispatch);
    return {driver.heapUsage[heap],
            std::min(driver.heapBudget[heap], properties.memoryHeaps[heap].size)};
}

std::vector<HeapBudget> Allocator::HeapBudgets() {
    std::vector<HeapBudget> budgets(properties.memoryHeapCount);
    // Held over the whole loop so that the figures of all heaps belong to the same moment.
    std::scoped_lock lock{mutex};
    for (std::uint32_t heap = 0; heap < properties.memoryHeapCount; ++heap) {
        HeapBudget& budget = budgets[heap];
        budget.block_count = block_count[heap];
        budget.block_bytes = block_bytes[heap];
        budget.allocation_count = allocation_count[heap];
        budget.allocation_bytes = allocation_bytes[heap];
        std::tie(budget.usage, budget.budget) = UsageAndBudget(heap, block_bytes[heap]);
    }
    return budgets;
}

// Free calls this while the emptied block is still in `blocks` and still counted. With a cap of 64
// MiB and blocks of 32 MiB, two empty blocks may stay and a third makes this false; with a cap of
// 0 no empty block stays.
bool Allocator::KeepsEmpty(std::uint32_t heap) const {
    std::uint64_t empty = 0;
    for (const auto& block : blocks) {
        if (block->space.Empty() && properties.memoryTypes[block->memory_type].heapIndex == heap) {
            empty += block->size;
        }
    }
    if (empty > keep_bytes) {
        return false;
    }
    const auto [usage, budget] = UsageAndBudget(heap, block_bytes[heap]);
    // The first test guards the subtraction, which would wrap when usage is already over budget.
    return usage < budget && budget - usage >= ShortMargin;
}

bool Allocator::ReleaseEmpty(std::uint32_t heap) {
    const auto count = blocks.size();
    // The predicate also frees the memory and adjusts the counters, since erasing the Block alone
    // would do neither. Empty blocks of other memory types on the same heap go too, because they
    // draw on the same space.
    std::erase_if(blocks, [&](const std::unique_ptr<Block>& block) {
        if (!block->space.Empty() || properties.memoryTypes[block->memory_type].heapIndex != heap) {
            return false;
        }
        device.device.freeMemory(block->memory, nullptr, device.dispatch);
        --block_count[heap];
        block_bytes[heap] -= block->size;
        return true;
    });
    return blocks.size() != count;
}

void Allocator::SetCurrentFrameIndex(std::uint32_t) {
    // Budgets are read fresh on every request; there is nothing to advance per frame.
}

// Takes no lock itself: AllocateInBlock calls it with the mutex held, AllocateDedicated without. A
// null `dedicated_to` means memory for a shared block.
vk::Result Allocator::AllocateMemory(std::uint64_t size, std::uint32_t type,
                                     const Needs* dedicated_to, vk::DeviceMemory& memory) {
    // Vulkan demands this flag on memory bound to buffers whose device address is used, and a
    // shared block may receive such a buffer later.
    vk::MemoryAllocateFlagsInfo address_flags{vk::MemoryAllocateFlagBits::eDeviceAddress};
    vk::MemoryDedicatedAllocateInfo dedicated;
    // Describe sets either the image or the buffer and leaves the other null, as Vulkan requires
    // for a dedicated allocation.
    if (dedicated_to != nullptr) {
        dedicated.image = dedicated_to->image;
        dedicated.buffer = dedicated_to->buffer;
        address_flags.pNext = &dedicated;
    }
    vk::MemoryAllocateInfo info{size, type};
    info.pNext = &address_flags;
    return device.device.allocateMemory(&info, nullptr, &memory, device.dispatch);
}

// Locks only to release blocks and to update counters, so the driver's allocation does not hold up
// other threads.
vk::Result Allocator::AllocateDedicated(const Needs& needs, std::uint32_t type, bool map,
                                        Allocation*& allocation) {
    const std::uint32_t heap = properties.memoryTypes[type].heapIndex;
    vk::DeviceMemory memory;
    vk::Result result = AllocateMemory(needs.requirements.size, type, &needs, memory);
    if (result != vk::Result::eSuccess) {
        bool released = false;
        {
            std::scoped_lock lock{mutex};
            released = ReleaseEmpty(heap);
        }
        // Without anything released the heap is as full as before, so a second attempt is skipped.
        if (!released) {
            return result;
        }
        result = AllocateMemory(needs.requirements.size, type, &needs, memory);
        if (result != vk::Result::eSuccess) {
            return result;
        }
    }
    void* mapped = nullptr;
    if (map && device.device.mapMemory(memory, 0, VK_WHOLE_SIZE, {}, &mapped, device.dispatch) !=
                   vk::Result::eSuccess) {
        device.device.freeMemory(memory, nullptr, device.dispatch);
        return vk::Result::eErrorMemoryMapFailed;
    }
    // A null block marks the memory as dedicated, which Free relies on.
    allocation = new Allocation{type, memory, 0, needs.requirements.size, mapped, nullptr};
    std::scoped_lock lock{mutex};
    // Dedicated memory counts as a block as well as an allocation; Free takes it out of both pairs
    // of counters using the same size.
    ++block_count[heap];
    block_bytes[heap] += needs.requirements.size;
    ++allocation_count[heap];
    allocation_bytes[heap] += needs.requirements.size;
    return vk::Result::eSuccess;
}

vk::Result Allocator::AllocateInBlock(const Needs& needs, std::uint32_t type, bool map,
                                      Allocation*& allocation) {
    const std::uint32_t heap = properties.memoryTypes[type].heapIndex;
    const std::uint64_t size = needs.requirements.size;
    const std::uint64_t alignment = needs.requirements.alignment;
    // Held to the end, so no other thread can free or fill a block between its choice and its use.
    std::scoped_lock lock{mutex};
    const auto place = [&](Block& block) -> bool {
        // Vulkan does not allow memory to be mapped twice at once, so the whole block is mapped on
        // first need and later allocations share the address. Freeing the memory ends the mapping.
        if (map && block.mapped == nullptr &&
            device.device.mapMemory(block.memory, 0, VK_WHOLE_SIZE, {}, &block.mapped,
                                    device.dispatch) != vk::Result::eSuccess) {
            block.mapped = nullptr;
            return false;
        }
        const auto offset = block.space.Allocate(size, alignment, needs.linear);
        if (!offset) {
            return false;
        }
        // An allocation that asked for no mapping gets null even if its block is mapped.
        void* mapped = map ? static_cast<std::uint8_t*>(block.mapped) + *offset : nullptr;
        allocation = new Allocation{type, block.memory, *offset, size, mapped, &block};
        ++allocation_count[heap];
        allocation_bytes[heap] += size;
        return true;
    };
    for (const auto& block : blocks) {
        if (block->memory_type == type && place(*block)) {
            return vk::Result::eSuccess;
        }
    }
    std::uint64_t new_size = block_size;
    if (properties.memoryHeaps[heap].size <= SmallHeapLimit) {
        // A heap of 128 MiB gives 16 MiB blocks; the last two steps round down to a multiple of 32
        // bytes.
        new_size = std::min(new_size, properties.memoryHeaps[heap].size / 8 / 32 * 32);
    }
    // On a small heap the request can exceed the reduced block size: 12 MiB on a 64 MiB heap gets
    // a block of 12 MiB instead of 8.
    new_size = std::max(new_size, size);
    vk::DeviceMemory memory;
    vk::Result result = AllocateMemory(new_size, type, nullptr, memory);
    // Runs after the search over `blocks` has ended, since it erases from that vector.
    if (result != vk::Result::eSuccess && ReleaseEmpty(heap)) {
        result = AllocateMemory(new_size, type, nullptr, memory);
    }
    if (result != vk::Result::eSuccess) {
        return result;
    }
    // Allocations keep a raw pointer to their Block. Holding blocks by unique_ptr keeps those
    // addresses valid when the vector grows or loses other entries.
    blocks.push_back(std::make_unique<Block>(type, memory, new_size, granularity));
    ++block_count[heap];
    block_bytes[heap] += new_size;
    if (!place(*blocks.back())) {
        // Only a failed mapping gets here: the block is new and large enough.
        Block* unused = blocks.back().get();
        device.device.freeMemory(unused->memory, nullptr, device.dispatch);
        --block_count[heap];
        block_bytes[heap] -= new_size;
        blocks.pop_back();
        return vk::Result::eErrorMemoryMapFailed;
    }
    return vk::Result::eSuccess;
}

// Tries the types from best to worst, with the same choice between dedicated and shared memory for
// each. If all fail, the caller sees the result of the last one.
vk::Result Allocator::Allocate(const Needs& needs, const AllocationRequest& request,
                               Allocation*& allocation) {
    std::uint32_t type_bits = needs.requirements.memoryTypeBits;
    if (request.memory_type_bits != 0) {
        type_bits &= request.memory_type_bits;
    }
    const std::vector<std::uint32_t> types =
        ChooseTypes(properties, request, type_bits, integrated);
    if (types.empty()) {
        return vk::Result::eErrorFeatureNotPresent;
    }
    // Anything above half a block gets its own memory, as it would leave little room for others:
    // with 32 MiB blocks, that is more than 16 MiB.
    const bool dedicated = (request.flags & DedicatedMemory) != 0 || needs.dedicated ||
                           needs.requirements.size > block_size / 2;
    vk::Result result = vk::Result::eErrorOutOfDeviceMemory;
    for (const std::uint32_t type : types) {
        // A request for mapping is dropped, not refused, on a type the host cannot see, so callers
        // have to check `mapped` for null.
        const bool map =
            (request.flags & MappedMemory) != 0 &&
            (properties.memoryTypes[type].propertyFlags & vk::MemoryPropertyFlagBits::eHostVisible);
        result = dedicated ? AllocateDedicated(needs, type, map, allocation)
                           : AllocateInBlock(needs, type, map, allocation);
        if (result == vk::Result::eSuccess) {
            return result;
        }
    }
    return result;
}

// `allocation` must not be null and is deleted here; Destroy makes the null check.
void Allocator::Free(Allocation* allocation) {
    const std::uint32_t heap = properties.memoryTypes[allocation->memory_type].heapIndex;
    std::scoped_lock lock{mutex};
    --allocation_count[heap];
    allocation_bytes[heap] -= allocation->size;
    if (allocation->block == nullptr) {
        device.device.freeMemory(allocation->memory, nullptr, device.dispatch);
        --block_count[heap];
        block_bytes[heap] -= allocation->size;
    } else {
        Block* block = allocation->block;
        block->space.Free(allocation->offset);
        // The range is removed first, so that KeepsEmpty counts this block among the empty ones.
        // Only this block goes back; others kept earlier stay.
        if (block->space.Empty() && !KeepsEmpty(heap)) {
            device.device.freeMemory(block->memory, nullptr, device.dispatch);
            --block_count[heap];
            block_bytes[heap] -= block->size;
            // The block's memory and size are read before this, because erasing destroys the
            // Block; the predicate compares addresses only.
            std::erase_if(blocks, [block](const auto& held) { return held.get() == block; });
        }
    }
    delete allocation;
}

vk::Result Allocator::Place(Needs& needs, const vk::MemoryRequirements2& requirements,
                            const vk::MemoryDedicatedRequirements& dedicated,
                            const AllocationRequest& request, Allocation*& allocation,
                            const std::function<vk::Result(const Allocation&)>& bind) {
    needs.requirements = requirements.memoryRequirements;
    // A mere preference of the driver is treated like a requirement.
    needs.dedicated = dedicated.requiresDedicatedAllocation || dedicated.prefersDedicatedAllocation;
    vk::Result result = Allocate(needs, request, allocation);
    if (result == vk::Result::eSuccess) {
        result = bind(*allocation);
        if (result != vk::Result::eSuccess) {
            Free(allocation);
            // Free has deleted the object, so the caller's pointer must not keep its address.
            allocation = nullptr;
        }
    }
    return result;
}

// These specializations must stand before CreateBuffer and CreateImage, whose calls instantiate
// Create with them.
template <>
struct Allocator::Kind<vk::Buffer> {
    using Info = vk::BufferCreateInfo;
    using Which = vk::BufferMemoryRequirementsInfo2;
    static vk::Result Make(const Device& device, const Info& info, vk::Buffer& buffer) {
        return device.device.createBuffer(&info, nullptr, &buffer, device.dispatch);
    }
    static void Requirements(const Device& device, const Which& which,
                             vk::MemoryRequirements2& requirements) {
        device.device.getBufferMemoryRequirements2(&which, &requirements, device.dispatch);
    }
    static void Describe(Needs& needs, vk::Buffer buffer, const Info&) {
        needs.buffer = buffer;
        needs.linear = true;
    }
    static vk::Result Bind(const Device& device, vk::Buffer buffer, const Allocation& placed) {
        return device.device.bindBufferMemory(buffer, placed.memory, placed.offset,
                                              device.dispatch);
    }
    static void Unmake(const Device& device, vk::Buffer buffer) {
        device.device.destroyBuffer(buffer, nullptr, device.dispatch);
    }
};

template <>
struct Allocator::Kind<vk::Image> {
    using Info = vk::ImageCreateInfo;
    using Which = vk::ImageMemoryRequirementsInfo2;
    static vk::Result Make(const Device& device, const Info& info, vk::Image& image) {
        return device.device.createImage(&info, nullptr, &image, device.dispatch);
    }
    static void Requirements(const Device& device, const Which& which,
                             vk::MemoryRequirements2& requirements) {
        device.device.getImageMemoryRequirements2(&which, &requirements, device.dispatch);
    }
    static void Describe(Needs& needs, vk::Image image, const Info& info) {
        needs.image = image;
        // For the page rule a linear image counts with the buffers; other tilings are the opposite
        // kind.
        needs.linear = info.tiling == vk::ImageTiling::eLinear;
    }
    static vk::Result Bind(const Device& device, vk::Image image, const Allocation& placed) {
        return device.device.bindImageMemory(image, placed.memory, placed.offset, device.dispatch);
    }
    static void Unmake(const Device& device, vk::Image image) {
        device.device.destroyImage(image, nullptr, device.dispatch);
    }
};

template <typename Handle>
vk::Result Allocator::Create(const typename Kind<Handle>::Info& info,
                             const AllocationRequest& request, Handle& handle,
                             Allocation*& allocation) {
    using K = Kind<Handle>;
    // Both outputs are cleared first, so after any failure the caller holds nulls that Destroy
    // accepts.
    handle = Handle{};
    allocation = nullptr;
    vk::Result result = K::Make(device, info, handle);
    if (result != vk::Result::eSuccess) {
        handle = Handle{};
        return result;
    }
    vk::MemoryDedicatedRequirements dedicated;
    vk::MemoryRequirements2 requirements;
    // Chained so that one query fills both the size and alignment and the driver's wish for
    // dedicated memory.
    requirements.pNext = &dedicated;
    K::Requirements(device, typename K::Which{handle}, requirements);
    Needs needs;
    K::Describe(needs, handle, info);
    result = Place(needs, requirements, dedicated, request, allocation,
                   [&](const Allocation& placed) { return K::Bind(device, handle, placed); });
    if (result != vk::Result::eSuccess) {
        // Place has already returned the memory if binding failed, which leaves just the handle to
        // undo.
        K::Unmake(device, handle);
        handle = Handle{};
    }
    return result;
}

// Destroys the resource before releasing its memory, so the range cannot go to another resource
// while the old one still exists. The GPU must have finished with it; either argument may be null.
template <typename Handle>
void Allocator::Destroy(Handle handle, Allocation* allocation) {
    if (handle) {
        Kind<Handle>::Unmake(device, handle);
    }
    if (allocation != nullptr) {
        Free(allocation);
    }
}

// `Handle` is deduced from `buffer` alone, and that picks the matching Kind.
vk::Result Allocator::CreateBuffer(const vk::BufferCreateInfo& info,
                                   const AllocationRequest& request, vk::Buffer& buffer,
                                   Allocation*& allocation) {
    return Create(info, request, buffer, allocation);
}

void Allocator::DestroyBuffer(vk::Buffer buffer, Allocation* allocation) {
    Destroy(buffer, allocation);
}

vk::Result Allocator::CreateImage(const vk::ImageCreateInfo& info,
                                  const AllocationRequest& request, vk::Image& image,
                                  Allocation*& allocation) {
    return Create(info, request, image, allocation);
}

void Allocator::DestroyImage(vk::Image image, Allocation* allocation) {
    Destroy(image, allocation);
}

} // namespace Orvane::Gpu
