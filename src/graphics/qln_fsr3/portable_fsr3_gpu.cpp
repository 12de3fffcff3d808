/*
 * Makes and destroys images, buffers and views for the contexts, and translates caller resource
 * states into image layouts and barriers. CreateImage and CreateConstants both go through
 * WithOwnMemory, which gives the new object an allocation of its own, and their destroy
 * counterparts go through DestroyWithOwnMemory. Destroyed handles are set to null and null handles
 * are skipped, so cleanup can run over half-built arrays. The Target passed around holds borrowed
 * handles; the functions here keep no state of their own.
 */
#include "graphics/qln_fsr3/portable_fsr3_gpu.h"

#include "graphics/qln_fsr3/vulkan_shim.h"

namespace Orvane::PortableFsr3::Gpu {

namespace {

// The first memory type allowed that is device-local, else the first allowed; protected types
// never, lazily allocated ones only when the back end's options allow them.
bool PickMemoryType(const Target& t, std::uint32_t allowed, std::uint32_t* type) {
    VkPhysicalDeviceMemoryProperties properties{};
    vkGetPhysicalDeviceMemoryProperties(t.gpu, &properties);
    // Signed and wider than an index, so that -1 can mean that no usable type was seen yet.
    std::int64_t first = -1;
    for (std::uint32_t i = 0; i < properties.memoryTypeCount; ++i) {
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        // Bit i of the mask stands for memory type i. With a mask of 6 (binary 110), type 0 is
        // skipped and types 1 and 2 are looked at.
        if ((allowed & (1u << i)) == 0 || (flags & VK_MEMORY_PROPERTY_PROTECTED_BIT) != 0 ||
            (!t.lazyOk && (flags & VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT) != 0)) {
            continue;
        }
        if ((flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0) {
            *type = i;
            return true;
        }
        // Only the earliest fallback is kept, and the loop goes on because a later type may still
        // be device-local.
        if (first < 0) {
            first = i;
        }
    }
    if (first < 0) {
        return false;
    }
    *type = static_cast<std::uint32_t>(first);
    return true;
}

// Needs no mapping: the memory may well not be host-visible. Unsupported means that no memory type
// fits, while a failed allocation gives the mapped Vulkan result.
std::int32_t AllocateMemory(const Target& t, const VkMemoryRequirements& needs,
                            VkDeviceMemory* memory) {
    std::uint32_t type = 0;
    if (!PickMemoryType(t, needs.memoryTypeBits, &type)) {
        return Unsupported;
    }
    VkMemoryAllocateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    info.allocationSize = needs.size;
    info.memoryTypeIndex = type;
    const std::int32_t result =
        MapVulkanResult(vkAllocateMemory(t.device, &info, t.allocator, memory));
    if (result != Ok) {
        *memory = VK_NULL_HANDLE;
    }
    return result;
}

// Gives a just-made image or buffer (`created` is what making it returned) memory of its own:
// one allocation of what it needs, bound at 0. On failure nothing of it is left.
template <typename Own, typename Handle, typename Requirements, typename Bind, typename Destroy>
std::int32_t WithOwnMemory(const Target& t, Own& own, Handle& handle, VkResult created,
                           Requirements requirements, Bind bind, Destroy destroy) {
    // The handle comes in by reference and is read only here, after the creating call in the
    // argument list has run, whatever order the arguments were evaluated in.
    std::int32_t result = MapVulkanResult(created);
    if (result != Ok) {
        handle = VK_NULL_HANDLE;
        return result;
    }
    VkMemoryRequirements needs{};
    requirements(t.device, handle, &needs);
    result = AllocateMemory(t, needs, &own.memory);
    if (result == Ok) {
        result = MapVulkanResult(bind(t.device, handle, own.memory, 0));
    }
    // Covers both a failed allocation and a failed bind. In the first case the memory field is
    // null and the destroy function skips it.
    if (result != Ok) {
        destroy(t, own);
        return result;
    }
    // The size Vulkan asked for, which can be more than the texels or bytes the caller requested.
    own.bytes = needs.size;
    return Ok;
}

// Undoes WithOwnMemory: the image or buffer and its memory are destroyed and their fields
// cleared; what describes it (an image's format and name) stays.
template <typename Own, typename Handle, typename Destroy>
void DestroyWithOwnMemory(const Target& t, Own& own, Handle& handle, Destroy destroy) {
    // The image or buffer goes before the memory it is bound to.
    if (handle != VK_NULL_HANDLE) {
        destroy(t.device, handle, t.allocator);
    }
    if (own.memory != VK_NULL_HANDLE) {
        vkFreeMemory(t.device, own.memory, t.allocator);
    }
    handle = VK_NULL_HANDLE;
    own.memory = VK_NULL_HANDLE;
    own.bytes = 0;
}

} // namespace

// Tests each side against the general 2D limit. With a limit of 16384, 16384 by 2160 fits and
// 16385 by 1 does not.
bool FitsDevice(VkPhysicalDevice gpu, std::uint32_t width, std::uint32_t height) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(gpu, &properties);
    return width <= properties.limits.maxImageDimension2D &&
           height <= properties.limits.maxImageDimension2D;
}

std::int32_t QueryFor(const BackendDesc& backend, std::uint32_t max_width, std::uint32_t max_height,
                      DeviceCaps* caps) {
    *caps = {};
    // QueryDevice refuses a record whose size is too small, so this has to follow the clearing and
    // come before the query.
    caps->size = sizeof(DeviceCaps);
    const auto gpu = reinterpret_cast<VkPhysicalDevice>(backend.physicalDevice);
    if (const std::int32_t result = QueryDevice(gpu, caps); result != Ok) {
        return result;
    }
    // Images beyond the device's limits are no images: refused before any is made.
    return FitsDevice(gpu, max_width, max_height) ? Ok : Unsupported;
}

// Turns the integer handles of the description into Vulkan types without taking ownership. Only an
// option value of exactly 1 permits lazily allocated memory.
Target TargetOf(const BackendDesc& backend) {
    return {reinterpret_cast<VkPhysicalDevice>(backend.physicalDevice),
            reinterpret_cast<VkDevice>(backend.device),
            reinterpret_cast<const VkAllocationCallbacks*>(backend.allocationCallbacks),
            backend.options[0] == 1};
}

// The caller sets image.format beforehand, since the format is read from the record. The new image
// is in the undefined layout and needs a transition before its first use.
std::int32_t CreateImage(const Target& t, OwnImage& image, std::uint32_t width,
                         std::uint32_t height, VkImageUsageFlags usage) {
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = image.format;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    return WithOwnMemory(t, image, image.image,
                         vkCreateImage(t.device, &info, t.allocator, &image.image),
                         vkGetImageMemoryRequirements, vkBindImageMemory, DestroyImage);
}

void DestroyImage(const Target& t, OwnImage& image) {
    DestroyWithOwnMemory(t, image, image.image, vkDestroyImage);
}

void DestroyViews(const Target& t, VkImageView* views, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (views[i] != VK_NULL_HANDLE) {
            vkDestroyImageView(t.device, views[i], t.allocator);
            views[i] = VK_NULL_HANDLE;
        }
    }
}

