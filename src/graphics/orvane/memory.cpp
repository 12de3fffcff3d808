/*
 * Hands out GPU buffers and images and decides how much device memory uploads may take. The
 * functions in MemoryDetail are plain arithmetic on heap tables and budgets; Memory feeds them
 * live figures from its allocator and keeps the results. A creation call builds an allocation
 * request, narrows its memory types when small heaps are nearly full, allocates, and then adds the
 * device address or the view; a failure gives back an empty record. Each frame ReadBudget has to
 * run before Reserve, which grants uploads against that reading until the next one. Create comes
 * before all of this, since it makes the allocator and sorts out the heaps.
 */
#include "graphics/orvane/memory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <new>

#include <unistd.h>

#include "common/logging/log.h"
#include "graphics/orvane/catcher/catcher.h"
#include "graphics/orvane/settings.h"

namespace Orvane {

namespace MemoryDetail {

namespace {

// Figures a test reads instead of the heaps'.
bool g_faked = false;
Counted g_fake_budget;

constexpr std::uint64_t MiB = 1ull << 20;
constexpr std::uint64_t GiB = 1ull << 30;

// Sums and products here clamp at the 64-bit maximum instead of wrapping. A wrapped value would be
// small and could pass a budget check that the true value fails.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
    // The zero test comes first because the overflow test divides by a.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return a * b;
}

} // namespace

std::uint32_t LargestHeap(const vk::PhysicalDeviceMemoryProperties& props) {
    std::uint32_t largest = 0;
    for (std::uint32_t i = 1; i < props.memoryHeapCount; ++i) {
        if (props.memoryHeaps[i].size > props.memoryHeaps[largest].size) {
            largest = i;
        }
    }
    return largest;
}

// Bit i stands for memory type i, the layout Vulkan uses for memoryTypeBits. When every type lies
// in the largest heap the result is 0, which turns the type filter off.
std::uint32_t SmallHeapTypes(const vk::PhysicalDeviceMemoryProperties& props,
                             std::uint32_t largest_heap) {
    std::uint32_t types = 0;
    for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
        if (props.memoryTypes[i].heapIndex != largest_heap) {
            types |= 1u << i;
        }
    }
    return types;
}

std::uint32_t TypeFilter(const vk::PhysicalDeviceMemoryProperties& props,
                         std::span<const Gpu::HeapBudget> budgets,
                         std::uint32_t small_heap_types, std::uint64_t bytes) {
    if (small_heap_types == 0) {
        return 0;
    }
    // A 4 MiB request asks for the 16 MiB floor, a 20 MiB request for 40 MiB. With 220 MiB used of
    // a 256 MiB budget the first fits (236) and the second does not (260), so the second keeps out
    // of that heap's types.
    const std::uint64_t margin = std::max(SaturatingMul(bytes, 2), 16 * MiB);
    std::uint32_t excluded = 0;
    for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
        const std::uint32_t heap = props.memoryTypes[i].heapIndex;
        // A type is dropped only if its heap is small and has a budget entry. Types of the largest
        // heap stay in whatever its usage, so the filter leaves them as somewhere to go.
        if ((small_heap_types & (1u << i)) != 0 && heap < budgets.size() &&
            SaturatingAdd(budgets[heap].usage, margin) > budgets[heap].budget) {
            excluded |= 1u << i;
        }
    }
    // With types 0 and 1 excluded the filter is 0xFFFFFFFC. Zero means "no filter" to the callers,
    // and MadeInAnyType then has no second attempt to make.
    return excluded == 0 ? 0 : ~excluded;
}

