// The effects' back end: one list of resources found by position, staging blocks for constants,
// a queue of jobs recorded on request, and the descriptor pools of recorded dispatches, each kept
// until its frame serial is retired.
#include "graphics/qln_fsr3/fidelityfx_backend.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "graphics/qln_fsr3/spirv_words.h"
#include "graphics/qln_fsr3/vulkan_shim.h"

namespace Orvane::PortableFsr3 {

namespace {

// Vulkan lets a device ask for at most 256 bytes of uniform buffer offset alignment, so offsets in
// steps of 256 suit any device without a query.
constexpr std::uint64_t StagingStep = 256;
// The smallest block made. Constants of 100 bytes each take one 256-byte step, so 256 of them fit
// before another block is needed.
constexpr std::uint64_t StagingBlockBytes = 65536;

// One pairing of a surface number with a Vulkan format, used by both tables below.
struct SurfaceRow {
    std::uint32_t surface;
    VkFormat format;
};

// Several numbers may share a format: 9, 10 and 12 all give VK_FORMAT_R8G8B8A8_UNORM. The rows
// with number 0 fill the array up to its declared size, and SurfaceToVulkan never matches them.
constexpr std::array<SurfaceRow, 34> ToVulkan{{
    {1, VK_FORMAT_R32G32B32A32_SFLOAT},
    {2, VK_FORMAT_R32G32B32A32_UINT},
    {3, VK_FORMAT_R32G32B32A32_SFLOAT},
    {4, VK_FORMAT_R16G16B16A16_SFLOAT},
    {6, VK_FORMAT_R32G32_SFLOAT},
    {7, VK_FORMAT_R8_UINT},
    {8, VK_FORMAT_R32_UINT},
    {9, VK_FORMAT_R8G8B8A8_UNORM},
    {10, VK_FORMAT_R8G8B8A8_UNORM},
    {12, VK_FORMAT_R8G8B8A8_UNORM},
    {18, VK_FORMAT_R16G16_SFLOAT},
    {19, VK_FORMAT_R16G16_UINT},
    {20, VK_FORMAT_R16G16_SINT},
    {21, VK_FORMAT_R16_SFLOAT},
    {22, VK_FORMAT_R16_UINT},
    {23, VK_FORMAT_R16_UNORM},
    {24, VK_FORMAT_R16_SNORM},
    {25, VK_FORMAT_R8_UNORM},
    {26, VK_FORMAT_R8G8_UNORM},
    {27, VK_FORMAT_R8G8_UINT},
    {28, VK_FORMAT_R32_SFLOAT},
    {30, VK_FORMAT_R16G16B16A16_SFLOAT},
    {31, VK_FORMAT_R32G32_SFLOAT},
    {33, VK_FORMAT_R16G16_SFLOAT},
    {34, VK_FORMAT_R16_SFLOAT},
    {35, VK_FORMAT_R8_UNORM},
    {36, VK_FORMAT_R8G8_UNORM},
    {37, VK_FORMAT_R32_SFLOAT},
    {38, VK_FORMAT_R32G32_UINT},
    {39, VK_FORMAT_R8_SNORM},
    {0, VK_FORMAT_UNDEFINED},
    {0, VK_FORMAT_UNDEFINED},
    {0, VK_FORMAT_UNDEFINED},
    {0, VK_FORMAT_UNDEFINED},
}};

// The way back holds one number per format, so a round trip may change the number: 30 becomes
// VK_FORMAT_R16G16B16A16_SFLOAT, which comes back as 4. A format without a row can't be imported.
constexpr std::array<SurfaceRow, 20> FromVulkan{{
    {25, VK_FORMAT_R8_UNORM},         {39, VK_FORMAT_R8_SNORM},
    {7, VK_FORMAT_R8_UINT},           {26, VK_FORMAT_R8G8_UNORM},
    {27, VK_FORMAT_R8G8_UINT},        {10, VK_FORMAT_R8G8B8A8_UNORM},
    {23, VK_FORMAT_R16_UNORM},        {24, VK_FORMAT_R16_SNORM},
    {22, VK_FORMAT_R16_UINT},         {21, VK_FORMAT_R16_SFLOAT},
    {19, VK_FORMAT_R16G16_UINT},      {20, VK_FORMAT_R16G16_SINT},
    {18, VK_FORMAT_R16G16_SFLOAT},    {4, VK_FORMAT_R16G16B16A16_SFLOAT},
    {8, VK_FORMAT_R32_UINT},          {28, VK_FORMAT_R32_SFLOAT},
    {38, VK_FORMAT_R32G32_UINT},      {6, VK_FORMAT_R32G32_SFLOAT},
    {2, VK_FORMAT_R32G32B32A32_UINT}, {3, VK_FORMAT_R32G32B32A32_SFLOAT},
}};

// Links a pipeline's wide name to the pass number that UpscalerShader takes.
struct PassName {
    const wchar_t* name;
    std::uint32_t pass;
};
// OpCreatePipeline compares these names exactly, so a changed letter makes the pass impossible to
// find when no SPIR-V is offered with the request.
constexpr std::array<PassName, 11> UpscalerPasses{{
    {L"FSR3-PREPARE-INPUTS", 0},
    {L"FSR3-LUMA-PYRAMID", 1},
    {L"FSR3-SHADING-CHANGE-PYRAMID", 2},
    {L"FSR3-SHADING-CHANGE", 3},
    {L"FSR3-PREPARE-REACTIVITY", 4},
    {L"FSR3-LUMA-INSTABILITY", 5},
    {L"FSR3-ACCUMULATE", 6},
    {L"FSR3-ACCUM_SHARP", 7},
    {L"FSR3-RCAS", 8},
    {L"FSR3-DEBUG-VIEW", 9},
    {L"FSR3-GEN_REACTIVE", 10},
}};

// The operations reach the back end through the table's context pointer. A null table or null
// context both end up as null, which callers test once.
Backend* Of(FfxInterface* table) {
    return table != nullptr ? static_cast<Backend*>(table->context) : nullptr;
}

// State bits are tested in order of priority: a state with both unordered access and a copy bit
// gets GENERAL, the layout that allows shader writes. A state with none of the three bits is
// treated as read by shaders.
VkImageLayout LayoutOf(std::uint32_t state) {
    if ((state & FfxUnorderedAccess) != 0) {
        return VK_IMAGE_LAYOUT_GENERAL;
    }
    if ((state & FfxCopyDest) != 0) {
        return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    }
    if ((state & FfxCopySource) != 0) {
        return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    }
    return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

// The description's depth holds the number of array layers. A depth of 0 counts as one layer,
// since Vulkan doesn't accept an image or view with none.
std::uint32_t Layers(const BackendResource& r) {
    return std::max(r.description.depth, 1u);
}

VkImageSubresourceRange WholeImage(const BackendResource& r) {
    return {VK_IMAGE_ASPECT_COLOR_BIT, 0, r.description.mipCount, 0, Layers(r)};
}

// Records the move of an image from the layout its commands left it in to `to`.
void Transition(VkCommandBuffer cmd, BackendResource& r, VkImageLayout to) {
    // The layout is tracked at recording time, not at execution, so command buffers must be
    // submitted in the order they were recorded.
    const VkImageLayout from = r.layout;
    // Two uses in the same layout record nothing here, not even between two shader writes.
    // RecordBarrier adds ComputeToCompute for that case.
    if (from == to) {
        return;
    }
    // The default source fits an image last used by a dispatch, as sampled or storage image; the
    // switch replaces it for the other layouts this back end puts images in.
    VkPipelineStageFlags src = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    VkAccessFlags src_access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    switch (from) {
    case VK_IMAGE_LAYOUT_UNDEFINED:
        // An image without contents has no earlier access to wait for. Leaving UNDEFINED also
        // discards whatever the memory held.
        src = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        src_access = 0;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        src = VK_PIPELINE_STAGE_TRANSFER_BIT;
        src_access = VK_ACCESS_TRANSFER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        src = VK_PIPELINE_STAGE_TRANSFER_BIT;
        src_access = VK_ACCESS_TRANSFER_READ_BIT;
        break;
    default:
        break;
    }
    VkPipelineStageFlags dst = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
    VkAccessFlags dst_access = VK_ACCESS_SHADER_READ_BIT;
    switch (to) {
    case VK_IMAGE_LAYOUT_GENERAL:
        dst_access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        dst_access = VK_ACCESS_TRANSFER_WRITE_BIT;
        dst = VK_PIPELINE_STAGE_TRANSFER_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        dst_access = VK_ACCESS_TRANSFER_READ_BIT;
        dst = VK_PIPELINE_STAGE_TRANSFER_BIT;
        break;
    default:
        break;
    }
    const VkImageMemoryBarrier b =
        ImageBarrierRecord(r.image, from, to, src_access, dst_access, WholeImage(r));
    vkCmdPipelineBarrier(cmd, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
    // Must follow the barrier, since the next call takes its old layout from here.
    r.layout = to;
}

// Makes the writes of earlier dispatches visible to later ones. With an image the barrier covers
// that image and keeps its layout; with null it is a global memory barrier.
void ComputeToCompute(VkCommandBuffer cmd, const BackendResource* image) {
    const VkAccessFlags rw = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
    if (image == nullptr) {
        VkMemoryBarrier m{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, rw, rw};
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                             VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &m, 0, nullptr, 0,
                             nullptr);
        return;
    }
    const VkImageMemoryBarrier b =
        ImageBarrierRecord(image->image, image->layout, image->layout, rw, rw, WholeImage(*image));
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                         VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Takes the first memory type that the resource allows and that has every required property. The
// flags returned may hold more than was asked for, which CreateResourceOp uses to decide about
// flushing.
bool FindMemoryType(VkPhysicalDevice gpu, std::uint32_t allowed, VkMemoryPropertyFlags required,
                    std::uint32_t* index, VkMemoryPropertyFlags* flags) {
    VkPhysicalDeviceMemoryProperties props{};
    vkGetPhysicalDeviceMemoryProperties(gpu, &props);
    for (std::uint32_t i = 0; i < props.memoryTypeCount; ++i) {
        // Bit i of `allowed` stands for memory type i: a mask of 0b0110 admits types 1 and 2 only.
        if ((allowed & (1u << i)) != 0 &&
            (props.memoryTypes[i].propertyFlags & required) == required) {
            *index = i;
            *flags = props.memoryTypes[i].propertyFlags;
            return true;
        }
    }
    return false;
}

// Frees a record in any state of completion, so creation can call it at each failing step. Views
// go before the image they refer to. It destroys at once, so the device must be finished with the
// resource.
void DestroyRecord(const Backend& b, BackendResource* r) {
    if (r == nullptr) {
        return;
    }
    for (VkImageView view : r->mipViews) {
        vkDestroyImageView(b.device, view, b.allocator);
    }
    if (r->view != VK_NULL_HANDLE) {
        vkDestroyImageView(b.device, r->view, b.allocator);
    }
    // An imported image belongs to whoever supplied it: its record loses the views made here, but
    // the image itself is left alone.
    if (r->owned != 0) {
        if (r->image != VK_NULL_HANDLE) {
            vkDestroyImage(b.device, r->image, b.allocator);
        }
        if (r->buffer != VK_NULL_HANDLE) {
            vkDestroyBuffer(b.device, r->buffer, b.allocator);
        }
        if (r->memory != VK_NULL_HANDLE) {
            vkFreeMemory(b.device, r->memory, b.allocator);
        }
    }
    delete r;
}

// Makes one view over all levels for sampling and, for UAV resources, one view per level, since a
// storage image descriptor reaches a single level. On failure the views made so far stay in the
// record, and the caller frees them through DestroyRecord.
bool MakeViews(const Backend& b, BackendResource& r) {
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = r.image;
    info.viewType = Layers(r) > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    info.format = SurfaceToVulkan(r.description.format);
    info.subresourceRange = WholeImage(r);
    if (vkCreateImageView(b.device, &info, b.allocator, &r.view) != VK_SUCCESS) {
        r.view = VK_NULL_HANDLE;
        return false;
    }
    // Without the UAV flag mipViews stays empty, which is how RecordCompute recognises an image
    // that can't be bound for storage.
    if ((r.description.usage & FfxUsageUav) == 0) {
        return true;
    }
    for (std::uint32_t level = 0; level < r.description.mipCount; ++level) {
        info.subresourceRange.baseMipLevel = level;
        info.subresourceRange.levelCount = 1;
        VkImageView view = VK_NULL_HANDLE;
        if (vkCreateImageView(b.device, &info, b.allocator, &view) != VK_SUCCESS) {
            return false;
        }
        r.mipViews.push_back(view);
    }
    return true;
}

// A free position of the list, or a new one at its end; the handle is position + 1.
std::uint32_t Place(Backend& b, BackendResource* r) {
    // Positions never move and the list never shrinks, so the handles of other resources stay
    // valid. A freed position is used again, so an old handle may later name a new resource.
    const std::scoped_lock lock{b.lock};
    for (std::size_t i = 0; i < b.resources.size(); ++i) {
        if (b.resources[i] == nullptr) {
            b.resources[i] = r;
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    b.resources.push_back(r);
    return static_cast<std::uint32_t>(b.resources.size());
}

// Returns null for handle 0, for one past the end and for a position already emptied. It takes the
// lock itself, so callers hold it neither before nor after.
BackendResource* Find(Backend& b, std::uint32_t handle) {
    const std::scoped_lock lock{b.lock};
    if (handle == 0 || handle > b.resources.size()) {
        return nullptr;
    }
    return b.resources[handle - 1];
}

// Compares addresses without reading through `record`, so a pointer that isn't in the list gives 0
// and is never dereferenced.
std::uint32_t HandleOf(Backend& b, const void* record) {
    const std::scoped_lock lock{b.lock};
    for (std::size_t i = 0; i < b.resources.size(); ++i) {
        if (b.resources[i] != nullptr && b.resources[i] == record) {
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    return 0;
}

// Counts the levels down to 1x1, halving with rounding down and stopping each side at 1: 5x3 goes
// to 2x1 and then 1x1, which gives 3.
std::uint32_t FullChain(std::uint32_t width, std::uint32_t height) {
    std::uint32_t levels = 1;
    while (width > 1 || height > 1) {
        width = std::max(width / 2, 1u);
        height = std::max(height / 2, 1u);
        ++levels;
    }
    return levels;
}

// --- The operation table ---

std::uint32_t OpSdkVersion(FfxInterface*) {
    return FfxSdkVersion;
}

// Adds up the allocation sizes Vulkan reported for owned resources. Imported images and staging
// blocks are not counted, and the second number is reported as 0.
std::uint32_t OpMemoryUsage(FfxInterface* table, std::uint32_t, std::uint64_t out[2]) {
    Backend* b = Of(table);
    if (b == nullptr || out == nullptr) {
        return FfxInvalidPointer;
    }
    std::uint64_t sum = 0;
    {
        const std::scoped_lock lock{b->lock};
        for (const BackendResource* r : b->resources) {
            if (r != nullptr && r->owned != 0) {
                sum += r->allocationSize;
            }
        }
    }
    out[0] = sum;
    out[1] = 0;
    return FfxOk;
}

// Every context gets the number 1, and the operations here keep no per-effect state. Resources,
// jobs and constants of all contexts therefore share one back end.
std::uint32_t OpCreateContext(FfxInterface* table, std::uint32_t* effect) {
    if (Of(table) == nullptr || effect == nullptr) {
        return FfxInvalidPointer;
    }
    *effect = 1;
    return FfxOk;
}

std::uint32_t OpDeviceCapabilities(FfxInterface* table, FfxDeviceCapabilities* out) {
    if (Of(table) == nullptr || out == nullptr) {
        return FfxInvalidPointer;
    }
    // Clearing first makes each capability not set below read as zero.
    std::memset(out, 0, sizeof(*out));
    out->shaderModel = 3;
    out->minWaveLanes = 32;
    out->maxWaveLanes = 32;
    return FfxOk;
}

std::uint32_t OpDestroyContext(FfxInterface* table, std::uint32_t) {
    return Of(table) == nullptr ? FfxInvalidPointer : FfxOk;
}

std::uint32_t OpScheduleJob(FfxInterface* table, const FfxGpuJob* job);

// Builds the object, its memory and its views, and puts the record in the list once those are
// complete. A buffer's first contents are written by mapping; a texture's go through a second
// resource made by the same table. A failure before the listing leaves `handle` untouched.
std::uint32_t CreateResourceOp(FfxInterface* table, const FfxCreateResource* request,
                               std::uint32_t effect, std::uint32_t* handle) {
    Backend* b = Of(table);
    if (b == nullptr || request == nullptr || handle == nullptr) {
        return FfxInvalidPointer;
    }
    // Choosing memory needs the physical device, which CreateBackend allows to be null, so such a
    // back end can't create resources.
    if (b->physicalDevice == VK_NULL_HANDLE || request->initialData.kind == FfxInitInvalid) {
        return FfxInvalidArgument;
    }
    auto* r = new (std::nothrow) BackendResource{};
    if (r == nullptr) {
        return FfxOutOfMemory;
    }
    r->description = request->description;
    r->state = request->initialState;
    r->layout = VK_IMAGE_LAYOUT_UNDEFINED;
    r->homeLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    r->registeredState = 1;
    r->owned = 1;
    FfxResourceDesc& d = r->description;
    const bool texture = d.type == FfxTexture2D;
    // The request is checked before any Vulkan object exists, so deleting the record is enough
    // here.
    if (d.width == 0 || (d.type != FfxBuffer && !texture) || (texture && d.height == 0) ||
        (texture && SurfaceToVulkan(d.format) == VK_FORMAT_UNDEFINED)) {
        delete r;
        return FfxInvalidArgument;
    }
    VkMemoryRequirements needs{};
    if (texture) {
        // A mip count of 0 asks for the full chain. The result is written back to the description,
        // as the views, barriers and later queries read it there.
        if (d.mipCount == 0) {
            d.mipCount = FullChain(d.width, d.height);
        }
        VkImageCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = SurfaceToVulkan(d.format);
        info.extent = {d.width, d.height, 1};
        info.mipLevels = d.mipCount;
        info.arrayLayers = Layers(*r);
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        // Both transfer uses are always asked for, because clears, copies and first contents run
        // as transfer commands. Storage use is added only for UAV resources.
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                     VK_IMAGE_USAGE_SAMPLED_BIT |
                     ((d.usage & FfxUsageUav) != 0
                          ? static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_STORAGE_BIT)
                          : 0u);
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (vkCreateImage(b->device, &info, b->allocator, &r->image) != VK_SUCCESS) {
            r->image = VK_NULL_HANDLE;
            DestroyRecord(*b, r);
            return FfxBackendFailed;
        }
        vkGetImageMemoryRequirements(b->device, r->image, &needs);
    } else {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = d.width;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (vkCreateBuffer(b->device, &info, b->allocator, &r->buffer) != VK_SUCCESS) {
            r->buffer = VK_NULL_HANDLE;
            DestroyRecord(*b, r);
            return FfxBackendFailed;
        }
        vkGetBufferMemoryRequirements(b->device, r->buffer, &needs);
    }
    // Heap types 1 and 2 are placed in memory the host can map; any other value gets device-local
    // memory.
    const bool host = request->heapType == 1 || request->heapType == 2;
    std::uint32_t type = 0;
    VkMemoryPropertyFlags flags = 0;
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, needs.size, 0};
    if (!FindMemoryType(b->physicalDevice, needs.memoryTypeBits,
                        host ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT
                             : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                        &type, &flags) ||
        (allocate.memoryTypeIndex = type,
         vkAllocateMemory(b->device, &allocate, b->allocator, &r->memory) != VK_SUCCESS)) {
        r->memory = VK_NULL_HANDLE;
        DestroyRecord(*b, r);
        return FfxOutOfMemory;
    }
    r->memoryFlags = flags;
    const VkResult bound = texture ? vkBindImageMemory(b->device, r->image, r->memory, 0)
                                   : vkBindBufferMemory(b->device, r->buffer, r->memory, 0);
    if (bound != VK_SUCCESS) {
        DestroyRecord(*b, r);
        return FfxBackendFailed;
    }
    r->allocationSize = needs.size;
    if (texture && !MakeViews(*b, *r)) {
        DestroyRecord(*b, r);
        return FfxBackendFailed;
    }
    const FfxInitialData& init = request->initialData;
    if (!texture && init.kind != FfxInitNone) {
        // The write is cut to the buffer's width: 256 bytes offered to a 64-byte buffer write 64.
        // A result of 0 skips the mapping, which Vulkan doesn't allow with a zero size.
        const std::uint64_t bytes = std::min<std::uint64_t>(init.size, d.width);
        void* mapped = nullptr;
        if (bytes != 0) {
            if (vkMapMemory(b->device, r->memory, 0, bytes, 0, &mapped) != VK_SUCCESS) {
                DestroyRecord(*b, r);
                return FfxBackendFailed;
            }
            if (init.kind == FfxInitFill) {
                std::memset(mapped, init.value, bytes);
            } else if (init.data != nullptr) {
                std::memcpy(mapped, init.data, bytes);
            }
            VkResult flushed = VK_SUCCESS;
            // Writes to memory that isn't host-coherent must be flushed, or the device may not see
            // them. The flush needs the memory still mapped, so its result is kept and tested
            // after the unmap.
            if ((flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0) {
                const VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE, nullptr,
                                                r->memory, 0, VK_WHOLE_SIZE};
                flushed = vkFlushMappedMemoryRanges(b->device, 1, &range);
            }
            vkUnmapMemory(b->device, r->memory);
            if (flushed != VK_SUCCESS) {
                DestroyRecord(*b, r);
                return FfxBackendFailed;
            }
        }
    }
    *handle = Place(*b, r);
    if (!texture || init.kind == FfxInitNone) {
        return FfxOk;
    }
    // A texture's first contents come through a staging buffer of its own and a queued copy.
    const std::uint32_t texture_handle = *handle;
    // From here on the texture is already listed, so it is taken back by handle. The staging
    // buffer goes first if there is one, and the caller's handle is reset to 0.
    const auto undo = [b, table, handle, texture_handle](std::uint32_t staging,
                                                         std::uint32_t code) {
        if (staging != 0 && table->destroyResource != nullptr) {
            table->destroyResource(table, staging, 0);
        }
        if (table->destroyResource != nullptr) {
            table->destroyResource(table, texture_handle, 0);
        } else {
            RemoveResource(b, Find(*b, texture_handle));
        }
        *handle = 0;
        return code;
    };
    // The staging description stores the size in 32 bits, so a larger one is refused here before
    // the cast could cut it short.
    if (table->createResource == nullptr || table->scheduleJob == nullptr ||
        init.size > 0xffffffffu) {
        return undo(0, FfxIncompleteInterface);
    }
    // Copying the request carries the initial data along, so creating this buffer also fills it.
    // It is of type FfxBuffer, so the nested call takes the mapping path and doesn't come back
    // here.
    FfxCreateResource staging = *request;
    staging.heapType = 1;
    staging.description = {
        FfxBuffer, request->description.format, static_cast<std::uint32_t>(init.size), 1, 1, 1, 0,
        0};
    staging.initialState = FfxGenericRead;
    std::uint32_t staging_handle = 0;
    if (table->createResource(table, &staging, effect, &staging_handle) != FfxOk) {
        return undo(0, FfxIncompleteInterface);
    }
    FfxGpuJob copy{};
    copy.kind = JobCopy;
    copy.copy = {staging_handle, 0, texture_handle, 0, static_cast<std::uint32_t>(init.size)};
    // On success the staging buffer stays in the list, since the queued job names it by handle and
    // reads it when the jobs are recorded and run.
    if (table->scheduleJob(table, &copy) != FfxOk) {
        return undo(staging_handle, FfxBackendFailed);
    }
    return FfxOk;
}

// Accepts a record the list already knows and returns its handle. An external one also has the
// caller's state noted and is queued for OpUnregisterResources; an owned one only gets its handle
// looked up.
std::uint32_t OpRegisterResource(FfxInterface* table, const FfxResource* resource, std::uint32_t,
                                 std::uint32_t* handle) {
    Backend* b = Of(table);
    if (b == nullptr || resource == nullptr || handle == nullptr) {
        return FfxInvalidPointer;
    }
    const std::uint32_t found = HandleOf(*b, resource->resource);
    if (found == 0) {
        return FfxInvalidArgument;
    }
    {
        const std::scoped_lock lock{b->lock};
        BackendResource* r = b->resources[found - 1];
        if (r->external != 0) {
            r->registeredState = resource->state;
            const auto h = static_cast<std::int32_t>(found);
            // Registering the same image twice updates its state but queues it once.
            if (std::find(b->registered.begin(), b->registered.end(), h) == b->registered.end()) {
                b->registered.push_back(h);
            }
        }
    }
    *handle = found;
    return FfxOk;
}

FfxResource OpGetResource(FfxInterface* table, std::uint32_t handle) {
    Backend* b = Of(table);
    if (b == nullptr) {
        return {};
    }
    return GetResourceOf(b, Find(*b, handle));
}

// Hands imported images back: each registered one returns to the layout it was imported in, and
// its state becomes the one given at registration. It must be recorded after the jobs that use
// those images.
std::uint32_t OpUnregisterResources(FfxInterface* table, VkCommandBuffer cmd, std::uint32_t) {
    Backend* b = Of(table);
    if (b == nullptr || cmd == VK_NULL_HANDLE) {
        return FfxInvalidPointer;
    }
    std::vector<std::int32_t> handles;
    {
        const std::scoped_lock lock{b->lock};
        // Taking the whole list under the lock leaves it empty for the next round and lets the
        // loop call Find, which takes the lock itself.
        handles.swap(b->registered);
    }
    for (const std::int32_t h : handles) {
        BackendResource* r = Find(*b, static_cast<std::uint32_t>(h));
        if (r == nullptr || r->external == 0 || r->image == VK_NULL_HANDLE) {
            return FfxBackendFailed;
        }
        // homeLayout can't be UNDEFINED for an imported image, because ImportImage refuses that
        // layout. Vulkan doesn't allow a barrier to move an image into it.
        Transition(cmd, *r, r->homeLayout);
        r->state = r->registeredState;
    }
    return FfxOk;
}

FfxResourceDesc OpGetResourceDescription(FfxInterface* table, std::uint32_t handle) {
    Backend* b = Of(table);
    const BackendResource* r = b != nullptr ? Find(*b, handle) : nullptr;
    return r != nullptr ? r->description : FfxResourceDesc{};
}

// Empties the position under the lock and destroys afterwards, so the handle can't be found any
// more while Vulkan frees the objects. An unknown handle counts as success, because DestroyRecord
// ignores null.
std::uint32_t DestroyResourceOp(FfxInterface* table, std::uint32_t handle, std::uint32_t) {
    Backend* b = Of(table);
    if (b == nullptr) {
        return FfxInvalidPointer;
    }
    // The destruction is immediate, unlike that of descriptor pools, which wait for their serial.
    // The caller must know that no submitted work still uses the resource.
    BackendResource* r = nullptr;
    {
        const std::scoped_lock lock{b->lock};
        if (handle != 0 && handle <= b->resources.size()) {
            r = std::exchange(b->resources[handle - 1], nullptr);
        }
    }
    DestroyRecord(*b, r);
    return FfxOk;
}

// Makes a uniform buffer that stays mapped for its whole life. Returns null on failure, with
// whatever was already made undone.
StagingBlock* NewBlock(Backend& b, std::uint64_t bytes) {
    auto* block = new (std::nothrow) StagingBlock{};
    if (block == nullptr) {
        return nullptr;
    }
    // Tests each member, so it serves every failing step. That relies on the steps below setting a
    // handle back to null when its creation failed.
    const auto undo = [&b, block] {
        if (block->mapped != nullptr) {
            vkUnmapMemory(b.device, block->memory);
        }
        if (block->buffer != VK_NULL_HANDLE) {
            vkDestroyBuffer(b.device, block->buffer, b.allocator);
        }
        if (block->memory != VK_NULL_HANDLE) {
            vkFreeMemory(b.device, block->memory, b.allocator);
        }
        delete block;
        return nullptr;
    };
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(b.device, &info, b.allocator, &block->buffer) != VK_SUCCESS) {
        block->buffer = VK_NULL_HANDLE;
        return undo();
    }
    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(b.device, block->buffer, &needs);
    std::uint32_t type = 0;
    VkMemoryPropertyFlags flags = 0;
    // Coherent memory is required, so OpStageConstants can copy into the mapping without a flush.
    if (!FindMemoryType(b.physicalDevice, needs.memoryTypeBits,
                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        &type, &flags)) {
        return undo();
    }
    const VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, needs.size,
                                        type};
    if (vkAllocateMemory(b.device, &allocate, b.allocator, &block->memory) != VK_SUCCESS) {
        block->memory = VK_NULL_HANDLE;
        return undo();
    }
    if (vkBindBufferMemory(b.device, block->buffer, block->memory, 0) != VK_SUCCESS ||
        vkMapMemory(b.device, block->memory, 0, VK_WHOLE_SIZE, 0, &block->mapped) != VK_SUCCESS) {
        block->mapped = nullptr;
        return undo();
    }
    block->capacity = bytes;
    // The block is returned as free; OpStageConstants claims it and gives it the current serial.
    block->free = 1;
    return block;
}

// Copies constants into a block and gives back a StagedConstants record as their token. The token
// lives until its serial is retired, and RecordCompute uses it to find the buffer and offset.
std::uint32_t OpStageConstants(FfxInterface* table, const void* data, std::uint32_t bytes,
                               FfxConstantBuffer* out) {
    Backend* b = Of(table);
    if (b == nullptr || data == nullptr || out == nullptr) {
        return FfxInvalidPointer;
    }
    // The output counts 32-bit words, so the size must be a multiple of 4: 48 bytes are reported
    // as 12.
    if (bytes == 0 || bytes % 4 != 0 || b->device == VK_NULL_HANDLE) {
        return FfxInvalidArgument;
    }
    auto* staged = new (std::nothrow) StagedConstants{};
    if (staged == nullptr) {
        return FfxOutOfMemory;
    }
    const std::scoped_lock lock{b->lock};
    StagingBlock* chosen = nullptr;
    std::uint64_t offset = 0;
    for (StagingBlock* block : b->blocks) {
        // Rounds the used size up to the next step: 0 stays 0, 100 becomes 256, and 300 becomes
        // 512.
        const std::uint64_t at = (block->used + StagingStep - 1) / StagingStep * StagingStep;
        // A block is shared only within one serial, since RetireBackend frees it as a whole;
        // mixing serials could release constants a later frame still reads.
        if (block->free == 0 && block->serial == b->serial && at + bytes <= block->capacity) {
            chosen = block;
            offset = at;
            break;
        }
    }
    // Second choice is a retired block that is large enough, which avoids an allocation. The
    // offset is still 0 here, so the copy starts at the front of the block.
    if (chosen == nullptr) {
        for (StagingBlock* block : b->blocks) {
            if (block->free != 0 && block->capacity >= bytes) {
                chosen = block;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        // Data larger than the usual block gets a block of exactly its own size.
        chosen = NewBlock(*b, std::max<std::uint64_t>(bytes, StagingBlockBytes));
        if (chosen == nullptr) {
            delete staged;
            return FfxOutOfMemory;
        }
        b->blocks.push_back(chosen);
    }
    if (chosen->free != 0) {
        chosen->free = 0;
        chosen->serial = b->serial;
        chosen->used = 0;
    }
    std::memcpy(static_cast<std::uint8_t*>(chosen->mapped) + offset, data, bytes);
    // Records the real end without padding; the rounding above aligns the next request.
    chosen->used = offset + bytes;
    *staged = {chosen->buffer, offset, bytes, b->serial};
    b->staged.push_back(staged);
    out->count = bytes / 4;
    out->data = staged;
    return FfxOk;
}

// Takes the module offered if it starts with the SPIR-V magic word, and otherwise looks up a
// built-in one by name. The compute pass is then built and its bindings are sorted into the
// state's lists by kind. `out` is not written until the pass exists.
std::uint32_t OpCreatePipeline(FfxInterface* table, const FfxShaderModule* offered,
                               const FfxPipelineDesc* desc, std::uint32_t, FfxPipelineState* out) {
    Backend* b = Of(table);
    if (b == nullptr || desc == nullptr || out == nullptr) {
        return FfxInvalidPointer;
    }
    const std::uint32_t* words = nullptr;
    std::uint64_t count = 0;
    if (offered != nullptr && offered->code != nullptr && offered->bytes >= 4 &&
        offered->bytes % 4 == 0 &&
        *static_cast<const std::uint32_t*>(offered->code) == Spirv::Magic) {
        words = static_cast<const std::uint32_t*>(offered->code);
        count = offered->bytes / 4;
    } else {
        const PassName* row = nullptr;
        for (const PassName& p : UpscalerPasses) {
            if (desc->name != nullptr && std::wcscmp(desc->name, p.name) == 0) {
                row = &p;
            }
        }
        if (row == nullptr ||
            UpscalerShader(row->pass, row->pass == 7 ? 39 : 7, &words, &count) != Ok) {
            return FfxInvalidArgument;
        }
    }
    // Binding names are cut to 63 characters, so a longer one would be reported incompletely. Such
    // a module is refused before anything is built.
    if (HasLongBoundName(words, count)) {
        return FfxBackendFailed;
    }
    auto* pass = new (std::nothrow) ComputePass{};
    if (pass == nullptr) {
        return FfxOutOfMemory;
    }
    const ComputePassDesc build{sizeof(ComputePassDesc), 0, b->device, b->allocator, words, count};
    const std::int32_t made = CreateComputePass(&build, pass);
    if (made != Ok) {
        delete pass;
        if (made == NullArgument) {
            return FfxInvalidPointer;
        }
        // Errors that come from the request become an invalid argument; the remaining ones are
        // reported as a failure of the back end.
        return made == SizeTooSmall || made == Invalid || made == Unsupported ? FfxInvalidArgument
                                                                              : FfxBackendFailed;
    }
    // Sets the counts to zero before the loop uses them as write positions, and leaves zeros after
    // each name copied below.
    std::memset(out, 0, sizeof(*out));
    // Used once the pass exists: frees it and clears the partly filled state, so the caller never
    // sees a pipeline pointer to a deleted pass.
    const auto fail = [pass, out] {
        DestroyComputePass(pass);
        delete pass;
        std::memset(out, 0, sizeof(*out));
        return FfxBackendFailed;
    };
    for (std::uint32_t i = 0; i < pass->bindingCount; ++i) {
        const PassBinding& binding = pass->bindings[i];
        FfxBindingSlot* table_slots = nullptr;
        std::uint32_t* table_count = nullptr;
        std::uint32_t limit = FfxMaxSlots;
        switch (binding.kind) {
        case KindSampledImage:
            table_slots = out->textures;
            table_count = &out->textureCount;
            break;
        case KindStorageImage:
            table_slots = out->uavTextures;
            table_count = &out->uavTextureCount;
            break;
        case KindReadBuffer:
            table_slots = out->buffers;
            table_count = &out->bufferCount;
            break;
        case KindReadWriteBuffer:
            table_slots = out->uavBuffers;
            table_count = &out->uavBufferCount;
            break;
        case KindUniformBuffer:
            table_slots = out->constants;
            table_count = &out->constantCount;
            limit = FfxMaxConstants;
            break;
        // Samplers get no slot, as the pass has its own immutable ones and the caller doesn't
        // supply any.
        default:
            continue;
        }
        const std::size_t length = strnlen(binding.name, sizeof(binding.name));
        if (*table_count >= limit || length > 63) {
            return fail();
        }
        // Slots are appended in the order of pass->bindings. RecordCompute walks the same order
        // with one counter per kind, so the n-th slot of a list matches the n-th entry of the
        // job's array; changing one loop means changing the other.
        FfxBindingSlot& slot = table_slots[(*table_count)++];
        slot.slot = binding.binding;
        for (std::size_t c = 0; c < length; ++c) {
            const auto byte = static_cast<unsigned char>(binding.name[c]);
            // Bytes are widened one by one, which is right for ASCII alone; a byte from 0x80 up
            // would be part of a multi-byte character.
            if (byte >= 0x80) {
                return fail();
            }
            slot.name[c] = static_cast<wchar_t>(byte);
        }
    }
    std::strcpy(out->name, "FSR3.1.5 Vulkan");
    out->pipeline = pass;
    return FfxOk;
}

std::uint32_t OpDestroyPipeline(FfxInterface* table, FfxPipelineState* state, std::uint32_t) {
    if (Of(table) == nullptr || state == nullptr) {
        return FfxInvalidPointer;
    }
    if (auto* pass = static_cast<ComputePass*>(state->pipeline); pass != nullptr) {
        DestroyComputePass(pass);
        delete pass;
    }
    // The cleared state has a null pipeline, so destroying it again does nothing, and a job that
    // still points at it fails in RecordCompute.
    std::memset(state, 0, sizeof(*state));
    return FfxOk;
}

// Queues a copy of the job. Pointers inside it, such as a compute job's pipeline state, are
// followed only when the jobs are recorded, so what they point at must live until then.
std::uint32_t OpScheduleJob(FfxInterface* table, const FfxGpuJob* job) {
    Backend* b = Of(table);
    if (b == nullptr || job == nullptr) {
        return FfxInvalidPointer;
    }
    // JobSkip is the highest kind accepted, so a new kind placed after it has to move this limit.
    if (job->kind > JobSkip) {
        return FfxInvalidArgument;
    }
    const std::scoped_lock lock{b->lock};
    b->jobs.push_back(*job);
    return FfxOk;
}

// Clears every level and layer. The image stays in the transfer layout, with its state set to
// match, until a later job moves it.
std::uint32_t RecordClear(Backend& b, VkCommandBuffer cmd, const FfxGpuJob& job) {
    BackendResource* r = Find(b, job.clear.handle);
    if (r == nullptr || r->image == VK_NULL_HANDLE) {
        return FfxInvalidArgument;
    }
    Transition(cmd, *r, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue value{};
    // Copies the raw bits into the colour union, so they are read as float or integer according to
    // the image's format.
    std::memcpy(value.uint32, job.clear.value, sizeof(value.uint32));
    const VkImageSubresourceRange all = WholeImage(*r);
    vkCmdClearColorImage(cmd, r->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value, 1, &all);
    r->state = FfxCopyDest;
    return FfxOk;
}

// Handles two pairs: buffer to image, used for first contents, and image to image. Both copy level
// 0 only. Any other pair, or a buffer source with size 0, returns an invalid argument.
std::uint32_t RecordCopy(Backend& b, VkCommandBuffer cmd, const FfxGpuJob& job) {
    BackendResource* from = Find(b, job.copy.source);
    BackendResource* to = Find(b, job.copy.dest);
    if (from == nullptr || to == nullptr) {
        return FfxInvalidArgument;
    }
    if (from->buffer != VK_NULL_HANDLE && to->image != VK_NULL_HANDLE && job.copy.size != 0) {
        // Makes the host's write to the staging buffer visible to the transfer that reads it.
        VkBufferMemoryBarrier host{};
        host.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
        host.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
        host.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        host.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        host.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        host.buffer = from->buffer;
        host.offset = job.copy.sourceOffset;
        host.size = job.copy.size;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                             nullptr, 1, &host, 0, nullptr);
        Transition(cmd, *to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        // Row length and image height stay 0, which tells Vulkan that the rows in the buffer are
        // tightly packed.
        VkBufferImageCopy region{};
        region.bufferOffset = job.copy.sourceOffset;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, Layers(*to)};
        region.imageExtent = {to->description.width, to->description.height, 1};
        vkCmdCopyBufferToImage(cmd, from->buffer, to->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               1, &region);
        // The image's state wasn't changed by the copy, so it goes back to the layout that state
        // stands for.
        Transition(cmd, *to, LayoutOf(to->state));
        return FfxOk;
    }
    if (from->image == VK_NULL_HANDLE || to->image == VK_NULL_HANDLE) {
        return FfxInvalidArgument;
    }
    Transition(cmd, *from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    Transition(cmd, *to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy region{};
    // Copies the part both images have: 1920x1080 with 4 layers into 1280x720 with 1 layer copies
    // 1280x720 of one layer, without scaling.
    const std::uint32_t layers = std::min(Layers(*from), Layers(*to));
    region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, layers};
    region.dstSubresource = region.srcSubresource;
    region.extent = {std::min(from->description.width, to->description.width),
                     std::min(from->description.height, to->description.height), 1};
    vkCmdCopyImage(cmd, from->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to->image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    Transition(cmd, *from, LayoutOf(from->state));
    Transition(cmd, *to, LayoutOf(to->state));
    return FfxOk;
}

// Kind 0 moves a resource to a new state; any other kind records a global compute barrier and
// leaves the state alone. The handle must be known in both cases.
std::uint32_t RecordBarrier(Backend& b, VkCommandBuffer cmd, const FfxGpuJob& job) {
    BackendResource* r = Find(b, job.barrier.handle);
    if (r == nullptr) {
        return FfxInvalidArgument;
    }
    if (job.barrier.barrierKind != 0) {
        ComputeToCompute(cmd, nullptr);
        return FfxOk;
    }
    if (r->image != VK_NULL_HANDLE) {
        Transition(cmd, *r, LayoutOf(job.barrier.newState));
        // Needed because Transition records nothing when the layout stays the same, as between two
        // dispatches that both write an image in GENERAL.
        ComputeToCompute(cmd, r);
    }
    // A buffer has no layout, so its state changes here without any command.
    r->state = job.barrier.newState;
    return FfxOk;
}

// Matches the job's arrays to the pass's bindings, records the layout moves, makes a descriptor
// set and then dispatches. The moves are recorded while the bindings are walked, which puts them
// ahead of the dispatch that needs them.
std::uint32_t RecordCompute(Backend& b, VkCommandBuffer cmd, const FfxComputeJob& job) {
    const FfxPipelineState* state = job.pipeline;
    const auto* pass =
        state != nullptr ? static_cast<const ComputePass*>(state->pipeline) : nullptr;
    if (pass == nullptr || pass->pipeline == VK_NULL_HANDLE) {
        return FfxBackendFailed;
    }
    std::array<PassResource, MaxPassBindings> entries{};
    std::uint32_t used = 0;
    std::uint32_t textures = 0, uav_textures = 0, buffers = 0, uav_buffers = 0, constants = 0;
    // True when position n is missing from the job or from the pipeline state. It is tested before
    // each read, so the arrays are never indexed past their counts.
    const auto over = [](std::uint32_t n, std::uint32_t job_count, std::uint32_t state_count) {
        return n >= job_count || n >= state_count;
    };
    for (std::uint32_t i = 0; i < pass->bindingCount; ++i) {
        const PassBinding& binding = pass->bindings[i];
        PassResource entry{binding.name, VK_NULL_HANDLE, 0, 0, VK_NULL_HANDLE, 0, 0};
        switch (binding.kind) {
        case KindSampledImage: {
            if (over(textures, job.textureCount, state->textureCount)) {
                return FfxBackendFailed;
            }
            BackendResource* r = Find(b, job.textures[textures++]);
            if (r == nullptr || r->image == VK_NULL_HANDLE) {
                return FfxBackendFailed;
            }
            Transition(cmd, *r, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            entry.view = r->view;
            entry.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            break;
        }
        case KindStorageImage: {
            if (over(uav_textures, job.uavTextureCount, state->uavTextureCount)) {
                return FfxBackendFailed;
            }
            const FfxUavTexture& t = job.uavTextures[uav_textures++];
            BackendResource* r = Find(b, t.handle);
            if (r == nullptr || r->image == VK_NULL_HANDLE || r->mipViews.empty()) {
                return FfxBackendFailed;
            }
            Transition(cmd, *r, VK_IMAGE_LAYOUT_GENERAL);
            // A mip number past the end uses the last level: mip 9 of an image with 7 views takes
            // view 6.
            entry.view = r->mipViews[std::min<std::size_t>(t.mip, r->mipViews.size() - 1)];
            entry.layout = VK_IMAGE_LAYOUT_GENERAL;
            break;
        }
        case KindReadBuffer:
        case KindReadWriteBuffer: {
            const bool rw = binding.kind == KindReadWriteBuffer;
            // The reference picks the counter for this buffer kind, so read-only and writable
            // buffers advance separately.
            std::uint32_t& n = rw ? uav_buffers : buffers;
            if (over(n, rw ? job.uavBufferCount : job.bufferCount,
                     rw ? state->uavBufferCount : state->bufferCount)) {
                return FfxBackendFailed;
            }
            const FfxBufferRange& range = (rw ? job.uavBuffers : job.buffers)[n++];
            BackendResource* r = Find(b, range.handle);
            if (r == nullptr || r->buffer == VK_NULL_HANDLE ||
                range.offset >= r->description.width) {
                return FfxBackendFailed;
            }
            entry.buffer = r->buffer;
            entry.offset = range.offset;
            // Size 0 means the rest of the buffer: offset 256 in a buffer of 1024 bytes gives a
            // range of 768. The offset check above keeps the subtraction above zero.
            entry.range = range.size != 0 ? range.size : r->description.width - range.offset;
            break;
        }
        case KindUniformBuffer: {
            if (over(constants, job.constantCount, state->constantCount)) {
                return FfxBackendFailed;
            }
            const void* staged = job.constants[constants++].data;
            const std::scoped_lock lock{b.lock};
            // The token is looked up by address and read only when found, so constants already
            // retired make the job fail and are not dereferenced.
            const auto found = std::find(b.staged.begin(), b.staged.end(), staged);
            if (found == b.staged.end()) {
                return FfxBackendFailed;
            }
            entry.buffer = (*found)->buffer;
            entry.offset = (*found)->offset;
            entry.range = (*found)->size;
            break;
        }
        default:
            continue;
        }
        entries[used++] = entry;
    }
    // The job must be used up exactly. A leftover entry means it was written for other bindings
    // than this pass has.
    if (textures != job.textureCount || uav_textures != job.uavTextureCount ||
        buffers != job.bufferCount || uav_buffers != job.uavBufferCount ||
        constants != job.constantCount) {
        return FfxBackendFailed;
    }
    // The descriptor set has to outlive this call, because the device reads it when the commands
    // run. The record keeps it until RetireBackend sees its serial completed.
    auto* pending = new (std::nothrow) PendingSet{};
    if (pending == nullptr) {
        return FfxOutOfMemory;
    }
    if (CreatePassSet(pass, entries.data(), used, &pending->set) != Ok) {
        delete pending;
        return FfxBackendFailed;
    }
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass->pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, pass->pipelineLayout, 0, 1,
                            &pending->set.set, 0, nullptr);
    vkCmdDispatch(cmd, job.groups[0], job.groups[1], job.groups[2]);
    const std::scoped_lock lock{b.lock};
    // Ties the set to the current serial, so SetBackendSerial must be called for a frame before
    // its jobs are recorded.
    pending->serial = b.serial;
    b.pendingSets.push_back(pending);
    return FfxOk;
}

// Records the queued jobs in the order they were scheduled and stops at the first that fails. The
// queue is emptied beforehand, so later jobs of that batch are not kept for another call.
std::uint32_t OpExecuteJobs(FfxInterface* table, VkCommandBuffer cmd, std::uint32_t) {
    Backend* b = Of(table);
    if (b == nullptr || cmd == VK_NULL_HANDLE) {
        return FfxInvalidPointer;
    }
    std::vector<FfxGpuJob> jobs;
    {
        const std::scoped_lock lock{b->lock};
        // The swap also means the lock isn't held while recording, which matters because the
        // recorders take it through Find.
        jobs.swap(b->jobs);
    }
    for (const FfxGpuJob& job : jobs) {
        std::uint32_t result = FfxOk;
        switch (job.kind) {
        case JobClear:
            result = RecordClear(*b, cmd, job);
            break;
        case JobCopy:
            result = RecordCopy(*b, cmd, job);
            break;
        case JobCompute:
            result = RecordCompute(*b, cmd, job.compute);
            break;
        case JobBarrier:
            result = RecordBarrier(*b, cmd, job);
            break;
        case JobSkip:
            break;
        default:
            result = FfxInvalidArgument;
            break;
        }
        if (result != FfxOk) {
            return result;
        }
    }
    return FfxOk;
}

} // namespace

// Returns VK_FORMAT_UNDEFINED for number 0 and for numbers without a row. CreateResourceOp relies
// on this to refuse textures it can't make.
VkFormat SurfaceToVulkan(std::uint32_t surface) {
    for (const SurfaceRow& row : ToVulkan) {
        if (row.surface == surface && surface != 0) {
            return row.format;
        }
    }
    return VK_FORMAT_UNDEFINED;
}

// Returns 0 for a format without a row, which ImportImage treats as unsupported.
std::uint32_t VulkanToSurface(VkFormat format) {
    for (const SurfaceRow& row : FromVulkan) {
        if (row.format == format) {
            return row.surface;
        }
    }
    return 0;
}

// Makes an empty back end. Blocks and resources are created when first asked for, and a null
// physical device is accepted here.
Backend* CreateBackend(VkPhysicalDevice physical_device, VkDevice device,
                       const VkAllocationCallbacks* allocator) {
    if (device == VK_NULL_HANDLE) {
        return nullptr;
    }
    auto* b = new (std::nothrow) Backend{};
    if (b == nullptr) {
        return nullptr;
    }
    b->physicalDevice = physical_device;
    b->device = device;
    b->allocator = allocator;
    return b;
}

// Points every operation at this back end. The table doesn't own it, so the back end must outlive
// each table filled with it.
void FillBackendInterface(FfxInterface* table, Backend* backend) {
    if (table == nullptr) {
        return;
    }
    table->sdkVersion = &OpSdkVersion;
    table->memoryUsage = &OpMemoryUsage;
    table->createContext = &OpCreateContext;
    table->deviceCapabilities = &OpDeviceCapabilities;
    table->destroyContext = &OpDestroyContext;
    table->createResource = &CreateResourceOp;
    table->registerResource = &OpRegisterResource;
    table->getResource = &OpGetResource;
    table->unregisterResources = &OpUnregisterResources;
    table->getResourceDescription = &OpGetResourceDescription;
    table->destroyResource = &DestroyResourceOp;
    table->stageConstants = &OpStageConstants;
    table->createPipeline = &OpCreatePipeline;
    table->destroyPipeline = &OpDestroyPipeline;
    table->scheduleJob = &OpScheduleJob;
    table->executeJobs = &OpExecuteJobs;
    table->context = backend;
}

// Sets the serial given to constants, staging blocks and descriptor sets from now on. Serials must
// rise from 1, since RetireBackend releases everything up to the number it is given.
void SetBackendSerial(Backend* backend, std::uint64_t serial) {
    if (backend == nullptr) {
        return;
    }
    const std::scoped_lock lock{backend->lock};
    backend->serial = serial;
}

// Releases what belongs to finished frames. `completed` must be a serial the device is done with,
// because descriptor pools are destroyed and staging memory becomes writable again.
void RetireBackend(Backend* backend, std::uint64_t completed) {
    if (backend == nullptr) {
        return;
    }
    // Serial 0 marks things made before any serial was set, and these stay until DestroyBackend.
    // With completed = 5, serials 3 and 5 are released while 0 and 6 are kept.
    const auto done = [completed](std::uint64_t serial) {
        return serial >= 1 && serial <= completed;
    };
    std::vector<PendingSet*> sets;
    std::vector<StagedConstants*> staged;
    {
        const std::scoped_lock lock{backend->lock};
        // The predicate is negated, so entries still in use move to the front in their old order
        // and the finished ones form the tail that is cut off.
        const auto sets_end =
            std::stable_partition(backend->pendingSets.begin(), backend->pendingSets.end(),
                                  [&done](const PendingSet* s) { return !done(s->serial); });
        sets.assign(sets_end, backend->pendingSets.end());
        backend->pendingSets.erase(sets_end, backend->pendingSets.end());
        const auto staged_end =
            std::stable_partition(backend->staged.begin(), backend->staged.end(),
                                  [&done](const StagedConstants* s) { return !done(s->serial); });
        staged.assign(staged_end, backend->staged.end());
        backend->staged.erase(staged_end, backend->staged.end());
        for (StagingBlock* block : backend->blocks) {
            if (block->free == 0 && done(block->serial)) {
                // The block keeps its buffer and mapping; OpStageConstants takes it again without
                // a new allocation.
                block->free = 1;
                block->used = 0;
            }
        }
    }
    // Vulkan calls and deletes run after the lock is released, on entries that are no longer in
    // the shared lists.
    for (PendingSet* s : sets) {
        DestroyPassSet(&s->set);
        delete s;
    }
    for (StagedConstants* s : staged) {
        delete s;
    }
}

// Wraps an image owned by the caller so that jobs can use it by handle. The image must outlive the
// record, since views are made on it, and must really be in image.layout when the first commands
// run.
BackendResource* ImportImage(Backend* backend, const BackendImage& image) {
    // Sampled use is required because MakeViews creates a view meant for sampling. The layout has
    // to be a real one, because OpUnregisterResources moves the image back to it.
    if (backend == nullptr || image.image == VK_NULL_HANDLE || image.width == 0 ||
        image.height == 0 || image.mipCount == 0 || image.layerCount == 0 ||
        image.layout == VK_IMAGE_LAYOUT_UNDEFINED ||
        (image.usage & VK_IMAGE_USAGE_SAMPLED_BIT) == 0) {
        return nullptr;
    }
    const std::uint32_t surface = VulkanToSurface(image.format);
    if (surface == 0) {
        return nullptr;
    }
    auto* r = new (std::nothrow) BackendResource{};
    if (r == nullptr) {
        return nullptr;
    }
    // The layer count goes into the depth field, where Layers reads it, and storage use becomes
    // the UAV flag that makes MakeViews add a view per level.
    r->description = {FfxTexture2D,
                      surface,
                      image.width,
                      image.height,
                      image.layerCount,
                      image.mipCount,
                      0,
                      (image.usage & VK_IMAGE_USAGE_STORAGE_BIT) != 0 ? FfxUsageUav : 0u};
    r->image = image.image;
    r->layout = image.layout;
    r->homeLayout = image.layout;
    r->state = image.state;
    r->registeredState = image.state;
    r->external = 1;
    if (!MakeViews(*backend, *r)) {
        DestroyRecord(*backend, r);
        return nullptr;
    }
    const std::uint32_t handle = Place(*backend, r);
    return Find(*backend, handle);
}

// Describes a listed record for the effects. The record's address serves as the resource pointer,
// and OpRegisterResource later turns it back into a handle. A record that isn't in the list gives
// an empty result.
FfxResource GetResourceOf(Backend* backend, const BackendResource* record) {
    if (backend == nullptr || record == nullptr || HandleOf(*backend, record) == 0) {
        return {};
    }
    FfxResource r{};
    r.resource = const_cast<BackendResource*>(record);
    r.description = record->description;
    r.state = record->state;
    return r;
}

// Gives VK_NULL_HANDLE for a record that isn't listed and also for a buffer, whose image was never
// set.
VkImage GetImageOf(Backend* backend, const BackendResource* record) {
    if (backend == nullptr || record == nullptr || HandleOf(*backend, record) == 0) {
        return VK_NULL_HANDLE;
    }
    return record->image;
}

void RemoveResource(Backend* backend, const BackendResource* record) {
    if (backend == nullptr || record == nullptr) {
        return;
    }
    const std::uint32_t handle = HandleOf(*backend, record);
    if (handle == 0) {
        return;
    }
    // Goes through a temporary table so that removal by record and removal by handle share
    // DestroyResourceOp.
    FfxInterface table{};
    FillBackendInterface(&table, backend);
    table.destroyResource(&table, handle, 0);
}

// Destroys what the back end still holds without waiting for the device, so submitted work must be
// finished first. No operation may run at the same time, as the lock isn't taken here. Jobs never
// recorded are dropped with the back end.
void DestroyBackend(Backend* backend) {
    if (backend == nullptr) {
        return;
    }
    // Imported images stay alive here too, since DestroyRecord frees the image and memory of owned
    // records only.
    for (BackendResource*& r : backend->resources) {
        DestroyRecord(*backend, std::exchange(r, nullptr));
    }
    for (StagingBlock* block : backend->blocks) {
        if (block->mapped != nullptr) {
            vkUnmapMemory(backend->device, block->memory);
        }
        vkDestroyBuffer(backend->device, block->buffer, backend->allocator);
        vkFreeMemory(backend->device, block->memory, backend->allocator);
        delete block;
    }
    // Sets whose serial was never retired, including those with serial 0, are released here.
    for (PendingSet* s : backend->pendingSets) {
        DestroyPassSet(&s->set);
        delete s;
    }
    for (StagedConstants* s : backend->staged) {
        delete s;
    }
    delete backend;
}

} // namespace Orvane::PortableFsr3