// Views go first because they refer to the images. Both arrays must have count entries.
void DestroyImages(const Target& t, OwnImage* images, VkImageView* views, std::size_t count) {
    DestroyViews(t, views, count);
    for (std::size_t i = 0; i < count; ++i) {
        DestroyImage(t, images[i]);
    }
}

std::int32_t CreateConstants(const Target& t, VkDeviceSize size, OwnBuffer& buffer) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    // The transfer bit is what allows vkCmdUpdateBuffer to write the buffer.
    info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    return WithOwnMemory(t, buffer, buffer.buffer,
                         vkCreateBuffer(t.device, &info, t.allocator, &buffer.buffer),
                         vkGetBufferMemoryRequirements, vkBindBufferMemory, DestroyBuffer);
}

void DestroyBuffer(const Target& t, OwnBuffer& buffer) {
    DestroyWithOwnMemory(t, buffer, buffer.buffer, vkDestroyBuffer);
}

std::int32_t MakeView(const Target& t, VkImage image, VkFormat format, VkImageView* view,
                      VkImageAspectFlags aspect) {
    VkImageViewCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    // Covers the first mip level and the first layer only, so further levels of a caller's image
    // are not reached through the view.
    info.subresourceRange = {aspect, 0, 1, 0, 1};
    const std::int32_t result =
        MapVulkanResult(vkCreateImageView(t.device, &info, t.allocator, view));
    // Leaves null behind, which DestroyViews takes as nothing to destroy.
    if (result != Ok) {
        *view = VK_NULL_HANDLE;
    }
    return result;
}

VkImageLayout StateLayout(std::uint32_t state) {
    switch (state) {
    // Generic read covers copies as well as shader reads, which only the general layout allows.
    case StateComputeRead:
        return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case StateCopySource:
        return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case StateCopyDestination:
        return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case StateRenderTarget:
        return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case StateDepthAttachment:
        return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case StatePresent:
        return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // States without a case of their own, unknown values included, count as general.
    default:
        return VK_IMAGE_LAYOUT_GENERAL;
    }
}

// A copy source, for example, maps to the transfer source layout, which shaders cannot sample, so
// general is returned and the caller has to transition the image.
VkImageLayout ReadLayout(std::uint32_t state) {
    const VkImageLayout layout = StateLayout(state);
    return layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL ? layout : VK_IMAGE_LAYOUT_GENERAL;
}

VkImageMemoryBarrier Transition(VkImage image, VkImageLayout from, VkImageLayout to,
                                VkAccessFlags src, VkAccessFlags dst, VkImageAspectFlags aspect) {
    return ImageBarrierRecord(image, from, to, src, dst, {aspect, 0, 1, 0, 1});
}

void WriteConstants(VkCommandBuffer cmd, PFN_vkCmdUpdateBuffer update, const OwnBuffer& buffer,
                    const void* data, VkDeviceSize size, VkBufferMemoryBarrier* visible) {
    // The constants of an earlier dispatch may still be read.
    VkBufferMemoryBarrier barrier{};
    barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    barrier.srcAccessMask = VK_ACCESS_UNIFORM_READ_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = buffer.buffer;
    barrier.size = VK_WHOLE_SIZE;
    // An execution and memory dependency from the compute stage to the transfer stage; without it
    // the update could change values a running dispatch is still reading.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         0, 0, nullptr, 1, &barrier, 0, nullptr);
    // The command copies the data while it is being recorded, so data may be a local of the
    // caller. Vulkan limits such an update to 65536 bytes and to multiples of four.
    update(cmd, buffer.buffer, 0, size, data);
    // The second barrier is handed back, not recorded, so the caller can merge it with its image
    // barriers. The source stages it is recorded with must include transfer and the destination
    // stages compute.
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT;
    *visible = barrier;
}

} // namespace Orvane::PortableFsr3::Gpu