Counted CountHeaps(const vk::PhysicalDeviceMemoryProperties& props,
                   std::span<const Gpu::HeapBudget> budgets, bool integrated,
                   std::uint32_t largest_heap, std::uint64_t cap) {
    Counted counted;
    std::uint64_t budget_sum = 0;
    // Only heaps present in both tables are read, so a budget list shorter than the heap table is
    // not overrun.
    const std::uint32_t heaps =
        std::min<std::uint32_t>(props.memoryHeapCount, static_cast<std::uint32_t>(budgets.size()));
    for (std::uint32_t i = 0; i < heaps; ++i) {
        const Gpu::HeapBudget& heap = budgets[i];
        bool counts = integrated;
        if (!integrated) {
            if (!(props.memoryHeaps[i].flags & vk::MemoryHeapFlagBits::eDeviceLocal)) {
                continue;
            }
            // Take an 8 GiB heap and a 256 MiB device-local one, holding blocks of 96 and 32 MiB.
            // While the large heap reports 100 MiB in use, less than the 128 MiB of both, the
            // small heap's usage and budget are added; at 500 MiB they are left out.
            counts = i == largest_heap || props.memoryHeaps[i].size > 512 * MiB ||
                     (largest_heap < heaps &&
                      budgets[largest_heap].usage <
                          SaturatingAdd(budgets[largest_heap].block_bytes, heap.block_bytes));
        }
        // Blocks are summed before the counts test, so on a discrete GPU a small device-local heap
        // adds its blocks even when its usage and budget are left out.
        counted.blocks = SaturatingAdd(counted.blocks, heap.block_bytes);
        if (counts) {
            counted.used = SaturatingAdd(counted.used, heap.usage);
            budget_sum = SaturatingAdd(budget_sum, heap.budget);
        }
    }
    // The cap limits the sum of the budgets, not each heap, and leaves the usage as it is. Usage
    // can therefore exceed the budget after the cap is lowered, and Reserve then refuses until it
    // falls.
    counted.budget = std::min(budget_sum, cap);
    return counted;
}

// The figures are copied, so the caller's object need not outlive the call. The two globals have
// no lock: set them while no other thread is in ReadBudget.
void FakeBudget(const Counted* counted) {
    g_faked = counted != nullptr;
    g_fake_budget = counted != nullptr ? *counted : Counted{};
}

// An explicit setting wins on either kind of GPU. Without one a discrete GPU has no cap, and an
// integrated GPU leaves 6 GiB of RAM to the rest of the machine but gets at least 1 GiB: 16 GiB of
// RAM gives 10, while 7 GiB, less, or an unknown amount (0) gives 1.
std::uint64_t CapFor(std::uint64_t megabytes, bool integrated, std::uint64_t ram) {
    if (megabytes != 0) {
        return SaturatingMul(megabytes, MiB);
    }
    if (!integrated) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return ram <= 7 * GiB ? GiB : ram - 6 * GiB;
}

// "2048MB" gives 2048, and text that starts with a letter, sign or space gives 0. A number too
// long for 64 bits stays at the maximum.
std::uint64_t LeadingNumber(const char* text) {
    std::uint64_t value = 0;
    for (const char* at = text; *at >= '0' && *at <= '9'; ++at) {
        value = SaturatingAdd(SaturatingMul(value, 10), static_cast<std::uint64_t>(*at - '0'));
    }
    return value;
}

// Sizes are counted in whole format blocks, rounded up, so a 5x5 image in a 4x4 block format takes
// 2x2 blocks. A 1024x1024 image with 8-byte 4x4 blocks comes to 524288 bytes, and with mips to
// 699050, since a full chain adds about a third. Alignment and tiling are not included; the type
// filter needs only a rough figure.
std::uint64_t EstimateBytes(vk::Format format, vk::Extent3D extent, std::uint32_t layers,
                            std::uint32_t mip_levels) {
    const auto block = vk::blockExtent(format);
    const std::uint64_t block_bytes = vk::blockSize(format);
    const std::uint64_t block_width = std::max<std::uint64_t>(block[0], 1);
    const std::uint64_t block_height = std::max<std::uint64_t>(block[1], 1);
    const std::uint64_t columns = (static_cast<std::uint64_t>(extent.width) + block_width - 1) /
                                  block_width;
    const std::uint64_t rows = (static_cast<std::uint64_t>(extent.height) + block_height - 1) /
                               block_height;
    std::uint64_t bytes = SaturatingMul(
        SaturatingMul(SaturatingMul(extent.depth, layers), SaturatingMul(columns, rows)),
        block_bytes);
    if (mip_levels >= 2) {
        bytes = SaturatingMul(bytes, 4) / 3;
    }
    return bytes;
}

