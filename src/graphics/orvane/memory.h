// The renderer's GPU memory: every buffer (always with a device address) and image, the
// device-memory budget that uploads respect, and the memory log lines. One Memory per process,
// made on the render thread right after the device; its allocator guards itself, so buffers and
// images may be made and freed from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/call_site.h"
#include "graphics/orvane/device.h"
#include "graphics/orvane/memory_allocator.h"

namespace Orvane {

enum class Placement : std::uint32_t {
    // GPU-only data.
    DeviceLocal = 0,
    // Written by the CPU every frame and read by the GPU directly.
    Upload = 1,
    // The source of copies.
    Staging = 2,
    // Results the CPU reads back.
    Readback = 3,
};

struct Buffer {
    vk::Buffer buffer;
    Gpu::Allocation* allocation = nullptr;
    // Null for device-local buffers.
    std::uint8_t* mapped = nullptr;
    std::uint64_t address = 0;
    std::uint64_t size = 0;
};

struct Image {
    vk::Image image;
    vk::ImageView view;
    Gpu::Allocation* allocation = nullptr;
    std::uint32_t format = 0;
    vk::Extent2D extent;
    std::uint64_t bytes = 0;
};

class Memory {
public:
    explicit Memory(const Device& device);
    ~Memory();
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;

    // Makes the allocator and reads the heaps; false when no allocator was made.
    bool Create();
    // The device-local budget cap from the setting (or ORVANE_VRAM_MB, which wins).
    void CapBudget(std::uint64_t megabytes);

    Buffer CreateBuffer(std::uint64_t size, vk::BufferUsageFlags usage, Placement placement,
                        Common::CallSite where = Common::CallSite::current());
    void Destroy(Buffer& buffer);

    Image CreateImage(vk::Format format, vk::Extent2D extent, vk::ImageUsageFlags usage,
                      vk::ImageAspectFlags aspect, std::uint32_t layers,
                      std::uint32_t mip_levels, vk::ImageCreateFlags flags,
                      std::span<const vk::Format> view_formats,
                      Common::CallSite where = Common::CallSite::current());
    Image CreateVolume(vk::Format format, vk::Extent2D extent, std::uint32_t depth,
                       vk::ImageUsageFlags usage,
                       Common::CallSite where = Common::CallSite::current());
    Image CreateTexture(vk::Format format, vk::Extent2D extent, std::uint32_t mip_levels,
                        bool cube, vk::ComponentMapping components, bool dedicated);
    void DestroyImage(Image& image);
    // The allocation step of the three image kinds.
    bool AllocateImage(const vk::ImageCreateInfo& info, std::uint32_t flags, Image& out);

    // Once per rendered frame: used, budget and blocks afresh; reservations cleared.
    void ReadBudget(std::uint32_t frame);
    static std::uint64_t Headroom() {
        return 64ull << 20;
    }
    // Room for an upload within this frame; false keeps the upload for a later frame.
    bool Reserve(std::uint64_t bytes);

    void LogFailure(vk::Result result);
    void LogLarge(const Common::CallSite& where, std::uint64_t bytes, const std::string& what);
    std::string DescribeHeaps();

    const Device* device;
    std::unique_ptr<Gpu::Allocator> allocator;
    std::uint64_t cap = ~0ull;
    bool integrated = false;
    std::uint32_t largest_heap = 0;
    std::uint32_t small_heap_types = 0;
    std::uint32_t max_allocations = 0;
    std::uint64_t used = 0;
    std::uint64_t budget = 0;
    std::uint64_t blocks = 0;
    std::uint64_t reserved = 0;
    bool wait_logged = false;
    std::atomic<bool> failure_logged{false};

private:
    // Makes the image's view and records the image's format and extent; on failure logs it,
    // frees the image and zeroes the record.
    bool MakeView(Image& made, const vk::ImageViewCreateInfo& info, vk::Extent2D extent,
                  const std::string& what);
    // The memory types to keep out of for an allocation of about `bytes`; 0: any type.
    std::uint32_t TypeFilter(std::uint64_t bytes);
};

// The heap rules, apart from any device so they can be checked on made-up heaps.
namespace MemoryDetail {

// The heap of the greatest size, the lowest index among equals.
std::uint32_t LargestHeap(const vk::PhysicalDeviceMemoryProperties& props);
// Integrated GPUs: the memory types outside the largest heap.
std::uint32_t SmallHeapTypes(const vk::PhysicalDeviceMemoryProperties& props,
                             std::uint32_t largest_heap);
// The memory types of `small_heap_types` whose heap lacks room for max(2 x bytes, 16 MiB)
// within its budget, as a type filter: the complement of those, or 0 when none is excluded.
std::uint32_t TypeFilter(const vk::PhysicalDeviceMemoryProperties& props,
                         std::span<const Gpu::HeapBudget> budgets,
                         std::uint32_t small_heap_types, std::uint64_t bytes);
struct Counted {
    std::uint64_t used = 0;
    std::uint64_t budget = 0;
    std::uint64_t blocks = 0;
};
// The heaps the budget counts: every heap on an integrated GPU; on a discrete one the largest,
// device-local heaps above 512 MiB, and a smaller device-local heap only while the largest
// heap's usage is below the blocks held in both.
Counted CountHeaps(const vk::PhysicalDeviceMemoryProperties& props,
                   std::span<const Gpu::HeapBudget> budgets, bool integrated,
                   std::uint32_t largest_heap, std::uint64_t cap);
// For tests: the figures ReadBudget takes instead of the heaps' (null: the heaps' again).
void FakeBudget(const Counted* counted);
// The cap for a setting of `megabytes` (0: none of its own) and the RAM of the machine.
std::uint64_t CapFor(std::uint64_t megabytes, bool integrated, std::uint64_t ram);
// ORVANE_VRAM_MB's leading digits; 0 without any.
std::uint64_t LeadingNumber(const char* text);
// The texel bytes of an image as the type filter estimates them.
std::uint64_t EstimateBytes(vk::Format format, vk::Extent3D extent, std::uint32_t layers,
                            std::uint32_t mip_levels);
// The allocation request of a placement.
Gpu::AllocationRequest RequestFor(Placement placement);

} // namespace MemoryDetail

} // namespace Orvane