// Every placement the CPU touches requires coherent memory, so writes and results need no explicit
// flush or invalidate. Readback only prefers cached memory: reads from uncached memory are slow,
// but such memory will still do.
Gpu::AllocationRequest RequestFor(Placement placement) {
    using P = vk::MemoryPropertyFlagBits;
    Gpu::AllocationRequest request;
    switch (placement) {
    case Placement::DeviceLocal:
        break;
    case Placement::Upload:
        request.flags = Gpu::MappedMemory | Gpu::HostSequentialWrite;
        request.required = P::eHostCoherent;
        break;
    case Placement::Staging:
        request.flags = Gpu::MappedMemory | Gpu::HostSequentialWrite;
        request.usage = Gpu::Usage::AutoPreferHost;
        request.required = P::eHostCoherent;
        break;
    case Placement::Readback:
        request.flags = Gpu::MappedMemory | Gpu::HostRandomAccess;
        request.required = P::eHostCoherent;
        request.preferred = P::eHostCached;
        break;
    }
    return request;
}

} // namespace MemoryDetail

namespace {

using namespace MemoryDetail;

constexpr std::uint64_t Mebibyte = 1ull << 20;
// Eight 8 MiB textures with 256 extra bytes each go three to a block, so 64 MiB of staging spreads
// over three blocks and the 64 MiB of output fills two.
constexpr std::uint64_t BlockSize = 32 * Mebibyte;
// Empty blocks kept per heap: a burst of texture conversions (64 MiB of staging and as much
// detiled output) finds its pages already touched. A staging buffer is 256 bytes longer than its
// texture, so 4 or 8 MiB textures fit one fewer to a block and the burst takes five blocks; one
// more for the other buffers between bursts. One block alone saves little.
constexpr std::uint64_t KeptEmptyBytes = 6 * BlockSize;
constexpr std::uint64_t LargeAllocation = 8 * Mebibyte;

std::string FormatName(std::uint32_t format) {
    return vk::to_string(static_cast<vk::Format>(format));
}

// sysconf gives -1 for a figure it cannot tell; the 0 returned then leads CapFor to its 1 GiB
// minimum.
std::uint64_t MachineRam() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

bool IsDecimal(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

// An optimally tiled, single-sample 2D image that one queue family owns.
vk::ImageCreateInfo Image2DInfo(vk::ImageCreateFlags flags, vk::Format format, vk::Extent2D extent,
                                std::uint32_t mip_levels, std::uint32_t layers,
                                vk::ImageUsageFlags usage) {
    return {flags,
            vk::ImageType::e2D,
            format,
            {extent.width, extent.height, 1},
            mip_levels,
            layers,
            vk::SampleCountFlagBits::e1,
            vk::ImageTiling::eOptimal,
            usage,
            vk::SharingMode::eExclusive};
}

// Asks within the request's preferred memory types first and, refused there, from any type;
// false (the refusal logged) when neither gave the memory.
template <typename Make>
bool MadeInAnyType(Memory& memory, Gpu::AllocationRequest& request, Make&& make) {
    vk::Result result = make(request);
    // Without a type filter a second attempt would repeat the first one exactly. Clearing the bits
    // lets the allocation go even to a nearly full heap, since the filter is a preference and not
    // a reason to fail.
    if (result != vk::Result::eSuccess && request.memory_type_bits != 0) {
        request.memory_type_bits = 0;
        result = make(request);
    }
    if (result != vk::Result::eSuccess) {
        memory.LogFailure(result);
        return false;
    }
    return true;
}

} // namespace

// Only a pointer to the device is kept, so the device must outlive this object.
Memory::Memory(const Device& device_) : device{&device_} {}

bool Memory::MakeView(Image& made, const vk::ImageViewCreateInfo& info, vk::Extent2D extent,
                      const std::string& what) {
    const vk::Result result =
        device->device.createImageView(&info, nullptr, &made.view, device->dispatch);
    if (result == vk::Result::eSuccess) {
        made.format = static_cast<std::uint32_t>(info.format);
        made.extent = extent;
        return true;
    }
    // An image without its view is no image for the caller.
    made.view = vk::ImageView{};
    LOG_ERROR(Render_Vulkan, "Orvane: no view for {}: {}", what, DeviceDetail::ResultName(result));
    DestroyImage(made);
    return false;
}

// Buffers and images are not tracked here, and freeing one goes through the allocator, so their
// holders must give them back before this object goes.
Memory::~Memory() = default;

bool Memory::Create() {
    try {
        // Running out of host memory here becomes a false return. The allocator then stays null,
        // and the calls that create buffers or images return empty records.
        allocator = std::make_unique<Gpu::Allocator>(*device, device->memory_budget, BlockSize,
                                                     KeptEmptyBytes);
    } catch (const std::bad_alloc&) {
        allocator.reset();
    }
    if (!allocator) {
        LOG_ERROR(Render_Vulkan, "Orvane: no memory allocator");
        return false;
    }
    const vk::PhysicalDeviceProperties properties = device->gpu.getProperties(device->dispatch);
    integrated = properties.deviceType == vk::PhysicalDeviceType::eIntegratedGpu;
    max_allocations = properties.limits.maxMemoryAllocationCount;
    const vk::PhysicalDeviceMemoryProperties& heaps = allocator->MemoryProperties();
    largest_heap = LargestHeap(heaps);
    // Only integrated GPUs get a filter. The GPU kind must be known before this line and before
    // CapBudget, which both depend on it.
    small_heap_types = integrated ? SmallHeapTypes(heaps, largest_heap) : 0;
    CapBudget(Settings::Get().texture_streaming_mb);
    return true;
}

void Memory::CapBudget(std::uint64_t megabytes) {
    // The variable is read on each call, so it also overrides later changes of the setting. The
    // warning comes once per process, but the leading digits are used even so: "4096x" caps at
    // 4096 MB, and text without leading digits gives 0, which means the default cap and not the
    // setting.
    if (const char* value = std::getenv("ORVANE_VRAM_MB")) {
        static std::atomic<bool> warned{false};
        if (!IsDecimal(value) && !warned.exchange(true)) {
            LOG_WARNING(Render_Vulkan, "Orvane memory: ORVANE_VRAM_MB is not a number: \"{}\"",
                        value);
        }
        megabytes = LeadingNumber(value);
    }
    const std::uint64_t ram = integrated && megabytes == 0 ? MachineRam() : 0;
    const std::uint64_t new_cap = CapFor(megabytes, integrated, ram);
    // The cap starts at the 64-bit maximum, so a discrete GPU without a setting returns here on
    // the first call and logs nothing; the "as the driver gives it" line appears only when an
    // earlier cap is lifted. A new cap reaches the budget at the next ReadBudget.
    if (new_cap == cap) {
        return;
    }
    cap = new_cap;
    if (megabytes != 0) {
        LOG_INFO(Render_Vulkan, "Orvane memory: device-local budget capped at {} MB", megabytes);
    } else if (!integrated) {
        LOG_INFO(Render_Vulkan, "Orvane memory: device-local budget as the driver gives it");
    } else {
        LOG_INFO(Render_Vulkan,
                 "Orvane memory: an integrated GPU draws from every heap, at most {} MB of the {} "
                 "MB of RAM",
                 cap / Mebibyte, ram / Mebibyte);
    }
}

std::uint32_t Memory::TypeFilter(std::uint64_t bytes) {
    // Leaves before the budgets are fetched, so GPUs without a filter don't pay for the query at
    // every allocation.
    if (small_heap_types == 0) {
        return 0;
    }
    const std::vector<Gpu::HeapBudget> budgets = allocator->HeapBudgets();
    return MemoryDetail::TypeFilter(allocator->MemoryProperties(), budgets, small_heap_types,
                                    bytes);
}

Buffer Memory::CreateBuffer(std::uint64_t size, vk::BufferUsageFlags usage, Placement placement,
                            Common::CallSite where) {
    if (!allocator) {
        return {};
    }
    // The device-address usage is added for every buffer because getBufferAddress below is valid
    // only for buffers made with it.
    const vk::BufferCreateInfo info{{}, size,
                                    usage | vk::BufferUsageFlagBits::eShaderDeviceAddress,
                                    vk::SharingMode::eExclusive};
    Gpu::AllocationRequest request = RequestFor(placement);
    request.memory_type_bits = TypeFilter(size);
    vk::Buffer buffer;
    Gpu::Allocation* allocation = nullptr;
    if (!MadeInAnyType(*this, request, [&](const auto& asked) {
            return allocator->CreateBuffer(info, asked, buffer, allocation);
        })) {
        LOG_ERROR(Render_Vulkan, "Orvane: no memory for a buffer of {} bytes", size);
        return {};
    }
    if (placement == Placement::DeviceLocal) {
        LogLarge(where, allocation->size, "a buffer");
    }
    Buffer made;
    made.buffer = buffer;
    made.allocation = allocation;
    made.mapped = static_cast<std::uint8_t*>(allocation->mapped);
    const vk::BufferDeviceAddressInfo address_info{buffer};
    made.address = device->device.getBufferAddress(&address_info, device->dispatch);
    made.size = size;
    DeviceLost::AddBuffer(made.address, size, where, made.mapped,
                          reinterpret_cast<std::uint64_t>(static_cast<VkBuffer>(buffer)));
    return made;
}

// The record is zeroed at the end, so a second call on the same buffer, or a call on an empty one,
// does nothing.
void Memory::Destroy(Buffer& buffer) {
    if (buffer.allocation != nullptr) {
        // Removal goes first: once the buffer is freed, its address may be given to a buffer made
        // on another thread, and a late removal would then name that one.
        DeviceLost::RemoveBuffer(buffer.address);
        allocator->DestroyBuffer(buffer.buffer, buffer.allocation);
    }
    buffer = {};
}

// Fills only the image, its allocation and its size, and leaves `out` untouched on failure.
// MakeView completes the record.
bool Memory::AllocateImage(const vk::ImageCreateInfo& info, std::uint32_t flags, Image& out) {
    if (!allocator) {
        return false;
    }
    Gpu::AllocationRequest request;
    request.flags = flags;
    request.usage = Gpu::Usage::AutoPreferDevice;
    // The image does not exist yet, so its real memory requirement is unknown and an estimate
    // picks the types. The allocation's own size is what gets recorded afterwards.
    request.memory_type_bits =
        TypeFilter(EstimateBytes(info.format, info.extent, info.arrayLayers, info.mipLevels));
    vk::Image image;
    Gpu::Allocation* allocation = nullptr;
    if (!MadeInAnyType(*this, request, [&](const auto& asked) {
            return allocator->CreateImage(info, asked, image, allocation);
        })) {
        return false;
    }
    out.image = image;
    out.allocation = allocation;
    out.bytes = allocation->size;
    return true;
}

Image Memory::CreateImage(vk::Format format, vk::Extent2D extent, vk::ImageUsageFlags usage,
                          vk::ImageAspectFlags aspect, std::uint32_t layers,
                          std::uint32_t mip_levels, vk::ImageCreateFlags flags,
                          std::span<const vk::Format> view_formats, Common::CallSite where) {
    vk::ImageCreateInfo info = Image2DInfo(flags, format, extent, mip_levels, layers, usage);
    const vk::ImageFormatListCreateInfo format_list{view_formats};
    if (!view_formats.empty()) {
        // The create info only points at the list, which in turn refers to the caller's formats,
        // so both must live until AllocateImage returns.
        info.pNext = &format_list;
    }
    Image made;
    if (!AllocateImage(info, Gpu::DedicatedMemory, made)) {
        LOG_ERROR(Render_Vulkan, "Orvane: no memory for a {}x{} {} image", extent.width,
                  extent.height, FormatName(static_cast<std::uint32_t>(format)));
        return {};
    }
    const std::string what = fmt::format("a {}x{} {} image", extent.width, extent.height,
                                         FormatName(static_cast<std::uint32_t>(format)));
    LogLarge(where, made.bytes, what);
    // The view spans all mip levels and layers. Two or more layers make it an array view, so
    // shaders must declare the matching image type; a single layer gives a plain 2D view.
    const vk::ImageViewCreateInfo view_info{
        {}, made.image, layers >= 2 ? vk::ImageViewType::e2DArray : vk::ImageViewType::e2D,
        format, {}, {aspect, 0, mip_levels, 0, layers}};
    if (!MakeView(made, view_info, extent, what)) {
        return {};
    }
    return made;
}

Image Memory::CreateVolume(vk::Format format, vk::Extent2D extent, std::uint32_t depth,
                           vk::ImageUsageFlags usage, Common::CallSite where) {
    const vk::ImageCreateInfo info{{},
                                   vk::ImageType::e3D,
                                   format,
                                   {extent.width, extent.height, depth},
                                   1,
                                   1,
                                   vk::SampleCountFlagBits::e1,
                                   vk::ImageTiling::eOptimal,
                                   usage,
                                   vk::SharingMode::eExclusive};
    Image made;
    if (!AllocateImage(info, Gpu::DedicatedMemory, made)) {
        LOG_ERROR(Render_Vulkan, "Orvane: no memory for a {}x{}x{} {} volume", extent.width,
                  extent.height, depth, FormatName(static_cast<std::uint32_t>(format)));
        return {};
    }
    const std::string what = fmt::format("a {}x{}x{} {} volume", extent.width, extent.height,
                                         depth, FormatName(static_cast<std::uint32_t>(format)));
    LogLarge(where, made.bytes, what);
    // Depth slices are not array layers: a 3D image has one layer, and the view reaches the whole
    // depth through it.
    const vk::ImageViewCreateInfo view_info{
        {}, made.image, vk::ImageViewType::e3D, format, {},
        {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
    if (!MakeView(made, view_info, extent, what)) {
        return {};
    }
    return made;
}

Image Memory::CreateTexture(vk::Format format, vk::Extent2D extent, std::uint32_t mip_levels,
                            bool cube, vk::ComponentMapping components, bool dedicated) {
    using U = vk::ImageUsageFlagBits;
    // A cube view needs six layers and an image created as cube compatible, so both follow from
    // the same flag.
    const std::uint32_t layers = cube ? 6 : 1;
    const vk::ImageCreateInfo info = Image2DInfo(
        cube ? vk::ImageCreateFlagBits::eCubeCompatible : vk::ImageCreateFlags{}, format, extent,
        mip_levels, layers, U::eTransferSrc | U::eTransferDst | U::eSampled);
    Image made;
    // Unlike the other image kinds, a texture may share a memory block with others unless the
    // caller asks for its own memory. A refusal logs nothing beyond LogFailure's single line, so
    // callers have to check for an empty image.
    if (!AllocateImage(info, dedicated ? std::uint32_t{Gpu::DedicatedMemory} : 0u, made)) {
        return {};
    }
    const vk::ImageViewCreateInfo view_info{
        {}, made.image, cube ? vk::ImageViewType::eCube : vk::ImageViewType::e2D, format,
        components, {vk::ImageAspectFlagBits::eColor, 0, mip_levels, 0, layers}};
    if (!MakeView(made, view_info, extent,
                  fmt::format("a {}x{} {} texture", extent.width, extent.height,
                              FormatName(static_cast<std::uint32_t>(format))))) {
        return {};
    }
    return made;
}

// The view goes before the image it refers to. Nothing here waits for the GPU, so work that uses
// the image must have finished. Empty and half-made images are accepted, which lets MakeView clean
// up through this call.
void Memory::DestroyImage(Image& image) {
    if (image.view) {
        device->device.destroyImageView(image.view, nullptr, device->dispatch);
    }
    if (image.allocation != nullptr) {
        allocator->DestroyImage(image.image, image.allocation);
    }
    image = {};
}

void Memory::ReadBudget(std::uint32_t frame) {
    allocator->SetCurrentFrameIndex(frame);
    const std::vector<Gpu::HeapBudget> budgets = allocator->HeapBudgets();
    const Counted counted =
        g_faked ? g_fake_budget
                : CountHeaps(allocator->MemoryProperties(), budgets, integrated, largest_heap, cap);
    used = counted.used;
    budget = counted.budget;
    blocks = counted.blocks;
    // Reservations bridge the time between two readings; each new reading starts the count again.
    reserved = 0;
}

// With 900 MB used, 20 reserved and a budget of 1000, a request for 10 needs 994 with the 64 of
// headroom and is granted. The next 10 would need 1004 and is refused, yet a request for 5 still
// fits at 999, because a refusal reserves nothing. Before the first ReadBudget the budget is 0 and
// every request is refused.
bool Memory::Reserve(std::uint64_t bytes) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t wanted = used;
    for (const std::uint64_t part : {reserved, bytes, Headroom()}) {
        wanted = wanted > max - part ? max : wanted + part;
    }
    if (wanted <= budget) {
        reserved += bytes;
        return true;
    }
    if (!wait_logged) {
        wait_logged = true;
        LOG_WARNING(Render_Vulkan, "Orvane: device memory is {} of {} MB; uploads wait for room",
                    used / Mebibyte, budget / Mebibyte);
    }
    return false;
}

void Memory::LogFailure(vk::Result result) {
    // The exchange lets exactly one thread through, so a run of failures writes the long heap
    // description once. Callers add their own line where the size or format matters.
    if (failure_logged.exchange(true)) {
        return;
    }
    LOG_ERROR(Render_Vulkan,
              "Orvane memory: an allocation failed with {}; {}; the driver takes {} allocations",
              DeviceDetail::ResultName(result), DescribeHeaps(), max_allocations);
}

void Memory::LogLarge(const Common::CallSite& where, std::uint64_t bytes,
                      const std::string& what) {
    // The level is checked here as well so that the path and name are not built for a line that
    // would be dropped.
    if (bytes < LargeAllocation || !Common::Log::IsEnabled(Common::Log::Class::Render_Vulkan,
                                                           Common::Log::Level::Info)) {
        return;
    }
    const char* file = where.file_name();
    const std::string name =
        file != nullptr && *file != '\0' ? std::filesystem::path{file}.filename().string() : "";
    LOG_INFO(Render_Vulkan, "Orvane memory: {:.1f} MB for {} at {}:{}",
             static_cast<double>(bytes) / static_cast<double>(Mebibyte), what, name, where.line());
}

// One heap reads like "heap 0 of 8192 MB (device-local, memory types and flags 0:0x1): 500 of a
// 7800 MB budget in use, 12 allocations", with "; " between heaps. The last figure counts the
// blocks held in the heap, not the buffers and images inside them.
std::string Memory::DescribeHeaps() {
    if (!allocator) {
        return {};
    }
    const vk::PhysicalDeviceMemoryProperties& props = allocator->MemoryProperties();
    const std::vector<Gpu::HeapBudget> budgets = allocator->HeapBudgets();
    std::string text;
    for (std::uint32_t heap = 0; heap < props.memoryHeapCount; ++heap) {
        std::string types;
        for (std::uint32_t type = 0; type < props.memoryTypeCount; ++type) {
            if (props.memoryTypes[type].heapIndex == heap) {
                types += fmt::format(" {}:{:#x}", type,
                                     static_cast<std::uint32_t>(props.memoryTypes[type].propertyFlags));
            }
        }
        const bool device_local =
            static_cast<bool>(props.memoryHeaps[heap].flags & vk::MemoryHeapFlagBits::eDeviceLocal);
        text += fmt::format("{}heap {} of {} MB ({}memory types and flags{}): {} of a {} MB "
                            "budget in use, {} allocations",
                            heap == 0 ? "" : "; ", heap, props.memoryHeaps[heap].size / Mebibyte,
                            device_local ? "device-local, " : "", types,
                            budgets[heap].usage / Mebibyte, budgets[heap].budget / Mebibyte,
                            budgets[heap].block_count);
    }
    return text;
}

} // namespace Orvane
